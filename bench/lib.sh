# Helpers for the benchmark scripts: private servers started and stopped by
# process id, never by name. Source it; call bench_cleanup from an EXIT trap.

BENCH_PIDS=()      # processes to stop with SIGTERM, newest last
BENCH_JACKD_PID="" # stopped last, with SIGTERM and a wait (never SIGKILL)
BENCH_PROGRAM_PID="" # closed through its window before the rest
BENCH_TOOLS=""
BENCH_TMP="$(mktemp -d /tmp/kembra-bench.XXXXXX)"

. "$(dirname "${BASH_SOURCE[0]}")/../scripts/servers.sh"

bench_now_ms() { servers_now_ms; }
# Waits until the command succeeds, polling every 20 ms, for at most $1 s.
bench_wait_for() { servers_wait_for "$@"; }
# Stops one process by pid: SIGTERM, then up to 10 s for it to go.
bench_stop() { servers_stop "$@"; }

bench_cleanup() {
  local i
  bench_close_program
  for (( i=${#BENCH_PIDS[@]}-1; i>=0; i-- )); do bench_stop "${BENCH_PIDS[$i]}"; done
  BENCH_PIDS=()
  if [ -n "$BENCH_JACKD_PID" ]; then
    local st=0
    servers_stop_jackd "$BENCH_JACKD_PID" || st=$?
    [ "$st" -eq 0 ] || echo "jackd exited with status $st" >&2
    BENCH_JACKD_PID=""
  fi
  rm -rf "$BENCH_TMP"
}

# Starts a private Xvfb on a free display number; sets DISPLAY.
bench_start_xvfb() {
  servers_start_xvfb "$BENCH_TMP/xvfb.log" || return 1
  BENCH_PIDS+=("$SERVERS_XVFB_PID")
  export DISPLAY="$SERVERS_DISPLAY"
}

# Starts a private jackd on the dummy driver; sets JACK_DEFAULT_SERVER. Its
# log is $BENCH_TMP/jackd.log.
bench_start_jackd() {
  export JACK_DEFAULT_SERVER="${KEMBRA_JACK_TAG:-}kembra-perf-$$"
  servers_start_jackd "$JACK_DEFAULT_SERVER" "$BENCH_TMP/jackd.log" || return 1
  BENCH_JACKD_PID=$SERVERS_JACKD_PID
}

# Starts x42's "MIDI Thru" plugin in jalv as JACK client $1 (ports $1:midiin
# and $1:midiout), its standard input held open; sets BENCH_JALV_PID.
bench_start_jalv() {
  local fifo="$BENCH_TMP/jalv-$1.in" fd
  mkfifo "$fifo"
  jalv -n "$1" 'http://gareus.org/oss/lv2/midifilter#passthru' <"$fifo" >"$BENCH_TMP/jalv-$1.log" 2>&1 &
  BENCH_JALV_PID=$!
  BENCH_PIDS+=($BENCH_JALV_PID)
  exec {fd}>"$fifo"
  bench_wait_for 15 bench_port_exists "$1:midiout" || { echo "jalv did not start" >&2; cat "$BENCH_TMP/jalv-$1.log" >&2; return 1; }
}

# Starts the program on $DISPLAY; sets BENCH_PROGRAM_PID.
bench_start_program() {
  "$1" >"$BENCH_TMP/program.log" 2>&1 &
  BENCH_PROGRAM_PID=$!
  BENCH_PIDS+=($BENCH_PROGRAM_PID)
  bench_wait_for 30 bash -c "xwininfo -name 'MIDI Kembra' | grep -q IsViewable"
}
# Closes the program the way a window manager's close button does, so that
# its JACK clients close too: a client that is killed makes jackd die of
# SIGPIPE when it stops, which leaves its entry in JACK's registry of 8
# servers for good (it reclaims an entry only for the same name).
bench_close_program() {
  [ -n "${BENCH_PROGRAM_PID:-}" ] || return 0
  "$BENCH_TOOLS/close_window" "MIDI Kembra" || true
  for _ in $(seq 250); do kill -0 "$BENCH_PROGRAM_PID" 2>/dev/null || break; sleep 0.02; done
  bench_stop "$BENCH_PROGRAM_PID"
  BENCH_PROGRAM_PID=""
}
# Builds the small X tools the scripts use into $1.
bench_tools() {
  BENCH_TOOLS=$1
  g++ -O2 -Wall -Wextra -o "$1/close_window" bench/tools/close_window.cpp -lX11
}

# True when the JACK port exists.
bench_port_exists() { jack_lsp 2>/dev/null | grep -qxF "$1"; }

# Xruns the server has logged so far (the dummy driver reports every cycle
# it could not keep, which on a busy machine is its timer waking late).
bench_xruns() { grep -c 'XRun' "$BENCH_TMP/jackd.log" 2>/dev/null || true; }

bench_build() {
  local build=$1; shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEMBRA_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
}
