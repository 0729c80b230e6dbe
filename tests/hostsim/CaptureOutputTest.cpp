// The capture as a person reads it: unit names, the CSV's time column and
// headers, the files of each start, checked writes, log times, the plot's panels, the
// status line's rate, the device's own rate and the summary that shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/hostsim/FakeSource.h"
#include "tests/support/Regex.h"
#include "tools/hostsim/CaptureFile.h"
#include "tools/hostsim/CaptureFiles.h"
#include "tools/hostsim/DeviceCheck.h"
#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/HostServicesLog.h"
#include "tools/hostsim/HostUnits.h"
#include "tools/hostsim/OwnSampleRate.h"
#include "tools/hostsim/ProgramEnvironment.h"
#include "tools/hostsim/RunFolder.h"
#include "tools/hostsim/RunSummary.h"
#include "tools/hostsim/SignalPlot.h"
#include "tools/hostsim/StatusLine.h"

namespace hostsim {
namespace {

namespace fs = std::filesystem;

// Ticks in one second. The tests turn a declared period into a rate or a time with it: 135000000 /
// 62845 is 2148.1423 Hz, and 135000000 / 911250 is 148.1481 Hz.
constexpr uint32_t kTickRate = 135000000;
// This is 29 samples in 13.5 ms, 2148.148 Hz. The declared 62845 ticks come close to it but do not
// meet it, and the ppm checks at the end rest on that difference.
const double kEmgRate = 58000.0 / 27.0;  // the simulated EMG channels' rate

// The line ends are stripped, and a last line without one still counts. A file that cannot be
// opened gives no lines instead of an error, so callers compare the result or its size.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// A folder of its own under the test's working folder, empty.
fs::path FreshFolder(const std::string& name) {
  const fs::path folder = fs::current_path() / ("capture-output-" + name);
  // Some tests count the entries of their folder, so what an earlier run or an earlier case left
  // there has to go first. Removing a folder that does not exist is no error.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Read in binary, so that the bytes compare as they stand on disk, without newline translation. A
// missing file reads as an empty string.
std::string Contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete when Touch returns.
  std::ofstream(path, std::ios::binary) << "x\n";  // the same bytes on every platform
}

// Runs into one --out never share a folder, at the same second and at once;
// `latest` follows the newest, and nothing else in --out is touched.
TEST(RunFolder, EachRunAFolderOfItsOwnAndLatestAtTheNewest) {
  const fs::path out = FreshFolder("runs");
  Touch(out / "keep.txt");
  const std::time_t start = 1'800'000'000;
  // Only the shape of the name is checked. The comparisons below take the text from this call, so
  // they do not depend on how the time is turned into a date.
  const std::string name = RunFolderName(start);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2})"))) << name;

  const RunFolder first = MakeRunFolder(out.string(), start);
  // The same second again: the name is taken by now, so the second run has to get the suffix "-2"
  // and not the first run's folder.
  const RunFolder second = MakeRunFolder(out.string(), start);
  EXPECT_EQ(first.path, (out / name).string());
  EXPECT_EQ(second.path, (out / (name + "-2")).string());
  // `latest` moves only once a run streams.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "latest")));
  // The returned note is empty when the link was made and otherwise says why not. It decides below
  // which of the two outcomes this system is held to.
  const std::string firstNote = PointLatestAt(first);
  PointLatestAt(second);
  // Where links cannot be made (Windows without the right), the run says so and goes on.
  const bool links = firstNote.empty();
  if (links) {
    // read_symlink gives the text stored in the link. It is the bare folder name and not a full
    // path, so the link still leads to the run after the whole folder is moved.
    EXPECT_EQ(fs::read_symlink(out / "latest"), fs::path(name + "-2"));
  } else {
    EXPECT_EQ(firstNote.rfind("no \"latest\" link (this system made none: ", 0), 0u) << firstNote;
    EXPECT_NE(firstNote.find("the run is in " + first.path), std::string::npos) << firstNote;
    // symlink_status looks at the link itself. A plain exists would follow it and overlook a link
    // whose target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "latest")));
  }
  EXPECT_TRUE(fs::is_empty(first.path));
  EXPECT_EQ(Contents(out / "keep.txt"), "x\n");

  // Sized before the threads start: each thread writes its own element, so no lock is needed, but
  // the vector must not grow while they run.
  std::vector<std::string> paths(8);
  std::vector<std::thread> runs;
  for (auto& path : paths) {
    // The reference is to the vector's element, which outlives the loop's turn. The eight threads
    // race both for a folder name and for moving `latest`.
    runs.emplace_back([&path, &out, start] {
      const RunFolder run = MakeRunFolder(out.string(), start);
      PointLatestAt(run);
      path = run.path;
    });
  }
  // The paths may be read only after the joins, which also make the threads' writes visible here.
  for (auto& run : runs) run.join();
  // std::unique finds equal neighbours only, so the paths are sorted first.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end()) << "two runs shared a folder";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 1u + 2u + 8u + (links ? 1u : 0u)) << "keep.txt, ten folders, latest; no staged link left";

  // A `latest` of the user's own is left as it is, and the run goes on.
  const fs::path theirs = FreshFolder("runs-latest-theirs");
  // This makes `latest` a real folder with a file in it, which moving a link must neither replace
  // nor empty.
  Touch(theirs / "latest" / "mine.txt");
  const RunFolder run = MakeRunFolder(theirs.string(), start);
  EXPECT_TRUE(fs::is_directory(run.path));
  const std::string theirsNote = PointLatestAt(run);
  // Where links cannot be made at all, the note may give that reason instead, so its wording is
  // checked only where they can.
  if (links) {
    EXPECT_NE(theirsNote.find("is not a link"), std::string::npos) << theirsNote;
  }
  EXPECT_TRUE(fs::exists(theirs / "latest" / "mine.txt"));

  // No folder where a file stands in the way.
  const fs::path blocked = FreshFolder("runs-blocked");
  Touch(blocked / "file");
  // Two ways to be blocked: a file stands where a parent folder should be, and a file stands where
  // the output folder itself should be. Both have to end in the same error type.
  EXPECT_THROW(MakeRunFolder((blocked / "file" / "out").string(), start), CaptureFolderError);
  EXPECT_THROW(MakeRunFolder((blocked / "file").string(), start), CaptureFolderError);
}

TEST(HostUnits, EveryCodeTheHostKnowsAndAnyOther) {
  // Codes without a name, such as 5 between the known ones, 26 past them and negative ones, fall
  // back to "code" and the number. The degree sign is split from its "C" because a hex escape
  // takes in every hex digit that follows, and C is one.
  const std::map<int32_t, std::string> expected{{0, "none"},
                                                {1, "m"},
                                                {2, "kg"},
                                                {3, "ms"},
                                                {4, "\xC2\xB0"
                                                    "C"},
                                                {8, "m/s"},
                                                {10, "rad/s"},
                                                {12, "Hz"},
                                                {13, "N"},
                                                {14, "N\xC2\xB7m"},
                                                {16, "W"},
                                                {18, "amplitude"},
                                                {20, "V"},
                                                {24, "\xC2\xB5T"},
                                                {25, "unknown unit"},
                                                {5, "code 5"},
                                                {26, "code 26"},
                                                {-1, "code -1"},
                                                {1000, "code 1000"}};
  for (const auto& [code, name] : expected) EXPECT_EQ(HostUnitName(code), name) << "code " << code;
}

