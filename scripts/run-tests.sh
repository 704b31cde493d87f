#!/usr/bin/env bash
# Installs what is needed, builds twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs every test in both builds, checks that an
# outside program builds against the installed library, cross-builds the
# Windows deliverable and runs its tests under wine, and runs every fuzzer
# for a short time. Prints the time of each phase. Fails when anything fails.
#
# The Windows and sanitizer trees start building once the normal build is
# done, at the lowest priority, while the normal build's tests run: those
# mostly wait for streams that run at their real rates and leave processors
# idle. The phases "windows" and "build-sanitize" then wait for what is left
# of those builds and print their output. The fuzzers run the same way beside
# the sanitized tests that run alone; the phase "fuzz" waits for them.
#
# NURVO_FUZZ_SECONDS sets the fuzzing time per fuzzer; without it the fuzzing
# phase keeps to NURVO_FUZZ_BUDGET seconds (see scripts/fuzz.sh).
#
#   scripts/run-tests.sh --load N [ctest options...]
# is the load mode: it builds the normal tree (build/ci) and runs its tests
# on N processors with a low-priority busy loop on each of them, as the
# background builds load the processors in a normal run; ctest options that
# follow (-R, --repeat until-fail:3, ...) select and repeat tests. A test
# whose verdict changes in this mode depends on processor time it is not
# promised.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
load=0
if [ "${1:-}" = --load ]; then
  load=${2:-}
  case "$load" in
    ''|*[!0-9]*|0) echo "run-tests: --load takes a number of processors (1 or more)" >&2; exit 2 ;;
  esac
  shift 2
fi
# Most tests spend their time waiting for streams that run at their real
# rates: with four tests more than processors, two processors were still a
# third idle. The tests that keep a processor busy for their whole run count
# as two (Heavy.txt in their folder).
test_jobs=$((jobs + 4))

status=0
start=$SECONDS
phase_start=$SECONDS
phases=()

# phase <name> <command...>: runs one phase, records its time and outcome.
phase() {
  local name=$1; shift
  phase_start=$SECONDS
  echo "run-tests: phase '$name'"
  local outcome=ok
  if ! "$@"; then
    outcome=FAILED
    status=1
  fi
  local took=$((SECONDS - phase_start))
  phases+=("$(printf '%-16s %5d s  %s' "$name" "$took" "$outcome")")
  echo "run-tests: phase '$name' took ${took} s ($outcome)"
}

# run_ctest <dir> [ctest options...]: the tests of a build tree. A grouped
# test program's output is long: of a failed one, ctest keeps the start and
# the end (where the failed tests are listed, or the test that was running
# when it crashed).
run_ctest() {
  ctest --test-dir "$1" --output-on-failure -j"$test_jobs" --timeout 600 \
    --test-output-size-failed 1000000 --test-output-truncation middle "${@:2}"
}

sanitized_ctest() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$@"
}

# low_priority <command...>: runs the command when nothing else wants the
# processors (SCHED_IDLE; where that cannot be had, the lowest nice value).
low_priority() {
  if chrt --idle 0 true 2>/dev/null; then
    exec chrt --idle 0 "$@"
  fi
  exec nice -n 19 "$@"
}

# start_build <dir> <kind>: builds a tree in the background at the lowest
# priority, its output in <dir>.log; its process id in started.
start_build() {
  mkdir -p "$(dirname "$1")"
  (low_priority "$root/scripts/build.sh" "$1" "$2") >"$1.log" 2>&1 &
  started=$!
}

# finish_build <pid> <dir>: waits for a build start_build started (or another
# job writing <dir>.log) and prints its output; fails when the job failed.
finish_build() {
  local rc=0
  wait "$1" || rc=1
  cat "$2.log"
  return $rc
}

# The Windows deliverable: cross-built (started ahead, with its wine prefix),
# its tests run under wine (with the Linux build's peers, such as
# SDK/Tools/UdpEchoPeer); the wineserver of the run and the wine processes it
# serves are stopped afterwards, also when a test failed.
windows() {
  local rc=0
  finish_build "$windows_build" "$1" || rc=1
  wait "$windows_prefix" || rc=1
  [ $rc -eq 0 ] || { "$root/cmake/WineRun.sh" --stop "$1"; return 1; }
  NURVO_LINUX_BUILD_DIR="$root/build/ci" run_ctest "$1" || rc=1
  "$root/cmake/WineRun.sh" --stop "$1"
  return $rc
}

# The three build trees and the compiler cache take about 20 GB; a full disk
# shows up as linkers and compilers dying of bus errors.
free_kb=$(df -Pk "$root" | awk 'NR==2 {print $4}')
echo "run-tests: $((free_kb / 1048576)) GB free on the disk of $root (a run takes about 20 GB)"
[ "$free_kb" -ge $((20 * 1048576)) ] || echo "run-tests: warning: less than 20 GB free"

