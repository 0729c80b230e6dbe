#include "tools/hostsim/CaptureFiles.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/hostsim/HostUnits.h"

namespace hostsim {

namespace {

namespace fs = std::filesystem;

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

bool AllDigits(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Removes `path` if it is one of ours; a cycle folder only once nothing else is left in it.
int RemoveOurs(const fs::path& path) {
  std::error_code error;
  const std::string name = path.filename().string();
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return 0;
  if (fs::is_directory(status)) {
    if (!IsCycleFolderName(name)) return 0;
    std::vector<fs::path> inside;
    for (const auto& entry : fs::directory_iterator(path, error)) inside.push_back(entry.path());
    int removed = 0;
    for (const auto& file : inside) {
      const fs::file_status inner = fs::symlink_status(file, error);
      if (!error && !fs::is_directory(inner) && IsCaptureFileName(file.filename().string()))
        removed += fs::remove(file, error) ? 1 : 0;
    }
    if (fs::is_empty(path, error) && !error) removed += fs::remove(path, error) ? 1 : 0;
    return removed;
  }
  if (!IsCaptureFileName(name)) return 0;
  return fs::remove(path, error) ? 1 : 0;
}

}  // namespace

std::vector<CsvColumn> CsvColumnsOf(const DeclaredDevice& device) {
  std::vector<CsvColumn> columns;
  for (const auto& output : device.outputs) {
    for (const auto& component : output.components) columns.push_back(CsvColumn{component, HostUnitName(output.unitCode)});
  }
  return columns;
}

DeviceCsv::DeviceCsv(const std::string& path, const std::vector<CsvColumn>& columns, uint32_t tickRate)
    : file_(path), channelCount_(columns.size()), tickRate_(tickRate) {
  file_ << "sample,time [s]";
  for (const auto& column : columns) file_ << ',' << CsvField(column.name + " [" + column.unit + "]");
  file_ << '\n';
}

void DeviceCsv::Apply(const DeviceEvent& event) {
  if (const auto* frame = std::get_if<WrittenFrame>(&event)) {
    Append(*frame);
  } else if (const auto* declared = std::get_if<SessionDeclared>(&event)) {
    SetSamplePeriod(declared->samplePeriod);
  }
}

void DeviceCsv::Append(const WrittenFrame& frame) {
  if (channelCount_ == 0) return;
  char number[40];
  for (size_t first = 0; first < frame.bits.size(); first += channelCount_) {
    const int64_t sample = frame.firstSample + static_cast<int64_t>(first / channelCount_);
    file_ << sample << ',';
    if (samplePeriod_ > 0 && tickRate_ > 0) {
      // The product is exact in a double for any index a run reaches.
      const double seconds = static_cast<double>(sample) * static_cast<double>(samplePeriod_) /
                             static_cast<double>(tickRate_);
      std::snprintf(number, sizeof number, "%.7f", seconds);
      file_ << number;
    }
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

bool IsCaptureFileName(const std::string& name) {
  if (name == "declarations.txt" || name == "log.txt" || name == "plot.gp" || name == "signals.png") return true;
  // deviceP-NAME.csv, as DeviceFileStem makes it
  const size_t dash = name.find('-');
  return name.rfind("device", 0) == 0 && dash != std::string::npos && AllDigits(name, 6, dash) &&
         EndsWith(name, ".csv") && name.size() >= dash + 1 + 4;
}

bool IsCycleFolderName(const std::string& name) {
  return name.rfind("cycle-", 0) == 0 && AllDigits(name, 6, name.size());
}

int ClearEarlierCapture(const std::string& outDir) {
  std::error_code error;
  if (!fs::is_directory(outDir, error)) return 0;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(outDir, error)) entries.push_back(entry.path());
  int removed = 0;
  for (const auto& path : entries) removed += RemoveOurs(path);
  return removed;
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

  file << "\n# Sessions (" << HostServicesLog::kTickRate << " host ticks per second)\n";
  for (const auto& device : sessions) {
    file << "device " << device.position << " \"" << device.name << "\"\n";
    for (size_t i = 0; i < device.declarations.size(); ++i) {
      const SessionDeclarationRecord& record = *device.declarations[i];
      std::string period = "not set";
      if (record.samplePeriod) {
        period = std::to_string(*record.samplePeriod) + " ticks";
        if (*record.samplePeriod > 0) {
          char rate[48];
          std::snprintf(rate, sizeof rate, " (%.6f Hz)",
                        static_cast<double>(HostServicesLog::kTickRate) / static_cast<double>(*record.samplePeriod));
          period += rate;
        }
      }
      file << "  DeclareSession(" << device.sessionIds[i] << "): sample period " << period << ", value count "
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

std::string SecondsSince(int64_t originNanos, int64_t nanos) {
  const long long millis = nanos > originNanos ? static_cast<long long>((nanos - originNanos) / 1000000) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", millis / 1000, millis % 1000);
  return text;
}

void WriteLogFile(const std::string& path, const std::vector<LogLine>& lines, int64_t loadedNanos) {
  std::ofstream file(path);
  for (const auto& line : lines)
    file << SecondsSince(loadedNanos, line.steadyNanos) << '\t' << LogLevelName(line.level) << '\t' << line.text << '\n';
}

}  // namespace hostsim