TEST(DeviceCsv, TimeFromTheDeclaredPeriodAndUnitsInTheHeader) {
  const fs::path folder = FreshFolder("csv");
  const fs::path path = folder / "device0-x.csv";
  {
    // The inner block ends the CSV's life before the file is read back. The second column's name
    // holds a comma, so its header has to be quoted or the columns would shift.
    DeviceCsv csv(path.string(),
                  {{"EMG 1", "V"},
                   {"T, inside", "\xC2\xB0"
                                 "C"}},
                  kTickRate);
    // The values are interleaved, two channels to a sample, so four values are two rows. The
    // floats travel as their raw bits, copied with memcpy because reading them through a pointer
    // of another type is undefined.
    auto frame = [](int64_t firstSample, std::vector<float> values) {
      WrittenFrame written;
      written.firstSample = firstSample;
      written.samplesPerChannel = static_cast<int32_t>(values.size() / 2);
      for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        written.bits.push_back(bits);
      }
      return written;
    };
    csv.Apply(frame(0, {1.5f, 2.0f}));  // before any declaration: no time
    csv.Apply(SessionDeclared{2, 62845});
    csv.Apply(frame(1000, {0.25f, -3.0f, 0.5f, 4.0f}));
    csv.Apply(SessionDeclared{2, 911250});  // a new declaration, a new period
    // The index goes back from 1001 to 3 and is written as it comes. Its time is worked out from
    // the index and the newest period alone, not from the rows before.
    csv.Apply(frame(3, {1.0f, 2.0f}));
    EXPECT_TRUE(csv.Good());
  }
  // The row written before a declaration keeps its time column, empty, so the values stay under
  // their headers. The times have seven decimals: 1001 × 62845 / 135e6 gives 0.4659840.
  const std::vector<std::string> expected{
      "sample,time [s],EMG 1 [V],\"T, inside [\xC2\xB0"
      "C]\"",
      "0,,1.5,2",
      "1000,0.4655185,0.25,-3",  // 1000 × 62845 / 135e6 = 0.46551851...
      "1001,0.4659840,0.5,4",
      "3,0.0202500,1,2",  // 3 × 911250 / 135e6
  };
  EXPECT_EQ(Lines(path), expected);
}

// A frame of one channel whose values rise by one per sample. The number of bit patterns equals
// the samples per channel only because there is one channel.
WrittenFrame Frame(int64_t firstSample, int32_t samples, float value) {
  WrittenFrame frame;
  frame.firstSample = firstSample;
  frame.samplesPerChannel = samples;
  for (int32_t i = 0; i < samples; ++i) {
    uint32_t bits;
    const float v = value + static_cast<float>(i);
    std::memcpy(&bits, &v, sizeof bits);
    frame.bits.push_back(bits);
  }
  return frame;
}

// The first column of every row but the header.
std::vector<int64_t> Samples(const fs::path& path) {
  std::vector<int64_t> samples;
  const std::vector<std::string> lines = Lines(path);
  // Row 0 is the header and is skipped. The text up to the first comma is the sample index; stoll
  // throws on a row that does not begin with a number.
  for (size_t i = 1; i < lines.size(); ++i) samples.push_back(std::stoll(lines[i].substr(0, lines[i].find(','))));
  return samples;
}

// The host's start: rows begin where SoftwareStart restarted the index, and
// each later start that restarts it begins a file of its own.
TEST(DeviceCapture, BeginsAtTheHostsStartAndGivesEachStartItsOwnFile) {
  using V = IndexVerdict;
  struct Step {
    DeviceEvent event;
    // Empty for the steps that are index restarts, which carry no verdict; the frames in the cases
    // below come with one.
    std::optional<IndexVerdict> verdict;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Counted in frames, not samples. A frame of the old count that arrives after the first start
    // still belongs here: the first case has two frames before the start and one in flight after
    // it, which makes 3.
    int64_t beforeStart;
    std::vector<std::vector<int64_t>> files;  // the sample column of each file
  };
  const IndexRestart open{"OpenSession"};
  const IndexRestart start{"SoftwareStart"};
  // In the third case the first frame at 0 opens the file and the second 0 shows that it still
  // belonged to the open session. It is then counted as before the start and its rows do not stay:
  // one file with 0 to 3, not two. In the fourth case the old count runs to 5 in the first file,
  // since the in-flight frame 4 comes before the new 0 and not after it.
  const std::vector<Case> cases{
      {"frames of the open session before the start",
       {{open, {}},
        {Frame(0, 2, 0), V::kRestarted},
        {Frame(2, 2, 0), V::kContinues},
        {start, {}},
        {Frame(4, 2, 0), V::kInFlightContinuation},
        {Frame(0, 2, 0), V::kRestarted},
        {Frame(2, 2, 0), V::kContinues}},
       3,
       {{0, 1, 2, 3}}},
      {"no frame before the start",
       {{open, {}}, {start, {}}, {Frame(0, 2, 0), V::kRestarted}, {Frame(2, 1, 0), V::kContinues}},
       0,
       {{0, 1, 2}}},
      {"the open session's 0 reached by the start in flight, then 0 again",
       {{open, {}},
        {start, {}},
        {Frame(0, 2, 0), V::kRestarted},
        {Frame(0, 2, 0), V::kRestarted},
        {Frame(2, 2, 0), V::kContinues}},
       1,
       {{0, 1, 2, 3}}},
      {"a restart mid-run: a file of its own; the old count's frame in flight stays in the old file",
       {{open, {}},
        {start, {}},
        {Frame(0, 2, 0), V::kRestarted},
        {Frame(2, 2, 0), V::kContinues},
        {start, {}},
        {Frame(4, 2, 0), V::kInFlightContinuation},
        {Frame(0, 2, 0), V::kRestarted},
        {Frame(2, 2, 0), V::kContinues},
        {start, {}},
        {Frame(0, 1, 0), V::kRestarted}},
       0,
       {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}, {0}}},
      {"never started: a header only", {{open, {}}, {Frame(0, 2, 0), V::kRestarted}}, 1, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = FreshFolder("segments");
    DeviceCapture capture(folder.string(), "device0-D", {{"a", "V"}}, kTickRate);
    EXPECT_TRUE(capture.Good());
    for (const Step& step : c.steps) capture.Apply(step.event, step.verdict);
    EXPECT_TRUE(capture.Close().empty());
    EXPECT_EQ(capture.FramesBeforeStart(), c.beforeStart);
    // The first file has no number in its name; later ones count from 2, so three starts give
    // "device0-D.csv", "device0-D-start2.csv" and "device0-D-start3.csv".
    std::vector<std::string> expectedNames{"device0-D.csv"};
    for (size_t i = 2; i <= c.files.size(); ++i)
      expectedNames.push_back("device0-D-start" + std::to_string(i) + ".csv");
    EXPECT_EQ(capture.Files(), expectedNames);
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(Lines(folder / expectedNames[i]).at(0), "sample,time [s],a [V]");
      EXPECT_EQ(Samples(folder / expectedNames[i]), c.files[i]) << expectedNames[i];
    }
    // Counting what is on disk catches a file that was opened and left behind without being named
    // by Files().
    size_t inFolder = 0;
    for (const auto& entry : fs::directory_iterator(folder)) inFolder += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(inFolder, c.files.size());
  }
}

