#!/usr/bin/env bash
# Whole runs of the host simulator as a lab starts them, checked from the
# outside: the folders they write, the files in them, the status.
#   capture-runs.sh HOSTSIM VDD SCRATCH CASE
# CASE: two-at-once, not-writable, disk-full, disk-fills, not-started, killed,
# sigint, sigterm, restart.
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
  disk-fills)
    # A disk that fills while the run streams: a small tmpfs where one can be
    # mounted (root), else every file failing its writes past 150 bytes.
    dir=$out
    limit=()
    mkdir -p "$scratch/disk"
    if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=256k tmpfs "$scratch/disk" 2>/dev/null; then
      trap 'umount "$scratch/disk"' EXIT
      dir=$scratch/disk/out
      echo "capture-runs: a 256 KiB tmpfs"
    else
      limit=(--fail-capture-after 150)
      echo "capture-runs: no tmpfs; writes fail past 150 bytes"
    fi
    # Not quiet: the live status line must say what the disk lost.
    "$hostsim" --vdd "$vdd" --preset small --no-plot --duration 4 --out "$dir" "${limit[@]}" >"$scratch/run.txt" 2>&1
    status=$?
    grep -E "disk:|RESULT" "$scratch/run.txt"
    [ "$status" -eq 1 ] || fail "status $status"
    grep -qE "^\[ .*\| disk: [0-9]+ lines not written$" "$scratch/run.txt" || fail "no status line names the lines lost"
    grep -qE "^RESULT: FAIL capture not written whole: .*No space left on device.* \([0-9]+ lines? not written\)" \
      "$scratch/run.txt" || fail "the verdict does not say what was lost"
    log=$dir/latest/log.txt
    # What came before the disk filled is there, in whole lines.
    head -n 1 "$log" | grep -qP "^0\.\d{3}\tinfo\tKavren Quiven plug-in " || fail "log.txt lacks its first line"
    [ "$(tail -c 1 "$log" | od -An -tx1 | tr -d ' ')" = "0a" ] || fail "log.txt ends in a cut line"
    grep -q "^# Device definitions" "$dir/latest/declarations.txt" || fail "declarations.txt lacks its start"
    ;;
  not-started)
    run --duration 1 --out "$out" --name good >"$scratch/good.txt" 2>&1 || fail "the good run failed"
    good=$(readlink "$out/latest")
    [ "${good%-good}" != "$good" ] || fail "latest at '$good', not the named run"
    grep -qE "^started: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$" "$out/$good/run.txt" ||
      fail "run.txt has no start"
    grep -q "^plug-in: Kavren Quiven plug-in " "$out/$good/run.txt" || fail "run.txt names no plug-in build"
    grep -q "^RESULT: PASS " "$out/$good/run.txt" || fail "run.txt has no verdict"
    # Runs that cannot start, each refused before streaming.
    for args in "--preset nosuch" "--refuse 5" "--name a/b" "--name trial.1."; do
      # shellcheck disable=SC2086
      run --duration 1 --out "$out" $args >"$scratch/bad.txt" 2>&1
      status=$?
      cat "$scratch/bad.txt" | grep -E "RESULT|NOTE"
      [ "$status" -eq 2 ] || fail "$args: status $status"
      grep -q "^RESULT: ERROR " "$scratch/bad.txt" || fail "$args: no ERROR"
      [ "$(readlink "$out/latest")" = "$good" ] || fail "$args: latest moved to $(readlink "$out/latest")"
      [ "$(ls "$out" | wc -l)" -eq 2 ] || fail "$args left a folder: $(ls "$out")"
    done
    ;;
  killed)
    # Killed mid-run, with no chance to finish a file: what came before is on disk.
    "$hostsim" --vdd "$vdd" --preset small --quiet --no-plot --duration 60 --out "$out" >"$scratch/run.txt" 2>&1 &
    pid=$!
    waited=0
    until [ -n "$(folder_of_streaming)" ]; do
      sleep 0.2
      waited=$((waited + 1))
      [ "$waited" -lt 300 ] || { kill -KILL "$pid"; fail "no row streamed in 60 s"; }
    done
    kill -KILL "$pid"
    wait "$pid"
    dir=$out/$(readlink "$out/latest")
    head -n 1 "$dir/log.txt" | grep -qP "^0\.\d{3}\tinfo\tKavren Quiven plug-in " || fail "log.txt lacks its first line"
    grep -q "^device 0 \"Quiven EMG\": DeclareSession(101): sample period 62845 ticks" "$dir/declarations.txt" ||
      fail "declarations.txt lacks the session declared"
    grep -qE "^started: .*Z$" "$dir/run.txt" || fail "run.txt lacks the start"
    grep -q "^streaming began: " "$dir/run.txt" || fail "run.txt does not say streaming began"
    grep -q "^RESULT" "$dir/run.txt" && fail "run.txt has a verdict of a run that never ended"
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
    grep -qE "^restart: SoftwareStart again at 1\.[5-9][0-9]* s of streaming: each device's -start2.csv begins there" \
      "$dir/run.txt" || fail "run.txt does not say where the -start2 files begin"
    ;;
  *) fail "no such case" ;;
esac
echo "capture-runs: ok"
