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
  std::string outDir;
  std::string name;  // the folder's own, in outDir
};

// "" when `name` may name a run (--name): letters, digits, '-', '_' and
// '.', at most 64, not ending in '.' (which Windows drops); else why not.
std::string RunNameProblem(const std::string& name);

// "2026-12-19T03-40-12": the start time in local time, a name any file system takes.
std::string RunFolderName(std::time_t start);

// Creates `outDir` if needed, then a new folder in it named by `start` and
// `runName` ("...T03-40-12" or "...T03-40-12-NAME", then "...-2", ...):
// each is made with one mkdir, so two runs at once never share one. Throws
// CaptureFolderError when no folder can be made there.
RunFolder MakeRunFolder(const std::string& outDir, std::time_t start, const std::string& runName = "");

// Points `outDir/latest` at the folder, replacing an earlier link in one
// rename; a `latest` that is not a link is left alone. Called only once a
// run streams, so that one that could not start never hides the last good
// capture. Empty, or why `latest` does not point at it.
std::string PointLatestAt(const RunFolder& folder);

}  // namespace hostsim
