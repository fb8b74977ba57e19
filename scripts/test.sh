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

# The stages that judge real time natively run in the foreground. Work that
# judges no real time runs in the background beside them: the build of the
# Windows decoding libraries (from source on a new machine, kept once
# built) at the lowest priority, so that it takes only what the native
# stages leave idle; and the two emulated i386 VM stages, which judge only
# content and keep cores busy for minutes, beside builds only. Each runs in
# a process group of its own, so that whatever ends this script ends it
# too, its VM included; its output is printed when it is waited for.
declare -A background_pid=()
trap 'for pid in "${background_pid[@]}"; do kill -- -"$pid" 2>/dev/null || true; done' EXIT
start_background() { # LOG COMMAND...
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 &
    background_pid[$log]=$!
    echo "started in the background, its output in $log"
}
finish_background() { # LOG: waits for the one started with it, prints its output
    local status=0
    wait "${background_pid[$1]}" || status=$?
    unset 'background_pid[$1]'
    cat "$1"
    return $status
}
mkdir -p build

stage "Windows: the decoding libraries, cross-built from Debian's sources (started in the background)"
# Where the kernel groups each session for its scheduler (autogroup), a
# nice value counts only inside its session, and a background job is a
# session of its own: the session's nice value is set too.
start_background build/mingw-deps.log \
    sh -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 "$@"' sh scripts/mingw-deps.sh

stage "Linux: build and tests"
cmake -S . -B build/linux -G Ninja
ninja -C build/linux
ctest --test-dir build/linux --output-on-failure -j2

stage "Linux: the player through PulseAudio and PipeWire, servers of its own"
scripts/test-servers.sh

stage "32-bit Linux build: all suites in an i386 VM (started in the background)"
start_background build/i386.log scripts/test-i386.sh

stage "Windows: the decoding libraries, the results"
finish_background build/mingw-deps.log

stage "32-bit Linux build: the results"
finish_background build/i386.log

stage "Windows: 32-bit and 64-bit builds, tests under wine64"
scripts/test-windows.sh

stage "Packages and installs: the .deb through apt, a moved install, a consumer project, the Windows .zip"
scripts/test-install.sh

stage "32-bit Windows build: end-to-end tests under wine32 in an i386 VM (started in the background)"
start_background build/wine32.log scripts/test-wine32.sh

stage "Fuzzing the wave loader"
scripts/fuzz.sh "${QZ_FUZZ_SECONDS:-60}"

stage "Linux: the sanitizer builds"
scripts/test-sanitizers.sh --build >build/sanitizer-builds.log 2>&1 || { cat build/sanitizer-builds.log; exit 1; }

stage "32-bit Windows build: the results"
finish_background build/wine32.log

stage "Linux: AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer and ThreadSanitizer"
scripts/test-sanitizers.sh --test

stage "All tests passed"
