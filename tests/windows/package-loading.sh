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
#    checked value by value, and the log names the DLL bound;
#  - the same with the DLL missing, with a DLL lacking kavren_pollData and
#    with one whose initialisation fails: the .vdd loads, the host's log has
#    the one error line naming the DLL, where it was looked for or found and
#    what is wrong, no device is declared, and Shutdown and the unload return
#    (the simulator's verdict comes after both);
#  - a DLL in the working folder or in a relative PATH entry never runs (its
#    initialisation would leave a mark), one in an absolute PATH folder is
#    used and named, and a copy that the host loaded before the plug-in is
#    named, and used only when it is in a folder the plug-in searches.
#
# Usage: package-loading.sh ZIP HOSTSIM INTEROP_DLL WITHOUT_POLL_DLL WORK
#                           FAILING_DLL VERSIONED_DLL PRELOADING_HOST
# FAILING_DLL and VERSIONED_DLL are tests/windows/InteropStandIn.cpp's two
# builds, PRELOADING_HOST is tests/windows/PreloadingHost.cpp. Runs Windows
# programs with tools/windows/msvc-abi/wine.sh and its environment
# (WINEPREFIX). One line per case; exit 1 if any fails.
set -euo pipefail

usage="usage: package-loading.sh ZIP HOSTSIM INTEROP_DLL WITHOUT_POLL_DLL WORK FAILING_DLL VERSIONED_DLL PRELOADING_HOST"
zip=${1:?$usage}
hostsim=${2:?$usage}
interop=${3:?$usage}
without_poll=${4:?$usage}
work=${5:?$usage}
failing=${6:?$usage}
versioned=${7:?$usage}
preloading_host=${8:?$usage}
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
cp "$preloading_host" "$work/host/kavren_preloading_host.exe"
# Only the cases below add to the Windows PATH.
unset WINEPATH
host_env=()
# The mark the failing stand-in leaves in the working folder when it runs.
mark=$work/run/KavrenAPI_Interop-ran.txt
# windows_path FILE: FILE as Wine names it to a Windows program (its drive
# Z: is the root).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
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
  rm -f "$mark"
  (cd "$work/run" && rm -rf capture &&
   timeout --kill-after=15 $((stream_seconds + 120)) env KAVREN_SIM_PRESET=small "${host_env[@]}" \
     "$wine" ../host/kavren_hostsim.exe --vdd "../$folder/KavrenQuiven.vdd" --load "$load" \
     --preset small --out capture --no-plot "$@" </dev/null >"$work/output.txt" 2>&1) || status=$?
  # Text written by a Windows program ends its lines with CR LF.
  output=$(tr -d '\r' <"$work/output.txt")
  printf '== %s, --load %s: exit %s\n%s\n' "$folder" "$load" "$status" "$output" >>"$work/cases.log"
}

# streams NAME WHERE [CASE]: both loads stream every value checked and the
# log names the DLL at WHERE (Windows path) as the one bound, with no error
# line.
streams() {
  local folder=$1 where=$2 label=${3:-$1} load verdict bound
  for load in plain altered; do
    # Not --quiet: that leaves out the plug-in's log.
    run_host "$load" "$folder" --duration "$stream_seconds"
    verdict=$(grep -m1 '^RESULT: ' <<<"$output" || true)
    bound=$(grep '^plug-in log \[info\] Kavren: using the maker' <<<"$output" || true)
    if [ "$status" -eq 0 ] && [[ $verdict == "RESULT: PASS"* ]] && grep -q 'values checked bit-exact' <<<"$verdict" &&
       [ "$bound" = "plug-in log [info] Kavren: using the maker's interop library $where (no file version)" ] &&
       ! grep -q 'cannot use KavrenAPI_Interop.dll' <<<"$output"; then
      pass "--load $load, $label: $verdict; ${bound#plug-in log \[info\] }"
    else
      fail "--load $load, $label: exit $status, ${verdict:-no RESULT line}, bound: ${bound:-no line}, expected $where (see cases.log)"
    fi
  done
}

plugin_folder plugin "$interop"
streams plugin "$(windows_path "$work/plugin/KavrenAPI_Interop.dll")"

