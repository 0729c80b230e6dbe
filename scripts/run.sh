#!/usr/bin/env bash
# The main job: builds everything (release) and runs a ten-second capture of
# the simulated 16-sensor system through the built plug-in in the host
# simulator. The capture (CSV per device, declarations, log, plot) lands in
# a folder of its own under build/capture (build/capture/latest is the newest).
# Extra arguments go to the host simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
kavren_need_packages $KAVREN_BUILD_PACKAGES gnuplot-nox

echo "Building the release preset (log: build/release-build.log) ..."
mkdir -p build
if ! { cmake --preset release && cmake --build --preset release; } >build/release-build.log 2>&1; then
  tail -n 40 build/release-build.log
  echo "The build failed; the whole log is in build/release-build.log"
  exit 1
fi
exec build/release/bin/kavren_hostsim --vdd build/release/bin/KavrenQuiven.vdd --preset default \
  --duration 10 --out build/capture "$@"
