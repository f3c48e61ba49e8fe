#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# only those that are missing, so a second run costs nothing.
# Usage: scripts/deps.sh [run|test|bench]
set -euo pipefail

what="${1:-run}"
pkgs=(g++ cmake make pkg-config libfreetype-dev libfontconfig-dev fonts-liberation
      librtmidi-dev libjack-jackd2-dev libfluidsynth-dev timgm6mb-soundfont libsdl2-dev libx11-dev googletest libgtest-dev libbenchmark-dev
      xvfb x11-utils imagemagick)
case "$what" in
  test)  pkgs+=(xdotool jackd2 fluidsynth clang libclang-rt-14-dev) ;;
  bench) pkgs+=(xdotool libxtst-dev jackd2 fluidsynth jalv x42-plugins linux-perf) ;;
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
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
