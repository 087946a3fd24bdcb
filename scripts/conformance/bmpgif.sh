#!/usr/bin/env bash
# BMP and GIF conformance: ImageMagick writes a set of files in many header
# kinds, depths and encodings, and its own decoding of each to raw RGBA; our
# decoder (run from the sanitizer test binary) must match it pixel for pixel.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build/check/conformance/bmpgif"
tests="$root/build/check/tests/quillory_tests"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# Source pictures: a photo, a gradient with many colours, a transparent logo.
convert rose: -resize 97x61\! photo.miff
convert -size 123x77 gradient:'#102030-#f0e0d0' -swirl 90 gradient.miff
convert logo: -resize 160x120 -transparent white logo.miff

# OS/2 1.x core headers (BMP2), Windows 3 headers (BMP3), V5 headers (BMP).
convert photo.miff BMP2:os2-24.bmp
convert photo.miff -colors 16 -type Palette BMP2:os2-4.bmp
convert photo.miff -colors 200 -type Palette BMP2:os2-8.bmp
convert photo.miff -type TrueColor BMP3:v3-24.bmp
convert gradient.miff -type TrueColor BMP3:v3-24-gradient.bmp
convert photo.miff -monochrome BMP3:v3-1.bmp
convert photo.miff -colors 16 -type Palette BMP3:v3-4.bmp
convert photo.miff -colors 256 -type Palette -compress None BMP3:v3-8.bmp
# 32-bit pixels without bit fields: the fourth byte is reserved there and we
# decode such files opaque, while ImageMagick reads it as alpha; files named
# opaque-* are compared on colour only and must come out opaque.
convert photo.miff -alpha set -define bmp3:alpha=true BMP3:opaque-v3-32.bmp
convert logo.miff -define bmp3:alpha=true BMP3:opaque-v3-32-logo.bmp
convert photo.miff -colors 200 -type Palette -compress RLE BMP3:v3-rle8.bmp
convert gradient.miff -colors 100 -type Palette -compress RLE BMP3:v3-rle8-gradient.bmp
convert logo.miff -colors 60 -type Palette -compress RLE BMP3:v3-rle8-logo.bmp
convert photo.miff -type TrueColor BMP:v5-24.bmp
# Top-down rows: ImageMagick writes bottom-up only, so store the flipped
# picture and make its height negative (61 rows: -61 is C3 FF FF FF).
convert photo.miff -flip -type TrueColor BMP3:v3-24-top-down.bmp
printf '\xc3\xff\xff\xff' | dd of=v3-24-top-down.bmp bs=1 seek=22 conv=notrunc status=none
convert logo.miff -type TrueColorAlpha BMP:v5-32-alpha.bmp
convert photo.miff -define bmp:subtype=RGB565 BMP:v5-16-565.bmp
convert photo.miff -define bmp:subtype=RGB555 BMP:v5-16-555.bmp
convert logo.miff -define bmp:subtype=ARGB1555 BMP:v5-16-1555.bmp
convert logo.miff -define bmp:subtype=ARGB4444 BMP:v5-16-4444.bmp

# GIF: both versions, small and full tables, interlacing, transparency,
# a second frame that must be ignored.
convert photo.miff -colors 256 GIF87:photo87.gif
convert photo.miff -colors 256 photo89.gif
convert photo.miff -colors 4 photo4.gif
convert photo.miff -monochrome mono.gif
convert gradient.miff -colors 256 -interlace GIF gradient-interlaced.gif
convert logo.miff -colors 64 logo-transparent.gif
convert logo.miff -colors 64 -interlace GIF logo-transparent-interlaced.gif
convert -seed 7 -size 700x500 plasma:fractal -colors 256 large.gif
convert photo.miff \( photo.miff -negate \) -loop 0 animated.gif

for f in *.bmp *.gif; do
  convert "$f[0]" -depth 8 "RGBA:$f.rgba"
done

QUILLORY_BMPGIF_CONFORMANCE="$out" "$tests" --gtest_filter='BmpGifConformance.*' --gtest_brief=1
