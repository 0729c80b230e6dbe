/*
 * Stores what a device declares and answers each call that takes a result. The value is stored
 * before the answer is given, so a refused declaration is on record too.
 */
#include "tools/hostsim/SessionDeclarationRecord.h"

namespace hostsim {

void SessionDeclarationRecord::Answer(MocapDigitalDevice::IHostResult** result, const char* call) {
  // Null stands for success. A caller that passes no place for a result gets none, and then
  // nothing is issued in the ledger either.
  if (result != nullptr) *result = failEveryCall_ ? ledger_.Issue(std::string("host refuses ") + call) : nullptr;
}

void SessionDeclarationRecord::SetSamplePeriod(MocapDigitalDevice::IHostResult** result, int64_t period) {
  samplePeriod = period;
  Answer(result, "SetSamplePeriod");
}

void SessionDeclarationRecord::DeclareTrigger(MocapDigitalDevice::IHostResult** result, const char* name, int32_t a,
                                              int32_t b, int32_t c, int32_t d, bool flag) {
  triggers.push_back(DeclaredTrigger{name != nullptr ? name : "(null)", a, b, c, d, flag});
  Answer(result, "DeclareTrigger");
}

void SessionDeclarationRecord::SetValueCount(MocapDigitalDevice::IHostResult** result, int32_t count) {
  valueCount = count;
  Answer(result, "SetValueCount");
}

}  // namespace hostsim
