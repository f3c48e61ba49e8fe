#!/usr/bin/env bash
# Figures from the kernel's ALSA sequencer, in the virtual machine of
# scripts/guest.sh (emulated, no KVM: several times slower than hardware, so
# only the ratios to the floor, measured in the same boot, mean anything):
#
#   1. Thru latency: a note on written into the raw side of "VirMIDI 0-0"
#      until it is read from the raw side of "VirMIDI 0-1".
#        floor:   the sequencer's own connection of the two ports (aconnect);
#        program: midikembra under Xvfb, input "VirMIDI 0-0" (device 0 at
#                 start), output "VirMIDI 0-1" picked from its list, Thru on.
#   2. Input messages per second reaching OnShort with none lost
#      (bench_alsa_input: a bare sequencer client as the floor).
#   3. Devices that come and go, and a reader that stops
#      (bench_alsa_devices): from a client's appearance to the watch's news
#      and to its entry in a listing; the UI thread's longest click and
#      Reset with the output's reader stopped, as a ratio to the same with
#      it running.
#
# Usage: bench/alsa_guest.sh [build-dir] [notes]   (default build-perf, 300)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(readlink -f "${1:-build-perf}")"
notes="${2:-300}"

if [ "${KEMBRA_IN_GUEST:-}" != 1 ]; then
  . bench/lib.sh
  trap bench_cleanup EXIT
  scripts/deps.sh bench
  { [ -x "$build/midikembra" ] && [ -x "$build/bench_alsa_input" ] && [ -x "$build/bench_alsa_devices" ]; } ||
    bench_build "$build" midikembra bench_alsa_input bench_alsa_devices
  g++ -O2 -Wall -Wextra -o "$build/raw_roundtrip" bench/tools/raw_roundtrip.cpp -lasound
  exec scripts/guest.sh --timeout 900 -- bench/alsa_guest.sh "$build" "$notes"
fi

# ---- inside the guest
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done' EXIT
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "== 1. Thru latency, $notes notes one at a time (median / 90th percentile / max, µs; lost)"
aconnect 'Virtual Raw MIDI 0-0:0' 'Virtual Raw MIDI 0-1:0'
read -r fmed fp90 fmax flost < <("$build/raw_roundtrip" hw:0,0 hw:0,1 "$notes" || true)
aconnect -d 'Virtual Raw MIDI 0-0:0' 'Virtual Raw MIDI 0-1:0'
echo "floor (aconnect)   $fmed / $fp90 / $fmax; lost $flost"

export DISPLAY=:7
Xvfb :7 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$build/midikembra" >/dev/null 2>&1 & pids+=($!)
win=""
for _ in $(seq 600); do win=$(xdotool search --onlyvisible --name '^MIDI Kembra$' 2>/dev/null | head -1) && [ -n "$win" ] && break; sleep 0.1; done
eval "$(xdotool getwindowgeometry --shell "$win")"
# The output list, entry 1: "VirMIDI 0-1".
xdotool mousemove $((X + 174)) $((Y + 17)) click 1; sleep 0.5
xdotool mousemove $((X + 44)) $((Y + 35 + 13)) click 1; sleep 1
read -r pmed pp90 pmax plost < <("$build/raw_roundtrip" hw:0,0 hw:0,1 "$notes" || true)
echo "program (Thru)     $pmed / $pp90 / $pmax; lost $plost"
echo "program / floor:   median $(ratio "$pmed" "$fmed"), 90th percentile $(ratio "$pp90" "$fp90")"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true

echo
echo "== 2. input messages per second reaching OnShort, none lost"
"$build/bench_alsa_input" "${KEMBRA_ALSA_MESSAGES:-100000}" || echo "(messages were lost)"

echo
echo "== 3. devices that come and go, a reader that stops"
"$build/bench_alsa_devices" "${KEMBRA_ALSA_ROUNDS:-20}"
