#!/usr/bin/env bash
# Configures and builds one or both trees:
#   build/release  -O2, for the main job and the benchmarks
#   build/check    -O1 -g with AddressSanitizer and UBSan, for the tests
#   build/tsan     -O1 -g with ThreadSanitizer: only the front end's worker
#                  tests and what they link (not part of "all")
# Usage: scripts/build.sh [release|check|all|tsan]   (default: all)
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

# The worker's threads and channels under ThreadSanitizer. The engine library
# is compiled with it too, so that the document's work on the worker thread
# is seen; only the worker test target is built, to keep the step short.
if [ "$which" = tsan ]; then
  cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -DQUILLORY_BUILD_BENCH=OFF >/dev/null
  cmake --build "$root/build/tsan" -j "$jobs" --target quillory_gui_tests
fi
