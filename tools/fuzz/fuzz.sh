#!/usr/bin/env bash
# Runs each libFuzzer target (discovery, frame contents) for a set time.
#   tools/fuzz/fuzz.sh [SECONDS]   each target for SECONDS (60)
#   tools/fuzz/fuzz.sh --brief     each target for a few seconds, as the test command does
# The corpora grow in build/fuzz-corpus/<target>; an input that breaks an
# invariant or trips a sanitizer is saved in build/fuzz-artifacts/ and fails the run.
# KAVREN_FUZZ_BUILD_DIR builds elsewhere than the preset's build/fuzz.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
kavren_need_packages $KAVREN_BUILD_PACKAGES clang libclang-rt-dev || exit 1

seconds=60
case "${1:-}" in
  --brief) seconds=10 ;;
  "") ;;
  *[!0-9]* | 0)
    echo "usage: tools/fuzz/fuzz.sh [SECONDS | --brief]" >&2
    exit 2
    ;;
  *) seconds=$1 ;;
esac

build=${KAVREN_FUZZ_BUILD_DIR:-build/fuzz}
targets=(discovery_fuzz frame_fuzz)
mkdir -p build
log=build/fuzz-build.log
if ! { cmake --preset fuzz -B "$build" && cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "fuzz: the build failed; the whole log is in $log"
  exit 1
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz-corpus/$target
  artifacts=build/fuzz-artifacts
  mkdir -p "$corpus" "$artifacts"
  output=build/fuzz-$target.log
  "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$corpus" >"$output" 2>&1
  code=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$output" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$output" | tail -n 1)
  if [ "$code" -eq 0 ]; then
    echo "fuzz $target: ${runs:-?} inputs in ${seconds} s, ${coverage:-cov: ?}, corpus $(ls "$corpus" | wc -l) files: no violation"
  else
    status=1
    grep -E "invariant violated|ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error|Test unit written" "$output" | head -n 5
    echo "fuzz $target: FAILED (exit $code); the whole output is in $output"
  fi
done
exit "$status"
