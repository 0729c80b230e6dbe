#!/usr/bin/env bash
# Builds the release preset and prints one table, measured in this run, each
# figure beside the baseline it is measured against:
#   - per device and frame: the hand-off and delivery path against a bare
#     Boost thread start and join, and one frame to 1, 4, 16 and 64 devices
#     against as many bare threads (Google Benchmark, in process);
#   - frame-ready to WriteFrame, median and p99, for 1, 4, 16 and 64 devices,
#     through the built plug-in in the host simulator;
#   - CPU per second of streaming, as a fraction of one core;
#   - the largest system that never leaves a frame queued past one cycle;
#   - discovery at 16, 256 and 4,096 entries.
# Nothing here is a pass/fail check: the figures are printed, not asserted.
#
# Settings: KAVREN_BENCH_BUILD_DIR (build/release), KAVREN_BENCH_SECONDS of
# streaming per host-simulator run (5), KAVREN_BENCH_SEARCH_SECONDS per run of
# the search for the largest system (3), KAVREN_BENCH_DEVICES_PRESET, the
# simulator preset that gives N host devices, with %d for N (devices:%d; when
# the simulator does not know it, scale:%d, N sensors on two devices, is used
# and the table says so). Raw results land in build/bench/.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
kavren_need_packages $KAVREN_BUILD_PACKAGES jq || exit 1

build=${KAVREN_BENCH_BUILD_DIR:-build/release}
seconds=${KAVREN_BENCH_SECONDS:-5}
search_seconds=${KAVREN_BENCH_SEARCH_SECONDS:-3}
devices_preset=${KAVREN_BENCH_DEVICES_PRESET:-devices:%d}
out=build/bench
# Frames of the presets used here (blockCount 1) become ready every 13.5 ms.
frame_period_ns=13500000
frames_per_second=$(jq -n "1e9 / $frame_period_ns")
# The simulator's largest systems: 1,024 sensors, or 64 EMG devices of 16.
largest_scale=1024

mkdir -p "$out"
echo "Building the release preset in $build (log: $out/build.log) ..."
if ! { cmake --preset release -B "$build" && cmake --build "$build" -j "$(nproc)"; } >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "bench: the build failed; the whole log is in $out/build.log"
  exit 1
fi

echo "In-process benchmarks ..."
if ! "$build/bin/kavren_bench" --benchmark_out="$out/benchmarks.json" --benchmark_out_format=json \
  >"$out/benchmarks.txt" 2>&1; then
  cat "$out/benchmarks.txt"
  exit 1
fi
# bench_us NAME FIELD: a benchmark's real_time or cpu_time in microseconds.
bench_us() {
  jq -r --arg name "$1" --arg field "$2" '.benchmarks[] | select(.name == $name) |
    (.[$field] * ({"ns": 0.001, "us": 1, "ms": 1000, "s": 1e6}[.time_unit])) ' "$out/benchmarks.json"
}

# hostsim NAME PRESET SECONDS: one host-simulator run with its summary in
# $out/NAME.json; its exit status is the simulator's verdict.
hostsim() {
  "$build/bin/kavren_hostsim" --vdd "$build/bin/KavrenQuiven.vdd" --preset "$2" --duration "$3" --quiet --no-plot \
    --out "$out/capture-$1" --json "$out/$1.json" >"$out/$1.txt" 2>&1
}
cycle() { jq -r ".cycles[0].$2" "$out/$1.json"; }
ms() { jq -n "$1 / 1e6 * 100 | round / 100"; }

preset_for() { printf "$devices_preset" "$1"; }
echo "Host simulator runs ..."
hostsim probe "$(preset_for 1)" 1
if [ ! -f "$out/probe.json" ] || cycle probe preset | grep -q '^default (unknown'; then
  echo "  the simulator has no preset \"${devices_preset/\%d/N}\"; using scale:N (N sensors on two devices)"
  devices_preset="scale:%d"
fi
case $devices_preset in devices:*) largest_scale=64 ;; esac

declare -A verdict
for n in 1 4 16 64; do
  hostsim "devices-$n" "$(preset_for "$n")" "$seconds"
  verdict[$n]=$?
done
hostsim default default "$seconds"
verdict[default]=$?

# A frame is queued past one cycle when it is still waiting as a poll hands
# out the frame before it. Frames are ready one period apart, so that cannot
# have happened while every frame went from ready to polled in less than one
# period; the search takes that, over a whole run, as its criterion (a single
# cycle longer than a period also fails it).
keeps_up() {
  hostsim "search-$1" "$(preset_for "$1")" "$search_seconds" || return 1
  [ "$(cycle "search-$1" maxQueueNanos)" -lt "$frame_period_ns" ]
}
echo "Searching for the largest system that keeps up ..."
good=0
bad=0
n=1
while [ "$n" -le "$largest_scale" ]; do
  if keeps_up "$n"; then good=$n; n=$((n * 2)); else bad=$n; break; fi
done
if [ "$bad" -ne 0 ]; then
  while [ $((bad - good)) -gt 1 ]; do
    mid=$(((good + bad) / 2))
    if keeps_up "$mid"; then good=$mid; else bad=$mid; fi
  done
fi
largest_devices=0
[ "$good" -gt 0 ] && largest_devices=$(jq '.cycles[0].devices | length' "$out/search-$good.json")

