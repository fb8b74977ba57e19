#!/usr/bin/env bash
# The product as it is installed:
#   - the .deb and the Windows .zip from scripts/package.sh, lintian's errors
#     and the manual pages' warnings;
#   - the .deb installed with apt, the end-to-end suite run against
#     /usr/bin/qzmusic, a consumer project built against it with its CMake
#     package and with pkg-config, then the package purged and each path it
#     had installed checked gone;
#   - an install moved to another prefix and a DESTDIR staging copy, each
#     playing a file through its own qzmusic-host and through the consumer
#     built against it;
#   - the files in the two Windows zips, their programs and DLL stripped
#     images that pass the image check, the DLL's exports.
# Sound goes into capture sinks; each capture must hold the file's PCM,
# looped, byte for byte. Runs as root (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
root=$PWD

scripts/package.sh
deb=$(ls build/packages/qzmusic_*_amd64.deb)
cmake -S . -B build/linux -G Ninja >/dev/null
ninja -C build/linux -j "$jobs" e2e_tests qzmusic qzmusic-host winmm manpages >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qzmusic-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
passes=0 failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

# A WAVE file of 0.1 s of stereo 16-bit noise at 44100 Hz: 17640 bytes of
# PCM after a 44-byte header.
pcm_bytes=17640
head -c $pcm_bytes /dev/urandom >"$work/pcm"
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
    printf 'RIFF'; le32 $((36 + pcm_bytes)); printf 'WAVEfmt '; le32 16
    printf '\x01\x00\x02\x00'; le32 44100; le32 176400; printf '\x04\x00\x10\x00'
    printf 'data'; le32 $pcm_bytes; cat "$work/pcm"
} >"$work/music.wav"

# The PCM in the first capture file under DIR (header of any length).
capture_pcm() {
    local file=$1/0001.wav
    [ -f "$file" ] || return 1
    local fmt
    fmt=$(od -An -tu4 -j16 -N4 "$file" | tr -d ' ')
    tail -c +$((20 + fmt + 8 + 1)) "$file"
}

# Checks that DIR's capture holds at least two loops of the file, and is
# the file's PCM looped, byte for byte.
check_capture() {
    local name=$1 dir=$2 bytes
    capture_pcm "$dir" >"$work/captured" || { fail "$name: no capture in $dir"; return; }
    bytes=$(stat -c %s "$work/captured")
    local loop
    for ((loop = 0; loop * pcm_bytes < bytes; loop++)); do cat "$work/pcm"; done >"$work/looped"
    if [ "$bytes" -lt $((2 * pcm_bytes)) ]; then
        fail "$name: captured $bytes bytes, fewer than two loops"
    elif ! cmp -n "$bytes" "$work/captured" "$work/looped"; then
        fail "$name: the $bytes bytes captured are not the file's PCM looped"
    else
        pass "$name: $bytes bytes, the file looped"
    fi
}

# The wave output libraries mapped by the players that PID started.
players_libraries() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        grep -o '/[^ ]*/winmm\.dll$' /proc/"$child"/maps 2>/dev/null || true
    done | sort -u
}

