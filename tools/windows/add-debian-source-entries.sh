#!/usr/bin/env bash
# Makes Debian's source packages for this machine's release reachable by
# apt-get source: mirrors the configured binary entries of the release's main
# suite as deb-src entries, in a file of our own. Needs root; run apt-get
# update afterwards. Prints the file it wrote, or nothing when entries exist.
set -euo pipefail

# apt's own idea of where its source lists are.
eval "$(apt-config shell source_parts Dir::Etc::sourceparts/d source_list Dir::Etc::sourcelist/f)"
: "${source_parts:?apt-config names no source parts folder}"
target=${source_parts%/}/kavren-deb-src.sources
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?no VERSION_CODENAME in os-release}")

if [ -e "$target" ]; then
  exit 0
fi

entries=$(
  {
    for f in "${source_parts%/}"/*.sources; do
      [ -e "$f" ] && { cat "$f"; echo; }
    done
  } | awk -v suite="$codename" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") &&
          (" " comps " ") ~ / main / && enabled != "no") {
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n", uris, suite
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }
      types = uris = suites = comps = signed = enabled = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    {
      key = $1; sub(/:$/, "", key); $1 = ""; sub(/^[ \t]+/, "")
      if (key == "Types") types = $0
      else if (key == "URIs") uris = $0
      else if (key == "Suites") suites = $0
      else if (key == "Components") comps = $0
      else if (key == "Signed-By") signed = $0
      else if (key == "Enabled") enabled = tolower($0)
    }
    END { flush() }'

  # One-line format: "deb [options] URI suite components..."
  for f in "${source_list:-}" "${source_parts%/}"/*.list; do
    [ -n "$f" ] && [ -e "$f" ] || continue
    awk -v suite="$codename" '
      $1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i; i++ }
        uri = $i; s = $(i + 1); hasmain = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") hasmain = 1
        if (s == suite && hasmain) {
          signed = ""
          if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n", uri, suite
          if (signed != "") printf "Signed-By: %s\n", signed
          printf "\n"
        }
      }' "$f"
  done
)

if [ -z "$entries" ]; then
  echo "no binary entry for suite $codename (component main) to mirror as deb-src" >&2
  exit 1
fi
printf '%s\n' "$entries" >"$target"
echo "$target"
