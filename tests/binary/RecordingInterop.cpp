// An interop library of the tests' own, built under the maker's library name,
// that records every call in order and serves a scripted three-device system.
// The binary contract tests put the plug-in next to it, as a host machine has
// it next to the maker's library.
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/KavrenInterop.h"

#define RECORDING_API extern "C" __attribute__((visibility("default")))

namespace {

struct Frame {
  std::vector<int32_t> counts;
  std::vector<uint32_t> values;
};

std::mutex mutex;  // guards everything below
std::string calls;
std::deque<Frame> queued;
Frame current;  // the frame last handed out; valid until the next poll
const double kRates[] = {2000.0, 2000.0, 150.0, 1000.0};
std::string answer;

void Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex);
  calls += call + "\n";
}

}  // namespace

RECORDING_API const char* kavren_initialize(KavrenMetadataBuf* metadata, int32_t a, int32_t b, bool c) {
  Record("initialize " + std::to_string(a) + " " + std::to_string(b) + " " + (c ? "true" : "false"));
  metadata->blockCount = 1;
  metadata->sampleRates = kRates;
  return "emg1+a|emg1+b|acc1+x|frc1+f|";
}

RECORDING_API const char* kavren_infoRequest(const char* id, int32_t code) {
  Record(std::string("info ") + id + " " + std::to_string(code));
  const std::string key(id);
  std::lock_guard<std::mutex> lock(mutex);
  if (code == 0 && key.find('+') == std::string::npos) answer = key.substr(0, 3) == "emg" ? "EMG Sensor" : "Sensor";
  else if (code == 9) answer = "1";
  else if (code == 0) answer = key == "emg1+a" ? "EMG 1" : key == "emg1+b" ? "EMG 2" : key == "acc1+x" ? "ACC X" : "Force";
  else if (code == 2) answer = key.substr(0, 3) == "emg" ? "VOLTS" : key.substr(0, 3) == "acc" ? "METERS_SECOND" : "N";
  else if (code == 3) answer = key.substr(0, 3) == "emg" ? "EMG" : key.substr(0, 3) == "acc" ? "ACC" : "FORCE";
  else answer.clear();
  return answer.c_str();
}

RECORDING_API bool kavren_configure(bool mode, bool start, bool stop, bool outputs) {
  Record(std::string("configure ") + (mode ? "1" : "0") + (start ? "1" : "0") + (stop ? "1" : "0") +
         (outputs ? "1" : "0"));
  return true;
}
RECORDING_API void kavren_start() { Record("start"); }
RECORDING_API void kavren_stop() { Record("stop"); }
RECORDING_API void kavren_close() { Record("close"); }

RECORDING_API bool kavren_pollData(KavrenFrameBuf* frame) {
  std::lock_guard<std::mutex> lock(mutex);
  if (queued.empty()) return false;
  calls += "poll frame\n";
  current = std::move(queued.front());
  queued.pop_front();
  frame->counts = current.counts.data();
  frame->values = current.values.data();
  return true;
}

// Test controls.
RECORDING_API void recording_queueFrame(const int32_t* counts, int32_t positions, const uint32_t* values,
                                        int32_t valueCount) {
  std::lock_guard<std::mutex> lock(mutex);
  queued.push_back({std::vector<int32_t>(counts, counts + positions), std::vector<uint32_t>(values, values + valueCount)});
}

// Every call since the last one, one per line; clears the record.
RECORDING_API void recording_takeCalls(char* out, int32_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  std::strncpy(out, calls.c_str(), static_cast<size_t>(size) - 1);
  out[size - 1] = '\0';
  calls.clear();
}
