#!/usr/bin/env bash
# Builds what a Microsoft-ABI binary of this project links besides its own
# code (runtime/CMakeLists.txt says what) into PREFIX, outside the
# repository: libc++ and compiler-rt from Debian's llvm-toolchain-14 source,
# Boost from Debian's boost1.74 source, each at the version of the installed
# headers, GoogleTest from Debian's googletest sources, and import libraries
# from Wine's DLLs. A finished prefix is reused as long as this folder's
# files and those packages are unchanged.
#
# Usage: build-msvc-abi-runtime.sh PREFIX
# Needs: apt-get source working (deb-src entries), the packages msvc-abi.sh
# installs. The downloaded source packages stay in PREFIX's sibling
# msvc-abi-sources, so a rebuild downloads nothing.
set -euo pipefail

prefix=${1:?usage: build-msvc-abi-runtime.sh PREFIX}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolchain=$here/clang-cl-msvc-abi.cmake
sources=$(dirname "$prefix")/msvc-abi-sources

version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }
# The sources match the headers the build compiles against.
llvm_version=$(version_of libc++-14-dev)
boost_version=$(version_of libboost1.74-dev)
[ -n "$llvm_version" ] && [ -n "$boost_version" ] || {
  echo "build-msvc-abi-runtime: libc++-14-dev and libboost1.74-dev must be installed" >&2
  exit 1
}
googletest=$(dpkg-query -L googletest 2>/dev/null | grep '/CMakeLists\.txt$' |
  awk '{ print length($0), $0 }' | sort -n | head -n1 | cut -d' ' -f2- | xargs -r dirname)
wine_dlls=$(dpkg-query -L libwine 2>/dev/null | grep '/x86_64-windows/ucrtbase\.dll$' | xargs -r dirname)
[ -n "$googletest" ] && [ -n "$wine_dlls" ] || {
  echo "build-msvc-abi-runtime: the googletest and libwine packages must be installed" >&2
  exit 1
}

# Inputs: this script, the toolchain and what the runtime is built from.
stamp=$({
  cd "$here" && find build-msvc-abi-runtime.sh clang-cl-msvc-abi.cmake include crt runtime -type f -print0 |
    sort -z | xargs -0 sha256sum
  for p in libc++-14-dev libboost1.74-dev googletest libwine libwine-dev clang-14 lld-14; do
    echo "$p $(version_of "$p")"
  done
} | sha256sum | cut -d' ' -f1)
if [ -f "$prefix/.kavren-stamp" ] && [ "$(cat "$prefix/.kavren-stamp")" = "$stamp" ]; then
  echo "build-msvc-abi-runtime: reusing $prefix"
  exit 0
fi

work=$prefix.work
staging=$prefix.staging
rm -rf "$work" "$staging"
mkdir -p "$work" "$sources"
trap 'rm -rf "$work" "$staging"' EXIT

# fetch SOURCE-PACKAGE VERSION: the original tarball of that version, kept.
fetch() {
  local upstream=${2#*:}
  upstream=${upstream%-*}
  local tarball=("$sources/$1_$upstream".orig.tar.*)
  if [ ! -f "${tarball[0]}" ]; then
    echo "build-msvc-abi-runtime: fetching the $1 $2 source package" >&2
    (cd "$sources" && apt-get source -q --download-only "$1=$2") >"$work/apt-source-$1.log" 2>&1 || {
      cat "$work/apt-source-$1.log" >&2
      echo "build-msvc-abi-runtime: no source for $1 $2; add deb-src entries" \
           "(tools/windows/add-debian-source-entries.sh as root) and run apt-get update" >&2
      return 1
    }
    tarball=("$sources/$1_$upstream".orig.tar.*)
  fi
  echo "${tarball[0]}"
}

llvm_tarball=$(fetch llvm-toolchain-14 "$llvm_version")
boost_tarball=$(fetch boost1.74 "$boost_version")

echo "build-msvc-abi-runtime: unpacking what the runtime needs"
mkdir -p "$work/llvm" "$work/boost"
tar -C "$work/llvm" --strip-components=1 -xf "$llvm_tarball" --wildcards \
  '*/libcxx/src/*' '*/compiler-rt/lib/builtins/*'
tar -C "$work/boost" --strip-components=1 -xf "$boost_tarball" --wildcards \
  '*/libs/thread/src/*' '*/libs/chrono/src/*' '*/libs/program_options/src/*'
(cd "$work/llvm" && patch -s -p1 <"$here/runtime/libcxx-filesystem-wine-headers.patch")

echo "build-msvc-abi-runtime: building libc++, compiler-rt builtins, Boost, GoogleTest, the static runtime"
cmake -S "$here/runtime" -B "$work/build" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DKAVREN_MSVC_ABI_RUNTIME=NONE -DCMAKE_INSTALL_PREFIX="$staging" \
  -DLLVM_SOURCE="$work/llvm" -DBOOST_SOURCE="$work/boost" \
  -DGOOGLETEST_SOURCE="$googletest" -DWINE_PE_DLLS="$wine_dlls" >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" --parallel "$(nproc)" >>"$work/build.log" 2>&1 &&
  cmake --install "$work/build" >>"$work/build.log" 2>&1 || {
  grep -E 'error|Error' "$work/build.log" | head -n 40 >&2 || tail -n 40 "$work/build.log" >&2
  exit 1
}

for lib in libcxx clang_rt.builtins boost_thread boost_chrono boost_program_options gtest gmock \
           gtest_main kavren_msvc_crt kernel32 ucrtbase vcruntime140 msvcp140; do
  [ -f "$staging/lib/$lib.lib" ] || { echo "build-msvc-abi-runtime: $lib.lib missing" >&2; exit 1; }
done
echo "$stamp" >"$staging/.kavren-stamp"
rm -rf "$prefix"
mv "$staging" "$prefix"
echo "build-msvc-abi-runtime: installed into $prefix"
