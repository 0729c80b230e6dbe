#!/usr/bin/env bash
# Builds GoogleTest and GoogleMock for MinGW-w64 (POSIX threads), static, from
# the sources Debian's googletest package installs, into PREFIX. A finished
# prefix is reused as long as this recipe, the sources and the compiler are
# unchanged.
#
# Usage: build-mingw-googletest.sh PREFIX
set -euo pipefail

prefix=${1:?usage: build-mingw-googletest.sh PREFIX}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolchain=$here/mingw-w64-posix.cmake

# The source tree: the shallowest folder of the package with a CMakeLists.txt.
source=$(dpkg-query -L googletest 2>/dev/null | grep '/CMakeLists\.txt$' |
  awk '{ print length($0), $0 }' | sort -n | head -n1 | cut -d' ' -f2- | xargs -r dirname)
[ -n "$source" ] || { echo "build-mingw-googletest: the googletest package is not installed" >&2; exit 1; }

stamp=$({
  sha256sum "${BASH_SOURCE[0]}" "$toolchain" | cut -d' ' -f1
  dpkg-query -W -f='${Version}\n' googletest
  x86_64-w64-mingw32-g++-posix -dumpfullversion -dumpversion
} | sha256sum | cut -d' ' -f1)
if [ -f "$prefix/.kavren-stamp" ] && [ "$(cat "$prefix/.kavren-stamp")" = "$stamp" ]; then
  echo "build-mingw-googletest: reusing $prefix"
  exit 0
fi

work="$prefix.work"
staging="$prefix.staging"
rm -rf "$work" "$staging"
trap 'rm -rf "$work" "$staging"' EXIT

echo "build-mingw-googletest: building GoogleTest $(dpkg-query -W -f='${Version}' googletest)"
cmake -S "$source" -B "$work" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$staging" >"$prefix.log" 2>&1 &&
  cmake --build "$work" --parallel "$(nproc)" >>"$prefix.log" 2>&1 &&
  cmake --install "$work" >>"$prefix.log" 2>&1 || {
  tail -n 40 "$prefix.log" >&2
  exit 1
}
echo "$stamp" >"$staging/.kavren-stamp"
rm -rf "$prefix"
mv "$staging" "$prefix"
rm -f "$prefix.log"
echo "build-mingw-googletest: installed into $prefix"
