#!/usr/bin/env bash
# Builds the Boost libraries the Windows cross-build links (thread and what it
# needs, program_options for the host simulator) from Debian's own Boost
# source package with the MinGW-w64 POSIX-threads toolchain, static, into a
# prefix outside the repository. A finished prefix is reused as long as this
# recipe and the compiler are unchanged.
#
# Usage: build-mingw-boost.sh PREFIX
# Needs: apt-get source boost1.74 working (deb-src entries), bison, dpkg-dev,
# g++ (for Boost's build engine) and the MinGW-w64 POSIX compilers.
set -euo pipefail

prefix=${1:?usage: build-mingw-boost.sh PREFIX}
source_package=boost1.74
triplet=x86_64-w64-mingw32
libraries=(thread chrono system date_time atomic program_options)

stamp_of_recipe() {
  {
    sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1
    "$triplet-g++-posix" -dumpfullversion -dumpversion
  } | sha256sum | cut -d' ' -f1
}

stamp=$(stamp_of_recipe)
if [ -f "$prefix/.kavren-stamp" ] && [ "$(cat "$prefix/.kavren-stamp")" = "$stamp" ]; then
  echo "build-mingw-boost: reusing $prefix"
  exit 0
fi

if ! apt-cache showsrc "$source_package" 2>/dev/null | grep -q "^Package: $source_package\$"; then
  echo "build-mingw-boost: no source entry for $source_package; add deb-src entries" \
       "(windows/add-debian-source-entries.sh as root) and run apt-get update" >&2
  exit 1
fi

work="$prefix.work"
staging="$prefix.staging"
rm -rf "$work" "$staging"
mkdir -p "$work"
trap 'rm -rf "$work" "$staging"' EXIT

echo "build-mingw-boost: fetching the $source_package source package"
(cd "$work" && apt-get source -q "$source_package" >apt-source.log 2>&1) || {
  cat "$work/apt-source.log" >&2
  exit 1
}
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$source_package-*" | head -n1)
[ -n "$src" ] || { echo "build-mingw-boost: unpacked source not found" >&2; exit 1; }

echo "build-mingw-boost: building Boost's build engine"
# Debian's repack drops the generated grammar; regenerate it as Debian's build does.
(cd "$src/tools/build" && bison -y -d -o src/engine/jamgram.cpp src/engine/jamgram.y)
(cd "$src" && ./bootstrap.sh --with-toolset=gcc >"$work/bootstrap.out" 2>&1) || {
  tail -n 40 "$src/bootstrap.log" >&2 || true
  exit 1
}

cat >"$work/user-config.jam" <<EOF
using gcc : mingw : $triplet-g++-posix
  : <archiver>$triplet-ar <ranlib>$triplet-ranlib <rc>$triplet-windres ;
EOF

with_args=()
for lib in "${libraries[@]}"; do with_args+=("--with-$lib"); done

echo "build-mingw-boost: building ${libraries[*]} for $triplet"
(cd "$src" && ./b2 -q -d1 -j"$(nproc)" \
   --user-config="$work/user-config.jam" --build-dir="$work/obj" \
   --prefix="$staging" --layout=system \
   toolset=gcc-mingw target-os=windows threadapi=win32 binary-format=pe abi=ms \
   architecture=x86 address-model=64 variant=release link=static threading=multi \
   cxxstd=17 "${with_args[@]}" install >"$work/b2.log" 2>&1) || {
  grep -E -B2 -A8 'error|failed' "$work/b2.log" | tail -n 60 >&2
  exit 1
}

for lib in "${libraries[@]}"; do
  [ -f "$staging/lib/libboost_$lib.a" ] || { echo "build-mingw-boost: libboost_$lib.a missing" >&2; exit 1; }
done
basename "$src" >"$staging/.kavren-source"
echo "$stamp" >"$staging/.kavren-stamp"
rm -rf "$prefix"
mv "$staging" "$prefix"
echo "build-mingw-boost: installed into $prefix"
