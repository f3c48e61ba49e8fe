#!/usr/bin/env bash
# The one way the scripts and tests start and stop their private servers: an
# Xvfb on a free display number, and a named jackd on the dummy driver. Both
# are stopped by process id, never by name.
#
# Sourced, it gives the functions below to a script (run.sh, the SDL test,
# the benchmarks). Run, it is a keeper for one server, which is how the C++
# tests use it (tests/support/Servers.cpp):
#   scripts/servers.sh xvfb LOG         prints "up :N" once the server answers
#   scripts/servers.sh jackd NAME LOG   prints "up NAME" likewise
# and then stays until SIGTERM, which it passes on, waiting for the server to
# end. It exits with 127 when the server is not installed, 3 when it started
# but never answered, 1 on any other failure, each with a line on stderr.

SERVERS_XVFB_PID=""   # set by servers_start_xvfb, with SERVERS_DISPLAY
SERVERS_DISPLAY=""
SERVERS_JACKD_PID=""  # set by servers_start_jackd

servers_now_ms() { date +%s%3N; }

# Waits until the command succeeds, polling every 20 ms, for at most $1 s.
servers_wait_for() {
  local limit=$(( $(servers_now_ms) + $1 * 1000 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(servers_now_ms)" -lt "$limit" ] || return 1
    sleep 0.02
  done
}

# Stops one process by pid: SIGTERM, then up to 10 s for it to go, then
# SIGKILL. Never for jackd: see servers_stop_jackd.
servers_stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 500); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

# A killed jackd keeps its slot in JACK's machine-wide table of 8 servers:
# only SIGTERM, and wait for it however long it takes. Returns its status.
servers_stop_jackd() {
  local pid=$1 st=0
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  wait "$pid" 2>/dev/null || st=$?
  # Not a child of this shell: wait has nothing to wait for.
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  return "$st"
}

# True once the Xvfb $1 has ended or display $2 answers.
servers_xvfb_settled() {
  kill -0 "$1" 2>/dev/null || return 0
  xdpyinfo -display "$2" >/dev/null 2>&1
}

# Starts a private Xvfb (1024x768x24) on a free display number; sets
# SERVERS_XVFB_PID and SERVERS_DISPLAY (DISPLAY is left to the caller). Its
# output goes to $1 (default /dev/null).
servers_start_xvfb() {
  local log="${1:-/dev/null}" screen="${2:-1024x768x24}" n tries=0
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; return 127; }
  SERVERS_XVFB_PID=""
  SERVERS_DISPLAY=""
  for (( n = 100 + $$ % 400; n < 1000 && tries < 20; n++ )); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
    tries=$((tries + 1))
    # -noreset: no server reset each time its last client (a probe, a
    # program under test) leaves.
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset >"$log" 2>&1 &
    SERVERS_XVFB_PID=$!
    # Ours is up when it answers while it still runs: a server started by
    # someone else on the same number at the same moment would answer too,
    # and ours would have exited. On a busy machine it can take many seconds.
    if ! servers_wait_for 30 servers_xvfb_settled "$SERVERS_XVFB_PID" ":$n"; then
      servers_stop "$SERVERS_XVFB_PID"
      SERVERS_XVFB_PID=""
      echo "Xvfb on :$n did not answer within 30 s" >&2
      return 3
    fi
    if kill -0 "$SERVERS_XVFB_PID" 2>/dev/null; then
      SERVERS_DISPLAY=":$n"
      return 0
    fi
    wait "$SERVERS_XVFB_PID" 2>/dev/null || true
    SERVERS_XVFB_PID=""
  done
  echo "no private X server (Xvfb) could be started" >&2
  if [ -f "$log" ]; then tail -n 5 "$log" >&2; fi
  return 1
}

# True once the jackd $2 has ended or the server $1 answers: jack_wait -c
# prints "running" or "not running". A client that knocks while jackd is
# still setting up can be turned away though the server then runs fine, so
# the question is asked again and again.
servers_jack_settled() {
  kill -0 "$2" 2>/dev/null || return 0
  jack_wait -s "$1" -c 2>/dev/null | grep -qx running
}

