#!/bin/sh
# Music in the four compressed formats, made by Debian's reference encoders,
# each beside its reference decoder's 16-bit WAVE, for sndfile_check:
#   make_fixtures.sh DIR   writes DIR/cases.txt ("ENCODED REFERENCE" a line)
# Two tones that sweep, so that a sample out of place or a frame too many
# shows; MPEG-2 at 22.05 kHz mono besides MPEG-1, since mpg123 takes another
# path for it. The encoders write a LAME/Xing header and Opus's pre-skip,
# which the lengths are checked against.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
for tool in sox oggenc oggdec opusenc opusdec flac lame mpg123; do
  command -v $tool >/dev/null ||
    { echo "make_fixtures: $tool is missing (Debian packages sox, vorbis-tools, opus-tools, flac, lame, mpg123)" >&2; exit 1; }
done
tones() {  # RATE CHANNELS SECONDS OUT
  sox -q -n -r "$1" -b 16 "$4" synth "$3" sine 110-3520 sine 440-220 remix 1-2 $(
    [ "$2" -eq 2 ] && echo "2" ) vol 0.7
}
tones 44100 2 2.3 stereo44.wav
tones 48000 2 2.1 stereo48.wav
tones 22050 1 1.7 mono22.wav

oggenc -Q -q 4 -o vorbis.ogg stereo44.wav
oggdec -Q -o vorbis.ref.wav vorbis.ogg
opusenc --quiet stereo48.wav opus.opus
opusdec --quiet --no-dither --rate 48000 opus.opus opus.ref.wav
flac -s -f -o flac.flac stereo44.wav
flac -s -f -d -o flac.ref.wav flac.flac
lame --quiet -V 4 stereo44.wav mp3.mp3
mpg123 -q -w mp3.ref.wav mp3.mp3
lame --quiet -b 48 mono22.wav mono22.mp3
mpg123 -q -w mono22.ref.wav mono22.mp3

printf '%s\n' "vorbis.ogg vorbis.ref.wav" "opus.opus opus.ref.wav" "flac.flac flac.ref.wav" \
  "mp3.mp3 mp3.ref.wav" "mono22.mp3 mono22.ref.wav" >cases.txt
