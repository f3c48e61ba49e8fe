#!/usr/bin/env bash
# Inside the virtual machine: the built program on a private X server,
# clicked with xdotool, against the kernel's sequencer. The raw side of
# "VirMIDI 0-0" (hw:0,0) is read and written with amidi; aseqdump listens on
# "Midi Through" and is itself a user-space client the lists must show.
# Without the sequencer: the program starts quietly, at once.
# Usage: tests/guest/program.sh BUILD_DIR (screenshots go to $KEMBRA_GUEST_OUT)
set -uo pipefail
build="$1" shots="${KEMBRA_GUEST_OUT:-/tmp}"
prog="$build/midikembra"
tmp="$(mktemp -d)"
fail=0
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT
check() {  # check WHAT COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
waitfor() {  # waitfor SECONDS COMMAND...: polls every 0.1 s
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.1; done
}
has() { grep -qi -- "$2" "$1"; }   # has FILE TEXT

export DISPLAY=:7
Xvfb :7 -screen 0 800x600x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
waitfor 30 xdpyinfo >/dev/null 2>&1 || { echo "FAILED: Xvfb did not start"; exit 1; }

seq=0; [ -e /dev/snd/seq ] && seq=1
if [ $seq = 1 ]; then
  aseqdump -p 14:0 >"$tmp/through.log" 2>&1 &
  dump=$!
  pids+=($dump)
  # -a -c: amidi leaves active sensing and clock out of its dump otherwise.
  amidi -p hw:0,0 -a -c -d >"$tmp/raw.log" 2>&1 &
  raw=$!
  pids+=($raw)
  waitfor 10 has "$tmp/through.log" "waiting" || true
fi

t0=$(date +%s%N)
"$prog" >"$tmp/out.log" 2>"$tmp/err.log" &
app=$!
pids+=($app)
win=""
waitfor 60 sh -c "xdotool search --onlyvisible --name '^MIDI Kembra$' >'$tmp/win' 2>/dev/null" && win=$(head -1 "$tmp/win")
t1=$(date +%s%N)
[ -n "$win" ] || { echo "FAILED: no window"; cat "$tmp/err.log"; exit 1; }
echo "window up $(( (t1 - t0) / 1000000 )) ms after start (sequencer loaded: $seq)"
eval "$(xdotool getwindowgeometry --shell "$win")"
wx=$X wy=$Y
sleep 0.5
click() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; sleep 0.4; }
press() { xdotool mousemove $((wx + $1)) $((wy + $2)) mousedown 1; sleep 0.3; xdotool mouseup 1; sleep 0.3; }
shot() { import -window root "$shots/$1.png" 2>/dev/null; }
# The colour of one pixel of the window, as "r,g,b".
pixel() {
  import -window root -crop 1x1+$((wx + $1))+$((wy + $2)) -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p' | tail -1
}
# A part of the window, as a checksum of its pixels.
area() { import -window root -crop "$3x$4+$((wx + $1))+$((wy + $2))" rgb:- 2>/dev/null | md5sum; }

if [ $seq = 0 ]; then
  shot no-sequencer
  click 174 17  # the output list opens, with nothing in it
  shot no-sequencer-list
  xdotool key Escape
  check "nothing printed without a sequencer" test ! -s "$tmp/err.log"
  check "still running" kill -0 $app
  exit $fail
fi

shot start
# Raw bytes into VirMIDI 0-0, the input at start, come out of VirMIDI 0-0,
# the output at start, through Thru; the keyboard and read-outs show them.
velo=$(area 165 123 33 13)
led=$(area 374 122 34 14)
amidi -p hw:0,0 -S '90 3C 64 B0 40 7F E0 00 7F F8 FE F2 10 20 F1 23 F6 FA FC FF C0 05 D3 40 A1 3C 10'
sleep 1
shot input-lit
lit=$(pixel 247 178)
check "input keyboard lights note 60 ($lit)" test "$lit" = "255,0,0"
check "velocity read-out changed" test "$(area 165 123 33 13)" != "$velo"
check "damper LED changed" test "$(area 374 122 34 14)" != "$led"
for m in '90 3C 64' 'B0 40 7F' 'E0 00 7F' 'F8' 'FE' 'F2 10 20' 'F1 23' 'F6' 'FA' 'FC' 'FF' 'C0 05' 'D3 40' 'A1 3C 10'; do
  check "Thru forwards $m" has "$tmp/raw.log" "^${m// /}\$"   # amidi -d: one message a line, "903C64"
