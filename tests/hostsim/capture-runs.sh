#!/usr/bin/env bash
# Whole runs of the host simulator as a lab starts them, checked from the
# outside: the folders they write, the files in them, the status.
#   capture-runs.sh HOSTSIM VDD SCRATCH CASE
# CASE: two-at-once, not-writable, disk-full, sigint, sigterm, restart.
# Prints "capture-runs: ok" when the case holds.
set -uo pipefail
hostsim=$1
vdd=$2
scratch=$3
case=$4
rm -rf "$scratch"
mkdir -p "$scratch"
out=$scratch/out

fail() {
  echo "capture-runs: FAILED ($case): $*"
  exit 1
}
run() { "$hostsim" --vdd "$vdd" --preset small --quiet --no-plot "$@"; }
# The folder a run's output names.
folder_of() { sed -n 's/^Capture in //p' "$1" | tail -n 1; }

# A CSV is whole: a header, rows of as many fields, the sample column
# counting on from 0 without a gap, the time never going back, and the
# last row ended.
whole_csv() {
  [ -s "$1" ] || return 1
  [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = "0a" ] || return 1
  awk -F, 'NR == 1 { n = NF; next }
           NF != n || $1 != NR - 2 || (NR > 2 && $2 + 0 < last) { bad = 1; exit }
           { last = $2 + 0 }
           END { exit bad }' "$1"
}
rows() { echo $(($(wc -l <"$1") - 1)); }

# Every file of a run's folder whole, and at least `min` rows per device.
whole_capture() {
  local dir=$1 min=$2
  [ -s "$dir/declarations.txt" ] || fail "no declarations.txt in $dir"
  [ -e "$dir/log.txt" ] || fail "no log.txt in $dir"
  local csv count=0
  for csv in "$dir"/device*.csv; do
    [ -e "$csv" ] || continue
    count=$((count + 1))
    whole_csv "$csv" || fail "$csv is not whole"
    [ "$(rows "$csv")" -ge "$min" ] || fail "$csv has $(rows "$csv") rows"
  done
  [ "$count" -ge 2 ] || fail "$count CSV files in $dir"
}

# Starts a long run, waits until rows stream into its capture, then sends `signal`.
interrupted() {
  local signal=$1 status=$2
  # The program itself in the background, so that the signal reaches it.
  "$hostsim" --vdd "$vdd" --preset small --quiet --no-plot --duration 60 --out "$out" >"$scratch/run.txt" 2>&1 &
  local pid=$! waited=0
  until [ -n "$(folder_of_streaming)" ]; do
    sleep 0.2
    waited=$((waited + 1))
    [ "$waited" -lt 300 ] || { kill -KILL "$pid"; fail "no row streamed in 60 s"; }
  done
  kill "-$signal" "$pid"
  wait "$pid"
  local got=$?
  cat "$scratch/run.txt"
  [ "$got" -eq "$status" ] || fail "status $got, not $status"
  grep -q "^RESULT: INTERRUPTED by SIG$signal after .*what streamed until then: PASS" "$scratch/run.txt" ||
    fail "no interrupted verdict"
  grep -q "^Shutdown: returned after .*, plug-in unloaded" "$scratch/run.txt" || fail "no clean Shutdown"
  whole_capture "$(folder_of "$scratch/run.txt")" 1
}
# A device's CSV in the newest run's folder once ten frames are in it.
folder_of_streaming() {
  local csv
  for csv in "$out"/latest/device0-*.csv; do
    [ -e "$csv" ] && [ "$(wc -l <"$csv")" -gt 300 ] && echo "$csv"
  done
}

case $case in
  two-at-once)
    run --duration 2 --out "$out" >"$scratch/a.txt" 2>&1 &
    a=$!
    run --duration 2 --out "$out" >"$scratch/b.txt" 2>&1 &
    b=$!
    wait "$a"; sa=$?
    wait "$b"; sb=$?
    cat "$scratch/a.txt" "$scratch/b.txt"
    [ "$sa" -eq 0 ] && [ "$sb" -eq 0 ] || fail "status $sa and $sb"
    fa=$(folder_of "$scratch/a.txt")
    fb=$(folder_of "$scratch/b.txt")
    [ -n "$fa" ] && [ -n "$fb" ] && [ "$fa" != "$fb" ] || fail "folders '$fa' and '$fb'"
    whole_capture "$fa" 200
    whole_capture "$fb" 200
    latest=$(readlink "$out/latest")
    [ "$out/$latest" = "$fa" ] || [ "$out/$latest" = "$fb" ] || fail "latest points at $latest"
    ;;
  not-writable)
    # A file where the folder should be: nothing can be made in it, whoever runs.
    : >"$scratch/file"
    run --duration 2 --out "$scratch/file/out" >"$scratch/run.txt" 2>&1
    status=$?
    cat "$scratch/run.txt"
    [ "$status" -eq 2 ] || fail "status $status"
    grep -q "^RESULT: ERROR cannot make the capture folder $scratch/file/out: .*nothing was streamed" "$scratch/run.txt" ||
      fail "no ERROR naming the folder"
    grep -q "Declared devices" "$scratch/run.txt" && fail "the plug-in was loaded"
    if [ "$(id -u)" -ne 0 ]; then
      mkdir "$scratch/locked" && chmod 500 "$scratch/locked"
      run --duration 2 --out "$scratch/locked" >"$scratch/locked.txt" 2>&1
      status=$?
      chmod 700 "$scratch/locked"
      cat "$scratch/locked.txt"
      [ "$status" -eq 2 ] && grep -q "^RESULT: ERROR cannot make a folder in $scratch/locked: " "$scratch/locked.txt" ||
        fail "a folder without write permission: status $status"
    fi
    ;;
  disk-full)
    run --duration 2 --out "$out" --fail-capture-after 20000 >"$scratch/run.txt" 2>&1
    status=$?
    cat "$scratch/run.txt"
    [ "$status" -eq 1 ] || fail "status $status"
    grep -qE "^RESULT: FAIL capture not written whole: $out/[^/]+/device0-Quiven_EMG.csv: No space left on device" \
      "$scratch/run.txt" || fail "no FAIL naming the file"
    ;;
  sigint) interrupted INT 130 ;;
  sigterm) interrupted TERM 143 ;;
  restart)
    run --duration 3 --restart-at 1.5 --out "$out" >"$scratch/run.txt" 2>&1
    status=$?
    cat "$scratch/run.txt"
    [ "$status" -eq 0 ] || fail "status $status"
    dir=$(folder_of "$scratch/run.txt")
    for stem in device0-Quiven_EMG device1-Quiven_ACC; do
      for csv in "$dir/$stem.csv" "$dir/$stem-start2.csv"; do
        whole_csv "$csv" || fail "$csv is not whole, or its time goes back"
        [ "$(rows "$csv")" -ge 100 ] || [ "$stem" = device1-Quiven_ACC ] || fail "$csv has $(rows "$csv") rows"
      done
      [ -e "$dir/$stem-start3.csv" ] && fail "a third file for one restart"
    done
    grep -q "capture: device0-Quiven_EMG.csv, device0-Quiven_EMG-start2.csv, one per SoftwareStart" "$scratch/run.txt" ||
      fail "the summary does not name both files"
    ;;
  *) fail "no such case" ;;
esac
echo "capture-runs: ok"
