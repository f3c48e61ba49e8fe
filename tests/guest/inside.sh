#!/usr/bin/env bash
# Runs inside the virtual machine of scripts/guest.sh: the services tests
# against the kernel's sequencer, then the program driven as a user would.
# Usage: tests/guest/inside.sh BUILD_DIR (screenshots go to $KEMBRA_GUEST_OUT)
set -uo pipefail
here="$(dirname "$(readlink -f "$0")")"
build="$1" shots="${KEMBRA_GUEST_OUT:-/tmp}"
rc=0
"$build/test_alsa" --gtest_brief=1 || rc=1
# The built-in synth on ALSA's dummy sound card (skipped where none is loaded).
"$build/test_midi" --gtest_filter='SynthAudio.*' --gtest_brief=1 || rc=1
if [ -x "$here/program.sh" ]; then
  "$here/program.sh" "$build" || rc=1
fi
"$here/loop.sh" "$build" || rc=1
if [ -e /dev/snd/seq ] && [ -x "$here/bridges.sh" ]; then
  "$here/bridges.sh" "$build" || rc=1
fi
exit $rc
