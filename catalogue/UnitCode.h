// The host's unit number for a unit name. Names match whole, byte for byte and
// case-sensitively; a name the table does not know gives 25.
#pragma once

#include <cstdint>
#include <string>

using UnitCode = int32_t;

UnitCode UnitCodeFromName(const std::string& unit);
