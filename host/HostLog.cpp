#include "host/HostLog.h"

#include <exception>

namespace HostLog {

void Write(ViconDigitalDevice::IHostServices* host, const std::string& text, int32_t level) noexcept {
  if (host == nullptr) return;
  try {
    host->Log(text.c_str(), level);
  } catch (...) {
    // A host whose log throws has nowhere left to report to.
  }
}

void CurrentException(ViconDigitalDevice::IHostServices* host, const char* where) noexcept {
  try {
    std::string text = std::string("Kavren: ") + where + " failed: ";
    try {
      throw;
    } catch (const std::exception& e) {
      text += e.what();
    } catch (...) {
      text += "unknown error";
    }
    Write(host, text, kError);
  } catch (...) {
    // Out of memory while reporting: nothing more can be done safely.
  }
}

}  // namespace HostLog
