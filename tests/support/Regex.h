// <regex> for the tests. GCC 12, with AddressSanitizer and
// UndefinedBehaviorSanitizer, takes the std::function members of the
// automaton <regex> builds for maybe uninitialized where they are set; with
// warnings as errors that stops the build. Off for that header alone.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
