/*
 * Hides the platform differences in finding the executable's folder, the process id and
 * environment variables. The functions keep no state of their own; SetProcessVariable and
 * ProcessVariable meet in the process's environment, where a later read sees what was set.
 */
#include "tools/hostsim/ProgramEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <stdlib.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <stdlib.h>
#include <unistd.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace hostsim {

std::string ExecutableDirectory() {
  std::filesystem::path executable;
#if defined(_WIN32)
  std::vector<char> buffer(32768);
  const DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A path that does not fit is cut and reported as the full buffer size, so that length counts as
  // a failure.
  if (length == 0 || length >= buffer.size()) return "";
  executable = std::string(buffer.data(), length);
#elif defined(__APPLE__)
  uint32_t size = 0;
  // This call has no buffer to fill; it only writes the needed size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return "";
  executable = buffer.data();
#else
  std::error_code error;
  executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
#endif
  return executable.parent_path().string();
}

// Replaces an existing value. An empty value removes the variable on Windows, while elsewhere it
// stays set and empty.
void SetProcessVariable(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  // Both: the C runtime's copy and the process block that GetEnvironmentVariable reads.
  ::_putenv_s(name.c_str(), value.c_str());
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(::GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

std::optional<std::string> ProcessVariable(const std::string& name) {
#if defined(_MSC_VER)
  char* text = nullptr;
  size_t length = 0;
  if (_dupenv_s(&text, &length, name.c_str()) != 0 || text == nullptr) return std::nullopt;
  std::string value = text;
  // _dupenv_s allocates the text for its caller, so it is freed once copied.
  std::free(text);
  return value;
#else
  const char* text = std::getenv(name.c_str());
  if (text == nullptr) return std::nullopt;
  return std::string(text);
#endif
}

}  // namespace hostsim
