# Helpers for the benchmark scripts: private servers started and stopped by
# process id, never by name. Source it; call bench_cleanup from an EXIT trap.

BENCH_PIDS=()      # processes to stop with SIGTERM, newest last
BENCH_JACKD_PID="" # stopped last, with SIGTERM and a wait (never SIGKILL)
BENCH_PROGRAM_PID="" # closed through its window before the rest
BENCH_TOOLS=""
BENCH_TMP="$(mktemp -d /tmp/kembra-bench.XXXXXX)"

bench_now_ms() { date +%s%3N; }

# Waits until the command succeeds, polling every 20 ms, for at most $1 s.
bench_wait_for() {
  local limit=$(( $(bench_now_ms) + $1 * 1000 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(bench_now_ms)" -lt "$limit" ] || return 1
    sleep 0.02
  done
}

# Stops one process by pid: SIGTERM, then up to 10 s for it to go.
bench_stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 500); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

bench_cleanup() {
  local i
  bench_close_program
  for (( i=${#BENCH_PIDS[@]}-1; i>=0; i-- )); do bench_stop "${BENCH_PIDS[$i]}"; done
  BENCH_PIDS=()
  if [ -n "$BENCH_JACKD_PID" ]; then
    # A killed jackd keeps its slot in JACK's registry of servers: only
    # SIGTERM, and wait for it however long it takes.
    kill -TERM "$BENCH_JACKD_PID" 2>/dev/null || true
    local st=0
    wait "$BENCH_JACKD_PID" 2>/dev/null || st=$?
    [ "$st" -eq 0 ] || echo "jackd exited with status $st" >&2
    BENCH_JACKD_PID=""
  fi
  rm -rf "$BENCH_TMP"
}

# Starts a private Xvfb on a free display number; sets DISPLAY.
bench_start_xvfb() {
  local n
  for (( n = 100 + $$ % 300; n < 1000; n++ )); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  # -noreset: no server reset each time its last client (a probe, a program
  # under test) leaves.
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >"$BENCH_TMP/xvfb.log" 2>&1 &
  local pid=$!
  BENCH_PIDS+=($pid)
  export DISPLAY=":$n"
  bench_wait_for 30 xdpyinfo -display "$DISPLAY" || { echo "Xvfb did not start" >&2; return 1; }
  # Ours must be the one answering: another started on the same number at
  # the same moment would answer too, and ours would have exited.
  kill -0 "$pid" 2>/dev/null || { echo "Xvfb on $DISPLAY: the number was taken meanwhile" >&2; return 1; }
}

# Starts a private jackd on the dummy driver (period 256 at 48 kHz, the
# synchronous mode); sets JACK_DEFAULT_SERVER. Its log is $BENCH_TMP/jackd.log.
# JACK keeps at most 8 servers on a machine: while others' tests hold them
# all, it tries again for up to two minutes.
bench_start_jackd() {
  export JACK_DEFAULT_SERVER="kembra-perf-$$"
  local limit=$(( $(date +%s) + 120 ))
  while :; do
    jackd -n "$JACK_DEFAULT_SERVER" -S -d dummy -r 48000 -p 256 >"$BENCH_TMP/jackd.log" 2>&1 &
    BENCH_JACKD_PID=$!
    if bench_wait_for 15 bench_jack_running; then return 0; fi
    if kill -0 "$BENCH_JACKD_PID" 2>/dev/null; then
      kill -TERM "$BENCH_JACKD_PID"
    fi
    wait "$BENCH_JACKD_PID" 2>/dev/null || true
    BENCH_JACKD_PID=""
    if grep -q 'Too many servers' "$BENCH_TMP/jackd.log" && [ "$(date +%s)" -lt "$limit" ]; then
      bench_reclaim_jack_slots
      sleep 3
      continue
    fi
    echo "jackd did not start" >&2
    tail -5 "$BENCH_TMP/jackd.log" >&2
    return 1
  done
}
# Frees the entries of JACK's server registry whose jackd is gone. jackd
# leaves its entry behind when it dies of SIGPIPE at shutdown (it writes to
# the socket of a client that was killed), and JACK reclaims an entry only
# when a server of the same name starts again: eight such entries and no
# server can start on the machine. Entries of running processes are kept.
bench_reclaim_jack_slots() {
  command -v python3 >/dev/null || return 0
  python3 - <<'PY' || true
import mmap, os, struct
path = "/dev/shm/jack-shm-registry"
if os.path.exists(path):
    fd = os.open(path, os.O_RDWR)
    m = mmap.mmap(fd, 0)
    for k in range(8):  # jack_shm_header_t: 24 bytes, then 8 x {pid, name[257]} of 264
        off = 24 + 264 * k
        pid = struct.unpack("<i", m[off:off + 4])[0]
        if pid > 0 and not os.path.exists("/proc/%d" % pid):
            print("reclaimed JACK registry entry of dead jackd %d" % pid)
            m[off:off + 264] = bytes(264)
    m.close()
    os.close(fd)
PY
}

# "running", and not "not running": jack_wait -c prints either.
bench_jack_running() {
  kill -0 "$BENCH_JACKD_PID" 2>/dev/null && jack_wait -s "$JACK_DEFAULT_SERVER" -c 2>/dev/null | grep -qx running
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
