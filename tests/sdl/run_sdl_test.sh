#!/usr/bin/env bash
# Runs the SDL display test in an X server of its own.
# Usage: tests/sdl/run_sdl_test.sh [BUILD_DIR]   (default: build)
# Leaves a screenshot of the test form in $SDL_SHOT (default /tmp/sdl_shot.png).
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
BIN="$BUILD/test_sdl"
if [ ! -x "$BIN" ]; then
  echo "no $BIN: build the test_sdl target first"
  exit 1
fi

# A display number nobody else here uses; move on if it is taken.
DISP=""
for n in 97 96 95 94 93; do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISP=":$n"; break; fi
done
if [ -z "$DISP" ]; then
  echo "no free X display number among :93 to :97"
  exit 1
fi

# -noreset: no server reset each time its last client (a probe, a program
# under test) leaves.
Xvfb "$DISP" -screen 0 1024x768x24 -nolisten tcp -noreset >/tmp/sdl_xvfb.log 2>&1 &
XPID=$!
stop_x() {
  kill "$XPID" 2>/dev/null
  wait "$XPID" 2>/dev/null
}
trap stop_x EXIT

for _ in $(seq 100); do
  xdpyinfo -display "$DISP" >/dev/null 2>&1 && break
  if ! kill -0 "$XPID" 2>/dev/null; then
    echo "Xvfb did not start:"; cat /tmp/sdl_xvfb.log
    exit 1
  fi
  sleep 0.1
done
if ! xdpyinfo -display "$DISP" >/dev/null 2>&1; then
  echo "Xvfb on $DISP did not answer"
  exit 1
fi
# Ours must be the one answering: another started on the same number at the
# same moment would answer too, and ours would have exited.
if ! kill -0 "$XPID" 2>/dev/null; then
  echo "Xvfb on $DISP: the number was taken meanwhile"; cat /tmp/sdl_xvfb.log
  exit 1
fi

DISPLAY="$DISP" SDL_VIDEODRIVER=x11 SDL_SHOT="${SDL_SHOT:-/tmp/sdl_shot.png}" "$BIN"
