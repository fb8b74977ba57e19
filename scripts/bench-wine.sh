#!/usr/bin/env bash
# The Windows build under wine64, its sound through Wine's ALSA driver into
# the paced ALSA PCM as "default": CPU per minute of audio and voluntary
# context switches of the player (started by a small host,
# bench/win/win_host.cpp) against the least waveOut program of the same four
# 16 KiB buffers (bench/win/win_floor.cpp), and of the Wine server beside
# each. Figures only, in interleaved rounds; each program's first seconds
# (Wine's start-up) are left out of its figures.
#
#   scripts/bench-wine.sh WIN64_BUILD PACED_PLUGIN ROUNDS SECONDS
# Prints a table and "figure" lines (sink, program, median, min, max) for
# the plot.
set -euo pipefail
build=$1 plugin=$2 rounds=$3 seconds=$4
warmup=3

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [ ! -x "$wine" ]; then
    wine=$(command -v wine64) || { echo "  wine64 is missing (Debian package wine64): no Wine figures"; exit 0; }
    wineserver=$(command -v wineserver)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qzmusic-bench-wine.XXXXXX")
runner=""
cleanup() {
    [ -z "$runner" ] || kill -KILL "$runner" 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

export HOME=$work/home
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY QZMUSIC_WAVE_OUT
mkdir -p "$HOME"
cat >"$HOME/.asoundrc" <<RC
pcm_type.qzpaced { lib "$plugin" }
pcm.!default { type qzpaced; stats "$work/paced.stats" }
RC

# As scripts/test-windows.sh prepares its prefix: the first program run
# makes it (an explicit "wineboot -i" first would start a second service
# manager, and the first waveOutOpen would wait out its 10 s time-out).
"$wine" cmd /c exit >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
"$wineserver" -w
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >>"$work/wineboot.log" 2>&1 ||
    { cat "$work/wineboot.log" >&2; exit 1; }

# Uniquely named copies, so that their processes are found by name.
cp "$build/bin/qzmusic.exe" "$work/qzbench-player.exe"
cp "$build/bin/bench_win_floor.exe" "$work/qzbench-floor.exe"
cp "$build/bin/bench_win_host.exe" "$work/qzbench-host.exe"
python3 - "$work/music.wav" <<'PY'
import math, struct, sys
n = 44100 * 10
frames = b''.join(struct.pack('<hh', v, v) for v in (int(8000 * math.sin(i * 0.0627)) for i in range(n)))
head = b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 2, 44100, 176400, 4, 16)
open(sys.argv[1], 'wb').write(head + b'data' + struct.pack('<I', len(frames)) + frames)
PY
winpath() { echo "Z:${1//\//\\}"; }
music=$(winpath "$work/music.wav")

# The Wine server of this prefix, found by its environment.
server_pid() {
    local p
    for p in $(pgrep -x 'wineserver(64)?'); do
        # A process may end between the listing and the read.
        { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && { echo "$p"; return; }
    done
}
ticks() { [ -n "$1" ] || { echo 0; return; }; awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
switches() { [ -n "$1" ] || { echo 0; return; }; cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
hz=$(getconf CLK_TCK)

# One run: starts the program, finds its process by the pattern NAME (of
# its command line's first word), measures it from the warm-up's end for
# SECONDS; prints "cpu_ms_per_min switches_per_min server_ms_per_min".
measure() {
    local name=$1 p="" t0 t1 s0 s1 w0 w1 i
    shift
    "$wine" "$@" >/dev/null 2>&1 &
    runner=$!
    for ((i = 0; i < 100; i++)); do
        sleep 0.1
        p=$(pgrep -f "$name" | head -n 1 || true)
        [ -z "$p" ] || break
    done
    local server
    server=$(server_pid)
    sleep $warmup
    t0=$(ticks "$p") s0=$(switches "$p") w0=$(ticks "$server")
    local start=$EPOCHREALTIME
    sleep "$seconds"
    t1=$(ticks "$p") s1=$(switches "$p") w1=$(ticks "$server")
    local wall
    wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    wait "$runner" || true
    runner=""
    awk -v t=$((t1 - t0)) -v s=$((s1 - s0)) -v w=$((w1 - w0)) -v hz="$hz" -v wall="$wall" \
        'BEGIN { printf "%.1f %.0f %.1f\n", t * 1000 / hz * 60 / wall, s * 60 / wall, w * 1000 / hz * 60 / wall }'
}

total=$((warmup + ${seconds%.*} + 1))
programs=(qzmusic floor)
declare -A results
echo ""
echo "== The Windows build under wine64, through Wine's ALSA driver into the paced ALSA PCM (44.1 kHz 16-bit"
echo "   stereo; qzmusic at volume 32768; $rounds interleaved rounds of $seconds s after $warmup s of start-up;"
echo "   CPU is the process's own user + system time per minute, the Wine server's beside it)"
for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < ${#programs[@]}; k++)); do
        prog=${programs[(r + k) % ${#programs[@]}]}
        case $prog in
        qzmusic) line=$(measure '^[^ ]*qzbench-player[.]exe'  "$work/qzbench-host.exe" "$(winpath "$work/qzbench-player.exe")" \
                        "$music" "$total") ;;
        floor) line=$(measure '^[^ ]*qzbench-floor[.]exe'  "$work/qzbench-floor.exe" "$music" "$total") ;;
        esac
        results[$prog]+="$line"$'\n'
        printf '  round %d  %-10s %s\n' $((r + 1)) "$prog" \
            "$(awk '{ printf "%8.1f ms/min %7.0f cs/min   wine server %7.1f ms/min", $1, $2, $3 }' <<<"$line")"
    done
done

echo ""
printf '  %-10s %-28s %-11s %s\n' program "CPU ms/min median (min-max)" "vol cs/min" "wine server ms/min median (min-max)"
spread() { sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f %.1f %.1f", m, v[1], v[NR] }'; }
for prog in "${programs[@]}"; do
    read -r cm cmin cmax <<<"$(awk 'NF { print $1 }' <<<"${results[$prog]}" | spread)"
    read -r sm _ _ <<<"$(awk 'NF { print $2 }' <<<"${results[$prog]}" | spread)"
    read -r wm wmin wmax <<<"$(awk 'NF { print $3 }' <<<"${results[$prog]}" | spread)"
    printf '  figure\twine64\t%s\t%s\t%s\t%s\n' "$prog" "$cm" "$cmin" "$cmax"
    printf '  %-10s %-28s %-11.0f %.0f (%.0f-%.0f)\n' "$prog" "$(printf '%.0f (%.0f-%.0f)' "$cm" "$cmin" "$cmax")" "$sm" \
        "$wm" "$wmin" "$wmax"
done
echo "  paced PCM's view of the last run: $(tail -n 1 "$work/paced.stats" 2>/dev/null || echo none)"
