#!/usr/bin/env bash
# The Windows side of the tests: builds the 32-bit player (the product) and
# the 64-bit one with their decoding libraries (scripts/mingw-deps.sh),
# checks the images, and runs the end-to-end tests of the 64-bit build under
# wine64 (this machine can't run 32-bit programs), and the decoding library
# on music made here by Debian's encoders.
#
# Wine runs in a throw-away prefix with no display and no sound card: its
# sound goes through ALSA into a raw file that the playback case reads back.
#   scripts/test-windows.sh [E2E TEST NAME...]
set -euo pipefail

cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
started=$(date +%s.%N)

elapsed() {
    awk -v now="$(date +%s.%N)" -v then="$1" 'BEGIN { printf "%.1f", now - then }'
}

scripts/mingw-deps.sh
for build in win32:i686 win64:x86_64; do
    dir=build/${build%%:*}
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-${build#*:}.cmake" >/dev/null
    ninja -C "$dir" -j "$jobs" >/dev/null
done
ctest --test-dir build/win32 --output-on-failure
ctest --test-dir build/win64 --output-on-failure

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [ ! -x "$wine" ]; then
    wine=$(command -v wine64) || { echo "wine64 is missing (Debian package wine64)" >&2; exit 1; }
    wineserver=$(command -v wineserver)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qzmusic-wine.XXXXXX")
cleanup() {
    # Ends this prefix's server and whatever still runs under it.
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export QZMUSIC_DEVICE_CAPTURE="Z:${work//\//\\}\\device.raw"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

scripts/wine-capture-asoundrc.sh "$work/device.raw" >"$HOME/.asoundrc"

boot=$(date +%s.%N)
# The prefix is made by the first program run in it, whose start runs
# wineboot's own initialisation; the session that made it then ends. An
# explicit "wineboot -i" as the first command would start a second service
# manager in that session: Wine's own service then reports to the other one,
# and a program whose first wave output open starts the desktop process
# waits out the service manager's 10 s time-out inside waveOutOpen.
"$wine" cmd /c exit >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
"$wineserver" -w
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >>"$work/wineboot.log" 2>&1 ||
    { cat "$work/wineboot.log" >&2; exit 1; }
# The stuck-device case: a wave output library that gets stuck takes the
# place of the system's file, which only a copy of the player named
# qzmusic-stuck.exe binds, by its own override; every other program keeps
# Wine's own library.
cp build/win64/stuck-system/winmm.dll "$WINEPREFIX/drive_c/windows/system32/winmm.dll"
cp build/win64/bin/qzmusic.exe "$work/qzmusic-stuck.exe"
"$wine" reg add 'HKCU\Software\Wine\AppDefaults\qzmusic-stuck.exe\DllOverrides' /v winmm /d native /f \
    >>"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
export QZ_STUCK_PLAYER="Z:${work//\//\\}\\qzmusic-stuck.exe"
# The compressed music and its reference decodes, made here by the Linux
# encoders and decoders, for a build that has its decoder.
if [ -f build/win64/bin/qzmusic-decode.exe ]; then
    scripts/make-format-fixtures.sh "$work/format-fixtures"
    export QZ_FORMAT_FIXTURES="Z:${work//\//\\}\\format-fixtures"
fi
echo "wine prefix ready in $(elapsed "$boot") s"

status=0
timeout 600 "$wine" build/win64/bin/e2e_tests.exe "$@" || status=$?
# A C program on qzhost.dll, through its import library, playing on the
# default device.
if [ $# -eq 0 ]; then
    timeout 120 "$wine" build/win64/bin/dll_host.exe "Z:${work//\//\\}" || status=$?
fi
# The decoding library against Debian's reference decoders.
if [ $# -eq 0 ]; then
    sh tests/sndfile/make_fixtures.sh "$work/decode"
    timeout 120 "$wine" build/win64/bin/sndfile_check.exe "Z:${work//\//\\}\\decode" || status=$?
fi
echo "Windows tests: $( [ $status -eq 0 ] && echo passed || echo "FAILED ($status)" ) in $(elapsed "$started") s"
exit $status
