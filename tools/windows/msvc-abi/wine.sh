#!/bin/sh
# Runs a program of the Microsoft-ABI build under Wine: CMake's emulator for
# this build (test discovery and every test), and msvc-abi.sh's. The prefix is
# msvc-abi.sh's own unless WINEPREFIX names another. Wine's debugger is off,
# so that a crash ends the program with the exception's status; with it on,
# Wine prints a report and the program's status is 0, which a test would
# count as a pass.
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/kavren/msvc-abi-wine-prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko either: console programs only, and nothing is downloaded.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
exec "$(dirname "$0")/../wine.sh" "$@"
