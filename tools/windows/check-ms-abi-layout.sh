#!/usr/bin/env bash
# The host is built with Microsoft's compiler and calls the plug-in's IDevice
# by virtual-table slot. MinGW's GCC lays tables out under the Itanium ABI,
# so the cross-build cannot show the host's view; Clang can: it compiles the
# interface header for the Microsoft ABI and prints the table it lays out,
# which must be the destructor in one slot followed by the functions in
# their contract order.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
clang=${CLANGXX:-clang++}

expected=$(cat <<'TABLE'
0 ~IDevice
1 Attach
2 ProcessCommands
3 DeclareSession
4 OpenSession
5 SoftwareStart
6 CloseSession
7 QueryStatus
TABLE
)

dump=$("$clang" --target=x86_64-pc-windows-msvc -std=c++17 -ffreestanding -nostdinc++ \
  -isystem "$here/ms-abi/freestanding" -I "$repo" -fno-exceptions -fno-rtti \
  -S -o /dev/null -Xclang -fdump-vtable-layouts "$here/ms-abi/DeviceLayoutProbe.cpp")

# "VFTable indices for 'MocapDigitalDevice::IDevice' (8 entries)." then
# "   1 | void MocapDigitalDevice::IDevice::Attach(...)" lines up to a blank one.
actual=$(awk '
  /^VFTable indices for .MocapDigitalDevice::IDevice. / { in_table = 1; next }
  in_table && /^[[:space:]]*$/ { exit }
  in_table {
    slot = $1
    name = $0
    sub(/^.*IDevice::/, "", name)
    sub(/\(.*$/, "", name)
    print slot, name
  }' <<<"$dump")

if [ "$actual" != "$expected" ]; then
  echo "check-ms-abi-layout: IDevice under the Microsoft ABI is not the host's table" >&2
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' >&2 || true
  exit 1
fi
if ! grep -q '^   0 | MocapDigitalDevice::IDevice::~IDevice() \[scalar deleting\]$' <<<"$dump"; then
  echo "check-ms-abi-layout: slot 0 is not the scalar deleting destructor" >&2
  exit 1
fi
echo "check-ms-abi-layout: IDevice slots under the Microsoft ABI: destructor 0, Attach 1 ... QueryStatus 7"
