#include "tools/hostsim/CaptureFiles.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace hostsim {

namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

DeviceCsv::DeviceCsv(const std::string& path, const std::vector<std::string>& componentNames)
    : file_(path), channelCount_(componentNames.size()) {
  file_ << "sample";
  for (const auto& name : componentNames) file_ << ',' << CsvField(name);
  file_ << '\n';
}

void DeviceCsv::Append(const WrittenFrame& frame) {
  if (channelCount_ == 0) return;
  char number[32];
  for (size_t first = 0; first < frame.bits.size(); first += channelCount_) {
    file_ << frame.firstSample + static_cast<int64_t>(first / channelCount_);
    for (size_t channel = 0; channel < channelCount_; ++channel) {
      file_ << ',';
      if (first + channel >= frame.bits.size()) continue;  // a partial last sample
      float value;
      std::memcpy(&value, &frame.bits[first + channel], sizeof value);
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(value));
      file_ << number;
    }
    file_ << '\n';
  }
}

std::string DeviceFileStem(int32_t position, const std::string& deviceName) {
  std::string stem = "device" + std::to_string(position) + "-";
  for (unsigned char c : deviceName) stem += std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
  return stem;
}

void WriteDeclarationsFile(const std::string& path, const DeclarationRecorder& declarations,
                           const std::vector<DeviceOffer>& offers,
                           const std::vector<DeviceSessionLog>& sessions) {
  std::ofstream file(path);
  file << "# Device definitions, in the order of the calls\n";
  for (const auto& call : declarations.CallSequence()) {
    const bool opens = call.rfind("DeclareDevice(", 0) == 0;
    const bool nested = call.rfind("DeclareComponent(", 0) == 0;
    file << (opens ? "" : nested ? "    " : "  ") << call << '\n';
  }
  for (const auto& problem : declarations.Problems()) file << "PROBLEM: " << problem << '\n';

  file << "\n# Device instantiation\n";
  for (const auto& offer : offers) {
    file << "InstantiateDevice #" << offer.position << " \"" << offer.name << "\" / \""
         << offer.name2 << "\": " << (offer.accepted ? "accepted" : "refused") << '\n';
  }

  file << "\n# Sessions\n";
  for (const auto& device : sessions) {
    file << "device " << device.position << " \"" << device.name << "\"\n";
    for (size_t i = 0; i < device.declarations.size(); ++i) {
      const SessionDeclarationRecord& record = *device.declarations[i];
      file << "  DeclareSession(" << device.sessionIds[i] << "): sample period "
           << (record.samplePeriod ? std::to_string(*record.samplePeriod) : "not set")
           << " ticks, value count "
           << (record.valueCount ? std::to_string(*record.valueCount) : "not set")
           << ", session flag "
           << (record.sessionFlag ? (*record.sessionFlag ? "true" : "false") : "not set") << '\n';
      for (const auto& trigger : record.triggers) {
        file << "    DeclareTrigger(\"" << trigger.name << "\", " << trigger.a << ", " << trigger.b
             << ", " << trigger.c << ", " << trigger.d << ", " << (trigger.flag ? "true" : "false")
             << ")\n";
      }
    }
    file << "  parameters read:";
    if (device.parameterReads.empty()) file << " none";
    for (const auto& name : device.parameterReads) file << ' ' << name;
    file << "\n  status notifications: " << device.notifications << '\n';
  }
}

void WriteLogFile(const std::string& path, const std::vector<LogLine>& lines) {
  std::ofstream file(path);
  for (const auto& line : lines) file << LogLevelName(line.level) << '\t' << line.text << '\n';
}

}  // namespace hostsim
