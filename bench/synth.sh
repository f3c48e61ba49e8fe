#!/usr/bin/env bash
# The built-in synth under JACK (private jackd: dummy driver, 48 kHz, period
# 256, -S), each figure beside a floor from the same run:
#
#   1. latency to the first sound (first sample above -100 dB at the synth's
#      JACK output, on JACK's clock), N rounds each:
#        floor:  fluidsynth -a jack -m jack (dry, like ours), a note on
#                written by a JACK MIDI client at the start of a period;
#        Thru:   the same note on into the program's input device 0, which
#                Thru sends to its output device 0, the built-in synth;
#        mouse:  a mouse press (XTest) on key 36 of the output keyboard, at
#                a random moment of a period;
#   2. CPU at rest (window shown, synth open, no input, no MIDI port on the
#      server) against the same program with the synth kept out
#      (KEMBRA_NO_SYNTH=1), fluidsynth alone, and a bare JACK client;
#   3. resident memory of both, with TimGM6mb loaded, JACK's shared memory
#      shown apart (every JACK client maps it);
#   4. CPU while 32 notes (strings) sound, against fluidsynth with the same.
#
# Usage: bench/synth.sh [build-dir] [rounds] [seconds]   (default build-perf, 20, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
rounds="${2:-20}"
seconds="${3:-5}"
. bench/lib.sh
trap bench_cleanup EXIT

scripts/deps.sh bench
[ -x "$build/midikembra" ] || bench_build "$build" midikembra
g++ -O2 -Wall -Wextra -std=c++20 -o "$build/synth_latency" bench/tools/synth_latency.cpp -ljack -lX11 -lXtst
font=/usr/share/sounds/sf2/default-GM.sf2
bench_start_xvfb
bench_start_jackd
bench_tools "$build"
lat="$build/synth_latency"

# Starts the latency tool ($1: mode, then its arguments); its output goes
# to $BENCH_TMP/$2.txt. Sets LAT_PID once its ports exist.
start_lat() {
  local out=$1; shift
  "$lat" "$JACK_DEFAULT_SERVER" "$@" >"$BENCH_TMP/$out.txt" 2>&1 &
  LAT_PID=$!
  BENCH_PIDS+=($LAT_PID)
  bench_wait_for 10 bench_port_exists kembra-lat:audio_in
}
finish_lat() { wait "$LAT_PID" || true; }
listen_to() {  # listen_to LEFT RIGHT
  jack_connect "$1" kembra-lat:audio_in
  jack_connect "$2" kembra-lat:audio_in
}
# CPU time of a process, in clock ticks (user + system).
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
cpu_share() {  # cpu_share PID SECONDS: share of one core, in %
  local a b hz
  hz=$(getconf CLK_TCK)
  a=$(ticks "$1"); sleep "$2"; b=$(ticks "$1")
  awk -v a="$a" -v b="$b" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.2f", (b - a) / hz / s * 100 }'
}
rss() {  # rss PID: "total kB, of it JACK's shared memory kB"
  awk '/^VmRSS/ { t = $2 } /^RssShmem/ { s = $2 } END { printf "%d kB, of it shared memory %d kB (%d kB without)", t, s, t - s }' "/proc/$1/status"
}

# ---- floor: fluidsynth, dry, fed by our JACK MIDI client
fifo="$BENCH_TMP/fluidsynth.in"; mkfifo "$fifo"
# With both sides on JACK it is one client, named after midi.jack.id.
fluidsynth -a jack -m jack -R 0 -C 0 -r 48000 -o audio.jack.id=floor -o midi.jack.id=floor \
  -o audio.jack.autoconnect=0 "$font" <"$fifo" >"$BENCH_TMP/fluidsynth.log" 2>&1 &
fs_pid=$!
BENCH_PIDS+=($fs_pid)
exec {fs_fd}>"$fifo"
bench_wait_for 15 bash -c 'jack_lsp | grep -q "^floor:right" && jack_lsp | grep -q "^floor:midi_00"' \
  || { echo "fluidsynth did not start" >&2; cat "$BENCH_TMP/fluidsynth.log" >&2; exit 1; }
floor_out=(floor:left floor:right)
floor_in=floor:midi_00
start_lat floor midi "$rounds"
jack_connect kembra-lat:midi_out "$floor_in"
listen_to "${floor_out[0]}" "${floor_out[1]}"
finish_lat
sleep 1
fs_rest=$(cpu_share "$fs_pid" "$seconds")
fs_rss=$(rss "$fs_pid")
start_lat floor-chord chord "$((seconds + 1))"
jack_connect kembra-lat:midi_out "$floor_in"
listen_to "${floor_out[0]}" "${floor_out[1]}"
bench_wait_for 10 grep -q sounding "$BENCH_TMP/floor-chord.txt"
sleep 0.5
fs_chord=$(cpu_share "$fs_pid" "$((seconds - 1))")
finish_lat
bench_stop "$fs_pid"

