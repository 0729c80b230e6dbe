// The library as the plug-in and the host simulator see it: the exported
// functions, one process-wide system.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include "interop/KavrenInterop.h"
#include "tools/simulator/SimulatorControl.h"

namespace {

constexpr int64_t kPeriod = 13500000;

// A null value removes the variable. On Windows that is done by storing an empty value, which
// _putenv_s treats as removal.
void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

class InteropExportsTest : public ::testing::Test {
 protected:
  // The exported functions share one process-wide system, so each test first ends whatever run is
  // left and puts clock, faults and preset back to known values. Passing -1 returns to the real
  // clock, which the test that sleeps for 30 ms depends on.
  void SetUp() override {
    kavren_stop();
    kavrensim_setManualClock(-1);
    kavrensim_setFault("");
    kavrensim_setPreset("default");
  }
  // Null withdraws the explicit preset and fault, which leaves the choice to the environment
  // again.
  void TearDown() override {
    kavren_stop();
    kavren_close();
    kavrensim_setManualClock(-1);
    kavrensim_setPreset(nullptr);
    kavrensim_setFault(nullptr);
  }
  KavrenMetadataBuf metadata_{};
};

TEST_F(InteropExportsTest, DiscoveryOfTheDefaultSystem) {
  const std::string list = kavren_initialize(&metadata_, 2, 1, true);
  EXPECT_STREQ(kavrensim_presetName(), "default");
  EXPECT_EQ(list.substr(0, 30), "QVS-41001+EMG|QVS-41001+ACC.X|");
  EXPECT_EQ(list.back(), '|');
  EXPECT_EQ(metadata_.blockCount, 1);
  ASSERT_NE(metadata_.sampleRates, nullptr);
  // 58000/27 Hz and, for the last of the 64 entries, 4000/27 Hz, compared as exact doubles.
  EXPECT_EQ(metadata_.sampleRates[0], 2148.148148148148);
  EXPECT_EQ(metadata_.sampleRates[63], 148.1481481481481);
  EXPECT_STREQ(kavren_infoRequest("QVS-41016", 0), "Quiven EMG Sensor");
  EXPECT_STREQ(kavren_infoRequest("QVS-41016", 9), "16");
  EXPECT_STREQ(kavren_infoRequest("QVS-41016+ACC.Z", 0), "ACC Z");
  EXPECT_STREQ(kavren_infoRequest("QVS-41016+ACC.Z", 2), "METERS_SECOND");
  EXPECT_STREQ(kavren_infoRequest("QVS-41016+EMG", 2), "VOLTS");
  EXPECT_STREQ(kavren_infoRequest("QVS-41016+ACC.Z", 3), "Quiven ACC");
  EXPECT_STREQ(kavren_infoRequest("QVS-41016+EMG", 3), "Quiven EMG");
  // An id with the separator still attached is unknown too, so callers must strip the bar before
  // asking.
  for (const char* unknown : {"", "QVS-99999", "QVS-41016+EMG|"}) {
    const char* answer = kavren_infoRequest(unknown, 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "");
  }
  ASSERT_NE(kavren_infoRequest(nullptr, 0), nullptr);
  EXPECT_STREQ(kavren_infoRequest("QVS-41016", 1), "");
  EXPECT_EQ(kavrensim_positionCount(), 2);
  EXPECT_EQ(kavrensim_channelCount(0), 16);
  EXPECT_EQ(kavrensim_channelCount(1), 48);
  EXPECT_EQ(kavrensim_channelCount(2), 0);
  int64_t num = 0, den = 0;
  ASSERT_TRUE(kavrensim_sampleRate(0, &num, &den));
  // Cross-multiplying compares the fractions without requiring the answer to be in lowest terms.
  EXPECT_EQ(num * 27, 58000 * den);
  ASSERT_TRUE(kavrensim_sampleRate(1, &num, &den));
  EXPECT_EQ(num * 27, 4000 * den);
  EXPECT_FALSE(kavrensim_sampleRate(2, &num, &den));
  EXPECT_FALSE(kavrensim_sampleRate(-1, &num, &den));
}

TEST_F(InteropExportsTest, TextsStayValidUntilTheNextInitialisation) {
  const char* list = kavren_initialize(&metadata_, 2, 1, true);
  // These pointers are kept without copying and read again after a hundred more requests, which
  // would expose answers written into one shared buffer.
  const char* name = kavren_infoRequest("QVS-41001", 0);
  const double* rates = metadata_.sampleRates;
  for (int i = 0; i < 100; ++i) kavren_infoRequest("QVS-41002+ACC.X", i % 10);
  EXPECT_EQ(std::string(list).substr(0, 14), "QVS-41001+EMG|");
  EXPECT_STREQ(name, "Quiven EMG Sensor");
  EXPECT_EQ(rates[0], 2148.148148148148);
}

TEST_F(InteropExportsTest, PacingOnTheManualClockAndValuesThroughTheExtras) {
  const int64_t t0 = 777000000000;
  kavrensim_setManualClock(t0);
  kavrensim_setPreset("small");
  kavren_initialize(&metadata_, 2, 1, true);
  ASSERT_TRUE(kavren_configure(true, false, false, false));
  KavrenFrameBuf frame{};
  EXPECT_FALSE(kavren_pollData(&frame));
  kavren_start();
  ASSERT_TRUE(kavren_pollData(&frame));
  EXPECT_FALSE(kavren_pollData(&frame));
  kavrensim_setManualClock(t0 + 3 * kPeriod);
  EXPECT_EQ(kavrensim_nowNanos(), t0 + 3 * kPeriod);
  // Starts at 1 for the frame taken above; frames 1 to 3 bring it to 4. The poll that ends the
  // loop must leave the buffer alone, since frame 3 is read from it below.
  int64_t polled = 1;
  while (kavren_pollData(&frame)) ++polled;
  EXPECT_EQ(polled, 4);
  EXPECT_EQ(kavrensim_framesPolled(), 4);
  EXPECT_EQ(kavrensim_overruns(), 0);
  KavrenSimFrameInfo info{};
  ASSERT_TRUE(kavrensim_frameInfo(3, &info));
  EXPECT_EQ(info.readyNanos, t0 + 3 * kPeriod);
  EXPECT_EQ(info.polledNanos, t0 + 3 * kPeriod);
  ASSERT_EQ(info.positionCount, 2);
  // The small preset has 2 EMG channels with 29 samples and 6 accelerometer channels with 2
  // samples per frame, giving 58 and 12 values.
  ASSERT_EQ(frame.counts[0], 58);
  ASSERT_EQ(frame.counts[1], 12);
  const auto* values = static_cast<const uint32_t*>(frame.values);
  for (int i = 0; i < 12; ++i) {
    uint32_t bits = 0;
    // Position 1 follows the 58 values of position 0, and its values run through the 6 channels
    // before the next sample: i = 7 is channel 1, one sample after the first.
    ASSERT_TRUE(kavrensim_value(1, i % 6, info.firstSample[1] + i / 6, &bits));
    EXPECT_EQ(values[58 + i], bits) << i;
  }
  // The clock never runs backwards for the simulator.
  kavrensim_setManualClock(t0);
  EXPECT_EQ(kavrensim_nowNanos(), t0 + 3 * kPeriod);
  kavren_stop();
  EXPECT_FALSE(kavren_pollData(&frame));
}

TEST_F(InteropExportsTest, StartSignalThroughTheExtras) {
  const int64_t t0 = 888000000000;
  kavrensim_setManualClock(t0);
  kavren_initialize(&metadata_, 2, 1, true);
  kavren_configure(true, true, false, false);
  kavren_start();
  // A hundred periods pass without a frame because the second argument of kavren_configure made
  // the start wait for a signal.
  kavrensim_setManualClock(t0 + 100 * kPeriod);
  KavrenFrameBuf frame{};
  EXPECT_FALSE(kavren_pollData(&frame));
  kavrensim_startSignal();
  ASSERT_TRUE(kavren_pollData(&frame));
  KavrenSimFrameInfo info{};
  ASSERT_TRUE(kavrensim_frameInfo(0, &info));
  // Frame timing begins at the signal, not at kavren_start.
  EXPECT_EQ(info.readyNanos, t0 + 100 * kPeriod);
}

TEST_F(InteropExportsTest, RealClockFramesComeEvery13AndAHalfMilliseconds) {
  kavren_initialize(&metadata_, 2, 1, true);
  const int64_t before = kavrensim_nowNanos();
  kavren_start();
  boost::this_thread::sleep_for(boost::chrono::milliseconds(30));
  KavrenFrameBuf frame{};
  int64_t polled = 0;
  while (kavren_pollData(&frame)) ++polled;
  const int64_t after =
      boost::chrono::duration_cast<boost::chrono::nanoseconds>(boost::chrono::steady_clock::now().time_since_epoch())
          .count();
  ASSERT_GE(polled, 3);  // frames 0, 1 and 2 are due 27 ms after the start
  KavrenSimFrameInfo first{}, last{};
  ASSERT_TRUE(kavrensim_frameInfo(0, &first));
  ASSERT_TRUE(kavrensim_frameInfo(polled - 1, &last));
  EXPECT_GE(first.readyNanos, before);
  EXPECT_EQ(last.readyNanos - first.readyNanos, (polled - 1) * kPeriod);
  EXPECT_LE(last.readyNanos, last.polledNanos);
  EXPECT_LE(last.polledNanos, after);  // same clock as Boost's steady clock
}

TEST_F(InteropExportsTest, EnvironmentChoosesPresetAndFaults) {
  // SetUp made explicit choices, which would hide the environment; null withdraws them.
  kavrensim_setPreset(nullptr);
  kavrensim_setFault(nullptr);
  SetEnv("KAVREN_SIM_PRESET", "no-such-preset");
  SetEnv("KAVREN_SIM_FAULT", "novalues:1,longtexts");
  kavren_initialize(&metadata_, 2, 1, true);
  EXPECT_STREQ(kavrensim_presetName(), "default (unknown preset \"no-such-preset\")");
  EXPECT_STREQ(kavrensim_faultName(), "novalues:1,longtexts");
  EXPECT_EQ(std::string(kavren_infoRequest("QVS-41001", 9)).size(), 65536u);
  SetEnv("KAVREN_SIM_PRESET", "grouping");
  SetEnv("KAVREN_SIM_FAULT", nullptr);
  kavrensim_setFault(nullptr);
  kavren_initialize(&metadata_, 2, 1, true);
  EXPECT_STREQ(kavrensim_presetName(), "grouping");
  EXPECT_STREQ(kavrensim_faultName(), "none");
  // An explicit choice wins over the environment.
  kavrensim_setPreset("small");
  kavren_initialize(&metadata_, 2, 1, true);
  EXPECT_STREQ(kavrensim_presetName(), "small");
  // Environment variables outlive the test, so this one is removed for those that follow. The
  // checks above are EXPECT, which do not return early, so this line is reached even if one fails.
  SetEnv("KAVREN_SIM_PRESET", nullptr);
}

TEST_F(InteropExportsTest, EnvironmentStartSignalDelayLetsAnUnattendedRunStart) {
  const int64_t t0 = 999000000000;
  kavrensim_setManualClock(t0);
  SetEnv("KAVREN_SIM_START_SIGNAL_MS", "40");
  kavren_initialize(&metadata_, 2, 1, true);
  // The delay is read during kavren_initialize, so removing the variable here does not cancel it.
  SetEnv("KAVREN_SIM_START_SIGNAL_MS", nullptr);
  kavren_configure(true, true, false, false);
  kavren_start();
  KavrenFrameBuf frame{};
  // 40 ms is 40,000,000 ns; one nanosecond less must still yield nothing.
  kavrensim_setManualClock(t0 + 39999999);
  EXPECT_FALSE(kavren_pollData(&frame));
  kavrensim_setManualClock(t0 + 40000000);
  ASSERT_TRUE(kavren_pollData(&frame));
  KavrenSimFrameInfo info{};
  ASSERT_TRUE(kavrensim_frameInfo(0, &info));
  EXPECT_EQ(info.readyNanos, t0 + 40000000);
}

// The plug-in polls, stops and starts on its acquisition thread while host
// threads ask for texts and a checker reads the extras; run under the thread
// sanitizer this shows whether the state is guarded.
TEST_F(InteropExportsTest, CallsFromSeveralThreadsAtOnce) {
  kavren_initialize(&metadata_, 2, 1, true);
  kavren_start();
  std::atomic<bool> done{false};
  boost::thread acquisition([&] {
    KavrenFrameBuf frame{};
    for (int i = 0; i < 3000; ++i) {
      if (kavren_pollData(&frame)) {
        // The volatile copy makes the compiler keep the read of the frame's counts, so the thread
        // sanitizer sees it.
        volatile int32_t sink = frame.counts[0];
        (void)sink;
      }
      // Restarts at i = 499, 999 and so on to 2999, six in all, while the other thread keeps
      // asking.
      if (i % 500 == 499) {
        kavren_stop();
        kavren_configure(true, false, false, false);
        kavren_start();
      }
    }
    done = true;
  });
  boost::thread host([&] {
    while (!done) {
      EXPECT_STREQ(kavren_infoRequest("QVS-41003", 0), "Quiven EMG Sensor");
      KavrenSimFrameInfo info{};
      const int64_t polled = kavrensim_framesPolled();
      if (polled > 0) {
        // The count can only grow between the two calls, since no thread here initialises again,
        // so this frame has already been polled.
        EXPECT_TRUE(kavrensim_frameInfo(polled - 1, &info));
      }
      uint32_t bits = 0;
      // A value can be asked for by position, channel and sample index without that sample having
      // been produced; the polled count serves merely as a changing index.
      EXPECT_TRUE(kavrensim_value(1, 5, polled, &bits));
      kavrensim_overruns();
    }
  });
  acquisition.join();
  host.join();
  // Polling runs far faster than one frame per 13.5 ms, so the queue should not overflow.
  EXPECT_EQ(kavrensim_overruns(), 0);
}

}  // namespace
