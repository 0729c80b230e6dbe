#!/usr/bin/env bash
# Runs, briefly, every host-simulator command line that a README (or
# docs/DEVELOPERS.md, the developers' half of it) shows as an example, so
# that the documentation cannot drift from the programs: each command
# (`bash scripts/run.sh ...`, `.../kavren_hostsim ...`,
# `tools/hostsim/field-check.sh ...`, with any VAR=value before it), from
# code blocks and from inline code, runs from the checkout with
# "--duration 1 --no-plot --quiet --out <scratch>" added after its own
# arguments, which the host simulator lets override them. It passes when the
# run ends in RESULT: PASS or RESULT: LOSS with the matching status (0 or
# 4), a queue-overrun example in RESULT: FAIL naming the displaced samples
# (status 1), or for --help and --version with status 0.
# It also holds the README to its layout for a lab (how to install the
# plug-in in the host within the first screenful, the developers' guide
# linked from there, the two commands, the host-log table, the glossary)
# and checks that every relative link of the project's Markdown files names
# a file that exists and, with "#...", a heading of that file.
#   tests/docs/readme-commands.sh [README...]
set -uo pipefail
cd "$(dirname "$0")/../.."

readmes=("$@")
[ ${#readmes[@]} -gt 0 ] || mapfile -t readmes < <(git ls-files '*README.md' docs/DEVELOPERS.md 2>/dev/null ||
  find . -name README.md -not -path './build/*' -o -path ./docs/DEVELOPERS.md)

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

# The README as a lab reads it: each row a line (an extended regular
# expression), the line it must be found by ("any": anywhere), and what it
# promises, separated by "@".
layout_failed=0
screen=40
while IFS='@' read -r pattern within promise; do
  line=$(grep -n -m1 -E -- "$pattern" README.md | cut -d: -f1)
  if [ -z "$line" ]; then
    echo "layout: FAILED: README.md lacks $promise (/$pattern/)"
    layout_failed=$((layout_failed + 1))
  elif [ "$within" != "any" ] && [ "$line" -gt "$within" ]; then
    echo "layout: FAILED: README.md has $promise at line $line, past line $within"
    layout_failed=$((layout_failed + 1))
  else
    echo "layout: ok: $promise (line $line)"
  fi
done <<ROWS
^## Install it in the host\$@$screen@how to install the plug-in in the host, within the first screenful
\\]\\(docs/DEVELOPERS\\.md\\)@$screen@the link to the developers' guide, within the first screenful
^4\\. Copy the maker's .KavrenAPI_Interop\\.dll.@any@where the maker's DLL goes (beside the .vdd)
^## Check the install@any@how to check the install with the field check
^## The plug-in's lines in the host's log\$@any@the table of the plug-in's lines in the host's log
^\\| \`Kavren: cannot use KavrenAPI_Interop\\.dll@any@the host-log row of a missing maker's DLL
^bash scripts/run\\.sh\$@any@the main command in a block of its own
minute and a half@any@the main command's build time before the capture
^bash scripts/test\\.sh\$@any@the test command in a block of its own
^steps: [0-9]+ passed, 0 failed\$@any@the test command's closing lines
^## Glossary\$@any@the glossary
m/s²@any@the accelerometer's quantity, m/s²
ROWS

# Every relative link of the tracked Markdown files: the file exists, and a
# "#anchor" is the slug of one of its headings (lower case, punctuation but
# hyphens and underscores dropped, spaces as hyphens, a repeated slug
# numbered -1, -2, ...).
slugs() {
  awk '
    /^```/ { fenced = !fenced; next }
    fenced || !/^#+ / { next }
    {
      text = $0; sub(/^#+ +/, "", text); sub(/ +#* *$/, "", text)
      slug = tolower(text); gsub(/[^a-z0-9 _-]/, "", slug); gsub(/ /, "-", slug)
      if (slug in seen) { seen[slug]++; print slug "-" seen[slug] } else { seen[slug] = 0; print slug }
    }
  ' "$1"
}
links() {
  awk '
    /^```/ { fenced = !fenced; next }
    fenced { next }
    {
      rest = $0; gsub(/`[^`]*`/, "", rest)
      while (match(rest, /\]\([^) ]+\)/)) {
        print substr(rest, RSTART + 2, RLENGTH - 3)
        rest = substr(rest, RSTART + RLENGTH)
      }
    }
  ' "$1"
}
links_failed=0
links_checked=0
mapfile -t markdown < <(git ls-files '*.md' 2>/dev/null || find . -name '*.md' -not -path './build/*')
for file in "${markdown[@]}"; do
  file=${file#./}
  while IFS= read -r target; do
    case $target in *://* | mailto:*) continue ;; esac
    links_checked=$((links_checked + 1))
    path=${target%%#*}
    anchor=
    [[ $target == *"#"* ]] && anchor=${target#*#}
    if [ -z "$path" ]; then
      resolved=$file
    else
      resolved=$(dirname "$file")/$path
    fi
    if [ ! -e "$resolved" ]; then
      echo "links: FAILED: $file links to $target: no file $resolved"
      links_failed=$((links_failed + 1))
    elif [ -n "$anchor" ] && ! slugs "$resolved" | grep -qxF -- "$anchor"; then
      echo "links: FAILED: $file links to $target: $resolved has no heading #$anchor"
      links_failed=$((links_failed + 1))
    fi
  done < <(links "$file")
done
echo "links: $links_checked relative links in ${#markdown[@]} Markdown files, $links_failed broken"

[ "$ran" -gt 0 ] && [ "$failed" -eq 0 ] && [ "$layout_failed" -eq 0 ] &&
  [ "$links_checked" -gt 0 ] && [ "$links_failed" -eq 0 ]
