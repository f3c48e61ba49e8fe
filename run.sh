#!/usr/bin/env bash
# One command: install what is missing, build, start MIDI Kembra.
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) the program runs
# on a private Xvfb display; a screenshot is saved to build/midikembra.png and
# the program is closed again.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target midikembra

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/midikembra
fi

# No display: a private X server on a free display number.
app=""
xvfb=""
cleanup() {
  set +e  # the program ends by the signal: its status must not stop the cleanup
  if [ -n "$app" ]; then kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
}
trap cleanup EXIT
num=90
up=""
while [ -z "$up" ] && [ "$num" -lt 1000 ]; do
  while [ -e "/tmp/.X${num}-lock" ] || [ -e "/tmp/.X11-unix/X${num}" ]; do num=$((num + 1)); done
  # -noreset: no server reset each time its last client (a probe, a program
  # under test) leaves.
  Xvfb ":$num" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  # Ours is up when it answers while it still runs: a server started by
  # someone else on the same number at the same moment would answer too, and
  # ours would have exited. On a busy machine it can take many seconds.
  for _ in $(seq 300); do
    kill -0 "$xvfb" 2>/dev/null || break
    if xdpyinfo -display ":$num" >/dev/null 2>&1; then kill -0 "$xvfb" 2>/dev/null && up=1; break; fi
    sleep 0.1
  done
  if [ -z "$up" ]; then
    kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true
    xvfb=""
    num=$((num + 1))
  fi
done
[ -n "$up" ] || { echo "No display, and no private X server (Xvfb) could be started" >&2; exit 1; }

DISPLAY=":$num" build/midikembra &
app=$!
# Wait for the main window to be mapped, then give it a moment to draw.
for _ in $(seq 100); do
  DISPLAY=":$num" xwininfo -name "MIDI Kembra" 2>/dev/null | grep -q "IsViewable" && break
  sleep 0.1
done
sleep 0.5
DISPLAY=":$num" import -window root build/midikembra.png
echo "No display: ran MIDI Kembra on a private X server; screenshot saved to $PWD/build/midikembra.png"
