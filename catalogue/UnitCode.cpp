/*
 * Looks a unit name up in a fixed table, row by row, and falls back to one code for unknown names.
 */
#include "catalogue/UnitCode.h"

namespace {

struct UnitRow {
  const char* name;
  UnitCode code;
};

// Names may share a code, as VOLTS and MILLIVOLTS do, so a code does not identify one name.
constexpr UnitRow kUnits[] = {
    {"", 0},        {"METERS", 1},        {"Kilograms", 2},   {"Milliseconds", 3},
    {"Celsius", 4}, {"METERS_SECOND", 8}, {"RADIANS_S", 10},  {"Hz", 12},
    {"N", 13},      {"Nm", 14},           {"WATTS", 16},      {"Amplitude", 18},
    {"VOLTS", 20},  {"MILLIVOLTS", 20},   {"MICROTESLA", 24},
};

constexpr UnitCode kUnknownUnit = 25;

}  // namespace

UnitCode UnitCodeFromName(const std::string& unit) {
  for (const UnitRow& row : kUnits) {
    if (unit == row.name) return row.code;
  }
  return kUnknownUnit;
}