handoff=$(bench_us BM_HandOverAndDelivery/process_time/real_time real_time)
handoff_cpu=$(bench_us BM_HandOverAndDelivery/process_time/real_time cpu_time)
# The delivery threads' stack now, and the 512 KiB they had before.
stack_kib=$(jq -r '[.benchmarks[] | select(.name | startswith("BM_BareThreadStartJoin/")) | .name | split("/")[1] | tonumber] | max' "$out/benchmarks.json")
frame64=$(bench_us BM_FrameToDevices/64/process_time/real_time real_time)
bare=$(bench_us "BM_BareThreadStartJoin/$stack_kib/process_time/real_time" real_time)
bare_cpu=$(bench_us "BM_BareThreadStartJoin/$stack_kib/process_time/real_time" cpu_time)
bare_old=$(bench_us BM_BareThreadStartJoin/512/process_time/real_time real_time)
bare_old_cpu=$(bench_us BM_BareThreadStartJoin/512/process_time/real_time cpu_time)
ratio() { jq -n "$1 / $2 * 100 | round / 100"; }
# One cycle's slack, a period minus the 10 ms pause, spent on hand-offs at
# the per-device cost of a frame to 64 devices.
estimate=$(jq -n "($frame_period_ns - 10000000) / 1000 / ($frame64 / 64) | floor")

row() { printf "%-46s | %-34s | %-58s | %s\n" "$@"; }
echo
echo "Kavren Quiven plug-in, measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores"
row "figure" "measured" "baseline" "ratio"
row "----------------------------------------------" "----------------------------------" \
  "----------------------------------------------------------" "-----"
row "hand-off + delivery, per device and frame" "$(printf '%.1f us (CPU %.1f us)' "$handoff" "$handoff_cpu")" \
  "$(printf 'bare thread start+join, %d KiB stack: %.1f us (CPU %.1f)' "$stack_kib" "$bare" "$bare_cpu")" "$(ratio "$handoff" "$bare")"
row "bare thread start+join, $stack_kib KiB stack" "$(printf '%.1f us (CPU %.1f us)' "$bare" "$bare_cpu")" \
  "$(printf 'the same with the old 512 KiB stack: %.1f us (CPU %.1f)' "$bare_old" "$bare_old_cpu")" "$(ratio "$bare" "$bare_old")"
for n in 1 4 16 64; do
  frame=$(bench_us "BM_FrameToDevices/$n/process_time/real_time" real_time)
  threads=$(bench_us "BM_BareThreadsStartJoin/$n/$stack_kib/process_time/real_time" real_time)
  row "one frame to $n device$([ "$n" -eq 1 ] || echo s), in process" "$(printf '%.1f us until all joined' "$frame")" \
    "$(printf '%d bare threads started, then joined: %.1f us' "$n" "$threads")" "$(ratio "$frame" "$threads")"
done
threads64=$(bench_us "BM_BareThreadsStartJoin/64/$stack_kib/process_time/real_time" real_time)
threads64_old=$(bench_us "BM_BareThreadsStartJoin/64/512/process_time/real_time" real_time)
row "64 bare threads at once, $stack_kib KiB stacks" "$(printf '%.1f us until all joined' "$threads64")" \
  "$(printf 'the same with the old 512 KiB stacks: %.1f us' "$threads64_old")" "$(ratio "$threads64" "$threads64_old")"
for n in 1 4 16 64; do
  name=devices-$n
  label="ready -> WriteFrame, $(cycle "$name" preset) ($(jq '.cycles[0].devices | length' "$out/$name.json") dev)"
  [ "${verdict[$n]}" -eq 0 ] || label="$label FAIL"
  row "$label" "median $(ms "$(cycle "$name" latencyMedianNanos)") ms, p99 $(ms "$(cycle "$name" latencyP99Nanos)") ms" \
    "of it poll -> WriteFrame: median $(ms "$(cycle "$name" deliveryMedianNanos)") ms, p99 $(ms "$(cycle "$name" deliveryP99Nanos)") ms" "-"
done
for name in default devices-64; do
  count=$(jq '.cycles[0].devices | length' "$out/$name.json")
  cpu=$(cycle "$name" cpuSecondsPerStreamingSecond)
  floor=$(jq -n "$count * $frames_per_second * $bare_cpu / 1e6")
  row "CPU per streaming second, $(cycle "$name" preset) ($count dev)" "$(printf '%.3f of one core' "$cpu")" \
    "$(printf 'bare threads alone (%d x %.1f/s x CPU): %.3f' "$count" "$frames_per_second" "$floor")" "$(ratio "$cpu" "$floor")"
done
if [ "$good" -eq 0 ]; then
  largest="none: even $(preset_for 1) left a frame queued"
elif [ "$bad" -eq 0 ]; then
  largest="$(preset_for "$good") ($largest_devices dev), the simulator's largest"
else
  largest="$(preset_for "$good") ($largest_devices dev); $(preset_for "$bad") did not"
fi
row "largest system, no frame queued past a cycle" "$largest" \
  "estimate: 3.5 ms slack / per-device cost at 64 = $estimate dev" "-"
for entries in 16 256 4096; do
  found=$(bench_us "BM_Discovery/$entries" real_time)
  asked=$(bench_us "BM_DiscoveryRequestsOnly/$entries" real_time)
  row "discovery, $entries entries" "$(printf '%.1f us' "$found")" \
    "$(printf 'the same requests and copies alone: %.1f us' "$asked")" "$(ratio "$found" "$asked")"
done
echo
echo "Latency runs stream $seconds s each; the search, $search_seconds s per run. The CPU figure is the"
echo "whole host-simulator process, its bit-exact check of every value included. Raw results: $out/"
