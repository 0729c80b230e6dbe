#!/usr/bin/env bash
# The field check: builds the plug-in and the host simulator against an
# interop library built apart from the project, as a lab builds them against
# the maker's, and streams through it. A library without the simulator's
# extras gives no values in advance: the host simulator checks everything
# else and says "values not checked".
#   tools/hostsim/field-check.sh [--interop-library FILE] [host simulator options...]
# Without --interop-library it builds the simulated system on its own,
# without its extras (tools/simulator/standalone), and checks that the
# result has none. The builds land in build/field-interop and build/field;
# the capture in a folder of its own under build/field-capture. Exits with
# the host simulator's status.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
kavren_need_packages $KAVREN_BUILD_PACKAGES || exit 1

library=""
if [ "${1:-}" = "--interop-library" ]; then
  library=$(realpath "${2:?--interop-library takes the library file}")
  shift 2
fi
mkdir -p build
log=build/field-build.log
: >"$log"
run_logged() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log"
    echo "field-check: '$*' failed; the whole log is in $log"
    exit 1
  fi
}

if [ -z "$library" ]; then
  echo "Building the simulated system on its own, without extras (log: $log) ..."
  run_logged cmake -S tools/simulator/standalone -B build/field-interop -G Ninja -DCMAKE_BUILD_TYPE=Release
  run_logged cmake --build build/field-interop
  library=$PWD/build/field-interop/libKavrenAPI_Interop.so
  if nm -D --defined-only "$library" | grep -q kavrensim_; then
    echo "field-check: $library has the simulator's extras; the check would not be a field check"
    exit 1
  fi
fi

echo "Building the plug-in and the host simulator against $(basename "$library") ..."
run_logged cmake -S . -B build/field -G Ninja -DCMAKE_BUILD_TYPE=Release "-DKAVREN_INTEROP_LIBRARY=$library" \
  -DKAVREN_BUILD_TESTS=OFF -DKAVREN_BUILD_BENCHMARKS=OFF
run_logged cmake --build build/field --target KavrenQuiven kavren_hostsim
if [ -e build/field/bin/libKavrenAPI_Interop.so ] && nm -D --defined-only build/field/bin/libKavrenAPI_Interop.so | grep -q kavrensim_; then
  echo "field-check: the simulator's own library ended up beside the plug-in"
  exit 1
fi

exec build/field/bin/kavren_hostsim --vdd build/field/bin/KavrenQuiven.vdd --duration 5 --out build/field-capture "$@"
