// Cuts one polled frame into one block per device and hands each block to its
// device, which writes it to the host on a delivery thread of its own.
//
// Devices pair with counts and blocks by their catalogue position, so the
// blocks of devices the host refused are skipped over, not handed to their
// neighbours. Counts a device cannot take never write out of bounds: a block
// larger than the device's buffer grows the buffer and is delivered whole; a
// negative count, or a count with no values behind it, drops that device's
// frame (counted, and logged once per device and kind) without disturbing the
// blocks of the others.
#pragma once

#include <cstdint>

#include "catalogue/DeviceCatalogue.h"
#include "interop/KavrenInterop.h"
#include "device/DeviceList.h"

// Runs on the acquisition thread. `devices` are in catalogue order and their
// positions are below catalogue.size(); `frame.counts` has catalogue.size()
// entries.
void HandOverFrame(const KavrenFrameBuf& frame, const DeviceVector& devices, const DeviceCatalogue& catalogue);

// Takes the device's slot, fills its frame with `count` values from `block`
// and starts its delivery thread. Waits for as long as the device's previous
// delivery takes.
void HandOverBlock(vDevice& device, const uint32_t* block, int32_t count, int32_t channelCount);

// Waits for the last delivery of every device to end.
void JoinDeliveries(const DeviceVector& devices);
