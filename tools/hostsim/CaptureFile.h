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
  // Flushes and closes; idempotent. False when anything was not written.
  bool Close();
  bool Good() const { return error_.empty(); }
  // "PATH: the system's reason" for the first failure; empty while none.
  std::string Problem() const { return error_.empty() ? "" : path_ + ": " + error_; }
  const std::string& Path() const { return path_; }

  // Every file opened after this fails its writes beyond `bytes`, as a full
  // disk would (a test aid); below 0, none does. Set before a run starts.
  static void FailWritesAfter(int64_t bytes);

 private:
  void Failed(const std::string& why);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::string error_;
  int64_t written_ = 0;
  int64_t limit_ = -1;
};

}  // namespace hostsim
