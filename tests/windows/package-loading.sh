#!/usr/bin/env bash
# The Windows package as a lab installs it, under Wine:
#  - the zip holds exactly the .vdd, its PDB and INSTALL.txt (with the build's
#    commit filled in), and the .vdd imports only Windows and the Visual C++
#    runtime, delay-loads KavrenAPI_Interop.dll with the maker's seven
#    functions and exports the seven entry points;
#  - the host simulator in one folder, the packaged .vdd and the simulated
#    maker's DLL in another that no search reaches (not the program's, not the
#    working folder, not the system's): loaded by full path with plain
#    LoadLibrary and with LOAD_WITH_ALTERED_SEARCH_PATH, both stream a capture
#    checked value by value;
#  - the same with the DLL missing and with a DLL lacking kavren_pollData: the
#    .vdd loads, the host's log has the one error line naming the DLL, the
#    folder and what is missing, no device is declared, and Shutdown and the
#    unload return (the simulator's verdict comes after both).
#
# Usage: package-loading.sh ZIP HOSTSIM INTEROP_DLL WITHOUT_POLL_DLL WORK
# Runs Windows programs with tools/windows/msvc-abi/wine.sh and its
# environment (WINEPREFIX). One line per case; exit 1 if any fails.
set -euo pipefail

zip=${1:?usage: package-loading.sh ZIP HOSTSIM INTEROP_DLL WITHOUT_POLL_DLL WORK}
hostsim=${2:?}
interop=${3:?}
without_poll=${4:?}
work=${5:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
wine=$repo/tools/windows/msvc-abi/wine.sh
readobj=llvm-readobj-14
stream_seconds=${KAVREN_WINDOWS_STREAM_SECONDS:-3}
failures=0

fail() {
  echo "package-loading: FAIL $*"
  failures=$((failures + 1))
}
pass() { echo "package-loading: ok   $*"; }

rm -rf "$work"
mkdir -p "$work/unzipped"

# --- The package's content.
stem=$(basename "$zip" .zip)
[[ $stem =~ ^KavrenQuiven-[0-9.]+-windows-x64$ ]] || fail "package name $stem is not KavrenQuiven-<version>-windows-x64"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
package=$work/unzipped/$stem
listing=$(cd "$work/unzipped" && find . -type f | sed 's#^\./##' | sort)
expected=$(printf '%s\n' "$stem/INSTALL.txt" "$stem/KavrenQuiven.pdb" "$stem/KavrenQuiven.vdd")
if [ "$listing" = "$expected" ]; then
  pass "content: KavrenQuiven.vdd, KavrenQuiven.pdb, INSTALL.txt in $stem/"
else
  fail "content: expected $(echo $expected), found $(echo $listing)"
fi
vdd=$package/KavrenQuiven.vdd
[ -f "$vdd" ] || { echo "package-loading: no KavrenQuiven.vdd in the package"; exit 1; }
note=$package/INSTALL.txt
if grep -q '@' "$note" 2>/dev/null; then
  fail "INSTALL.txt has an unfilled placeholder: $(grep -m1 '@' "$note")"
elif ! grep -qE '^Commit: +[0-9a-f]{12}' "$note"; then
  fail "INSTALL.txt names no commit"
else
  pass "INSTALL.txt: $(grep -m1 '^Commit:' "$note" | tr -s ' '), $(grep -m1 '^Compiler:' "$note" | tr -s ' ')"
fi

# --- Its import and export tables.
tables=$("$readobj" --coff-imports --coff-exports "$vdd")
# Static imports: the top-level "Import {" blocks; delay imports: "DelayImport {".
static_dlls=$(awk '/^Import \{/ { take = 1; next } take && /^  Name: / { print tolower($2); take = 0 }' <<<"$tables" | sort)
foreign=$(grep -vxE 'kernel32\.dll|ucrtbase\.dll|vcruntime140(_1)?\.dll|msvcp140\.dll|api-ms-win-crt-[a-z0-9-]+\.dll' <<<"$static_dlls" || true)
if [ -n "$foreign" ]; then
  fail "static imports outside Windows and the Visual C++ runtime: $(echo $foreign)"
else
  pass "static imports: $(echo $static_dlls)"
fi
delayed=$(awk '
  /^DelayImport \{/ { block = 1; next }
  /^\}/ { block = 0; dll = "" }
  block && /^  Name: / { dll = $2; next }
  block && /^    Symbol: / { print dll, $2 }' <<<"$tables" | sort)
seven=$(printf 'KavrenAPI_Interop.dll %s\n' kavren_close kavren_configure kavren_infoRequest kavren_initialize \
  kavren_pollData kavren_start kavren_stop | sort)
if [ "$delayed" = "$seven" ]; then
  pass "delay-loaded: KavrenAPI_Interop.dll with its 7 functions, nothing else"
else
  fail "delay imports are not KavrenAPI_Interop.dll's 7 functions: $(echo $delayed)"
fi
# The reader lists an unnamed ordinal 0 before the table's first entry.
exports=$(awk '/^Export \{/ { take = 1; next } take && /^  Name: / && NF > 1 { print $2 } /^\}/ { take = 0 }' <<<"$tables" | sort)
entry_points=$(printf '%s\n' BeginDeviceInstantiation HostAPIVersion Initialise OnManualDeviceInstantiation \
  PluginAPIVersion ProvideDeviceDefinitions Shutdown | sort)
if [ "$exports" = "$entry_points" ]; then
  pass "exports: the 7 entry points"
else
  fail "exports are not the 7 entry points: $(echo $exports)"
fi

# --- Loading, as a host does, from a folder no search reaches.
mkdir -p "$work/host" "$work/run"
cp "$hostsim" "$work/host/kavren_hostsim.exe"
for dll in KavrenAPI_Interop.dll; do
  for folder in "$work/host" "$work/run" "$WINEPREFIX/drive_c/windows/system32" "$WINEPREFIX/drive_c/windows"; do
    [ ! -e "$folder/$dll" ] || { echo "package-loading: $folder has a $dll: the test would find it there"; exit 1; }
  done
done

# plugin_folder NAME [DLL]: the packaged .vdd alone, or with DLL beside it.
plugin_folder() {
  local folder=$work/$1
  mkdir -p "$folder"
  cp "$vdd" "$package/KavrenQuiven.pdb" "$folder/"
  [ -z "${2:-}" ] || cp "$2" "$folder/KavrenAPI_Interop.dll"
}

# run_host LOAD FOLDER ARGS...: output in $output, status in $status. Paths
# relative to the working folder, which Wine maps to a drive.
run_host() {
  local load=$1 folder=$2
  shift 2
  status=0
  (cd "$work/run" && rm -rf capture &&
   timeout --kill-after=15 $((stream_seconds + 120)) env KAVREN_SIM_PRESET=small \
     "$wine" ../host/kavren_hostsim.exe --vdd "../$folder/KavrenQuiven.vdd" --load "$load" \
     --preset small --out capture --no-plot "$@" </dev/null >"$work/output.txt" 2>&1) || status=$?
  # Text written by a Windows program ends its lines with CR LF.
  output=$(tr -d '\r' <"$work/output.txt")
  printf '== %s, --load %s: exit %s\n%s\n' "$folder" "$load" "$status" "$output" >>"$work/cases.log"
}

plugin_folder plugin "$interop"
for load in plain altered; do
  run_host "$load" plugin --duration "$stream_seconds" --quiet
  verdict=$(grep -m1 '^RESULT: ' <<<"$output" || true)
  if [ "$status" -eq 0 ] && [[ $verdict == "RESULT: PASS"* ]] && grep -q 'values checked bit-exact' <<<"$verdict" &&
     ! grep -q 'cannot use KavrenAPI_Interop.dll' <<<"$output"; then
    pass "--load $load, DLL beside the .vdd: $verdict"
  else
    fail "--load $load, DLL beside the .vdd: exit $status, ${verdict:-no RESULT line} (see cases.log)"
  fi
done

# unusable NAME WHAT: the plug-in loads, says WHAT once, declares nothing.
unusable() {
  local folder=$1 what=$2 load lines
  for load in plain altered; do
    run_host "$load" "$folder" --duration 1
    lines=$(grep -c '^plug-in log \[error\] Kavren: cannot use KavrenAPI_Interop.dll' <<<"$output" || true)
    local line
    line=$(grep -m1 '^plug-in log \[error\] Kavren: cannot use' <<<"$output" || true)
    if [ "$status" -eq 2 ] && [ "$lines" -eq 1 ] && [[ $line == *"$folder"*"then by the standard search order)"* ]] &&
       [[ $line == *"$what"* ]] && grep -qx 'Declared devices: 0' <<<"$output" &&
       grep -q '^RESULT: ERROR the plug-in declared no device' <<<"$output"; then
      pass "--load $load, $folder: ${line#plug-in log \[error\] }"
    else
      fail "--load $load, $folder: exit $status, $lines error line(s) naming the DLL (${line:-none}), expected one saying '$what' and no device (see cases.log)"
    fi
  done
}

plugin_folder plugin-without-dll
unusable plugin-without-dll "not found"
plugin_folder plugin-without-poll "$without_poll"
unusable plugin-without-poll "has no kavren_pollData"

if [ "$failures" -gt 0 ]; then
  echo "package-loading: $failures case(s) failed (log: $work/cases.log)"
  exit 1
fi
echo "package-loading: all cases passed"
