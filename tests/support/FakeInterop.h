// The one scriptable fake of the interop library, for every test, fuzz target
// and benchmark.
//
// Discovery answers come from a table (SetEntries, Answer) or from a
// function (AnswerWith); frames from a queue (QueueFrame) or, once the queue
// is empty, from a source that makes one per poll (MakeFramesWith). Every
// call but the polls is recorded in a CallLog ("initialize:2,1,1",
// "info:<code>:<id>", "configure:1011", "start", "stop", "close"); a benchmark
// can turn recording off. A hook runs before every call, so that a test can
// look at the plug-in's state at that moment or make the call throw.
// Thread-safe: the acquisition thread polls while the test thread scripts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "interop/InteropApi.h"
#include "tests/support/CallLog.h"
#include "tests/support/Eventually.h"

class FakeInterop : public InteropApi {
 public:
  struct Frame {
    std::vector<int32_t> counts;
    std::vector<uint32_t> values;
    bool nullCounts = false;
    bool nullValues = false;
  };
  // Calls by name: "initialize", "info", "configure", "start", "stop", "close", "poll".
  using Hook = std::function<void(const char* call)>;
  // Fills the frame handed out by poll number `sequence` (counted over the
  // fake's life); false: no frame at this poll.
  using FrameMaker = std::function<bool(int64_t sequence, Frame& frame)>;
  using Answerer = std::function<const char*(const char* id, int32_t code)>;

  explicit FakeInterop(CallLog* log = nullptr) : log(log ? log : &ownLog) {}

  // Discovery script. `rates` may be left out on purpose (a null sampleRates).
  void SetEntries(std::string list, std::vector<double> rates, int32_t blocks = 1, bool withRates = true) {
    std::lock_guard<std::mutex> lock(mutex);
    entryList = std::move(list);
    sampleRates = std::move(rates);
    blockCount = blocks;
    ratesGiven = withRates;
  }
  void Answer(const std::string& id, int32_t code, std::string answer) {
    std::lock_guard<std::mutex> lock(mutex);
    answers[{id, code}] = std::move(answer);
  }
  // Answers every information request instead of the table; the text must
  // stay valid until discovery ends.
  void AnswerWith(Answerer answerer) {
    std::lock_guard<std::mutex> lock(mutex);
    answer = std::move(answerer);
  }
  // Frames handed out by PollData, one per poll, oldest first.
  void QueueFrame(Frame frame) {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(std::move(frame));
  }
  void MakeFramesWith(FrameMaker maker) {
    std::lock_guard<std::mutex> lock(mutex);
    makeFrame = std::move(maker);
  }
  void SetConfigureResult(bool result) {
    std::lock_guard<std::mutex> lock(mutex);
    configureResult = result;
  }
  // Runs before every call, without the fake's lock held.
  void BeforeEachCall(Hook hook) {
    std::lock_guard<std::mutex> lock(mutex);
    before = std::move(hook);
  }
  void SetRecording(bool on) { recording = on; }

  // Blocks until `n` polls have been made, with or without a frame.
  bool WaitForPolls(size_t n, int timeoutMs = testing_support::kLongestWaitMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return polled.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return polls >= n; });
  }
  size_t Polls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return polls;
  }
  int64_t FramesHandedOut() const {
    std::lock_guard<std::mutex> lock(mutex);
    return handedOut;
  }
  std::vector<std::chrono::steady_clock::time_point> PollTimes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pollTimes;
  }
  CallLog& Log() { return *log; }

  const char* Initialize(KavrenMetadataBuf* metadata, int32_t mode, int32_t revision, bool enable) override {
    Before("initialize");
    std::lock_guard<std::mutex> lock(mutex);
    Record("initialize:" + std::to_string(mode) + "," + std::to_string(revision) + "," + (enable ? "1" : "0"));
    metadata->blockCount = blockCount;
    metadata->sampleRates = ratesGiven ? sampleRates.data() : nullptr;
    return entryList.c_str();
  }
  const char* InfoRequest(const char* id, int32_t code) override {
    Before("info");
    std::lock_guard<std::mutex> lock(mutex);
    if (recording) Record("info:" + std::to_string(code) + ":" + id);
    if (answer) return answer(id, code);
    auto it = answers.find({id, code});
    if (it == answers.end()) return "";
    return it->second.c_str();
  }
  bool Configure(bool mode, bool start, bool stop, bool outputs) override {
    Before("configure");
    std::lock_guard<std::mutex> lock(mutex);
    Record(std::string("configure:") + (mode ? "1" : "0") + (start ? "1" : "0") + (stop ? "1" : "0") +
           (outputs ? "1" : "0"));
    return configureResult;
  }
  void Start() override {
    Before("start");
    Record("start");
  }
  void Stop() override {
    Before("stop");
    Record("stop");
  }
  void Close() override {
    Before("close");
    Record("close");
  }
  bool PollData(KavrenFrameBuf* frame) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++polls;
      pollTimes.push_back(std::chrono::steady_clock::now());
    }
    polled.notify_all();
    Before("poll");  // after the count, so that a poll the hook makes throw is counted
    std::lock_guard<std::mutex> lock(mutex);
    bool delivered = false;
    if (!frames.empty()) {
      current = std::move(frames.front());
      frames.pop_front();
      delivered = true;
    } else if (makeFrame) {
      current = Frame{};
      delivered = makeFrame(handedOut, current);
    }
    if (delivered) {
      ++handedOut;
      frame->counts = current.nullCounts ? nullptr : current.counts.data();
      frame->values = current.nullValues ? nullptr : current.values.data();
    }
    return delivered;
  }

 private:
  void Before(const char* call) {
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      hook = before;
    }
    if (hook) hook(call);
  }
  void Record(std::string call) {
    if (recording) log->Add(std::move(call));
  }

  CallLog ownLog;
  CallLog* const log;
  std::atomic<bool> recording{true};  // atomic: set by the test, read on the plug-in's threads
  mutable std::mutex mutex;           // guards everything below
  std::condition_variable polled;
  std::string entryList;
  std::vector<double> sampleRates;
  int32_t blockCount = 1;
  bool ratesGiven = true;
  std::map<std::pair<std::string, int32_t>, std::string> answers;
  Answerer answer;
  std::deque<Frame> frames;
  FrameMaker makeFrame;
  Frame current;  // the last frame handed out; valid until the next poll
  bool configureResult = true;
  Hook before;
  size_t polls = 0;
  int64_t handedOut = 0;
  std::vector<std::chrono::steady_clock::time_point> pollTimes;
};
