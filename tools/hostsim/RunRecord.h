// run.txt in a run's folder: how the run was started and, at the end, how it
// went, written a line at a time so that a run killed midway still says
// what it was and when it began.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tools/hostsim/CaptureFile.h"
#include "tools/hostsim/RunFolder.h"

namespace hostsim {

// "2026-12-19T03:40:12Z".
std::string UtcTimestamp(std::time_t time);

// The host thread alone writes it (main's and the cycle's, which is the same).
class RunRecord {
 public:
  RunRecord(RunFolder folder, std::time_t start, const std::vector<std::string>& commandLine);
  // One "key: value" line, on disk when this returns.
  void Line(const std::string& key, const std::string& value);
  // Lines of text as they are, e.g. the summary.
  void Text(const std::string& text);
  // The first call points `latest` at the folder: the run streams.
  // Empty, or why `latest` does not point at it.
  std::string StreamingBegan();
  bool Streamed() const { return streamed_; }
  const RunFolder& Folder() const { return folder_; }
  std::string Close();

 private:
  RunFolder folder_;
  CaptureFile file_;
  bool streamed_ = false;
};

}  // namespace hostsim
