#!/usr/bin/env bash
# Thru latency under JACK: jack_midi_latency_test sends messages round a loop
# and times each one's return, first through the floor and then through the
# program, on one private jackd (dummy driver, period 256 at 48 kHz, -S).
#
#   floor:   x42's "MIDI Thru" plugin in jalv, which copies input to output
#            inside the JACK process callback;
#   program: the built midikembra under a private Xvfb, its input and output
#            devices being the test's ports (device 0 of each list, opened at
#            start), Thru checked.
#
# A loop from the test's output straight to its own input never arrives
# under JACK2, so it cannot serve as the floor.
#
# Usage: bench/thru_latency.sh [build-dir] [messages]   (default build-perf, 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
messages="${2:-1024}"
. bench/lib.sh
trap bench_cleanup EXIT

scripts/deps.sh bench
[ -x "$build/midikembra" ] || bench_build "$build" midikembra
bench_start_jackd

# Runs jack_midi_latency_test once; its output goes to $1. The ports must be
# connected by whatever $2 names (a function), which runs once they exist.
latency_run() {
  local out=$1 connect=$2 x0 pid
  x0=$(bench_xruns)
  jack_midi_latency_test -s "$messages" -t 5 >"$out" 2>&1 &
  pid=$!
  bench_wait_for 10 bench_port_exists jack_midi_latency_test:in
  bench_wait_for 10 bench_port_exists jack_midi_latency_test:out
  "$connect"
  # The test ends by itself; a run that hangs is stopped after 5 minutes.
  local limit=$(( $(date +%s) + 300 ))
  while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$limit" ]; do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then bench_stop "$pid"; echo "(stopped: did not finish)" >>"$out"; fi
  wait "$pid" 2>/dev/null || true
  echo "xruns: $(( $(bench_xruns) - x0 ))" >>"$out"
}

# ---- floor: jalv with x42 MIDI Thru
bench_start_jalv thru1
connect_floor() {
  jack_connect jack_midi_latency_test:out thru1:midiin
  jack_connect thru1:midiout jack_midi_latency_test:in
}
latency_run "$BENCH_TMP/floor.txt" connect_floor
bench_stop "$BENCH_JALV_PID"

# ---- program: midikembra with Thru checked
# Its input device 0 is the test's output port (the only JACK MIDI output
# port). Its output device 0 is a jack_midi_dump ("a-monitor" sorts before
# the test's input port) until the program is up and idle; then the test's
# input port is picked from the program's output list, as a user would, and
# the test starts. Connected at start-up instead, the first messages would
# wait for the program to finish starting.
bench_start_xvfb
bench_tools "$build"
jack_midi_dump a-monitor >/dev/null 2>&1 &
BENCH_PIDS+=($!)
bench_wait_for 10 bench_port_exists a-monitor:input
connect_program() {
  # The built-in synth is kept out: device 0 of the output list is then
  # the monitor, as below.
  KEMBRA_NO_SYNTH=1 bench_start_program "$build/midikembra" || { echo "the program's window did not show" >&2; return; }
  bench_wait_for 20 bash -c 'jack_lsp -c jack_midi_latency_test:out | grep -q "^ "' \
    || { echo "the program did not open the test's output port" >&2; jack_lsp -c >&2; }
  sleep 1
  local x y
  x=$(xwininfo -name 'MIDI Kembra' | awk '/Absolute upper-left X/ {print $NF}')
  y=$(xwininfo -name 'MIDI Kembra' | awk '/Absolute upper-left Y/ {print $NF}')
  # Open the output list (the box at 4, 7; 177 x 21) and pick its second entry.
  xdotool mousemove $((x + 174)) $((y + 17)) click 1
  sleep 0.3
  xdotool mousemove $((x + 44)) $((y + 48)) click 1
  bench_wait_for 20 bash -c 'jack_lsp -c jack_midi_latency_test:in | grep -q "^ "' \
    || { echo "the program did not switch to the test's input port" >&2; jack_lsp -c >&2; }
}
latency_run "$BENCH_TMP/program.txt" connect_program
jack_lsp -c >"$BENCH_TMP/connections.txt" 2>&1 || true
bench_close_program

# ---- figures
field() { grep -m1 "^$2" "$1" | sed "s/^$2[: ]*//"; }
frames() { field "$1" "$2" | sed -n 's/.*(\([0-9.]*\) frames).*/\1/p'; }
report() {
  local name=$1 f=$2 sent recv
  sent=$(field "$f" "Messages sent"); recv=$(field "$f" "Messages received")
  printf '%-8s lowest %-26s average %-28s highest %-26s sent %s received %s lost %s %s\n' "$name" \
    "$(field "$f" "Lowest latency")" "$(field "$f" "Average latency")" "$(field "$f" "Highest latency")" \
    "${sent:-?}" "${recv:-?}" "$(( ${sent:-0} - ${recv:-0} ))" "$(grep '^xruns' "$f")"
}
echo "thru_latency: $messages messages, jackd dummy 48000 Hz, period 256 (5.33 ms), -S"
report floor "$BENCH_TMP/floor.txt"
report program "$BENCH_TMP/program.txt"
fmax=$(frames "$BENCH_TMP/floor.txt" "Highest latency"); pmax=$(frames "$BENCH_TMP/program.txt" "Highest latency")
fmin=$(frames "$BENCH_TMP/floor.txt" "Lowest latency"); pmin=$(frames "$BENCH_TMP/program.txt" "Lowest latency")
if [ -n "$fmax" ] && [ -n "$pmax" ]; then
  echo "difference, program - floor: lowest $((pmin - fmin)) frames, highest $((pmax - fmax)) frames" \
       "(target: at most 256 at every message)"
fi
if [ -n "${KEMBRA_BENCH_KEEP:-}" ]; then cp "$BENCH_TMP"/*.txt "$BENCH_TMP"/*.log "$KEMBRA_BENCH_KEEP"/ 2>/dev/null || true; fi
