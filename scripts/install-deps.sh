#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need.
# Idempotent: packages that are already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-dev            # libFuzzer and the sanitizer runtimes
  lld                              # a fast linker for the test programs and the Windows build
  llvm                             # llvm-ar: a fast archiver for the Windows build
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev                       # MD5 of firmware images
  libfftw3-dev                     # FFT of the modulation kit
  iproute2                         # network namespaces for the network tests
  gsoap libgsoap-dev               # SOAP messages of network-attached devices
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
  g++-mingw-w64-x86-64-posix       # the Windows build (64-bit, posix threads)
  wine wine64                      # runs the Windows build's tests
  edid-decode                      # independent reader of the HDMI output's EDID blocks
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
