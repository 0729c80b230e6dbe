// A small host that unloads the plug-in the ways a real host may, with and
// without Shutdown, on Linux (dlclose) and on Windows (FreeLibrary, run
// under Wine). Each mode ends with "<mode>: OK" and status 0, or with
// "<mode>: FAILED ..." and status 1; a hang is the test runner's to catch.
//
//   unload_host PLUGIN MODE
//     free-idle                 devices up, no session: unload without Shutdown
//     free-streaming            frames flowing: unload without Shutdown
//     free-slow-write           the same with a 30 ms WriteFrame
//     shutdown-then-free        Shutdown, then unload: the module must be gone
//     shutdown-in-write-then-free  Shutdown from inside a WriteFrame, then unload at once
//     return-from-main          frames flowing: return from main without Shutdown
//     reload-cycles             200 whole cycles of load, stream, Shutdown and unload: threads,
//                               handles and memory stay where they were after the first 20
//     exit-in-write, exit-in-log, exit-in-notify, exit-from-main
//                               the host calls exit() from inside WriteFrame, from a Log and a
//                               NotifyStatusChanged on the acquisition thread, or from main while
//                               frames flow, without Shutdown: the process ends at once with the
//                               host's status (exit-in-log needs KAVREN_SIM_FAULT=novalues:N)
#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#else
#include <dirent.h>
#include <fstream>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LoadedPlugin.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
// Each thread of the plug-in holds the module while it runs: a FreeLibrary
// without Shutdown leaves it mapped until they end.
constexpr bool kThreadsKeepTheModule = true;
#else
// dlclose runs the plug-in's clean-up, which joins its threads first.
constexpr bool kThreadsKeepTheModule = false;
#endif

using testing_support::Eventually;

int Fail(const std::string& mode, const std::string& why) {
  std::printf("%s: FAILED %s\n", mode.c_str(), why.c_str());
  std::fflush(stdout);
  return 1;
}

// The host's side. Its objects are never destroyed: a plug-in left running
// (Windows, without Shutdown) goes on calling them until the process ends.
struct Host {
  fakes::Host host;
  std::atomic<bool> unloaded{false};
  fakes::SessionDeclaration session;
};

// Reachable to the end, so that the leak checker sees them held, not lost.
LoadedPlugin* plugin = nullptr;
Host* h = nullptr;

bool Stream(Host& h, LoadedPlugin& plugin, int slowWriteMs,
            std::function<void(const fakes::WrittenFrame&)> firstDeviceWrites = nullptr) {
  h.host.BringUp(plugin);
  h.host.AttachAll();
  if (h.host.contexts.empty()) return false;
  h.host.contexts.front()->onWriteBegins = std::move(firstDeviceWrites);
  for (auto& context : h.host.contexts) {
    context->shutDown = &h.unloaded;
    if (slowWriteMs > 0) context->Behave(fakes::WriteBehaviour{1.0, slowWriteMs, 0.0}, 1);
    context->keepFrames = false;
  }
  for (auto* device : h.host.instantiator.accepted) device->DeclareSession(1, &h.session);
  return Eventually([&] {
    for (auto& context : h.host.contexts) {
      if (context->FramesWritten() < 3) return false;
    }
    return true;
  });
}

// What the process holds: threads, handles (open files on Linux) and memory.
struct Holdings {
  long threads = 0;
  long handles = 0;
  long kib = 0;
};

Holdings Now() {
  Holdings now;
#if defined(_WIN32)
  const DWORD self = ::GetCurrentProcessId();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
      now.threads += entry.th32OwnerProcessID == self;
    ::CloseHandle(snapshot);
  }
  // Counted by probing, and memory by walking the address space: Wine
  // reports neither through the process counters.
  for (uintptr_t value = 4; value < (1u << 16); value += 4) {
    DWORD flags = 0;
    now.handles += ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  }
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
      now.kib += static_cast<long>(region.RegionSize / 1024);
    if (region.RegionSize == 0) break;
  }
#else
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) now.threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) now.kib = std::stol(line.substr(6));
  }
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds) != nullptr) ++now.handles;
    ::closedir(fds);
  }
