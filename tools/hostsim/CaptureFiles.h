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

// One row per sample: the host's sample index, then one value per component.
class DeviceCsv {
 public:
  DeviceCsv(const std::string& path, const std::vector<std::string>& componentNames);
  void Append(const WrittenFrame& frame);
  bool Good() const { return file_.good(); }

 private:
  std::ofstream file_;
  const size_t channelCount_;
};

// A file name for a device that any file system takes.
std::string DeviceFileStem(int32_t position, const std::string& deviceName);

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
void WriteLogFile(const std::string& path, const std::vector<LogLine>& lines);

}  // namespace hostsim
