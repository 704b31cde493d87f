#!/usr/bin/env bash
# Runs a program of the Windows build under wine (the build's
# CMAKE_CROSSCOMPILING_EMULATOR).
#
#   WineRun.sh <program.exe> [arguments...]   runs the program
#   WineRun.sh --prepare <build dir>           makes the build's wine prefix
#                                              (while the build runs, say)
#   WineRun.sh --stop <build dir>              stops the build's wineserver and
#                                              the wine processes it serves
#
# The wine prefix lives in the build tree ("wine/" beside CMakeCache.txt) and
# is made once: wineboot, the null graphics driver (hidden windows work
# without an X server) and no automatic debugger. One persistent wineserver
# serves every program of a test run (a program then starts in well under a
# second); its id is kept in "wineserver.pid" and --stop ends it by that id.
set -euo pipefail

# The Windows deliverable is 32-bit: wine32's loader, in a 32-bit prefix.
wine=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

build_dir_of() {
  local dir
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do
    dir=$(dirname "$dir")
  done
  [ -f "$dir/CMakeCache.txt" ] || { echo "WineRun: no build tree above $1" >&2; return 1; }
  echo "$dir"
}

if [ "${1:-}" = --stop ]; then
  build=$(cd "$2" && pwd)
  pidfile=$build/wineserver.pid
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    # The server ends the wine processes of its prefix, then itself.
    WINEPREFIX=$build/wine "$wineserver" -k 2>/dev/null || kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$pidfile"
  fi
  exit 0
fi

# Makes the prefix once (under the build's lock, held on descriptor 9).
make_prefix() {
  if [ ! -f "$WINEPREFIX/.nurvo-ready-3" ]; then
    # The build's own prefix of an older kind (64-bit) is made anew.
    if [ "$WINEPREFIX" = "$build/wine" ]; then rm -rf "$WINEPREFIX"; fi
    "$wine" wineboot --init >/dev/null 2>&1 9>&- || true
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 9>&-
    # An unhandled exception ends the program with its code: the automatic
    # debugger, with no console to work in, would keep it waiting for ever.
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /d 'cmd.exe /c exit %ld %ld' /f >/dev/null 2>&1 9>&-
    "$wineserver" -w
    touch "$WINEPREFIX/.nurvo-ready-3"
  fi
}

if [ "${1:-}" = --prepare ]; then
  mkdir -p "$2"
  build=$(cd "$2" && pwd)
  export WINEPREFIX=${WINEPREFIX:-$build/wine}
  exec 9>"$build/wine.lock"
  flock 9
  make_prefix
  exit 0
fi

[ $# -ge 1 ] || { echo "usage: WineRun.sh <program.exe> [arguments...]" >&2; exit 2; }
build=$(build_dir_of "$1")
export WINEPREFIX=${WINEPREFIX:-$build/wine}

exec 9>"$build/wine.lock"
flock 9
make_prefix
pidfile=$build/wineserver.pid
if ! { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }; then
  setsid "$wineserver" -f -p </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$pidfile"
  # Ready once its socket exists (else the program would start a server of
  # its own).
  read -r dev ino < <(stat -L -c '%d %i' "$WINEPREFIX")
  socket=/tmp/.wine-$(id -u)/$(printf 'server-%x-%x' "$dev" "$ino")/socket
  for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
  # The prefix's own services start now, with no output of a test: started
  # by a test program they would hold its output open (and ctest waiting).
  "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
flock -u 9
exec 9>&-

# The program's output reaches ours through relays: a wine process it
# starts (a service, the desktop) inherits the relays' pipes, not the
# caller's, so a test ends when its program ends. The relays get a moment to
# pass on what is left, then are stopped if something still holds their pipes.
exec 3> >(exec cat)
out_relay=$!
exec 4> >(exec cat >&2)
err_relay=$!
rc=0
"$wine" "$@" >&3 2>&4 3>&- 4>&- || rc=$?
exec 3>&- 4>&-
for _ in $(seq 50); do
  kill -0 "$out_relay" 2>/dev/null || kill -0 "$err_relay" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$out_relay" 2>/dev/null || kill -0 "$err_relay" 2>/dev/null; then
  kill "$out_relay" "$err_relay" 2>/dev/null || true
  echo "WineRun: a process started by $1 still holds its output; not waited for" >&2
fi
# A status above 1 (an exception's code, wine's own failure) is named.
[ $rc -le 1 ] || echo "WineRun: $1 ended with status $rc" >&2
exit $rc
