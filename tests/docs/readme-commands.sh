#!/usr/bin/env bash
# Runs, briefly, every host-simulator command line that a README shows as an
# example, so that the documentation cannot drift from the programs: each
# command (`bash scripts/run.sh ...`, `.../kavren_hostsim ...`,
# `tools/hostsim/field-check.sh ...`, with any VAR=value before it), from
# code blocks and from inline code, runs from the checkout with
# "--duration 1 --no-plot --quiet --out <scratch>" added after its own
# arguments, which the host simulator lets override them. It passes when the
# run ends in RESULT: PASS or RESULT: LOSS with the matching status (0 or
# 4), a queue-overrun example in RESULT: FAIL naming the displaced samples
# (status 1), or for --help and --version with status 0.
#   tests/docs/readme-commands.sh [README...]
set -uo pipefail
cd "$(dirname "$0")/../.."

readmes=("$@")
[ ${#readmes[@]} -gt 0 ] || mapfile -t readmes < <(git ls-files '*README.md' 2>/dev/null || find . -name README.md -not -path './build/*')

# Prints each example command of a Markdown file on a line of its own.
examples() {
  awk '
    function emit(text) {
      gsub(/[ \t]+/, " ", text); sub(/^ /, "", text); sub(/ $/, "", text)
      if (text ~ /^([A-Z_][A-Z0-9_]*=[^ ]* )*(bash scripts\/run\.sh|[^ ]*\/kavren_hostsim(\.exe)?|tools\/hostsim\/field-check\.sh)( |$)/) print text
    }
    function spans(text,   rest, start, stop) {
      rest = text
      while ((start = index(rest, "`")) > 0) {
        rest = substr(rest, start + 1)
        if ((stop = index(rest, "`")) == 0) break
        emit(substr(rest, 1, stop - 1))
        rest = substr(rest, stop + 1)
      }
    }
    /^```/ { if (fenced) { fenced = 0 } else { spans(paragraph); paragraph = ""; fenced = 1 }; next }
    fenced { emit($0); next }
    /^[ \t]*$/ { spans(paragraph); paragraph = ""; next }
    { paragraph = paragraph " " $0 }
    END { spans(paragraph) }
  ' "$1"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ran=0
failed=0
for readme in "${readmes[@]}"; do
  while IFS= read -r command; do
    ran=$((ran + 1))
    out=$scratch/run-$ran
    echo "== $readme: $command"
    output=$(timeout 600 bash -c "$command --duration 1 --no-plot --quiet --out $out" 2>&1)
    status=$?
    verdict=$(grep -E '^RESULT: ' <<<"$output" | tail -n 1)
    if [[ $command == *--help* || $command == *--version* ]]; then
      [ "$status" -eq 0 ] && ok=1 || ok=0
    elif [[ $command == *KAVREN_SIM_FAULT=queue* ]]; then
      # A queue overrun displaces every later sample: the run must say so.
      [[ $status -eq 1 && $verdict == "RESULT: FAIL"*"samples displaced"* ]] && ok=1 || ok=0
    elif [[ ($status -eq 0 && $verdict == "RESULT: PASS"*) || ($status -eq 4 && $verdict == "RESULT: LOSS"*) ]]; then
      ok=1
    else
      ok=0
    fi
    if [ "$ok" -eq 1 ]; then
      echo "   ok (status $status) ${verdict:0:100}"
    else
      failed=$((failed + 1))
      tail -n 20 <<<"$output"
      echo "   FAILED: status $status, ${verdict:-no RESULT line}"
    fi
  done < <(examples "$readme")
done
echo "readme-commands: $ran example commands, $failed failed"
[ "$ran" -gt 0 ] && [ "$failed" -eq 0 ]
