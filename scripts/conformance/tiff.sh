#!/usr/bin/env bash
# TIFF conformance: makes a set of files with tiffcp, tiff2bw and ImageMagick
# from a few generated images, has tiff2rgba decode each of them, and compares
# our decoder's pixels with tiff2rgba's (TiffConformance.* in quillory_tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/build/check/conformance/tiff"
tests="$root/build/check/tests/quillory_tests"
for tool in tiffcp tiff2bw tiff2rgba convert python3; do
  command -v "$tool" >/dev/null || { echo "tiff conformance: $tool is missing" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out/src"
cd "$out"

# Base images: odd sizes so that strips and tiles end part-way.
convert -size 37x23 gradient:red-blue \( -size 37x23 gradient:lime-black -rotate 180 \) \
  -compose screen -composite -fill yellow -draw "circle 18,11 24,15" -depth 8 -type TrueColor \
  -define tiff:rows-per-strip=23 -compress none src/rgb8.tif
convert src/rgb8.tif -depth 16 -compress none src/rgb16.tif
convert src/rgb8.tif \( -size 37x23 gradient:white-black -rotate 90 \) -alpha off \
  -compose copy_opacity -composite -depth 8 -define tiff:alpha=unassociated -compress none src/rgba8.tif
convert src/rgba8.tif -define tiff:alpha=associated -compress none src/rgba8-assoc.tif
convert src/rgba8.tif -depth 16 -define tiff:alpha=unassociated -compress none src/rgba16.tif
convert src/rgb8.tif -colorspace gray -depth 8 -compress none src/grey8.tif
for d in 2 4 16; do convert src/rgb8.tif -colorspace gray -depth $d -compress none src/grey$d.tif; done
convert src/rgb8.tif -colorspace gray -depth 8 -define quantum:polarity=min-is-white -compress none src/white8.tif
for d in 2 4 16; do
  convert src/rgb8.tif -colorspace gray -depth $d -define quantum:polarity=min-is-white -compress none src/white$d.tif
done
convert src/rgba8.tif -colorspace gray -depth 8 -compress none src/greya8.tif
convert src/rgb8.tif -colorspace gray -threshold 50% -depth 1 -compress none src/bw1.tif
convert src/bw1.tif -define quantum:polarity=min-is-white -compress none src/bw1-white.tif
convert src/rgb8.tif -colors 200 -type palette -depth 8 -compress none src/pal8.tif
convert src/rgb8.tif -colors 12 -type palette -depth 4 -compress none src/pal4.tif
convert src/rgb8.tif -colorspace cmyk -depth 8 -compress none src/cmyk8.tif
# A fax-like page: text and lines, bilevel, wider than one make-up code.
convert -size 1800x60 xc:white -fill black -draw "rectangle 10,5 1790,8" -draw "line 0,59 1799,0" \
  -draw "rectangle 100,20 140,50" -draw "circle 900,30 920,45" -alpha off -colorspace gray -depth 1 -compress none src/page1.tif
# Runs of 1792 pixels and more need the extended make-up codes.
convert -size 2600x30 xc:white -fill black -draw "rectangle 2590,3 2599,6" -draw "rectangle 0,10 2000,12" \
  -draw "point 5,20" -alpha off -colorspace gray -depth 1 -compress none src/page2.tif
tiff2bw src/rgb8.tif src/bw-from-rgb.tif
convert src/rgb8.tif -crop 37x1+0+11 +repage -compress none src/row1.tif
convert src/rgb16.tif -interlace plane -compress none src/rgb16-planar.tif

cases=()
ref=  # the reference to compare with, when not the file's own tiff2rgba output
alpha=premultiplied  # how tiff2rgba hands out colour with alpha
add() {  # add NAME TOLERANCE SOURCE TIFFCP-OPTIONS...
  local name=$1 tol=$2 src=$3; shift 3
  tiffcp "$@" "src/$src.tif" "$name.tif"
  cases+=("$name $tol ${ref:-$name} $alpha")
}
for base in rgb8 rgb16 rgba8 rgba16 grey8 grey2 grey4 grey16 white8 white2 white4 white16 greya8 bw1 bw1-white pal8 pal4 cmyk8 bw-from-rgb; do
  # Our 16-bit grey strips round to nearest where tiff2rgba takes the high byte.
  # Our striped CMYK rounds to nearest where tiff2rgba rounds down.
  tol=0; case $base in grey16|white16|cmyk8) tol=1;; esac
  case $base in greya8) alpha=straight;; esac
  add "$base-none-strips" $tol $base -c none -r 5
  add "$base-lzw" $tol $base -c lzw -r 7
  add "$base-zip" $tol $base -c zip -r 4
  add "$base-packbits" $tol $base -c packbits -r 3
  add "$base-big-endian" $tol $base -B -c lzw -r 6
  # tiff2rgba reads the rows of partial 16-bit grey tiles with the wrong
  # stride; those tiles are compared with the striped file's reference, where
  # our tiles take the high byte and our strips round.
  # Its contiguous grey with alpha is straight colour, and its partial tiles of
  # grey with alpha disagree with its own strips.
  case $base in greya8) alpha=straight; ref=$base-none-strips;; esac
  tol=0
  case $base in grey16|white16) ref=$base-none-strips; tol=1;; esac
  add "$base-tiles" $tol $base -c none -t -w 16 -l 16
  add "$base-lzw-tiles" $tol $base -c lzw -t -w 16 -l 32
  ref=
  alpha=premultiplied
