/*
 * Writes one capture file through stdio and keeps its first failure as lasting state. Once a file
 * has failed it takes no more bytes: later writes only add the line ends they carried to a
 * per-file count and a process-wide one. Write may leave its text in the stdio buffer, WriteLine
 * flushes after its line, and Close flushes whatever remains.
 */
#include "tools/hostsim/CaptureFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace hostsim {

namespace {

// Atomic: the host thread sets it before a run, the checking thread reads it.
std::atomic<int64_t> g_failWritesAfter{-1};
// Atomic: the writing threads (host, checking) add, the host thread's status line reads.
std::atomic<int64_t> g_linesNotWritten{0};

// The callers clear errno before the stdio call, so 0 here means the call failed without leaving a
// reason.
std::string SystemReason(int error) { return error != 0 ? std::strerror(error) : "the write did not complete"; }

}  // namespace

void CaptureFile::FailWritesAfter(int64_t bytes) { g_failWritesAfter.store(bytes); }

int64_t CaptureFile::LinesNotWrittenInAll() { return g_linesNotWritten.load(); }

std::string CaptureFile::Problem() const {
  if (error_.empty()) return "";
  std::string problem = path_ + ": " + error_;
  if (linesNotWritten_ > 0)
    problem += " (" + std::to_string(linesNotWritten_) + (linesNotWritten_ == 1 ? " line" : " lines") + " not written)";
  return problem;
}

// Counts line ends, not bytes: if a write of two short lines stops after the first, the tail costs
// one line, and a tail without a line end costs none.
void CaptureFile::Lost(const char* text, size_t length) {
  int64_t lines = 0;
  for (size_t i = 0; i < length; ++i) lines += text[i] == '\n' ? 1 : 0;
  linesNotWritten_ += lines;
  g_linesNotWritten.fetch_add(lines);
}

CaptureFile::CaptureFile(std::string path) : path_(std::move(path)), limit_(g_failWritesAfter.load()) {
  errno = 0;
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) Failed("cannot be created: " + SystemReason(errno));
}

CaptureFile::~CaptureFile() { Close(); }

void CaptureFile::Failed(const std::string& why) {
  if (error_.empty()) error_ = why;
}

void CaptureFile::Write(const char* text, size_t length) {
  if (length == 0) return;
  if (file_ == nullptr || !error_.empty()) {
    Lost(text, length);
    return;
  }
  // A write that would cross the limit is refused whole: with a limit of 10 and 8 bytes written, 2
  // more pass and 3 fail.
  if (limit_ >= 0 && written_ + static_cast<int64_t>(length) > limit_) {
    Failed(std::string(std::strerror(ENOSPC)) + " (injected after " + std::to_string(limit_) + " bytes)");
    Lost(text, length);
    return;
  }
  errno = 0;
  const size_t done = std::fwrite(text, 1, length, file_);
  written_ += static_cast<int64_t>(done);
  if (done != length) {
    Failed("write failed: " + SystemReason(errno));
    Lost(text + done, length - done);
  }
}

void CaptureFile::WriteLine(const std::string& line) {
  const std::string text = line + '\n';
  const bool wasGood = error_.empty() && file_ != nullptr;
  Write(text);
  // A failed Write has already counted this line, so going on would count it twice; fflush on a
  // null file_ would flush every open output stream.
  if (!wasGood || !error_.empty()) return;
  errno = 0;
  if (std::fflush(file_) != 0) {
    Failed("write failed: " + SystemReason(errno));
    Lost(text.data(), text.size());
  }
}

bool CaptureFile::Close() {
  if (file_ != nullptr) {
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    // Kept aside because fclose can overwrite errno. The flush is reported first, and Failed keeps
    // only the first reason.
    const int flushError = errno;
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed) Failed("write failed: " + SystemReason(flushError));
    if (!closed) Failed("close failed: " + SystemReason(errno));
  }
  return error_.empty();
}

}  // namespace hostsim