done
# The output keyboard into VirMIDI 0-0: note on, channel 1, key 36 + 24.
: >"$tmp/raw.log.mark"; before=$(wc -l <"$tmp/raw.log")
press 247 97
sleep 0.5
tail -n +$((before + 1)) "$tmp/raw.log" >"$tmp/keys.log"
check "output keyboard note on" has "$tmp/keys.log" '^903C70$'
check "output keyboard note off" has "$tmp/keys.log" '^803C'
check "nothing reached Midi Through" test "$(grep -c 'Note' "$tmp/through.log")" = 0

# The lists: aseqdump is a user-space client with an input port only.
click 174 17
shot output-list
xdotool key Escape; sleep 0.3

# Midi Through, listed last, on both sides: a key goes out to it once and
# comes back in, and Thru does not send it round again.
click 174 17; click 44 $((35 + 13 * 5))
click 178 209; click 44 $((199 - 2 - 13 * (5 - 4) + 6))  # this list opens upwards
shot through-both
press 247 97
sleep 1
n=$(grep -c 'Note' "$tmp/through.log")
echo "notes through Midi Through after one key: $n"
check "a key into Midi Through goes round once only" test "$n" = 2

# A reader that stops (a synthesizer that hangs): the output on aseqdump
# (entry 4), aseqdump stopped, its queue filled by clicks on a key, then
# Reset. The window answers all the same: About shows within 2 s (of
# emulated time) of the click on Reset, as it does with the reader running.
# Once the reader goes on, the next key reaches it and no note it got is
# left without its end.
about_win() { xdotool search --onlyvisible --name '^About\.\.\.$' 2>/dev/null | head -1; }
about_shown() { [ -n "$(about_win)" ]; }
about_after_reset() {  # prints the ms from the click on Reset to About shown
  local t0 t1
  t0=$(date +%s%N)
  xdotool mousemove $((wx + 149)) $((wy + 48)) click 1 mousemove $((wx + 526)) $((wy + 17)) click 1
  waitfor 30 about_shown || { echo 99999; return; }
  t1=$(date +%s%N)
  eval "$(xdotool getwindowgeometry --shell "$(about_win)" | sed 's/^/about_/')"
  xdotool mousemove $((about_X + 33)) $((about_Y + 78)) click 1
  waitfor 10 eval '! about_shown'
  echo $(( (t1 - t0) / 1000000 ))
}
sounding() {  # notes aseqdump got on and no end for
  awk '$2 == "Note" { k = $4 $6; if ($3 == "on" && $8 > 0) s[k] = 1; else delete s[k] }
       END { for (k in s) printf "%s ", k }' "$tmp/through.log"
}
click 174 17; click 44 $((35 + 13 * 4))
shot stall-output
calm=$(about_after_reset)
kill -STOP $dump
xdotool mousemove $((wx + 247)) $((wy + 97)) click --repeat 600 --delay 2 1
sleep 2  # the clicks handled: what follows times Reset alone
stalled=$(about_after_reset)
echo "About after Reset: ${calm} ms with the reader running, ${stalled} ms with it stopped" \
  "(ratio $(awk -v a="$stalled" -v b="$calm" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'))"
