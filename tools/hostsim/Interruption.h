// SIGINT and SIGTERM end a run early but cleanly: the handler only notes the
// signal, and the host's loops look at it.
#pragma once

namespace hostsim {

// Installs the handler for SIGINT and SIGTERM.
void StopOnInterruption();
// The signal that asked the run to stop (SIGINT, SIGTERM), 0 while none did.
int StopSignal();
// How many such signals came; a second one cuts the wait at the end short.
int StopSignals();
// "SIGINT", "SIGTERM".
const char* SignalName(int signal);
// For tests: as if `signal` had come.
void RequestStop(int signal);
void ClearStopRequest();

}  // namespace hostsim
