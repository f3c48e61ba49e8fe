#!/usr/bin/env bash
# The ALSA sequencer tests, each boot of the virtual machine in turn (never
# two at once: each takes a whole core): with the sequencer loaded, then
# without it. Usage: tests/guest/run.sh [BUILD_DIR]
# With --tsan TSAN_BUILD_DIR: the services tests alone, built with
# ThreadSanitizer (the sequencer's reader threads), in one boot.
set -uo pipefail
cd "$(dirname "$0")/../.."
export KEMBRA_JACK_TAG="${KEMBRA_JACK_TAG:-guest-}"
if [ "${1:-}" = --tsan ]; then
  exec scripts/guest.sh --timeout 900 -- env TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
    "$(readlink -f "$2")/test_alsa" --gtest_brief=1
fi
build="$(readlink -f "${1:-build}")"
shots="$build/guest-shots"
mkdir -p "$shots"
rc=0
scripts/guest.sh --timeout 900 --out "$shots" -- tests/guest/inside.sh "$build" || rc=1
scripts/guest.sh --no-seq --timeout 300 --out "$shots" -- tests/guest/inside.sh "$build" || rc=1
exit $rc
