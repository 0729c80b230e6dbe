#!/usr/bin/env bash
# Every fault the host simulator's --help lists has a run of its own:
#   listed-faults.sh HOSTSIM FAULT,FAULT,...
# Prints "listed-faults: ok" when each listed name is among those run.
set -uo pipefail
hostsim=$1
IFS=',' read -ra run <<<"$2"
help=$("$hostsim" --help) || { echo "listed-faults: --help failed"; exit 1; }
# The names before the description on each line of the faults' section.
listed=$(awk '/^Faults/ { on = 1; next } /^[^ ]/ { on = 0 } on' <<<"$help" |
  sed -e 's/^  //' -e 's/   .*//' | tr ' ' '\n' | sed -e 's/\[:N\]$//' -e 's/:N$//' | grep -v '^$')
[ -n "$listed" ] || { echo "listed-faults: no fault found in --help"; exit 1; }
missing=0
for name in $listed; do
  found=0
  for fault in "${run[@]}"; do [ "${fault%%:*}" = "$name" ] && found=1; done
  [ "$found" -eq 1 ] || { echo "listed-faults: --help lists $name, which has no run"; missing=1; }
done
[ "$missing" -eq 0 ] && echo "listed-faults: ok ($(echo $listed))"
