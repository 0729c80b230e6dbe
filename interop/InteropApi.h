// The interop library behind a small interface, so that the product code can
// run against the linked library in the plug-in and against in-memory or
// fault-injecting fakes in tests. Each operation has the contract of the
// kavren_* function of the same name (KavrenInterop.h).
#pragma once

#include <cstdint>

#include "interop/KavrenInterop.h"

class InteropApi {
 public:
  virtual ~InteropApi() = default;
  virtual const char* Initialize(KavrenMetadataBuf* metadata, int32_t mode, int32_t revision, bool enable) = 0;
  virtual const char* InfoRequest(const char* id, int32_t code) = 0;
  virtual bool Configure(bool mode, bool startTrigger, bool stopTrigger, bool triggerOutputs) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Close() = 0;
  virtual bool PollData(KavrenFrameBuf* frame) = 0;
  // Null while the library can be called. Otherwise the one line for the
  // host's log saying why not; the operations then stand for a system
  // without sensors and call nothing of the library.
  virtual const char* Unusable() const noexcept { return nullptr; }
  // Null, or the line for the host's log naming the library file bound and
  // its version, where the plug-in chose the file itself.
  virtual const char* Bound() const noexcept { return nullptr; }
};

// The library the plug-in is linked against. Only the plug-in's own binary
// provides it: the product library leaves the kavren_* symbols to the link.
// Where the build delay-loads the library (the Microsoft-ABI builds), it is
// found at the first call, by full path (the plug-in's own folder, then the
// system folders, then PATH's absolute folders), never while the host loads
// the plug-in.
InteropApi& LinkedInterop();

// Lets go of the library found by LinkedInterop, if any. Only at unload,
// when nothing of the plug-in runs or will call it again.
void ReleaseLinkedInterop() noexcept;
