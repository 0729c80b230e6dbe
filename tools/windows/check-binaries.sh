#!/usr/bin/env bash
# Checks the cross-built Windows binaries in BIN as a host machine sees them:
#  - none needs a MinGW runtime DLL (they must run with nothing but the
#    operating system and, for the plug-in, the maker's interop DLL);
#  - the plug-in exports its seven entry points and nothing else;
#  - the plug-in imports from the interop DLL, at load or delay-loaded,
#    exactly the maker's seven functions, so it loads against the real
#    library, which has no extras;
#  - given VERSION, the plug-in's version resource carries it as file and
#    product version, as its file properties show them.
#
# Usage: check-binaries.sh BIN [VERSION]
set -euo pipefail

bin=${1:?usage: check-binaries.sh BIN [VERSION]}
version=${2:-}
objdump=x86_64-w64-mingw32-objdump
failures=0

fail() {
  echo "check-binaries: $*" >&2
  failures=$((failures + 1))
}

imported_dlls() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

# Names of the export table (the "[Ordinal/Name Pointer] Table" block).
exported_names() {
  "$objdump" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
    in_table && /^[[:space:]]*$/ { exit }
    in_table { print $NF }' | sort
}

# Functions imported from DLL `$2` by binary `$1`.
imports_from() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    /^[[:space:]]*DLL Name: / { current = $3; next }
    current == dll && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ { print $NF }
    current == dll && /^[[:space:]]*$/ { current = "" }' | sort
}

# Functions that `$1` delay-loads from DLL `$2` (builds for the Microsoft
# ABI); none where LLVM's reader is not installed (the MinGW run).
delayed_imports_from() {
  command -v llvm-readobj-14 >/dev/null || return 0
  llvm-readobj-14 --coff-imports "$1" | awk -v dll="$2" '
    /^DelayImport \{/ { block = 1; next }
    /^\}/ { block = 0; current = "" }
    block && /^  Name: / { current = $2; next }
    block && current == dll && /^    Symbol: / { print $2 }' | sort
}

same_list() {
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >/dev/null || {
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  /' >&2 || true
  }
}

interop_functions=$(printf '%s\n' kavren_close kavren_configure kavren_infoRequest \
  kavren_initialize kavren_pollData kavren_start kavren_stop | sort)
entry_points=$(printf '%s\n' BeginDeviceInstantiation HostAPIVersion Initialise \
  OnManualDeviceInstantiation PluginAPIVersion ProvideDeviceDefinitions Shutdown | sort)

for file in KavrenQuiven.vdd KavrenAPI_Interop.dll kavren_hostsim.exe; do
  path=$bin/$file
  if [ ! -f "$path" ]; then
    fail "$file was not built"
    continue
  fi
  dlls=$(imported_dlls "$path")
  echo "$file imports: $(echo $dlls)"
  runtime=$(grep -iE '^lib.*\.dll$' <<<"$dlls" || true)
  [ -z "$runtime" ] || fail "$file needs MinGW runtime DLLs: $(echo $runtime)"
done

if [ -f "$bin/KavrenQuiven.vdd" ]; then
  same_list "KavrenQuiven.vdd exports other names than the seven entry points (< expected, > actual)" \
    "$entry_points" "$(exported_names "$bin/KavrenQuiven.vdd")"
  same_list "KavrenQuiven.vdd imports other interop functions than the maker's seven (< expected, > actual)" \
    "$interop_functions" "$( (imports_from "$bin/KavrenQuiven.vdd" KavrenAPI_Interop.dll
                               delayed_imports_from "$bin/KavrenQuiven.vdd" KavrenAPI_Interop.dll) | sort)"
fi
if [ -n "$version" ] && [ -f "$bin/KavrenQuiven.vdd" ]; then
  resource=$(x86_64-w64-mingw32-windres -i "$bin/KavrenQuiven.vdd" -O rc 2>/dev/null || true)
  numbers=$(tr . , <<<"$version" | sed 's/,/, /g')
  for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" "VALUE \"FileVersion\", \"$version\"" \
              "VALUE \"ProductVersion\", \"$version\"" "VALUE \"OriginalFilename\", \"KavrenQuiven.vdd\""; do
    grep -qF "$line" <<<"$resource" || fail "KavrenQuiven.vdd's version resource lacks: $line"
  done
fi
if [ -f "$bin/KavrenAPI_Interop.dll" ]; then
  missing=$(comm -23 <(printf '%s\n' "$interop_functions") <(exported_names "$bin/KavrenAPI_Interop.dll"))
  [ -z "$missing" ] || fail "KavrenAPI_Interop.dll does not export: $(echo $missing)"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-binaries: $failures problem(s)" >&2
  exit 1
fi
echo "check-binaries: imports and exports as a host machine needs them"
