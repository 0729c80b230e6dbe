// Discovery: asks the interop library for its entries and groups them into
// host devices, outputs and components.
//
// Every entry is one channel and becomes one component; consecutive entries
// with the same sensor key (the entry up to its first "+") form a run, and a
// run's entries share one output named "<sensor name> (<sensor label>)";
// every distinct device key becomes one device. A device keeps the sample rate
// of its first entry and an output the unit of its first entry.
//
// The requests for one entry E with sensor key S are made in this order:
// code 2 on E; codes 0 and 9 on S, only when a run starts; code 0 on E; code 3
// on E. The first entry always starts a run, also when its sensor key is
// empty, so that it gets an output name and label of its own.
//
// Returns the new catalogue; the caller replaces its old one only after every
// request has been answered. `metadata` is zero-filled, then filled by the
// library.
#pragma once

#include <string>

#include "catalogue/DeviceCatalogue.h"
#include "interop/InteropApi.h"

DeviceCatalogue BuildCatalogue(InteropApi& interop, KavrenMetadataBuf& metadata);

// "EMG 12" gives "EMG": a last word made only of the digits 0 to 9 is dropped;
// every other name stays whole.
std::string ChannelLabel(const std::string& channelName);