// A file that could not be written whole says which and why, from the first
// write that failed on; one that could be is whole.
TEST(CaptureFile, EveryWriteAndTheCloseAreChecked) {
  const fs::path folder = FreshFolder("checked");
  {
    CaptureFile whole((folder / "whole.txt").string());
    whole.Write("one\n");
    whole.Write(std::string("two\n"));
    EXPECT_TRUE(whole.Close());
    EXPECT_TRUE(whole.Close()) << "closing again changes nothing";
    EXPECT_EQ(whole.Problem(), "");
  }
  EXPECT_EQ(Contents(folder / "whole.txt"), "one\ntwo\n");

  // Opening a file does not create its folder, so this fails at once with ENOENT. Write and Close
  // can still be called, and the problem told stays the first one.
  CaptureFile absent((folder / "no-such-folder" / "f.csv").string());
  EXPECT_FALSE(absent.Good());
  absent.Write("x");
  EXPECT_FALSE(absent.Close());
  EXPECT_EQ(absent.Problem(),
            (folder / "no-such-folder" / "f.csv").string() + ": cannot be created: " + std::strerror(ENOENT));

  // The limit is shared by the class but taken over by a file when it is opened. Setting it back
  // right after the constructor leaves `full` with its 6 bytes and later files without a limit.
  CaptureFile::FailWritesAfter(6);
  CaptureFile full((folder / "full.txt").string());
  CaptureFile::FailWritesAfter(-1);
  full.Write("12345");
  EXPECT_TRUE(full.Good());
  // Five bytes are written, and two more would make 7, past the limit of 6. The write is refused
  // whole, so the file ends at "12345" and not at "123456". The "8" that follows would fit by
  // itself and is still not written.
  full.Write("67");
  full.Write("8");  // after a failure nothing more is written
  EXPECT_FALSE(full.Close());
  EXPECT_EQ(full.Problem(),
            (folder / "full.txt").string() + ": " + std::strerror(ENOSPC) + " (injected after 6 bytes)");
  EXPECT_EQ(Contents(folder / "full.txt"), "12345");

#if defined(__linux__)
  // A device that is always full: the failure shows at the flush of the close.
  CaptureFile devFull("/dev/full");
  // Write goes through a buffer, so a short text meets the full device only when the buffer is
  // flushed. WriteLine, in the next test, meets it at once.
  devFull.Write("a row that will not fit\n");
  EXPECT_FALSE(devFull.Close());
  EXPECT_EQ(devFull.Problem(), std::string("/dev/full: write failed: ") + std::strerror(ENOSPC));
#endif
}

// A line is on disk when WriteLine returns, so that a full disk, a crash or a
// kill keeps every line before it; what the disk refused is counted.
TEST(CaptureFile, LinesReachTheDiskAsTheyComeAndLossesAreCounted) {
  const fs::path folder = FreshFolder("lines");
  // The counter runs over the whole process and other tests add to it, so only the difference from
  // here on is compared.
  const int64_t lostBefore = CaptureFile::LinesNotWrittenInAll();
  // The first line takes 22 bytes (5 for the time, 2 tabs, "info", 10 of text, the line end) and
  // the second 18, together 40. Of the 5 bytes left neither the third line nor the fourth can be
  // made.
  CaptureFile::FailWritesAfter(45);  // two of the lines below
  // Loaded now: every line's time reads "0.000" or a little more, five characters.
  LogFile log((folder / "log.txt").string(),
              std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count());
  // Reset before the next file is opened, so that only the log runs into the limit.
  CaptureFile::FailWritesAfter(-1);
  DeclarationsFile declarations((folder / "declarations.txt").string());

  HostServicesLog services(nullptr);
  services.Log("first line", 1);
  // The log fetches the lines itself: CatchUp writes what the services have gathered since the
  // last call, so a line logged afterwards waits for the next one.
  log.CatchUp(services);
  // Read while the files are still open, as after a kill.
  EXPECT_EQ(Lines(folder / "log.txt").size(), 1u);
  declarations.Call("DeclareDevice(\"a\")", false);
  EXPECT_EQ(Lines(folder / "declarations.txt"),
            (std::vector<std::string>{"# Device definitions, in the order of the calls", "DeclareDevice(\"a\")"}));

  services.Log("second", 1);
  services.Log("third, past the limit", 3);
  services.Log("fourth", 1);
  log.CatchUp(services);
  log.CatchUp(services);  // nothing new: nothing written twice
  const std::vector<std::string> kept = Lines(folder / "log.txt");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[0].find("\tinfo\tfirst line"), std::string::npos) << kept[0];
  EXPECT_NE(kept[1].find("\tinfo\tsecond"), std::string::npos) << kept[1];
  // Both the third and the fourth line count as lost. The count goes on after the first failure,
  // although nothing more is written.
  EXPECT_EQ(CaptureFile::LinesNotWrittenInAll() - lostBefore, 2);
  const std::string problem = log.Close();
  EXPECT_NE(problem.find("(2 lines not written)"), std::string::npos) << problem;
  EXPECT_EQ(declarations.Close(), "");
  // No loss gives no text at all, so the status line grows only when there is something to tell.
  EXPECT_EQ(DiskText(0), "");
  EXPECT_EQ(DiskText(3), " | disk: 3 lines not written");

#if defined(__linux__)
  // A device that is always full: the line fails at once, not at the close.
  CaptureFile devFull("/dev/full");
  devFull.WriteLine("a line that will not fit");
  EXPECT_FALSE(devFull.Good());
  EXPECT_EQ(devFull.LinesNotWritten(), 1);
#endif
}

// Device names of every kind give file names any file system takes, short
// and unique per device.
TEST(DeviceFileStems, ShortSafeAndUniquePerDevice) {
  const std::string longName(100, 'a');
  // Outside letters, digits, '-' and '_', each byte becomes one '_', so the two bytes of a UTF-8
  // "ü" give two. The "device2-" in front keeps CON from being a reserved name on Windows. Stems
  // are compared without regard to case: "device9-SAME" meets the first one, "device9-SAME-9" then
  // meets "device9-same-9", and so it ends as "device9-SAME-9-9".
  const std::vector<std::pair<std::pair<int32_t, std::string>, std::string>> cases{
      {{0, "Quiven EMG"}, "device0-Quiven_EMG"},
      {{1, longName}, "device1-" + std::string(kMostNameCharacters, 'a')},
      {{2, "CON"}, "device2-CON"},
      {{3, "NUL.txt"}, "device3-NUL_txt"},
      {{4, "a<b>c:d\"e/f\\g|h?i*j"}, "device4-a_b_c_d_e_f_g_h_i_j"},
      {{5, std::string("tab\there\x01\x7f")}, "device5-tab_here__"},
      {{6, "M\xC3\xBCller"}, "device6-M__ller"},
      {{7, "trailing. "}, "device7-trailing__"},
      {{8, ""}, "device8-"},
      // Positions keep real devices apart; should a stem recur, even by case only, the position goes on.
      {{9, "Same"}, "device9-Same"},
      {{9, "same"}, "device9-same-9"},
      {{9, "SAME"}, "device9-SAME-9-9"},
      {{10, longName + "x"}, "device10-" + std::string(kMostNameCharacters, 'a')},
      {{10, longName + "y"}, "device10-" + std::string(kMostNameCharacters, 'a') + "-10"},
  };
  std::vector<std::pair<int32_t, std::string>> devices;
  for (const auto& c : cases) devices.push_back(c.first);
  const std::vector<std::string> stems = DeviceFileStems(devices);
  // The loop below indexes both lists by the same position, so the stems must come in the order of
  // the devices and in equal number.
  ASSERT_EQ(stems.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first.second);
    EXPECT_EQ(stems[i], cases[i].second);
    // The character is unsigned because isalnum is undefined for negative values, which a plain
    // char can have for bytes past ASCII.
    for (unsigned char c : stems[i]) EXPECT_TRUE(std::isalnum(c) || c == '-' || c == '_') << int(c);
    EXPECT_LE(stems[i].size(), std::string("device10-").size() + kMostNameCharacters + std::string("-10").size());
  }
}

