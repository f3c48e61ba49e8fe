#!/usr/bin/env bash
# One command: install what is missing, build, run every test.
#   1. unit and headless tests (ctest)
#   2. the SDL back end and the built program under Xvfb against real JACK peers;
#      the ports and the program against the kernel's ALSA sequencer, in a
#      virtual machine (scripts/guest.sh)
#   3. unit and headless tests again under AddressSanitizer + UBSan
#   4. the cross-thread tests under ThreadSanitizer, and the ports against the
#      kernel's ALSA sequencer so built (its reader threads)
#   5. the fuzzers for a bounded time
#   6. the Debian package: built, unpacked, validated, its program started
# The virtual machine emulates one CPU on one core: the builds that follow
# it start beside it, at the lowest priority, so that they take the core it
# leaves and both once it is done (the sanitizer builds, the benchmarks,
# which are compiled and not run, and the fuzzers; the package beside the
# second run).
# Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")"
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
# Read only by the sanitizer builds.
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

scripts/deps.sh test || { echo "dependency installation failed"; exit 1; }
# A compiler cache outside the clone: a fresh clone on a machine that has
# run the tests before compiles only what changed since. Paths are taken
# relative to the clone, so that another clone's objects serve.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/midikembra-ccache}"

passed=0
failed=0
failures=()
step() {  # step NAME COMMAND...
  local name="$1"; shift
  echo
  echo "=== $name"
  local t0=$SECONDS
  if "$@"; then
    passed=$((passed + 1)); echo "=== $name: ok ($((SECONDS - t0)) s)"
  else
    failed=$((failed + 1)); failures+=("$name"); echo "=== $name: FAILED ($((SECONDS - t0)) s)"
  fi
}

# What a failed test printed scrolls away under the later steps: keep it
# and print it again at the very end.
FAILED_OUTPUT="$(mktemp)"
tests() {  # tests BUILD_DIR [ctest options...]
  local dir="$1"; shift
  ctest --test-dir "$dir" --output-on-failure "$@" && return 0
  local rc=$?
  awk -v dir="$dir" '
    / Testing: / { name = $3; n = 0 }
    { lines[++n] = $0 }
    /^Test [A-Z][a-z]+\.?$/ && !/^Test Passed/ {
      printf "--- %s: %s (its last lines)\n", dir, name
      for (i = (n > 80 ? n - 80 : 1); i <= n; i++) print lines[i]
    }
  ' "$dir/Testing/Temporary/LastTest.log" >>"$FAILED_OUTPUT" 2>/dev/null
  return $rc
}

build() {  # build PRESET [cmake options...]   (CMakePresets.json: release, asan, tsan, fuzz)
  local preset="$1"; shift
  cmake --preset "$preset" "$@" >/dev/null &&
    cmake --build --preset "$preset" -j"$JOBS"
}

# Steps run one after another in the background, beside a foreground step
# that leaves a core idle. Each keeps its output; `rejoin` prints it and
# counts the step once the chain has ended.
BESIDE="$(mktemp -d)"
trap 'rm -rf "$FAILED_OUTPUT" "$BESIDE"' EXIT
beside() {  # beside N NAME COMMAND...
  local n="$1" name="$2"; shift 2
  echo "$name" >"$BESIDE/$n.name"
  local t0=$SECONDS
  "$@" >"$BESIDE/$n.log" 2>&1
  echo $? >"$BESIDE/$n.rc"
  echo "$((SECONDS - t0))" >"$BESIDE/$n.s"
}
rejoin() {  # rejoin PID
  wait "$1"
  local f n name
  for f in "$BESIDE"/*.name; do
    [ -e "$f" ] || continue
    n="$(basename "$f" .name)"
    name="$(cat "$f")"
    echo
    echo "=== $name (beside the steps before)"
    cat "$BESIDE/$n.log"
    local took="($(cat "$BESIDE/$n.s" 2>/dev/null) s)"
    if [ "$(cat "$BESIDE/$n.rc" 2>/dev/null)" = 0 ]; then
      passed=$((passed + 1)); echo "=== $name: ok $took"
    else
      failed=$((failed + 1)); failures+=("$name"); echo "=== $name: FAILED $took"
    fi
    rm -f "$f"
  done
}
# Only the test programs that hold a cross-thread test (asked of the first
# build's programs), and the guest's: ThreadSanitizer runs no other.
tsan_build() {
  local t targets=(test_alsa) pattern
  pattern="$(paste -sd'|' tests/tsan.txt)"
  for t in build/test_*; do
    [ -x "$t" ] && [ "$t" != build/test_alsa ] || continue
    "$t" --gtest_list_tests 2>/dev/null | awk '/^[^ ]/ { s = $1 } /^  / { print s $1 }' | grep -qE "$pattern" &&
      targets+=("$(basename "$t")")
  done
  echo "test programs: ${targets[*]}"
  cmake --preset tsan >/dev/null &&
    cmake --build --preset tsan -j"$JOBS" --target "${targets[@]}"
}
bench_targets() {  # compiled and linked only: bench/run_all.sh runs them
  cmake --preset release -DKEMBRA_BENCH=ON >/dev/null &&
    cmake --build --preset release -j"$JOBS" --target \
      $(for b in "$ROOT"/bench/*.cpp; do printf 'bench_%s ' "$(basename "$b" .cpp)"; done)
}

step "build" build release
step "unit and headless tests" tests build -j"$JOBS" --timeout 300

if [ -x tests/sdl/run_sdl_test.sh ]; then
  step "SDL display under Xvfb" tests/sdl/run_sdl_test.sh build
fi
if [ -x tests/e2e/run.sh ]; then
  step "end to end (Xvfb, JACK)" tests/e2e/run.sh build
fi
(
  renice -n 19 -p $BASHPID >/dev/null
  beside 1 "build (ASan+UBSan)" build asan
  if [ -f tests/tsan.txt ]; then
    beside 2 "build (TSan)" tsan_build
  fi
  beside 3 "benchmarks (compiled, not run)" bench_targets
  if [ -x fuzz/run.sh ]; then beside 4 "build (fuzzers)" fuzz/run.sh --build; fi
) &
chain=$!
if [ -x tests/guest/run.sh ]; then
  step "ALSA sequencer in a virtual machine" tests/guest/run.sh build
fi
rejoin $chain

step "unit and headless tests (ASan+UBSan)" tests build-asan -j"$JOBS" --timeout 600

if [ -f tests/tsan.txt ]; then
  step "cross-thread tests (TSan)" tests build-tsan -j"$JOBS" --timeout 600 -R "$(paste -sd'|' tests/tsan.txt)"
fi
(
  renice -n 19 -p $BASHPID >/dev/null
  beside 1 "build (Debian package)" scripts/package.sh build-deb
) &
chain=$!
if [ -f tests/tsan.txt ] && [ -x tests/guest/run.sh ]; then
  step "ALSA sequencer in a virtual machine (TSan)" tests/guest/run.sh --tsan build-tsan
fi
rejoin $chain

if [ -x fuzz/run.sh ]; then
  step "fuzzers" fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi

step "Debian package" packaging/check.sh

echo
if [ -s "$FAILED_OUTPUT" ]; then
  echo "=== what the failed tests printed"
  cat "$FAILED_OUTPUT"
  echo
fi
if [ $failed -ne 0 ]; then
  echo "failed steps: ${failures[*]}"
fi
echo "test steps: $passed passed, $failed failed, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
[ $failed -eq 0 ]
