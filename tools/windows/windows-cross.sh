#!/usr/bin/env bash
# The Windows build on a Debian machine: cross-builds KavrenQuiven.vdd, the
# simulated KavrenAPI_Interop.dll and kavren_hostsim.exe with MinGW-w64 (POSIX
# threads), checks what the binaries import and export, checks the host's
# device interface under the Microsoft ABI, and streams the "small" simulated
# system through the plug-in under Wine, checking every sample.
#
# Idempotent: Boost for MinGW and the Wine prefix are built once into the
# user's cache and reused. Run as root on a fresh machine to install the
# Debian packages it needs. The last line says OK or FAILED; the exit code
# agrees.
#
# Environment: KAVREN_WINDOWS_STREAM_SECONDS (default 5) seconds of streaming;
# KAVREN_WINDOWS_TIME_BUDGET (default 1200) seconds for the whole run;
# KAVREN_WINDOWS_TESTS=1 also builds the test suite for Windows (GoogleTest
# built for MinGW, cached) into build/mingw/tests and runs it under Wine.
set -Eeuo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kavren
boost_prefix=$cache/mingw-boost-1.74
header_packages=$cache/mingw-header-packages
googletest_prefix=$cache/mingw-googletest
run_tests=${KAVREN_WINDOWS_TESTS:-0}
build=$repo/build/mingw
stream_seconds=${KAVREN_WINDOWS_STREAM_SECONDS:-5}
started=$SECONDS
deadline=$((SECONDS + ${KAVREN_WINDOWS_TIME_BUDGET:-1200}))

packages=(
  cmake ninja-build g++ clang
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  dpkg-dev bison xz-utils
  nlohmann-json3-dev googletest
)

step="start"
finish() {
  local status=$1
  if [ "$status" -eq 0 ]; then
    echo "windows-cross: OK ($((SECONDS - started)) s)"
  else
    echo "windows-cross: FAILED in step '$step' (exit $status, $((SECONDS - started)) s)"
  fi
}
trap 'finish $?' EXIT

begin() {
  step=$1
  echo "== windows-cross: $step"
}

. "$repo/tools/windows/limited.sh"

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

begin "packages"
mapfile -t missing < <(missing_packages)
needs_source_entries=0
apt-cache showsrc boost1.74 2>/dev/null | grep -q '^Package: boost1.74$' || needs_source_entries=1
if [ "$(id -u)" -ne 0 ]; then
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "not root: install ${missing[*]} first" >&2
    exit 1
  fi
  # Boost's source is needed only when its cached build is missing or stale.
  [ "$needs_source_entries" -eq 0 ] ||
    echo "not root: no deb-src entries added; a Boost rebuild would fail"
elif [ "$needs_source_entries" -eq 1 ] || [ "${#missing[@]}" -gt 0 ]; then
  if [ "$needs_source_entries" -eq 1 ]; then
    bash "$repo/tools/windows/add-debian-source-entries.sh"
  fi
  limited 300 apt-get -o DPkg::Lock::Timeout=120 update -q
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "installing: ${missing[*]}"
    limited 600 env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=120 install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

begin "boost for mingw"
limited 600 bash "$repo/tools/windows/build-mingw-boost.sh" "$boost_prefix"

begin "header-only packages for mingw"
limited 60 bash "$repo/tools/windows/stage-header-packages.sh" "$header_packages" nlohmann-json3-dev

begin "ms abi layout"
limited 120 bash "$repo/tools/windows/check-ms-abi-layout.sh"

begin "configure"
export KAVREN_MINGW_BOOST_ROOT=$boost_prefix
export KAVREN_MINGW_HEADER_PACKAGES=$header_packages
mkdir -p "$build"
(cd "$repo" && limited 300 cmake --preset mingw-cross >"$build/configure.log" 2>&1) || {
  cat "$build/configure.log" >&2
  exit 1
}

begin "build"
limited 600 cmake --build "$build" --parallel "$(nproc)"
# The checks of this folder are a project of their own, built the same way.
checks=$build/windows-checks
limited 120 cmake -S "$repo/tests/windows" -B "$checks" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  --toolchain "$repo/tools/windows/mingw-w64-posix.cmake" >"$build/configure-checks.log" 2>&1 || {
  cat "$build/configure-checks.log" >&2
  exit 1
}
limited 300 cmake --build "$checks" --parallel "$(nproc)"

begin "binaries"
bin=$build/bin
version=$(sed -n 's/.*kFullVersion = "\([0-9.]*\)".*/\1/p' "$build/generated/plugin/Version.h")
limited 60 bash "$repo/tools/windows/check-binaries.sh" "$bin" "$version"