// --name: safe characters only, refused before anything starts; the folder carries it.
TEST(RunName, AcceptedAndRefused) {
  // The length limit lies between 64 and 65. A dot is allowed inside a name but not at its end,
  // which rules out ".." as well.
  const std::vector<std::pair<std::string, bool>> cases{
      {"S01", true},
      {"subject-3_trial.2", true},
      {std::string(64, 'n'), true},
      {"", false},
      {"a b", false},
      {"x/y", false},
      {"x\\y", false},
      {"tri:al", false},
      {"a*b", false},
      {"tab\tname", false},
      {"M\xC3\xBCller", false},
      {"ends.", false},
      {"..", false},
      {std::string(65, 'n'), false},
  };
  for (const auto& [name, accepted] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::string> words{"kavren_hostsim", "--name", name};
    // The pointers lead into `words`, which therefore has to outlive the parsing and must not
    // change after they are taken.
    std::vector<const char*> argv;
    for (const auto& word : words) argv.push_back(word.c_str());
    std::ostringstream printed;
    if (accepted) {
      EXPECT_EQ(RunNameProblem(name), "");
      const auto options = ParseHostOptions(static_cast<int>(argv.size()), argv.data(), printed);
      // An assert, since the options are dereferenced on the next line.
      ASSERT_TRUE(options);
      EXPECT_EQ(options->runName, name);
    } else {
      EXPECT_NE(RunNameProblem(name), "");
      // The command line refuses by an exception, while RunNameProblem returns text; both have to
      // draw the line at the same names.
      EXPECT_THROW(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), printed), std::exception);
    }
  }
  const fs::path out = FreshFolder("named");
  const std::time_t start = 1'800'000'000;
  EXPECT_EQ(MakeRunFolder(out.string(), start, "S01").path, (out / (RunFolderName(start) + "-S01")).string());
  // The number that keeps runs apart comes after the name, not between the time and the name.
  EXPECT_EQ(MakeRunFolder(out.string(), start, "S01").path, (out / (RunFolderName(start) + "-S01-2")).string());
}

