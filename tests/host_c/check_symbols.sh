#!/bin/sh
# What the host library shows a program that links it: the shared library
# exports exactly the names of qzhost.def and carries its SONAME, and the
# static library defines no global name but those.
#   check_symbols.sh NM READELF LIBQZHOST.so LIBQZHOST.a QZHOST.def
nm=$1 readelf=$2 so=$3 archive=$4 def=$5
status=0
expected=$(sed -n 's/^ *\(qzhost_[a-z_]*\)$/\1/p' "$def" | sort)

exported=$("$nm" -D --defined-only "$so" | awk '{print $3}' | sort)
if [ "$exported" = "$expected" ]; then
    echo "ok: $so exports the $(echo "$expected" | wc -l) names of $(basename "$def") and nothing else"
else
    echo "FAILED: $so exports other names than $(basename "$def"):"
    echo "$expected" >"${TMPDIR:-/tmp}/qzhost-expected.$$"
    echo "$exported" | diff "${TMPDIR:-/tmp}/qzhost-expected.$$" - | sed 's/^/  /'
    rm -f "${TMPDIR:-/tmp}/qzhost-expected.$$"
    status=1
fi

soname=$("$readelf" -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
if [ "$soname" = libqzhost.so.2 ]; then
    echo "ok: SONAME $soname"
else
    echo "FAILED: SONAME '$soname', not libqzhost.so.2"
    status=1
fi

# Global definitions: upper-case kinds other than U (undefined).
globals=$("$nm" -g --defined-only "$archive" | awk 'NF == 3 {print $3}' | sort -u)
others=$(echo "$globals" | grep -v '^qzhost_' || true)
if [ -z "$others" ] && [ "$globals" = "$expected" ]; then
    echo "ok: $(basename "$archive") defines only the qzhost_ names globally"
else
    echo "FAILED: $(basename "$archive") defines other global names:"
    echo "$others" | head -20 | sed 's/^/  /'
    status=1
fi
exit $status
