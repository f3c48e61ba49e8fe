#!/usr/bin/env bash
# Builds the Debian package and checks it as a desktop would meet it, without
# installing anything: unpacked into a throwaway root, its desktop entry,
# metainfo and the package itself go through desktop-file-validate,
# appstreamcli and lintian, and the unpacked program is started on a private
# Xvfb until its window shows.
#   packaging/check.sh [BUILD_DIR]        (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh  # private servers, stopped by process id
root="$(mktemp -d /tmp/kembra-package.XXXXXX)"
trap 'bench_cleanup; rm -rf "$root"' EXIT

deb="$(scripts/package.sh "${1:-build-deb}" | tail -1)"
echo "package: $deb"
dpkg-deb -x "$deb" "$root"
dpkg-deb -f "$deb" Package Version Section Depends

status=0
fail() { echo "FAILED: $*"; status=1; }

echo "== desktop-file-validate"
for f in "$root"/usr/share/applications/*.desktop; do
  # It exits 0 on warnings: any word from it is a finding.
  out="$(desktop-file-validate "$f" 2>&1)" || true
  if [ -n "$out" ]; then echo "$out"; fail "desktop-file-validate $(basename "$f")"; else echo "$(basename "$f"): clean"; fi
done

echo "== appstreamcli validate --pedantic"
appstreamcli validate --pedantic --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
appstreamcli validate-tree --pedantic --no-net "$root" || fail "appstreamcli validate-tree"

echo "== lintian"
rc=0
out="$(lintian --info --pedantic --fail-on error,warning "$deb" 2>&1)" || rc=$?
out="$(grep -v '^running with root privileges' <<<"$out" || true)"
echo "${out:-no tags}"
[ $rc -eq 0 ] || fail "lintian"

echo "== the unpacked program under Xvfb"
bench_start_xvfb
# No JACK server here, and none is to be started on the program's behalf.
export JACK_NO_START_SERVER=1
if bench_start_program "$root/usr/bin/midikembra"; then
  echo "its window shows on $DISPLAY"
  bench_stop "$BENCH_PROGRAM_PID"
  BENCH_PROGRAM_PID=""
else
  cat "$BENCH_TMP/program.log"
  fail "the unpacked program showed no window"
fi

echo "== the unpacked midikembra-loop"
out="$("$root/usr/bin/midikembra-loop" --help 2>&1)" || fail "midikembra-loop --help"
grep -q '^usage: midikembra-loop --list' <<<"$out" || fail "midikembra-loop --help: $out"
out="$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/midikembra-loop.1.gz" 2>&1 >/dev/null)" || true
[ -z "$out" ] || { echo "$out"; fail "midikembra-loop(1) renders with warnings"; }

[ $status -eq 0 ] && echo "package checks: ok"
exit $status