TEST(CaptureLog, SecondsSinceTheLoadToTheMillisecond) {
  // Not zero, so that a time taken as absolute instead of since the load would show as five
  // seconds too much.
  const int64_t loaded = 5'000'000'000;
  // The digits past the millisecond are cut off: 3723.0049 s reads "3723.004". A time before the
  // load reads "0.000" and not a negative number.
  const std::vector<std::pair<int64_t, std::string>> cases{
      {loaded, "0.000"},
      {loaded + 999'999, "0.000"},  // never rounded up
      {loaded + 1'000'000, "0.001"},
      {loaded + 61'500'000'000, "61.500"},
      {loaded + 3'723'004'900'000, "3723.004"},
      {loaded - 1, "0.000"},
  };
  for (const auto& [nanos, text] : cases) EXPECT_EQ(SecondsSince(loaded, nanos), text) << nanos;

  const fs::path path = FreshFolder("log") / "log.txt";
  // Level 1 is written as "info" and 3 as "error"; another level keeps its number. A tab inside
  // the message is left as it is, so a reader should split a line at its first two tabs only.
  WriteLogFile(path.string(),
               {{1, "Instantiated", loaded + 12'300'000},
                {3, "dropped", loaded + 1'000'000'000},
                {2, "odd\tlevel", loaded + 2'500'000'001}},
               loaded);
  EXPECT_EQ(Lines(path), (std::vector<std::string>{"0.012\tinfo\tInstantiated", "1.000\terror\tdropped",
                                                   "2.500\tlevel 2\todd\tlevel"}));
}

// The default system's shape: 16 EMG outputs of one component, 16 of three.
std::vector<PlottedDevice> SixteenSensors(const std::string& folder) {
  PlottedDevice emg{"Quiven EMG", folder + "/device0-Quiven_EMG.csv", kEmgRate, {}};
  PlottedDevice acc{"Quiven ACC", folder + "/device1-Quiven_ACC.csv", kEmgRate / 14.5, {}};
  for (int s = 1; s <= 16; ++s) {
    const std::string sensor = "Quiven EMG Sensor (" + std::to_string(s) + ")";
    // The third value is the first component of the output within the device. With three
    // components each, sensor 16 of the ACC device starts at 45, so its Z is component 47 and
    // stands in CSV column 3 + 47 = 50.
    emg.outputs.push_back(PlottedOutput{sensor, "V", s - 1, {"EMG " + std::to_string(s) + ".1"}});
    acc.outputs.push_back(PlottedOutput{sensor,
                                        "m/s",
                                        3 * (s - 1),
                                        {"ACC X " + std::to_string(s) + ".2", "ACC Y " + std::to_string(s) + ".3",
                                         "ACC Z " + std::to_string(s) + ".4"}});
  }
  return {emg, acc};
}

// Occurrences do not overlap, as the search goes on behind the one found. `part` must not be
// empty: the position would then stay where it is and the loop would not end.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(SignalPlot, OnePanelPerOutputWithTimeUnitsAndLegend) {
  // Filled beforehand, to show that PlotScript clears it when nothing is left out.
  std::string leftOut = "not set";
  const std::string script = PlotScript(SixteenSensors("cap"), 3.0, "cap/signals.png", &leftOut);
  EXPECT_EQ(leftOut, "");
  // The line break in front counts the plot commands alone, not the word inside a title or a path.
  EXPECT_EQ(Count(script, "\nplot "), 32u);
  EXPECT_EQ(Count(script, "set ylabel '[V]'"), 16u);
  EXPECT_EQ(Count(script, "set ylabel '[m/s]'"), 16u);
  EXPECT_EQ(Count(script, "set xlabel 'time since the session start [s]'"), 32u);
  // Each device from a new row of four: eight rows start at the left edge.
  EXPECT_EQ(Count(script, "set origin 0.00000,"), 8u);
  // Columns: 1 the index, 2 the time, components from 3 on; 3 s at 2148 Hz is 6445 rows.
  EXPECT_NE(script.find("plot 'cap/device0-Quiven_EMG.csv' every ::0::6444 using 2:3 with lines title 'EMG 1.1'"),
            std::string::npos);
  // The row range follows each device's own rate: 3 s at 148.148 Hz is 444.4, so the last row is
  // 444. The empty file name repeats the one before it, which is how the components share a panel.
  EXPECT_NE(script.find("'' every ::0::444 using 2:50 with lines title 'ACC Z 16.4'"), std::string::npos);
  EXPECT_NE(script.find("set title 'Quiven ACC: Quiven EMG Sensor (16)'"), std::string::npos);
  // Four panels of 480 make the width of 1920; eight rows of 210 and 50 for the title make the
  // height of 1730.
  EXPECT_NE(script.find("set terminal pngcairo size 1920,1730"), std::string::npos);
}

TEST(SignalPlot, LargeSystemsAreCutAndSaySo) {
  // A rate of 0 stands for a device that has declared no sample period.
  auto device = [](const std::string& name, int outputs, double rate) {
    PlottedDevice d{name, name + ".csv", rate, {}};
    for (int i = 0; i < outputs; ++i)
      d.outputs.push_back(PlottedOutput{"o" + std::to_string(i),
                                        "\xC2\xB0"
                                        "C",
                                        i,
                                        {"c"}});
    return d;
  };
  std::string leftOut;
  // A and B's are cut to 16 outputs each, which makes 32 plots. C and D get none, though they have
  // only 5 and 1 outputs, and are told as a count from the first one left out.
  const std::string script =
      PlotScript({device("A", 40, 100.0), device("B's", 20, 0.0), device("C", 5, 100.0), device("D", 1, 100.0)}, 2.0,
                 "p.png", &leftOut);
  EXPECT_EQ(leftOut,
            "\"A\" shows 16 of its 40 outputs; \"B's\" shows 16 of its 20 outputs; 2 more device(s) from \"C\" on");
  std::string quoted;  // as it stands in a gnuplot string
  // In gnuplot's single-quoted strings a quote is written twice, so "B's" has to appear as "B''s"
  // in the title as well as in the file name.
  for (char c : leftOut) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  EXPECT_NE(script.find("(" + quoted + ")' noenhanced"), std::string::npos) << "the picture's title says it";
  EXPECT_EQ(Count(script, "\nplot "), 32u);
  EXPECT_EQ(Count(script, "set ylabel '[\xC2\xB0"
                          "C]'"),
            32u);
  // Without a declared period, x is the sample index.
  EXPECT_NE(script.find("plot 'B''s.csv' every ::0::1 using 1:3"), std::string::npos);
  EXPECT_EQ(Count(script, "sample index (no sample period declared)"), 16u);
  EXPECT_EQ(script.find("plot 'C.csv'"), std::string::npos);
}

// PATH without gnuplot, for as long as it lives.
class NoGnuplotOnPath {
 public:
  // getenv gives null for an unset variable, which a string cannot be made from, hence the test.
  // The value is copied here, before the body changes the variable, because the pointer need not
  // stay valid after that.
  NoGnuplotOnPath() : saved_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
    // A folder that the tests do not create, so no program is found in it. The change holds for
    // the whole process, so other threads must not depend on PATH meanwhile.
    SetProcessVariable("PATH", (fs::current_path() / "no-programs-here").string());
  }
  ~NoGnuplotOnPath() { SetProcessVariable("PATH", saved_); }

 private:
  const std::string saved_;
};

TEST(SignalPlot, WithoutGnuplotTheScriptIsWrittenAndTheRunSaysSo) {
  const fs::path folder = FreshFolder("plot-missing");
  PlotOutcome outcome;
  {
    // It lives only for the call to PlotDevices; PATH is back before the checks and before the
    // next test looks for gnuplot.
    NoGnuplotOnPath noGnuplot;
    outcome = PlotDevices(SixteenSensors(folder.string()), 3.0, (folder / "plot.gp").string(),
                          (folder / "signals.png").string());
  }
  EXPECT_FALSE(outcome.drawn);
  EXPECT_NE(outcome.note.find("gnuplot is not installed"), std::string::npos) << outcome.note;
  // The script is complete even though nothing was drawn, so the picture can be made from it
  // later.
  EXPECT_EQ(Count(Contents(folder / "plot.gp"), "\nplot "), 32u);
  EXPECT_FALSE(fs::exists(folder / "signals.png"));
}

// Needs four bytes from `at` on. The cast keeps bytes from 0x80 up from being widened as negative
// numbers, which would set the higher bits of the result.
uint32_t BigEndian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(SignalPlot, GnuplotDrawsThePanelsFromTheCsv) {
  if (!GnuplotAvailable()) GTEST_SKIP() << "gnuplot is not installed here";
  const fs::path folder = FreshFolder("plot-drawn");
  const std::string csvPath = (folder / "device0-D.csv").string();
  {
    // The CSV is closed at the end of this block; gnuplot is a process of its own and would
    // otherwise read a file whose last rows may still be in a buffer.
    DeviceCsv csv(csvPath, {{"a", "V"}, {"b", "V"}, {"c", "m"}, {"d", "m"}, {"e", "m"}}, kTickRate);
    csv.Apply(SessionDeclared{5, 1350000});  // 100 Hz
    WrittenFrame frame;
    frame.samplesPerChannel = 300;
    // 300 samples are 3 s at 100 Hz, more than the 2 s asked for below. The inner loop runs over
    // the channels, since a frame holds its values sample by sample. Each channel is shifted by
    // one radian, so the lines do not lie on each other.
    for (int s = 0; s < 300; ++s) {
      for (int c = 0; c < 5; ++c) {
        const float v = static_cast<float>(std::sin(0.05 * s + c));
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        frame.bits.push_back(bits);
      }
    }
    csv.Apply(frame);
  }
  const std::vector<PlottedDevice> devices{
      PlottedDevice{"D",
                    csvPath,
                    100.0,
                    {PlottedOutput{"volts", "V", 0, {"a", "b"}}, PlottedOutput{"metres", "m", 2, {"c", "d", "e"}}}}};
  const PlotOutcome outcome =
      PlotDevices(devices, 2.0, (folder / "plot.gp").string(), (folder / "signals.png").string());
  ASSERT_TRUE(outcome.drawn) << outcome.note;
  EXPECT_EQ(outcome.note, "");
  const std::string bytes = Contents(folder / "signals.png");
  // Has to stop the test here: the reads below reach up to byte 23.
  ASSERT_GT(bytes.size(), 24u);
  // After the 8 bytes of the PNG signature come the first chunk's length and type, 4 bytes each,
  // so the width lies at 16 and the height at 20.
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(BigEndian(bytes, 16), 2u * 480u);   // two panels side by side
  EXPECT_EQ(BigEndian(bytes, 20), 210u + 50u);  // one row under the title
  EXPECT_GT(bytes.size(), 5000u) << "a picture with lines in it, not an empty frame";
}

struct RateCase {
  const char* name;
  // Whether there was a look before this one; without it `before` is not passed at all and the
  // rate gets a null pointer.
  bool earlier;
  DeviceProgress before, now;
  double expected;
};

TEST(StatusLine, WholeFrameRates) {
  const int64_t ms = 1'000'000;
  // The first frame's samples do not count, because its time marks their end: 87 samples in three
  // frames are (87 - 29) / 27 ms = 2148.148 S/s. From an earlier look it is the difference, (145 -
  // 87) / 27 ms. If that look had seen no frame yet, the first frame is the start again: (58 - 29)
  // / 13.5 ms. One frame, or nothing new, spans no time and gives 0.
  const std::vector<RateCase> cases{
      {"first look, one frame", false, {}, {0, 1, 29, 0, 0, 0, 0, 29}, 0.0},
      {"first look, from the first frame", false, {}, {0, 3, 87, 0, 0, 5 * ms, 5 * ms + 27 * ms, 29}, 58000.0 / 27.0},
      {"nothing new", true, {0, 3, 87, 0, 0, 0, 27 * ms, 29}, {0, 3, 87, 0, 0, 0, 27 * ms, 29}, 0.0},
      {"since the latest frame before",
       true,
       {0, 3, 87, 0, 0, 0, 27 * ms, 29},
       {0, 5, 145, 0, 0, 0, 54 * ms, 29},
       58000.0 / 27.0},
      {"an earlier look before any frame",
       true,
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0, 2, 58, 0, 0, ms, ms + 27 * ms / 2, 29},
       58000.0 / 27.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(WholeFrameRate(c.earlier ? &c.before : nullptr, c.now), c.expected, 1e-9) << c.name;
  }
}

TEST(StatusLine, SteadyWhenWholeFramesFallUnevenlyIntoSeconds) {
  // 29 samples per frame, a frame every 13.5 ms: 74 or 75 frames a second.
  const int64_t period = 13'500'000;
  std::ostringstream out;
  StatusLine status(out, true);
  for (int second = 1; second <= 10; ++second) {
    // The + 1 is the frame at time 0. After second 1 there are 74 frames, after second 3 there are
    // 222 and after second 4 there are 297, so that second holds 75. Counting per second would
    // swing between 2146 and 2175 S/s; between whole frames it stays at 2148.
    const int64_t frames = (second * 1'000'000'000LL - 4'000'000) / period + 1;  // those written by then
    DeviceProgress emg{0, frames, frames * 29, 0, 0, 0, (frames - 1) * period, 29};
    DeviceProgress quiet{1, 1, 2, 0, 0, 0, 0, 2};  // one frame, then nothing
    status.Show(second, {emg, quiet}, std::nullopt);
  }
  // "lat -" stands where no frame's latency was recorded in the last second. The two rates are the
  // groups compared below.
  const std::regex line(R"(\] d0 \d+ fr (\d+) S/s 0 gaps 0 dropped 0 misplaced lat - \| d1 1 fr (\d+) S/s)");
  int lines = 0;
  std::istringstream printed(out.str());
  for (std::string text; std::getline(printed, text); ++lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, line)) << text;
    EXPECT_EQ(match[1], "2148") << text;
    EXPECT_EQ(match[2], "0") << text;
  }
  // Without this the test would pass on empty output, as the loop would have had nothing to check.
  EXPECT_EQ(lines, 10);
}

// Live, per device: gaps, drops and misplaced samples as they come, the
// latency of the last second; and what the sensor system handed out, what
// waits in it and what its full queue lost. Without its records the drops
// are the plug-in's own account, known only at the end, and the latency runs
// from the poll.
TEST(StatusLine, DropsLatencyAndTheBacklogAsTheyHappen) {
  struct Case {
    const char* name;
    // The first chooses between "lat" and "poll" and whether wrong values are told; the second
    // chooses between a number of drops and "?", so that an unknown count is not shown as 0.
    bool withRecords, dropsKnown;
    int64_t gaps, dropped, misplaced;
    // Absent as a whole, the part after the last bar stays empty. Present without its second and
    // third value, only the frames handed out are told.
    std::optional<SystemProgress> system;
    const char* expected;  // from the ']' on
  };
  const Case cases[] = {
      {"with the system's records", true, true, 1, 3, 0, SystemProgress{101, 37, 5},
       "] d0 100 fr 2148 S/s 1 gaps 3 dropped 0 misplaced lat 1.3/40.0 ms | d1 100 fr 148 S/s 0 gaps 0 dropped 0 "
       "misplaced lat - | handed out 101 fr, waiting 37 fr, lost in its full queue 5 fr, wrong values 2"},
      {"without them, before the plug-in's account", false, false, 1, 0, 29,
       SystemProgress{101, std::nullopt, std::nullopt},
       "] d0 100 fr 2148 S/s 1 gaps ? dropped 29 misplaced poll 1.3/40.0 ms | d1 100 fr 148 S/s 0 gaps ? dropped 0 "
       "misplaced poll - | handed out 101 fr"},
      {"without them, after its account", false, true, 1, 1, 0, SystemProgress{101, std::nullopt, std::nullopt},
       "] d0 100 fr 2148 S/s 1 gaps 1 dropped 0 misplaced poll 1.3/40.0 ms | d1 100 fr 148 S/s 0 gaps 0 dropped 0 "
       "misplaced poll - | handed out 101 fr"},
      {"without them and their polls unseen", false, true, 0, 0, 0, std::nullopt,
       "] d0 100 fr 2148 S/s 0 gaps 0 dropped 0 misplaced poll 1.3/40.0 ms | d1 100 fr 148 S/s 0 gaps 0 dropped 0 "
       "misplaced poll - |"},
  };
  for (const Case& c : cases) {
    // 100 frames span 99 periods, 1.3365 s. The rate is (2900 - 29) / 1.3365 = 2148 S/s here and
    // (200 - 2) / 1.3365 = 148 for the second device.
    DeviceProgress emg{0, 100, 2900, c.gaps, 0, 0, 99 * 13'500'000, 29, c.dropped};
    emg.misplacedSamples = c.misplaced;
    emg.recentLatencyFrames = 74;
    emg.recentLatencyMedianNanos = 1'300'000;
    emg.recentLatencyMaxNanos = 40'000'000;
    // Its two wrong values are the ones summed up at the end of the first expected line. No recent
    // latency is set, hence the "-".
    DeviceProgress acc{1, 100, 200, 0, c.withRecords ? 2 : 0, 0, 99 * 13'500'000, 2, 0};
    for (DeviceProgress* p : {&emg, &acc}) {
      p->withRecords = c.withRecords;
      p->dropsKnown = c.dropsKnown;
    }
    const std::string text = StatusText(1.0, {}, {emg, acc}, c.system);
    // The time in front of the bracket is left out here; the two whole lines further down cover
    // it.
    EXPECT_EQ(text.substr(text.find(']')), c.expected) << c.name;
  }
  // A later line counts the rate from the one before; the last is marked.
  std::ostringstream out;
  StatusLine status(out, true);
  const DeviceProgress one{0, 100, 2900, 0, 0, 0, 99 * 13'500'000, 29, 0};
  status.Show(1.0, {one}, std::nullopt);
  // The same progress as the line before, so no frame is new and the rate reads 0, while the
  // totals stay.
  status.ShowFinal(2.5, {one}, std::nullopt);
  EXPECT_EQ(out.str(), "[   1.0 s] d0 100 fr 2148 S/s 0 gaps 0 dropped 0 misplaced lat - | wrong values 0\n"
                       "[   2.5 s] final: d0 100 fr 0 S/s 0 gaps 0 dropped 0 misplaced lat - | wrong values 0\n");
}

// The last status line and the summary count one thing by one name: per
// device the frames written, the index gaps (a loss's too), the frames the
// plug-in dropped and the samples misplaced; for the system the frames handed
// out, those still waiting and those its full queue lost. Each check is fed
// a stream and finished as a run finishes it.
TEST(StatusLine, TheFinalLineCountsAsTheSummary) {
  constexpr int32_t kSamples = 4;
  struct Case {
    const char* name;
    bool withRecords;
    std::vector<int64_t> written;  // per frame: the source frame it is, then its first sample
    std::optional<ReportedDrops> report;
    int64_t frames, gaps, dropped, misplaced;
  };
  // With records, frame k truly starts at sample 4k. Frame 3 at 12 after frame 0 leaves one gap
  // for two lost frames. Frame 2 at 4 leaves none but stands 4 samples too early. In the third
  // case frame 2 at 8 is in place, with one gap for frame 1, and frame 3 at 8 instead of 12 is
  // misplaced by 4.
  const Case cases[] = {
      {"a drop the index passes over", true, {0, 0, 3, 12}, std::nullopt, 2, 1, 2, 0},
      // Frame 3 was handed out and never written: dropped too.
      {"a drop the index does not pass over: a shift", true, {0, 0, 2, 4}, std::nullopt, 2, 0, 2, kSamples},
      {"a drop's gap, then an index written twice", true, {0, 0, 2, 8, 3, 8}, std::nullopt, 3, 1, 1, kSamples},
      {"a gap the plug-in's account covers", false, {0, 0, 1, 4, 2, 12}, ReportedDrops{1, 4}, 3, 1, 1, 0},
      {"a gap wider than its account", false, {0, 0, 1, 4, 2, 16}, ReportedDrops{1, 4}, 3, 1, 1, kSamples},
      {"nothing the plug-in accounts for", false, {0, 0, 1, 4, 2, 8}, std::nullopt, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSource source(1, 2, kSamples);
    // Without the source the check has only the written index and the plug-in's account to go by,
    // so it cannot tell which frame a block was.
    DeviceCheck check(0, 2, 1, c.withRecords ? &source : nullptr);
    check.Apply(SessionDeclaring{101});
    check.Apply(SessionDeclared{2 * kSamples});
    for (size_t i = 0; i + 1 < c.written.size(); i += 2) check.Apply(source.Written(0, c.written[i], c.written[i + 1]));
    // Five frames were handed out and one was still waiting. Frame 4 is therefore no drop, while
    // frame 3 in the second case is.
    check.FinishStream(5, 1);
    // Only gaps are settled by the account. From 4 + 4 = 8 to 12 a gap of 4 samples is missing,
    // which one dropped frame of 4 explains. Up to 16 it is 8 samples: 4 are explained and the
    // other 4 count as misplaced.
    check.AccountGapsByReport(c.report);

    CycleOutcome outcome;
    outcome.simulatorExtras = c.withRecords;
    outcome.pollsObserved = true;
    // The 5 and the 1 repeat what FinishStream was told. They have to agree, since the device's
    // counts come from the check and the system's counts from this outcome.
    outcome.framesPolled = 5;
    outcome.framesPolledBeforeShutdown = 5;
    outcome.overruns = c.withRecords ? 2 : 0;
    outcome.framesWaitingAtShutdown = 1;
    outcome.endWaited = c.withRecords;
    outcome.shutdownReturned = true;
    DeviceOutcome device;
    device.name = "EMG";
    device.valuesChecked = check.ValuesChecked();
    device.tally = check.Tally();
    outcome.devices = {device};
    std::ostringstream summary;
    PrintCycleSummary(outcome, summary);
    const std::string status = StatusText(3.0, {}, {ProgressOf(check)}, FinalSystemProgress(outcome));

    // The matches point into the searched string instead of copying it, so `status`, and `text`
    // below, have to be named variables that outlive them.
    std::smatch said;
    ASSERT_TRUE(
        std::regex_search(status, said, std::regex(R"(d0 (\d+) fr \d+ S/s (\d+) gaps (\d+) dropped (\d+) misplaced)")))
        << status;
    EXPECT_EQ(said[1], std::to_string(c.frames)) << status;
    EXPECT_EQ(said[2], std::to_string(c.gaps)) << status;
    EXPECT_EQ(said[3], std::to_string(c.dropped)) << status;
    EXPECT_EQ(said[4], std::to_string(c.misplaced)) << status;
    const std::string text = summary.str();
    std::smatch row;
    // The third group matches only when a number of gaps stands in the row. Without it the word
    // must be "continuous", which is read as 0; anything else becomes "?" and fails.
    ASSERT_TRUE(std::regex_search(text, row, std::regex(R"(\n0 +EMG +(\d+) +\d+ +(\S+)( gaps?)?)"))) << text;
    EXPECT_EQ(row[1], said[1]) << text;
    // "continuous" is no gap.
    EXPECT_EQ(row[3].matched ? row[2].str() : row[2] == "continuous" ? "0" : "?", said[2].str()) << text;
    std::smatch detail;
    ASSERT_TRUE(
        std::regex_search(text, detail,
                          std::regex(R"(dropped by the plug-in: (\d+) frames?, \d+ samples/ch[^;]*; index gaps: )"
                                     R"((\d+) \(\d+ matching a loss\); misplaced: (\d+) samples/ch)")))
        << text;
    EXPECT_EQ(detail[1], said[3]) << text;
    EXPECT_EQ(detail[2], said[2]) << text;
    EXPECT_EQ(detail[3], said[4]) << text;

    std::smatch system;
    ASSERT_TRUE(std::regex_search(text, system, std::regex(R"(Frames handed out by the sensor system: (\d+))")));
    EXPECT_NE(status.find("| handed out " + system[1].str() + " fr"), std::string::npos) << status;
    if (c.withRecords) {
      ASSERT_TRUE(std::regex_search(text, system, std::regex(R"(lost in its full queue: (\d+);)"))) << text;
      EXPECT_NE(status.find(", lost in its full queue " + system[1].str() + " fr"), std::string::npos) << status;
      ASSERT_TRUE(std::regex_search(text, system, std::regex(R"(; (\d+) still waiting at Shutdown)"))) << text;
      EXPECT_NE(status.find(", waiting " + system[1].str() + " fr"), std::string::npos) << status;
    } else {
      // Without the records nobody knows what waited in the system, so the line must leave it out
      // instead of showing 0.
      EXPECT_EQ(status.find("waiting"), std::string::npos) << status;
    }
  }
}

// A sensor system's frame records: runs of frames a frame period apart, the
// samples of frame k of a run floor((k + 1) × samplesPerFrame), the sample
// index going on across runs.
class RecordedRuns final : public SimulatorSource {
 public:
  struct Run {
    int64_t originNanos;
    int64_t frames;
    // Their numbers count from 0 within the run. Such a frame gets no record, but its samples
    // still use up the index.
    std::vector<int64_t> overrun;  // frames of the run never handed out
  };
  RecordedRuns(int64_t periodNanos, double samplesPerFrame, std::vector<Run> runs, int32_t channels) {
    int64_t base = 0;
    for (const Run& run : runs) {
      int64_t before = 0;
      for (int64_t k = 0; k < run.frames; ++k) {
        // Rounding the running total, not the single frame, keeps the error from adding up. With
        // 3.75 samples per frame the totals are 3, 7 and 11, so the frames hold 3, 4 and 4.
        const auto total = static_cast<int64_t>(std::floor(static_cast<double>(k + 1) * samplesPerFrame));
        const bool overrun = std::find(run.overrun.begin(), run.overrun.end(), k) != run.overrun.end();
        if (!overrun) {
          SourceFrame frame;
          // Numbers go to handed-out frames only, without a hole for an overrun. The loss shows
          // instead as a jump in time and in the first sample.
          frame.sequence = static_cast<int64_t>(frames_.size());
          frame.readyNanos = run.originNanos + k * periodNanos;
          frame.polledNanos = frame.readyNanos + 1000;
          // Both positions get the same samples; the count is over all channels, so it is the
          // samples times `channels`.
          frame.firstSample = {base + before, base + before};
          frame.counts = {static_cast<int32_t>((total - before) * channels),
                          static_cast<int32_t>((total - before) * channels)};
          frames_.push_back(frame);
        }
        before = total;
      }
      // The next run's index goes on where this one ended, while its time starts from its own
      // origin.
      base += before;
    }
  }
  // A forgotten frame and one not yet handed out look the same to the caller: no record.
  std::optional<SourceFrame> Frame(int64_t sequence) override {
    if (sequence < forgotten || sequence >= static_cast<int64_t>(frames_.size())) return std::nullopt;
    return frames_[static_cast<size_t>(sequence)];
  }
  std::optional<uint32_t> ValueBits(int32_t, int32_t, int64_t) override { return std::nullopt; }
  int64_t Size() const { return static_cast<int64_t>(frames_.size()); }
  // Spoils one position's block only; the frame's time, its index and the other position stay as
  // they were.
  void Damage(int64_t sequence, int32_t position) {
    frames_[static_cast<size_t>(sequence)].counts[static_cast<size_t>(position)] = -1;
  }

  int64_t forgotten = 0;  // the history keeps only the frames from here on

 private:
  std::vector<SourceFrame> frames_;
};

TEST(OwnSampleRate, AcrossRunsOverrunsForgottenAndDamagedFrames) {
  const int64_t period = 13'500'000;
  const double rate = 2500.0 / 9.0;  // 3.75 samples per frame: 3 or 4 in each
  const double perFrame = rate * 0.0135;
  // A second run 40 ms after the first one's last frame: taken as one run,
  // the pause would put the rate thousands of ppm low. Whole samples per frame
  // leave the fit off by about 1/N² of a frame's samples: some 10 ppm here.
  const int64_t secondRun = 299 * period + 40'000'000;
  // The second run's frames start at number 300. Frames 40 to 42 of it are missing in a row and
  // 200 by itself, so 596 records remain, and a fit that took neighbouring records as one period
  // apart would go wrong.
  RecordedRuns runs(period, perFrame, {{0, 300, {}}, {secondRun, 300, {40, 41, 42, 200}}}, 2);
  const std::vector<RatedPosition> both{{0, 2}, {1, 2}};

  std::vector<std::optional<double>> rates = OwnSampleRates(runs, runs.Size(), both);
  ASSERT_EQ(rates.size(), 2u);
  for (const auto& r : rates) {
    ASSERT_TRUE(r);
    EXPECT_NEAR((*r - rate) / rate * 1e6, 0.0, 20.0) << "ppm";
  }

  // Frames the history lost, and a block without samples, change nothing of it.
  runs.forgotten = 100;
  // Record 450 lies in the second run, past what is forgotten, and only the second position loses
  // it. The first one has to come out right beside it.
  runs.Damage(450, 1);
  rates = OwnSampleRates(runs, runs.Size(), both);
  for (const auto& r : rates) {
    ASSERT_TRUE(r);
    EXPECT_NEAR((*r - rate) / rate * 1e6, 0.0, 20.0) << "ppm";
  }

  // The frames handed out so far alone.
  RecordedRuns steady(period, 29.0, {{1'000'000'000, 100, {}}}, 16);
  rates = OwnSampleRates(steady, 50, {{0, 16}});
  ASSERT_TRUE(rates[0]);
  // With a whole 29 samples in each frame there is no rounding to fit through, so only
  // floating-point error is left, unlike the 20 ppm allowed above.
  EXPECT_NEAR(*rates[0], kEmgRate, kEmgRate * 1e-12);
}

TEST(OwnSampleRate, NothingToTellItBy) {
  RecordedRuns runs(13'500'000, 29.0, {{0, 10, {}}}, 16);
  EXPECT_FALSE(OwnSampleRates(runs, 1, {{0, 16}})[0]);   // one frame
  EXPECT_FALSE(OwnSampleRates(runs, 0, {{0, 16}})[0]);   // none
  EXPECT_FALSE(OwnSampleRates(runs, 10, {{5, 16}})[0]);  // a position the system has not
  EXPECT_FALSE(OwnSampleRates(runs, 10, {{0, 0}})[0]);   // a device without channels
  // An unknown position leaves only its own entry empty; the results stay in the order asked for.
  EXPECT_TRUE(OwnSampleRates(runs, 10, {{0, 16}, {5, 16}})[0]);
  // Two frames are enough.
  const std::optional<double> two = OwnSampleRates(runs, 2, {{0, 16}})[0];
  ASSERT_TRUE(two);
  EXPECT_NEAR(*two, kEmgRate, 1e-9);
}

// Filled by hand so that the expected numbers can be worked out. A third device has no more than a
// position and a name, to show what the summary says when the rest is unknown.
CycleOutcome TwoDeviceOutcome() {
  CycleOutcome outcome;
  outcome.preset = "default";
  outcome.outDir = "capture";
  outcome.streamingSeconds = 10.0;
  outcome.shutdownReturned = true;
  outcome.pluginUnloaded = true;
  DeviceOutcome emg;
  emg.position = 0;
  emg.name = "Quiven EMG";
  emg.outputs = {{"one", 20, 1}, {"two", 20, 1}, {"three", 8, 3}};
  emg.samplePeriodTicks = 62845;
  emg.sampleRate = 135e6 / 62845.0;
  emg.ownSampleRate = kEmgRate;
  emg.tally.frames = 741;
  // 741 frames of 29. Without the first frame's 29 samples, 21460 remain over the 10 s between the
  // first and the last frame, which gives the 2146.00 Hz expected below.
  emg.tally.samplesPerChannel = 21489;
  // The first frame ready at 1 s, the last 10 s later.
  emg.tally.firstFrameSamples = 29;
  emg.tally.firstFrameNanos = 1'000'000'000;
  emg.tally.lastFrameNanos = 11'000'000'000;
  emg.failedWrites = 3;
  emg.failedWriteSamples = 87;
  DeviceOutcome acc;
  acc.position = 1;
  acc.name = "Quiven ACC";
  acc.outputs = {{"one", 24, 3}};
  acc.samplePeriodTicks = 911250;
  acc.sampleRate = 135e6 / 911250.0;
  // A hair above the declared rate, so the difference is about -0.000001 ppm. Rounded, it has to
  // read "+0.0" and not "-0.0".
  acc.ownSampleRate = 4000.0 / 27.0 * (1.0 + 1e-12);
  acc.tally.samplesPerChannel = 1482;
  DeviceOutcome bare;
  bare.position = 2;
  bare.name = "Bare";
  outcome.devices = {emg, acc, bare};
  return outcome;
}

TEST(RunSummary, UnitsAndRatesPerDevice) {
  std::ostringstream out;
  PrintCycleSummary(TwoDeviceOutcome(), out);
  const std::string text = out.str();
  // Outputs are counted by unit, not by component: the output with three components is still one,
  // and its word is singular.
  EXPECT_NE(text.find("units: 2 outputs in V (code 20), 1 output in m/s (code 8)\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("rate: period 62845 ticks declared = 2148.1423 Hz, -2.7 ppm from the device's own 2148.1481 Hz; "
                "written 2146.00 Hz over the 10.0000 s from the first frame written to the last (21489 samples/ch "
                "written in all, 10.0000 s streamed)\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("units: 1 output in \xC2\xB5T (code 24)\n"), std::string::npos) << text;
  // The tiny negative difference of this device is checked here, sign included.
  EXPECT_NE(text.find("rate: period 911250 ticks declared = 148.1481 Hz, +0.0 ppm from the device's own 148.1481 Hz"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("units: no outputs\n       rate: no sample period declared; the device's own rate unknown"),
            std::string::npos)
      << text;
}

TEST(RunSummary, JsonCarriesUnitsAndRates) {
  const fs::path path = FreshFolder("json") / "summary.json";
  WriteJsonSummary({TwoDeviceOutcome()}, path.string());
  std::ifstream file(path);
  const nlohmann::json summary = nlohmann::json::parse(file);
  const nlohmann::json& cycle = summary["cycles"][0];
  EXPECT_EQ(cycle["tickRate"], 135000000);
  const nlohmann::json& emg = cycle["devices"][0];
  EXPECT_EQ(emg["frames"], 741);  // the fields there were before stay
  EXPECT_EQ(emg["samplesPerChannel"], 21489);
  EXPECT_EQ(emg["samplePeriodTicks"], 62845);
  EXPECT_DOUBLE_EQ(emg["declaredSampleRateHz"].get<double>(), 135e6 / 62845.0);
  EXPECT_DOUBLE_EQ(emg["ownSampleRateHz"].get<double>(), kEmgRate);
  EXPECT_NEAR(emg["declaredRatePpmFromOwn"].get<double>(), (135e6 / 62845.0 - kEmgRate) / kEmgRate * 1e6, 1e-9);
  // The fixed number guards the sign and the scale, which the line above could not show if both
  // sides shared the same mistake: 62845 × 58000 is 3645010000 against 3645000000, about 2.7435
  // millionths apart.
  EXPECT_NEAR(emg["declaredRatePpmFromOwn"].get<double>(), -2.7435, 1e-4);
  EXPECT_DOUBLE_EQ(emg["writtenSampleRateHz"].get<double>(), 2146.0);
  EXPECT_DOUBLE_EQ(emg["writtenSpanSeconds"].get<double>(), 10.0);
  EXPECT_EQ(emg["failedWrites"], 3);
  EXPECT_EQ(emg["failedWriteSamples"], 87);
  ASSERT_EQ(emg["outputs"].size(), 3u);
  EXPECT_EQ(emg["outputs"][2]["name"], "three");
  EXPECT_EQ(emg["outputs"][2]["unitCode"], 8);
  EXPECT_EQ(emg["outputs"][2]["unit"], "m/s");
  EXPECT_EQ(emg["outputs"][2]["components"], 3);
  EXPECT_EQ(cycle["devices"][1]["outputs"][0]["unit"], "\xC2\xB5T");
  const nlohmann::json& bare = cycle["devices"][2];
  // What the device did not declare is null and not 0, so that a reader of the file cannot take it
  // for a measured value. The list of outputs is still there, empty.
  EXPECT_TRUE(bare["samplePeriodTicks"].is_null());
  EXPECT_TRUE(bare["declaredSampleRateHz"].is_null());
  EXPECT_TRUE(bare["ownSampleRateHz"].is_null());
  EXPECT_TRUE(bare["declaredRatePpmFromOwn"].is_null());
  EXPECT_EQ(bare["outputs"].size(), 0u);
}

}  // namespace
}  // namespace hostsim
