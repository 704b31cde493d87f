#!/usr/bin/env bash
# Installs the library of a built tree into a temporary prefix, then builds
# the ListDevices and ListPorts examples as outside programs twice, once with
# find_package(Nurvo) and once with pkg-config, and runs them on the emulated
# cards; and builds the AncPackets consumer with find_package(Nurvo) and runs
# it on the emulated SDI matrix card with one row of input and output.
#   scripts/install-check.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
examples=(ListDevices ListPorts)

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

echo "install-check: installing $build into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "install-check: outside build with find_package(Nurvo)"
cmake -S "$root/scripts/install-check" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLES_DIR="$root/Examples" "${launcher[@]}" >/dev/null
cmake --build "$work/consumer" >/dev/null

echo "install-check: outside build with pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig"
for example in "${examples[@]}"; do
  # shellcheck disable=SC2046
  c++ -std=c++17 -o "$work/$example-pc" "$root/Examples/$example/$example.cpp" \
    $(pkg-config --cflags --libs --static nurvo)
done

ok=0
for example in "${examples[@]}"; do
 for bin in "$work/consumer/$example" "$work/$example-pc"; do
  emu=$(mktemp -d)
  out=$(NURVO_EMULATION="$emu/emulation" "$bin" 2>&1) || { echo "$out"; ok=1; }
  rm -rf "$emu"
  # ListDevices lists every card, ListPorts the ORB-2144's ports.
  want="ORB-2144"
  [ "$example" = ListPorts ] && want="port 1: "
  if grep -q "$want" <<<"$out" && grep -q "ORB-2144" <<<"$out"; then
    echo "install-check: $(basename "$bin") lists the emulated ORB-2144"
  else
    echo "install-check: $(basename "$bin") did not list the emulated ORB-2144:"
    echo "$out"
    ok=1
  fi
 done
done
# The ancillary packets consumer: the default cards with the matrix card's
# port 2 an output that feeds input 3.
emu=$(mktemp -d)
NURVO_EMULATION="$emu/emulation" "$work/consumer/ListDevices" >/dev/null 2>&1 || true
if python3 "$root/scripts/install-check/matrix-row-cards.py" "$emu/emulation" &&
   out=$(NURVO_EMULATION="$emu/emulation" "$work/consumer/AncPackets" 2>&1); then
  echo "install-check: $out"
else
  echo "install-check: AncPackets failed:"
  echo "${out:-}"
  ok=1
fi
rm -rf "$emu"
exit $ok
