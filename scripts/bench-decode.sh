#!/usr/bin/env bash
# Figures of the compressed formats: each format's decode of a 3-minute
# stereo file by qzmusic-decode against its reference decoder (best of
# REPS runs, both writing a WAVE into the same folder), the decoder's peak
# memory for a 1- and a 10-minute file, and the time from a play to the
# first sound, first with the decode and then from the cache. Figures only:
# nothing here passes or fails on time.
#
#   scripts/bench-decode.sh [BUILD] [REPS]   BUILD: a Linux build tree (build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
reps="${2:-3}"
decoder="$build/lib/qzmusic/qzmusic-decode"
host="$build/bin/qzmusic-host"
ninja -C "$build" -j2 qzmusic qzmusic-host qzmusic-decode winmm >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qzmusic-bench-decode.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

# Music-like: tones that glide over a noise floor, so that no encoder has
# it easy.
synth() { # SECONDS RATE OUT
  sox -q -r "$2" -n -r "$2" -c 2 -b 16 "$3" synth "$1" sine 200-2000 sine 3150 whitenoise \
    remix -m 1,2v0.3,3v0.05 1,2v0.5,3v0.05 gain -3
}
synth 180 44100 "$work/in44.wav"
synth 180 48000 "$work/in48.wav"
oggenc -Q -o "$work/m.ogg" "$work/in44.wav"
opusenc --quiet "$work/in48.wav" "$work/m.opus"
flac -s -f -o "$work/m.flac" "$work/in44.wav"
lame --quiet "$work/in44.wav" "$work/m.mp3"

# Best wall time in seconds and the largest peak resident size in KiB of
# REPS runs of a command.
measure() {
  local best="" peak=0 t m
  for _ in $(seq "$reps"); do
    rm -rf "$work/out" "$XDG_CACHE_HOME"
    mkdir -p "$work/out"
    read -r t m < <(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}

echo "Decode of a 3-minute stereo file (best of $reps), qzmusic-decode against the reference decoder:"
printf '  %-11s %10s %10s %7s %14s\n' format "ours (s)" "ref (s)" ratio "our peak (MiB)"
row() { # NAME FILE REFERENCE-COMMAND...
  local name=$1 file=$2
  shift 2
  read -r ours ourPeak < <(measure "$decoder" "$file" "$work/out/entry.wav")
  read -r ref _ < <(measure "$@")
  printf '  %-11s %10s %10s %7s %14s\n' "$name" "$ours" "$ref" \
    "$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2fx", b > 0 ? a / b : 0 }')" \
    "$(awk -v k="$ourPeak" 'BEGIN { printf "%.1f", k / 1024 }')"
}
row "Ogg Vorbis" "$work/m.ogg" oggdec -Q -o "$work/out/ref.wav" "$work/m.ogg"
row "Opus" "$work/m.opus" opusdec --quiet --no-dither --rate 48000 "$work/m.opus" "$work/out/ref.wav"
row "FLAC" "$work/m.flac" flac -s -d -f -o "$work/out/ref.wav" "$work/m.flac"
row "MP3" "$work/m.mp3" mpg123 -q -w "$work/out/ref.wav" "$work/m.mp3"

echo ""
echo "The decoder's peak memory against the file's length (Ogg Vorbis and FLAC, stereo 44.1 kHz):"
for minutes in 1 10; do
  synth $((minutes * 60)) 44100 "$work/long.wav"
  oggenc -Q -o "$work/long.ogg" "$work/long.wav"
  flac -s -f -o "$work/long.flac" "$work/long.wav"
  rm -f "$work/long.wav"
  read -r _ vorbisPeak < <(reps=1 measure "$decoder" "$work/long.ogg" "$work/out/entry.wav")
  read -r _ flacPeak < <(reps=1 measure "$decoder" "$work/long.flac" "$work/out/entry.wav")
  printf '  %2d minutes: Ogg Vorbis %.1f MiB, FLAC %.1f MiB\n' "$minutes" \
    "$(awk -v k="$vorbisPeak" 'BEGIN { print k / 1024 }')" "$(awk -v k="$flacPeak" 'BEGIN { print k / 1024 }')"
done

echo ""
echo "From qzmusic-host play to the first sound in the capture sink (3-minute file; best of $reps):"
first_sound() { # FILE KEEP-CACHE
  local best="" start now
  for _ in $(seq "$reps"); do
    [ "$2" = keep ] || rm -rf "$XDG_CACHE_HOME"
    rm -rf "$work/cap"
    start=$(date +%s.%N)
    QZMUSIC_WAVE_OUT="capture-fast:$work/cap" "$host" play "$1" >/dev/null 2>&1 &
    local pid=$!
    until [ "$(stat -c %s "$work/cap/0001.wav" 2>/dev/null || echo 0)" -gt 44 ]; do sleep 0.002; done
    now=$(date +%s.%N)
    kill -INT "$pid"
    wait "$pid" || true
    t=$(awk -v a="$now" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
for f in m.ogg m.opus m.flac m.mp3; do
  printf '  %-7s first time %s s, from the cache %s s\n' "$f" "$(first_sound "$work/$f" fresh)" \
    "$(first_sound "$work/$f" keep)"
done
synth 3 44100 "$work/short.wav"
printf '  a WAVE, for comparison: %s s\n' "$(first_sound "$work/short.wav" keep)"
