/*
 * Turns device outputs into a gnuplot script with a grid of panels and runs gnuplot on it through
 * the shell. PlotScript picks the panels and words the omissions before it writes the first script
 * line, because the picture's size and title depend on both. PlotDevices saves the script before
 * it looks for gnuplot, so a machine without it still gets a script to run by hand. A script that
 * can't be written is reported as a problem, a missing or failing gnuplot only as a note.
 */
#include "tools/hostsim/SignalPlot.h"

#include <filesystem>

#include "tools/hostsim/CaptureFile.h"
#include "tools/hostsim/Counted.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/hostsim/HostUnits.h"

namespace hostsim {

namespace {

#if defined(_WIN32)
// The order matters: stdout is redirected first, then stderr follows it. The other way round,
// stderr would still reach the console.
constexpr const char* kQuiet = " >NUL 2>&1";
#else
constexpr const char* kQuiet = " >/dev/null 2>&1";
#endif

// Pixels. The title strip is added once to the height, however many rows there are.
constexpr int kPanelWidth = 480;
constexpr int kPanelHeight = 210;
constexpr int kTitleHeight = 50;

// Inside single quotes gnuplot takes backslashes literally and reads a doubled quote as one, so
// Windows paths survive and it's becomes 'it''s'.
std::string GnuplotString(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

std::string Fraction(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.5f", value);
  return text;
}

// Stream formatting drops trailing zeros: 10.0 gives "10", where std::to_string would give
// "10.000000".
std::string Seconds(double seconds) {
  std::ostringstream text;
  text << seconds;
  return text.str();
}

}  // namespace

std::vector<PlottedOutput> PlottedOutputsOf(const DeclaredDevice& device) {
  std::vector<PlottedOutput> outputs;
  int first = 0;
  for (const auto& output : device.outputs) {
    outputs.push_back(PlottedOutput{output.name, HostUnitName(output.unitCode), first, output.components});
    // A running sum, added after the push: outputs of 3, 1 and 6 components start at 0, 3 and 4.
    first += static_cast<int>(output.components.size());
  }
  return outputs;
}

// True only when the shell finds gnuplot and it exits with 0. Each call starts a process.
bool GnuplotAvailable() { return std::system((std::string("gnuplot --version") + kQuiet).c_str()) == 0; }

std::string PlotScript(const std::vector<PlottedDevice>& devices, double seconds, const std::string& pngPath,
                       std::string* leftOut) {
  // Which outputs get a panel.
  struct Panel {
    const PlottedDevice* device;
    const PlottedOutput* output;
    int row, column;
  };
  std::vector<Panel> panels;
  std::vector<std::string> omitted;
  int row = 0;
  int widest = 1;
  for (size_t d = 0; d < devices.size(); ++d) {
    const PlottedDevice& device = devices[d];
    // Panels still free in the whole picture. With devices of 16, 10 and 12 outputs, the third
    // gets min(12, 16, 6) = 6.
    const int room = kPanelsInAll - static_cast<int>(panels.size());
    if (room <= 0) {
      // The count includes this device, as d has not moved past it. No later device could get a
      // panel either, so the loop ends.
      omitted.push_back(std::to_string(devices.size() - d) + " more device(s) from \"" + device.name + "\" on");
      break;
    }
    const int drawn = std::min({static_cast<int>(device.outputs.size()), kPanelsPerDevice, room});
    for (int i = 0; i < drawn; ++i) {
      // Panels point into `devices`, which must stay unchanged until the script is built. Output 5
      // lands one row down in column 1.
      panels.push_back(
          Panel{&device, &device.outputs[static_cast<size_t>(i)], row + i / kPlotColumns, i % kPlotColumns});
    }
    if (drawn < static_cast<int>(device.outputs.size()))
      omitted.push_back("\"" + device.name + "\" shows " + std::to_string(drawn) + " of its " +
                        Counted(static_cast<int64_t>(device.outputs.size()), "output", "outputs"));
    widest = std::max(widest, std::min(drawn, kPlotColumns));
    // Rounds up so that the next device starts on a fresh row: 5 panels take 2 rows, and a device
    // without outputs takes none.
    row += (drawn + kPlotColumns - 1) / kPlotColumns;
  }
  const int rows = std::max(row, 1);
  std::string left;
  for (size_t i = 0; i < omitted.size(); ++i) left += (i == 0 ? "" : "; ") + omitted[i];
  if (leftOut != nullptr) *leftOut = left;

  // The picture is only as wide as its fullest row. Panel sizes are fractions of the whole canvas,
  // title strip included: 2 rows make 2 * 210 + 50 = 470 pixels, so a panel is 210 / 470 = 0.44681
  // high.
  const int width = kPanelWidth * widest;
  const int height = kPanelHeight * rows + kTitleHeight;
  const double panelWidth = 1.0 / widest;
  const double panelHeight = static_cast<double>(kPanelHeight) / height;

  std::ostringstream script;
  // `columnheader` makes gnuplot treat each CSV's first line as headings, not data. `noenhanced`
  // keeps an underscore in a name from turning the next letter into a subscript.
  script << "set terminal pngcairo size " << width << "," << height << " font 'sans,9'\n"
         << "set encoding utf8\n"
         << "set output " << GnuplotString(pngPath) << "\n"
         << "set datafile separator ','\n"
         << "set key outside right top font 'sans,8' autotitle columnheader\n"
         << "set grid\n"
         << "set multiplot title "
         << GnuplotString("The first " + Seconds(seconds) + " s of each device, one panel per output" +
                          (left.empty() ? "" : " (" + left + ")"))
         << " noenhanced\n";
  for (const Panel& panel : panels) {
    const PlottedDevice& device = *panel.device;
    const PlottedOutput& output = *panel.output;
    const bool timed = device.sampleRate > 0.0;
    const double rate = timed ? device.sampleRate : 1.0;
    // Rounded up, so 0.5 s at 25 Hz shows 13 rows. At least one row is kept, as the last index
    // written below is this minus 1. With no known rate the 1.0 makes `seconds` a count of
    // samples.
    const long long rowsShown = std::max(1LL, static_cast<long long>(std::ceil(seconds * rate)));
    // gnuplot puts the origin at the bottom left, so rows are counted down from under the title.
    // Of two rows, the first starts at 1 - 50/470 - 0.44681 = 0.44681 and the second at 0.
    script << "set origin " << Fraction(panel.column * panelWidth) << ","
           << Fraction(1.0 - static_cast<double>(kTitleHeight) / height - (panel.row + 1) * panelHeight) << "\n"
           << "set size " << Fraction(panelWidth) << "," << Fraction(panelHeight) << "\n"
           << "set title " << GnuplotString(device.name + ": " + output.name) << " noenhanced\n"
           << "set xlabel "
           << GnuplotString(timed ? "time since the session start [s]" : "sample index (no sample period declared)")
           << " noenhanced\n"
           << "set ylabel " << GnuplotString("[" + output.unit + "]") << " noenhanced\n"
           << "plot";
    for (size_t c = 0; c < output.components.size(); ++c) {
      // gnuplot counts columns from 1, and components begin at column 3: firstComponent 4 with c =
      // 1 reads column 8.
      const int column = 3 + output.firstComponent + static_cast<int>(c);
      // The empty name '' reuses the file named earlier in the same plot command. The end of
      // `every` is inclusive, hence rowsShown - 1.
      script << (c == 0 ? " " + GnuplotString(device.csvPath) : ", ''") << " every ::0::" << rowsShown - 1 << " using "
             << (timed ? 2 : 1) << ":" << column << " with lines title " << GnuplotString(output.components[c])
             << " noenhanced";
    }
    if (output.components.empty()) script << " NaN title 'no components' noenhanced";
    script << "\n";
  }
  script << "unset multiplot\n";
  return script.str();
}

PlotOutcome PlotDevices(const std::vector<PlottedDevice>& devices, double seconds, const std::string& scriptPath,
                        const std::string& pngPath) {
  PlotOutcome outcome;
  // Returns before anything is written, so no script appears either.
  if (devices.empty()) {
    outcome.note = "no device to plot";
    return outcome;
  }
  std::string leftOut;
  {
    CaptureFile script(scriptPath);
    script.Write(PlotScript(devices, seconds, pngPath, &leftOut));
    // Closed and checked before gnuplot starts, which would otherwise read a script that may be
    // incomplete.
    if (!script.Close()) {
      outcome.problem = script.Problem();
      return outcome;
    }
  }
  if (!GnuplotAvailable()) {
    outcome.note = "gnuplot is not installed: no plot drawn (the script is " + scriptPath + ")";
    return outcome;
  }
  // From the script's folder, where its relative names lead.
  const std::filesystem::path script(scriptPath);
  // A bare file name has no parent path; "." keeps the cd valid and stays where the program runs.
  const std::string folder = script.parent_path().empty() ? "." : script.parent_path().string();
#if defined(_WIN32)
  // Without /d, cd would not switch to a folder on another drive.
  const std::string command = "cd /d \"" + folder + "\" && gnuplot \"" + script.filename().string() + "\"";
#else
  const std::string command = "cd \"" + folder + "\" && gnuplot \"" + script.filename().string() + "\"";
#endif
  // Because of the &&, a failed cd also gives a non-zero status and gnuplot doesn't start in the
  // wrong folder.
  if (std::system((command + kQuiet).c_str()) != 0) {
    outcome.note = "gnuplot failed on " + scriptPath;
    return outcome;
  }
  outcome.drawn = true;
  if (!leftOut.empty()) outcome.note = "the plot leaves out: " + leftOut;
  return outcome;
}

}  // namespace hostsim
