/*
 * Turns device events, declaration calls and log lines into text files, all written through
 * CaptureFile, so a disk failure shows up in Good, Problem or the result of Close. DeviceCapture
 * decides which frames count as captured and in which file they go; DeviceCsv formats them as
 * rows. A sample period has to arrive before the frames it applies to, because rows are formatted
 * as they are written. The declarations and the log go out line by line, each flushed at once,
 * while CSV rows may wait in the stdio buffer until the file is closed.
 */
#include "tools/hostsim/CaptureFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "tools/hostsim/HostUnits.h"

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// A quote inside a quoted field is doubled, so a"b becomes "a""b"; text without a comma, quote or
// newline stays as it is.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

// The number of columns becomes the row width in DeviceCsv, so the order here must match the order
// of the values in a frame.
std::vector<CsvColumn> CsvColumnsOf(const DeclaredDevice& device) {
  std::vector<CsvColumn> columns;
  for (const auto& output : device.outputs) {
    for (const auto& component : output.components)
      columns.push_back(CsvColumn{component, HostUnitName(output.unitCode)});
  }
  return columns;
}

DeviceCsv::DeviceCsv(const std::string& path, const std::vector<CsvColumn>& columns, uint32_t tickRate)
    : file_(path), channelCount_(columns.size()), tickRate_(tickRate) {
  std::string header = "sample,time [s]";
  for (const auto& column : columns) header += ',' + CsvField(column.name + " [" + column.unit + "]");
  file_.Write(header + '\n');
}

void DeviceCsv::Apply(const DeviceEvent& event) {
  if (const auto* frame = std::get_if<WrittenFrame>(&event)) {
    Append(*frame);
  } else if (const auto* declared = std::get_if<SessionDeclared>(&event)) {
    SetSamplePeriod(declared->samplePeriod);
  }
}

void DeviceCsv::Append(const WrittenFrame& frame) {
  // Without channels the loop below would never advance, and the sample index would divide by
  // zero.
  if (channelCount_ == 0) return;
  char number[40];
  std::string rows;
  // Values lie sample by sample: with 3 channels and firstSample 100, values 0 to 2 form row 100
  // and values 3 to 5 row 101.
  for (size_t first = 0; first < frame.bits.size(); first += channelCount_) {
    const int64_t sample = frame.firstSample + static_cast<int64_t>(first / channelCount_);
    rows += std::to_string(sample);
    rows += ',';
    // Without a period the time cell stays empty, but its comma is already written, so the columns
    // keep their places.
    if (samplePeriod_ > 0 && tickRate_ > 0) {
      // The product is exact in a double for any index a run reaches.
      const double seconds =
          static_cast<double>(sample) * static_cast<double>(samplePeriod_) / static_cast<double>(tickRate_);
      std::snprintf(number, sizeof number, "%.7f", seconds);
      rows += number;
    }
    for (size_t channel = 0; channel < channelCount_; ++channel) {
      rows += ',';
      // The comma is written before this check, so a short last sample still gets a full set of
      // cells: 4 values on 3 channels give a second row with one value and two empty cells.
      if (first + channel >= frame.bits.size()) continue;  // a partial last sample
      float value;
      // The frame holds the raw bits of each float; memcpy reads them as a float without breaking
      // the aliasing rules.
      std::memcpy(&value, &frame.bits[first + channel], sizeof value);
      // Nine significant digits are enough to read back the same float.
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(value));
      rows += number;
    }
    rows += '\n';
  }
  file_.Write(rows);
}

// names_ and files_ grow together, one entry per file. The first file exists while segments_ is
// still 0, so files_.back() is valid from here on.
DeviceCapture::DeviceCapture(std::string folder, std::string stem, std::vector<CsvColumn> columns, uint32_t tickRate)
    : folder_(std::move(folder)), stem_(std::move(stem)), columns_(std::move(columns)), tickRate_(tickRate) {
  names_.push_back(stem_ + ".csv");
  files_.push_back(std::make_unique<DeviceCsv>((fs::path(folder_) / names_.back()).string(), columns_, tickRate_));
}

// The first start takes the file the constructor made; the second opens "-start2". A new DeviceCsv
// knows no period, so the last one declared is passed on.
void DeviceCapture::Begin() {
  ++segments_;
  if (segments_ > 1) {
    const std::string name = stem_ + "-start" + std::to_string(segments_) + ".csv";
    names_.push_back(name);
    files_.push_back(std::make_unique<DeviceCsv>((fs::path(folder_) / name).string(), columns_, tickRate_));
  }
  files_.back()->SetSamplePeriod(samplePeriod_);
}

