#!/usr/bin/env bash
# Inside the virtual machine: midikembra-loop on the kernel's sequencer. Two
# loops: the kernel's "Midi Through" port, and a cable between two virtual
# interfaces (what "VirMIDI 0-0" is sent comes out of its raw side, is copied
# into the raw side of "VirMIDI 0-1" and comes in from there). Without the
# sequencer: one line, exit status 2.
# Usage: tests/guest/loop.sh BUILD_DIR
set -uo pipefail
prog="$1/midikembra-loop"
tmp="$(mktemp -d)"
fail=0
cable=""
trap '[ -z "$cable" ] || { kill "$cable"; wait "$cable"; } 2>/dev/null; rm -rf "$tmp"' EXIT
check() {  # check WHAT COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
run() {  # run ARGS...: the program's output in $tmp/out, its line(s) on stderr in $tmp/err, status in $st
  "$prog" "$@" >"$tmp/out" 2>"$tmp/err"; st=$?
}
has() { grep -q -- "$1" "$tmp/out"; }

if [ ! -e /dev/snd/seq ]; then
  run --list
  check "no sequencer: --list exits 2 with one line" [ "$st" = 2 -a "$(cat "$tmp/err")" = "midikembra-loop: no MIDI service: neither the ALSA sequencer nor a JACK server answers" ]
  exit $fail
fi

run --list
check "--list shows the loops" grep -q '^ *[0-9]*  Midi Through Port-0$' "$tmp/out"
thru="Midi Through Port-0"
run --count 100 --interval 2 --json "$thru" "$thru"
check "Midi Through: 100 notes, all back, status 0" [ "$st" = 0 ]
check "Midi Through: the report" has '"sent": 100, "received": 100, "lost": 0, "unexpected": 0, "corrupted": 0'
# Every byte that comes back is right. Whether all comes back depends on
# this machine's one emulated core: the 64 KB exclusive message goes out in
# one go, faster than our reader thread, waiting for the same core, takes
# it, and the sequencer's queue for our input (2,000 cells, about 56 KB of
# exclusive data) may run over. That is a figure, not a failure, here; the
# message it cut counts as lost, never as corrupted.
run --stress --json "$thru" "$thru"
check "Midi Through: the stress run, nothing corrupted or unexpected" has '"unexpected": 0, "corrupted": 0'
check "Midi Through: status 0 when nothing was lost, 1 when something was" \
  [ "$st" = "$(grep -q '"lost": 0,' "$tmp/out" && echo 0 || echo 1)" ]
echo "   Midi Through stress run: $(cut -d, -f1-3 "$tmp/out")"

cat /dev/snd/midiC0D0 >/dev/snd/midiC0D1 & cable=$!
sleep 0.3
run --count 100 --interval 2 --json "VirMIDI 0-0" "VirMIDI 0-1"
check "VirMIDI cable: 100 notes, all back, status 0" [ "$st" = 0 ]
check "VirMIDI cable: the report" has '"sent": 100, "received": 100, "lost": 0'
kill "$cable"; wait "$cable" 2>/dev/null; cable=""
# The cable pulled: every message lost.
run --count 20 --interval 2 --timeout 0.3 "VirMIDI 0-0" "VirMIDI 0-1"
check "VirMIDI, no cable: all lost, status 1" [ "$st" = 1 ]
check "VirMIDI, no cable: the report" has '^sent 20, received 0, lost 20'

run --count 5 "VirMIDI 0-0" "VirMIDI 9-9"
check "an unknown input: status 2 and its line" [ "$st" = 2 -a "$(cat "$tmp/err")" = 'midikembra-loop: unknown input device "VirMIDI 9-9" (midikembra-loop --list shows them)' ]
exit $fail
