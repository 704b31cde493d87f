#!/usr/bin/env bash
# Installs what is needed, builds, and runs the Romix tool on the emulated
# default card set: lists the cards, programs a CFI, an SPI and a JTAG image,
# reads the flashes back and compares them, selects a firmware variant and
# reboots the firmware.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/main" normal

romix="$root/build/main/HwSupport/Utilities/Romix/Romix"
images="$root/build/main/SDK/Tools/RomixImages/RomixImages"
work="$root/build/main/romix-demo"

# A fresh emulation directory with the default card set, and a folder for
# the programming files.
rm -rf "$work"
mkdir -p "$work/files"
export NURVO_EMULATION="$work/emulation"
cd "$work/files"

run() {
  echo
  echo "run-main: Romix $*"
  "$romix" "$@"
}

run -d 0
list=$("$romix" -d 0)
# The device index of a card in the list, by its type name.
index_of() { awk -v name="$1" '$2 == name { sub(":", "", $1); print $1; exit }' <<<"$list"; }
orb2144=$(index_of ORB-2144)
orb2178=$(index_of ORB-2178)
variant=$(awk '$2 == "ORB-2144" { print $5; exit }' <<<"$list")

# CFI flash: read it, program an image with a new variant-1 firmware, read
# it back and compare.
run -d "$orb2144" -rc Orb2144-backup.rbf
echo
echo "run-main: RomixImages (the programming files)"
"$images" . Orb2144-backup.rbf
run -d "$orb2144" -pc Orb2144-demo.rbf
run -d "$orb2144" -rc Orb2144-readback.rbf
cmp -n "$(stat -c %s Orb2144-demo.rbf)" Orb2144-demo.rbf Orb2144-readback.rbf
echo "run-main: the CFI flash holds Orb2144-demo.rbf"

# SPI EEPROM
run -d "$orb2178" -ps Orb2178-demo.rpd
run -d "$orb2178" -rs Orb2178-readback.rpd
cmp Orb2178-demo.rpd Orb2178-readback.rpd
echo "run-main: the SPI EEPROM holds Orb2178-demo.rpd"

# JTAG
run -d "$orb2144" -pj Orb2144-demo.jbc

# Firmware variant and reboot
run -d "$orb2144" -fv $((1 - variant))
run -d "$orb2144" -b
run -d 0
