/*
 * Turns a run's course into lines of its record file: the constructor writes command, start and
 * folder, later calls append, and Close gives back what went wrong with the file. Line and Text
 * both end in the same file object, so lines stand in the order of the calls.
 */
#include "tools/hostsim/RunRecord.h"

#include <ctime>
#include <filesystem>
#include <sstream>

namespace hostsim {

std::string UtcTimestamp(std::time_t time) {
  std::tm utc{};
#if defined(_WIN32)
  // The Windows C runtime keeps gmtime's result per thread; not every
  // runtime's headers declare gmtime_s.
  if (const std::tm* converted = std::gmtime(&time)) utc = *converted;
#else
  gmtime_r(&time, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

RunRecord::RunRecord(RunFolder folder, std::time_t start, const std::vector<std::string>& commandLine)
    : folder_(std::move(folder)), file_((std::filesystem::path(folder_.path) / "run.txt").string()) {
  std::string command;
  for (const auto& word : commandLine) {
    // An empty word is quoted too, so it still shows as ''.
    const bool plain = !word.empty() && word.find_first_of(" \t\"'\\$") == std::string::npos;
    command += (command.empty() ? "" : " ") + (plain ? word : "'" + word + "'");
  }
  Line("command", command);
  Line("started", UtcTimestamp(start));
  Line("folder", folder_.path);
}

void RunRecord::Line(const std::string& key, const std::string& value) {
  // One record a line: a value's own line breaks would read as keys.
  std::string flat = value;
  for (char& c : flat) c = c == '\n' || c == '\r' ? ' ' : c;
  file_.WriteLine(key + ": " + flat);
}

void RunRecord::Text(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) file_.WriteLine(line);
}

std::string RunRecord::StreamingBegan() {
  // Later calls return "" and leave the link alone, even when the first could not set it.
  if (streamed_) return "";
  streamed_ = true;
  Line("streaming began", UtcTimestamp(std::time(nullptr)));
  return PointLatestAt(folder_);
}

std::string RunRecord::Close() {
  file_.Close();
  return file_.Problem();
}

}  // namespace hostsim
