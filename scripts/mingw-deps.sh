#!/usr/bin/env bash
# Cross-builds the decoding libraries of the Windows builds from Debian's
# own source packages (the versions that the Linux build uses), so that
# qzmusic-decode.exe reads Ogg Vorbis, Opus, FLAC and MP3 as the Linux
# decoder does:
#   build/mingw-deps/<triplet>/   include/, lib/ (static archives, the
#                                 import library), lib/pkgconfig, lib/cmake,
#                                 bin/libsndfile.dll, licenses/<source package>/
#   scripts/mingw-deps.sh [i686|x86_64]...   (default: both, side by side)
#
# libsndfile is the one DLL: it holds libogg, libvorbis, opus and FLAC (BSD)
# and mpg123 and lame (LGPL) statically, and is LGPL itself. Shipped beside
# qzmusic-decode.exe, every LGPL part can be replaced by a rebuild of that
# one file, which static linking into the program would not allow. lame is
# built only because libsndfile's MPEG support insists on it (it would
# write MP3); the decoder never encodes.
#
# The sources come from a private apt list of Debian's deb-src (the same
# mirror and suite as the machine's own sources); the machine's apt setup
# is left as it is. A prefix whose stamp matches this script's hash (which
# holds the versions below) is kept as it is. Each prefix built is also kept
# outside the work tree, in the user's cache ($QZ_BUILD_CACHE, else
# ~/.cache/qzmusic-build/mingw-deps), where a fresh clone on the same machine
# takes it from instead of building it again.
set -euo pipefail
cd "$(dirname "$0")/.."

# The source packages, at the versions of Debian 12 that the Linux build
# links (libsndfile1, libvorbis0a, libopus0, libflac12, libmpg123-0).
sources=(libogg=1.3.5-3 libvorbis=1.3.7-1 opus=1.3.1-3 flac=1.4.2+ds-2
         mpg123=1.31.2-1+deb12u1 lame=3.100-6 libsndfile=1.2.0-1+deb12u1)

root=$PWD/build/mingw-deps
jobs=${JOBS:-1}
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(i686 x86_64)
stamp=$(sha256sum "$0" | cut -d' ' -f1)

cache=${QZ_BUILD_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/qzmusic-build}/mingw-deps

todo=()
for arch in "${arches[@]}"; do
    case $arch in i686|x86_64) ;; *) echo "usage: $0 [i686|x86_64]..." >&2; exit 2 ;; esac
    host=$arch-w64-mingw32
    [ "$(cat "$root/$host/.stamp" 2>/dev/null)" != "$stamp" ] || continue
    if [ "$(cat "$cache/$host/.stamp" 2>/dev/null)" = "$stamp" ]; then
        rm -rf "$root/$host" && mkdir -p "$root" && cp -a "$cache/$host" "$root/$host" &&
            echo "decoding libraries for $arch taken from $cache" && continue
    fi
    todo+=("$arch")
