#!/usr/bin/env bash
# The main job: installs what is needed, builds the library, the Romix tool,
# the writer of the demonstration's programming files and the two examples
# (ListDevices, ListPorts; no tests, no benchmarks), and runs the demonstration
# of the tool on the emulated default card set (scripts/romix-demo.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/main"
"$root/scripts/install-deps.sh" main
"$root/scripts/build.sh" "$build" main Romix RomixImages ListDevices ListPorts
exec "$root/scripts/romix-demo.sh" "$build"