# load_processors <n>: the first n processors this script may run on, as a
# taskset list; fails when there are fewer.
load_processors() {
  local allowed cpus=() range lo hi c
  allowed=$(taskset -pc $$ | sed 's/.*: //')
  IFS=, read -ra ranges <<<"$allowed"
  for range in "${ranges[@]}"; do
    lo=${range%-*}; hi=${range#*-}
    for ((c = lo; c <= hi; c++)); do cpus+=("$c"); done
  done
  if [ "${#cpus[@]}" -lt "$1" ]; then
    echo "run-tests: --load $1, but only ${#cpus[@]} processors ($allowed) can be used" >&2
    return 1
  fi
  local IFS=,
  echo "${cpus[*]:0:$1}"
}

# load_tests <cpus> <ctest options...>: the normal tests on the processors
# given, each of which also runs a busy loop at the lowest nice value (the
# background builds' priority where SCHED_IDLE cannot be had, and the
# harsher of the two); the loops end with the tests.
load_tests() {
  local cpus=$1 c rc=0
  loops=()
  shift
  IFS=, read -ra list <<<"$cpus"
  for c in "${list[@]}"; do
    taskset -c "$c" nice -n 19 sh -c 'while :; do :; done' &
    loops+=($!)
  done
  trap 'kill "${loops[@]}" 2>/dev/null' EXIT
  echo "run-tests: normal tests on processors $cpus, with a nice 19 busy loop on each"
  test_jobs=$((${#list[@]} + 4))
  (taskset -pc "$cpus" $BASHPID >/dev/null && run_ctest "$root/build/ci" "$@") || rc=1
  kill "${loops[@]}" 2>/dev/null || true
  wait "${loops[@]}" 2>/dev/null || true
  trap - EXIT
  return $rc
}

phase install "$root/scripts/install-deps.sh"
[ $status -eq 0 ] || { echo "run-tests: FAILED"; exit 1; }
if [ "$load" -gt 0 ]; then
  cpus=$(load_processors "$load") || exit 2
  phase build "$root/scripts/build.sh" "$root/build/ci" normal
  [ $status -eq 0 ] && phase tests-load load_tests "$cpus" "$@"
  echo "run-tests: time per phase (load mode, $load processors under load)"
  for p in "${phases[@]}"; do echo "  $p"; done
  echo "run-tests: total $((SECONDS - start)) s"
  [ $status -eq 0 ] && echo "run-tests: all passed" || echo "run-tests: FAILED"
  exit $status
fi
phase layers "$root/scripts/check-layers.sh"
phase build "$root/scripts/build.sh" "$root/build/ci" normal
start_build "$root/build/ci-windows" windows
windows_build=$started
# The wine prefix too (its wineserver ends once the prefix is made).
mkdir -p "$root/build/ci-windows"
(low_priority "$root/cmake/WineRun.sh" --prepare "$root/build/ci-windows") &
windows_prefix=$!
start_build "$root/build/ci-sanitize" sanitize
sanitize_build=$started
if [ $status -eq 0 ]; then
  phase tests run_ctest "$root/build/ci"
  phase install-check "$root/scripts/install-check.sh" "$root/build/ci"
fi
phase windows windows "$root/build/ci-windows"
sanitize_ok=1
phase build-sanitize finish_build "$sanitize_build" "$root/build/ci-sanitize" || true
[ "${phases[-1]##* }" = ok ] || sanitize_ok=0
if [ $sanitize_ok -eq 1 ]; then
  # The tests that run alone (those of the Serial.txt files, labelled
  # <program>_serial) come last and leave most of the processors idle: the
  # fuzzers run beside them at the lowest priority, and the phase "fuzz"
  # waits for what is left of them.
  phase tests-sanitize sanitized_ctest "$root/build/ci-sanitize" -LE '_serial$'
  (low_priority "$root/scripts/fuzz.sh" "$root/build/ci-sanitize") >"$root/build/ci-fuzz.log" 2>&1 &
  fuzz_job=$!
  phase tests-sanitize-alone sanitized_ctest "$root/build/ci-sanitize" -L '_serial$'
  phase fuzz finish_build "$fuzz_job" "$root/build/ci-fuzz"
fi

echo "run-tests: time per phase ($jobs processors)"
for p in "${phases[@]}"; do echo "  $p"; done
echo "run-tests: total $((SECONDS - start)) s"
if [ $status -ne 0 ]; then
  echo "run-tests: FAILED"
else
  echo "run-tests: all passed"
fi
exit $status
