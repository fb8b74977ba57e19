#!/bin/sh
# qzhost.lib as Microsoft's toolchain sees it: a C program compiled for the
# MSVC target against the header, referring to every name of qzhost.def,
# links with lld-link against the library alone (no system library: an own
# entry point), under /SAFESEH on x86; the program then imports each of
# those names, undecorated, from qzhost.dll.
#   check_import_lib.sh QZHOST.LIB QZHOST.def INCLUDE_DIR x86|x64 WORK_DIR
lib=$1 def=$2 include=$3 machine=$4 work=$5
for tool in clang lld-link llvm-readobj; do
    command -v $tool >/dev/null || { echo "FAILED: $tool is missing (Debian packages clang, lld, llvm)"; exit 1; }
done
case $machine in
  x86) target=i686-pc-windows-msvc; seh=/safeseh ;;
  x64) target=x86_64-pc-windows-msvc; seh= ;;
  *) echo "usage: $0 QZHOST.LIB QZHOST.def INCLUDE_DIR x86|x64 WORK_DIR" >&2; exit 2 ;;
esac
names=$(sed -n 's/^ *\(qzhost_[a-z_0-9]*\)$/\1/p' "$def")
[ -n "$names" ] || { echo "FAILED: no names in $def"; exit 1; }

mkdir -p "$work"
{
    echo '#include <qzmusic/qzhost.h>'
    echo 'typedef void (*entry)(void);'
    echo 'static entry const used[] = {'
    for name in $names; do echo "    (entry)$name,"; done
    echo '};'
    echo 'int mainCRTStartup(void)'
    echo '{'
    echo '    return used[0] == 0;'
    echo '}'
} >"$work/uses_all.c"
# No C library here: the compiler's own headers, as for a freestanding
# program, give the header's standard types.
clang --target=$target -ffreestanding -std=c99 -Wall -Wextra -Werror -Wno-cast-function-type \
    -I"$include" -c "$work/uses_all.c" -o "$work/uses_all.obj" || { echo "FAILED: compiling for $target"; exit 1; }
if ! lld-link /nologo /machine:$machine $seh /nodefaultlib /entry:mainCRTStartup /subsystem:console \
        "$work/uses_all.obj" "$lib" /out:"$work/uses_all.exe"; then
    echo "FAILED: $(basename "$lib") does not link for $machine${seh:+ under $seh}"
    exit 1
fi
imported=$(llvm-readobj --coff-imports "$work/uses_all.exe" |
    awk '/Name: /{dll=$2} /Symbol: /{print dll, $2}' | sort)
expected=$(for name in $names; do echo "qzhost.dll $name"; done | sort)
if [ "$imported" != "$expected" ]; then
    echo "FAILED: the program's imports are not the $(echo "$names" | wc -l) names of $(basename "$def"):"
    echo "$imported" | sed 's/^/  /'
    exit 1
fi
echo "ok: $(basename "$lib") links for $machine${seh:+ under $seh}: $(echo "$names" | wc -l) names imported from qzhost.dll"
