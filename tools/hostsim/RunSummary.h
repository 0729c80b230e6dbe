// The end of a run: the table per device, the verdict, and the
// machine-readable summary for benchmarks.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/hostsim/CycleOutcome.h"

namespace hostsim {

void PrintCycleSummary(const CycleOutcome& outcome, std::ostream& out);
// The worst of the cycles' verdicts.
Verdict OverallVerdict(const std::vector<CycleOutcome>& cycles);
// "RESULT: PASS ...", "RESULT: LOSS ..." or "RESULT: FAIL ..." over every
// cycle; "RESULT: INTERRUPTED by SIGINT ...; what streamed until then: ..."
// for a run a signal ended.
void PrintVerdict(const std::vector<CycleOutcome>& cycles, std::ostream& out);
// The problem of a file not written whole ("PATH: reason"), or "".
std::string WriteJsonSummary(const std::vector<CycleOutcome>& cycles, const std::string& path);

}  // namespace hostsim
