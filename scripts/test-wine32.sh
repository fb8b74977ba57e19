#!/usr/bin/env bash
# The 32-bit Windows build, the product itself, executed: the i686
# end-to-end tests, the real qzmusic.exe, a C program on qzhost.dll and the
# decoding library (on music made here by Debian's encoders) under
# Debian's wine32, in an i386 virtual machine (scripts/i386-vm.sh), with the
# checks of the wine64 run in scripts/test-windows.sh: no display, no sound
# card, Wine's sound through ALSA into a raw file that the playback cases
# compare byte for byte, with silence inside the stream allowed, since the
# guest keeps no real time.
#
# Wine and the i386 libraries it needs are Debian's packages, fetched as for
# an empty system and unpacked, not installed; the unpacked tree is kept as
# an archive in build/i386-vm/cache.
#   scripts/test-wine32.sh [E2E TEST NAME...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
. "$root/scripts/i386-vm.sh"
started=$(date +%s.%N)

build=$root/build/win32
"$root/scripts/mingw-deps.sh" i686
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
ninja -C "$build" -j "$jobs" >/dev/null

# Wine's packages unpacked into one archive for the guest, made once per set
# of packages.
debs=$(vm_fetch_closure wine32:i386)
wine_cpio=$vm_cache/wine32-$(printf '%s\n' "$debs" | md5sum | cut -c1-12).cpio.zst
if [ ! -s "$wine_cpio" ]; then
    unpacked=$vm_dir/wine32-unpacked
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    for deb in $debs; do
        dpkg-deb -x "$deb" "$unpacked"
    done
    rm -rf "$unpacked"/usr/share/{doc,man,locale,lintian,bug}
    # The one step of libwine's install script that matters here: Wine's
    # builtin zlib1.dll, made from the MinGW one with Wine's builtin mark.
    in=$unpacked/usr/i686-w64-mingw32/lib/zlib1.dll
    out=$unpacked/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll
    {
        head -c 64 "$in"
        printf 'Wine builtin DLL'
        head -c 16 /dev/zero
        tail -c +97 "$in"
    } >"$out"
    # Compressed: the guest's firmware doesn't load an initramfs this large
    # as it is.
    (cd "$unpacked" && find . -mindepth 1 | cpio -o -H newc --quiet) | zstd -q -T0 >"$wine_cpio.part"
    mv "$wine_cpio.part" "$wine_cpio"
    rm -rf "$unpacked"
fi
echo "wine32: $(printf '%s\n' "$debs" | wc -l) packages, $(du -cm $debs | tail -1 | cut -f1) MB; ready in $(vm_elapsed "$started") s"

