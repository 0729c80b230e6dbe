#!/usr/bin/env bash
# Builds and runs every test: the unit, contract, end-to-end and stress tests
# three times (plain, AddressSanitizer+UndefinedBehaviorSanitizer,
# ThreadSanitizer), a brief run of each fuzz target, and the Windows
# cross-build with its tests and a capture under Wine. Any sanitizer report
# fails the run.
# Set KAVREN_SKIP_WINDOWS=1 to leave out the Windows part.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
kavren_need_packages $KAVREN_BUILD_PACKAGES clang libclang-rt-dev gdb gnuplot-nox || exit 1

jobs=$(nproc)
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_EXTRA:+:$TSAN_EXTRA}"

passed=0
failed=0
failures=()

record() {  # name, exit status
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$1"); fi
}

rm -f build/default-ctest.log build/asan-ctest.log build/tsan-ctest.log
for preset in default asan tsan; do
  echo "=== $preset: build"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; then
    echo "=== $preset: tests"
    ctest --preset "$preset" -j "$jobs" --timeout 600 2>&1 | tee "build/$preset-ctest.log"
    record "ctest $preset" "${PIPESTATUS[0]}"
  else
    record "build $preset" 1
  fi
done

echo "=== fuzz: brief runs"
if [ -x tools/fuzz/fuzz.sh ]; then
  tools/fuzz/fuzz.sh --brief
  record "fuzz" $?
fi

if [ "${KAVREN_SKIP_WINDOWS:-0}" != "1" ] && [ -x tools/windows/windows-cross.sh ]; then
  echo "=== windows: cross-build, the test suite and a capture under Wine"
  KAVREN_WINDOWS_TESTS=1 tools/windows/windows-cross.sh
  record "windows" $?
fi

echo
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "steps: $passed passed, $failed failed"
# The tests of the three CTest runs, summed from CTest's own summaries.
tests_failed=0
tests_total=0
for preset in default asan tsan; do
  summary=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "build/$preset-ctest.log" 2>/dev/null | tail -n 1)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    tests_failed=$((tests_failed + BASH_REMATCH[1]))
    tests_total=$((tests_total + BASH_REMATCH[2]))
  fi
done
echo "tests: $((tests_total - tests_failed)) passed, $tests_failed failed"
[ "$failed" -eq 0 ]
