#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree and runs every test,
# then the bounded decoder fuzz run. Any sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" check

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build/check" --output-on-failure -j "$(nproc)" --timeout 600

# Conformance sets: each script makes its files with Debian's reference tools
# under build/check/conformance and compares our decoding with theirs.
for script in "$root"/scripts/conformance/*.sh; do
  [ -e "$script" ] || continue
  bash "$script"
done

if [ -x "$root/scripts/fuzz.sh" ]; then
  bash "$root/scripts/fuzz.sh"
fi
