// The rate a device's samples really come at, from the sensor system's own
// record of the frames it handed out: the absolute index of the sample that
// ends each block against the time the frame became ready. The sample period
// a plug-in declares is a whole number of host ticks, so it stands for a rate
// a few ppm off this one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/hostsim/SimulatorSource.h"

namespace hostsim {

struct RatedPosition {
  int32_t position = 0;
  int32_t channelCount = 0;
};

// Per entry of `devices`: the least-squares slope, in samples per channel per
// second, over every frame of the first `framesHandedOut` that the source
// still knows. A stop and start of the system pauses its sample clock, so the
// frames are taken in runs, each with its own intercept: within one run every
// frame is ready a whole number of frame periods after the one before it (the
// period being the commonest step). Empty where fewer than two frames of one
// run carry samples of the device.
std::vector<std::optional<double>> OwnSampleRates(SimulatorSource& source, int64_t framesHandedOut,
                                                  const std::vector<RatedPosition>& devices);

}  // namespace hostsim
