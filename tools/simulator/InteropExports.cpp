// The library's entry points: the seven interop functions and the simulator's
// extras, all but kavrensim_value serialised on one lock around one
// SimulatedSystem, with the simulator's clock read under that lock so time
// never runs backwards for it.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <boost/chrono.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "interop/KavrenInterop.h"
#include "tools/simulator/Faults.h"
#include "tools/simulator/Presets.h"
#include "tools/simulator/Settings.h"
#include "tools/simulator/SimulatedSystem.h"
#include "tools/simulator/SimulatorControl.h"

namespace {

bool ReadEnvironment(const char* name, std::string* value) {
#if defined(_MSC_VER)
  char* text = nullptr;
  size_t length = 0;
  if (_dupenv_s(&text, &length, name) != 0 || text == nullptr) return false;
  *value = text;
  std::free(text);
  return true;
#else
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
#endif
}

std::string EnvironmentOr(const char* name, const char* fallback) {
  std::string value;
  return ReadEnvironment(name, &value) ? value : std::string(fallback);
}

// A value out of its range counts as unset here; the host simulator refuses
// it before it loads anything (Settings.h).
int64_t StartSignalDelayNanos() {
  std::string text;
  if (!ReadEnvironment("KAVREN_SIM_START_SIGNAL_MS", &text)) return -1;
  return kavrensim::ParseStartSignalMs(text).delayNanos;
}

double ClockPpm() {
  std::string text;
  if (!ReadEnvironment("KAVREN_SIM_CLOCK_PPM", &text)) return 0.0;
  return kavrensim::ParseClockPpm(text).ppm;
}

int64_t SteadyNanos() {
  return boost::chrono::duration_cast<boost::chrono::nanoseconds>(boost::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Library {
  Library() { system.SetFrameFaults(kavrensim::ParseFaults(FaultRequest())); }

  std::string PresetRequest() const {
    return presetOverridden ? presetOverride : EnvironmentOr("KAVREN_SIM_PRESET", "default");
  }
  std::string FaultRequest() const { return faultOverridden ? faultOverride : EnvironmentOr("KAVREN_SIM_FAULT", ""); }
  int64_t Now() {
    const int64_t t = manualClockNanos >= 0 ? manualClockNanos : SteadyNanos();
    lastNowNanos = std::max(lastNowNanos, t);
    return lastNowNanos;
  }

  boost::mutex mutex;  // guards every field below, `system` included
  kavrensim::SimulatedSystem system;
  bool initialized = false;
  bool presetOverridden = false;
  std::string presetOverride;
  bool faultOverridden = false;
  std::string faultOverride;
  std::string presetNameBeforeInit;
  int64_t manualClockNanos = -1;
  int64_t lastNowNanos = 0;  // latest time handed to `system`
  // The model values are computed from: written under `mutex` at initialise,
  // read and written only through std::atomic_load / atomic_store.
  std::shared_ptr<const kavrensim::SystemModel> valueModel;
};

// Never destroyed while the library is loaded: a thread of the plug-in may
// still poll while the process exits, after static destructors have run. On
// Windows a FreeLibrary that unloads the DLL frees it (see DllMain), so that
// a host that loads the system for each capture does not keep every
// earlier one's discovery data.
Library* library = nullptr;  // made by the first call; see Lib()

Library& Lib() {
  static Library* const made = library = new Library();
  return *made;
}

using Guard = boost::lock_guard<boost::mutex>;

}  // namespace

#if defined(_WIN32)
#if defined(__GLIBCXX__)
// libstdc++'s reserve for exceptions thrown when memory runs out, which a
// statically linked runtime never gives back: 73 KiB for every reload.
namespace __gnu_cxx {
void __freeres();
}
#endif

// FreeLibrary (not the process's exit, where other threads may have died
// holding the lock): whoever loaded the system is done with it.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason != DLL_PROCESS_DETACH || reserved != nullptr) return TRUE;
  delete std::exchange(library, nullptr);
#if defined(__GLIBCXX__)
  __gnu_cxx::__freeres();
#endif
  return TRUE;
}
#endif

extern "C" {

KAVREN_INTEROP_API const char* kavren_initialize(KavrenMetadataBuf* metadata, int32_t, int32_t, bool) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  lib.initialized = true;
  lib.system.SetClockPpm(ClockPpm());
  const char* entries =
      lib.system.Initialize(lib.PresetRequest(), lib.FaultRequest(), StartSignalDelayNanos(), metadata);
  std::atomic_store(&lib.valueModel, lib.system.Model());
  return entries;
}

KAVREN_INTEROP_API const char* kavren_infoRequest(const char* id, int32_t code) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.InfoRequest(id, code);
}

