// Whole runs of the host simulator, in process, through the built plug-in and
// the simulated "small" system: what a run leaves in its capture folder and
// what it leaves alone, and
// that the files read as a person expects (units, times, rates, log times).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Regex.h"
#include "tools/hostsim/HostCycle.h"
#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/RunFolder.h"
#include "tools/hostsim/RunSummary.h"
#include "tools/hostsim/SignalPlot.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTickRate = 135000000.0;

struct SmallRun {
  hostsim::CycleOutcome outcome;
  std::string printed;
};

SmallRun RunSmall(const fs::path& out, std::vector<std::string> extra, const std::string& preset = "small",
                  hostsim::RunRecord* record = nullptr) {
  std::vector<std::string> words = {"kavren_hostsim", "--preset", preset,      "--duration", "1.5",
                                    "--quiet",        "--out",    out.string()};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<const char*> argv;
  for (const auto& word : words) argv.push_back(word.c_str());
  std::ostringstream printed;
  const auto options = hostsim::ParseHostOptions(static_cast<int>(argv.size()), argv.data(), printed);
  SmallRun run;
  run.outcome = hostsim::RunHostCycle(*options, KAVREN_PLUGIN_PATH, out.string(), 1, printed, record);
  run.printed = printed.str();
  return run;
}

fs::path FreshFolder(const std::string& name) {
  const fs::path folder = fs::current_path() / ("capture-run-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "x\n";  // the same bytes on every platform
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
  return fields;
}

std::string Contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = Contents(entry.path());
  return files;
}

// Each run in a folder of its own: a later one, or one that cannot stream,
// changes nothing of an earlier one's, nor the user's own files beside them.
TEST(CaptureRun, EachRunWritesItsOwnFolderAndLeavesEveryOtherAlone) {
  const fs::path out = FreshFolder("runs");
  Touch(out / "device7-Other.csv");
  const std::time_t now = std::time(nullptr);

  const hostsim::RunFolder first = hostsim::MakeRunFolder(out.string(), now);
  hostsim::RunRecord firstRecord(first, now, {"kavren_hostsim"});
  const SmallRun one = RunSmall(first.path, {}, "small", &firstRecord);
  firstRecord.Close();
  ASSERT_TRUE(one.outcome.Passed()) << one.printed;
  std::map<std::string, std::string> firstFiles = FilesIn(first.path);
  std::vector<std::string> names;
  for (const auto& [name, text] : firstFiles) names.push_back(name);
  std::vector<std::string> expected{
      "declarations.txt", "device0-Quiven_EMG.csv", "device1-Quiven_ACC.csv", "log.txt", "plot.gp", "run.txt"};
  if (hostsim::GnuplotAvailable()) expected.push_back("signals.png");
  EXPECT_EQ(names, expected);
  // The plot script works from the folder it is in, wherever that is moved.
  EXPECT_NE(firstFiles["plot.gp"].find("device0-Quiven_EMG.csv"), std::string::npos);
  EXPECT_EQ(firstFiles["plot.gp"].find(first.path), std::string::npos) << firstFiles["plot.gp"];

  const hostsim::RunFolder second = hostsim::MakeRunFolder(out.string(), now);
  ASSERT_NE(second.path, first.path);
  hostsim::RunRecord secondRecord(second, now, {"kavren_hostsim"});
  const SmallRun two = RunSmall(second.path, {"--refuse", "1", "--no-plot"}, "small", &secondRecord);
  ASSERT_TRUE(two.outcome.Passed()) << two.printed;
  EXPECT_TRUE(fs::exists(fs::path(second.path) / "device0-Quiven_EMG.csv"));
  EXPECT_FALSE(fs::exists(fs::path(second.path) / "device1-Quiven_ACC.csv"));

  const hostsim::RunFolder third = hostsim::MakeRunFolder(out.string(), now);
  hostsim::RunRecord thirdRecord(third, now, {"kavren_hostsim"});
  EXPECT_THROW(RunSmall(third.path, {}, "empty", &thirdRecord), hostsim::UnusableRun);
  EXPECT_FALSE(thirdRecord.Streamed());
  EXPECT_EQ(FilesIn(first.path), firstFiles);
  EXPECT_EQ(Contents(out / "device7-Other.csv"), "x\n");
  // A run that could not start leaves `latest` at the last that streamed.
  if (fs::is_symlink(out / "latest")) {
    EXPECT_EQ(fs::read_symlink(out / "latest"), fs::path(second.path).filename());
  }
}

