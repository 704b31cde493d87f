#!/usr/bin/env bash
# Installs what is needed, builds, and runs the Romix tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/main" normal
echo "run-main: Romix"
"$root/build/main/HwSupport/Utilities/Romix/Romix"
