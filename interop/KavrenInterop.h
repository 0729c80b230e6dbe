// The sensor maker's interop library (KavrenAPI_Interop) as this plug-in
// imports it: seven C functions and two records passed by reference.
//
// What the library returns stays the library's: texts are copied at once,
// frame arrays are read before the next poll, nothing is freed by a caller.
// Texts it returns are NUL-terminated and never null.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(KAVREN_INTEROP_BUILD)
#define KAVREN_INTEROP_API __declspec(dllexport)
#else
#define KAVREN_INTEROP_API __declspec(dllimport)
#endif
#else
#define KAVREN_INTEROP_API __attribute__((visibility("default")))
#endif

extern "C" {

// Filled by kavren_initialize. 24 bytes on 64-bit targets.
struct KavrenMetadataBuf {
  int32_t blockCount;  // factor of the samples-per-frame rule
  uint8_t unread[12];
  const double* sampleRates;  // one rate in Hz per entry of the entry list, in list order
};

// Filled by kavren_pollData. 24 bytes on 64-bit targets.
struct KavrenFrameBuf {
  uint8_t unread[8];
  const int32_t* counts;  // one value count per catalogue position
  const void* values;     // 4-byte values, one block per position, back to back
};

// Returns the entry list: entry identifiers, each followed by "|". What the
// library makes of `mode`, `revision` and `enable` is its own; the plug-in
// always passes the values of KavrenArguments.
KAVREN_INTEROP_API const char* kavren_initialize(KavrenMetadataBuf* metadata, int32_t mode, int32_t revision,
                                                 bool enable);
KAVREN_INTEROP_API const char* kavren_infoRequest(const char* id, int32_t code);
KAVREN_INTEROP_API bool kavren_configure(bool mode, bool startTrigger, bool stopTrigger, bool triggerOutputs);
KAVREN_INTEROP_API void kavren_start();
KAVREN_INTEROP_API void kavren_stop();
KAVREN_INTEROP_API void kavren_close();
// True: a new frame with one count per catalogue position.
KAVREN_INTEROP_API bool kavren_pollData(KavrenFrameBuf* frame);

}  // extern "C"

// Information codes of kavren_infoRequest.
namespace KavrenInfo {
constexpr int32_t kName = 0;       // of a sensor key: sensor name; of an entry: channel name
constexpr int32_t kUnit = 2;       // of an entry: unit name
constexpr int32_t kDeviceKey = 3;  // of an entry: the host device it belongs to
constexpr int32_t kLabel = 9;      // of a sensor key: sensor label
}  // namespace KavrenInfo

// The fixed arguments the plug-in passes.
namespace KavrenArguments {
constexpr int32_t kInitializeMode = 2;
constexpr int32_t kInitializeRevision = 1;
constexpr bool kInitializeEnable = true;
constexpr bool kConfigureMode = true;
}  // namespace KavrenArguments

#if INTPTR_MAX == INT64_MAX
static_assert(sizeof(KavrenMetadataBuf) == 24, "metadata record is 24 bytes");
static_assert(offsetof(KavrenMetadataBuf, blockCount) == 0, "blockCount at offset 0");
static_assert(offsetof(KavrenMetadataBuf, sampleRates) == 16, "sampleRates at offset 16");
static_assert(sizeof(KavrenFrameBuf) == 24, "frame record is 24 bytes");
static_assert(offsetof(KavrenFrameBuf, counts) == 8, "counts at offset 8");
static_assert(offsetof(KavrenFrameBuf, values) == 16, "values at offset 16");
#endif
