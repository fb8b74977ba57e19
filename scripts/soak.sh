#!/usr/bin/env bash
# The long soak, not run in CI: one player loops a file for SECONDS (an hour
# unless given) while its volume changes every second across the whole
# range, negative and above 65535 included, and the file is played afresh
# every minute. The player's resident memory is printed every minute; it
# must level off. At the end the player is asked to quit and must exit 0.
#   scripts/soak.sh [SECONDS] [FILE.wav]
# BUILD picks the build to soak (default build/linux; build/asan soaks under
# AddressSanitizer and LeakSanitizer). The sound goes where QZMUSIC_WAVE_OUT
# says, ALSA's default device unless set.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
build=${BUILD:-$root/build/linux}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

file=${2:-}
if [ -z "$file" ]; then
  file=$work/soak.wav
  sox -n -r 44100 -c 2 -b 16 "$file" synth 3 sine 440 sine 660 vol 0.5
fi
[ -x "$build/bin/qzmusic-host" ] || ninja -C "$build" -j2 qzmusic qzmusic-host winmm

coproc HOST { exec "$build/bin/qzmusic-host" interactive; }
host_pid=$HOST_PID
send() { printf '%s\n' "$*" >&"${HOST[1]}"; }

volumes=(0 1 16384 32768 65535 65536 100000 -1 -65536 2147483647 -2147483648 49152)
send play "$file"
sleep 1
player=$(pgrep -P "$host_pid" -x qzmusic || true)
echo "host $host_pid, player ${player:-?}, $seconds s"
for ((t = 1; t <= seconds; t++)); do
  send rawvolume "${volumes[t % ${#volumes[@]}]}"
  if ((t % 60 == 0)); then
    send play "$file"
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$player/status" 2>/dev/null || echo gone)
    echo "$(date +%T) ${t}s: player RSS ${rss} KiB"
    [ "$rss" != gone ] || { echo "the player has ended" >&2; exit 1; }
  fi
  sleep 1
done
send quit
exec {HOST[1]}>&-
wait "$host_pid" && status=0 || status=$?
echo "qzmusic-host ended with $status"
exit "$status"
