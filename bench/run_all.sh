#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-perf unless told otherwise) and
# runs every one, printing the figures. Each compares against a floor
# measured in the same run; nothing here asserts on time.
#
# Usage: bench/run_all.sh [build-dir]
# KEMBRA_FLOOD_SECONDS shortens the input path's flood (10 s by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
. bench/lib.sh
trap bench_cleanup EXIT

scripts/deps.sh bench
echo "== building ($build, Release)"
bench_build "$build" midikembra bench_input_path bench_drawing bench_alsa_input

echo "== machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1); load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%Y-%m-%dT%H:%MZ)"

echo
echo "== 1. input path (bench_input_path; headless main window, virtual devices, Thru checked)"
"$build/bench_input_path" --benchmark_out="$BENCH_TMP/input_path.json" --benchmark_out_format=json
echo
bench/input_path_summary.sh "$BENCH_TMP/input_path.json"

echo
echo "== 2. thru latency under JACK (bench/thru_latency.sh)"
bench/thru_latency.sh "$build" || echo "(thru_latency failed)"

echo
echo "== 3. drawing (bench_drawing, under a private Xvfb for the SDL present)"
bench_start_xvfb
"$build/bench_drawing" --benchmark_min_time=0.2
echo "-- the same presents on a high-density screen (scale 2: four times the pixels)"
GDK_SCALE=2 "$build/bench_drawing" --benchmark_min_time=0.2 --benchmark_filter=Present

echo
echo "== 4. start-up (bench/startup.sh)"
bench/startup.sh "$build" || echo "(startup failed)"

echo
echo "== 5. idle cost (bench/idle.sh)"
bench/idle.sh "$build" || echo "(idle failed)"

echo
echo "== 6. the kernel's ALSA sequencer, in a virtual machine (bench/alsa_guest.sh)"
bench/alsa_guest.sh "$build" || echo "(alsa_guest failed)"
echo "== 7. built-in synth: latency, CPU, memory (bench/synth.sh)"
bench/synth.sh "$build" || echo "(synth failed)"
