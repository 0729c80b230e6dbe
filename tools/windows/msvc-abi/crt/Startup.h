// Between the module's tables (startup.cpp) and its entry points.
#pragma once

extern "C" {
typedef void(__cdecl* kavren_crt_function)(void);
typedef int(__cdecl* kavren_crt_status_function)(void);

// Runs the module's C initialisers and C++ constructors; false when one fails.
bool kavren_crt_initialize();
// Runs what the module registered with atexit and its static destructors.
void kavren_crt_terminate();
}
