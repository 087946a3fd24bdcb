#!/usr/bin/env bash
# JPEG conformance: makes a set of files with cjpeg and jpegtran from a few
# generated images, decodes each with djpeg, and has the test binary compare
# our decoding with djpeg's (and with a reference inverse DCT).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build/check/conformance/jpeg"
tests="$root/build/check/tests/quillory_tests"
for tool in cjpeg djpeg jpegtran convert; do
  command -v "$tool" >/dev/null || { echo "jpeg conformance: $tool is missing" >&2; exit 1; }
done
[ -x "$tests" ] || { echo "jpeg conformance: build the check tree first" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/src"

# Source images: smooth colour, hard saturated edges, and tiny odd sizes.
convert -seed 7 -size 301x203 plasma:fractal -depth 8 "$out/src/plasma.ppm"
convert -seed 3 -size 160x120 plasma:fractal -attenuate 0.6 +noise Gaussian -depth 8 "$out/src/noisy.ppm"
convert -size 97x61 xc:white -fill '#ff0000' -draw 'rectangle 10,10 50,40' \
  -fill '#0000ff' -draw 'circle 70,30 80,45' -fill '#00ff00' -draw 'line 0,60 96,0' -depth 8 "$out/src/edges.ppm"
convert -seed 5 -size 17x9 plasma:fractal -depth 8 "$out/src/small.ppm"
convert -size 1x1 xc:'#3080c0' -depth 8 "$out/src/one.ppm"
convert -size 3x2 xc:'#e01020' -depth 8 "$out/src/three.ppm"

make() {  # make NAME SOURCE cjpeg-options...
  local name=$1 src=$2; shift 2
  # (cjpeg warns that quality 5 tables are coarse; that is the point.)
  cjpeg "$@" -outfile "$out/$name.jpg" "$out/src/$src.ppm" 2>/dev/null
}

for src in plasma noisy edges small one three; do
  make "$src-444" "$src" -quality 90 -sample 1x1
  make "$src-422" "$src" -quality 90 -sample 2x1
  make "$src-420" "$src" -quality 85
  make "$src-411" "$src" -quality 85 -sample 4x1
  make "$src-gray" "$src" -grayscale -quality 80
  make "$src-progressive" "$src" -progressive -quality 85
  make "$src-progressive-gray" "$src" -progressive -grayscale
  make "$src-optimized" "$src" -optimize -quality 75 -sample 2x1
  make "$src-restart-rows" "$src" -restart 1 -quality 85
  make "$src-restart-blocks" "$src" -restart 3B -sample 1x1
  make "$src-q100" "$src" -quality 100 -sample 1x1
  make "$src-q5" "$src" -quality 5
  make "$src-rgb" "$src" -rgb -quality 90
  jpegtran -progressive -outfile "$out/$src-tran-progressive.jpg" "$out/$src-420.jpg"
  jpegtran -progressive -restart 2B -outfile "$out/$src-tran-progressive-restart.jpg" "$out/$src-444.jpg"
  jpegtran -restart 1B -outfile "$out/$src-tran-restart.jpg" "$out/$src-422.jpg"
done

for f in "$out"/*.jpg; do
  djpeg -pnm -outfile "${f%.jpg}.pnm" "$f"
done

# Arithmetic coding is outside what the decoder reads: it must say so.
cjpeg -arithmetic -outfile "$out/plasma-arithmetic.refuse.jpg" "$out/src/plasma.ppm"
printf 'unknown JPEG marker ffc9\n' > "$out/plasma-arithmetic.refuse.txt"
cjpeg -arithmetic -progressive -outfile "$out/plasma-arithmetic-progressive.refuse.jpg" "$out/src/plasma.ppm"
printf 'unknown JPEG marker ffca\n' > "$out/plasma-arithmetic-progressive.refuse.txt"

QUILLORY_JPEG_CONFORMANCE="$out" "$tests" --gtest_filter='JpegConformance.*' --gtest_brief=0
