#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# only those that are missing, so a second run costs nothing.
# Usage: scripts/deps.sh [run|test|bench]
set -euo pipefail

what="${1:-run}"
pkgs=(g++ cmake make pkg-config libfreetype-dev libfontconfig-dev fonts-liberation
      libasound2-dev libjack-jackd2-dev libsdl2-dev libx11-dev googletest libgtest-dev libbenchmark-dev
      xvfb x11-utils imagemagick)
# The virtual machine with the ALSA sequencer (scripts/guest.sh).
guest=(qemu-system-x86 linux-image-amd64 busybox-static alsa-utils cpio xz-utils)
case "$what" in
  test)  pkgs+=(xdotool jackd2 clang libclang-rt-14-dev "${guest[@]}") ;;
  bench) pkgs+=(xdotool jackd2 jalv x42-plugins linux-perf "${guest[@]}") ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# INITRD=No: the guest's kernel boots without an initrd of Debian's making;
# building one would take minutes.
$SUDO env INITRD=No apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