void DeviceCapture::Write(const WrittenFrame& frame) { files_.back()->Append(frame); }

// A segment begins only when both signs have come: a SoftwareStart, then a frame whose verdict is
// a restart. Frames between the two still belong to the earlier count, so they go to the current
// segment or, before the first one, are only counted. An absent verdict counts as no restart.
void DeviceCapture::Apply(const DeviceEvent& event, std::optional<IndexVerdict> verdict) {
  if (const auto* declared = std::get_if<SessionDeclared>(&event)) {
    samplePeriod_ = declared->samplePeriod;
    files_.back()->SetSamplePeriod(samplePeriod_);
    return;
  }
  if (const auto* restart = std::get_if<IndexRestart>(&event)) {
    if (restart->call == "SoftwareStart") softwareStarted_ = true;
    return;
  }
  const auto* frame = std::get_if<WrittenFrame>(&event);
  if (frame == nullptr) return;
  const bool restarted = verdict == IndexVerdict::kRestarted;
  if (held_) {
    if (restarted && frame->firstSample == 0) {
      // The 0 held was the earlier count's, reached by the start in flight.
      ++framesBeforeStart_;
      // The held frame is dropped, not written, and the new 0 opens the segment in the file Begin
      // has already chosen. For frames starting at 0, 0, 10 the file gets the second 0 and 10.
      held_.reset();
      Write(*frame);
      return;
    }
    // The next frame did not restart at 0, so the held one was the true beginning; it must be
    // written before the current frame to keep the rows in order.
    Write(*held_);
    held_.reset();
  }
  if (softwareStarted_ && restarted) {
    softwareStarted_ = false;
    Begin();
    held_ = *frame;
  } else if (segments_ == 0) {
    ++framesBeforeStart_;
  } else {
    Write(*frame);
  }
}

std::vector<std::string> DeviceCapture::Close() {
  // A segment that got only one frame still holds it here; it has to be written before the files
  // close.
  if (held_) {
    Write(*held_);
    held_.reset();
  }
  std::vector<std::string> problems;
  for (auto& file : files_) {
    if (!file->Close()) problems.push_back(file->Problem());
  }
  return problems;
}

bool DeviceCapture::Good() const {
  for (const auto& file : files_) {
    if (!file->Good()) return false;
  }
  return true;
}

std::vector<std::string> DeviceCapture::Files() const { return names_; }

std::string DeviceCapture::FirstPath() const { return (fs::path(folder_) / (stem_ + ".csv")).string(); }

// The position and the name give the stem: position 2 with "EMG 1.1" becomes "device2-EMG_1_1".
// The unsigned char keeps isalnum within its valid range.
std::string DeviceFileStem(int32_t position, const std::string& deviceName) {
  std::string stem = "device" + std::to_string(position) + "-";
  size_t taken = 0;
  for (unsigned char c : deviceName) {
    if (taken++ == kMostNameCharacters) break;
    // Bytes, not characters: a letter of several bytes gives as many '_'.
    stem += (c < 0x80 && std::isalnum(c)) || c == '-' || c == '_' ? char(c) : '_';
  }
  return stem;
}

// The position is part of each stem, so two stems can clash only when a position repeats. Position
// 3 with "A b" and again with "a_b" gives "device3-A_b" and "device3-a_b-3". Each retry lengthens
// the stem, so the search ends.
std::vector<std::string> DeviceFileStems(const std::vector<std::pair<int32_t, std::string>>& devices) {
  const auto folded = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<std::string> stems;
  std::vector<std::string> taken;
  for (const auto& [position, name] : devices) {
    std::string stem = DeviceFileStem(position, name);
    while (std::find(taken.begin(), taken.end(), folded(stem)) != taken.end()) stem += "-" + std::to_string(position);
    taken.push_back(folded(stem));
    stems.push_back(stem);
  }
  return stems;
}

DeclarationsFile::DeclarationsFile(const std::string& path) : file_(path) {
  Section("# Device definitions, in the order of the calls");
}

// Compares with the latest heading only: calls of the same kind in a row share one heading, and
// returning to an earlier kind writes its heading again.
void DeclarationsFile::Section(const std::string& heading) {
  if (section_ == heading) return;
  if (!section_.empty()) file_.WriteLine("");
  section_ = heading;
  file_.WriteLine(heading);
}

