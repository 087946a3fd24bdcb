#!/usr/bin/env bash
# Installs the Debian packages Quillory needs to build, test and run.
# Idempotent: only missing packages are installed, and the package lists are
# refreshed once, only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  # The test script checks formatting and the engine's layers.
  clang-format python3
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libgmp-dev zlib1g-dev libjpeg62-turbo-dev
  qt6-base-dev qt6-svg-dev libgl-dev
  # Benchmarks compare our PNG decoder with libpng; never linked into the product.
  libpng-dev
  # Conformance sets are written and decoded by ImageMagick's convert; never linked.
  imagemagick
  # The decoders' fuzz target is built with clang 16 and libc++.
  clang-16 libc++-16-dev libc++abi-16-dev
  # libFuzzer runtime for that target.
  libclang-rt-16-dev
  # The JPEG conformance set is made with cjpeg/jpegtran and decoded with djpeg (tests only).
  libjpeg-turbo-progs
  # The TIFF conformance set is made with tiffcp/tiff2bw and checked against
  # tiff2rgba; libtiff is linked into the benchmark only, never the product.
  libtiff-tools libtiff-dev
  # SVG output is checked by parsing it with xmllint and rendering it with rsvg-convert (tests only).
  libxml2-utils librsvg2-bin
  # Recent paths are compared with ICU's full Unicode lower-case mapping.
  libicu-dev
  # Written profile files are checked by parsing them with jq (tests only).
  jq
  # PDF output is checked with qpdf --check and rendered with pdftoppm; EPS and
  # AI output are rendered with Ghostscript (tests only).
  qpdf poppler-utils ghostscript
  # The writers' locale test runs under de_DE.UTF-8, a decimal-comma locale (generated below).
  locales
  # Bitmap exports are checked with pngcheck, tiffinfo, djpeg and identify (tests only).
  pngcheck
  # DXF output is read and audited with ezdxf, EMF output converted with
  # emf2svg-conv (tests only).
  python3-ezdxf emf2svg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The decimal-comma locale of the writers' locale test; generated once.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
