// The host calls a plug-in's IDevice by virtual-table slot. This calls every
// IDevice function on an object whose table was built by hand, one recorder
// per slot, and checks the slot each call lands in and that the object
// arrives as the first argument. The expected slot is the function's place in
// the contract order after the destructor's slots: one under the Microsoft ABI
// (the host's compiler), two under the Itanium ABI (GCC and Clang, MinGW
// included), whose destructor has a complete and a deleting entry.
//
// Built by MSVC this is the host's view; built by MinGW it shows the table a
// MinGW plug-in offers, which the host's compiler would not expect.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "host/HostInterfaces.h"

namespace {

using MocapDigitalDevice::IDevice;

#if defined(_MSC_VER)
constexpr const char* kAbi = "Microsoft";
constexpr int kDestructorSlots = 1;
#else
constexpr const char* kAbi = "Itanium";
constexpr int kDestructorSlots = 2;
#endif

constexpr int kTableSize = 12;

// The hand-built object below stands for an IDevice only while an IDevice is
// a table pointer and nothing else, with the destructor in the table.
static_assert(sizeof(IDevice) == sizeof(void*), "IDevice holds a table pointer only");
static_assert(std::has_virtual_destructor_v<IDevice>, "IDevice's destructor is in its table");

// Written by the recorders, read by the check: single-threaded.
int lastSlot = -1;
const void* lastSelf = nullptr;

// Every slot takes the object first; the arguments after it, if any, are
// left unread, which both x64 calling conventions allow.
template <int Slot>
std::intptr_t RecordSlot(const void* self) {
  lastSlot = Slot;
  lastSelf = self;
  return 0;
}

template <int... Slots>
void FillTable(const void** table, std::integer_sequence<int, Slots...>) {
  ((table[Slots] = reinterpret_cast<const void*>(&RecordSlot<Slots>)), ...);
}

struct SlotCase {
  const char* function;
  int expectedSlot;
  std::function<void(IDevice&)> call;
};

}  // namespace

int main() {
  const void* table[kTableSize];
  FillTable(table, std::make_integer_sequence<int, kTableSize>{});
  // The object as the host sees an IDevice: a table pointer and nothing else.
  // Written byte-wise so the compiler cannot assume the table pointer and the
  // object's own are different memory.
  alignas(IDevice) unsigned char object[sizeof(void*)];
  const void* const* tablePointer = table;
  std::memcpy(object, &tablePointer, sizeof tablePointer);
  IDevice& device = *std::launder(reinterpret_cast<IDevice*>(object));

  int32_t status = 0;
  bool declareRequested = false;
  const SlotCase cases[] = {
      {"Attach", kDestructorSlots + 0, [](IDevice& d) { d.Attach(nullptr); }},
      {"ProcessCommands", kDestructorSlots + 1, [](IDevice& d) { d.ProcessCommands(); }},
      {"DeclareSession", kDestructorSlots + 2, [](IDevice& d) { d.DeclareSession(1, nullptr); }},
      {"OpenSession", kDestructorSlots + 3, [](IDevice& d) { d.OpenSession(); }},
      {"SoftwareStart", kDestructorSlots + 4, [](IDevice& d) { d.SoftwareStart(); }},
      {"CloseSession", kDestructorSlots + 5, [](IDevice& d) { d.CloseSession(); }},
      {"QueryStatus", kDestructorSlots + 6, [&](IDevice& d) { d.QueryStatus(&status, &declareRequested); }},
      // Destroying the object in place runs the destructor through its first
      // slot under both ABIs (the Microsoft one passes "do not free").
      {"~IDevice", 0, [](IDevice& d) { d.~IDevice(); }},
  };

  int failures = 0;
  for (const SlotCase& c : cases) {
    lastSlot = -1;
    lastSelf = nullptr;
    c.call(device);
    const bool ok = lastSlot == c.expectedSlot && lastSelf == object;
    if (!ok) ++failures;
    std::printf("%s %-16s slot %d, expected %d%s\n", ok ? "ok  " : "FAIL", c.function, lastSlot, c.expectedSlot,
                lastSelf == object ? "" : ", object not passed first");
  }
  std::printf("IDevice slots checked under the %s ABI\n", kAbi);
  std::printf("slot-order: %d passed, %d failed\n", static_cast<int>(sizeof cases / sizeof cases[0]) - failures,
              failures);
  return failures == 0 ? 0 : 1;
}
