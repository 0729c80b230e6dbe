// Where a run writes its capture: a folder of its own under --out, never one
// an earlier or a concurrent run writes to.
#pragma once

#include <ctime>
#include <stdexcept>
#include <string>

namespace hostsim {

// The run's folder cannot be made: nothing may stream.
class CaptureFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunFolder {
  std::string path;
  // Empty, or why `latest` does not point at this run.
  std::string latestNote;
};

// "2026-12-19T03-40-12": the start time in local time, a name any file system takes.
std::string RunFolderName(std::time_t start);

// Creates `outDir` if needed, then a new folder in it named by `start`
// ("...T03-40-12", then "...T03-40-12-2", ...): each is made with one mkdir,
// so two runs at once never share one. Points `outDir/latest` at it,
// replacing an earlier link in one rename; a `latest` that is not a link is
// left alone. Throws CaptureFolderError when no folder can be made there.
RunFolder MakeRunFolder(const std::string& outDir, std::time_t start);

}  // namespace hostsim
