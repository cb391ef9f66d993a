#!/usr/bin/env bash
# Runs the benchmarks (median of five runs each) and writes their table into
# BENCHMARKS.md, with the machine they ran on.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux >/dev/null
cmake --build --preset linux --target copy_bench ring_bench stream_bench >/dev/null
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
flags=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json)
build/linux/bench/copy_bench "${flags[@]}" >"$results/copy.json"
build/linux/bench/ring_bench "${flags[@]}" >"$results/ring.json"
build/linux/bench/stream_bench "${flags[@]}" >"$results/stream.json"
python3 bench/table.py "$results/copy.json" "$results/ring.json" "$results/stream.json" BENCHMARKS.md
echo "BENCHMARKS.md updated"
