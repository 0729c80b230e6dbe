#!/usr/bin/env bash
# Builds and runs every test: the product compiled as Microsoft's compiler
# sees it; the unit, contract, end-to-end and stress tests three times
# (plain, AddressSanitizer+UndefinedBehaviorSanitizer, ThreadSanitizer), the
# compiler's warnings failing those builds; clang-tidy over the product; the
# release package and its content; the field check against an interop
# library without the simulator's extras; every host-simulator example the
# READMEs and docs/DEVELOPERS.md show, the README's layout and the links
# between the Markdown files; a brief run of each fuzz target; and the
# Windows builds (MinGW cross-build, Microsoft-ABI build) with their tests
# and captures under Wine; then the end-to-end runs again with every core busy beside
# them. Any sanitizer report fails the run.
# Set KAVREN_SKIP_WINDOWS=1 to leave out the Windows part.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
kavren_need_packages $KAVREN_BUILD_PACKAGES clang clang-format libclang-rt-dev gdb gnuplot-nox stress-ng || exit 1

jobs=$(nproc)
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_EXTRA:+:$TSAN_EXTRA}"

passed=0
failed=0

# Each step's outcome and time, from the end of the step before.
steps=()
step_started=$SECONDS
record() {  # name, exit status
  local took=$((SECONDS - step_started))
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    steps+=("ok      $1 ($took s)")
  else
    failed=$((failed + 1))
    steps+=("FAILED  $1 ($took s)")
  fi
  step_started=$SECONDS
}

ctest_logs=(build/default-ctest.log build/asan-ctest.log build/tsan-ctest.log
            build/mingw/tests-ctest.log build/msvc-abi-logs/unit-tests.log)
rm -f "${ctest_logs[@]}"

# Seconds, and it fails at once on what MSVC would reject.
echo "=== msvc-abi: the product as Microsoft's compiler sees it"
tools/windows/msvc-abi/msvc-abi.sh check
record "msvc-abi check" $?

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

echo "=== clang-tidy: the product's sources"
scripts/tidy.sh
record "clang-tidy" $?

echo "=== clang-format: the tree's layout"
# The Microsoft-ABI shim headers keep the layout of the runtime built from them.
git ls-files '*.cpp' '*.h' | grep -v '^tools/windows/msvc-abi/include/' | xargs clang-format --dry-run --Werror
record "clang-format" $?

echo "=== release: the package and its content"
rm -rf build/release/package
if cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" >/dev/null &&
   cmake --build --preset release-package; then
  cmake -DPACKAGE_DIR=build/release/package "-DEXPECTED=KavrenQuiven.vdd;INSTALL.txt" -P tests/cmake/CheckPackage.cmake
  record "package" $?
else
  record "package" 1
fi

echo "=== field check: against an interop library without the simulator's extras"
# A clean run passes with the plug-in's poll-to-write measured; with every
# 50th frame bringing no values, the gaps are the drops the plug-in reports.
field_output=$(tools/hostsim/field-check.sh --quiet --no-plot 2>&1)
field_status=$?
echo "$field_output" | grep -E "^(RESULT|[0-9]+ )"
[ "$field_status" -eq 0 ] && grep -q "^RESULT: PASS .*values not checked" <<<"$field_output" &&
  grep -qE "^0 .* [0-9]+ us +[0-9]+ us$" <<<"$field_output"
record "field check" $?
field_output=$(KAVREN_SIM_FAULT=novalues:50 build/field/bin/kavren_hostsim --duration 3 --quiet --no-plot \
  --out build/field-capture-loss 2>&1)
field_status=$?
echo "$field_output" | grep -E "^(RESULT|[0-9]+ )"
[ "$field_status" -eq 4 ] && grep -q "^RESULT: LOSS .*dropped by the plug-in.*values not checked" <<<"$field_output" &&
  grep -qE "gaps? = loss(es)?" <<<"$field_output"
record "field check, frames dropped" $?

echo "=== README examples: every host-simulator command they show, briefly; layout and links"
tests/docs/readme-commands.sh
record "README examples" $?

echo "=== fuzz: brief runs"
if [ -x tools/fuzz/fuzz.sh ]; then
  tools/fuzz/fuzz.sh --brief
  record "fuzz" $?
fi

if [ "${KAVREN_SKIP_WINDOWS:-0}" != "1" ] && [ -x tools/windows/windows-cross.sh ]; then
  echo "=== windows: cross-build, the test suite and a capture under Wine"
  KAVREN_WINDOWS_TESTS=1 tools/windows/windows-cross.sh
  record "windows" $?
  echo "=== windows: the Microsoft-ABI build, its tests and a capture under Wine"
  tools/windows/msvc-abi/msvc-abi.sh all
  record "windows msvc-abi" $?
fi

# The runs that depend on timing once more, with every core busy beside
# them: a test that fails only on a busy machine is a defect, in the test or
# the code, to be found here rather than on a lab's machine.
echo "=== under load: the end-to-end runs with every core busy"
stress-ng --cpu "$jobs" --timeout 3600s --quiet &
load=$!
under_load=0
loaded() {  # name, command...
  local name=$1 began=$SECONDS
  shift
  if "$@" >"build/under-load-${name// /-}.log" 2>&1; then
    echo "under load: ok      $name ($((SECONDS - began)) s)"
  else
    echo "under load: FAILED  $name ($((SECONDS - began)) s), log in build/under-load-${name// /-}.log"
    tail -n 40 "build/under-load-${name// /-}.log"
    under_load=1
  fi
}
loaded "ctest -L e2e default" ctest --preset default -L e2e -j "$jobs" --timeout 600 --output-on-failure
loaded "ctest -L e2e asan" ctest --preset asan -L e2e -j "$jobs" --timeout 600 --output-on-failure
if [ "${KAVREN_SKIP_WINDOWS:-0}" != "1" ] && [ -x tools/windows/windows-cross.sh ]; then
  loaded "windows (wine)" tools/windows/windows-cross.sh
  # Logs of their own: the count of tests below reads the first run's.
  loaded "windows msvc-abi (wine)" env KAVREN_MSVC_ABI_LOGS="$PWD/build/msvc-abi-logs-under-load" \
    tools/windows/msvc-abi/msvc-abi.sh all
fi
kill "$load" 2>/dev/null
wait "$load" 2>/dev/null
record "under load" "$under_load"

echo
for step in "${steps[@]}"; do echo "$step"; done
echo "steps: $passed passed, $failed failed"
# The tests of the CTest runs (three on Linux, two under Wine), summed from
# CTest's own summaries.
tests_failed=0
tests_total=0
for log in "${ctest_logs[@]}"; do
  summary=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" 2>/dev/null | tail -n 1)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    tests_failed=$((tests_failed + BASH_REMATCH[1]))
    tests_total=$((tests_total + BASH_REMATCH[2]))
  fi
done
echo "tests: $((tests_total - tests_failed)) passed, $tests_failed failed"
[ "$failed" -eq 0 ]
