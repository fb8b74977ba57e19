#!/usr/bin/env bash
# Builds the packages from release builds of their own and leaves them in
# build/packages/:
#   qzmusic_VERSION_amd64.deb          the Linux player, tool, wave output library, manual pages
#   libqzhost2_VERSION_amd64.deb       the shared host library
#   libqzhost-dev_VERSION_amd64.deb    its headers, static library, CMake package, pkg-config modules
#   python3-qzmusic_VERSION_all.deb    the Python module over the shared library
#   qzmusic-VERSION-win32.zip    the 32-bit Windows player, tool and host DLL
#   qzmusic-VERSION-win64.zip    the same for 64-bit Windows
# The Linux build takes Debian's hardening flags, as a Debian package build
# does; CPack strips the programs and the wave output library.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
out=build/packages

scripts/deps.sh package

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Release builds carry no debug sections: -g is left out of Debian's flags.
cxxflags="$(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /') $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
release=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQZ_BENCH=OFF)

cmake -S . -B build/package-linux "${release[@]}" -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
ninja -C build/package-linux -j "$jobs" >/dev/null
(cd build/package-linux && cpack -G DEB >/dev/null)
# What CPack can't say: the shared library's package is Multi-Arch: same,
# so that the library of several architectures can be installed side by
# side, and has ldconfig run through dpkg's trigger rather than by scripts;
# the player's package needs no ldconfig at all (its one library is the
# player's own, outside the linker's paths).
repack() {
    local deb=$1 dir=build/package-linux/repack
    rm -rf "$dir"
    dpkg-deb -R "$deb" "$dir"
    rm -f "$dir/DEBIAN/postinst" "$dir/DEBIAN/postrm"
    if [ "$2" = library ]; then
        sed -i '/^Architecture:/a Multi-Arch: same' "$dir/DEBIAN/control"
        echo "activate-noawait ldconfig" >"$dir/DEBIAN/triggers"
    fi
    dpkg-deb --root-owner-group -Zxz -b "$dir" "$deb" >/dev/null
    rm -rf "$dir"
}
repack "$(ls build/package-linux/packages/libqzhost2_*.deb)" library
repack "$(ls build/package-linux/packages/qzmusic_*.deb)" player

for build in win32:i686 win64:x86_64; do
    dir=build/package-${build%%:*}
    cmake -S . -B "$dir" "${release[@]}" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-${build#*:}.cmake" >/dev/null
    ninja -C "$dir" -j "$jobs" >/dev/null
    (cd "$dir" && cpack -G ZIP >/dev/null)
done

rm -rf "$out"
mkdir -p "$out"
cp build/package-linux/packages/*.deb build/package-win32/packages/*.zip build/package-win64/packages/*.zip "$out"/
ls -l "$out"
