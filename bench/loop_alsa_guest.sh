#!/usr/bin/env bash
# midikembra-loop beside the least a program can do (bench/tools/
# seq_loop_direct.cpp, timed as alsa-midi-latency-test times: one sequencer
# client, a note on sent directly, the reply awaited in poll() on the same
# thread, CLOCK_MONOTONIC_RAW) on the same loops of the kernel's sequencer, in
# the virtual machine of scripts/guest.sh:
#   - "Midi Through Port-0", the kernel's loopback;
#   - a cable between two virtual interfaces: what "VirMIDI 0-0" is sent
#     comes out of its raw side and is copied into the raw side of "VirMIDI
#     0-1", which sends it back in.
# Both send one message every 5 ms; medians compared as a ratio. The guest is
# emulated (TCG, one virtual core): only the ratio means anything.
#
# Usage: bench/loop_alsa_guest.sh [build-dir] [messages]   (default build-perf, 400)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(readlink -f "${1:-build-perf}")"
n="${2:-400}"

if [ "${KEMBRA_IN_GUEST:-}" != 1 ]; then
  . bench/lib.sh
  [ -x "$build/midikembra-loop" ] || bench_build "$build" midikembra-loop
  g++ -O2 -Wall -Wextra -o "$build/seq_loop_direct" bench/tools/seq_loop_direct.cpp -lasound
  exec scripts/guest.sh --timeout 900 -- env KEMBRA_IN_GUEST=1 bench/loop_alsa_guest.sh "$build" "$n"
fi

# ---- inside the guest
cable=""
trap '[ -z "$cable" ] || { kill "$cable"; wait "$cable"; } 2>/dev/null' EXIT
median() { python3 -c 'import json, sys; print("%.3f" % json.loads(sys.argv[1])["latency_ms"]["median"])' "$1"; }
compare() {  # compare NAME OUT IN OUT_ADDR IN_ADDR
  local ours direct om dm
  ours=$("$build/midikembra-loop" --count "$n" --interval 5 --json "$2" "$3" || true)
  direct=$("$build/seq_loop_direct" "$4" "$5" "$n" 5 || true)
  om=$(median "$ours")
  dm=$(cut -d' ' -f2 <<<"$direct")
  printf '%-14s midikembra-loop median %s ms (%s)\n' "$1" "$om" "$(python3 -c 'import json, sys; j = json.loads(sys.argv[1]); print("lost %d, p99 %.3f ms" % (j["lost"], j["latency_ms"]["p99"]))' "$ours")"
  printf '%-14s direct client   median %s ms (min median mean max lost: %s)\n' "" "$dm" "$direct"
  awk -v a="$om" -v b="$dm" 'BEGIN { r = a / b; printf "%-14s ratio %.2f: %s 10 %%\n", "", r, (r >= 0.9 && r <= 1.1 ? "within" : "NOT within") }'
}
echo "== $n note-on messages, one every 5 ms"
compare "Midi Through" "Midi Through Port-0" "Midi Through Port-0" 14:0 14:0
cat /dev/snd/midiC0D0 >/dev/snd/midiC0D1 & cable=$!
sleep 0.3
compare "VirMIDI cable" "VirMIDI 0-0" "VirMIDI 0-1" "Virtual Raw MIDI 0-0:0" "Virtual Raw MIDI 0-1:0"
echo
echo "== the stress run through each (every byte checked)"
"$build/midikembra-loop" --stress "Midi Through Port-0" "Midi Through Port-0" | head -2 | sed 's/^/Midi Through   /'
"$build/midikembra-loop" --stress "VirMIDI 0-0" "VirMIDI 0-1" | head -2 | sed 's/^/VirMIDI cable  /'
