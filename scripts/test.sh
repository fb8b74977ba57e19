#!/usr/bin/env bash
# Installs whatever Debian packages are missing, builds all three builds
# (Linux, 32-bit Windows, 64-bit Windows) and runs every test: the Linux
# suites, the player through PulseAudio and PipeWire servers of its own, the
# Windows end-to-end tests under wine64, the packages and what
# they install, the sanitizer builds and a bounded fuzzing run.
# The 32-bit builds are executed too, in an i386 virtual machine.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's header says when it starts, in seconds since the run began,
# so that a log shows where the time goes.
started=$SECONDS
stage() { printf '\n== %s (at %d s)\n' "$*" $((SECONDS - started)); }

stage "Packages"
scripts/deps.sh test

stage "Linux: build and tests"
cmake -S . -B build/linux -G Ninja
ninja -C build/linux
ctest --test-dir build/linux --output-on-failure -j2

stage "Linux: the player through PulseAudio and PipeWire, servers of its own"
scripts/test-servers.sh

# Alone, not beside the Linux stages: those judge real time natively, and
# a build on both cores beside them makes a sound server miss its cycles.
stage "Windows: the decoding libraries, cross-built from Debian's sources (kept once built)"
mkdir -p build
scripts/mingw-deps.sh >build/mingw-deps.log 2>&1 || { cat build/mingw-deps.log; exit 1; }

stage "Windows: 32-bit and 64-bit builds, tests under wine64"
scripts/test-windows.sh

stage "Packages and installs: the .deb through apt, a moved install, a consumer project, the Windows .zip"
scripts/test-install.sh

# The 32-bit Windows stage keeps one core of its own busy for ten minutes
# and judges only content, so it runs in the background beside the stages
# that judge no real time either: the 32-bit Linux VM, the fuzzing and the
# sanitizer builds. The sanitizer suites, which do judge it, run after it.
stage "32-bit Windows build: end-to-end tests under wine32 in an i386 VM (started in the background)"
wine32_log=build/wine32.log
# In a process group of its own, so that whatever ends this script ends the
# whole stage with it, its VM included.
setsid scripts/test-wine32.sh >"$wine32_log" 2>&1 &
wine32=$!
trap 'kill -- -"$wine32" 2>/dev/null || true' EXIT

stage "32-bit Linux build: all suites in an i386 VM"
scripts/test-i386.sh

stage "Fuzzing the wave loader"
scripts/fuzz.sh "${QZ_FUZZ_SECONDS:-60}"

stage "Linux: the sanitizer builds"
scripts/test-sanitizers.sh --build >build/sanitizer-builds.log 2>&1 || { cat build/sanitizer-builds.log; exit 1; }

stage "32-bit Windows build: the results of the background stage"
wine32_status=0
wait "$wine32" || wine32_status=$?
trap - EXIT
cat "$wine32_log"
[ "$wine32_status" -eq 0 ] || exit "$wine32_status"

stage "Linux: AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer and ThreadSanitizer"
scripts/test-sanitizers.sh --test

stage "All tests passed"