#endif
  return now;
}

// 200 whole cycles as a host that loads the plug-in for each capture makes
// them. After the first 20 (the runtime's and the allocator's own warm-up),
// nothing may grow: a thread, a handle, or memory of about 20 KiB a cycle.
int ReloadCycles(const std::string& path, const std::string& mode) {
  constexpr int kCycles = 200, kWarmUp = 20;
  constexpr long kMemorySlackKib = 4096;
#if defined(_WIN32) && defined(__GLIBCXX__)
  // MinGW's statically linked thread runtime records the thread that first
  // touches it in each module and keeps that record, two handles, past the
  // module's unload (a DLL that only calls pthread_self does the same): two
  // modules, the plug-in and the interop library, four handles a cycle.
  // Beyond that nothing may grow.
  constexpr long kHandleSlack = 4 + 4 * (kCycles - kWarmUp);
#else
  constexpr long kHandleSlack = 4;
#endif
  Holdings warm;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    if (cycle == kWarmUp) warm = Now();
    auto* loaded = new LoadedPlugin(path);
    if (!loaded->Complete()) return Fail(mode, "cannot load: " + loaded->Error());
    auto* host = new Host;
    loaded->HostAPIVersion(1, 1);
    loaded->PluginAPIVersion();
    if (!Stream(*host, *loaded, 0)) return Fail(mode, "no frames in cycle " + std::to_string(cycle));
    loaded->Shutdown();
    if (!loaded->Unload()) return Fail(mode, "the module stayed mapped in cycle " + std::to_string(cycle));
    delete loaded;
    delete host;
  }
  const Holdings last = Now();
  std::printf("%s: after %d cycles %ld threads, %ld handles, %ld KiB; after %d: %ld, %ld, %ld KiB\n", mode.c_str(),
              kWarmUp, warm.threads, warm.handles, warm.kib, kCycles, last.threads, last.handles, last.kib);
  if (last.threads > warm.threads) return Fail(mode, "threads grew");
  if (last.handles > warm.handles + kHandleSlack) return Fail(mode, "handles grew");
#if defined(KAVREN_SANITIZED_BUILD)
  // The sanitizers hold freed memory back (AddressSanitizer's quarantine)
  // and shadow it: the process's size says nothing of leaks there, which
  // LeakSanitizer finds instead.
  (void)kMemorySlackKib;
#else
  if (last.kib > warm.kib + kMemorySlackKib) return Fail(mode, "memory grew");
#endif
  std::printf("%s: OK\n", mode.c_str());
  std::fflush(stdout);
  return 0;
}

// exit() where a host may call it. The status is the host's; the line
// before it shows that the callback came. One caller only: exit is not
// for two threads at once.
int ExitFrom(const std::string& mode) {
  static const struct {
    const char* mode;
    int status;
  } kExits[] = {{"exit-in-write", 7}, {"exit-in-log", 8}, {"exit-in-notify", 9}, {"exit-from-main", 10}};
  static std::string name;
  static int status = -1;
  for (const auto& e : kExits) {
    if (mode == e.mode) status = e.status;
  }
  if (status < 0) return Fail(mode, "unknown mode");
  name = mode;
  static std::atomic<bool> armed{false};
  static std::atomic<bool> leaving{false};
  static const auto leave = [] {
    if (leaving.exchange(true)) {
      for (;;) std::this_thread::sleep_for(1s);  // the process is ending under this thread
    }
    std::printf("%s: exiting with %d\n", name.c_str(), status);
    std::fflush(stdout);
    std::exit(status);
  };
  h->host.services.onLog = [](const char* text, int32_t) {
    if (name == "exit-in-log" && std::strstr(text, "brought none") != nullptr) leave();
  };
  h->host.BringUp(*plugin);
  h->host.AttachAll();
  if (h->host.contexts.empty()) return Fail(mode, "no device");
  h->host.Context(0).onNotify = [] {
    if (name == "exit-in-notify" && armed.load()) leave();
  };
  h->host.Context(0).onWriteBegins = [](const fakes::WrittenFrame&) {
    if (name == "exit-in-write") leave();
  };
  for (auto& context : h->host.contexts) context->keepFrames = false;
  armed.store(true);
  for (auto* device : h->host.instantiator.accepted) device->DeclareSession(1, &h->session);
  if (!Eventually([] { return h->host.Context(0).FramesWritten() >= 3; }, 20s) && name != "exit-in-log")
    return Fail(mode, "no frames");
  if (name == "exit-from-main") leave();
  std::this_thread::sleep_for(20s);
  return Fail(mode, "the callback never came");
}