# unusable NAME WHAT [MARK [CASE]]: the plug-in loads, says once a line
# matching the pattern WHAT, names no DLL as bound, declares nothing; the
# failing stand-in's mark is left (MARK "ran") or not ("no", the default).
unusable() {
  local folder=$1 what=$2 ran=${3:-no} label=${4:-$1} load lines line marked
  for load in plain altered; do
    run_host "$load" "$folder" --duration 1
    lines=$(grep -c '^plug-in log \[error\] Kavren: cannot use KavrenAPI_Interop.dll' <<<"$output" || true)
    line=$(grep -m1 '^plug-in log \[error\] Kavren: cannot use' <<<"$output" || true)
    marked=no
    [ ! -e "$mark" ] || marked=ran
    if [ "$status" -eq 2 ] && [ "$lines" -eq 1 ] && [[ ${line#plug-in log \[error\] } == $what ]] &&
       ! grep -q 'Kavren: using the maker' <<<"$output" && grep -qx 'Declared devices: 0' <<<"$output" &&
       grep -q '^RESULT: ERROR the plug-in declared no device' <<<"$output" &&
       [ "$marked" = "$ran" ]; then
      pass "--load $load, $label: ${line#plug-in log \[error\] }"
    else
      fail "--load $load, $label: exit $status, $lines error line(s) naming the DLL (${line:-none}), expected one matching '$what' and no device; the stand-in's mark: $marked, expected $ran (see cases.log)"
    fi
  done
}

# Glob characters of a Windows path, taken literally.
literal() { printf '%q' "$1"; }
# not_found NAME: the line for no DLL found, in the order searched.
not_found() {
  printf '%s' "Kavren: cannot use KavrenAPI_Interop.dll: not found ($(literal "looked for beside the plug-in in \
$(windows_path "$work/$1"), in the system folders C:\\windows\\system32, C:\\windows and in PATH's absolute folders ")*\
; never in the current folder or PATH's relative entries); no device is declared"
}

plugin_folder plugin-without-dll
unusable plugin-without-dll "$(not_found plugin-without-dll)"
plugin_folder plugin-without-poll "$without_poll"
unusable plugin-without-poll "Kavren: cannot use KavrenAPI_Interop.dll: $(literal "$(windows_path "$work/plugin-without-poll/KavrenAPI_Interop.dll")") has no kavren_pollData; no device is declared"
plugin_folder plugin-failing "$failing"
unusable plugin-failing "Kavren: cannot use KavrenAPI_Interop.dll: $(literal "$(windows_path "$work/plugin-failing/KavrenAPI_Interop.dll")") was found but failed to load (error 1114: its initialisation failed); no device is declared" ran

# --- Where no search of the plug-in may reach: the working folder and a
# PATH entry relative to it. The failing stand-in there would leave its mark.
cp "$failing" "$work/run/KavrenAPI_Interop.dll"
unusable plugin-without-dll "$(not_found plugin-without-dll)" no "plugin-without-dll, a DLL in the working folder"
rm "$work/run/KavrenAPI_Interop.dll"
mkdir -p "$work/run/relative-entry"
cp "$failing" "$work/run/relative-entry/KavrenAPI_Interop.dll"
host_env=(WINEPATH='relative-entry;.\relative-entry')
unusable plugin-without-dll "$(not_found plugin-without-dll)" no "plugin-without-dll, a DLL in a relative PATH entry"
rm -r "$work/run/relative-entry"

# --- An absolute PATH folder is searched after the system folders.
mkdir -p "$work/on-path"
cp "$interop" "$work/on-path/KavrenAPI_Interop.dll"
host_env=(WINEPATH="$(windows_path "$work/on-path")")
streams plugin-without-dll "$(windows_path "$work/on-path/KavrenAPI_Interop.dll")" "plugin-without-dll, a DLL in an absolute PATH folder"

# --- A copy the host loaded before the plug-in, as another plug-in may.
# preloaded CASE COPY WHAT NOT [NAME]: with the plug-in of folder NAME
# (plugin-without-dll by default), the log has one line of the plug-in's
# beside its build line, matching WHAT and not NOT.
preloaded() {
  local case=$1 copy=$2 what=$3 not=$4 folder=${5:-plugin-without-dll} kavren
  status=0
  rm -f "$mark"
  (cd "$work/run" &&
   timeout --kill-after=15 120 env "${host_env[@]}" "$wine" ../host/kavren_preloading_host.exe "$copy" \
     "../$folder/KavrenQuiven.vdd" </dev/null >"$work/output.txt" 2>&1) || status=$?
  output=$(tr -d '\r' <"$work/output.txt")
  printf '== preloaded, %s: exit %s\n%s\n' "$case" "$status" "$output" >>"$work/cases.log"
  kavren=$(grep '^plug-in log \[[a-z]*\] Kavren: ' <<<"$output" || true)
  if [ "$status" -eq 0 ] && grep -qx 'unloaded' <<<"$output" && [ "$(grep -c . <<<"$kavren")" -eq 1 ] &&
     [[ $kavren == $what ]] && [[ $kavren != $not ]]; then
    pass "preloaded, $case: ${kavren#plug-in log }"
  else
    fail "preloaded, $case: exit $status, lines: ${kavren:-none}; expected one matching '$what' (see cases.log)"
  fi
}

mkdir -p "$work/elsewhere"
cp "$versioned" "$work/elsewhere/KavrenAPI_Interop.dll"
host_env=(WINEPATH="$(windows_path "$work/on-path")")
cp "$versioned" "$work/on-path/KavrenAPI_Interop.dll"
preloaded "from a PATH folder" ../on-path/KavrenAPI_Interop.dll \
  "plug-in log \[info\] Kavren: using the maker's interop library $(literal "$(windows_path "$work/on-path/KavrenAPI_Interop.dll")") (file version 7.6.5.4)" \
  "*already loaded*"
preloaded "from a PATH folder, with a copy beside the plug-in" ../on-path/KavrenAPI_Interop.dll \
  "plug-in log \[info\] Kavren: using the maker's interop library $(literal "$(windows_path "$work/plugin/KavrenAPI_Interop.dll")") (no file version); the copy already loaded into the host, $(literal "$(windows_path "$work/on-path/KavrenAPI_Interop.dll")"), is not used: the search stopped at a copy before it" \
  "*cannot use*" plugin
host_env=()
preloaded "from a folder not searched" ../elsewhere/KavrenAPI_Interop.dll \
  "plug-in log \[error\] Kavren: cannot use KavrenAPI_Interop.dll: not found (*); the copy already loaded into the host, $(literal "$(windows_path "$work/elsewhere/KavrenAPI_Interop.dll")"), is not used: it is in none of these folders; no device is declared" \
  "*using the maker*"

if [ "$failures" -gt 0 ]; then
  echo "package-loading: $failures case(s) failed (log: $work/cases.log)"
  exit 1
fi
echo "package-loading: all cases passed"
