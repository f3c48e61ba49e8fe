#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on a copy of its
# corpus (fuzz/corpus/<target>/) for the given number of seconds, so the
# corpus kept in the repository only changes by hand. Exits non-zero when a
# target crashed, leaked, timed out or broke an invariant; the input that
# did it is left in the build folder.
#   fuzz/run.sh [SECONDS]        (KEMBRA_FUZZ_BUILD: build folder, default build-fuzz)
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."
root="$PWD"
build="${KEMBRA_FUZZ_BUILD:-$root/build-fuzz}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEMBRA_FUZZ=ON -DKEMBRA_SDL=OFF -DKEMBRA_BENCH=OFF >/dev/null
status=0
for src in fuzz/*.cpp; do
  name="$(basename "$src" .cpp)"
  cmake --build "$build" -j"${JOBS:-2}" --target "fuzz_$name"
  work="$build/corpus-$name"
  rm -rf "$work"
  mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then cp "fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true; fi
  echo "fuzzing $name for $seconds s"
  dict=()
  if [ -f "fuzz/$name.dict" ]; then dict=(-dict="fuzz/$name.dict"); fi
  if ! "$build/fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/$name-" "$work"; then
    echo "fuzz_$name failed; the input is in $build/$name-*"
    status=1
  fi
done
exit $status
