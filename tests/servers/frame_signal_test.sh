#!/bin/sh
# The recording check of the sound server stage on recordings made to order:
# the signal looped, with an underrun (silence, then the frame that was due),
# a frame dropped, a frame repeated, silence after which frames are missing,
# and one that never holds music.
set -eu
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$check" write "$dir/music.wav" 44100 30011
tail -c +45 "$dir/music.wav" >"$dir/pcm"
cat "$dir/pcm" "$dir/pcm" "$dir/pcm" "$dir/pcm" "$dir/pcm" "$dir/pcm" >"$dir/loops"
head -c 16000 /dev/zero >"$dir/silence"
cut=400000
part() { head -c "$cut" "$dir/loops"; }
rest() { tail -c +$((cut + 1 + $1)) "$dir/loops"; }
{ cat "$dir/silence"; cat "$dir/loops"; } >"$dir/clean"
{ cat "$dir/silence"; part; cat "$dir/silence"; rest 0; } >"$dir/underrun"
{ cat "$dir/silence"; part; rest 4; } >"$dir/dropped"
{ cat "$dir/silence"; part; tail -c 4 "$dir/pcm"; rest 0; } >"$dir/repeated"
{ cat "$dir/silence"; part; cat "$dir/silence"; rest 40; } >"$dir/skipped"
cat "$dir/silence" "$dir/silence" >"$dir/none"
failures=0
expect() {
    status=0
    "$check" gapless "$dir/$1" 30011 44100 >"$dir/out" || status=$?
    if [ "$status" -ne "$2" ]; then
        echo "FAILED: $1: exit status $status, not $2: $(cat "$dir/out")"
        failures=$((failures + 1))
    fi
}
expect clean 0
expect underrun 3
expect dropped 1
expect repeated 1
expect skipped 1
expect none 1
[ $failures -eq 0 ]
