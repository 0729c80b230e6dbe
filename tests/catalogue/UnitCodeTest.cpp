#include "catalogue/UnitCode.h"

#include <gtest/gtest.h>

TEST(UnitCodeFromName, MatchesWholeNamesExactly) {
  const std::vector<std::pair<std::string, UnitCode>> cases = {
      {"", 0},           {"METERS", 1},       {"Kilograms", 2},  {"Milliseconds", 3}, {"Celsius", 4},
      {"METERS_SECOND", 8}, {"RADIANS_S", 10}, {"Hz", 12},        {"N", 13},           {"Nm", 14},
      {"WATTS", 16},     {"Amplitude", 18},   {"VOLTS", 20},     {"MILLIVOLTS", 20},  {"MICROTESLA", 24},
      {"volts", 25},     {"Volts", 25},       {" VOLTS", 25},    {"VOLTS ", 25},      {"NM", 25},
      {"Nmm", 25},       {"H", 25},           {"METERS_SECOND2", 25}, {"\xE2\x84\xA6", 25},
      {std::string("VOLTS\0X", 7), 25},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(UnitCodeFromName(name), code) << "unit '" << name << "'";
}
