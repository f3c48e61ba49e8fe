#!/usr/bin/env bash
# Runs one command inside a small virtual machine that boots this machine's
# own Debian kernel with the ALSA sequencer loaded: the kernel's "Midi
# Through" client (snd-seq-dummy) and four virtual raw MIDI devices
# (snd-virmidi, hw:0,0 to hw:0,3), and a sound card whose playback device
# plays into nothing (snd-dummy, card 1, "Dummy"). The guest sees this machine's root file
# system read-only, with a throw-away layer in memory on top, so it runs the
# programs built here unchanged. The command runs as root in the caller's
# folder with the caller's PATH; its output (standard output and error
# together) comes back on standard output, its exit status is ours.
#
# Usage: scripts/guest.sh [--no-seq] [--timeout SECONDS] [--mem MB] [--out DIR] [--] COMMAND [ARG...]
#   --no-seq   boot without the sound modules: no /dev/snd at all
#   --out DIR  what the command writes into the folder $KEMBRA_GUEST_OUT is
#              copied into DIR afterwards (the rest of what it writes is
#              gone with the guest)
# Environment: KEMBRA_GUEST_CACHE (where the extracted kernel and the
#   initramfs are kept), KEMBRA_GUEST_LOG (keep the guest's kernel log there).
# Exit status: the command's; 124 when the time ran out; 125 when the guest
# could not run it (the kernel log's last lines are printed).
#
# No KVM here: QEMU emulates (TCG) on one host core; a boot takes a few
# seconds. QEMU is stopped by its process id whatever happens.
set -euo pipefail

seq=1
limit=300
mem=768
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-seq) seq=0; shift ;;
    --timeout) limit="$2"; shift 2 ;;
    --mem) mem="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "guest.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: scripts/guest.sh [--no-seq] [--timeout S] [--] COMMAND..." >&2; exit 2; }

kver="${KEMBRA_GUEST_KERNEL:-$(cd /lib/modules && ls -d *-amd64 2>/dev/null | sort -V | tail -1)}"
[ -n "$kver" ] && [ -f "/boot/vmlinuz-$kver" ] || { echo "guest.sh: no Debian kernel installed (scripts/deps.sh test)" >&2; exit 125; }
cache="${KEMBRA_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kembra-guest}/$kver"
mkdir -p "$cache"
self="$(readlink -f "$0")"

# Under TCG the compressed kernel costs seconds of decompression per boot;
# its ELF image boots directly (PVH entry).
extract_vmlinux() {
  local z="/boot/vmlinuz-$kver" off
  for magic in $'\xfd7zXZ' $'\x1f\x8b\x08' $'\x28\xb5\x2f\xfd'; do
    for off in $(LC_ALL=C grep -obUa "$magic" "$z" | cut -d: -f1); do
      case "$magic" in
        $'\xfd7zXZ') tail -c +$((off + 1)) "$z" | xz -dc >"$1.tmp" 2>/dev/null || true ;;
        $'\x1f\x8b\x08') tail -c +$((off + 1)) "$z" | gzip -dc >"$1.tmp" 2>/dev/null || true ;;
        *) tail -c +$((off + 1)) "$z" | zstd -dc >"$1.tmp" 2>/dev/null || true ;;
      esac
      if [ "$(head -c 4 "$1.tmp" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
        mv "$1.tmp" "$1"; return 0
      fi
    done
  done
  rm -f "$1.tmp"
  return 1
}

# Prints the insmod lines for MODULE and what it needs, in loading order.
depends() { modprobe -S "$kver" --show-depends "$1" | awk '$1 == "insmod" { print $2 }'; }

# The initramfs: a static busybox, the modules that reach the root file
# system, and /init (the part of this script after the marker line).
make_initramfs() {
  local dir; dir="$(mktemp -d)"
  mkdir -p "$dir"/{bin,dev,proc,sys,mnt,lib/modules}
  cp /bin/busybox "$dir/bin/busybox"
  local m n=0
  for mod in virtio_pci 9pnet_virtio 9p overlay; do
    for m in $(depends "$mod"); do
      [ -e "$dir/lib/modules/$(basename "$m")" ] && continue
      cp "$m" "$dir/lib/modules/"
      echo "$(basename "$m")" >>"$dir/lib/modules/order"
      n=$((n + 1))
    done
  done
  sed -n '/^#### guest init$/,$p' "$self" | tail -n +2 >"$dir/init"
  chmod +x "$dir/init"
  (cd "$dir" && find . | cpio -o -H newc --quiet | gzip -1) >"$1.tmp"
  mv "$1.tmp" "$1"
  rm -rf "$dir"
}

[ -s "$cache/vmlinux" ] || extract_vmlinux "$cache/vmlinux" || { echo "guest.sh: cannot extract the kernel image" >&2; exit 125; }
if [ ! -s "$cache/initramfs.gz" ] || [ "$self" -nt "$cache/initramfs.gz" ]; then make_initramfs "$cache/initramfs.gz"; fi

# The sound modules come from the root file system, in loading order.
snd=""
if [ $seq = 1 ]; then
  snd="$( { depends snd-seq-dummy; depends snd-virmidi; depends snd-dummy; } | awk '!seen[$0]++' | tr '\n' ',')"
fi

