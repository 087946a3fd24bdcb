#!/usr/bin/env bash
# Installs what is missing, checks the source rules, builds the sanitizer tree
# and runs every test, repeats the pinned-output and end-to-end tests in the
# release tree (both builds must give the same numbers), then replays past
# fuzzer findings and runs the bounded decoder fuzz run. Any sanitizer report
# fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

# Source rules: engine layers include only downwards and never Qt; every
# tracked C++ file is formatted as .clang-format says.
python3 "$root/scripts/check_layers.py"
(cd "$root" && git ls-files -z -- '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror)
echo "Formatting: every C++ file matches .clang-format."

bash "$root/scripts/build.sh" all

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build/check" --output-on-failure -j "$(nproc)" --timeout 600

# Pictures of the window in its main states (build/screenshots/).
bash "$root/scripts/screenshots.sh" "$root/build/check"

# The desktop program's smoke run under offscreen, from the sanitizer tree:
# the window, the worker and the export end to end, and the SVG must render.
# Its preferences go to a scratch folder, never the user's own.
smoke=$root/build/check/smoke
rm -rf "$smoke" && mkdir -p "$smoke"
QUILLORY_PREFERENCES=$smoke/gui.json "$root/build/check/gui/quillory-gui" --smoke "$root/data/sample.png" "$smoke/sample.svg"
rsvg-convert "$smoke/sample.svg" -o "$smoke/sample.png"
echo "Smoke run: data/sample.png traced through the window into an SVG that renders."

# The same pinned numbers from the optimised build.
"$root/build/release/tests/quillory_tests" --gtest_color=no \
  --gtest_filter='SmoothingOutputPin.*:EndToEnd.*:AutomaticRun.*'

# Thread checks: the front end's worker (threads, channels, cancellation)
# under ThreadSanitizer, in its own small tree. Any report fails the run.
bash "$root/scripts/build.sh" tsan
# Only the worker's own suites: the window's tests run Qt's widget and thread
# pool code, which is not built with ThreadSanitizer and reports its own
# internals as races.
worker_suites=$(grep -hoE '^TEST(_F|_P)?\([A-Za-z0-9_]+' "$root"/tests/gui/worker/*.cpp | sed -E 's/^TEST(_F|_P)?\(//' |
  sort -u | sed 's/$/.*/' | paste -sd: -)
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  "$root/build/tsan/gui/quillory_gui_tests" --gtest_color=no --gtest_filter="$worker_suites"

# Conformance sets: each script makes its files with Debian's reference tools
# under build/check/conformance and compares our decoding with theirs.
for script in "$root"/scripts/conformance/*.sh; do
  [ -e "$script" ] || continue
  bash "$script"
done

bash "$root/scripts/fuzz.sh"