done
for base in rgb8 rgb16 rgba8 grey8 grey16 pal8 cmyk8; do
  tol=0; case $base in grey16|cmyk8) tol=1;; esac
  add "$base-lzw-pred" $tol $base -c lzw:2 -r 5
  add "$base-zip-pred-be" $tol $base -B -c zip:2 -r 5
  tol=0
  case $base in grey16) ref=$base-none-strips; tol=1;; esac
  add "$base-lzw-pred-tiles" $tol $base -c lzw:2 -t -w 16 -l 16
  ref=
done
for base in rgb8 rgba8 cmyk8 greya8; do
  tol=0; case $base in cmyk8) tol=1;; esac
  add "$base-planar" $tol $base -p separate -c none
  add "$base-planar-lzw" $tol $base -p separate -c lzw -r 1
  add "$base-planar-tiles" 0 $base -p separate -c lzw -t -w 16 -l 16
done
add rgb16-planar 0 rgb16-planar -c none
add rgb16-planar-lzw 0 rgb16-planar -c lzw -r 1
add rgba8-assoc-none 1 rgba8-assoc -c none
add rgba8-assoc-lzw 1 rgba8-assoc -c lzw -r 8
for base in bw1 bw1-white page1 page2; do
  add "$base-g3" 0 $base -c g3
  add "$base-g3-2d" 0 $base -c g3:2d
  add "$base-g3-fill" 0 $base -c g3:2d:fill -f lsb2msb
  add "$base-g4" 0 $base -c g4
  add "$base-g4-lsb" 0 $base -c g4 -f lsb2msb
  add "$base-g4-tiles" 0 $base -c g4 -t -w 32 -l 16
done

# JPEG-in-TIFF: our JPEG decoder follows libjpeg's integer path, so these
# are exact too (striped YCbCr of more than one row is refused, see the reader).
jpeg_tolerance=0
add rgb8-jpeg-rgb $jpeg_tolerance rgb8 -c jpeg:r
add rgb8-jpeg-tiles $jpeg_tolerance rgb8 -c jpeg -t -w 16 -l 16
add rgb8-jpeg-q95-tiles $jpeg_tolerance rgb8 -c jpeg:95 -t -w 32 -l 32
add grey8-jpeg $jpeg_tolerance grey8 -c jpeg
add grey8-jpeg-tiles $jpeg_tolerance grey8 -c jpeg -t -w 16 -l 16
add row1-jpeg $jpeg_tolerance row1 -c jpeg
add cmyk8-jpeg 1 cmyk8 -c jpeg  # CMYK strips round as above

: > manifest.txt
for entry in "${cases[@]}"; do
  set -- $entry
  tiff2rgba -c none "$1.tif" "$1.ref.tif"
  read -r w h < <(python3 "$root/scripts/conformance/tiff_reference.py" "$1.ref.tif" "$1.rgba")
  echo "$1 $w $h $2 $3 $4" >> manifest.txt
done
echo "tiff conformance: ${#cases[@]} files in $out"
QUILLORY_TIFF_CONFORMANCE="$out" "$tests" --gtest_filter='TiffConformance.*' --gtest_color=no
