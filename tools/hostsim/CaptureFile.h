// One file of the capture, every write and the close checked: a capture
// that was not written whole must not pass for one that was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hostsim {

class CaptureFile {
 public:
  // Creates `path`; a failure is kept as the file's error, and later writes do nothing.
  explicit CaptureFile(std::string path);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  void Write(const char* text, size_t length);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  // Writes one line and hands it to the system at once, so that a full
  // disk, a crash or a kill leaves every line before it in the file.
  void WriteLine(const std::string& line);
  // Flushes and closes; idempotent. False when anything was not written.
  bool Close();
  bool Good() const { return error_.empty(); }
  // "PATH: the system's reason" for the first failure, with the lines it
  // cost; empty while none.
  std::string Problem() const;
  // Lines (counted by their ends) this file could not write.
  int64_t LinesNotWritten() const { return linesNotWritten_; }
  const std::string& Path() const { return path_; }

  // Every file opened after this fails its writes beyond `bytes`, as a full
  // disk would (a test aid); below 0, none does. Set before a run starts.
  static void FailWritesAfter(int64_t bytes);
  // Lines not written by any file since the process started: the live
  // status line shows what a capture lost to the disk while it runs.
  static int64_t LinesNotWrittenInAll();

 private:
  void Failed(const std::string& why);
  void Lost(const char* text, size_t length);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::string error_;
  int64_t written_ = 0;
  int64_t limit_ = -1;
  int64_t linesNotWritten_ = 0;
};

}  // namespace hostsim
