#!/usr/bin/env bash
# Figures of the compressed formats: each format's decode of a 3-minute
# stereo file by qzmusic-decode against its reference decoder (REPS
# interleaved rounds, medians with their spread, both writing a WAVE into
# the same folder), the decoder's peak
# memory for a 1- and a 10-minute file, and the time from a play to the
# first sound, first with the decode and then from the cache. Figures only:
# nothing here passes or fails on time.
#
#   scripts/bench-decode.sh [BUILD] [REPS]   BUILD: a Linux build tree (build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
reps="${2:-7}"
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

# One run of a command: its wall time and CPU time (user + system) in
# seconds and its peak resident size in KiB, into a fresh output folder.
run_once() {
  rm -rf "$work/out" "$XDG_CACHE_HOME"
  mkdir -p "$work/out"
  /usr/bin/time -f "%e %U %S %M" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}

# The median of its arguments, with the spread: "median (lowest-highest)".
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
median() { spread "$@" | cut -d' ' -f1; }

echo "Decode of a 3-minute stereo file, qzmusic-decode against the reference decoder,"
echo "$reps interleaved rounds, median (lowest-highest) in seconds:"
printf '  %-11s %-17s %-17s %-11s %-17s %-17s %-11s %s\n' format "our wall" "ref wall" "wall ratio" "our CPU" "ref CPU" \
  "CPU ratio" "our peak (MiB)"
row() { # NAME FILE REFERENCE-COMMAND...
  local name=$1 file=$2
  shift 2
  local -a ourWall=() refWall=() ourCpu=() refCpu=()
  local peak=0 t c m
  for _ in $(seq "$reps"); do
    read -r t c m < <(run_once "$decoder" "$file" "$work/out/entry.wav")
    ourWall+=("$t") ourCpu+=("$c")
    [ "$m" -gt "$peak" ] && peak=$m
    read -r t c m < <(run_once "$@")
    refWall+=("$t") refCpu+=("$c")
  done
  printf '  %-11s %-17s %-17s %-11s %-17s %-17s %-11s %.1f\n' "$name" \
    "$(spread "${ourWall[@]}")" "$(spread "${refWall[@]}")" "$(ratio "$(median "${ourWall[@]}")" "$(median "${refWall[@]}")")" \
    "$(spread "${ourCpu[@]}")" "$(spread "${refCpu[@]}")" "$(ratio "$(median "${ourCpu[@]}")" "$(median "${refCpu[@]}")")" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }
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
  read -r _ _ vorbisPeak < <(run_once "$decoder" "$work/long.ogg" "$work/out/entry.wav")
  read -r _ _ flacPeak < <(run_once "$decoder" "$work/long.flac" "$work/out/entry.wav")
  printf '  %2d minutes: Ogg Vorbis %.1f MiB, FLAC %.1f MiB\n' "$minutes" \
    "$(awk -v k="$vorbisPeak" 'BEGIN { print k / 1024 }')" "$(awk -v k="$flacPeak" 'BEGIN { print k / 1024 }')"
done

echo ""
echo "From qzmusic-host play to the first sound in the capture sink (3-minute file; median (lowest-highest) of $reps):"
first_sound() { # FILE KEEP-CACHE
  local start now
  local -a times=()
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
    times+=("$(awk -v a="$now" -v b="$start" 'BEGIN { printf "%.3f", a - b }')")
  done
  spread "${times[@]}"
}
for f in m.ogg m.opus m.flac m.mp3; do
  printf '  %-7s first time %s s, from the cache %s s\n' "$f" "$(first_sound "$work/$f" fresh)" \
    "$(first_sound "$work/$f" keep)"
done
synth 3 44100 "$work/short.wav"
printf '  a WAVE, for comparison: %s s\n' "$(first_sound "$work/short.wav" keep)"
