#!/usr/bin/env bash
# Makes the Debian package midikembra_<version>_<arch>.deb: installs what is
# missing, builds the program (Release, with Debian's hardening flags) and
# packs it with CPack. The package is left in the build folder; its path is
# the last line printed.
#   scripts/package.sh [BUILD_DIR]        (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-deb}"

scripts/deps.sh package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKEMBRA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
ls -t "$build"/midikembra_*.deb | head -1
