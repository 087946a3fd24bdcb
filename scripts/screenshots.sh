#!/usr/bin/env bash
# Draws the window in its main states into build/screenshots/ and checks
# that each picture is a window-sized image that is not one flat colour.
# Runs under Xvfb when xvfb-run is installed, else on Qt's offscreen platform.
# Usage: scripts/screenshots.sh [build tree]   (default: build/check)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-$root/build/check}
out=$root/build/screenshots
cmake --build "$tree" -j "${QUILLORY_JOBS:-4}" --target quillory_screenshots
rm -rf "$out"
mkdir -p "$out"
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1280x800x24" "$tree/gui/quillory_screenshots" "$out"
else
  QT_QPA_PLATFORM=offscreen "$tree/gui/quillory_screenshots" "$out"
fi
python3 "$root/scripts/check_screenshots.py" "$out" 1180 760 \
  empty-window opened-image traced-paths about-dialog replace-image batch-mode \
  batch-results batch-export batch-overwrite \
  wizard-load-image wizard-mode wizard-image-type wizard-transparency wizard-input-quality wizard-color-mode \
  wizard-review-result wizard-palette-selection wizard-export-result wizard-export-result-end \
  wizard-advanced-palette-selection wizard-advanced-image-segmentation wizard-advanced-edit-segmentation \
  wizard-advanced-path-smoothing wizard-advanced-remove-background wizard-advanced-export-result \
  save-form-bitmap palette-color-dialog
