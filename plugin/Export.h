// Marks the seven entry points the host looks up by their undecorated names.
#pragma once

#if defined(_WIN32)
#define KAVREN_EXPORT extern "C" __declspec(dllexport)
#else
#define KAVREN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
