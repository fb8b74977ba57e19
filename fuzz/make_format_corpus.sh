#!/bin/sh
# Writes the compressed decoder fuzzer's seeds into DIR: a short signal
# encoded by each format's reference encoder, mono and stereo, at a few
# rates. Needs sox, oggenc, opusenc, flac and lame (scripts/deps.sh test).
#   fuzz/make_format_corpus.sh DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for layout in 8000:1 44100:2 48000:2; do
    rate=${layout%:*}
    channels=${layout#*:}
    in=$work/in-$rate.wav
    sox -q -r "$rate" -n -r "$rate" -c "$channels" -b 16 "$in" synth 0.05 sine 440 gain -6
    oggenc -Q -o "$dir/vorbis-$rate.ogg" "$in"
    opusenc --quiet "$in" "$dir/opus-$rate.opus"
    flac -s -f -o "$dir/flac-$rate.flac" "$in"
    lame --quiet "$in" "$dir/mp3-$rate.mp3"
done
lame --quiet -t "$work/in-44100.wav" "$dir/mp3-no-header.mp3"
sox -q -r 48000 -n -r 48000 -c 2 -b 24 "$work/in24.wav" synth 0.05 sine 440 gain -6
flac -s -f -o "$dir/flac-24bit.flac" "$work/in24.wav"
