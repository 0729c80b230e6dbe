#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the product's sources
# (the folders the plug-in is built from; their headers through the
# configuration's header filter), with the default build's compile commands.
# Prints every finding and fails on any.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
kavren_need_packages $KAVREN_BUILD_PACKAGES clang-tidy || exit 1

build=build/default
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset default >/dev/null || exit 1
fi
# The product includes the header naming the build's commit, written at build
# time rather than at configure time.
cmake --build "$build" --target kavren_build_commit >/dev/null || exit 1

sources=$(find plugin host catalogue device acquisition interop -name '*.cpp' | sort)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One log per source: parallel runs would interleave their lines. The
# compile commands carry -Werror, under which one of clang's own warnings
# fails the source's parse; the compilers' warnings are the builds' to fail
# on, the checks of .clang-tidy this script's.
echo "clang-tidy: $(wc -l <<<"$sources") sources, $(nproc) at a time"
xargs -P "$(nproc)" -I{} \
  sh -c 'clang-tidy -p "$1" --quiet --extra-arg=-Wno-error "$2" >"$3/$(printf %s "$2" | tr / _).log" 2>&1' \
  _ "$build" {} "$logs" <<<"$sources"
status=$?

# clang-tidy's count of the warnings it suppressed is not a finding; a
# header's findings come once per source that includes it, and are shown once.
awk -v root="$PWD/" -v finding='^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' '
  function flush() { if (block != "" && !(block in shown)) { shown[block] = 1; printf "%s", block } block = "" }
  FNR == 1 || $0 ~ finding || /^Error while processing / { flush() }
  /^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$/ { next }
  { while ((i = index($0, root)) > 0) $0 = substr($0, 1, i - 1) substr($0, i + length(root)); block = block $0 "\n" }
  END { flush() }' "$logs"/*.log >"$logs/all"
cat "$logs/all"

findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$logs/all" | sort -u)
if [ -n "$findings" ]; then
  echo
  echo "clang-tidy: $(wc -l <<<"$findings") findings"
  echo "$findings"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: failed without a finding (exit status $status)"
  exit 1
fi
echo "clang-tidy: no findings"
