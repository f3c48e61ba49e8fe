#!/usr/bin/env bash
# Idle cost: the program at rest (window shown, one input and one output
# device open on a private jackd, no input) for 10 s. Reports the CPU time it
# used, as a share of one core, and how often each of its threads woke up.
# Then the same for 10 s of a DIN cable's full rate: jack_midiseq plays a
# note on and a note off every 2 ms (1,000 messages a second) into the
# program's input, which lights and unlights a key and forwards both.
# The UI thread should not wake at all: the loop waits, it never polls. The
# JACK clients' process threads run once per JACK period (5.33 ms here), as
# every JACK client's does; jack_midi_dump, a separate product, is measured
# over the same 10 s for comparison.
#
# Usage: bench/idle.sh [build-dir] [seconds]   (default build-perf, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
seconds="${2:-10}"
. bench/lib.sh
trap bench_cleanup EXIT

scripts/deps.sh bench
[ -x "$build/midikembra" ] || bench_build "$build" midikembra
bench_start_xvfb
bench_start_jackd
jack_midi_dump >/dev/null 2>&1 &
dump_pid=$!
BENCH_PIDS+=($dump_pid)
bench_start_jalv thru1  # a MIDI output port that stays silent
bench_wait_for 10 bash -c '[ "$(jack_lsp -t | grep -c "raw midi")" -ge 2 ]'

bench_tools "$build"
# The built-in synth is kept out (bench/synth.sh measures it): the output
# device is the JACK MIDI port, as before it.
KEMBRA_NO_SYNTH=1 bench_start_program "$build/midikembra"
pid=$BENCH_PROGRAM_PID
bench_wait_for 20 bash -c "jack_lsp | grep -q '^MIDI Kembra'" || true
sleep 2  # let it settle after its first frame

# Per thread: "tid name cpu_ns voluntary involuntary". A wake-up is a
# voluntary switch: the thread slept and something woke it.
snapshot() {
  local p=$1 t
  for t in /proc/"$p"/task/*; do
    printf '%s %s %s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$(cut -d' ' -f1 "$t/schedstat")" \
      "$(sed -n 's/^voluntary_ctxt_switches:\s*//p' "$t/status")" \
      "$(sed -n 's/^nonvoluntary_ctxt_switches:\s*//p' "$t/status")"
  done
}
snapshot "$pid" >"$BENCH_TMP/a"; snapshot "$dump_pid" >"$BENCH_TMP/da"
sleep "$seconds"
snapshot "$pid" >"$BENCH_TMP/b"; snapshot "$dump_pid" >"$BENCH_TMP/db"

report() {
  local name=$1 a=$2 b=$3 main=$4
  join <(sort "$a") <(sort "$b") | awk -v s="$seconds" -v name="$name" -v main="$main" '
    { cpu = $7 - $3; wake = $8 - $4; tcpu += cpu; twake += wake
      printf "  thread %-7s %-16s %s cpu %7.3f ms  wake-ups %6d (%.1f/s)\n", $1, $2, ($1 == main ? "(UI)" : "    "), cpu / 1e6, wake, wake / s }
    END { printf "%s: %.3f%% of one core over %d s, %d wake-ups in all\n", name, tcpu / (s * 1e9) * 100, s, twake }'
}
echo "idle: $seconds s at rest, window shown, JACK input and output open, no input"
report "program" "$BENCH_TMP/a" "$BENCH_TMP/b" "$pid"
report "jack_midi_dump (separate product, for comparison)" "$BENCH_TMP/da" "$BENCH_TMP/db" "$dump_pid"
echo "program devices: $(jack_lsp -c 'MIDI Kembra' 2>/dev/null | tr '\n' ' ')"

jack_midiseq din 96 0 60 48 >/dev/null 2>&1 &
BENCH_PIDS+=($!)
bench_wait_for 10 bench_port_exists din:out
jack_connect din:out "MIDI Kembra in:in"
sleep 1
snapshot "$pid" >"$BENCH_TMP/a"
sleep "$seconds"
snapshot "$pid" >"$BENCH_TMP/b"
echo
echo "busy: $seconds s of 1,000 messages a second (note on/off every 2 ms), Thru checked"
report "program" "$BENCH_TMP/a" "$BENCH_TMP/b" "$pid"