done
[ ${#todo[@]} -gt 0 ] || exit 0

fetch() {
    local dl=$root/src/download apt=$root/src/apt
    if [ "$(cat "$dl/.stamp" 2>/dev/null)" = "${sources[*]}" ]; then
        return
    fi
    rm -rf "$dl" "$apt"
    mkdir -p "$dl" "$apt/lists/partial" "$apt/cache/archives/partial"
    # The mirror and suites of the machine's own sources (Debian 12).
    local mirror=http://deb.debian.org/debian security=http://deb.debian.org/debian-security
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    {
        echo "deb-src [signed-by=$keyring] $mirror bookworm main"
        echo "deb-src [signed-by=$keyring] $mirror bookworm-updates main"
        echo "deb-src [signed-by=$keyring] $security bookworm-security main"
    } >"$apt/sources.list"
    local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
                -o APT::Sandbox::User=root -qq)
    apt-get "${opts[@]}" update
    # The mirror may lack an upstream signature (.asc) that a .dsc lists; apt
    # has checked every file it fetched against the signed index, so what
    # matters is that each package unpacks below.
    (cd "$dl" && apt-get "${opts[@]}" source --download-only "${sources[@]}" >/dev/null 2>&1) || true
    local s
    for s in "${sources[@]}"; do
        local dsc="$dl/${s%%=*}_${s#*=}.dsc"
        [ -f "$dsc" ] || { echo "could not fetch the source package $s" >&2; exit 1; }
    done
    echo "${sources[*]}" >"$dl/.stamp"
    rm -rf "$apt"
}

# Unpacks a source package with Debian's patches applied into WORK/NAME
# and prints that folder. Its licence goes with what is built from it:
# Debian's copyright file and the upstream text (for FLAC that of the
# library; its other texts cover its programs and documents).
unpack() {
    local name=$1 work=$2 prefix=$3 s text=COPYING
    [ "$name" != flac ] || text=COPYING.Xiph
    for s in "${sources[@]}"; do
        [ "${s%%=*}" = "$name" ] || continue
        dpkg-source --no-check -x "$root/src/download/${name}_${s#*=}.dsc" "$work/$name" >/dev/null
        mkdir -p "$prefix/licenses/$name"
        cp "$work/$name/debian/copyright" "$work/$name/$text" "$prefix/licenses/$name/"
        echo "$work/$name"
    done
}

build_arch() {
    local arch=$1 host=$1-w64-mingw32
    local prefix=$root/$host work=$root/work/$host
    rm -rf "$prefix" "$work"
    mkdir -p "$prefix" "$work"
    # The project's toolchain file, with the prefix as a place to find what
    # the earlier libraries installed.
    cat >"$work/toolchain.cmake" <<EOF
include("$PWD/cmake/mingw-$arch.cmake")
list(APPEND CMAKE_FIND_ROOT_PATH "$prefix")
EOF
    export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
    local cmake_args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake"
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
    cmake_lib() {
        local src=$1; shift
        cmake -S "$src" -B "$src/build" "${cmake_args[@]}" "$@" >/dev/null
        ninja -C "$src/build" -j "$jobs" install >/dev/null
    }
    local autotools_args=(--host="$host" --prefix="$prefix" --disable-shared --enable-static)

    cmake_lib "$(unpack libogg "$work" "$prefix")" -DINSTALL_DOCS=OFF
    cmake_lib "$(unpack libvorbis "$work" "$prefix")"
    cmake_lib "$(unpack flac "$work" "$prefix")" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF \
        -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF

    # Float decoding with custom modes, as Debian builds it for x86 (its
    # release tarball lacks the files of its CMake build). Its configure
    # would add _FORTIFY_SOURCE, whose checks MinGW takes from a library
    # (libssp) that the DLL would then need: it is defined to 0 first.
    local src cpu=()
    src=$(unpack opus "$work" "$prefix")
    (cd "$src" && ./configure "${autotools_args[@]}" --enable-custom-modes --disable-doc \
        --disable-extra-programs --disable-stack-protector CPPFLAGS=-D_FORTIFY_SOURCE=0 \
        CFLAGS=-O2 >/dev/null &&
        make -j "$jobs" >/dev/null && make install >/dev/null)

    # Debian's choice of mpg123's decoder for i386 (x86_dither); the default
    # one elsewhere. Its build knows no switch for the library alone: the
    # install targets are given it as their lists.
    [ "$arch" != i686 ] || cpu=(--with-cpu=x86_dither)
    src=$(unpack mpg123 "$work" "$prefix")
    (cd "$src" && ./configure "${autotools_args[@]}" "${cpu[@]}" CFLAGS=-O2 >/dev/null &&
        make -j "$jobs" lib_LTLIBRARIES=src/libmpg123/libmpg123.la \
            nodist_include_HEADERS=src/libmpg123/mpg123.h pkgconfig_DATA=libmpg123.pc \
            install-libLTLIBRARIES install-nodist_includeHEADERS install-includeHEADERS \
            install-pkgconfigDATA >/dev/null)

    src=$(unpack lame "$work" "$prefix")
    (cd "$src" && ./configure "${autotools_args[@]}" --disable-frontend --disable-decoder \
        --disable-gtktest CFLAGS=-O2 >/dev/null &&
        make -C libmp3lame -j "$jobs" >/dev/null &&
        make -C libmp3lame install >/dev/null && make -C include install >/dev/null)

    # The one DLL, with what it links held inside it; the GCC runtime too,
    # so that it needs nothing beyond the system's own DLLs. FLAC's
    # declarations are those of its static library.
    cmake_lib "$(unpack libsndfile "$work" "$prefix")" -DBUILD_SHARED_LIBS=ON \
        -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF \
        -DINSTALL_MANPAGES=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON \
        -DENABLE_EXPERIMENTAL=OFF -DENABLE_STATIC_RUNTIME=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_Speex=ON -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON \
        -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" \
        -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc -s" \
        -DCMAKE_C_STANDARD_LIBRARIES="-lshlwapi -lkernel32 -luser32 -ladvapi32"
    [ -f "$prefix/bin/libsndfile.dll" ] || { echo "libsndfile.dll was not built" >&2; return 1; }

    rm -rf "$prefix/share" "$work"
    echo "$stamp" >"$prefix/.stamp"
    # Kept for the next clone; a copy that can't be made costs only time.
    mkdir -p "$cache" && rm -rf "$cache/$host.new" && cp -a "$prefix" "$cache/$host.new" &&
        rm -rf "$cache/$host" && mv "$cache/$host.new" "$cache/$host" || true
}

fetch
started=$SECONDS
pids=()
for arch in "${todo[@]}"; do
    log=$root/$arch.log
    (set -x; build_arch "$arch") >"$log" 2>&1 &
    pids+=("$!:$arch")
done
status=0
for p in "${pids[@]}"; do
    if ! wait "${p%%:*}"; then
        echo "building the decoding libraries for ${p#*:} failed; the end of $root/${p#*:}.log:" >&2
        tail -n 30 "$root/${p#*:}.log" >&2
        status=1
    fi
done
[ $status -ne 0 ] || echo "decoding libraries for ${todo[*]} built in $((SECONDS - started)) s"
exit $status
