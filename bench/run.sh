#!/usr/bin/env bash
# Runs the benchmarks (median of five runs each) and writes their table into
# BENCHMARKS.md, with the machine they ran on.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux >/dev/null
cmake --build --preset linux --target copy_bench ring_bench stream_bench >/dev/null
# The raw results stay in build/linux/bench/results, so the table can be
# written again (python3 bench/table.py ... BENCHMARKS.md) without a new run.
results=build/linux/bench/results
mkdir -p "$results"
flags=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json)
build/linux/bench/copy_bench "${flags[@]}" >"$results/copy.json"
build/linux/bench/ring_bench "${flags[@]}" >"$results/ring.json"
build/linux/bench/stream_bench "${flags[@]}" >"$results/stream.json"
python3 bench/table.py "$results/copy.json" "$results/ring.json" "$results/stream.json" BENCHMARKS.md
echo "BENCHMARKS.md updated"
