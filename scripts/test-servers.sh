#!/usr/bin/env bash
# The player through real sound servers, PulseAudio and PipeWire, each
# reached through its ALSA plugin as ALSA's default PCM. The script starts
# every server itself, headless, with a private runtime directory, home and
# session bus under a temporary directory, and a null sink at the music's
# rate; the machine's own sessions are never touched. The music is a
# frame-index signal (tests/servers/frame_signal.cpp): the left channel
# counts the frame within a loop of a prime length, so every dropped,
# repeated or silent frame shows. In each server:
#   a. the loop recorded from the sink for several seconds is exact and
#      gapless;
#   b. a volume change is heard, and back;
#   c. the server killed mid-play: the player idles while it is gone, and the
#      music comes back after a restart without a new command;
#   d. no server when the player starts, then a server: a later play is heard;
#   e. a frozen server (SIGSTOP): stop and quit are still answered, the
#      player exits 0 in time.
# QZ_SERVER_FAULTS=0 leaves out c to e, the server faults; QZ_SERVERS names
# the servers to run (default "pulseaudio pipewire"); QZ_KEEP=DIR keeps the
# recordings and the servers' logs there. The servers are started as
# scripts/servers.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/linux/bin
faults=${QZ_SERVER_FAULTS:-1}

cmake -S . -B build/linux -G Ninja >/dev/null
ninja -C build/linux -j "${JOBS:-2}" qzmusic qzmusic-host winmm frame_signal >/dev/null

source "$root/scripts/servers.sh"
servers_plugin

rate=44100
# A prime: no buffer or period size divides it, so each loop wraps at a
# different place in them.
loop=30011
marker=16384 half=8192

