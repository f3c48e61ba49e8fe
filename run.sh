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

# No display: find a free display number for a private X server.
num=90
while [ -e "/tmp/.X${num}-lock" ] || [ -e "/tmp/.X11-unix/X${num}" ]; do num=$((num + 1)); done
Xvfb ":$num" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
  set +e  # the program ends by the signal: its status must not stop the cleanup
  if [ -n "$app" ]; then kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do xdpyinfo -display ":$num" >/dev/null 2>&1 && break; sleep 0.1; done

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