int64_t Writes(Host& h) {
  int64_t writes = 0;
  for (auto& context : h.host.contexts) writes += context->FramesWritten();
  return writes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unload_host PLUGIN MODE\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string mode = argv[2];
  if (mode == "reload-cycles") return ReloadCycles(path, mode);
  plugin = new LoadedPlugin(path);  // left alone where the process may end with it
  if (!plugin->Complete()) return Fail(mode, "cannot load: " + plugin->Error());
  h = new Host;
  plugin->HostAPIVersion(1, 1);
  plugin->PluginAPIVersion();

  if (mode == "free-idle") {
    h->host.BringUp(*plugin);
    h->host.AttachAll();
  } else if (mode == "free-streaming" || mode == "shutdown-then-free" || mode == "return-from-main") {
    if (!Stream(*h, *plugin, 0)) return Fail(mode, "no frames before the unload");
  } else if (mode == "free-slow-write") {
    if (!Stream(*h, *plugin, 30)) return Fail(mode, "no frames before the unload");
  } else if (mode.rfind("exit-", 0) == 0) {
    return ExitFrom(mode);
  } else if (mode == "shutdown-in-write-then-free") {
    static std::atomic<bool> armed{false};
    static std::atomic<bool> returned{false};
    const auto shutdownOnce = [](const fakes::WrittenFrame&) {
      if (!armed.exchange(false)) return;
      plugin->Shutdown();
      returned.store(true);
    };
    if (!Stream(*h, *plugin, 0, shutdownOnce)) return Fail(mode, "no frames before the unload");
    armed.store(true);
    if (!Eventually([&] { return returned.load(); })) return Fail(mode, "Shutdown from WriteFrame did not return");
  } else {
    return Fail(mode, "unknown mode");
  }

  if (mode == "return-from-main") {
    std::printf("%s: OK (%lld frames written; returning from main)\n", mode.c_str(),
                static_cast<long long>(Writes(*h)));
    std::fflush(stdout);
    return 0;
  }
  const bool shutDown = mode == "shutdown-then-free" || mode == "shutdown-in-write-then-free";
  if (mode == "shutdown-then-free") plugin->Shutdown();

  const auto before = Clock::now();
  const bool gone = plugin->Unload();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  h->unloaded.store(true);
  const int64_t writesAtUnload = Writes(*h);

  if (shutDown) {
    // A delivery that ran Shutdown may still hold the module for a moment.
    const bool unmapped = gone || Eventually([&] { return !hostsim::IsLibraryLoaded(path); });
    if (!unmapped) return Fail(mode, "the module stayed mapped after Shutdown and the unload");
  } else if (!kThreadsKeepTheModule && !gone) {
    return Fail(mode, "the module stayed mapped after the unload");
  }
  // Frames flow on where the plug-in's threads keep the module, and none may
  // come where its clean-up joined them: either way nothing crashes.
  std::this_thread::sleep_for(300ms);
  const int64_t late = Writes(*h) - writesAtUnload;
  if ((shutDown || !kThreadsKeepTheModule) && late != 0) {
    return Fail(mode, std::to_string(late) + " frames written after the unload");
  }
  std::printf("%s: OK (unload returned in %lld ms; module %s; %lld frames written after it)\n", mode.c_str(),
              static_cast<long long>(took), hostsim::IsLibraryLoaded(path) ? "still mapped" : "unmapped",
              static_cast<long long>(late));
  std::fflush(stdout);
  return 0;
}