begin "package"
rm -rf "$build/package"
limited 120 cmake --build "$build" --target package >"$build/package.log" 2>&1 || {
  cat "$build/package.log" >&2
  exit 1
}
cmake -DPACKAGE_DIR="$build/package" "-DEXPECTED=KavrenQuiven.vdd;INSTALL.txt" \
  -P "$repo/tests/cmake/CheckPackage.cmake"

begin "field build"
# As a lab builds against the maker's import library: the simulated system
# built on its own, without its extras, given as KAVREN_INTEROP_LIBRARY.
field_interop=$build/field-interop
field=$build/field
limited 120 cmake -S "$repo/tools/simulator/standalone" -B "$field_interop" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  --toolchain "$repo/tools/windows/mingw-w64-posix.cmake" >"$build/configure-field.log" 2>&1 &&
  limited 300 cmake --build "$field_interop" >>"$build/configure-field.log" 2>&1 &&
  limited 120 cmake -S "$repo" -B "$field" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    --toolchain "$repo/tools/windows/mingw-w64-posix.cmake" \
    -DKAVREN_INTEROP_LIBRARY="$field_interop/libKavrenAPI_Interop.dll.a" \
    -DKAVREN_BUILD_TESTS=OFF -DKAVREN_BUILD_BENCHMARKS=OFF >>"$build/configure-field.log" 2>&1 || {
  cat "$build/configure-field.log" >&2
  exit 1
}
limited 600 cmake --build "$field" --target KavrenQuiven kavren_hostsim --parallel "$(nproc)"
if x86_64-w64-mingw32-objdump -p "$field/bin/KavrenAPI_Interop.dll" | grep -q kavrensim_; then
  echo "the field build's KavrenAPI_Interop.dll has the simulator's extras" >&2
  exit 1
fi

begin "wine prefix"
export WINEPREFIX=$cache/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko, and no debugger: a crash must end the program with a failing
# status, not with a backtrace and status 0.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  limited 300 wineboot --init </dev/null
fi
stop_wine() { wineserver -k 2>/dev/null || true; }
trap 'status=$?; stop_wine; finish "$status"' EXIT
# Every Windows program runs through wine.sh, which keeps Wine from failing to start.
wine=$repo/tools/windows/wine.sh

begin "device slot order under wine"
limited 60 "$wine" "$checks/kavren_device_slot_order.exe" </dev/null

begin "stream under wine"
run_dir=$build/wine-run
rm -rf "$run_dir"
mkdir -p "$run_dir"
# Relative paths: Wine maps the working folder to a Windows drive.
(cd "$run_dir" && limited $((stream_seconds + 120)) env KAVREN_SIM_PRESET=small \
   "$wine" "$bin/kavren_hostsim.exe" --preset small --duration "$stream_seconds" \
     --out capture --json summary.json --quiet </dev/null)
echo "summary: $run_dir/summary.json"

begin "field check under wine"
field_run=$field/wine-run
rm -rf "$field_run"
mkdir -p "$field_run"
(cd "$field_run" && limited $((stream_seconds + 120)) "$wine" "$field/bin/kavren_hostsim.exe" \
   --duration "$stream_seconds" --out capture --quiet --no-plot </dev/null) | tee "$field_run/output.txt"
grep -q "^RESULT: PASS .*values not checked" "$field_run/output.txt" || {
  echo "the field check did not pass with values not checked" >&2
  exit 1
}
# The plug-in's polls are seen through its import table: poll-to-write measured.
grep -qE "^0 .* [0-9]+ us +[0-9]+ us.?$" "$field_run/output.txt" || {
  echo "the field check measured no poll-to-write latency" >&2
  exit 1
}

if [ "$run_tests" = 1 ]; then
  begin "googletest for mingw"
  limited 300 bash "$repo/tools/windows/build-mingw-googletest.sh" "$googletest_prefix"

  begin "tests: build"
  tests=$build/tests
  limited 300 cmake -S "$repo" -B "$tests" -G Ninja --toolchain "$repo/tools/windows/mingw-w64-posix.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKAVREN_BUILD_TESTS=ON -DKAVREN_BUILD_BENCHMARKS=OFF \
    -DGTest_DIR="$googletest_prefix/lib/cmake/GTest" >"$build/configure-tests.log" 2>&1 || {
    cat "$build/configure-tests.log" >&2
    exit 1
  }
  # Test discovery runs each test program, under Wine, while building.
  limited 900 cmake --build "$tests" --parallel "$(nproc)"

  begin "tests under wine"
  limited 900 ctest --test-dir "$tests" --parallel "$(nproc)" --timeout 180 \
    --output-on-failure </dev/null 2>&1 | tee "$build/tests-ctest.log"
fi