# Within 2 s; on a host so busy that even the calm click took longer, no
# more than a second over that.
bound=$(( calm > 1000 ? calm + 1000 : 2000 ))
bound=$(( bound < 2000 ? 2000 : bound ))
check "About shows within ${bound} ms of Reset with the reader stopped" test "$stalled" -le $bound
kill -CONT $dump
sleep 1
mark=$(wc -l <"$tmp/through.log")
press 247 97
reached() { tail -n +$((mark + 1)) "$tmp/through.log" | grep -q 'Note on .*note 60, velocity 112'; }
waitfor 5 reached
check "the next key reaches the reader once it goes on" reached
sleep 0.5
check "no note the reader got is left sounding ($(sounding))" test -z "$(sounding)"

# Devices that come and go while the program runs. The first aseqdump goes,
# and another comes under another client number (an arecordmidi takes the
# old one each time, listed as "arecordmidi port 0"): the only "aseqdump"
# then, entry 5 after that, listed within a second, picked and played. Stopped, and started again
# under yet another number, it is taken back: the next key reaches it with
# no new pick.
kill $dump; wait $dump 2>/dev/null
filler() { arecordmidi -p 14:0 "$tmp/filler$1.mid" >/dev/null 2>&1 & pids+=($!); sleep 0.5; }
filler 1
aseqdump >"$tmp/late.log" 2>&1 &
late=$!; pids+=($late)
waitfor 10 has "$tmp/late.log" "waiting"
sleep 1.5
click 174 17; shot late-list; click 44 $((35 + 13 * 5))
press 247 97
waitfor 3 has "$tmp/late.log" "Note on .*note 60"
check "a client started after the program is listed and played" has "$tmp/late.log" "Note on .*note 60"
kill $late; wait $late 2>/dev/null
filler 2
aseqdump >"$tmp/again.log" 2>&1 &
pids+=($!)
waitfor 10 has "$tmp/again.log" "waiting"
sleep 1.5
press 247 97
waitfor 3 has "$tmp/again.log" "Note on .*note 60"
check "the open client, started again under another number, is taken back" has "$tmp/again.log" "Note on .*note 60"
shot taken-back

# A sound card that appears after start, as a USB keyboard plugged in: the
# program started with snd-virmidi unloaded; once the module is loaded, its
# first port is listed (first: it stands for hardware), and a key picked
# there reaches its raw side.
kill $app $raw; wait $app $raw 2>/dev/null
if PATH="$PATH:/sbin:/usr/sbin" modprobe -r snd-virmidi; then
  "$prog" >"$tmp/out2.log" 2>"$tmp/err2.log" &
  app=$!; pids+=($app)
  win=""
  waitfor 60 sh -c "xdotool search --onlyvisible --name '^MIDI Kembra$' >'$tmp/win' 2>/dev/null" && win=$(head -1 "$tmp/win")
  if [ -n "$win" ]; then
    eval "$(xdotool getwindowgeometry --shell "$win")"
    wx=$X wy=$Y
    sleep 0.5
    PATH="$PATH:/sbin:/usr/sbin" modprobe snd-virmidi
    waitfor 10 test -e /dev/snd/midiC0D0
    amidi -p hw:0,0 -a -c -d >"$tmp/raw2.log" 2>&1 &
    pids+=($!)
    sleep 1.5
    click 174 17; shot card-list; click 44 35
    press 247 97
    waitfor 3 has "$tmp/raw2.log" '^903C70$'
    check "a card loaded after start is listed and played" has "$tmp/raw2.log" '^903C70$'
    check "nothing printed by the second run" test ! -s "$tmp/err2.log"
  else
    echo "FAILED: no window on the second start"; fail=1
  fi
else
  echo "FAILED: snd-virmidi could not be unloaded"; fail=1
fi

check "nothing printed" test ! -s "$tmp/err.log"
check "still running" kill -0 $app
[ $fail = 0 ] || { echo "--- raw side"; cat "$tmp/raw.log"; echo "--- Midi Through"; cat "$tmp/through.log"; echo "--- program"; cat "$tmp/err.log"; }
exit $fail
