// The simulated system's settings, checked before anything loads: a run the
// system would not make as asked must not stream, nor print a system that
// will not run.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace hostsim {

using VariableLookup = std::function<std::optional<std::string>(const std::string&)>;

// The first setting out of its range, or of a preset or fault the system
// does not know, in words with the range; empty when all hold. `preset` is
// the one --preset asks for, which the host simulator sets for the system.
std::string SimulatedSettingsProblem(const std::string& preset, const VariableLookup& variable);

}  // namespace hostsim
