// A scriptable interop library: programmable discovery answers and frames,
// every call recorded in order. Thread-safe: the acquisition thread polls
// while the test thread scripts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/InteropApi.h"
#include "tests/fakes/CallLog.h"

class FakeInterop : public InteropApi {
 public:
  struct Frame {
    std::vector<int32_t> counts;
    std::vector<uint32_t> values;
    bool nullCounts = false;
    bool nullValues = false;
  };

  explicit FakeInterop(CallLog* log = nullptr) : log(log ? log : &ownLog) {}

  // Discovery script.
  void SetEntries(std::string list, std::vector<double> rates, int32_t blocks = 1) {
    std::lock_guard<std::mutex> lock(mutex);
    entryList = std::move(list);
    sampleRates = std::move(rates);
    blockCount = blocks;
  }
  void Answer(const std::string& id, int32_t code, std::string answer) {
    std::lock_guard<std::mutex> lock(mutex);
    answers[{id, code}] = std::move(answer);
  }
  // Frames handed out by PollData, one per poll, oldest first.
  void QueueFrame(Frame frame) {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(std::move(frame));
  }
  void SetConfigureResult(bool result) {
    std::lock_guard<std::mutex> lock(mutex);
    configureResult = result;
  }
  // Blocks until `n` polls have been made, with or without a frame.
  bool WaitForPolls(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return polled.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return polls >= n; });
  }
  size_t Polls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return polls;
  }
  CallLog& Log() { return *log; }

  const char* Initialize(KavrenMetadataBuf* metadata, int32_t a, int32_t b, bool c) override {
    std::lock_guard<std::mutex> lock(mutex);
    log->Add("initialize:" + std::to_string(a) + "," + std::to_string(b) + "," + (c ? "1" : "0"));
    metadata->blockCount = blockCount;
    metadata->sampleRates = sampleRates.data();
    return entryList.c_str();
  }
  const char* InfoRequest(const char* id, int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex);
    log->Add("info:" + std::to_string(code) + ":" + id);
    auto it = answers.find({id, code});
    if (it == answers.end()) return "";
    return it->second.c_str();
  }
  bool Configure(bool mode, bool start, bool stop, bool outputs) override {
    std::lock_guard<std::mutex> lock(mutex);
    log->Add(std::string("configure:") + (mode ? "1" : "0") + (start ? "1" : "0") + (stop ? "1" : "0") +
             (outputs ? "1" : "0"));
    return configureResult;
  }
  void Start() override { log->Add("start"); }
  void Stop() override { log->Add("stop"); }
  void Close() override { log->Add("close"); }
  bool PollData(KavrenFrameBuf* frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++polls;
    bool delivered = false;
    if (!frames.empty()) {
      current = std::move(frames.front());
      frames.pop_front();
      frame->counts = current.nullCounts ? nullptr : current.counts.data();
      frame->values = current.nullValues ? nullptr : current.values.data();
      delivered = true;
    }
    polled.notify_all();
    return delivered;
  }

 private:
  CallLog ownLog;
  CallLog* log;
  mutable std::mutex mutex;  // guards everything below
  std::condition_variable polled;
  std::string entryList;
  std::vector<double> sampleRates;
  int32_t blockCount = 1;
  std::map<std::pair<std::string, int32_t>, std::string> answers;
  std::deque<Frame> frames;
  Frame current;  // the last frame handed out; valid until the next poll
  bool configureResult = true;
  size_t polls = 0;
};
