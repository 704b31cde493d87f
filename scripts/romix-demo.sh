#!/usr/bin/env bash
# The demonstration of the Romix tool on the emulated default card set, in a
# fresh emulation directory: lists the cards, reads the ORB-2144's CFI flash,
# programs it with a new firmware image for variant 1, reads it back and
# compares, programs and reads back the ORB-2178's SPI EEPROM, programs the
# ORB-2144's JTAG chain, selects variant 1 (the card then runs the new
# image's firmware version) and reboots. Ends with one line per step, OK or
# FAILED; fails when a step failed.
#   scripts/romix-demo.sh <build-dir> [work-dir]
# The build tree holds Romix and RomixImages; the work directory (default
# <build-dir>/romix-demo) is made anew.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
work=${2:-$build/romix-demo}

romix="$build/HwSupport/Utilities/Romix/Romix"
images="$build/SDK/Tools/RomixImages/RomixImages"

rm -rf "$work"
mkdir -p "$work/files"
work=$(cd "$work" && pwd)
log="$work/romix.log"
export NURVO_EMULATION="$work/emulation"
cd "$work/files"
: >"$log"

steps=()
failed=0

# step <what> <command...>: runs one step and records whether it passed.
step() {
  local what=$1; shift
  echo
  echo "romix-demo: step $((${#steps[@]} + 1)): $what"
  if "$@"; then
    steps+=("OK      $what")
  else
    steps+=("FAILED  $what")
    failed=$((failed + 1))
  fi
}

# tool <args...>: runs Romix; its whole output goes into the log, the screen
# shows it with the progress lines of each flash operation folded into the
# first and the last one.
tool() {
  echo "\$ Romix $*" | tee -a "$log"
  "$romix" "$@" | tee -a "$log" | awk '
    /^(Reading|Erasing|Writing|Verifying|ERASE|REPROGRAM) sector / {
      if (n++ == 0) print; last = $0; next }
    { flush(); print }
    function flush() {
      if (n > 2) print "  ... (" n - 2 " more progress lines)"
      if (n > 1) print last
      n = 0 }
    END { flush() }'
}

list=""
# list_cards: the tool's device list, kept for the checks below.
list_cards() {
  tool -d 0 && list=$("$romix" -d 0)
}
# field <type name> <awk field>: a field of a card's row in the list.
field() { awk -v name="$1" -v f="$2" '$2 == name { sub(":", "", $1); print $f; exit }' <<<"$list"; }

# runs <variant> <version>: the ORB-2144's row shows that variant and
# firmware version.
runs() {
  list=$("$romix" -d 0) || return 1
  echo "\$ Romix -d 0 | grep ORB-2144"
  grep ' ORB-2144 ' <<<"$list"
  local variant version
  variant=$(field ORB-2144 5)
  version=$(field ORB-2144 6)
  echo "romix-demo: the ORB-2144 runs variant $variant, firmware $version"
  [ "$variant" = "$1" ] && [ "$version" = "v$2" ]
}

# same <a> <b>: the first file's bytes are the start of the second.
same() {
  cmp -n "$(stat -c %s "$1")" "$1" "$2" && echo "romix-demo: $2 holds $1"
}

found() {
  list_cards || return 1
  orb2144=$(field ORB-2144 1)
  orb2178=$(field ORB-2178 1)
  echo "romix-demo: $(grep -c '^ *[0-9]*: ' <<<"$list") cards; the ORB-2144 is device $orb2144," \
       "the ORB-2178 device $orb2178"
  [ -n "$orb2144" ] && [ -n "$orb2178" ]
}

# write_files: the programming files; RomixImages names the variant whose
# image is new and the firmware version that image carries.
write_files() {
  local out
  out=$("$images" . Orb2144-backup.rbf) || { echo "$out"; return 1; }
  echo "$out"
  read -r new_variant new_version < <(sed -n 's/.*: variant \([0-9]*\) of .* is firmware version \([0-9]*\)$/\1 \2/p' <<<"$out")
  [ -n "$new_version" ]
}

orb2144=0
orb2178=0
new_variant=1
new_version=?
step "list the emulated cards" found
step "read the ORB-2144's CFI flash into Orb2144-backup.rbf" \
  tool -d "$orb2144" -rc Orb2144-backup.rbf
step "write the programming files from that backup (RomixImages)" write_files
step "program the ORB-2144's CFI flash from Orb2144-demo.rbf (variant $new_variant: firmware v$new_version)" \
  tool -d "$orb2144" -pc Orb2144-demo.rbf
step "read the CFI flash back and compare it with Orb2144-demo.rbf" \
  eval 'tool -d "$orb2144" -rc Orb2144-readback.rbf && same Orb2144-demo.rbf Orb2144-readback.rbf'
step "program the ORB-2178's SPI EEPROM from Orb2178-demo.rpd" \
  tool -d "$orb2178" -ps Orb2178-demo.rpd
step "read the SPI EEPROM back and compare it with Orb2178-demo.rpd" \
  eval 'tool -d "$orb2178" -rs Orb2178-readback.rpd && same Orb2178-demo.rpd Orb2178-readback.rpd'
step "program the ORB-2144's JTAG chain from Orb2144-demo.jbc" \
  tool -d "$orb2144" -pj Orb2144-demo.jbc
step "select variant $new_variant of the ORB-2144: it reboots into firmware v$new_version" \
  eval 'tool -d "$orb2144" -fv "$new_variant" && runs "$new_variant" "$new_version"'
step "reboot the ORB-2144's firmware: it comes back in variant $new_variant, firmware v$new_version" \
  eval 'tool -d "$orb2144" -b && runs "$new_variant" "$new_version"'

echo
echo "romix-demo: summary (the tool's whole output is in $log)"
for s in "${steps[@]}"; do echo "  $s"; done
if [ $failed -ne 0 ]; then
  echo "romix-demo: $failed of ${#steps[@]} steps FAILED"
  exit 1
fi
echo "romix-demo: all ${#steps[@]} steps OK"
