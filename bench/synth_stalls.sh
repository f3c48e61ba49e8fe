#!/usr/bin/env bash
# Whether the built-in synth's sound breaks up while the program spin edit is
# held down through programs 0 to 127 with notes held (bench/synth_stalls.cpp),
# on a private jackd (dummy driver, 48 kHz, period 256 = 5.33 ms, -S), with
# the default TimGM6mb and with the 140 MB GM font of fluid-soundfont-gm;
# beside each, the floor: fluidsynth -a jack -m jack, dry as ours, given the
# same notes and program changes through its MIDI input (it loads every
# sample at start: no loading at a program change).
#
# Usage: bench/synth_stalls.sh [build-dir]   (default build-perf)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
. bench/lib.sh
trap bench_cleanup EXIT

scripts/deps.sh bench
[ -x "$build/bench_synth_stalls" ] || bench_build "$build" bench_synth_stalls
bench_start_jackd

echo "synth stalls: jackd dummy 48000 Hz, period 256 (5.33 ms), -S; 4 notes held; program changes every 100 ms"
for font in /usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2; do
  if [ ! -r "$font" ]; then echo "$font: not installed"; continue; fi
  echo "$(basename "$font") ($(du -mL "$font" | cut -f1) MB)"
  echo " built-in synth (samples loaded at a program change):"
  "$build/bench_synth_stalls" synth "$font"

  fifo="$BENCH_TMP/fluidsynth.in"; rm -f "$fifo"; mkfifo "$fifo"
  fluidsynth -a jack -m jack -R 0 -C 0 -r 48000 -o audio.jack.id=floor -o midi.jack.id=floor \
    -o audio.jack.autoconnect=0 "$font" <"$fifo" >"$BENCH_TMP/fluidsynth.log" 2>&1 &
  fs_pid=$!
  BENCH_PIDS+=($fs_pid)
  exec {fs_fd}>"$fifo"
  bench_wait_for 60 bash -c 'jack_lsp | grep -q "^floor:right" && jack_lsp | grep -q "^floor:midi_00"' \
    || { echo "fluidsynth did not start" >&2; cat "$BENCH_TMP/fluidsynth.log" >&2; exit 1; }
  echo " floor, fluidsynth -a jack -m jack:"
  "$build/bench_synth_stalls" floor floor:midi_00 floor:left floor:right
  bench_stop "$fs_pid"
  exec {fs_fd}>&-
done
