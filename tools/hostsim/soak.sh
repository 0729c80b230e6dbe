#!/usr/bin/env bash
# Soak: streams the default 16-sensor system through the built plug-in in the
# host simulator for MINUTES (10), every sample index and every value
# checked, and prints the simulator's result line. Not part of CI.
#   tools/hostsim/soak.sh [MINUTES]
# The capture and the summary land in build/soak/ (the per-device CSVs of a
# long soak are large). KAVREN_SOAK_BUILD_DIR builds elsewhere than build/release.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
kavren_need_packages $KAVREN_BUILD_PACKAGES jq || exit 1

minutes=${1:-10}
case "$minutes" in
  "" | *[!0-9]* | 0)
    echo "usage: tools/hostsim/soak.sh [MINUTES]" >&2
    exit 2
    ;;
esac

build=${KAVREN_SOAK_BUILD_DIR:-build/release}
out=build/soak
rm -rf "$out"
mkdir -p "$out"
echo "Building the release preset in $build (log: $out/build.log) ..."
if ! { cmake --preset release -B "$build" && cmake --build "$build" -j "$(nproc)"; } >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "soak: the build failed; the whole log is in $out/build.log"
  exit 1
fi

echo "Streaming the default preset for $minutes minute(s) ..."
"$build/bin/kavren_hostsim" --vdd "$build/bin/KavrenQuiven.vdd" --preset default \
  --duration $((minutes * 60)) --quiet --no-plot --out "$out/capture" --json "$out/summary.json" >"$out/hostsim.txt" 2>&1
status=$?

if [ -f "$out/summary.json" ]; then
  jq -r '.cycles[0] | "devices: \(.devices | length); frames: \([.devices[].frames] | add); " +
    "values checked: \([.devices[].valuesChecked] | add); wrong values: \([.devices[].valuesWrong] | add); " +
    "index faults: \([.devices[].indexFaults] | add); frames dropped: \([.devices[].framesDropped] | add); lost in the system: \(.framesLostInSystem) frames; " +
    "overruns: \(.overruns)"' "$out/summary.json"
fi
grep -E "^(RESULT|FAULT):" "$out/hostsim.txt" || { tail -n 20 "$out/hostsim.txt"; echo "soak: no result line (exit $status)"; }
exit "$status"
