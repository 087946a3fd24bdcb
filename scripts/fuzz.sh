#!/usr/bin/env bash
# Builds the decoder fuzz target with clang's libFuzzer (plus ASan and UBSan)
# and runs it for a bounded time over the seed files in fuzz/seeds.
# Usage: scripts/fuzz.sh [seconds]   (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${QUILLORY_FUZZ_SECONDS:-30}}
out=$root/build/fuzz
mkdir -p "$out/corpus"

# clang 16 needs libc++ for <expected>; libstdc++ 12 hides it from clang.
# Debian's libFuzzer runtime itself is built on libstdc++, so the link adds
# that too (libc++ lives in its own inline namespace, the two do not clash).
cxx=clang++-16
flags=(-std=c++2b -stdlib=libc++ -O1 -g -fno-omit-frame-pointer -Wall -Wextra -ffp-contract=off
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root")

# The decoding entry and every decoder module it may dispatch to; modules not
# in this tree yet are skipped. They go into an archive so that only what the
# entry reaches gets linked.
modules=(image_input pixel_input png_input bmp_input gif_input jpeg_coefficients jpeg_input
         tiff_input tiff_fax tiff_legacy_codecs)
objects=()
for m in "${modules[@]}"; do
  src=$root/engine/$m.cpp
  [ -e "$src" ] || continue
  obj=$out/$m.o
  if [ ! -e "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$root/engine" -name '*.h' -newer "$obj" -print -quit)" ]; then
    "$cxx" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
rm -f "$out/decoders.a"
ar rcs "$out/decoders.a" "${objects[@]}"
"$cxx" "${flags[@]}" "$root/fuzz/decode_fuzz.cpp" "$out/decoders.a" -lz -ljpeg -Wl,-lstdc++ -o "$out/decode_fuzz"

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
"$out/decode_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -max_len=16384 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$root/fuzz/seeds"
echo "Decoder fuzzing ran $seconds seconds and found nothing."
