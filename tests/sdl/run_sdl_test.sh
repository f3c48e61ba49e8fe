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

. scripts/servers.sh
XLOG="$(mktemp /tmp/sdl_xvfb.XXXXXX)"
stop_x() {
  servers_stop "$SERVERS_XVFB_PID"
  rm -f "$XLOG"
}
trap stop_x EXIT
servers_start_xvfb "$XLOG" || exit 1

DISPLAY="$SERVERS_DISPLAY" SDL_VIDEODRIVER=x11 SDL_SHOT="${SDL_SHOT:-/tmp/sdl_shot.png}" "$BIN"
