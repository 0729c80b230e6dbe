// Linked into kavren_hostsim alone and exported from it (PollInterposer.list):
// the plug-in's import of kavren_pollData binds to this, which hands the call
// to the interop library's own and notes when a frame came (PollObserver).
#include "tools/hostsim/PollObserver.h"

#if !defined(_WIN32)
extern "C" __attribute__((visibility("default"))) bool kavren_pollData(KavrenFrameBuf* frame) {
  return hostsim::PollObserver::ObservedPoll(frame);
}
#endif
