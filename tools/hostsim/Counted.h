// A count with its noun in the number it takes: "1 frame", "2 frames".
#pragma once

#include <cstdint>
#include <string>

namespace hostsim {

inline std::string Counted(int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace hostsim
