#!/usr/bin/env bash
# Builds qzmusic and plays music through it on the default sound device:
# FILE when given, otherwise a short loop that this script synthesises.
#   scripts/demo.sh [FILE.wav]
# Where ALSA has no usable device, it captures a few seconds of the looped
# music into a WAV file instead and names the file.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh demo
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
ninja -C build/release qzmusic qzmusic-host winmm >/dev/null

demo=build/demo
mkdir -p "$demo"
file=${1:-}
if [ -z "$file" ]; then
  # An arpeggio over four chords, plucked, two bars long: the loop point
  # falls on the bar line, so the repeat is seamless.
  file=$demo/loop.wav
  notes=(C3 G3 C4 E4  A2 E3 A3 C4  F2 C3 F3 A3  G2 D3 G3 B3)
  parts=()
  for i in "${!notes[@]}"; do
    part=$demo/note$i.wav
    sox -q -n -r 44100 -b 16 -c 2 "$part" synth 0.25 pluck "${notes[$i]}" fade 0 0.25 0.08 gain -8
    parts+=("$part")
  done
  sox -q "${parts[@]}" "$file"
  rm -f "${parts[@]}"
fi

# A tenth of a second of silence tells whether ALSA's default device plays.
if head -c 17640 /dev/zero | timeout 5 aplay -q -t raw -f S16_LE -r 44100 -c 2 >/dev/null 2>&1; then
  echo "qzmusic: playing $file in a loop on the default sound device; Ctrl-C stops it."
  exec build/release/bin/qzmusic-host play "$file" >/dev/null
fi

capture=$demo/capture
rm -rf "$capture"
echo "qzmusic: no usable sound device; capturing 8 s of $file in a loop to $capture/0001.wav instead."
QZMUSIC_WAVE_OUT=capture:$capture timeout -s INT 8 build/release/bin/qzmusic-host play "$file" >/dev/null || true
echo "qzmusic: done: $capture/0001.wav"
