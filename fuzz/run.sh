#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on a copy of its
# corpus (fuzz/corpus/<target>/) for the given number of seconds, so the
# corpus kept in the repository only changes by hand; as many run at once
# as there are jobs (JOBS, default 2), each on a core of its own. Exits
# non-zero when a target crashed, leaked, timed out or broke an invariant;
# the input that did it is left in the build folder.
#   fuzz/run.sh [SECONDS]        (KEMBRA_FUZZ_BUILD: build folder, default build-fuzz)
#   fuzz/run.sh --build          builds the targets only
set -euo pipefail
seconds="${1:-60}"
jobs="${JOBS:-2}"
cd "$(dirname "$0")/.."
root="$PWD"
build="${KEMBRA_FUZZ_BUILD:-$root/build-fuzz}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

names=()
for src in fuzz/*.cpp; do names+=("$(basename "$src" .cpp)"); done
cmake --preset fuzz -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target "${names[@]/#/fuzz_}"
[ "$seconds" = --build ] && exit 0

fuzz() {  # fuzz NAME: its output goes to $build/NAME.log
  local name="$1" work="$build/corpus-$1"
  rm -rf "$work"
  mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then cp "fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true; fi
  local dict=()
  if [ -f "fuzz/$name.dict" ]; then dict=(-dict="fuzz/$name.dict"); fi
  "$build/fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/$name-" "$work" >"$build/$name.log" 2>&1
}

status=0
pids=()
running=()
finish() {  # waits for the oldest target running and reports it
  local name="${running[0]}" pid="${pids[0]}"
  running=("${running[@]:1}")
  pids=("${pids[@]:1}")
  if wait "$pid"; then
    echo "fuzz_$name: ok ($(grep -m1 -o 'Done [0-9]* runs' "$build/$name.log" || echo 'no count'))"
  else
    tail -n 60 "$build/$name.log"
    echo "fuzz_$name failed; the input is in $build/$name-*"
    status=1
  fi
}
for name in "${names[@]}"; do
  [ ${#pids[@]} -ge "$jobs" ] && finish
  echo "fuzzing $name for $seconds s"
  fuzz "$name" &
  pids+=($!)
  running+=("$name")
done
while [ ${#pids[@]} -gt 0 ]; do finish; done
exit $status
