#!/bin/sh
# Checks a Windows executable as the product ships it: the kind of PE image
# that `file` reports, and an import table that names only the kernel and
# the C runtime, which every Windows installation has. The wave output
# library is bound at run time, so it must not be imported either.
#   check_pe.sh EXE OBJDUMP "EXPECTED FILE DESCRIPTION"
set -eu
exe=$1 objdump=$2 expected=$3

command -v file >/dev/null || { echo "check_pe: the 'file' program is missing (Debian package file)"; exit 1; }
kind=$(file -b "$exe")
case "$kind" in
  "$expected"*) echo "$exe: $kind" ;;
  *) echo "$exe: '$kind' is not '$expected'"; exit 1 ;;
esac

dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "$exe: no import table found"; exit 1; }
bad=0
for dll in $dlls; do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll) echo "  imports $dll" ;;
    *) echo "  imports $dll: only KERNEL32, msvcrt and api-ms-win-crt-* may be imported"; bad=1 ;;
  esac
done
exit $bad
