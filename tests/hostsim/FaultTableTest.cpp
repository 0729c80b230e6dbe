// Fault runs through the real .vdd and the simulated sensor system, each with
// the exact accounting the host simulator makes of it: what was lost and
// where, that every index gap equals the samples lost before it, that no
// sample is misplaced, the verdict, and the lines the plug-in logs while it
// happens (the first at once, then at most every ten seconds).
//
// The program's own pthread_create stands in front of the C library's (it is
// exported to the plug-in), so that a run can refuse the plug-in's delivery
// threads.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/hostsim/HostCycle.h"
#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/ProgramEnvironment.h"

namespace {

// Every Nth thread the plug-in starts after its first (the acquisition
// thread) is refused; 0: none.
std::atomic<int64_t> refuseEvery{0};
std::atomic<int64_t> pluginThreads{0};
std::atomic<int64_t> refused{0};

bool StartsInThePlugin(void* (*routine)(void*)) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(routine), &info) != 0 && info.dli_fname != nullptr &&
         std::string(info.dli_fname).find("KavrenQuiven.vdd") != std::string::npos;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attributes,
                                                                     void* (*routine)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int64_t every = refuseEvery.load();
  if (every > 0 && StartsInThePlugin(routine)) {
    const int64_t n = pluginThreads.fetch_add(1);
    if (n > 0 && n % every == 0) {
      refused.fetch_add(1);
      return EAGAIN;
    }
  }
  return next(thread, attributes, routine, argument);
}

namespace {

using hostsim::CycleOutcome;
using hostsim::DeviceOutcome;
using hostsim::Verdict;

struct FaultRun {
  CycleOutcome outcome;
  std::vector<std::string> log;   // the plug-in's lines at level 3
  std::vector<std::string> info;  // and at level 1