TEST(CaptureRun, FilesReadWithUnitsTimesAndRates) {
  const fs::path out = FreshFolder("read");
  const SmallRun run = RunSmall(out, {"--no-plot"});
  ASSERT_TRUE(run.outcome.Passed()) << run.printed;
  ASSERT_EQ(run.outcome.devices.size(), 2u);
  const hostsim::DeviceOutcome& emg = run.outcome.devices[0];
  const hostsim::DeviceOutcome& acc = run.outcome.devices[1];

  // The declarations, printed and on disk, name each unit.
  EXPECT_NE(run.printed.find("output \"Quiven EMG Sensor (1)\" unit 20 (V): EMG 1.1"), std::string::npos)
      << run.printed;
  EXPECT_NE(run.printed.find("unit 8 (m/s): ACC X 2.2, ACC Y 2.3, ACC Z 2.4"), std::string::npos) << run.printed;
  std::ifstream declarationsFile(out / "declarations.txt");
  const std::string declarations((std::istreambuf_iterator<char>(declarationsFile)), {});
  EXPECT_NE(declarations.find("DeclareOutput(\"Quiven EMG Sensor (2)\", unit 20 (V))"), std::string::npos);
  EXPECT_NE(declarations.find("sample period 62845 ticks (2148.142255 Hz)"), std::string::npos) << declarations;

  // Rates: the period the plug-in declares against the system's own rate.
  EXPECT_EQ(emg.samplePeriodTicks, 62845);
  EXPECT_EQ(acc.samplePeriodTicks, 911250);
  ASSERT_TRUE(emg.ownSampleRate);
  ASSERT_TRUE(acc.ownSampleRate);
  EXPECT_NEAR(*emg.ownSampleRate, 58000.0 / 27.0, 1e-6);
  EXPECT_NEAR(*acc.ownSampleRate, 4000.0 / 27.0, 1e-6);
  std::ostringstream summary;
  hostsim::PrintCycleSummary(run.outcome, summary);
  EXPECT_NE(summary.str().find("units: 2 outputs in V (code 20)\n"), std::string::npos) << summary.str();
  EXPECT_NE(summary.str().find("units: 2 outputs in m/s (code 8)\n"), std::string::npos) << summary.str();
  EXPECT_NE(
      summary.str().find("period 62845 ticks declared = 2148.1423 Hz, -2.7 ppm from the device's own 2148.1481 Hz"),
      std::string::npos)
      << summary.str();

  // Every row's time is its index in the declared period.
  struct Expected {
    const char* file;
    std::string header;
    const hostsim::DeviceOutcome* device;
  };
  for (const Expected& e : {Expected{"device0-Quiven_EMG.csv", "sample,time [s],EMG 1.1 [V],EMG 2.1 [V]", &emg},
                            Expected{"device1-Quiven_ACC.csv",
                                     "sample,time [s],ACC X 1.2 [m/s],ACC Y 1.3 [m/s],ACC Z 1.4 [m/s],ACC X 2.2 "
                                     "[m/s],ACC Y 2.3 [m/s],ACC Z 2.4 [m/s]",
                                     &acc}}) {
    SCOPED_TRACE(e.file);
    const std::vector<std::string> lines = Lines(out / e.file);
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(lines[0], e.header);
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> fields = Split(lines[i]);
      ASSERT_GE(fields.size(), 3u) << lines[i];
      const double expected = std::stod(fields[0]) * static_cast<double>(e.device->samplePeriodTicks) / kTickRate;
      ASSERT_NEAR(std::stod(fields[1]), expected, 5.1e-8) << lines[i];
    }
  }

  // The log: seconds since the load to the millisecond, the level, the text.
  const std::vector<std::string> log = Lines(out / "log.txt");
  ASSERT_GE(log.size(), 3u);
  const std::regex line(R"(^(\d+\.\d{3})\t(info|error|level -?\d+)\t.+$)");
  double previous = 0.0;
  for (const auto& text : log) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    const double seconds = std::stod(match[1]);
    EXPECT_GE(seconds, previous) << text;
    EXPECT_LT(seconds, 60.0) << text;
    previous = seconds;
  }
  // Initialise names the build first, then, where the plug-in looks for the
  // interop library itself (the Microsoft-ABI builds), the file it bound:
  // the simulated system, which has no version resource.
  EXPECT_EQ(log[0].substr(log[0].find('\t'), 28), "\tinfo\tKavren Quiven plug-in ");
  size_t next = 1;
#if defined(_MSC_VER)
  ASSERT_GE(log.size(), 4u);
  const std::regex bound(
      R"(^[^\t]+\tinfo\tKavren: using the maker's interop library [A-Z]:\\.*\\KavrenAPI_Interop\.dll \(no file version\)$)");
  EXPECT_TRUE(std::regex_match(log[next], bound)) << log[next];
  ++next;
#endif
  EXPECT_EQ(log[next].substr(log[next].find('\t')), "\tinfo\tInstantiated kavren device: Quiven EMG");
}

}  // namespace
