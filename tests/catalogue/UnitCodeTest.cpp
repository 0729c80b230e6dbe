#include "catalogue/UnitCode.h"

#include <gtest/gtest.h>

// Every unit the host knows, with the code the host reads for it: the empty
// name is a unit of its own, MILLIVOLTS shares the code of VOLTS, and N is
// not a start of Nm.
TEST(UnitCodeFromName, GivesTheHostsCodeForEachKnownUnit) {
  const std::pair<const char*, UnitCode> units[] = {
      {"", 0},        {"METERS", 1},        {"Kilograms", 2},   {"Milliseconds", 3},
      {"Celsius", 4}, {"METERS_SECOND", 8}, {"RADIANS_S", 10},  {"Hz", 12},
      {"N", 13},      {"Nm", 14},           {"WATTS", 16},      {"Amplitude", 18},
      {"VOLTS", 20},  {"MILLIVOLTS", 20},   {"MICROTESLA", 24},
  };
  for (const auto& [name, code] : units) EXPECT_EQ(UnitCodeFromName(name), code) << "unit '" << name << "'";
}

// A name counts only as the whole, exact text: near misses of every kind fall
// through to 25.
TEST(UnitCodeFromName, MatchesWholeNamesExactly) {
  const std::vector<std::pair<std::string, UnitCode>> cases = {
      {"volts", 25},
      {"Volts", 25},  // case counts
      {" VOLTS", 25},
      {"VOLTS ", 25},  // no trimming
      {"NM", 25},
      {"Nmm", 25},
      {"H", 25},
      {"METERS_SECOND2", 25},
      {"METERS_", 25},
      {"\xE2\x84\xA6", 25},              // bytes, not characters
      {std::string("VOLTS\0X", 7), 25},  // the whole length, past a NUL
      {std::string("\0", 1), 25},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(UnitCodeFromName(name), code) << "unit '" << name << "'";
}
