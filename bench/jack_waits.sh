#!/usr/bin/env bash
# How long the device services keep the UI thread under JACK, with the
# server running and with it stalled (bench/jack_waits.cpp), on a private
# jackd (dummy driver, period 256 at 48 kHz, -S).
#
# Usage: bench/jack_waits.sh [build-dir]   (default build-perf)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
. bench/lib.sh
trap bench_cleanup EXIT

[ -x "$build/bench_jack_waits" ] || bench_build "$build" bench_jack_waits
bench_start_jackd
# A server left stopped by a bench that failed would never stop on SIGTERM.
trap 'kill -CONT "$BENCH_JACKD_PID" 2>/dev/null; bench_cleanup' EXIT
timeout 300 "$build/bench_jack_waits" "$BENCH_JACKD_PID"
