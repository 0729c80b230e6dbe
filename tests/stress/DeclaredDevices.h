// The devices as the plug-in declared them, read back from the recording
// fake definitions, in declaration (catalogue) order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeclaredDevice {
  std::string name;
  int32_t outputs = 0;
  int32_t components = 0;
};

inline std::vector<DeclaredDevice> DeclaredDevices(const std::vector<std::string>& calls) {
  std::vector<DeclaredDevice> devices;
  for (const std::string& call : calls) {
    if (call.rfind("device:", 0) == 0) {
      // "device:<maker>|<name>|..."
      const size_t from = call.find('|') + 1;
      devices.push_back({call.substr(from, call.find('|', from) - from)});
    } else if (!devices.empty() && call.rfind("output:", 0) == 0) {
      ++devices.back().outputs;
    } else if (!devices.empty() && call.rfind("component:", 0) == 0) {
      ++devices.back().components;
    }
  }
  return devices;
}
