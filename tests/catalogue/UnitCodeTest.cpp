#include "catalogue/UnitCode.h"

#include <gtest/gtest.h>

// A name counts only as the whole, exact text: near misses of every kind fall
// through to 25, and the few rules that are easy to get wrong hold.
TEST(UnitCodeFromName, MatchesWholeNamesExactly) {
  const std::vector<std::pair<std::string, UnitCode>> cases = {
      {"", 0},                         // empty is a unit of its own, not unknown
      {"MILLIVOLTS", 20},              // shares the code of VOLTS
      {"VOLTS", 20},
      {"N", 13},  {"Nm", 14},  {"Hz", 12},  // a name never matches by its start
      {"volts", 25}, {"Volts", 25},     // case counts
      {" VOLTS", 25}, {"VOLTS ", 25},   // no trimming
      {"NM", 25},  {"Nmm", 25},  {"H", 25},  {"METERS_SECOND2", 25}, {"METERS_", 25},
      {"\xE2\x84\xA6", 25},             // bytes, not characters
      {std::string("VOLTS\0X", 7), 25}, // the whole length, past a NUL
      {std::string("\0", 1), 25},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(UnitCodeFromName(name), code) << "unit '" << name << "'";
}
