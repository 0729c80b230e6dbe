#!/usr/bin/env bash
# The plug-in built for the Microsoft ABI, the host's, on a Debian machine
# without Microsoft's toolchain: clang-cl and lld-link of LLVM 14, Wine's
# headers, and a runtime built from Debian's sources (clang-cl-msvc-abi.cmake
# beside this file says how).
#
#   msvc-abi.sh check   compiles every product source as Microsoft's compiler
#                       would see it (/std:c++17 /EHsc /permissive- /W4
#                       -Wpedantic -Wgnu, warnings are errors), and shows that
#                       the same command line rejects GNU-only code; seconds,
#                       Debian packages only
#   msvc-abi.sh all     check, then builds the project with its tests into
#                       build/msvc-abi (the runtime built once into the user's
#                       cache) and, under Wine: the IDevice slot check, the
#                       "small" preset streamed through the host simulator with
#                       every value checked, every CTest test, the package
#                       KavrenQuiven-<version>-windows-x64.zip and its loading
#                       test (tests/windows/package-loading.sh), and the
#                       plug-in and host simulator of the MinGW build against
#                       these, which must fail
#
# One line per step; the last says OK or FAILED and the exit code agrees. Each
# step's output is in build/msvc-abi-logs/ (or KAVREN_MSVC_ABI_LOGS). Run as
# root on a fresh machine to install the Debian packages it needs.
#
# Environment: KAVREN_MSVC_ABI_TIME_BUDGET seconds for the whole run (check
# 300, all 3000); KAVREN_WINDOWS_STREAM_SECONDS (default 5) seconds of
# streaming; KAVREN_MSVC_ABI_LOGS, the folder for the steps' logs.
set -Eeuo pipefail

mode=${1:-}
case $mode in
  check) budget=300 ;;
  all) budget=3000 ;;
  *)
    echo "usage: msvc-abi.sh check|all" >&2
    exit 2
    ;;
esac

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kavren
runtime=$cache/msvc-abi-runtime
toolchain=$here/clang-cl-msvc-abi.cmake
check_build=$repo/build/msvc-abi-check
build=$repo/build/msvc-abi
mingw_build=$repo/build/mingw
logs=${KAVREN_MSVC_ABI_LOGS:-$repo/build/msvc-abi-logs}
stream_seconds=${KAVREN_WINDOWS_STREAM_SECONDS:-5}
started=$SECONDS
deadline=$((SECONDS + ${KAVREN_MSVC_ABI_TIME_BUDGET:-$budget}))

packages=(cmake ninja-build clang-14 clang-tools-14 lld-14 llvm-14 libc++-14-dev
          libwine-dev libboost1.74-dev nlohmann-json3-dev)
if [ "$mode" = all ]; then
  packages+=(wine wine64 googletest dpkg-dev xz-utils patch binutils-mingw-w64-x86-64)
fi

step="start"
finish() {
  local status=$1
  if [ "$status" -eq 0 ]; then
    echo "msvc-abi $mode: OK ($((SECONDS - started)) s)"
  else
    echo "msvc-abi $mode: FAILED in step '$step' (exit $status, $((SECONDS - started)) s)"
  fi
}
trap 'finish $?' EXIT

. "$repo/tools/windows/limited.sh"

