#!/usr/bin/env bash
# The ALSA sequencer tests, each boot of the virtual machine in turn (never
# two at once: each takes a whole core): with the sequencer loaded, then
# without it. Usage: tests/guest/run.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/../.."
build="$(readlink -f "${1:-build}")"
export KEMBRA_JACK_TAG="${KEMBRA_JACK_TAG:-guest-}"
shots="$build/guest-shots"
mkdir -p "$shots"
rc=0
scripts/guest.sh --timeout 900 --out "$shots" -- tests/guest/inside.sh "$build" || rc=1
scripts/guest.sh --no-seq --timeout 300 --out "$shots" -- tests/guest/inside.sh "$build" || rc=1
exit $rc