void DeclarationsFile::Call(const std::string& line, bool problem) {
  if (problem) {
    file_.WriteLine("PROBLEM: " + line);
    return;
  }
  // rfind with position 0 tests for a prefix. The indent shows the nesting: none for a device,
  // four spaces for a component, two for any other call.
  const bool opens = line.rfind("DeclareDevice(", 0) == 0;
  const bool nested = line.rfind("DeclareComponent(", 0) == 0;
  file_.WriteLine((opens ? "" : nested ? "    " : "  ") + line);
}

void DeclarationsFile::Offers(const std::vector<DeviceOffer>& offers) {
  Section("# Device instantiation");
  for (const auto& offer : offers) {
    file_.WriteLine("InstantiateDevice #" + std::to_string(offer.position) + " \"" + offer.name + "\" / \"" +
                    offer.name2 + "\": " + (offer.accepted ? "accepted" : "refused"));
  }
}

void DeclarationsFile::Session(int32_t position, const std::string& name, int32_t sessionId,
                               const SessionDeclarationRecord& record) {
  Section("# Sessions (" + std::to_string(HostServicesLog::kTickRate) +
          " host ticks per second), in the order of the calls");
  // A value the device did not set reads "not set", which keeps it apart from a declared 0.
  std::string period = "not set";
  if (record.samplePeriod) {
    period = std::to_string(*record.samplePeriod) + " ticks";
    // The rate divides by the period, so a period of 0 or below is shown in ticks alone. A period
    // equal to the tick rate gives 1.000000 Hz.
    if (*record.samplePeriod > 0) {
      char rate[48];
      std::snprintf(rate, sizeof rate, " (%.6f Hz)",
                    static_cast<double>(HostServicesLog::kTickRate) / static_cast<double>(*record.samplePeriod));
      period += rate;
    }
  }
  file_.WriteLine("device " + std::to_string(position) + " \"" + name + "\": DeclareSession(" +
                  std::to_string(sessionId) + "): sample period " + period + ", value count " +
                  (record.valueCount ? std::to_string(*record.valueCount) : "not set") + ", session flag " +
                  (record.sessionFlag ? (*record.sessionFlag ? "true" : "false") : "not set"));
  for (const auto& trigger : record.triggers) {
    std::ostringstream line;
    line << "    DeclareTrigger(\"" << trigger.name << "\", " << trigger.a << ", " << trigger.b << ", " << trigger.c
         << ", " << trigger.d << ", " << (trigger.flag ? "true" : "false") << ")";
    file_.WriteLine(line.str());
  }
}

void DeclarationsFile::Ending(const std::vector<DeviceSessionLog>& sessions) {
  Section("# At the end, per device");
  for (const auto& device : sessions) {
    std::string line = "device " + std::to_string(device.position) + " \"" + device.name + "\": parameters read:";
    if (device.parameterReads.empty()) line += " none";
    for (const auto& name : device.parameterReads) line += ' ' + name;
    file_.WriteLine(line + "; status notifications: " + std::to_string(device.notifications));
  }
}

std::string DeclarationsFile::Close() {
  file_.Close();
  return file_.Problem();
}

// Integer division cuts off the rest: 12,345,999,999 ns after the origin gives "12.345", and 5 ms
// gives "0.005". A time at or before the origin gives "0.000".
std::string SecondsSince(int64_t originNanos, int64_t nanos) {
  const long long millis = nanos > originNanos ? static_cast<long long>((nanos - originNanos) / 1000000) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", millis / 1000, millis % 1000);
  return text;
}

void LogFile::Append(const std::vector<LogLine>& lines) {
  for (const auto& line : lines)
    file_.WriteLine(SecondsSince(loadedNanos_, line.steadyNanos) + '\t' + LogLevelName(line.level) + '\t' + line.text);
  // Advances even when a write failed, so CatchUp does not offer those lines again; their loss
  // stays in the file's problem.
  taken_ += lines.size();
}

std::string LogFile::Close() {
  file_.Close();
  return file_.Problem();
}

std::string WriteLogFile(const std::string& path, const std::vector<LogLine>& lines, int64_t loadedNanos) {
  LogFile file(path, loadedNanos);
  file.Append(lines);
  return file.Close();
}

}  // namespace hostsim
