#!/usr/bin/env bash
# Start-up under a private Xvfb: from exec until the main window is mapped
# and its first frame is on the screen, and the peak resident memory; the
# median of N runs (10 by default).
#
# Floor, measured in the same run and interleaved with the program's runs: a
# minimal SDL2 program of our own (bench/tools/sdl_floor.cpp) that opens one
# window of the main window's size and presents one frame.
#
# The program is also started at scale 2 (GDK_SCALE=2, as on a desktop of
# 192 dpi), with no MIDI server, alternating with its runs at scale 1: the
# window has four times the pixels, and the LED's pixel is at twice the place.
#
# The program is started twice over: with no MIDI server at all, and with a
# private jackd and two peer ports (jack_midi_dump, and x42 MIDI Thru in jalv with nothing coming in),
# so that it lists JACK devices and opens one of each at start. A JACK
# client maps the server's shared memory (about 100 MB here, jack_midi_dump
# alike): it counts in the resident set and is shown apart. What reaching
# JACK costs any client is shown beside it: jack_lsp's time from exec to exit.
#
# Each run of the program alternates with one of the same program with its
# built-in synth kept out (KEMBRA_NO_SYNTH=1): the synth's own cost.
#
# Usage: bench/startup.sh [build-dir] [runs] [other-program]
#   (default build-perf, 10). With another build of the program named, each
#   of its runs alternates with the program's, for a comparison in the same
#   conditions (an earlier commit's build, say).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-perf}"
runs="${2:-10}"
other="${3:-}"
. bench/lib.sh
trap bench_cleanup EXIT

scripts/deps.sh bench
[ -x "$build/midikembra" ] || bench_build "$build" midikembra
g++ -O2 -Wall -Wextra -o "$build/startup_probe" bench/tools/startup_probe.cpp -lX11
g++ -O2 -Wall -Wextra $(pkg-config --cflags sdl2) -o "$build/sdl_floor" bench/tools/sdl_floor.cpp $(pkg-config --libs sdl2)
bench_start_xvfb

# The first frame is on the screen when the LED's dark face shows (it is
# drawn only by a full paint): (380, 128) of the client area, clMaroon.
# The floor's frame is white all over.
probe() { "$build/startup_probe" "$@"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

: >"$BENCH_TMP/floor" ; : >"$BENCH_TMP/plain"; : >"$BENCH_TMP/plain-2x"; : >"$BENCH_TMP/nosynth-plain"; : >"$BENCH_TMP/nosynth-jack"; : >"$BENCH_TMP/other-plain"; : >"$BENCH_TMP/other-jack"
for _ in $(seq "$runs"); do
  probe 1 1 FFFFFF "$build/sdl_floor" >>"$BENCH_TMP/floor" || true
  (unset JACK_DEFAULT_SERVER; probe 380 128 800000 "$build/midikembra") >>"$BENCH_TMP/plain" || true
  (unset JACK_DEFAULT_SERVER; GDK_SCALE=2 probe 760 256 800000 "$build/midikembra") >>"$BENCH_TMP/plain-2x" || true
  (unset JACK_DEFAULT_SERVER; KEMBRA_NO_SYNTH=1 probe 380 128 800000 "$build/midikembra") >>"$BENCH_TMP/nosynth-plain" || true
  [ -z "$other" ] || (unset JACK_DEFAULT_SERVER; probe 380 128 800000 "$other") >>"$BENCH_TMP/other-plain" || true
done

bench_start_jackd
jack_midi_dump >/dev/null 2>&1 &
BENCH_PIDS+=($!)
bench_start_jalv thru1  # a MIDI output port that stays silent
bench_wait_for 10 bash -c '[ "$(jack_lsp -t | grep -c "raw midi")" -ge 2 ]'
: >"$BENCH_TMP/jack"; : >"$BENCH_TMP/lsp"
for _ in $(seq "$runs"); do
  probe 380 128 800000 "$build/midikembra" >>"$BENCH_TMP/jack" || true
  KEMBRA_NO_SYNTH=1 probe 380 128 800000 "$build/midikembra" >>"$BENCH_TMP/nosynth-jack" || true
  [ -z "$other" ] || probe 380 128 800000 "$other" >>"$BENCH_TMP/other-jack" || true
  # What reaching JACK costs any client here: jack_lsp (a separate product)
  # opens a client, lists the ports and closes, exec to exit.
  s=$(date +%s%N); jack_lsp -t >/dev/null 2>&1 || true; e=$(date +%s%N)
  echo "lsp_ms=$(( (e - s) / 1000000 ))" >>"$BENCH_TMP/lsp"
done

summary() {
  local name=$1 f=$2
  printf '%-34s mapped %6s ms   first frame %6s ms   peak RSS %6s kB, of it shared memory %6s kB   (median of %s)\n' \
    "$name" "$(field map_ms <"$f" | median)" "$(field frame_ms <"$f" | median)" "$(field peak_rss_kb <"$f" | median)" \
    "$(field shmem_kb <"$f" | median)" "$(wc -l <"$f")"
}
echo "startup: Xvfb 1024x768x24, exec -> window mapped -> first frame shown"
summary "floor (minimal SDL2 window)" "$BENCH_TMP/floor"
summary "program, no MIDI server" "$BENCH_TMP/plain"
summary "program at scale 2, no MIDI server" "$BENCH_TMP/plain-2x"
summary "program, JACK with 2 peer ports" "$BENCH_TMP/jack"
summary "without the synth, no MIDI server" "$BENCH_TMP/nosynth-plain"
summary "without the synth, JACK" "$BENCH_TMP/nosynth-jack"
if [ -n "$other" ]; then
  summary "other program, no MIDI server" "$BENCH_TMP/other-plain"
  summary "other program, JACK" "$BENCH_TMP/other-jack"
fi
echo "jack_lsp, exec to exit (open a JACK client, list the ports, close): $(field lsp_ms <"$BENCH_TMP/lsp" | median) ms (median of $(wc -l <"$BENCH_TMP/lsp"))"
ff=$(field frame_ms <"$BENCH_TMP/floor" | median); fr=$(field peak_rss_kb <"$BENCH_TMP/floor" | median)
fs=$(field shmem_kb <"$BENCH_TMP/floor" | median)
for m in plain jack; do
  pf=$(field frame_ms <"$BENCH_TMP/$m" | median); pr=$(field peak_rss_kb <"$BENCH_TMP/$m" | median)
  ps=$(field shmem_kb <"$BENCH_TMP/$m" | median)
  awk -v m="$m" -v pf="$pf" -v ff="$ff" -v pr="$pr" -v fr="$fr" -v ps="$ps" -v fs="$fs" 'BEGIN {
    printf "program (%s) / floor: time x%.2f (target <= 1.5), memory %+.1f MB, %+.1f MB without shared memory (target <= +10)\n",
      m, pf / ff, (pr - fr) / 1024, ((pr - ps) - (fr - fs)) / 1024 }'
done
for m in plain jack; do
  pf=$(field frame_ms <"$BENCH_TMP/$m" | median); nf=$(field frame_ms <"$BENCH_TMP/nosynth-$m" | median)
  awk -v m="$m" -v pf="$pf" -v nf="$nf" 'BEGIN {
    printf "program (%s) / same without the synth: time x%.3f (target <= 1.05)\n", m, pf / nf }'
done
