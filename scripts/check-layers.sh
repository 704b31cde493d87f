#!/usr/bin/env bash
# Checks that the library's includes go down its layers only (the order is
# written once, in SDK/Libraries/Nurvo/LAYERS), that only the named seam
# includes the emulated drivers and cards, and that no library file includes
# a test fixture. Prints each offending include with its file and line and
# fails when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=$root/SDK/Libraries/Nurvo
layers=$lib/LAYERS

declare -A rank=()
declare -A seam=()
n=0
while read -r first rest; do
  case "$first" in
    ''|'#'*) continue ;;
    seam) seam[$rest]=1; continue ;;
  esac
  n=$((n + 1))
  for folder in $first $rest; do rank[$folder]=$n; done
done < "$layers"

# Header names of the emulation and of the test fixtures, as the library's
# sources would spell them.
mapfile -t emu_headers < <(cd "$lib/Emulation" && find . -name '*.h' -printf '%P\n')
mapfile -t fixture_headers < <(cd "$lib/TestSupport" && find . -name '*.h' -printf '%P\n')
declare -A emu=() fixture=()
for h in "${emu_headers[@]}"; do emu[$h]=1; emu[$(basename "$h")]=1; done
for h in "${fixture_headers[@]}"; do fixture[$h]=1; done

bad=0
cd "$lib/Source"
while IFS= read -r -d '' file; do
  folder=${file%%/*}
  case "/$file" in */Tests/*|*/Benchmarks/*|*/Fuzz/*) continue ;; esac
  own=${rank[$folder]:-}
  if [ -z "$own" ]; then
    echo "check-layers: $file: folder '$folder' is not in LAYERS"
    bad=1
    continue
  fi
  while IFS=: read -r line header; do
    target=${header%%/*}
    if [ "$target" != "$header" ] && [ -n "${rank[$target]:-}" ]; then
      if [ "${rank[$target]}" -gt "$own" ]; then
        echo "check-layers: Source/$file:$line includes \"$header\": $target is above $folder"
        bad=1
      fi
    elif [ -n "${emu[$header]:-}" ] && [ -z "${seam[$file]:-}" ]; then
      echo "check-layers: Source/$file:$line includes the emulation's \"$header\" outside its seam"
      bad=1
    elif [ -n "${fixture[$header]:-}" ] && [ ! -e "$(dirname "$file")/$header" ]; then
      echo "check-layers: Source/$file:$line includes the test fixture \"$header\""
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | \
           sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) -printf '%P\0' | sort -z)

if [ $bad -ne 0 ]; then
  echo "check-layers: includes that go up the layers (order in SDK/Libraries/Nurvo/LAYERS)"
  exit 1
fi
echo "check-layers: every include goes down the layers"
