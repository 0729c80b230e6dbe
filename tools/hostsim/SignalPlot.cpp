#include "tools/hostsim/SignalPlot.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace hostsim {

namespace {

#if defined(_WIN32)
constexpr const char* kQuiet = " >NUL 2>&1";
#else
constexpr const char* kQuiet = " >/dev/null 2>&1";
#endif

std::string GnuplotString(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool GnuplotAvailable() { return std::system((std::string("gnuplot --version") + kQuiet).c_str()) == 0; }

PlotOutcome PlotDevices(const std::vector<PlottedDevice>& devices, double seconds,
                        const std::string& scriptPath, const std::string& pngPath) {
  PlotOutcome outcome;
  if (devices.empty()) {
    outcome.note = "no device to plot";
    return outcome;
  }
  const int columns = devices.size() > 8 ? 4 : devices.size() > 3 ? 2 : 1;
  const int rows = static_cast<int>((devices.size() + columns - 1) / columns);

  std::ofstream script(scriptPath);
  script << "set terminal pngcairo size " << 640 * columns << "," << 260 * rows
         << " font 'sans,8'\n"
         << "set output " << GnuplotString(pngPath) << "\n"
         << "set datafile separator ','\n"
         << "set key outside right top font 'sans,6'\n"
         << "set xlabel 'seconds'\n"
         << "set multiplot layout " << rows << "," << columns << "\n";
  for (const auto& device : devices) {
    const double rate = device.sampleRate > 0.0 ? device.sampleRate : 1.0;
    const long long rowsShown = static_cast<long long>(std::ceil(seconds * rate));
    script << "set title " << GnuplotString(device.name + (device.sampleRate > 0.0 ? "" : " (rate unknown: x in samples)"))
           << " noenhanced\n";
    if (device.channelCount > 8) script << "unset key\n"; else script << "set key\n";
    script << "plot for [c=2:" << device.channelCount + 1 << "] " << GnuplotString(device.csvPath)
           << " every ::0::" << rowsShown - 1 << " using (($0)/" << rate
           << "):c with lines title columnheader(c) noenhanced\n";
  }
  script << "unset multiplot\n";
  script.close();

  if (!GnuplotAvailable()) {
    outcome.note = "gnuplot is not installed: no plot drawn";
    return outcome;
  }
  const std::string command = "gnuplot \"" + scriptPath + "\"";
  if (std::system((command + kQuiet).c_str()) != 0) {
    outcome.note = "gnuplot failed on " + scriptPath;
    return outcome;
  }
  outcome.drawn = true;
  return outcome;
}

}  // namespace hostsim
