// Extras of the simulated sensor system, outside the interop library's seven
// functions. A checker (the host simulator, tests) finds them with dlsym /
// GetProcAddress or links them directly; the plug-in never uses them, and the
// maker's real library does not have them.
//
// Frame layout of the simulator: inside each position's block the values are
// sample-major (sample 0 of every channel, then sample 1, ...), the channels
// in the order of the device's components as the plug-in declares them
// (outputs in first-occurrence order, components in entry order). Every value
// is an IEEE-754 float32.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(KAVREN_INTEROP_BUILD)
#define KAVREN_SIM_API __declspec(dllexport)
#else
#define KAVREN_SIM_API __declspec(dllimport)
#endif
#else
#define KAVREN_SIM_API __attribute__((visibility("default")))
#endif

extern "C" {

struct KavrenSimFrameInfo {
  int64_t sequence;            // 0-based count of frames handed out since kavren_initialize
  int64_t readyNanos;          // steady (monotonic) clock, ns: when the frame became ready
  int64_t polledNanos;         // same clock: when kavren_pollData handed it out
  int32_t positionCount;       // number of catalogue positions (device keys)
  const int64_t* firstSample;  // per position: absolute index of the block's first sample
  const int32_t* counts;       // per position: number of values in the block
};

// "simulated sensor system <version>".
KAVREN_SIM_API const char* kavrensim_version();

// A frame already handed out by kavren_pollData, by its sequence number. False
// when it is unknown: not handed out yet, or older than the history kept (the
// most recent 65,536 frames). The arrays stay valid until the next call.
KAVREN_SIM_API bool kavrensim_frameInfo(int64_t sequence, KavrenSimFrameInfo* info);

// The bits of the value that channel `channel` (0-based, in component order) of
// the device at `position` carries at absolute sample `sample`. False for a
// position or channel that does not exist.
KAVREN_SIM_API bool kavrensim_value(int32_t position, int32_t channel, int64_t sample, uint32_t* bits);

// Frames handed out, and frames dropped because the ready queue was full.
KAVREN_SIM_API int64_t kavrensim_framesPolled();
KAVREN_SIM_API int64_t kavrensim_overruns();

// The simulated start signal, for a system configured to wait for one.
KAVREN_SIM_API void kavrensim_startSignal();

// The preset in use (from the KAVREN_SIM_PRESET setting; "default" when unset).
KAVREN_SIM_API const char* kavrensim_presetName();

// --- Controls for tests and checkers (additions of the simulator) ----------

// The preset for the next kavren_initialize, in the syntax of KAVREN_SIM_PRESET.
// Null: back to the environment setting.
KAVREN_SIM_API void kavrensim_setPreset(const char* preset);

// The faults, in the syntax of KAVREN_SIM_FAULT (comma-separated, e.g.
// "oversize:5,longtexts"; "" or "none" for none). Frame faults apply from the
// next poll, discovery faults from the next kavren_initialize. Null: back to the
// environment setting.
KAVREN_SIM_API void kavrensim_setFault(const char* faults);

// The faults in use, normalised (e.g. "oversize:10"; "none").
KAVREN_SIM_API const char* kavrensim_faultName();

// The simulator's clock: steady clock, ns since its epoch, unless frozen by
// kavrensim_setManualClock. Every time stamp of the simulator comes from it.
KAVREN_SIM_API int64_t kavrensim_nowNanos();

// Freezes the simulator's clock at nowNanos (>= 0), e.g. to step pacing in a
// test; a negative value returns to the steady clock. Time never runs
// backwards for the simulator: a frozen time before one it has already used
// counts as that time.
KAVREN_SIM_API void kavrensim_setManualClock(int64_t nowNanos);

// Ready frames thrown away by kavren_stop (not overruns), and the stops of a
// running system that could leave such frames. A stop throws away what the
// sensors sampled since the last poll, which nothing could have taken; the
// untaken ones were already ready at that poll, so a poller that drains the
// queue before it stops leaves none.
KAVREN_SIM_API int64_t kavrensim_framesDiscarded();
KAVREN_SIM_API int64_t kavrensim_framesDiscardedUntaken();
KAVREN_SIM_API int64_t kavrensim_runStops();

// The end of a run: the sensors stop sampling, so no further frame becomes
// ready until the next kavren_start; frames ready so far can still be polled.
KAVREN_SIM_API void kavrensim_endProduction();

// Ready frames not yet handed out, and the kavren_pollData calls since
// kavren_initialize (empty ones included), read at one moment: a call counted
// later than a moment with nothing waiting came back empty, so the caller
// had finished with every frame before it.
KAVREN_SIM_API void kavrensim_queueState(int64_t* framesWaiting, int64_t* pollCalls);

// Catalogue positions of the current initialisation, and the channel count of
// one (0 for a position that does not exist).
KAVREN_SIM_API int32_t kavrensim_positionCount();
KAVREN_SIM_API int32_t kavrensim_channelCount(int32_t position);

// The exact rate of a position's samples, num/den Hz, as its sensors' own
// clock counts them (KAVREN_SIM_CLOCK_PPM moves them against the steady
// clock, not this). False for a position that does not exist.
KAVREN_SIM_API bool kavrensim_sampleRate(int32_t position, int64_t* num, int64_t* den);

}  // extern "C"
