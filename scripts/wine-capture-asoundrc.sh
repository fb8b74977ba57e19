#!/bin/sh
# Prints the ALSA configuration under which Wine's sound is checked: the
# default device converts Wine's output to the fixtures' format and writes it
# to FILE as raw samples, then drops it.
#   scripts/wine-capture-asoundrc.sh FILE >"$HOME/.asoundrc"
cat <<EOF
pcm.!default {
    type plug
    slave {
        pcm "qzcapture"
        format S16_LE
        rate 44100
        channels 2
    }
}
pcm.qzcapture {
    type file
    slave.pcm "null"
    file "$1"
    format "raw"
}
EOF
