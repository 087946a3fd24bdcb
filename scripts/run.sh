#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job: the
# end-to-end trace of the bundled sample image data/sample.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release
"$root/build/release/tests/quillory_tests" --gtest_filter='EndToEnd.*' --gtest_color=no
