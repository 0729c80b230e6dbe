// When the plug-in's polls hand out frames, seen without the interop
// library's help, so that poll-to-write latency is measured against a
// maker's library as well as against the simulated one.
//
// The host simulator puts itself between the plug-in and kavren_pollData:
// on Windows by the plug-in's import table or, where the plug-in delay-loads
// the library, its delay-import table, which Install rewrites for that one
// function; elsewhere by exporting kavren_pollData from the program
// (PollInterposer.cpp, linked into kavren_hostsim only, with
// PollInterposer.list), which the loader binds the plug-in's import to ahead
// of the library's, and which calls the library's own.
#pragma once

#include <cstdint>

#include "interop/KavrenInterop.h"
#include "tools/hostsim/LibraryLoader.h"

namespace hostsim {

class PollObserver {
 public:
  // Between the freshly loaded plug-in and its interop library, before the
  // plug-in's first poll. False when it cannot be: a program that does not
  // export the function, an import it does not find. Call once per load.
  static bool Install(const LoadedLibrary& plugin);
  // Steady-clock nanoseconds of the latest poll that handed out a frame
  // (its return), 0 before the first since Install.
  static int64_t LatestFramePollNanos();
  // Polls that handed out a frame since Install.
  static int64_t FramePolls();
  // What the plug-in's poll runs instead of the library's.
  static bool ObservedPoll(KavrenFrameBuf* frame);
};

}  // namespace hostsim