# Frees the entries of JACK's server registry whose jackd is gone. jackd
# leaves its entry behind when it dies of SIGPIPE at shutdown (it writes to
# the socket of a client that was killed), and JACK reclaims an entry only
# when a server of the same name starts again: eight such entries and no
# server can start on the machine. Entries of running processes are kept.
servers_reclaim_jack_slots() {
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

# Starts jackd named $1 on the dummy driver (48 kHz, period 256, the
# synchronous mode); sets SERVERS_JACKD_PID. Its output goes to $2 (default
# a file of its own, removed again). JACK keeps at most 8 servers on a
# machine: while others' tests hold them all, it tries again for up to two
# minutes.
# Whether any jackd runs on the machine, ours or another's.
servers_any_jackd() {
  local c
  for c in /proc/[0-9]*/comm; do
    [ "$(cat "$c" 2>/dev/null)" = jackd ] && return 0
  done
  return 1
}

servers_start_jackd() {
  local name=$1 log="${2:-}" own="" limit st db_moved=""
  command -v jackd >/dev/null || { echo "jackd is not installed" >&2; return 127; }
  if [ -z "$log" ]; then own=$(mktemp /tmp/kembra-jackd.XXXXXX); log=$own; fi
  limit=$(( $(date +%s) + 120 ))
  SERVERS_JACKD_PID=""
  while :; do
    jackd -n "$name" -S -d dummy -r 48000 -p 256 >"$log" 2>&1 &
    SERVERS_JACKD_PID=$!
    if ! servers_wait_for 15 servers_jack_settled "$name" "$SERVERS_JACKD_PID"; then
      servers_stop_jackd "$SERVERS_JACKD_PID"
      SERVERS_JACKD_PID=""
      echo "jackd $name runs but does not answer:" >&2
      tail -n 5 "$log" >&2
      [ -z "$own" ] || rm -f "$own"
      return 3
    fi
    if kill -0 "$SERVERS_JACKD_PID" 2>/dev/null; then
      [ -z "$own" ] || rm -f "$own"
      return 0
    fi
    st=0
    wait "$SERVERS_JACKD_PID" 2>/dev/null || st=$?
    SERVERS_JACKD_PID=""
    # JACK's metadata database left broken in shared memory (seen: an empty
    # __db.002) makes every jackd die of SIGBUS as it starts. With no jackd
    # running it is no one's, and jackd makes it anew: set aside, once.
    if [ "$st" = 135 ] && [ -z "$db_moved" ] && [ -e "/dev/shm/jack_db-$(id -u)" ] && ! servers_any_jackd; then
      db_moved=1
      mv "/dev/shm/jack_db-$(id -u)" "$(mktemp -u /tmp/jack_db-broken.XXXXXX)" && echo "set aside a broken JACK metadata database" >&2
      continue
    fi
    if grep -q 'Too many servers' "$log" && [ "$(date +%s)" -lt "$limit" ]; then
      servers_reclaim_jack_slots >&2
      sleep 3
      continue
    fi
    echo "jackd $name did not start (exit code $st):" >&2
    tail -n 5 "$log" >&2
    [ -z "$own" ] || rm -f "$own"
    return 1
  done
}

# The keeper: one server, started, announced, and stopped when told.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  servers_keeper_stop() {
    trap '' TERM INT HUP
    [ -z "$SERVERS_XVFB_PID" ] || servers_stop "$SERVERS_XVFB_PID"
    [ -z "$SERVERS_JACKD_PID" ] || servers_stop_jackd "$SERVERS_JACKD_PID"
    exit 0
  }
  trap servers_keeper_stop TERM INT HUP
  case "${1:-}" in
    xvfb)
      servers_start_xvfb "${2:-/dev/null}" "${3:-}" || exit $?
      echo "up $SERVERS_DISPLAY"
      wait "$SERVERS_XVFB_PID"
      ;;
    jackd)
      [ -n "${2:-}" ] || { echo "usage: $0 jackd NAME [LOG]" >&2; exit 2; }
      servers_start_jackd "$2" "${3:-}" || exit $?
      # The pid first: a test that stalls the server (SIGSTOP) needs it.
      echo "pid $SERVERS_JACKD_PID"
      echo "up $2"
      wait "$SERVERS_JACKD_PID"
      ;;
    *)
      echo "usage: $0 xvfb [LOG] | jackd NAME [LOG]" >&2
      exit 2
      ;;
  esac
fi