# run_step NAME FUNCTION: the function runs in a subshell of its own with
# errexit in force (a caller's || or if would turn it off), its output goes
# to its log, and what it writes to descriptor 3 is the step's line. A failing
# step shows the end of its log and ends the run.
run_step() {
  step=$1
  local log=$logs/${1// /-}.log begun=$SECONDS line status
  set +e
  (set -e; "$2") 3>"$log.line" >"$log" 2>&1
  status=$?
  set -e
  line=$(cat "$log.line")
  rm -f "$log.line"
  if [ "$status" -eq 0 ]; then
    echo "msvc-abi: ok   $1: $line ($((SECONDS - begun)) s)"
  else
    echo "msvc-abi: FAIL $1: ${line:-exit $status} (log: ${log#"$repo"/})"
    tail -n 150 "$log" | sed 's/^/  | /' >&2
    exit "$status"
  fi
}
say() { echo "$*" >&3; }

packages_step() {
  local p missing=() needs_sources=0
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  if [ "$mode" = all ]; then
    apt-cache showsrc boost1.74 2>/dev/null | grep -q '^Package: boost1.74$' || needs_sources=1
  fi
  if [ "${#missing[@]}" -eq 0 ] && [ "$needs_sources" -eq 0 ]; then
    say "all ${#packages[@]} present"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    if [ "${#missing[@]}" -gt 0 ]; then
      say "not root: run apt-get install ${missing[*]}"
      return 1
    fi
    # The sources are needed only when the cached runtime is missing or stale.
    say "all present; not root, so no deb-src entries added (a runtime rebuild would fail)"
    return 0
  fi
  [ "$needs_sources" -eq 0 ] || bash "$repo/tools/windows/add-debian-source-entries.sh"
  limited 300 apt-get -o DPkg::Lock::Timeout=120 update -q
  if [ "${#missing[@]}" -gt 0 ]; then
    limited 900 env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=120 install -y -q --no-install-recommends "${missing[@]}"
    say "installed ${missing[*]}"
  else
    say "deb-src entries added"
  fi
}

# The compile check's build tree: the project configured with the toolchain
# and no runtime, so only compiling works, warnings as errors.
check_configure_step() {
  limited 120 cmake --fresh -S "$repo" -B "$check_build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DKAVREN_MSVC_ABI_RUNTIME=NONE -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DKAVREN_BUILD_TESTS=OFF -DKAVREN_BUILD_BENCHMARKS=OFF -DKAVREN_BUILD_FUZZERS=OFF
  say "$(clang-cl-14 --version | head -n1), clang-cl for x86_64-pc-windows-msvc, build/msvc-abi-check"
}

# The objects of the product's targets, as CMake generated them.
product_objects() {
  ninja -C "$check_build" -t targets all |
    sed -n -E 's#^(CMakeFiles/(kavren_core|KavrenQuiven)\.dir/.*\.obj): .*#\1#p'
}

compile_step() {
  local objects core plugin
  mapfile -t objects < <(product_objects)
  core=$(printf '%s\n' "${objects[@]}" | grep -c '^CMakeFiles/kavren_core\.dir/' || true)
  plugin=$(printf '%s\n' "${objects[@]}" | grep -c '^CMakeFiles/KavrenQuiven\.dir/' || true)
  if [ "$core" -eq 0 ] || [ "$plugin" -eq 0 ]; then
    say "no objects of kavren_core ($core) or KavrenQuiven ($plugin) in the build tree"
    return 1
  fi
  # Compiled every time: the check is of the sources, not of what ninja remembers.
  (cd "$check_build" && rm -f "${objects[@]}")
  if ! limited 240 ninja -C "$check_build" -k 0 "${objects[@]}"; then
    local errors first
    errors=$(grep -c ': error: ' "$logs/compile-check.log" || true)
    first=$(grep -m1 ': error: ' "$logs/compile-check.log" | sed "s#^$repo/##" || true)
    say "$errors error(s) in MSVC mode, the first: ${first:-see the log}"
    return 1
  fi
  say "$((core + plugin)) product sources ($core of kavren_core, $plugin of the plug-in), no warning"
}

# Each file of gnu-only/ compiled with the exact command line of a product
# source: accepted.cpp must compile, every other file must fail with the
# diagnostic its first line names.
gnu_only_step() {
  local reference command out=$check_build/gnu-only rejected=() file expected output status
  reference=$(product_objects | grep -m1 '^CMakeFiles/kavren_core\.dir/')
  command=$(ninja -C "$check_build" -t commands "$reference" | tail -n1)
  local source=${command##* -- }
  [ -f "$source" ] && [[ $command == *" /Fo$reference "* ]] || {
    say "cannot take the command line of $reference apart: $command"
    return 1
  }
  mkdir -p "$out"
  for file in "$here"/gnu-only/*.cpp; do
    local name
    name=$(basename "$file" .cpp)
    local this=${command% -- *}
    this="${this/ \/Fo$reference / /Fo$out/$name.obj } -- $file"
    status=0
    output=$(cd "$check_build" && eval "$this" 2>&1) || status=$?
    printf '== %s (exit %s)\n%s\n' "$name" "$status" "$output"
    expected=$(sed -n '1s#^// rejected: ##p' "$file")
    if [ "$name" = accepted ]; then
      if [ "$status" -ne 0 ] || grep -q 'warning:' <<<"$output"; then
        say "the standard form ($name.cpp) does not compile cleanly: the command line is broken"
        return 1
      fi
    elif [ -z "$expected" ]; then
      say "$name.cpp names no expected diagnostic"
      return 1
    elif [ "$status" -eq 0 ] || ! grep -qE "error: .*$expected" <<<"$output"; then
      say "$name.cpp was not rejected for '$expected' (exit $status)"
      return 1
    else
      rejected+=("$name")
    fi
  done
  [ "${#rejected[@]}" -gt 0 ] || { say "no GNU-only case in gnu-only/"; return 1; }
  say "${#rejected[@]} GNU-only constructs rejected by a product's command line (${rejected[*]}), the standard form accepted"
}

runtime_step() {
  limited 1200 bash "$here/build-msvc-abi-runtime.sh" "$runtime"
  say "$(tail -n1 "$logs/runtime.log" | sed 's/^build-msvc-abi-runtime: //')"
}

configure_step() {
  # Binaries do not depend on the runtime's libraries in the build's eyes:
  # a new runtime means a new build tree.
  local built_with=$build/.kavren-runtime-stamp
  if [ -f "$build/CMakeCache.txt" ] && ! cmp -s "$built_with" "$runtime/.kavren-stamp"; then
    echo "build/msvc-abi was built with another runtime: starting it anew"
    rm -rf "$build"
  fi
  mkdir -p "$build"
  cp "$runtime/.kavren-stamp" "$built_with"
  limited 300 cmake --fresh -S "$repo" -B "$build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DKAVREN_MSVC_ABI_RUNTIME="$runtime" \
    -DKAVREN_BUILD_TESTS=ON -DKAVREN_BUILD_BENCHMARKS=OFF -DKAVREN_BUILD_FUZZERS=OFF
  say "build/msvc-abi with the tests"
}

# As wine.sh, which runs every Windows program here (CMake's emulator too).
# A prefix of its own: stopping its server at the end must not stop a MinGW
# run's programs in the shared one.
wine_environment() {
  export WINEPREFIX=$cache/msvc-abi-wine-prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
}
wine=$here/wine.sh

wine_prefix_step() {
  if [ -f "$WINEPREFIX/system.reg" ]; then
    say "reusing ${WINEPREFIX#"$cache"/} in the cache"
    return 0
  fi
  mkdir -p "$WINEPREFIX"
  limited 300 wineboot --init </dev/null
  say "created ${WINEPREFIX#"$cache"/} in the cache"
}

build_step() {
  # Test discovery runs each test program under Wine while building.
  limited 1200 cmake --build "$build" --parallel "$(nproc)"
  local file
  for file in KavrenQuiven.vdd KavrenAPI_Interop.dll kavren_hostsim.exe kavren_device_slot_order.exe; do
    [ -f "$build/bin/$file" ] || { say "$file was not built"; return 1; }
  done
  say "KavrenQuiven.vdd beside KavrenAPI_Interop.dll in build/msvc-abi/bin, with the host simulator and the tests"
}

# What a host machine needs: the seven exports, the maker's seven functions
# delay-loaded, and DLLs that Windows and the Visual C++ Redistributable
# provide.
binaries_step() {
  limited 60 bash "$repo/tools/windows/check-binaries.sh" "$build/bin"
  local file dll foreign=()
  for file in KavrenQuiven.vdd KavrenAPI_Interop.dll kavren_hostsim.exe; do
    while read -r dll; do
      case ${dll,,} in
        kavrenapi_interop.dll | kernel32.dll | ucrtbase.dll | vcruntime140.dll | msvcp140.dll) ;;
        *) foreign+=("$file:$dll") ;;
      esac
    done < <(x86_64-w64-mingw32-objdump -p "$build/bin/$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
  if [ "${#foreign[@]}" -gt 0 ]; then
    say "imports outside Windows and the Visual C++ runtime: ${foreign[*]}"
    return 1
  fi
  if x86_64-w64-mingw32-objdump -p "$build/bin/KavrenQuiven.vdd" | grep -qi 'DLL Name: KavrenAPI_Interop.dll'; then
    say "KavrenQuiven.vdd imports KavrenAPI_Interop.dll at load instead of delay-loading it"
    return 1
  fi
  say "7 exports; the maker's 7 functions delay-loaded; imports: kernel32, ucrtbase, vcruntime140, msvcp140"
}

slot_order_step() {
  local output
  output=$(limited 60 "$wine" "$build/bin/kavren_device_slot_order.exe" </dev/null)
  echo "$output"
  grep -q 'checked under the Microsoft ABI' <<<"$output" || {
    say "the slot check did not check the Microsoft layout"
    return 1
  }
  say "$(grep -m1 '^slot-order:' <<<"$output")"
}

stream_step() {
  local run_dir=$build/wine-run output status=0
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  # Relative paths: Wine maps the working folder to a Windows drive.
  output=$(cd "$run_dir" && limited $((stream_seconds + 120)) env KAVREN_SIM_PRESET=small \
    "$wine" "$build/bin/kavren_hostsim.exe" --preset small --duration "$stream_seconds" \
    --out capture --json summary.json --quiet </dev/null) || status=$?
  echo "$output"
  local verdict
  verdict=$(grep -m1 '^RESULT: ' <<<"$output" || true)
  if [ "$status" -ne 0 ] || [[ $verdict != "RESULT: PASS"* ]]; then
    say "exit $status, ${verdict:-no RESULT line}"
    return 1
  fi
  say "$verdict"
}

tests_step() {
  local status=0
  limited 1200 ctest --test-dir "$build" --parallel "$(nproc)" --timeout 180 --no-tests=error \
    --output-on-failure </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    # What the failed tests printed, last, where the step's tail shows it
    # (read whole before it is written to the same log).
    local printed
    printed=$(awk '/\*\*\*(Failed|Timeout|Exception)/ { show = 1; print; next }
                   /^ +Start |^ *[0-9]+\/[0-9]+ Test / { show = 0 }
                   show' "$logs/unit-tests.log" | head -n 120) || true
    printf 'What the failed tests printed:\n%s\n' "$printed"
    return "$status"
  fi
  say "$(grep -m1 -E '^[0-9]+% tests passed' "$logs/unit-tests.log")"
}

# The zip a lab installs, made by CPack from this build.
package_step() {
  rm -rf "$build/package"
  limited 300 cmake --build "$build" --target package
  local zips
  zips=$(find "$build/package" -maxdepth 1 -name 'KavrenQuiven-*-windows-x64.zip')
  [ "$(wc -l <<<"$zips")" -eq 1 ] && [ -n "$zips" ] || {
    say "expected one KavrenQuiven-<version>-windows-x64.zip in build/msvc-abi/package, found: ${zips:-none}"
    return 1
  }
  say "${zips#"$repo"/}"
}

package_loading_step() {
  local zip
  zip=$(find "$build/package" -maxdepth 1 -name 'KavrenQuiven-*-windows-x64.zip')
  limited 900 bash "$repo/tests/windows/package-loading.sh" "$zip" "$build/bin/kavren_hostsim.exe" \
    "$build/bin/KavrenAPI_Interop.dll" "$build/tests/windows/without-poll/KavrenAPI_Interop.dll" \
    "$build/package-loading" "$build/tests/windows/failing/KavrenAPI_Interop.dll" \
    "$build/tests/windows/versioned/KavrenAPI_Interop.dll" "$build/bin/kavren_preloading_host.exe"
  say "$(grep -c '^package-loading: ok' "$logs/package-loading.log") checks passed: content, import tables, plain and altered loads streaming, missing DLL, missing kavren_pollData, failing initialisation, no DLL from the working folder or a relative PATH entry, one from an absolute PATH folder, a copy loaded before the plug-in"
}

# mismatch HOSTSIM VDD NAME: the pair must fail visibly, after the plug-in
# was loaded and offered its devices (the host simulator opens one capture
# file per accepted device): the C entry points agree, the C++ interface not.
mismatch() {
  local out=$build/abi-mismatch/$3 status=0 output
  rm -rf "$out"
  mkdir -p "$out"
  output=$(cd "$out" && limited 90 env KAVREN_SIM_PRESET=small \
    "$wine" "$1" --vdd "$2" --preset small --duration 2 --quiet --out capture </dev/null 2>&1) || status=$?
  echo "== $3: exit $status"
  echo "$output"
  if grep -q '^RESULT: PASS' <<<"$output" || [ "$status" -eq 0 ]; then
    echo "$3: passed (exit $status) although the ABIs differ" >&2
    return 1
  fi
  local devices
  devices=$(find "$out/capture" -name 'device*.csv' 2>/dev/null | wc -l)
  if [ "$devices" -eq 0 ]; then
    echo "$3: failed before the plug-in offered a device, which is not the ABI's doing" >&2
    return 1
  fi
  echo "$3: $devices devices offered, then exit $status"
}

abi_mismatch_step() {
  if [ ! -f "$mingw_build/bin/KavrenQuiven.vdd" ] || [ ! -f "$mingw_build/bin/kavren_hostsim.exe" ]; then
    echo "no MinGW build in build/mingw: making it"
    limited 1800 bash "$repo/tools/windows/windows-cross.sh" </dev/null
  fi
  local first second
  mismatch "$build/bin/kavren_hostsim.exe" "$mingw_build/bin/KavrenQuiven.vdd" msvc-host-mingw-plugin
  first=$(tail -n1 "$logs/abi-mismatch.log")
  mismatch "$mingw_build/bin/kavren_hostsim.exe" "$build/bin/KavrenQuiven.vdd" mingw-host-msvc-plugin
  second=$(tail -n1 "$logs/abi-mismatch.log")
  say "the two ABIs fail each other (${first#*: }; ${second#*: })"
}

mkdir -p "$logs"
run_step "packages" packages_step
run_step "compile check configure" check_configure_step
run_step "compile check" compile_step
run_step "gnu-only rejected" gnu_only_step
[ "$mode" = check ] && exit 0

run_step "runtime" runtime_step
run_step "configure" configure_step
wine_environment
stop_wine() { wineserver -k 2>/dev/null || true; }
trap 'status=$?; stop_wine; finish "$status"' EXIT
run_step "wine prefix" wine_prefix_step
# One server for the run, and Wine's services started, apart from every
# step's output: started by a program whose output is read (test discovery,
# the checks below), they would keep it open until they leave.
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
limited 120 "$wine" wineboot </dev/null >/dev/null 2>&1
run_step "build" build_step
run_step "binaries" binaries_step
run_step "device slot order" slot_order_step
run_step "stream" stream_step
run_step "unit tests" tests_step
run_step "package" package_step
run_step "package loading" package_loading_step
run_step "abi mismatch" abi_mismatch_step
