#!/bin/sh
# Passes when the fill's object in the player's core library uses SSE
# registers: its volume loops are vectorised as in the shipped player.
# Skipped (77) in a sanitizer build, whose checks keep the loops scalar.
#   check_fill_sse2.sh OBJDUMP ARCHIVE
"$1" -dr "$2" | awk '
    /file format/ { fill = ($1 ~ /(^|\()fill\.cpp\./) }
    fill && /%xmm/ { n++ }
    fill && /__(asan|ubsan)_/ { sanitized = 1 }
    END {
        if (sanitized) { print "a sanitizer build: the fill is not vectorised"; exit 77 }
        print n + 0 " SSE instructions in the fill"; exit n == 0
    }'
