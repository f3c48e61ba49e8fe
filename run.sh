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
. scripts/servers.sh
app=""
cleanup() {
  set +e  # the program ends by the signal: its status must not stop the cleanup
  servers_stop "$app"
  servers_stop "$SERVERS_XVFB_PID"
}
trap cleanup EXIT
servers_start_xvfb || { echo "No display, and no private X server (Xvfb) could be started" >&2; exit 1; }
export DISPLAY="$SERVERS_DISPLAY"

build/midikembra &
app=$!
# Wait for the main window to be mapped, then give it a moment to draw.
servers_wait_for 10 bash -c 'xwininfo -name "MIDI Kembra" | grep -q IsViewable' || true
sleep 0.5
import -window root build/midikembra.png
echo "No display: ran MIDI Kembra on a private X server; screenshot saved to $PWD/build/midikembra.png"
