#!/bin/sh
# Writes the compressed music the end-to-end cases play into DIR: the same
# generated signal encoded by each format's reference encoder, the
# reference decoder's output of each file (NAME.ref.wav), and the encoders'
# inputs. Made on Linux, so that the Windows builds' runs under Wine compare
# against decodes that Linux programs made.
#   scripts/make-format-fixtures.sh DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
cd "$dir"

# 1.5 s and a bit: no multiple of any codec's frame. Tones that glide, and
# noise, so that no stretch repeats and a misplaced loop shows.
synth() { # RATE CHANNELS FRAMES OUT
    sox -q -r "$1" -n -r "$1" -c "$2" -b 16 "$4" synth "$3"s sine 300-2400 sine 3150 whitenoise \
        remix -m 1,2v0.3,3v0.05 $(if [ "$2" = 2 ]; then echo 1,2v0.5,3v0.05; fi) gain -3
}
synth 44100 2 66150 input-44100.wav
synth 48000 2 72001 input-48000.wav
synth 22050 1 33077 input-22050-mono.wav

oggenc -Q -o vorbis.ogg input-44100.wav
oggenc -Q -o vorbis-mono.ogg input-22050-mono.wav
opusenc --quiet input-48000.wav opus.opus
flac -s -f -o flac.flac input-44100.wav
lame --quiet input-44100.wav mp3.mp3

oggdec -Q -o vorbis.ogg.ref.wav vorbis.ogg
oggdec -Q -o vorbis-mono.ogg.ref.wav vorbis-mono.ogg
opusdec --quiet --no-dither --rate 48000 opus.opus opus.opus.ref.wav
flac -s -d -f -o flac.flac.ref.wav flac.flac
mpg123 -q -w mp3.mp3.ref.wav mp3.mp3