# qzmusic-host's play mode until three loops are captured, then Ctrl-C. The
# player must have loaded the library of its own install, LIBRARY, and no
# other copy (the build tree's is there too).
play_with_tool() {
    local name=$1 tool=$2 library=$3 dir=$work/capture-$1
    QZMUSIC_WAVE_OUT=capture:$dir "$tool" play "$work/music.wav" >"$work/tool.log" 2>&1 &
    local pid=$! waited=0
    until [ "$(stat -c %s "$dir/0001.wav" 2>/dev/null || echo 0)" -gt $((3 * pcm_bytes + 100)) ] || [ $waited -ge 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    local loaded
    loaded=$(players_libraries $pid)
    [ "$loaded" = "$library" ] && pass "$name: the player loaded $library" ||
        fail "$name: the player loaded '${loaded:-nothing}', not $library"
    kill -INT $pid
    if ! wait $pid; then
        fail "$name: $tool did not end cleanly"; cat "$work/tool.log"
    fi
    check_capture "$name" "$dir"
}

# The consumer project against the host library under PREFIX (empty: the
# system's), built with the CMake package and with pkg-config, each playing
# the file for half a second through PLAYER.
consumer_plays() {
    local name=$1 prefix=$2 player=$3 out=$work/consumer-$1
    local pc_path=""
    [ -z "$prefix" ] || pc_path=$(dirname "$(find "$prefix" -name qzhost.pc)")
    if cmake -S tests/consumer -B "$out/cmake" -G Ninja ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} >"$out.log" 2>&1 &&
        ninja -C "$out/cmake" >>"$out.log" 2>&1; then
        pass "$name: built with find_package(qzmusic)"
    else
        fail "$name: the consumer did not build with find_package"; cat "$out.log"
    fi
    # shellcheck disable=SC2046
    if g++ -std=c++17 -Wall -Wextra -Werror -o "$out/pkgconfig_host" tests/consumer/consumer_host.cpp \
        $(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs --static qzhost) >>"$out.log" 2>&1; then
        pass "$name: built with pkg-config qzhost"
    else
        fail "$name: the consumer did not build with pkg-config"; cat "$out.log"
    fi
    local how
    for how in cmake/consumer_host pkgconfig_host; do
        [ -x "$out/$how" ] || continue
        local dir=$out/capture-${how%%/*}
        if ! QZMUSIC_WAVE_OUT=capture:$dir "$out/$how" "$player" "$work/music.wav" 500; then
            fail "$name: $how ended with an error"
        fi
        check_capture "$name, $how" "$dir"
    done
}

echo "== The Debian package: lintian, the manual pages"
lintian --fail-on error "$deb" && pass "lintian: no error" ||
    fail "lintian found errors"
for page in build/linux/man/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] && pass "man -l $(basename "$page")" || fail "man -l $page: $warnings"
done

echo "== The Debian package installed with apt"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "$root/$deb" >/dev/null
dpkg -L qzmusic | grep -v '^/\.$' >"$work/installed"
[ "$(command -v qzmusic-host)" = /usr/bin/qzmusic-host ] && pass "installed: $(wc -l <"$work/installed") paths" ||
    fail "qzmusic-host is not on the PATH"
if build/linux/bin/e2e_tests --player /usr/bin/qzmusic >"$work/e2e.log" 2>&1; then
    pass "end-to-end suite against /usr/bin/qzmusic: $(tail -1 "$work/e2e.log")"
else
    fail "end-to-end suite against /usr/bin/qzmusic"; cat "$work/e2e.log"
fi
play_with_tool deb /usr/bin/qzmusic-host /usr/lib/qzmusic/winmm.dll
consumer_plays deb "" /usr/bin/qzmusic
while read -r path; do [ -d "$path" ] && echo "d $path" || echo "f $path"; done <"$work/installed" >"$work/kinds"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 purge -y -qq qzmusic >/dev/null
left=0
while read -r kind path; do
    [ -e "$path" ] || continue
    # A folder that other packages share stays, as it should.
    if [ "$kind" = d ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
    echo "  left after purge: $path"
    left=$((left + 1))
done <"$work/kinds"
[ $left -eq 0 ] && pass "purged: nothing it installed is left" || fail "purge left $left paths"

echo "== A moved install and a staged copy"
cmake --install build/linux --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
play_with_tool moved "$work/moved/bin/qzmusic-host" "$work/moved/lib/qzmusic/winmm.dll"
consumer_plays moved "$work/moved" "$work/moved/bin/qzmusic"
DESTDIR=$work/stage cmake --install build/linux --prefix /opt/qzmusic >/dev/null
play_with_tool staged "$work/stage/opt/qzmusic/bin/qzmusic-host" "$work/stage/opt/qzmusic/lib/qzmusic/winmm.dll"

echo "== The Windows zips"
# Each zip: the same files, and its programs and DLL stripped images of
# its machine that import only system DLLs; the DLL exports exactly the
# host library's names.
cat >"$work/zip-expected" <<'LIST'
LICENSE
README-windows.txt
bin/qzhost.dll
bin/qzmusic-host.exe
bin/qzmusic.exe
include/qzmusic/music_ctl.h
include/qzmusic/qzhost.h
lib/libqzhost.dll.a
lib/qzhost.lib
LIST
for arch in "win32:i686:PE32:Intel 80386:i386" "win64:x86_64:PE32+:x86-64:x86-64"; do
    IFS=: read -r name triplet pe machine libmachine <<<"$arch"
    zip=$(ls build/packages/qzmusic-*-"$name".zip)
    objdump=$triplet-w64-mingw32-objdump
    unzip -Z1 "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | LC_ALL=C sort >"$work/zip-files"
    diff -u "$work/zip-expected" "$work/zip-files" && pass "$name zip: the expected files" || fail "$name zip: other files"
    rm -rf "$work/zip"
    unzip -q "$zip" -d "$work/zip"
    for entry in "qzmusic.exe:executable (GUI)" "qzmusic-host.exe:executable (console)" "qzhost.dll:executable (DLL) (console)"; do
        exe=$(echo "$work"/zip/*/bin/"${entry%%:*}")
        if ! sh tests/windows/check_pe.sh "$exe" "$objdump" "$pe ${entry#*:} $machine" >"$work/pe.log" 2>&1; then
            fail "$name zip: ${entry%%:*} fails the image check"; cat "$work/pe.log"
        elif ! file -b "$exe" | grep -q stripped || "$objdump" -h "$exe" | grep -q '\.debug'; then
            fail "$name zip: ${entry%%:*} is not stripped"
        else
            pass "$name zip: ${entry%%:*} is a stripped $pe image, $(stat -c %s "$exe") bytes, importing only system DLLs"
        fi
    done
    sh tests/host_c/check_dll.sh "$(echo "$work"/zip/*/bin/qzhost.dll)" "$objdump" host/qzhost.def >"$work/dll.log" 2>&1 &&
        pass "$name zip: qzhost.dll exports exactly the names of qzhost.def" || { fail "$name zip: qzhost.dll's exports"; cat "$work/dll.log"; }
    # Microsoft's linker takes an import library of the DLL's machine whose
    # members name the DLL.
    lib=$(echo "$work"/zip/*/lib/qzhost.lib)
    if "$objdump" -f "$lib" | grep -q "file format pe-$libmachine" && "$objdump" -s "$lib" | grep -q 'qzhost.dll'; then
        pass "$name zip: qzhost.lib is an import library of qzhost.dll for $libmachine"
    else
        fail "$name zip: qzhost.lib is no $libmachine import library of qzhost.dll"
    fi
done

echo "install: $passes passed, $failures failed"
[ $failures -eq 0 ]
