// Injected faults (KAVREN_SIM_FAULT): malformed frames and oversized discovery
// answers, to test how the plug-in copes with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simulator/SystemModel.h"

namespace kavrensim {

constexpr int64_t kDefaultFaultEvery = 10;
constexpr size_t kLongTextBytes = 65536;
constexpr int32_t kManyEntriesSensors = 1024;  // 4,096 entries of 4 channels

struct FaultSet {
  // Frame faults: every Nth frame handed out (sequence N−1, 2N−1, ...); 0 = off.
  int64_t oversizeEvery = 0;  // position 0 carries twice its samples (at least one); the next frame follows them
  int64_t negativeEvery = 0;  // position 0 has count −1 and no values
  int64_t noValuesEvery = 0;  // counts as usual, values null: those samples are lost
  int64_t queueFrames = 0;    // the ready queue holds this many frames; 0 = its own size
  // Discovery faults, applied at kavren_initialize.
  bool longTexts = false;     // every answer exactly kLongTextBytes long
  bool longIds = false;       // every sensor key exactly kLongTextBytes long
  bool manyEntries = false;   // 4,096 entries instead of the preset's
  std::string name = "none";  // normalised, with a note on anything not understood
  // The items not understood, as given.
  std::vector<std::string> unknown;
};

// "oversize", "oversize:5", "negative[:N]", "novalues[:N]", "queue:N",
// "longtexts", "longids", "entries4096", comma-separated; "", "none" for none.
FaultSet ParseFaults(const std::string& text);

// Applies the discovery faults to a finished model and finishes it again.
void ApplyDiscoveryFaults(const FaultSet& faults, SystemModel& model);

// True when frame `sequence` is hit by a fault that recurs every `every` frames.
inline bool FaultHits(int64_t every, int64_t sequence) { return every > 0 && sequence % every == every - 1; }

}  // namespace kavrensim