job="$(mktemp -d /tmp/kembra-guest.XXXXXX)"
qpid=""
cleanup() {
  if [ -n "$qpid" ] && kill -0 "$qpid" 2>/dev/null; then
    kill "$qpid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$qpid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$qpid" 2>/dev/null || true
    wait "$qpid" 2>/dev/null || true
  fi
  rm -rf "$job"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

{
  printf 'cd %q || exit 125\nexport PATH=%q HOME=/root LANG=C.UTF-8 KEMBRA_IN_GUEST=1 KEMBRA_GUEST_OUT=%q\n' "$PWD" "$PATH" "$job/files"
  [ -n "${KEMBRA_JACK_TAG:-}" ] && printf 'export KEMBRA_JACK_TAG=%q\n' "$KEMBRA_JACK_TAG"
  printf '%q ' "$@"; echo
} >"$job/cmd"
: >"$job/out"
mkdir "$job/files"

# ttyS0 carries the kernel's log, ttyS1 the command's output. The job
# folder is shared writable, for the exit status and $KEMBRA_GUEST_OUT.
qemu-system-x86_64 -M pc -cpu max -smp 1 -m "$mem" -nodefaults -no-user-config \
  -display none -no-reboot \
  -kernel "$cache/vmlinux" -initrd "$cache/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=4 panic=-1 tsc=reliable no_timer_check kembra.job=$job kembra.snd=$snd kembra.cwd=$PWD" \
  -chardev file,id=log,path="$job/console" -serial chardev:log \
  -chardev file,id=out,path="$job/out" -serial chardev:out \
  -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=root,mount_tag=root \
  -fsdev local,id=job,path="$job",security_model=none \
  -device virtio-9p-pci,fsdev=job,mount_tag=job \
  </dev/null >"$job/qemu" 2>&1 &
qpid=$!

# Stream the command's output while it runs.
tail -n +1 -s 0.2 -f "$job/out" --pid "$qpid" &
tpid=$!
deadline=$((SECONDS + limit))
timed_out=0
while kill -0 "$qpid" 2>/dev/null; do
  if [ $SECONDS -ge $deadline ]; then timed_out=1; break; fi
  sleep 0.2
done
[ $timed_out = 1 ] && { kill "$qpid" 2>/dev/null || true; }
wait "$qpid" 2>/dev/null || true
wait "$tpid" 2>/dev/null || true
[ -n "${KEMBRA_GUEST_LOG:-}" ] && cp "$job/console" "$KEMBRA_GUEST_LOG"
if [ -n "$out" ]; then mkdir -p "$out" && cp -r "$job/files/." "$out/"; fi

if [ $timed_out = 1 ]; then
  echo "guest.sh: time limit of ${limit}s reached" >&2
  exit 124
fi
if [ ! -s "$job/status" ]; then
  echo "guest.sh: the guest did not run the command; its last words:" >&2
  tail -n 25 "$job/console" "$job/qemu" >&2 || true
  exit 125
fi
exit "$(cat "$job/status")"

#### guest init
#!/bin/busybox sh
# Runs as the guest's first process, from the initramfs.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /lib/modules/order); do insmod /lib/modules/$m; done
job=$(sed -n 's/.*kembra\.job=\([^ ]*\).*/\1/p' /proc/cmdline)
snd=$(sed -n 's/.*kembra\.snd=\([^ ]*\).*/\1/p' /proc/cmdline)
cwd=$(sed -n 's/.*kembra\.cwd=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p /mnt/lower /mnt/rw /mnt/root
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 root /mnt/lower
mount -t tmpfs -o mode=755 rw /mnt/rw
mkdir -p /mnt/rw/upper /mnt/rw/work
mount -t overlay -o lowerdir=/mnt/lower,upperdir=/mnt/rw/upper,workdir=/mnt/rw/work overlay /mnt/root
r=/mnt/root
mount --move /proc $r/proc
mount --move /sys $r/sys
mount --move /dev $r/dev
# The caller's folder may lie under one of the folders that get a fresh
# tmpfs below (a checkout in /tmp): kept in reach through a bind mount.
case "$cwd" in
  /tmp/*|/run/*|/var/tmp/*) mkdir -p /mnt/cwd && mount -o bind $r$cwd /mnt/cwd || cwd="" ;;
  *) cwd="" ;;
esac
for d in tmp run var/tmp; do mount -t tmpfs -o mode=1777 tmp $r/$d; done
if [ -n "$cwd" ]; then mkdir -p $r$cwd && mount -o bind /mnt/cwd $r$cwd; fi
mkdir -p $r$job
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=262144 job $r$job
mkdir -p $r/dev/shm $r/dev/pts
mount -t tmpfs -o mode=1777 shm $r/dev/shm
mount -t devpts devpts $r/dev/pts
# What udev would add: shells and tools expect them.
ln -s /proc/self/fd $r/dev/fd
ln -s /proc/self/fd/0 $r/dev/stdin
ln -s /proc/self/fd/1 $r/dev/stdout
ln -s /proc/self/fd/2 $r/dev/stderr
for m in $(echo "$snd" | tr ',' ' '); do insmod $r$m; done
# The second stage runs in the new root with the host's own shell and
# tools; busybox stays at hand for powering off.
cat >$r/run/stage2 <<EOF
#!/bin/sh
stty -F /dev/ttyS1 raw -echo 2>/dev/null
sh $job/cmd >/dev/ttyS1 2>&1 </dev/null
echo \$? >$job/status
sync
exec /run/busybox poweroff -f
EOF
cp /bin/busybox $r/run/busybox
exec switch_root $r /bin/sh /run/stage2
