#!/usr/bin/env bash
# The product as it is installed:
#   - the four .debs and the two Windows zips from scripts/package.sh,
#     lintian's errors and the manual pages' warnings;
#   - the .debs installed with apt, the end-to-end suite run against
#     /usr/bin/qzmusic, consumer hosts in C99, C++11 and C++17 built against
#     the shared and the static library with the CMake package and with
#     pkg-config, the Python module and the installed examples, then the
#     packages purged and each path they had installed checked gone;
#   - an install moved to another prefix and a DESTDIR staging copy, each
#     playing a file through its own qzmusic-host, the moved one through the
#     consumer hosts and the Python module too;
#   - the files in the two Windows zips, their programs and DLL stripped
#     images that pass the image check and carry the version, the DLL's
#     exports, its import library linked by Microsoft's kind of toolchain.
# Sound goes into capture sinks; each capture must hold the file's PCM,
# looped, byte for byte. Runs as root (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
root=$PWD

scripts/package.sh
packages=(qzmusic libqzhost2 libqzhost-dev python3-qzmusic)
debs=()
for package in "${packages[@]}"; do
    debs+=("$(ls build/packages/"$package"_*.deb)")
done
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

# The consumer hosts: language, compiler and its flags, source.
consumers="c99:gcc:-std=c99 -pedantic:consumer_host.c
c++11:g++:-std=c++11 -pedantic:consumer_host.cpp
c++17:g++:-std=c++17 -pedantic:consumer_host.cpp"

