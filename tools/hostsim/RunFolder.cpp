#include "tools/hostsim/RunFolder.h"

#include <filesystem>
#include <system_error>

#include "tools/hostsim/ProgramEnvironment.h"

namespace hostsim {

namespace {

namespace fs = std::filesystem;

constexpr int kMostRunsASecond = 10000;

std::string PointLatest(const fs::path& outDir, const std::string& name) {
  std::error_code error;
  const fs::path latest = outDir / "latest";
  const fs::file_status existing = fs::symlink_status(latest, error);
  if (fs::exists(existing) && !fs::is_symlink(existing))
    return "\"latest\" in " + outDir.string() + " is not a link; left as it is";
  // A link of a name no other run uses, renamed over the old one: a reader
  // sees the old run or the new one, never no link.
  const fs::path staged = outDir / (".latest-" + name + "-" + std::to_string(ProcessId()));
  fs::remove(staged, error);
  fs::create_directory_symlink(name, staged, error);
  // Windows makes links only with a right most accounts lack, and Wine
  // answers with an error that names no such cause: the note says what the
  // lab needs, where the run is.
  const auto noLink = [&](const std::string& why) {
    return "no \"latest\" link (this system made none: " + why + "); the run is in " + (outDir / name).string();
  };
  if (error) return noLink(error.message());
  fs::rename(staged, latest, error);
  if (error) {
    const std::string why = error.message();
    fs::remove(staged, error);
    return noLink(why);
  }
  return "";
}

}  // namespace

std::string RunFolderName(std::time_t start) {
  std::tm local{};
#if defined(_WIN32)
  // The Windows C runtime keeps localtime's result per thread.
  if (const std::tm* converted = std::localtime(&start)) local = *converted;
#else
  localtime_r(&start, &local);
#endif
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%dT%H-%M-%S", &local);
  return name;
}

std::string RunNameProblem(const std::string& name) {
  constexpr size_t kMostCharacters = 64;
  if (name.empty()) return "--name takes a run name, not an empty one";
  if (name.size() > kMostCharacters) return "--name takes at most " + std::to_string(kMostCharacters) + " characters";
  for (unsigned char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.'))
      return "--name takes only letters, digits, '-', '_' and '.'";
  }
  if (name.back() == '.') return "--name may not end in '.'";
  return "";
}

std::string PointLatestAt(const RunFolder& folder) {
  return PointLatest(fs::path(folder.outDir.empty() ? "." : folder.outDir), folder.name);
}

RunFolder MakeRunFolder(const std::string& outDir, std::time_t start, const std::string& runName) {
  std::error_code error;
  const fs::path out(outDir.empty() ? "." : outDir);
  fs::create_directories(out, error);
  if (error) throw CaptureFolderError("cannot make the capture folder " + out.string() + ": " + error.message());
  const std::string stem = RunFolderName(start) + (runName.empty() ? "" : "-" + runName);
  for (int n = 1; n <= kMostRunsASecond; ++n) {
    const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    const fs::path candidate = out / name;
    // true only for the one run that made it
    if (fs::create_directory(candidate, error)) {
      RunFolder folder;
      folder.path = candidate.string();
      folder.outDir = out.string();
      folder.name = name;
      return folder;
    }
    if (error) throw CaptureFolderError("cannot make a folder in " + out.string() + ": " + error.message());
  }
  throw CaptureFolderError("every folder name for this second is taken in " + out.string());
}

}  // namespace hostsim
