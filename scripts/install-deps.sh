#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need.
# Idempotent: packages that are already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-dev            # libFuzzer and the sanitizer runtimes
  lld                              # a fast linker for the test programs
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev                       # MD5 of firmware images
  libfftw3-dev                     # FFT of the modulation kit
  iproute2                         # network namespaces for the network tests
  gsoap libgsoap-dev               # SOAP messages of network-attached devices
  tshark                           # real capture peer of the emulated Ethernet ports
  ffmpeg                           # test transport streams and their check
  python3                          # independent encoder of compressed SD-SDI frames (tests)
  libdvbpsi-dev                    # independent parser of generated PSI sections
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
                                   # RTP and ST 2022-1 FEC peers of the IP channels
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
