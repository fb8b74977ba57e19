#!/bin/sh
# The pkg-config modules as the development files install them: staged for
# /usr (the Debian package), they name /usr/include and the library folder
# as they are, so that pkg-config leaves its system's folders out of the
# flags; installed under another prefix and then moved, they find the
# moved tree's header and library.
#   pkgconfig_test.sh BUILD LIBDIR WORK
set -eu
build=$1 libdir=$2 work=$3
rm -rf "$work"
failures=0
check() {
    if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: '$2', expected '$3'"; failures=$((failures + 1)); fi
}

DESTDIR=$work/stage cmake --install "$build" --prefix /usr --component dev >/dev/null
system=$work/stage/usr/$libdir/pkgconfig
for module in qzhost qzhost-static; do
    check "$module in /usr: includedir" "$(PKG_CONFIG_PATH=$system pkg-config --variable=includedir $module)" /usr/include
    check "$module in /usr: libdir" "$(PKG_CONFIG_PATH=$system pkg-config --variable=libdir $module)" "/usr/$libdir"
    check "$module in /usr: the player" "$(PKG_CONFIG_PATH=$system pkg-config --variable=player $module)" /usr/bin/qzmusic
    check "$module in /usr: no flag for a system folder" \
        "$(PKG_CONFIG_PATH=$system pkg-config --cflags $module | sed 's/ *$//')" ""
done
check "qzhost in /usr: the link" "$(PKG_CONFIG_PATH=$system pkg-config --libs qzhost | sed 's/ *$//')" -lqzhost

cmake --install "$build" --prefix "$work/first" --component dev >/dev/null
mv "$work/first" "$work/moved"
moved=$work/moved/$libdir/pkgconfig
includedir=$(PKG_CONFIG_PATH=$moved pkg-config --variable=includedir qzhost)
check "moved: the header found" "$(cd "$includedir" && ls qzmusic/qzhost.h)" qzmusic/qzhost.h
check "moved: -I names it" "$(PKG_CONFIG_PATH=$moved pkg-config --cflags qzhost | sed 's/ *$//')" "-I$includedir"
libdir_found=$(PKG_CONFIG_PATH=$moved pkg-config --variable=libdir qzhost-static)
check "moved: the static library found" "$(cd "$libdir_found" && ls libqzhost.a)" libqzhost.a
[ $failures -eq 0 ]
