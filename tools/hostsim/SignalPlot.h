// A picture of the first seconds of every device, drawn by gnuplot.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

struct PlottedDevice {
  std::string name;
  std::string csvPath;
  int channelCount = 0;
  double sampleRate = 0.0;  // Hz; 0 when unknown
};

struct PlotOutcome {
  bool drawn = false;
  std::string note;  // why not, when it was not drawn
};

bool GnuplotAvailable();

// Writes `scriptPath` and, when gnuplot is there, draws `pngPath`.
PlotOutcome PlotDevices(const std::vector<PlottedDevice>& devices, double seconds,
                        const std::string& scriptPath, const std::string& pngPath);

}  // namespace hostsim
