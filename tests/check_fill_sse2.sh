#!/bin/sh
# Passes when the fill's object in the player's core library uses SSE
# registers: its volume loops are vectorised as in the shipped player.
#   check_fill_sse2.sh OBJDUMP ARCHIVE
"$1" -d "$2" | awk '
    / file format / { fill = ($1 ~ /^fill\.cpp\./) }
    fill && /%xmm/ { n++ }
    END { print n + 0 " SSE instructions in the fill"; exit n == 0 }'