tree=$vm_dir/wine32-root
vm_root "$tree"
mkdir -p "$tree/root/win32"
cp "$build"/bin/*.exe "$build"/bin/*.dll "$tree/root/win32/"
cp "$build/stuck-system/winmm.dll" "$tree/root/win32/stuck-winmm.dll"
[ $# -gt 0 ] || sh "$root/tests/sndfile/make_fixtures.sh" "$tree/root/decode"
# Wine converts Windows file names into the Unix locale's character set; in
# the guest's bare C locale that is ASCII, and a file name outside it could
# not be made. The C.UTF-8 locale comes from Debian's libc-bin.
dpkg-deb --fsys-tarfile "$(vm_fetch libc-bin:i386)" | tar -x -C "$tree" ./usr/lib/locale/C.utf8
[ $# -eq 0 ] || printf '%q ' "$@" >"$tree/root/e2e-args"
# The compressed music and its reference decodes, made on this side by the
# Linux encoders and decoders, for a build that has its decoder.
if [ -f "$build/bin/qzmusic-decode.exe" ]; then
    "$root/scripts/make-format-fixtures.sh" "$tree/root/format-fixtures"
    echo 'Z:\root\format-fixtures' >"$tree/root/format-fixtures.path"
fi
"$root/scripts/wine-capture-asoundrc.sh" /root/wine/device.raw >"$tree/root/.asoundrc"
cat >"$tree/stage.sh" <<'EOF'
work=/root/wine
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINESERVER=/usr/lib/wine/wineserver32
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export QZMUSIC_DEVICE_CAPTURE='Z:\root\wine\device.raw' LANG=C.UTF-8
mkdir -p $work
start=$(date +%s)
# The prefix is made by the first program run in it, and that session ends,
# as in scripts/test-windows.sh: an explicit "wineboot -i" would start a
# second service manager, which later costs a program's first wave output
# open the service manager's 10 s time-out. The prefix is judged by its
# registry, not by that program's status, which the slow initialisation
# under emulation may spoil.
/usr/lib/wine/wine cmd /c exit >$work/wineboot.log 2>&1
made=$?
$WINESERVER -w
if [ ! -s $WINEPREFIX/system.reg ] ||
   ! /usr/lib/wine/wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >>$work/wineboot.log 2>&1; then
    cat $work/wineboot.log
    echo "first program's status $made; $(ls $WINEPREFIX 2>&1)"
    echo "prefix=failed" >&3
    exit
fi
# The stuck-device case, set up as in scripts/test-windows.sh: the stuck
# library in the system's place, bound only by a copy of the player named
# qzmusic-stuck.exe through its own override.
cp /root/win32/stuck-winmm.dll $WINEPREFIX/drive_c/windows/system32/winmm.dll
cp /root/win32/qzmusic.exe $work/qzmusic-stuck.exe
/usr/lib/wine/wine reg add 'HKCU\Software\Wine\AppDefaults\qzmusic-stuck.exe\DllOverrides' /v winmm /d native /f \
    >>$work/wineboot.log 2>&1 || { cat $work/wineboot.log; echo "prefix=failed" >&3; exit; }
export QZ_STUCK_PLAYER='Z:\root\wine\qzmusic-stuck.exe'
[ -f /root/format-fixtures.path ] && export QZ_FORMAT_FIXTURES="$(cat /root/format-fixtures.path)"
echo "wine prefix ready in $(( $(date +%s) - start )) s (first program's status $made)"
start=$(date +%s)
# Into a file: on a terminal, Wine's console would draw the output.
# Under full emulation the player's buffers may come late, and Wine then
# plays silence: --emulated lets the captures hold it inside the stream.
eval "timeout 600 /usr/lib/wine/wine /root/win32/e2e_tests.exe --emulated $(cat /root/e2e-args 2>/dev/null)" >$work/e2e.out 2>&1
code=$?
cat $work/e2e.out
results="e2e_tests=$code $(( $(date +%s) - start ))s"
# A C program on qzhost.dll, through its import library, playing on the
# default device, as in scripts/test-windows.sh.
if [ ! -s /root/e2e-args ]; then
    timeout 300 /usr/lib/wine/wine /root/win32/dll_host.exe --emulated 'Z:\root\wine' >$work/dll_host.out 2>&1
    code=$?
    cat $work/dll_host.out
    results="$results dll_host=$code"
    # The decoding library against Debian's reference decoders, as in
    # scripts/test-windows.sh.
    timeout 300 /usr/lib/wine/wine /root/win32/sndfile_check.exe 'Z:\root\decode' >$work/sndfile.out 2>&1
    code=$?
    cat $work/sndfile.out
    results="$results sndfile_check=$code"
fi
# One line: the runner reads the first line of results.
echo "$results" >&3
EOF

kernel=$(vm_kernel)
booted=$(date +%s.%N)
# Wine's files (735 MB unpacked) don't fit in the kernel's low memory, and
# Wine copies its DLLs into the prefix, so the guest holds them twice: this
# guest has high memory, and a kernel fault that comes with it is met by a
# second boot.
vm_memory=3G
# One vCPU: Wine's processes wait on each other (wineserver) all the time,
# and with two vCPUs on a machine whose other core is busy each such wait
# also waits for the other vCPU's host thread to be scheduled. With two, a
# busy core made the stage 2.5 to 4 times slower (the prefix 230 s against
# 56 s); with one it takes the same time loaded or not, and unloaded no
# longer than with two.
vm_smp=1
results=$(vm_run wine32 "$tree" 900 "$kernel" "$wine_cpio") || exit 1
echo "wine32: $results; VM $(vm_elapsed "$booted") s, stage $(vm_elapsed "$started") s"
case " $results " in
    *" e2e_tests=0 "*) ;;
    *) echo "wine32: the i686 end-to-end tests failed" >&2; exit 1 ;;
esac
if [ $# -eq 0 ] && [[ " $results " != *" dll_host=0 "* ]]; then
    echo "wine32: the C program on qzhost.dll failed" >&2
    exit 1
fi
if [ $# -eq 0 ] && [[ " $results " != *" sndfile_check=0 "* ]]; then
    echo "wine32: the decoding library differs from the reference decoders" >&2
    exit 1
fi
