#!/usr/bin/env bash
# Inside the virtual machine: the sequencer's ports bridged into JACK, as a
# desktop's audio stack does, first by PipeWire (with WirePlumber, and the
# program under pw-jack), then by a2jmidid under a JACK server. Each stack
# runs the Bridged tests of test_alsa twice: with the sequencer in reach,
# and with it hidden from the test alone (a mount namespace of its own with
# an empty /dev/snd), while the bridge goes on using it.
# Usage: tests/guest/bridges.sh BUILD_DIR (screenshots go to $KEMBRA_GUEST_OUT)
set -uo pipefail
build="$1" shots="${KEMBRA_GUEST_OUT:-/tmp}"
tmp="$(mktemp -d)"
fail=0
pids=()
stop() {  # stop PID...: SIGTERM, then wait for each
  local p
  for p in "$@"; do kill "$p" 2>/dev/null; done
  for p in "$@"; do wait "$p" 2>/dev/null; done
}
trap 'stop "${pids[@]}"' EXIT
waitfor() {  # waitfor SECONDS COMMAND...: polls every 0.2 s
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.2; done
}
bridged() { [ "$("$@" jack_lsp 2>/dev/null | grep -c "$bridge_mark")" -ge 10 ]; }
tests() {  # tests STACK [WRAPPER...]
  local stack="$1"; shift
  echo "--- $stack, the sequencer in reach"
  KEMBRA_GUEST_BRIDGE=$stack "$@" "$build/test_alsa" --gtest_brief=1 --gtest_filter='Bridged.*' || fail=1
  echo "--- $stack, the sequencer out of reach"
  KEMBRA_GUEST_BRIDGE=$stack unshare -m sh -c 'mount -t tmpfs none /dev/snd && exec "$@"' sh \
    "$@" "$build/test_alsa" --gtest_brief=1 --gtest_filter='Bridged.*' || fail=1
}

# PipeWire as a desktop runs it, less what needs a login session: no
# Bluetooth (WirePlumber's monitor of it wants logind).
export XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
echo 'bluez_monitor.enabled = false' >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/80-off.lua"
dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$tmp/dbus"
export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p "$tmp/dbus")"
dbus=$(sed -n 2p "$tmp/dbus")
t0=$SECONDS
pipewire >"$tmp/pipewire.log" 2>&1 &
pw=$!
wireplumber >"$tmp/wireplumber.log" 2>&1 &
wp=$!
pids+=($wp $pw $dbus)
bridge_mark="^Midi-Bridge:"
if waitfor 120 bridged pw-jack; then
  echo "PipeWire's bridge up after $((SECONDS - t0)) s; what one of its ports carries:"
  pw-jack jack_lsp -A -p -t "Midi-Bridge:Virtual MIDI Card 1:(playback_0) VirMIDI 0-1"
  tests pipewire pw-jack
  # The program itself, as a user starts it on such a desktop.
  export DISPLAY=:8
  Xvfb :8 -screen 0 800x600x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  xv=$!
  if waitfor 30 xdpyinfo >/dev/null 2>&1; then
    pw-jack "$build/midikembra" >"$tmp/prog.log" 2>&1 &
    app=$!
    if waitfor 60 sh -c "xdotool search --onlyvisible --name '^MIDI Kembra$' >'$tmp/win' 2>/dev/null"; then
      eval "$(xdotool getwindowgeometry --shell "$(head -1 "$tmp/win")")"
      sleep 1
      xdotool mousemove $((X + 174)) $((Y + 17)) click 1; sleep 1
      import -window root "$shots/pipewire-output-list.png" 2>/dev/null
      xdotool key Escape
    else
      echo "FAILED: the program under pw-jack showed no window"; fail=1
    fi
    stop $app
  fi
  stop $xv
else
  echo "FAILED: PipeWire's bridge did not come up"; fail=1
  tail -n 20 "$tmp/pipewire.log" "$tmp/wireplumber.log"
fi
stop $wp $pw $dbus
pids=()

# a2jmidid, hardware ports too (-e), under a JACK server of its own.
export JACK_DEFAULT_SERVER="${KEMBRA_JACK_TAG:-}bridges"
jackd -n "$JACK_DEFAULT_SERVER" -S -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
jd=$!
pids+=($jd)
if jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 20 >/dev/null 2>&1; then
  a2jmidid -j "$JACK_DEFAULT_SERVER" -e >"$tmp/a2j.log" 2>&1 &
  a2j=$!
  pids=($a2j $jd)
  bridge_mark="^a2j:"
  if waitfor 30 bridged env; then
    tests a2jmidid
  else
    echo "FAILED: a2jmidid bridged nothing"; fail=1; cat "$tmp/a2j.log"
  fi
  stop $a2j
else
  echo "FAILED: jackd did not start"; fail=1
fi
stop $jd
pids=()
exit $fail
