#!/usr/bin/env bash
# The longest time a UI thread that follows the JACK devices does not turn,
# with the server stopped at start-up and while running, a device vanishing
# during a send, and a storm of port registrations (bench/jack_stalls.cpp),
# on a private jackd (dummy driver, period 256 at 48 kHz, -S). The target
# for each is 100 ms.
#
# Usage: bench/jack_stalls.sh [build-dir]   (default build-perf)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
. bench/lib.sh
trap bench_cleanup EXIT

[ -x "$build/bench_jack_stalls" ] || bench_build "$build" bench_jack_stalls
bench_start_jackd
# A server left stopped by a bench that failed would never stop on SIGTERM.
trap 'kill -CONT "$BENCH_JACKD_PID" 2>/dev/null; bench_cleanup' EXIT
timeout 300 "$build/bench_jack_stalls" "$BENCH_JACKD_PID"