KAVREN_INTEROP_API bool kavren_configure(bool mode, bool startTrigger, bool stopTrigger, bool triggerOutputs) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.Configure(mode, startTrigger, stopTrigger, triggerOutputs);
}

KAVREN_INTEROP_API void kavren_start() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  lib.system.Start(lib.Now());
}

KAVREN_INTEROP_API void kavren_stop() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  lib.system.Stop(lib.Now());
}

KAVREN_INTEROP_API void kavren_close() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  lib.system.Close(lib.Now());
}

KAVREN_INTEROP_API bool kavren_pollData(KavrenFrameBuf* frame) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.Poll(lib.Now(), frame);
}

// Built with KAVREN_SIM_NO_EXTRAS, the library is what a maker ships: the
// seven functions and nothing a checker could ask for.
#if !defined(KAVREN_SIM_NO_EXTRAS)
KAVREN_SIM_API const char* kavrensim_version() { return "simulated sensor system " KAVREN_SIM_VERSION; }

KAVREN_SIM_API bool kavrensim_frameInfo(int64_t sequence, KavrenSimFrameInfo* info) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.FrameInfo(sequence, info);
}

// Without the library's lock: a checker that asks for every value must not
// hold up the poll it checks.
KAVREN_SIM_API bool kavrensim_value(int32_t position, int32_t channel, int64_t sample, uint32_t* bits) {
  const auto model = std::atomic_load(&Lib().valueModel);
  return model && kavrensim::SimulatedSystem::ValueOf(*model, position, channel, sample, bits);
}

KAVREN_SIM_API int64_t kavrensim_framesPolled() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.FramesPolled();
}

KAVREN_SIM_API int64_t kavrensim_overruns() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.Overruns(lib.Now());
}

KAVREN_SIM_API void kavrensim_startSignal() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  lib.system.StartSignal(lib.Now());
}

KAVREN_SIM_API const char* kavrensim_presetName() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  if (lib.initialized) return lib.system.PresetName();
  lib.presetNameBeforeInit = kavrensim::BuildPreset(lib.PresetRequest()).presetName;
  return lib.presetNameBeforeInit.c_str();
}

KAVREN_SIM_API void kavrensim_setPreset(const char* preset) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  lib.presetOverridden = preset != nullptr;
  lib.presetOverride = preset != nullptr ? preset : "";
}

KAVREN_SIM_API void kavrensim_setFault(const char* faults) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  lib.faultOverridden = faults != nullptr;
  lib.faultOverride = faults != nullptr ? faults : "";
  lib.system.SetFrameFaults(kavrensim::ParseFaults(lib.FaultRequest()));
}

KAVREN_SIM_API const char* kavrensim_faultName() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.FaultName();
}

KAVREN_SIM_API int64_t kavrensim_nowNanos() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.Now();
}

KAVREN_SIM_API void kavrensim_setManualClock(int64_t nowNanos) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  // The no-going-back rule holds within one clock; switching clocks starts afresh.
  const bool switching = (nowNanos >= 0) != (lib.manualClockNanos >= 0);
  lib.manualClockNanos = nowNanos >= 0 ? nowNanos : -1;
  if (switching) lib.lastNowNanos = lib.manualClockNanos >= 0 ? nowNanos : 0;
}

KAVREN_SIM_API int64_t kavrensim_framesDiscarded() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.FramesDiscarded();
}

KAVREN_SIM_API int64_t kavrensim_framesDiscardedUntaken() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.FramesDiscardedUntaken();
}

KAVREN_SIM_API int64_t kavrensim_runStops() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.RunStops();
}

KAVREN_SIM_API void kavrensim_endProduction() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  lib.system.EndProduction(lib.Now());
}

KAVREN_SIM_API void kavrensim_queueState(int64_t* framesWaiting, int64_t* pollCalls) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  if (framesWaiting != nullptr) *framesWaiting = lib.system.FramesWaiting(lib.Now());
  if (pollCalls != nullptr) *pollCalls = lib.system.PollCalls();
}

KAVREN_SIM_API int32_t kavrensim_positionCount() {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.PositionCount();
}

KAVREN_SIM_API int32_t kavrensim_channelCount(int32_t position) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.ChannelCount(position);
}

KAVREN_SIM_API bool kavrensim_sampleRate(int32_t position, int64_t* num, int64_t* den) {
  Library& lib = Lib();
  Guard guard(lib.mutex);
  return lib.system.SampleRate(position, num, den);
}

#endif  // !KAVREN_SIM_NO_EXTRAS

}  // extern "C"
