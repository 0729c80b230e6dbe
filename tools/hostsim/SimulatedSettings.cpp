/*
 * Checks the preset, then the fault, clock and start signal variables, and returns the first
 * problem found. Unset variables are skipped. The simulator's own functions judge the values, so
 * no limits are repeated here.
 */
#include "tools/hostsim/SimulatedSettings.h"

#include "tools/simulator/Settings.h"

namespace hostsim {

std::string SimulatedSettingsProblem(const std::string& preset, const VariableLookup& variable) {
  // Only this message gets the option's name put in front here.
  if (std::string problem = kavrensim::PresetProblem(preset); !problem.empty())
    return "--preset " + preset + ": the simulated system has " + problem;
  if (const auto faults = variable("KAVREN_SIM_FAULT")) {
    if (std::string problem = kavrensim::FaultProblem(*faults); !problem.empty()) return problem;
  }
  if (const auto ppm = variable("KAVREN_SIM_CLOCK_PPM")) {
    if (std::string problem = kavrensim::ParseClockPpm(*ppm).problem; !problem.empty()) return problem;
  }
  if (const auto ms = variable("KAVREN_SIM_START_SIGNAL_MS")) {
    if (std::string problem = kavrensim::ParseStartSignalMs(*ms).problem; !problem.empty()) return problem;
  }
  return "";
}

}  // namespace hostsim
