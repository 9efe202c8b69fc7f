#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need (only those missing); with --bench, also
# those only the benchmarks use. Uses sudo when not run as root.
#
#   scripts/install-deps.sh [--bench]
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source            # JUCE 7 modules, CMake package and juceaide; pulls in the -dev libraries
    libgtest-dev                   # tests
    libsoxr-dev                    # libsoxr: the sample-rate converter of impulse-response files (Linux builds)
    libfftw3-dev                   # FFTW: the reference our FFT is tested and benchmarked against
    libzita-convolver-dev          # reference convolver for the benchmark
    xvfb xauth                     # a display for editor snapshots
    clang libclang-rt-14-dev       # the fuzz targets (libFuzzer and clang's sanitizer runtimes)
    flac                           # encodes the fuzz targets' FLAC seeds
    liblilv-dev                    # the LV2 test host (lilv, as LV2 DAWs use it)
    jackd2 libjack-jackd2-dev      # the Standalone and jalv tests: a JACK server (dummy backend) and our JACK client
    jalv                           # the LV2 test in jalv (and the LV2 host of bench/jack-peers.sh)
    patch                          # applies cmake/patches to the build's copy of JUCE
    sox python3-soundfile python3-numpy  # other programs' readers check the renderer's WAV files (soundfile reads into numpy)
    clang-format                   # the test script's formatting check (clang-format 14 on Debian 12)
    g++-mingw-w64-x86-64-posix mingw-w64-tools  # the Windows x64 cross build (objdump, windres come along)
    wine64                         # runs the Windows tests and tools
    libwine-dev                    # Direct2D and UI Automation headers MinGW-w64 lacks (JUCE 8 Windows build)
    googletest                     # GoogleTest's sources, built with the cross compiler
)
if [ "${1:-}" = --bench ]; then
    packages+=(
        lsp-plugins-lv2            # the peer reverb bench/jack-peers.sh runs beside ours
    )
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--bench]" >&2
    exit 2
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" != 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
