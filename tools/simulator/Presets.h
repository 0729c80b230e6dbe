// The simulated sensor systems to choose from (KAVREN_SIM_PRESET).
#pragma once

#include <string>

#include "tools/simulator/SystemModel.h"

namespace kavrensim {

// Sensors of the usual shape: an EMG channel at 58000/27 Hz and three
// accelerometer axes at 4000/27 Hz each.
constexpr int32_t kMaxScaleSensors = 1024;
constexpr int32_t kMaxBlockCount = 16;

// The finished model for a preset request such as "default", "small",
// "grouping", "scale:8", "devices:4", "block:2" or "empty". An unknown or malformed request
// gives the default preset, with a presetName that says what was asked for.
SystemModel BuildPreset(const std::string& request);

// `count` sensors of the usual shape, numbered from 1, unfinished (for faults
// that replace the sensor set).
void AddQuivenSensors(SystemModel& model, int32_t count);

}  // namespace kavrensim