# The consumer hosts against the host library under PREFIX (empty: the
# system's), each built with the CMake package and with pkg-config, linked
# with the shared and with the static library, each playing the file for
# half a second through the player that its build found.
consumer_plays() {
    local name=$1 prefix=$2 out=$work/consumer-$1
    local pc_path="" ld_path=""
    if [ -n "$prefix" ]; then
        pc_path=$(dirname "$(find "$prefix" -name qzhost.pc)")
        ld_path=$(dirname "$(find "$prefix" -name libqzhost.so.2)")
    fi
    if cmake -S tests/consumer -B "$out/cmake" -G Ninja ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} >"$out.log" 2>&1 &&
        ninja -C "$out/cmake" >>"$out.log" 2>&1; then
        pass "$name: six hosts built with find_package(qzmusic)"
    else
        fail "$name: the consumers did not build with find_package"; cat "$out.log"
    fi
    local player language compiler flags source module link
    player=$(PKG_CONFIG_PATH=$pc_path pkg-config --variable=player qzhost)
    mkdir -p "$out/pkgconfig"
    while IFS=: read -r language compiler flags source; do
        for module in qzhost qzhost-static; do
            link=shared
            [ "$module" = qzhost ] || link=static
            # shellcheck disable=SC2046,SC2086
            if ! $compiler $flags -Wall -Wextra -Werror -DQZ_PLAYER="\"$player\"" -o "$out/pkgconfig/${language}_$link" \
                "tests/consumer/$source" $(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs $module) >>"$out.log" 2>&1; then
                fail "$name: the $language host did not build with pkg-config $module"; cat "$out.log"
            fi
        done
    done <<<"$consumers"
    local exe how
    for exe in "$out"/cmake/*_shared "$out"/cmake/*_static "$out"/pkgconfig/*; do
        [ -x "$exe" ] || continue
        how="$(basename "$(dirname "$exe")") $(basename "$exe")"
        case $exe in
        *_static) [[ $(ldd "$exe") != *libqzhost* ]] || fail "$name, $how: linked the shared library" ;;
        *_shared) [[ $(LD_LIBRARY_PATH=$ld_path ldd "$exe") == *libqzhost.so.2* ]] ||
            fail "$name, $how: did not link libqzhost.so.2" ;;
        esac
        local dir=$out/capture-${how/ /-}
        if ! LD_LIBRARY_PATH=$ld_path QZMUSIC_WAVE_OUT=capture:$dir "$exe" "$work/music.wav" 500; then
            fail "$name, $how: ended with an error"
        fi
        check_capture "$name, $how" "$dir"
    done
}

# The Python module under PREFIX (empty: the system's) plays the file, in
# Debian's python3.
python_plays() {
    local name=$1 prefix=$2 dir=$work/python-$1
    mkdir -p "$dir"
    if PYTHONPATH=${prefix:+$prefix/lib/python3/dist-packages} /usr/bin/python3 tests/python/play_test.py \
        "$work/music.wav" "$dir" $pcm_bytes >"$dir.log" 2>&1; then
        pass "$name: the Python module: $(tail -1 "$dir.log")"
    else
        fail "$name: the Python module"; cat "$dir.log"
    fi
    check_capture "$name, Python" "$dir"
}

echo "== The Debian packages: lintian, the manual pages"
for deb in "${debs[@]}"; do
    lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 && pass "lintian $(basename "$deb"): no error" ||
        { fail "lintian found errors in $(basename "$deb")"; cat "$work/lintian.log"; }
done
for page in build/linux/man/*.[0-9].gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] && pass "man -l $(basename "$page")" || fail "man -l $page: $warnings"
done

echo "== The Debian packages installed with apt"
# Packages of the same version left by a run that stopped half-way would
# make apt keep their files: these are purged first.
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${debs[@]/#/$root/}" >/dev/null
dpkg -L "${packages[@]}" | grep -v '^/\.$' | sort -u >"$work/installed"
[ "$(command -v qzmusic-host)" = /usr/bin/qzmusic-host ] && pass "installed: $(wc -l <"$work/installed") paths" ||
    fail "qzmusic-host is not on the PATH"
# In four programs side by side, as CTest runs the suite.
e2e_shards=()
for shard in 1 2 3 4; do
    build/linux/bin/e2e_tests --player /usr/bin/qzmusic --shard $shard/4 >"$work/e2e-$shard.log" 2>&1 &
    e2e_shards+=($!)
done
e2e_failed=0
for pid in "${e2e_shards[@]}"; do wait "$pid" || e2e_failed=1; done
e2e_summary=$(tail -qn1 "$work"/e2e-[1-4].log |
    awk '{ p += $1; f += $3; s += $5 } END { printf "%d passed, %d failed, %d skipped", p, f, s }')
if [ $e2e_failed -eq 0 ]; then
    pass "end-to-end suite against /usr/bin/qzmusic: $e2e_summary"
else
    fail "end-to-end suite against /usr/bin/qzmusic: $e2e_summary"; cat "$work"/e2e-[1-4].log
fi
play_with_tool deb /usr/bin/qzmusic-host /usr/lib/qzmusic/winmm.dll
consumer_plays deb ""
python_plays deb ""
# The installed examples, each playing the file for a second.
# shellcheck disable=SC2046
if gcc -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/example" /usr/share/doc/libqzhost-dev/examples/play.c \
    $(pkg-config --cflags --libs qzhost) >"$work/example.log" 2>&1; then
    QZMUSIC_WAVE_OUT=capture:$work/example-c "$work/example" "$work/music.wav" 1 100 >>"$work/example.log" 2>&1 ||
        { fail "the C example ended with an error"; cat "$work/example.log"; }
    check_capture "the C example" "$work/example-c"
else
    fail "the C example did not build"; cat "$work/example.log"
fi
QZMUSIC_WAVE_OUT=capture:$work/example-py /usr/bin/python3 /usr/share/doc/python3-qzmusic/examples/play.py "$work/music.wav" 1 100 \
    >"$work/example.log" 2>&1 || { fail "the Python example ended with an error"; cat "$work/example.log"; }
check_capture "the Python example" "$work/example-py"
while read -r path; do [ -d "$path" ] && echo "d $path" || echo "f $path"; done <"$work/installed" >"$work/kinds"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 purge -y -qq "${packages[@]}" >/dev/null
left=0
while read -r kind path; do
    [ -e "$path" ] || continue
    # A folder that other packages share stays, as it should.
    if [ "$kind" = d ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
    echo "  left after purge: $path"
    left=$((left + 1))
done <"$work/kinds"
[ $left -eq 0 ] && pass "purged: nothing they installed is left" || fail "purge left $left paths"

echo "== A moved install and a staged copy"
cmake --install build/linux --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
play_with_tool moved "$work/moved/bin/qzmusic-host" "$work/moved/lib/qzmusic/winmm.dll"
consumer_plays moved "$work/moved"
python_plays moved "$work/moved"
DESTDIR=$work/stage cmake --install build/linux --prefix /opt/qzmusic >/dev/null
play_with_tool staged "$work/stage/opt/qzmusic/bin/qzmusic-host" "$work/stage/opt/qzmusic/lib/qzmusic/winmm.dll"

echo "== The Windows zips"
# Each zip: the same files, and its programs and DLLs stripped images of
# its machine that import only system DLLs and carry the zip's version; the
# host DLL exports exactly the host library's names, and a program compiled
# for the MSVC target links against qzhost.lib under /SAFESEH.
cat >"$work/zip-expected" <<'LIST'
LICENSE
README-windows.txt
bin/libsndfile.dll
bin/qzhost.dll
bin/qzmusic-decode.exe
bin/qzmusic-host.exe
bin/qzmusic.exe
include/qzmusic/music_ctl.h
include/qzmusic/qzhost.h
lib/libqzhost.dll.a
lib/qzhost.def
lib/qzhost.lib
licenses/flac/COPYING.Xiph
licenses/flac/copyright
licenses/lame/COPYING
licenses/lame/copyright
licenses/libogg/COPYING
licenses/libogg/copyright
licenses/libsndfile/COPYING
licenses/libsndfile/copyright
licenses/libvorbis/COPYING
licenses/libvorbis/copyright
licenses/mpg123/COPYING
licenses/mpg123/copyright
licenses/opus/COPYING
licenses/opus/copyright
LIST
for arch in "win32:i686:PE32:Intel 80386:i386:x86" "win64:x86_64:PE32+:x86-64:x86-64:x64"; do
    IFS=: read -r name triplet pe machine libmachine msmachine <<<"$arch"
    zip=$(ls build/packages/qzmusic-*-"$name".zip)
    version=$(basename "$zip" "-$name.zip")
    version=${version#qzmusic-}
    objdump=$triplet-w64-mingw32-objdump
    unzip -Z1 "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | LC_ALL=C sort >"$work/zip-files"
    diff -u "$work/zip-expected" "$work/zip-files" && pass "$name zip: the expected files" || fail "$name zip: other files"
    rm -rf "$work/zip"
    unzip -q "$zip" -d "$work/zip"
    for entry in "qzmusic.exe:executable (GUI):" "qzmusic-host.exe:executable (console):shell32.dll" \
                 "qzhost.dll:executable (DLL) (console):" \
                 "libsndfile.dll:executable (DLL) (console):shlwapi.dll" \
                 "qzmusic-decode.exe:executable (console):shell32.dll libsndfile.dll"; do
        IFS=: read -r file kind also <<<"$entry"
        exe=$(echo "$work"/zip/*/bin/"$file")
        if ! sh tests/windows/check_pe.sh "$exe" "$objdump" "$pe $kind $machine" "$also" >"$work/pe.log" 2>&1; then
            fail "$name zip: ${entry%%:*} fails the image check"; cat "$work/pe.log"
        elif ! file -b "$exe" | grep -q stripped || "$objdump" -h "$exe" | grep -q '\.debug'; then
            fail "$name zip: ${entry%%:*} is not stripped"
        elif [ "$file" = libsndfile.dll ]; then
            # The decoding library is built as its own sources make it,
            # with no version resource of ours.
            pass "$name zip: $file is a stripped $pe image, $(stat -c %s "$exe") bytes, importing only system DLLs"
        elif ! python3 tests/windows/check_version.py "$exe" "$version" >"$work/pe.log" 2>&1; then
            fail "$name zip: $file has no version resource of $version"; cat "$work/pe.log"
        else
            pass "$name zip: $file is a stripped $pe image of version $version, $(stat -c %s "$exe") bytes, importing only system DLLs"
        fi
    done
    sh tests/host_c/check_dll.sh "$(echo "$work"/zip/*/bin/qzhost.dll)" "$objdump" host/qzhost.def >"$work/dll.log" 2>&1 &&
        pass "$name zip: qzhost.dll exports exactly the names of qzhost.def" || { fail "$name zip: qzhost.dll's exports"; cat "$work/dll.log"; }
    # Microsoft's linker takes an import library of the DLL's machine whose
    # members name the DLL.
    lib=$(echo "$work"/zip/*/lib/qzhost.lib)
    if [[ $("$objdump" -f "$lib") == *"file format pe-$libmachine"* && $("$objdump" -s "$lib") == *qzhost.dll* ]]; then
        pass "$name zip: qzhost.lib is an import library of qzhost.dll for $libmachine"
    else
        fail "$name zip: qzhost.lib is no $libmachine import library of qzhost.dll"
    fi
    sh tests/host_c/check_import_lib.sh "$lib" host/qzhost.def "$(echo "$work"/zip/*/include)" $msmachine \
        "$work/import-$name" >"$work/lib.log" 2>&1 &&
        pass "$name zip: a program for Microsoft's toolchain links with qzhost.lib and the zip's headers" ||
        { fail "$name zip: qzhost.lib does not link for Microsoft's toolchain"; cat "$work/lib.log"; }
    cmp -s "$(echo "$work"/zip/*/lib/qzhost.def)" host/qzhost.def && pass "$name zip: lib/qzhost.def is the DLL's export list" ||
        fail "$name zip: lib/qzhost.def is not host/qzhost.def"
done

echo "install: $passes passed, $failures failed"
[ $failures -eq 0 ]