# ---- at rest: each program started afresh with no MIDI port on the
# server, so that the built-in synth's client is the only JACK client any of
# them opens; beside them a bare JACK client (jack_midi_dump), whose wake-ups
# every period are what any JACK client costs.
jack_midi_dump >/dev/null 2>&1 &
dump_pid=$!
BENCH_PIDS+=($dump_pid)
sleep 2
dump_rest=$(cpu_share "$dump_pid" "$seconds")
bench_stop "$dump_pid"
bench_start_program "$build/midikembra" || { echo "the program's window did not show" >&2; exit 1; }
bench_wait_for 20 bench_port_exists "MIDI Kembra synth:out_l"
sleep 2
rest=$(cpu_share "$BENCH_PROGRAM_PID" "$seconds")
bench_close_program

# ---- the program: the latency tool's MIDI output is its input device 0
# (the only JACK MIDI output port), the built-in synth its output device 0.
start_lat thru midi "$rounds"
bench_start_program "$build/midikembra" || { echo "the program's window did not show" >&2; exit 1; }
pid=$BENCH_PROGRAM_PID
bench_wait_for 20 bench_port_exists "MIDI Kembra synth:out_l"
bench_wait_for 20 bash -c 'jack_lsp -c kembra-lat:midi_out | grep -q "^ "'
listen_to "MIDI Kembra synth:out_l" "MIDI Kembra synth:out_r"
finish_lat

wx=$(xwininfo -name 'MIDI Kembra' | awk '/Absolute upper-left X/ {print $NF}')
wy=$(xwininfo -name 'MIDI Kembra' | awk '/Absolute upper-left Y/ {print $NF}')
start_lat mouse mouse "$rounds" $((wx + 4 + 7 + 21 * 11 + 5)) $((wy + 35 + 27 + 36))
listen_to "MIDI Kembra synth:out_l" "MIDI Kembra synth:out_r"
finish_lat

sleep 1
mem=$(rss "$pid")
start_lat chord chord "$((seconds + 1))"
# The program follows its input device by name: the tool's port, made anew,
# is taken back as it appears.
bench_wait_for 20 bash -c 'jack_lsp -c kembra-lat:midi_out | grep -q "^ "'
listen_to "MIDI Kembra synth:out_l" "MIDI Kembra synth:out_r"
bench_wait_for 10 grep -q sounding "$BENCH_TMP/chord.txt"
sleep 0.5
chord=$(cpu_share "$pid" "$((seconds - 1))")
finish_lat
bench_close_program

# ---- the same program with the synth kept out
KEMBRA_NO_SYNTH=1 bench_start_program "$build/midikembra" || { echo "the program's window did not show" >&2; exit 1; }
pid=$BENCH_PROGRAM_PID
sleep 2
rest_without=$(cpu_share "$pid" "$seconds")
mem_without=$(rss "$pid")
bench_close_program

summary() { grep -E '^(summary|frames)' "$BENCH_TMP/$1.txt" | sed 's/^summary: /wall clock: /; s/^frames: /\n      JACK frame counter: /' || { echo "($1: no result)"; cat "$BENCH_TMP/$1.txt"; }; }
echo "synth: jackd dummy 48000 Hz, period 256 (5.33 ms), -S; $rounds rounds each; TimGM6mb"
echo "latency, note to first sound at the synth's output (at 48 kHz; the wall clock includes how late this"
echo "machine runs JACK's periods and the program's thread, the frame counter only in which period the sound came):"
echo "  floor (fluidsynth -a jack -m jack, MIDI note on): $(summary floor)"
echo "  program, Thru into the built-in synth:          $(summary thru)"
echo "  program, mouse press on a key:                  $(summary mouse)"
echo "CPU at rest over $seconds s: program $rest % of a core; without the synth $rest_without %; fluidsynth alone $fs_rest %;"
echo "  a bare JACK client (jack_midi_dump) $dump_rest %"
echo "resident memory: program $mem; without the synth $mem_without; fluidsynth alone $fs_rss"
echo "CPU with 32 notes sounding over $((seconds - 1)) s: program $chord % of a core; fluidsynth alone $fs_chord %"
