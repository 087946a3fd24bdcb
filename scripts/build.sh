#!/usr/bin/env bash
# Configures and builds one or both trees:
#   build/release  -O2, for the main job and the benchmarks
#   build/check    -O1 -g with AddressSanitizer and UBSan, for the tests
# Usage: scripts/build.sh [release|check|all]   (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
jobs=${QUILLORY_JOBS:-$(nproc)}

configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/build/$dir" -j "$jobs"
}

if [ "$which" = release ] || [ "$which" = all ]; then
  configure_and_build release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
fi
if [ "$which" = check ] || [ "$which" = all ]; then
  configure_and_build check -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g" \
    -DQUILLORY_SANITIZE=ON -DQUILLORY_BUILD_BENCH=OFF
fi
