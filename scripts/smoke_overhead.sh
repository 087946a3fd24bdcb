#!/usr/bin/env bash
# What the desktop program adds to a trace: the smoke run's wall time on
# data/sample.png (process start, toolkit, fonts, window, worker thread,
# result loop, export) against the engine doing the same work in one
# process: decode, automatic run and SVG save (BM_SampleTraceAndSave in
# bench/sample_trace_bench.cpp). Both from the release tree, one after the
# other on the same machine. Target: overhead under 0.5 s.
# Usage: scripts/smoke_overhead.sh [runs]   (default 5; benchmark repetitions and smoke runs each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
bench=$root/build/release/bench/quillory_bench
program=$root/build/release/gui/quillory-gui
if [ ! -x "$bench" ] || [ ! -x "$program" ]; then
  bash "$root/scripts/build.sh" release >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The smoke run writes preferences like any run; never the user's own.
export QUILLORY_PREFERENCES=$work/gui.json
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# Repetitions and medians on both sides: a shared machine's load comes and goes.
"$bench" --benchmark_filter='^BM_SampleTraceAndSave/' --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$work/engine.json" >/dev/null

python3 - "$root" "$work" "$runs" <<'PY'
import json, pathlib, statistics, subprocess, sys, time
root, work, runs = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
bench = next(b for b in json.loads((work / "engine.json").read_text())["benchmarks"]
             if b.get("aggregate_name") == "median")
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[bench["time_unit"]]
engine_ms = bench["real_time"] * scale
program = root / "build/release/gui/quillory-gui"
times = []
for i in range(runs):
    out = work / f"smoke-{i}.svg"
    start = time.perf_counter()
    done = subprocess.run([str(program), "--smoke", str(root / "data/sample.png"), str(out)],
                          capture_output=True, text=True)
    times.append((time.perf_counter() - start) * 1e3)
    if done.returncode != 0 or out.stat().st_size == 0:
        sys.exit(f"smoke run {i} failed with {done.returncode}: {done.stderr.strip()}")
smoke_ms = statistics.median(times)
overhead = smoke_ms - engine_ms
print(f"engine decode + automatic run + save: {engine_ms:.0f} ms (median of {runs} repetitions)")
print(f"smoke run wall time: {smoke_ms:.0f} ms (median of {runs}; "
      f"fastest {min(times):.0f} ms, slowest {max(times):.0f} ms)")
print(f"program overhead: {overhead:.0f} ms (target under 500 ms)")
sys.exit(0 if overhead < 500 else 1)
PY
