#!/bin/sh
# qzhost.dll as it ships: it exports exactly the names of qzhost.def,
# undecorated, and imports only system DLLs (check_pe.sh's rule).
#   check_dll.sh QZHOST.DLL OBJDUMP QZHOST.def
dll=$1 objdump=$2 def=$3
status=0
expected=$(sed -n 's/^ *\(qzhost_[a-z_]*\)$/\1/p' "$def" | sort)
# The export table's name list: "[ordinal] name" lines after its heading.
exported=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] \(.*\)$/\1/p' | sort)
if [ "$exported" = "$expected" ]; then
    echo "ok: $(basename "$dll") exports the $(echo "$expected" | wc -l) names of $(basename "$def") and nothing else"
else
    echo "FAILED: $(basename "$dll") exports:"
    echo "$exported" | sed 's/^/  /'
    status=1
fi
dlls=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
for name in $dlls; do
    case $(echo "$name" | tr 'A-Z' 'a-z') in
      kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll) echo "ok: imports $name" ;;
      *) echo "FAILED: imports $name, not a system DLL"; status=1 ;;
    esac
done
exit $status
