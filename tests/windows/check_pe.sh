#!/bin/sh
# Checks a Windows executable as the product ships it: the kind of PE image
# that `file` reports, and an import table that names only the kernel and
# the C runtime, which every Windows installation has. The wave output
# library is bound at run time, so it must not be imported either. A program
# may be allowed further system DLLs by name (the host tool takes its
# arguments in UTF-8 through shell32).
#   check_pe.sh EXE OBJDUMP "EXPECTED FILE DESCRIPTION" ["DLL..."]
set -eu
exe=$1 objdump=$2 expected=$3 also=$(echo "${4:-}" | tr 'A-Z' 'a-z')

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
  name=$(echo "$dll" | tr 'A-Z' 'a-z')
  case $name in
    kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll) echo "  imports $dll" ;;
    *) case " $also " in
         *" $name "*) echo "  imports $dll" ;;
         *) echo "  imports $dll: only KERNEL32, msvcrt, api-ms-win-crt-* and ${also:-nothing else} may be imported"; bad=1 ;;
       esac ;;
  esac
done
exit $bad
