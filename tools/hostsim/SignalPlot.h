// A picture of the first seconds of every device, drawn by gnuplot: one
// small panel per output, its components as lines, time on x and the unit
// on y.
#pragma once

#include <string>
#include <vector>

#include "tools/hostsim/DeclarationRecorder.h"

namespace hostsim {

struct PlottedOutput {
  std::string name;
  std::string unit;
  int firstComponent = 0;  // among the device's components, which are the CSV's columns 3 on
  std::vector<std::string> components;
};

struct PlottedDevice {
  std::string name;
  std::string csvPath;
  double sampleRate = 0.0;  // Hz; 0 when unknown: x is the sample index then
  std::vector<PlottedOutput> outputs;
};

struct PlotOutcome {
  bool drawn = false;
  std::string note;     // why it was not drawn, or what it leaves out
  std::string problem;  // the script not written whole: "PATH: reason"
};

// One panel per output, with the host's unit names.
std::vector<PlottedOutput> PlottedOutputsOf(const DeclaredDevice& device);

bool GnuplotAvailable();

// Panels in rows of four, each device from a new row: at most 16 outputs of
// a device and 32 in all, so that a panel stays readable; what is left out
// is said in the picture's title and in `leftOut`.
constexpr int kPlotColumns = 4;
constexpr int kPanelsPerDevice = 16;
constexpr int kPanelsInAll = 32;

std::string PlotScript(const std::vector<PlottedDevice>& devices, double seconds, const std::string& pngPath,
                       std::string* leftOut);

// Writes `scriptPath` and, when gnuplot is there, draws `pngPath`. Paths in
// the script (the CSVs', `pngPath`) may be relative to its folder: gnuplot
// runs there, as a person would run it from the capture folder.
PlotOutcome PlotDevices(const std::vector<PlottedDevice>& devices, double seconds, const std::string& scriptPath,
                        const std::string& pngPath);

}  // namespace hostsim
