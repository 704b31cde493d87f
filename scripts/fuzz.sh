#!/usr/bin/env bash
# Runs every fuzzer of a sanitize build for a short time, seeded from its
# corpus folder (Fuzz/Corpus/<fuzzer-name> beside its source) when present.
#   scripts/fuzz.sh <build-dir> [seconds-per-fuzzer]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?build directory}
secs=${2:-${NURVO_FUZZ_SECONDS:-30}}
status=0
shopt -s nullglob
for bin in "$dir"/SDK/Libraries/*/fuzz_* "$dir"/SDK/Libraries/*/*/fuzz_*; do
  [ -f "$bin" ] && [ -x "$bin" ] || continue  # not the CMakeFiles/fuzz_*.dir folders
  name=$(basename "$bin")
  stem=${name#fuzz_}
  work=$(mktemp -d)
  seeds=()
  for c in $(find "$root/SDK" -type d -path "*/Fuzz/Corpus/$stem" 2>/dev/null); do seeds+=("$c"); done
  echo "fuzz: $name for ${secs}s"
  if ! "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 60 "$work/log"; status=1
  fi
  rm -rf "$work"
done
exit $status
