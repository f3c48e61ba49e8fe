#!/usr/bin/env bash
# Installs the Debian packages that building, running, packaging, testing or
# benchmarking need, and only those that are missing, so a second run costs
# nothing.
# Usage: scripts/deps.sh [run|package|test|bench]
#   run      build and run the program; Xvfb and ImageMagick (for ./run.sh's
#            screenshot) only where there is no display
#   package  build the Debian package (scripts/package.sh)
#   test     all ./test.sh needs: googletest, clang with the sanitizer and
#            fuzzer runtime, a compiler cache, the test servers, the desktop
#            files' validators
#   bench    all bench/run_all.sh needs
set -euo pipefail

what="${1:-run}"
build=(g++ cmake make pkg-config libfreetype-dev libfontconfig-dev libasound2-dev libjack-jackd2-dev
       libfluidsynth-dev timgm6mb-soundfont libsdl2-dev libx11-dev libpng-dev fonts-liberation)
headless=(xvfb x11-utils imagemagick)
# The virtual machine with the ALSA sequencer (scripts/guest.sh).
guest=(qemu-system-x86 linux-image-amd64 busybox-static alsa-utils cpio xz-utils)
# A desktop's audio stack in the guest, bridging ALSA's MIDI ports into JACK:
# PipeWire with its JACK library, and a2jmidid under a JACK server.
bridges=(pipewire pipewire-bin pipewire-jack wireplumber a2jmidid)
# A private PulseAudio server with a null sink, for the synth's sound-server path.
pulse=(pulseaudio pulseaudio-utils)
package=(dpkg-dev file)
case "$what" in
  run)
    pkgs=("${build[@]}")
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then pkgs+=("${headless[@]}"); fi ;;
  package) pkgs=("${build[@]}" "${package[@]}") ;;
  test) pkgs=("${build[@]}" "${headless[@]}" "${package[@]}" googletest libgtest-dev libbenchmark-dev xdotool jackd2 fluidsynth clang ccache
              lintian desktop-file-utils appstream openbox x11-xserver-utils "${guest[@]}" "${bridges[@]}" "${pulse[@]}") ;;
  bench) pkgs=("${build[@]}" xvfb x11-utils libbenchmark-dev xdotool libxtst-dev jackd2 fluidsynth jalv x42-plugins linux-perf "${guest[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|package|test|bench]" >&2; exit 2 ;;
esac

updated=""
install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$updated" ]; then $sudo apt-get update -qq; updated=1; fi
  # INITRD=No: the guest's kernel boots without an initrd of Debian's
  # making; building one would take minutes.
  $sudo env INITRD=No apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

install_missing "${pkgs[@]}"

# The 140 MB GM font of fluid-soundfont-gm, which bench/synth_stalls.sh names
# by its path. Installing it makes it the system's default GM font (the
# built-in synth's): the default is put back as it was, so that the tests
# keep the font they were written for.
if [ "$what" = bench ]; then
  default_gm="$(readlink -f /usr/share/sounds/sf2/default-GM.sf2 2>/dev/null || true)"
  install_missing fluid-soundfont-gm
  if [ -n "$default_gm" ] && [ "$(readlink -f /usr/share/sounds/sf2/default-GM.sf2)" != "$default_gm" ]; then
    sudo=""; if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo update-alternatives --quiet --set default-GM.sf2 "$default_gm"
  fi
fi

# The sanitizers' and libFuzzer's runtime is packaged per clang version:
# take the one of the clang that is installed now.
if [ "$what" = test ]; then
  major="$(clang -dumpversion | cut -d. -f1)"
  install_missing "libclang-rt-$major-dev"
fi
