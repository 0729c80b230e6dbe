// The capture on disk: one CSV per device, the declarations as the host saw
// them, and the plug-in's log.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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
  bool Good() const { return file_.good(); }

 private:
  std::ofstream file_;
  const size_t channelCount_;
  const uint32_t tickRate_;
  int64_t samplePeriod_ = 0;
};

// A file name for a device that any file system takes.
std::string DeviceFileStem(int32_t position, const std::string& deviceName);

// Whether the host simulator writes a file or folder of this name into its
// capture folder: deviceP-NAME.csv, declarations.txt, log.txt, plot.gp,
// signals.png, and cycle-N.
bool IsCaptureFileName(const std::string& name);
bool IsCycleFolderName(const std::string& name);

// Removes from `outDir` what an earlier run wrote there, by the names above
// and nothing else: the user may keep files of their own in it. A cycle-N
// folder loses the capture files in it, and goes only when that leaves it
// empty; links are removed, never followed. Returns how many files and
// folders went.
int ClearEarlierCapture(const std::string& outDir);

struct DeviceSessionLog {
  int32_t position = 0;
  std::string name;
  std::vector<const SessionDeclarationRecord*> declarations;
  std::vector<int32_t> sessionIds;  // the value given with each declaration
  std::vector<std::string> parameterReads;
  int64_t notifications = 0;
};

void WriteDeclarationsFile(const std::string& path, const DeclarationRecorder& declarations,
                           const std::vector<DeviceOffer>& offers,
                           const std::vector<DeviceSessionLog>& sessions);
// One line per log line: seconds since the plug-in was loaded (`loadedNanos`,
// the steady clock's nanoseconds then), to the millisecond, then the level
// and the text, separated by tabs.
void WriteLogFile(const std::string& path, const std::vector<LogLine>& lines, int64_t loadedNanos);
// "12.345": whole milliseconds, never rounded up.
std::string SecondsSince(int64_t originNanos, int64_t nanos);

}  // namespace hostsim
