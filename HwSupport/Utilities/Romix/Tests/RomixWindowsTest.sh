#!/usr/bin/env bash
# Romix.exe under wine on the emulated default card set, beside the Linux
# Romix on the same emulation directory (the Linux build's EmuBridge serves
# the cards to the Windows driver class):
#   - "-d 0" prints the lines the Linux tool prints;
#   - the ORB-2144's CFI flash programmed from an image reads back
#     byte-identical, the ORB-2178's SPI EEPROM likewise, and the Jam program
#     runs on the ORB-2144's JTAG chain;
#   - each line ends in one CR LF;
#   - the next Linux run reads back what the Windows run programmed;
#   - a misnamed file gives the Linux tool's "Quitting..." line and exit
#     status.
#
#   RomixWindowsTest.sh <Romix.exe> <wine runner> <work directory>
#
# The Linux build is NURVO_LINUX_BUILD_DIR; without it the test skips (exit
# 77), under CI=true it fails.
set -uo pipefail
exe=$(realpath "$1")
winerun=$(realpath "$2")
work=$3

linux=${NURVO_LINUX_BUILD_DIR:-}
romix=$linux/HwSupport/Utilities/Romix/Romix
bridge=$linux/SDK/Tools/EmuBridge/EmuBridge
images=$linux/SDK/Tools/RomixImages/RomixImages
if [ -z "$linux" ] || [ ! -x "$romix" ] || [ ! -x "$bridge" ] || [ ! -x "$images" ]; then
  echo "RomixWindowsTest: no Linux build with Romix, EmuBridge and RomixImages" \
       "(NURVO_LINUX_BUILD_DIR=${linux:-unset})"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/files"
work=$(cd "$work" && pwd)
emulation=$work/emulation
export NURVO_EMULATION=$emulation
# The Windows path of the same directory (wine's Z: is /).
windows_emulation="Z:${emulation//\//\\}"

# The emulation directory's cards, made by a first Linux run.
"$romix" -d 0 >"$work/linux-list.txt"
"$bridge" "$emulation" 120 >"$work/bridge.log" 2>&1 &
bridge_pid=$!
trap 'kill "$bridge_pid" 2>/dev/null; wait "$bridge_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$emulation/bridge.port" ] && break; sleep 0.05; done

cd "$work/files"
# Romix.exe with its output in Linux lines; its exit status is kept.
win() {
  NURVO_EMULATION="$windows_emulation" "$winerun" "$exe" "$@" >"$work/out.txt"
  local rc=$?
  tr -d '\r' <"$work/out.txt"
  return $rc
}
step() { echo "RomixWindowsTest: Romix.exe $* ($SECONDS s)"; }

step -d 0
win -d 0 >"$work/windows-list.txt"
diff "$work/linux-list.txt" "$work/windows-list.txt" || fail "-d 0 lists differ"

index_of() { awk -v name="$1" '$2 == name { sub(":", "", $1); print $1; exit }' "$work/linux-list.txt"; }
orb2144=$(index_of ORB-2144)
orb2178=$(index_of ORB-2178)
[ -n "$orb2144" ] && [ -n "$orb2178" ] || { fail "no ORB-2144 or ORB-2178 in the list"; exit 1; }

# CFI flash: program an image with a new variant-1 firmware (made from the
# flash as the Linux tool reads it), read it back.
"$romix" -d "$orb2144" -rc Orb2144-backup.rbf >/dev/null || fail "Linux -rc of the CFI flash"
"$images" . Orb2144-backup.rbf >/dev/null || fail "RomixImages"
step -d "$orb2144" -pc Orb2144-demo.rbf
win -d "$orb2144" -pc Orb2144-demo.rbf >/dev/null || fail "-pc of the CFI flash"
# The C runtime ends each line in CR LF; the tool's own lines add no CR.
grep -q $'\r\r' "$work/out.txt" && fail "-pc: lines end in CR CR LF"
grep -q $'Done!\r$' "$work/out.txt" || fail "-pc: no \"Done!\" line"
step -d "$orb2144" -rc Orb2144-readback.rbf
win -d "$orb2144" -rc Orb2144-readback.rbf >/dev/null || fail "-rc after -pc"
cmp -n "$(stat -c %s Orb2144-demo.rbf)" Orb2144-demo.rbf Orb2144-readback.rbf \
  || fail "the CFI flash does not read back the image"

# SPI EEPROM
step -d "$orb2178" -ps Orb2178-demo.rpd
win -d "$orb2178" -ps Orb2178-demo.rpd >/dev/null || fail "-ps of the SPI EEPROM"
step -d "$orb2178" -rs Orb2178-readback.rpd
win -d "$orb2178" -rs Orb2178-readback.rpd >/dev/null || fail "-rs after -ps"
cmp Orb2178-demo.rpd Orb2178-readback.rpd || fail "the SPI EEPROM does not read back the image"

# JTAG
step -d "$orb2144" -pj Orb2144-demo.jbc
win -d "$orb2144" -pj Orb2144-demo.jbc >"$work/jtag.txt" || { cat "$work/jtag.txt"; fail "-pj"; }

# The Linux tool reads back what the Windows tool programmed.
"$romix" -d "$orb2144" -rc Orb2144-linux.rbf >/dev/null || fail "Linux -rc"
cmp -n "$(stat -c %s Orb2144-demo.rbf)" Orb2144-demo.rbf Orb2144-linux.rbf \
  || fail "the Linux run reads back another CFI image"
"$romix" -d "$orb2178" -rs Orb2178-linux.rpd >/dev/null || fail "Linux -rs"
cmp Orb2178-demo.rpd Orb2178-linux.rpd || fail "the Linux run reads back another SPI image"

# A file named for another card: the same line and exit status.
cp Orb2178-demo.rpd Orb2178-misnamed.rbf
step -d "$orb2144" -pc Orb2178-misnamed.rbf
win -d "$orb2144" -pc Orb2178-misnamed.rbf >"$work/windows-misnamed.txt"
windows_rc=$?
"$romix" -d "$orb2144" -pc Orb2178-misnamed.rbf >"$work/linux-misnamed.txt"
linux_rc=$?
tail -n 1 "$work/windows-misnamed.txt"
[ "$(tail -n 1 "$work/windows-misnamed.txt")" = "$(tail -n 1 "$work/linux-misnamed.txt")" ] \
  || fail "misnamed file: last lines differ"
grep -q "Quitting\.\.\." "$work/windows-misnamed.txt" || fail "misnamed file: no Quitting..."
# Exit status -1: 255 in a Linux shell; a Windows exit code is 32 bits, which
# wine hands on cut to 8.
[ "$windows_rc" = "$linux_rc" ] || fail "misnamed file: exit status $windows_rc, Linux $linux_rc"

if [ $failures -ne 0 ]; then
  echo "RomixWindowsTest: $failures failed"
  exit 1
fi
echo "RomixWindowsTest: passed"
kill "$bridge_pid" 2>/dev/null
wait "$bridge_pid" 2>/dev/null
rm -rf "$work"
