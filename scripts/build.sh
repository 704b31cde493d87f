#!/usr/bin/env bash
# Configures and builds one build tree, all of it or the targets named.
#   scripts/build.sh <build-dir> [normal|sanitize|windows|main] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?build directory}
kind=${2:-normal}
targets=("${@:3}")

case "$kind" in
  normal|main)
    # Optimised, with line tables and function names only (-g1): a quarter
    # less processor time than full debug information and a third of the
    # disk; a debugging session builds its own tree with -g.
    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
          "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
    # The main job's tree: the same code without the tests and benchmarks.
    if [ "$kind" = main ]; then
      opts+=(-DNURVO_BUILD_TESTS=OFF -DNURVO_BUILD_BENCHMARKS=OFF)
    fi ;;
  sanitize)
    # clang, so that the libFuzzer targets build beside the sanitized tests;
    # the benchmarks build and run once in the normal build only. Line
    # tables are all the sanitizers' reports need.
    opts=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DNURVO_SANITIZE=ON -DNURVO_FUZZ=ON -DNURVO_BUILD_BENCHMARKS=OFF
          -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only) ;;
  windows)
    # The Windows deliverable, cross-built for 32-bit Windows with mingw-w64:
    # its subset of the library, Romix.exe, the service stand-in and the tests
    # (cmake/NurvoWindows.cmake). Unoptimised, with assertions, but without
    # debug information, which makes it about a third slower to build and
    # link and which a run of its tests does not need.
    opts=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$root/cmake/ToolchainMingw32.cmake"
          -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DNURVO_BUILD_BENCHMARKS=OFF) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac

# CI and the scripts keep our code free of warnings.
opts+=(-DNURVO_WERROR=ON)
# The library's sources in batches per folder: about half the processor
# time of a build from scratch (a batch that fails to compile names a file
# for cmake/UnityAlone.txt).
opts+=(-DNURVO_UNITY_LIBRARY=ON)

# A compiler cache, when present, lets several checkouts share their objects.
if command -v ccache >/dev/null 2>&1; then
  opts+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
fi

# A Windows tree configured for another toolchain (the former 64-bit one)
# is configured anew: CMake keeps a tree's compilers.
if [ "$kind" = windows ] && [ -f "$dir/CMakeCache.txt" ] \
   && ! grep -q "ToolchainMingw32.cmake" "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi

echo "build: configuring $dir ($kind)"
cmake -S "$root" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
echo "build: building $dir${targets[*]:+ (${targets[*]})}"
cmake --build "$dir" -j"$(nproc)" ${targets[@]:+--target "${targets[@]}"}
