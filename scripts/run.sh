#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job: the
# desktop program's smoke run, which opens the window, traces the bundled
# sample data/sample.png automatically and exports build/sample.svg. Without a
# display the window opens offscreen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
mkdir -p "$root/build"
"$root/build/release/gui/quillory-gui" --smoke "$root/data/sample.png" "$root/build/sample.svg"
echo "Traced data/sample.png into build/sample.svg ($(wc -c <"$root/build/sample.svg") bytes)."
