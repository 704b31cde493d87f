#!/usr/bin/env bash
# Runs every fuzzer of a sanitize build for a short time, seeded from its
# corpus folder (Fuzz/Corpus/<fuzzer-name> beside its source) when present.
# The fuzzers run side by side, up to one per processor.
#   scripts/fuzz.sh <build-dir> [seconds-per-fuzzer]
# Without a time per fuzzer (argument or NURVO_FUZZ_SECONDS), the phase keeps
# to NURVO_FUZZ_BUDGET seconds (default 80) on the processors there are:
# each fuzzer gets its share, from 2 to 30 seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?build directory}
jobs=$(nproc)
shopt -s nullglob

bins=()
for bin in "$dir"/SDK/Libraries/*/fuzz_* "$dir"/SDK/Libraries/*/*/fuzz_*; do
  [ -f "$bin" ] && [ -x "$bin" ] && bins+=("$bin")
done

secs=${2:-${NURVO_FUZZ_SECONDS:-}}
if [ -z "$secs" ]; then
  budget=${NURVO_FUZZ_BUDGET:-80}
  secs=$(( budget * jobs / (${#bins[@]} > 0 ? ${#bins[@]} : 1) ))
  [ "$secs" -ge 2 ] || secs=2
  [ "$secs" -le 30 ] || secs=30
fi
echo "fuzz: ${#bins[@]} fuzzers, ${secs} s each, $jobs at a time"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {
  local bin=$1 name stem out seeds=()
  name=$(basename "$bin")
  stem=${name#fuzz_}
  out="$work/$name"
  mkdir -p "$out/corpus"
  while IFS= read -r c; do seeds+=("$c"); done < <(find "$root/SDK" -type d -path "*/Fuzz/Corpus/$stem" 2>/dev/null)
  if "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$out/" "$out/corpus" "${seeds[@]}" >"$out/log" 2>&1; then
    echo "fuzz: $name ok (${secs}s)"
  else
    echo "fuzz: $name FAILED"; tail -n 60 "$out/log"
    touch "$work/failed"
  fi
}

running=0
for bin in "${bins[@]}"; do
  run_one "$bin" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

[ ! -e "$work/failed" ]
