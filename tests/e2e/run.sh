#!/usr/bin/env bash
# Runs the end-to-end tests against the program in the given build folder.
# Every server they need (Xvfb, jackd) is started and stopped by the tests
# themselves, by process id.
set -euo pipefail
build="${1:-build}"
cd "$(dirname "$0")/../.."
mkdir -p "$build/e2e-shots"
# The built-in synth stays out of the device lists (KEMBRA_NO_SYNTH), so
# that output device 0 is the JACK peer each test starts; the synth's own
# tests (test_synth.cpp) clear it for their program.
KEMBRA_NO_SYNTH=1 KEMBRA_PROGRAM="$PWD/$build/midikembra" KEMBRA_SHOTS="$PWD/$build/e2e-shots" \
  "$build/test_e2e" --gtest_brief=0
