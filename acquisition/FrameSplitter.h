// Cuts one polled frame into one block per device and hands each block to its
// device, which writes it to the host on a delivery thread of its own.
//
// Devices pair with counts and blocks by their catalogue position, so the
// blocks of devices the host refused are skipped over, not handed to their
// neighbours. Counts a device cannot take never write out of bounds: a block
// larger than the device's buffer grows the buffer and is delivered whole; a
// negative count, a count with no values behind it, no memory for a grown
// buffer or no thread for its delivery drops that device's frame (counted,
// and logged once per device and kind) without disturbing the others.
// Nothing here throws.
#pragma once

#include <atomic>
#include <cstdint>

#include "catalogue/DeviceCatalogue.h"
#include "device/DeviceList.h"
#include "interop/KavrenInterop.h"

// A frame that is dropped waits, as a delivered one does, for the device's
// slot: its samples are passed over only once the frame before it has taken
// its index, so that it never moves an index a write is still to read.
//
// Runs on the acquisition thread. `devices` are in catalogue order and their
// positions are below catalogue.size(); `frame.counts` has catalogue.size()
// entries. Once the cycle ends (the devices' hand-offs are cancelled) no
// further block is handed over or passed over.
void HandOverFrame(const KavrenFrameBuf& frame, const DeviceVector& devices, const DeviceCatalogue& catalogue) noexcept;

// Takes the device's slot, fills its frame with `count` values from `block`
// and starts its delivery thread. Waits for as long as the device's previous
// delivery takes, or until the hand-off is cancelled: then false, with
// nothing handed or passed over.
bool HandOverBlock(vDevice& device, const uint32_t* block, int32_t count, int32_t channelCount) noexcept;

// Waits for every delivery of every device to end, but the caller's own.
void JoinDeliveries(const DeviceVector& devices) noexcept;
