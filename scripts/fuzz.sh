#!/usr/bin/env bash
# Builds the decoder fuzz target with clang's libFuzzer (plus ASan and UBSan),
# replays the past findings in fuzz/crashers, and runs it for a bounded time
# over the seed files in fuzz/seeds.
# Usage: scripts/fuzz.sh [seconds]   (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${QUILLORY_FUZZ_SECONDS:-30}}
out=$root/build/fuzz
mkdir -p "$out/corpus"

# clang 16 needs libc++ for <expected>; libstdc++ 12 hides it from clang.
# fuzz/CMakeLists.txt builds the decode layer and the target with it.
cmake -S "$root/fuzz" -B "$out/tree" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O1" >/dev/null
cmake --build "$out/tree" -j "${QUILLORY_JOBS:-$(nproc)}" >/dev/null
cp "$out/tree/decode_fuzz" "$out/decode_fuzz"

# New inputs found go to build/fuzz/corpus, never into the committed seeds.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Readable stacks in any report, when some LLVM's symbolizer is installed
# (Debian keeps it off PATH under its plain name).
for symbolizer in /usr/lib/llvm-16/bin/llvm-symbolizer /usr/lib/llvm-*/bin/llvm-symbolizer; do
  if [ -x "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH=$symbolizer
    break
  fi
done
# Past findings first: each must now decode or be refused, never crash.
"$out/decode_fuzz" -rss_limit_mb=3072 "$root"/fuzz/crashers/*
echo "Replayed $(ls "$root/fuzz/crashers" | wc -l) past fuzzer findings: each decodes or is refused."

"$out/decode_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -max_len=16384 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$root/fuzz/seeds"
echo "Decoder fuzzing ran $seconds seconds and found nothing."
