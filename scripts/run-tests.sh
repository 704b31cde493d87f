#!/usr/bin/env bash
# Installs what is needed, builds twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs every test in both builds and a short run
# of every fuzzer. Fails when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"

status=0

run_ctest() {
  local dir=$1
  echo "run-tests: ctest in $dir"
  if ! ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600; then
    status=1
  fi
}

"$root/scripts/build.sh" "$root/build/ci" normal
run_ctest "$root/build/ci"

"$root/scripts/build.sh" "$root/build/ci-sanitize" sanitize
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest "$root/build/ci-sanitize"

"$root/scripts/fuzz.sh" "$root/build/ci-sanitize" || status=1

if [ $status -ne 0 ]; then
  echo "run-tests: FAILED"
else
  echo "run-tests: all passed"
fi
exit $status
