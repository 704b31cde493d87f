#!/usr/bin/env bash
# Flash benchmark of the Romix tool on the emulated cards (zero modelled
# timing), beside flashrom's dummy programmer as a yardstick:
#   - SPI: programs and verifies, then reads, one image of SPI_SIZE bytes
#     (default 16 MiB) through Romix on the ORB-2178's port flash and through
#     flashrom -p dummy:emulate=W25Q128FV; prints both times, their ratio and
#     the peak memory of each run, and whether Romix's peaks stay within the
#     aim of the image size + 16 MiB (the emulated flash, mapped into the
#     process, counts);
#   - CFI: programs and verifies, then reads, 4 MiB on the ORB-2144;
#   - JTAG: plays a Jam program of a 65536-word design on the ORB-2144's chain
#     and prints TCK cycles per second.
#
#   scripts/bench-flash.sh [build-dir]     (default: build/dev)
#
# Needs flashrom and GNU time; installs them when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
romix="$build/HwSupport/Utilities/Romix/Romix"
images="$build/SDK/Tools/RomixImages/RomixImages"
spi_size=${SPI_SIZE:-$((16 * 1024 * 1024))}
jtag_words=65536

for tool in "$romix" "$images"; do
  [ -x "$tool" ] || { echo "bench-flash: $tool is missing; build first" >&2; exit 2; }
done
need=()
command -v flashrom >/dev/null 2>&1 || [ -x /usr/sbin/flashrom ] || need+=(flashrom)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
flashrom=$(command -v flashrom || echo /usr/sbin/flashrom)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/emu"
export NURVO_EMULATION="$work/emu"

# The default cards, with an SPI flash of the benchmark's size on the
# ORB-2178's port 1 and a 256 KiB JTAG configuration memory.
"$romix" -d 0 >/dev/null
find "$work/emu" -mindepth 1 ! -name cards.ini -delete
sed -i -e "/^\[spimf\]/a size = $spi_size" -e '/^\[jtag\]/a size = 0x40000' "$work/emu/cards.ini"

list=$("$romix" -d 0)
index_of() { awk -v name="$1" '$2 == name { sub(":", "", $1); print $1; exit }' <<<"$list"; }
orb2144=$(index_of ORB-2144)
orb2178=$(index_of ORB-2178)
tck=$("$images" --bench "$work" "$spi_size" "$jtag_words" | awk '$1 == "tck" { print $2 }')

# Runs a command under GNU time; sets $secs and $peak_kb; fails with its output.
timed() {
  if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1; then
    echo "bench-flash: failed: $*" >&2
    tail -5 "$work/out" >&2
    return 1
  fi
  read -r secs peak_kb <"$work/time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
rate() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.2f", (s > 0 ? bytes / s / 1e6 : 0) }'; }

cd "$work"
echo "bench-flash: SPI image of $((spi_size / 1024)) KiB, CFI image of 4096 KiB, JTAG design of $jtag_words words ($tck TCK)"

timed "$romix" -d 0
echo "Romix start-up (listing the cards):      ${secs} s, peak $(mb "$peak_kb") MB"

# SPI through Romix
timed "$romix" -d "$orb2178" -i 1 -ps Orb2178-bench.rpd
romix_w=$secs; romix_w_kb=$peak_kb
timed "$romix" -d "$orb2178" -i 1 -rs romix-read.bin
romix_r=$secs; romix_r_kb=$peak_kb
cmp Orb2178-bench.rpd romix-read.bin

# SPI through flashrom (a 16 MiB part; a smaller image is padded with 0xFF)
cp Orb2178-bench.rpd flashrom-in.bin
if [ "$spi_size" -lt $((16 * 1024 * 1024)) ]; then
  head -c $((16 * 1024 * 1024 - spi_size)) /dev/zero | tr '\0' '\377' >>flashrom-in.bin
fi
head -c $((16 * 1024 * 1024)) /dev/zero | tr '\0' '\377' >flashrom-chip.bin
fr=(-p "dummy:emulate=W25Q128FV,image=$work/flashrom-chip.bin")
timed "$flashrom" "${fr[@]}" -w flashrom-in.bin
fr_w=$secs; fr_w_kb=$peak_kb
timed "$flashrom" "${fr[@]}" -r flashrom-read.bin
fr_r=$secs; fr_r_kb=$peak_kb
cmp flashrom-in.bin flashrom-read.bin

printf "%-42s %8s %8s %8s %12s %12s\n" "SPI $((spi_size / 1024)) KiB" "Romix s" "flashrom" "ratio" "Romix MB" "flashrom MB"
printf "%-42s %8s %8s %8s %12s %12s\n" "program + verify" "$romix_w" "$fr_w" "$(ratio "$romix_w" "$fr_w")" \
  "$(mb "$romix_w_kb")" "$(mb "$fr_w_kb")"
printf "%-42s %8s %8s %8s %12s %12s\n" "read" "$romix_r" "$fr_r" "$(ratio "$romix_r" "$fr_r")" \
  "$(mb "$romix_r_kb")" "$(mb "$fr_r_kb")"
aim_kb=$((spi_size / 1024 + 16 * 1024))
within() { [ "$1" -le "$aim_kb" ] && echo "within" || echo "ABOVE"; }
echo "SPI memory aim (image + 16 MiB = $(mb "$aim_kb") MB): program + verify $(within "$romix_w_kb"), read $(within "$romix_r_kb")"

# CFI
timed "$romix" -d "$orb2144" -pc Orb2144-bench.rbf
echo "CFI program + verify 4 MiB:              ${secs} s, $(rate 4194304 "$secs") MB/s, peak $(mb "$peak_kb") MB"
timed "$romix" -d "$orb2144" -rc cfi-read.bin
echo "CFI read 4 MiB:                          ${secs} s, $(rate 4194304 "$secs") MB/s, peak $(mb "$peak_kb") MB"
cmp Orb2144-bench.rbf cfi-read.bin

# JTAG
timed "$romix" -d "$orb2144" -pj Orb2144-bench.jbc
echo "JTAG $tck TCK:                      ${secs} s, $(awk -v t="$tck" -v s="$secs" 'BEGIN { printf "%.2f", (s > 0 ? t / s / 1e6 : 0) }') M TCK/s, peak $(mb "$peak_kb") MB"
