// The host devices that discovery found, in the order in which their device
// keys first occur in the interop library's entry list. Position i is also
// count i of every frame and the catalogue position of the device built for
// entry i, so the order is part of the contract with the interop library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Texts are byte strings exactly as the interop library returned them.
struct CatalogueOutput {
  std::string name;
  std::string unit;  // unit name of the output's first entry
  std::vector<std::string> components;
};

struct CatalogueDevice {
  std::string name;          // the device key; also the host device's name
  double sampleRate = 0.0;   // Hz, of the device's first entry
  int32_t channelCount = 0;  // entries in the device = components over all outputs
  std::vector<CatalogueOutput> outputs;
};

using DeviceCatalogue = std::vector<CatalogueDevice>;