  size_t LinesAbout(const std::string& device, const std::string& part) const { return Count(log, device, part); }
  size_t InfoAbout(const std::string& device, const std::string& part) const { return Count(info, device, part); }
  static size_t Count(const std::vector<std::string>& lines, const std::string& device, const std::string& part) {
    size_t n = 0;
    for (const auto& line : lines) {
      n += line.find("device " + device + ":") != std::string::npos && line.find(part) != std::string::npos;
    }
    return n;
  }
};

struct FaultCase {
  const char* name;
  const char* fault;  // KAVREN_SIM_FAULT
  std::vector<std::string> options;
  int64_t refuseEveryThread;
  Verdict verdict;
  std::function<void(const FaultRun&)> expect;
};

FaultRun RunCase(const FaultCase& c) {
  hostsim::SetProcessVariable("KAVREN_SIM_FAULT", c.fault);
  refuseEvery.store(c.refuseEveryThread);
  pluginThreads.store(0);
  refused.store(0);
  const std::string out = std::string("fault-table-") + c.name;
  std::vector<std::string> words = {"kavren_hostsim", "--preset", "small", "--quiet", "--no-plot", "--out", out};
  words.insert(words.end(), c.options.begin(), c.options.end());
  std::vector<const char*> argv;
  for (const auto& word : words) argv.push_back(word.c_str());
  std::ostringstream printed;
  const auto options = hostsim::ParseHostOptions(static_cast<int>(argv.size()), argv.data(), printed);
  FaultRun run;
  run.outcome = hostsim::RunHostCycle(*options, KAVREN_PLUGIN_PATH, out, 1, printed);
  refuseEvery.store(0);
  hostsim::SetProcessVariable("KAVREN_SIM_FAULT", "");
  std::ifstream log(out + "/log.txt");
  // Each line: seconds since the load, level, text.
  for (std::string line; std::getline(log, line);) {
    const size_t level = line.find('\t') + 1;
    if (level > 0 && line.compare(level, 6, "error\t") == 0) run.log.push_back(line.substr(level + 6));
    if (level > 0 && line.compare(level, 5, "info\t") == 0) run.info.push_back(line.substr(level + 5));
  }
  return run;
}

// What holds for every run: nothing misplaced or wrong, every gap explained
// by the frames dropped before it, and the verdict.
void ExpectSoundAccounting(const FaultCase& c, const FaultRun& run) {
  EXPECT_EQ(run.outcome.Result(), c.verdict) << "failures: " << ::testing::PrintToString(run.outcome.FailureReasons())
                                             << "; losses: " << ::testing::PrintToString(run.outcome.LossReasons());
  EXPECT_TRUE(run.outcome.shutdownReturned);
  EXPECT_TRUE(run.outcome.pluginUnloaded);
  for (const DeviceOutcome& d : run.outcome.devices) {
    SCOPED_TRACE(d.name);
    const auto& t = d.tally;
    EXPECT_GT(t.frames, 0);
    EXPECT_EQ(t.misplacedSamples, 0) << (t.faults.empty() ? "" : t.faults.front());
    EXPECT_EQ(t.IndexFaults(), 0);
    EXPECT_EQ(t.valuesWrong, 0);
    EXPECT_EQ(t.gaps, 0) << "a gap no loss explains";
    // Each drop leaves its own gap, but drops after the last frame written.
    EXPECT_LE(t.gapsMatchingLoss, t.framesDropped);
    if (t.framesDropped > 1) {
      EXPECT_GE(t.gapsMatchingLoss, 1);
    }
  }
}

const DeviceOutcome& Device(const FaultRun& run, size_t i) { return run.outcome.devices.at(i); }

const FaultCase kCases[] = {
    {"values_missing",
     "novalues:20",
     {"--duration", "3"},
     0,
     Verdict::kLoss,
     [](const FaultRun& run) {
       for (const auto& d : run.outcome.devices) {
         EXPECT_GT(d.tally.framesDropped, 0) << d.name;
         EXPECT_EQ(d.tally.samplesDropped, d.tally.framesDropped * d.tally.frameSamples) << d.name;
         EXPECT_EQ(run.LinesAbout(d.name, "but brought none"), 1u) << "the first at once, once";
         EXPECT_EQ(run.LinesAbout(d.name, "dropped so far"), 0u) << "no running totals before ten seconds";
       }
     }},
    {"negative_count",
     "negative:20",
     {"--duration", "3"},
     0,
     Verdict::kLoss,
     [](const FaultRun& run) {
       const auto& emg = Device(run, 0);
       EXPECT_GT(emg.tally.framesDropped, 0);
       EXPECT_EQ(emg.tally.samplesDropped, emg.tally.framesDropped * emg.tally.frameSamples)
           << "a frame with a negative count passes over the device's frame";
       EXPECT_EQ(run.LinesAbout(emg.name, "reported -1 values"), 1u);
       EXPECT_EQ(Device(run, 1).tally.framesDropped, 0);
     }},
    {"oversized_block",
     "oversize:20",
     {"--duration", "3"},
     0,
     Verdict::kPass,
     [](const FaultRun& run) {
       EXPECT_EQ(run.InfoAbout(Device(run, 0).name, "exceeded its buffer"), 1u) << "delivered whole: information";
       EXPECT_EQ(run.LinesAbout(Device(run, 0).name, "exceeded its buffer"), 0u);
       EXPECT_GT(Device(run, 0).tally.maxFrameValueCount, Device(run, 0).tally.minFrameValueCount);
     }},
    {"delivery_thread_refused",
     "",
     {"--duration", "3"},
     25,
     Verdict::kLoss,
     [](const FaultRun& run) {
       int64_t dropped = 0;
       for (const auto& d : run.outcome.devices) {
         dropped += d.tally.framesDropped;
         if (d.tally.framesDropped > 0) {
           EXPECT_EQ(run.LinesAbout(d.name, "a delivery thread could not be started"), 1u);
         }
       }
       EXPECT_GT(refused.load(), 0);
       EXPECT_EQ(dropped, refused.load()) << "every refused thread is one dropped frame, and only those";
     }},
    // The plug-in cannot see frames its sensor system lost: every later
    // sample sits early in the host's timeline, which fails the run.
    {"slow_writes_overflow_the_queue",
     "queue:16",
     {"--duration", "3", "--slow-write-ms", "50"},
     0,
     Verdict::kFail,
     [](const FaultRun& run) {
       EXPECT_GT(run.outcome.overruns, 0);
       EXPECT_GT(run.outcome.FramesLostInSystem(), 0);
       const std::vector<std::string> reasons = run.outcome.FailureReasons();
       ASSERT_EQ(reasons.size(), run.outcome.devices.size()) << ::testing::PrintToString(reasons);
       for (const auto& reason : reasons) EXPECT_NE(reason.find("samples displaced"), std::string::npos) << reason;
       for (const auto& d : run.outcome.devices) {
         EXPECT_EQ(d.tally.framesDropped, 0) << "the sensor system loses them, the plug-in drops none";
         EXPECT_GT(d.samplesLostInSystem, 0);
         EXPECT_EQ(d.samplesOverrun, run.outcome.overruns * d.tally.frameSamples);
         EXPECT_EQ(d.tally.IndexFaults(), 0) << "the index runs on without a gap: that is the displacement";
         EXPECT_LE(run.InfoAbout(d.name, "held"), 1u) << "no more than once in ten seconds";
         EXPECT_EQ(run.LinesAbout(d.name, "held"), 0u) << "a wait loses nothing by itself: information";
         // The plug-in's own estimate, from its clock, at Shutdown: the
         // right order of magnitude.
         long long missing = -1;
         for (const auto& line : run.log) {
           const std::string head = "Kavren: device " + d.name + ": ";
           if (line.rfind(head, 0) == 0 && line.find("never reached the plug-in in all") != std::string::npos)
             missing = std::stoll(line.substr(head.size()));
         }
         EXPECT_GE(missing, d.samplesOverrun / 2) << "the plug-in's total of samples that never reached it";
         EXPECT_LE(missing, d.samplesOverrun * 2);
       }
       // The first device's slot holds the thread back; by then the others' are free.
       EXPECT_EQ(run.InfoAbout(Device(run, 0).name, "held the next frame back"), 1u) << "at once";
     }},
    {"failing_writes",
     "",
     {"--duration", "2", "--fail-writes", "1"},
     0,
     // Lost to the host, though the plug-in counts them delivered: no sample moves.
     Verdict::kLoss,
     [](const FaultRun& run) {
       for (const auto& d : run.outcome.devices) {
         EXPECT_EQ(d.failedWrites, d.tally.frames) << d.name;
         EXPECT_EQ(d.failedWriteSamples, d.tally.samplesPerChannel) << d.name;
       }
     }},
    {"restart_during_a_slow_write",
     "",
     {"--duration", "3", "--slow-write-ms", "25", "--slow-write-every", "8", "--restart-at", "1.5"},
     0,
     Verdict::kPass,
     [](const FaultRun& run) {
       for (const auto& d : run.outcome.devices) EXPECT_GE(d.tally.restarts, 2) << d.name;
     }},
    // Long enough for the running totals: one line, ten seconds after the first.
    {"drops_that_go_on",
     "novalues:5",
     {"--duration", "12"},
     0,
     Verdict::kLoss,
     [](const FaultRun& run) {
       for (const auto& d : run.outcome.devices) {
         EXPECT_EQ(run.LinesAbout(d.name, "but brought none"), 1u) << d.name;
         EXPECT_EQ(run.LinesAbout(d.name, "dropped so far"), 1u) << d.name;
       }
     }},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, AccountsForEverySample) {
  const FaultCase& c = GetParam();
  const FaultRun run = RunCase(c);
  ASSERT_FALSE(run.outcome.devices.empty());
  ExpectSoundAccounting(c, run);
  c.expect(run);
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
