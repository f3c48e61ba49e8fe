#!/usr/bin/env bash
# midikembra-loop beside jack_midi_latency_test (from jackd2) on the same
# JACK loops: an echo client of our own (tests/loop/loop_cable.cpp) with no
# added delay, and with 4,800 frames (100 ms at 48 kHz), on a private dummy
# server (period 256 frames: 5.33 ms). The two should agree within a period.
#
# Why they differ at all: jack_midi_latency_test writes its message from
# inside its process callback, and the echo, run after it in the cycle,
# answers one period later, so it counts the delay plus one period, to the
# frame. midikembra-loop sends when it pleases and times from just before
# its Send: the message waits up to a period for the next cycle, and the
# echo, run between our two clients, answers within that same cycle. So
# ours is the delay plus 0 to 1 period, half a period on average.
#
# The dummy driver keeps time only while the machine lets it: the periods
# the cable saw begin 2 ms or more late, and the server's xruns, are shown
# beside each pair; figures taken with many of them mean little.
#
# Usage: bench/loop_jack.sh [build-dir] [messages]   (default build-perf, 500)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(readlink -f "${1:-build-perf}")"
n="${2:-500}"
. bench/lib.sh
trap bench_cleanup EXIT
[ -x "$build/midikembra-loop" ] || bench_build "$build" midikembra-loop
g++ -O2 -Wall -Wextra -I. -o "$build/loop_cable" tests/loop/loop_cable.cpp -ljack
bench_start_jackd
late() { { grep '^late' "$BENCH_TMP/cable.log" || echo "late 0"; } | tail -1 | cut -d' ' -f2; }
field() { python3 -c 'import json, sys; print("%.3f" % json.loads(sys.argv[2])["latency_ms"][sys.argv[1]])' "$1" "$2"; }

printf '%-22s %-40s %-34s %s\n' "loop" "midikembra-loop min/median/mean/max (ms)" "jack_midi_latency_test min/avg/max" "late periods, xruns"
for delay in 0 4800; do
  "$build/loop_cable" echo --delay "$delay" >"$BENCH_TMP/cable.log" &
  cable=$!
  BENCH_PIDS+=("$cable")
  bench_wait_for 10 bench_port_exists echo:out
  l0=$(late) x0=$(bench_xruns)
  ours=$("$build/midikembra-loop" --count "$n" --interval 10 --json echo:in echo:out || true)
  sleep 0.1
  theirs=$(jack_midi_latency_test -s "$n" echo:in echo:out 2>&1 || true)
  l1=$(late) x1=$(bench_xruns)
  bench_stop "$cable"
  unset 'BENCH_PIDS[-1]'
  tl=$(sed -nE 's/^Lowest latency: ([0-9.]+) ms.*/\1/p' <<<"$theirs")
  ta=$(sed -nE 's/^Average latency: ([0-9.]+) ms.*/\1/p' <<<"$theirs")
  th=$(sed -nE 's/^Highest latency: ([0-9.]+) ms.*/\1/p' <<<"$theirs")
  om=$(field mean "$ours")
  printf '%-22s %-40s %-34s %s\n' "echo, +$delay frames" \
    "$(field min "$ours") / $(field median "$ours") / $om / $(field max "$ours")" "$tl / $ta / $th" "$((l1 - l0)), $((x1 - x0))"
  awk -v a="$om" -v b="$ta" 'BEGIN { d = a - b; if (d < 0) d = -d;
    printf "  means differ by %.2f ms: %s one period (5.33 ms)\n", d, (d <= 256 / 48 ? "within" : "NOT within") }'
done
