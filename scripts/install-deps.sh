#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need.
# Idempotent: packages that are already present are left alone.
#   scripts/install-deps.sh          everything: the builds, every test's peers,
#                                    the Windows cross-build and wine
#   scripts/install-deps.sh main     what the library and the tool build with
set -euo pipefail
scope=${1:-all}
case "$scope" in
  all|main) ;;
  *) echo "install-deps: unknown scope '$scope' (all or main)" >&2; exit 2 ;;
esac

# The library, Romix and the examples.
packages=(
  build-essential cmake ninja-build pkg-config ccache
  libssl-dev                       # MD5 of firmware images
  libfftw3-dev                     # FFT of the modulation kit
  gsoap libgsoap-dev               # SOAP messages of network-attached devices
)

# The tests, benchmarks, fuzzers and their peers.
[ "$scope" = main ] || packages+=(
  clang libclang-rt-dev            # libFuzzer and the sanitizer runtimes
  lld                              # a fast linker for the test programs and the Windows build
  llvm                             # llvm-ar: a fast archiver for the Windows build
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2                         # network namespaces for the network tests
  tshark                           # real capture peer of the emulated Ethernet ports
  ffmpeg                           # test transport streams and their check
  qemu-user                        # SIMD choice on processors without SSSE3, SSE4.1, AVX2
  libyuv-dev libswscale-dev libavcodec-dev  # peers of the conversion and transform tests and benchmarks
  python3                          # independent encoder of compressed SD-SDI frames (tests)
  python3-numpy                    # independent model of the 4K link mappings, fields and downscaling (tests)
  python3-crcmod                   # CRC-8 peer of the matrix audio and video-index CRCs
  libdvbpsi-dev                    # independent parser of generated PSI sections
  libzvbi-dev                      # independent teletext decoder of SD VANC lines
  libxml2-utils                    # xmllint: an independent check of written XML forms
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
                                   # RTP and ST 2022-1 FEC peers of the IP channels
  libgstreamer-plugins-base1.0-dev # ancillary-data encoder and parser peer (libgstvideo)
  edid-decode                      # independent reader of the HDMI output's EDID blocks
)

# The Windows deliverable (32-bit): the i686 cross toolchain (posix threads)
# and wine32, which runs its tests; dpkg-dev unpacks Debian's gSOAP source
# package, from which the Windows build compiles gSOAP's runtime (the host's
# soapcpp2 generates the messages' code, as on Linux). wine32 is a package of
# the i386 architecture.
[ "$scope" = main ] || packages+=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev
  wine wine32:i386
  dpkg-dev
)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
need_update=0
if [ "$scope" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
# The source packages of the distribution's main component, beside its
# binary ones (the same mirrors and suites).
src_list=/etc/apt/sources.list.d/nurvo-deb-src.sources
if [ "$scope" = all ] && [ ! -f "$src_list" ] && ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "install-deps: adding the main component's source packages"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*deb/ && /(^|\n)Components:[^\n]*main/ {
             gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); gsub(/(^|\n)Components:[^\n]*/, "\nComponents: main");
             sub(/^\n/, ""); print }' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) \([^ ]*\) .*\bmain\b.*/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: main\n/p' \
        /etc/apt/sources.list
    fi
  } | $SUDO tee "$src_list" >/dev/null
  need_update=1
fi
[ $need_update -eq 0 ] || $SUDO apt-get update -qq

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