work=$(mktemp -d "${TMPDIR:-/tmp}/qzmusic-servers.XXXXXX")
cleanup() {
    servers_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
[ -z "${QZ_KEEP:-}" ] || trap 'cp -r "$work" "$QZ_KEEP"; cleanup' EXIT
trap 'exit 130' INT TERM

"$bin/frame_signal" write "$work/music.wav" $rate $loop

passes=0 failures=0 skipped=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

pa_record() {
    spawn parec -d qz.monitor --raw --format=s16le --rate=$rate --channels=2 --latency-msec=20 --file-format=raw "$1"
    recorder_pids+=("${started[-1]}")
}
# Underruns that the server logged for its playback streams.
pa_underruns() { grep -c "underrun of '" "$1" || true; }

pw_record() {
    spawn "${realtime[@]}" pw-record --target qz-sink --format s16 --rate $rate --channels 2 "$1.wav"
    recorder_pids+=("${started[-1]}")
    ln -sf "$1.wav" "$1"
}
# A PipeWire recorder that is late for a cycle loses it: its threads run
# first where the system allows it (as root).
realtime=()
! chrt -f 10 true 2>/dev/null || realtime=(chrt -f 10)
pw_underruns() { grep -c 'XRun' "$1" || true; }

recorder_stop() {
    local pid
    for pid in "${recorder_pids[@]}"; do
        kill -INT "$pid" 2>/dev/null || true
        wait_gone 5 "$pid" || true
        stop_pids "$pid"
    done
    recorder_pids=()
}
size() { stat -L -c %s "$1" 2>/dev/null || echo 0; }

# --- The player, steered by qzmusic-host's interactive mode through a pipe.
player_start() {
    rm -f "$dir/cmd"
    mkfifo "$dir/cmd"
    # The wave output library's device events go to the player's log.
    player_starts=$((player_starts + 1))
    QZMUSIC_DEBUG=1 "$bin/qzmusic-host" interactive <"$dir/cmd" >"$dir/host.out" 2>"$dir/player-$player_starts.log" &
    host_pid=$!
    started+=("$host_pid")
    exec 3>"$dir/cmd"
    wait_for 10 grep -q '^ready' "$dir/host.out" || { echo "qzmusic-host did not start"; return 1; }
    player_pid=$(cat /proc/"$host_pid"/task/*/children 2>/dev/null | awk '{ print $1 }')
    started+=("$player_pid")
}
send() { echo "$*" >&3; }
# Quits and waits up to SECONDS; the host's status is the player's end.
player_quit() {
    local status=0
    send quit
    exec 3>&-
    if ! wait_gone "$1" "$host_pid"; then
        stop_pids "$host_pid" "$player_pid"
        return 124
    fi
    # The host has seen its player end.
    wait "$host_pid" || status=$?
    forget "$host_pid" "$player_pid"
    return $status
}
cpu_ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }

# Polls a recording until music is in it, for up to SECONDS; prints the
# seconds since the moment T0. A PulseAudio sink that has no stream sends
# its monitor nothing, so the clock is the wall's, not the recording's.
music_in() {
    local seconds=$1 rec=$2 t0=$3 i
    for ((i = 0; i < seconds * 10; i++)); do
        "$bin/frame_signal" first "$rec" $rate 0 >/dev/null 2>&1 && { since "$t0"; return 0; }
        sleep 0.1
    done
    return 1
}

# The loop in two recordings after their first FROM bytes: 0 when either
# is gapless, 3 when the better one has only underruns, 1 otherwise; `out`
# says what the better one held.
gapless_window() {
    local out1 out2 status1=0 status2=0
    out1=$("$bin/frame_signal" gapless "$1" $loop $((5 * rate)) "$2") || status1=$?
    out2=$("$bin/frame_signal" gapless "$3" $loop $((5 * rate)) "$4") || status2=$?
    if [ $status1 -ne $status2 ] && { [ $status1 -eq 0 ] || [ $status2 -eq 0 ]; }; then
        echo "$name: a. one recorder lost frames: $([ $status1 -eq 0 ] && echo "$out2" || echo "$out1")"
    fi
    if [ $status1 -eq 0 ] || { [ $status1 -eq 3 ] && [ $status2 -ne 0 ]; }; then
        out=$out1
        return $status1
    elif [ $status2 -eq 0 ] || [ $status2 -eq 3 ]; then
        out=$out2
        return $status2
    fi
    out="$out1; $out2"
    return 1
}

# Starts the server of run_server; a server that won't start ends the stage.
server_up() {
    $start && return
    echo "FAILED: $name: the server did not start"
    tail -n 20 "$dir/server-$server_starts.log"
    exit 1
}

run_server() {
    local name=$1 start=$2 record=$3 underruns=$4 status t cmd_size out
    server_starts=0 player_starts=0
    echo "-- $name"

    # a, b: a gapless loop, then volume 50 % and back.
    server_up
    # Two recorders: a recorder that the machine's load held up loses
    # what it missed, and what both lost is what the player or the server
    # lost. An underrun, where nothing is lost or repeated, is a matter of
    # the machine's load as much as of the player: after one, the next
    # seconds must be free of them.
    $record "$dir/ab.raw"
    $record "$dir/ab2.raw"
    player_start
    send "play $work/music.wav"
    sleep 7
    local window from1=0 from2=0 verdict
    for window in first second; do
        verdict=0
        gapless_window "$dir/ab.raw" $from1 "$dir/ab2.raw" $from2 || verdict=$?
        [ $verdict -eq 3 ] && [ $window = first ] || break
        echo "$name: a. an underrun in the first $((($(size "$dir/ab.raw") - from1) / 4 / rate)) s: $out"
        from1=$(size "$dir/ab.raw") from2=$(size "$dir/ab2.raw")
        sleep 7
    done
    case $verdict in
    0) pass "$name: a. the loop is exact and gapless ($window window): $out" ;;
    3) fail "$name: a. underruns in two windows in a row: $out" ;;
    *) fail "$name: a. the loop is not exact and gapless in either recording: $out" ;;
    esac

    for change in "50 $marker $half" "100 $half $marker"; do
        set -- $change
        cmd_size=$(size "$dir/ab.raw")
        send "volume $1"
        sleep 2.5
        if out=$("$bin/frame_signal" level "$dir/ab.raw" $rate "$cmd_size" "$2" "$3"); then
            pass "$name: b. volume $1 % heard: $out"
        else
            fail "$name: b. volume $1 % not heard: $out"
        fi
    done
    recorder_stop
    echo "$name: underruns that the server logged during a and b: $($underruns "$dir/server-1.log"), that the" \
        "player recovered: $(grep -c 'underrun, recovered' "$dir/player-1.log" || true)"
    echo "$name: $(grep -m 1 'opened' "$dir/player-1.log" || echo "the player did not say that it opened a PCM")"

    if [ "$faults" = 0 ]; then
        player_quit 10 || fail "$name: the player did not quit with 0 in 10 s"
        server_kill
        echo "skipped: $name: c, d, e (QZ_SERVER_FAULTS=0)"
        skipped=$((skipped + 3))
        return
    fi

    # c: the server killed mid-play, then restarted.
    server_kill
    sleep 1
    local ticks0 ticks1 hz cpu
    hz=$(getconf CLK_TCK)
    ticks0=$(cpu_ticks "$player_pid")
    sleep 3
    ticks1=$(cpu_ticks "$player_pid")
    cpu=$(awk -v t=$((ticks1 - ticks0)) -v hz="$hz" 'BEGIN { printf "%.1f", 100 * t / hz / 3 }')
    if awk -v c="$cpu" 'BEGIN { exit !(c < 10) }'; then
        pass "$name: c. the player used $cpu % of a core while the server was gone"
    else
        fail "$name: c. the player used $cpu % of a core while the server was gone"
    fi
    t=$(now)
    server_up
    local up
    up=$(since "$t")
    $record "$dir/c.raw"
    if out=$(music_in 15 "$dir/c.raw" "$t"); then
        pass "$name: c. music back without a command, $out s after the restart began (the server was up in $up s;" \
            "the player's PCM lost $(grep -c ' lost: ' "$dir/player-1.log" || true), back $(grep -c ' back$' "$dir/player-1.log" || true) times)"
    else
        fail "$name: c. no music within 15 s of the restart"
    fi
    recorder_stop
    status=0
    player_quit 10 || status=$?
    [ $status -eq 0 ] || fail "$name: c. the player did not end with 0 in 10 s after the restart ($status)"

    # d: no server at the start, then one appears. The first play is
    # stopped before it, so that what is heard is the later play.
    server_kill
    player_start
    send "play $work/music.wav"
    sleep 1
    send stop
    sleep 0.5
    server_up
    $record "$dir/d.raw"
    sleep 1
    if "$bin/frame_signal" first "$dir/d.raw" $rate 0 >/dev/null 2>&1; then
        fail "$name: d. music before the play that followed the server"
    fi
    t=$(now)
    send "play $work/music.wav"
    if out=$(music_in 10 "$dir/d.raw" "$t"); then
        pass "$name: d. a play after the server appeared is heard, $out s after the command"
    else
        fail "$name: d. a play after the server appeared is not heard within 10 s"
    fi
    recorder_stop
    status=0
    player_quit 10 || status=$?
    [ $status -eq 0 ] || fail "$name: d. the player did not end with 0 in 10 s ($status)"

    # e: a frozen server; stop and quit must still be answered.
    player_start
    send "play $work/music.wav"
    sleep 2
    kill -STOP "${server_pids[@]}"
    sleep 0.5
    t=$(now)
    send stop
    sleep 0.5
    status=0
    player_quit 15 || status=$?
    local took
    took=$(since "$t")
    # The player gives a device thread that is stuck in a stop 3 s before
    # it goes on without it: an end within 2.5 s is one that was not stuck.
    if [ $status -eq 0 ] && awk -v s="$took" 'BEGIN { exit !(s < 2.5) }'; then
        pass "$name: e. stop, then quit 0.5 s later, on a frozen server: the player ended with 0 $took s after stop"
    elif [ $status -eq 0 ]; then
        fail "$name: e. stop and quit on a frozen server: the player ended with 0 only $took s after stop"
    elif [ $status -eq 124 ]; then
        fail "$name: e. the player and its host still ran 15 s after quit on a frozen server"
    else
        fail "$name: e. quit on a frozen server: the player did not end with 0 in time ($(tail -n 1 "$dir/host.out"))"
    fi
    kill -CONT "${server_pids[@]}"
    server_kill
}

suite_started=$(now)
for server in ${QZ_SERVERS:-pulseaudio pipewire}; do
    session "$server"
    case $server in
    pulseaudio) run_server PulseAudio pa_start pa_record pa_underruns ;;
    pipewire) pw_session; run_server PipeWire pw_start pw_record pw_underruns ;;
    *) echo "unknown server $server (pulseaudio, pipewire)"; exit 2 ;;
    esac
done

echo "servers: $passes passed, $failures failed, $skipped skipped in $(since "$suite_started") s"
[ $failures -eq 0 ]
