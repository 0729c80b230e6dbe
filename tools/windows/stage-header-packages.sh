#!/usr/bin/env bash
# Copies the headers and CMake package files of installed header-only Debian
# packages into DEST, laid out as under their own prefix. The cross-build
# finds such packages there: searching the build machine's own prefix would
# also put its Linux system headers on the MinGW compiler's include path.
#
# Usage: stage-header-packages.sh DEST PACKAGE...
set -euo pipefail

dest=${1:?usage: stage-header-packages.sh DEST PACKAGE...}
shift
staging="$dest.staging"
rm -rf "$staging"
mkdir -p "$staging"

for package in "$@"; do
  files=$(dpkg-query -L "$package" 2>/dev/null) || {
    echo "stage-header-packages: $package is not installed" >&2
    exit 1
  }
  # The package's prefix: what stands before its include folder.
  prefix=$(grep -m1 '/include/' <<<"$files" | sed 's#/include/.*##')
  [ -n "$prefix" ] || { echo "stage-header-packages: $package has no headers" >&2; exit 1; }
  while IFS= read -r file; do
    [ -f "$file" ] || continue
    relative=${file#"$prefix"/}
    case $relative in
      include/* | share/cmake/* | lib/cmake/*) ;;
      *) continue ;;
    esac
    mkdir -p "$staging/$(dirname "$relative")"
    cp -p "$file" "$staging/$relative"
  done <<<"$files"
done

rm -rf "$dest"
mv "$staging" "$dest"
echo "stage-header-packages: $* staged"
