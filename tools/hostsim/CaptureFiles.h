// The capture on disk: one CSV per device, the declarations as the host saw
// them, and the plug-in's log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/hostsim/CaptureFile.h"
#include "tools/hostsim/IndexContinuity.h"

#include "tools/hostsim/DeclarationRecorder.h"
#include "tools/hostsim/DeviceEvents.h"
#include "tools/hostsim/DeviceInstantiatorHost.h"
#include "tools/hostsim/HostServicesLog.h"
#include "tools/hostsim/SessionDeclarationRecord.h"

namespace hostsim {

struct CsvColumn {
  std::string name;  // the component's
  std::string unit;  // the host's name for its output's unit code
};

// Every component of the device, in the order of its values, with its unit.
std::vector<CsvColumn> CsvColumnsOf(const DeclaredDevice& device);

// One row per sample: the host's sample index, its time in seconds since the
// session's start (index × the declared sample period / the host's tick
// rate; empty before any period is declared), then one value per component.
// The header names each column with its unit: "EMG 1.1 [V]".
class DeviceCsv {
 public:
  DeviceCsv(const std::string& path, const std::vector<CsvColumn>& columns, uint32_t tickRate);
  // Frames become rows; a session declaration sets the period of the rows after it.
  void Apply(const DeviceEvent& event);
  void Append(const WrittenFrame& frame);
  void SetSamplePeriod(int64_t ticks) { samplePeriod_ = ticks; }
  bool Good() const { return file_.Good(); }
  bool Close() { return file_.Close(); }
  std::string Problem() const { return file_.Problem(); }

 private:
  CaptureFile file_;
  const size_t channelCount_;
  const uint32_t tickRate_;
  int64_t samplePeriod_ = 0;
};

// A device's capture from the host's start on: frames before the first
// SoftwareStart took effect (the plug-in's index restarted after it) are
// counted, not written; each later SoftwareStart that restarts the index
// begins a file of its own, so that time only grows within a file.
// The first file is made at once, so that a folder that takes no file is
// found before anything streams.
class DeviceCapture {
 public:
  // Files "STEM.csv", then "STEM-start2.csv", "STEM-start3.csv", ...
  DeviceCapture(std::string folder, std::string stem, std::vector<CsvColumn> columns, uint32_t tickRate);
  // `verdict`: the device check's of this event, when it is a frame.
  void Apply(const DeviceEvent& event, std::optional<IndexVerdict> verdict);
  // Closes every file; the problems of those not written whole.
  std::vector<std::string> Close();
  bool Good() const;
  std::string FirstPath() const;
  // The files' names, in the order of the starts.
  std::vector<std::string> Files() const;
  int64_t FramesBeforeStart() const { return framesBeforeStart_; }
  int Segments() const { return segments_; }

 private:
  void Begin();
  void Write(const WrittenFrame& frame);

  const std::string folder_;
  const std::string stem_;
  const std::vector<CsvColumn> columns_;
  const uint32_t tickRate_;
  std::vector<std::unique_ptr<DeviceCsv>> files_;
  std::vector<std::string> names_;
  int64_t samplePeriod_ = 0;
  int segments_ = 0;              // begun; the first file waits for the host's start
  bool softwareStarted_ = false;  // a SoftwareStart not yet taken effect
  // The first frame of a segment is held until the next: a restart reached
  // in flight may give 0 twice, and then the second 0 is where it begins.
  std::optional<WrittenFrame> held_;
  int64_t framesBeforeStart_ = 0;
};

// A file name for a device that any file system takes, Windows' too:
// "deviceP-" and at most kMostNameCharacters of the name, every character
// but a letter, a digit, '-' and '_' made '_' (so no reserved character,
// control character, trailing dot or space, and no reserved name, which the
// prefix keeps off anyway).
constexpr size_t kMostNameCharacters = 64;
std::string DeviceFileStem(int32_t position, const std::string& deviceName);

// The stems of a run's devices, in their order: one per device, none equal
// to another even where the file system ignores case (a stem met before
// gets "-P" for its device's position).
std::vector<std::string> DeviceFileStems(const std::vector<std::pair<int32_t, std::string>>& devices);

struct DeviceSessionLog {
  int32_t position = 0;
  std::string name;
  std::vector<const SessionDeclarationRecord*> declarations;
  std::vector<int32_t> sessionIds;  // the value given with each declaration
  std::vector<std::string> parameterReads;
  int64_t notifications = 0;
};

// declarations.txt, written a line at a time as the calls come: the device
// definitions, the instantiation answers, each session declaration, and at
// the end what each device read and notified. The host thread alone uses it.
class DeclarationsFile {
 public:
  explicit DeclarationsFile(const std::string& path);
  // A declaration call's line, or a problem with the calls.
  void Call(const std::string& line, bool problem);
  void Offers(const std::vector<DeviceOffer>& offers);
  void Session(int32_t position, const std::string& name, int32_t sessionId, const SessionDeclarationRecord& record);
  void Ending(const std::vector<DeviceSessionLog>& sessions);
  // The problem of a file not written whole ("PATH: reason"), or "".
  std::string Close();

 private:
  void Section(const std::string& heading);

  CaptureFile file_;
  std::string section_;
};

// log.txt, one line per log line as it comes: seconds since the plug-in was
// loaded (`loadedNanos`, the steady clock's nanoseconds then), to the
// millisecond, then the level and the text, separated by tabs. One thread at
// a time: the host's until the checking worker starts, the worker's until it
// has stopped, then the host's again.
class LogFile {
 public:
  LogFile(const std::string& path, int64_t loadedNanos) : file_(path), loadedNanos_(loadedNanos) {}
  void Append(const std::vector<LogLine>& lines);
  // Writes the lines of `log` not yet written.
  void CatchUp(const HostServicesLog& log) { Append(log.LinesFrom(taken_)); }
  std::string Close();
  std::string Problem() const { return file_.Problem(); }

 private:
  CaptureFile file_;
  const int64_t loadedNanos_;
  size_t taken_ = 0;
};

std::string WriteLogFile(const std::string& path, const std::vector<LogLine>& lines, int64_t loadedNanos);
// "12.345": whole milliseconds, never rounded up.
std::string SecondsSince(int64_t originNanos, int64_t nanos);

}  // namespace hostsim
