# Private headless sound servers, PulseAudio and PipeWire, each reached
# through its ALSA plugin as ALSA's default PCM; sourced by
# scripts/test-servers.sh and scripts/bench.sh. Every server is started with
# a private runtime directory, home and session bus under $work, and a null
# sink at $rate; the machine's own sessions are never touched.
#
# The sourcing script sets root (the repository), work (a scratch
# directory) and rate, and kills every PID in `started` when it ends
# (servers_cleanup does). servers_plugin sets pwplugin first;
# server_log_level, when set, is PulseAudio's (debug by default, which the
# tests read).
# The PipeWire ALSA plugin conflicts with pulseaudio in Debian, so it is
# unpacked from its package into build/servers instead of installed.

started=()  # every process started here, killed by servers_cleanup

servers_cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}

servers_plugin() {
    pwversion=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0)
    pwalsa=$root/build/servers/pipewire-alsa-$pwversion
    pwplugin=$(find "$pwalsa" -name libasound_module_pcm_pipewire.so 2>/dev/null | head -n 1 || true)
    if [ -z "$pwplugin" ]; then
        rm -rf "$pwalsa"
        mkdir -p "$pwalsa/deb"
        # apt-get download as root warns when _apt can't write the folder.
        chmod 777 "$pwalsa/deb"
        fetch() {
            (cd "$pwalsa/deb" && apt-get download -q "pipewire-alsa=$pwversion" 2>&1) |
                grep -v '^W: Download is performed unsandboxed' || true
            ls "$pwalsa"/deb/pipewire-alsa_*.deb >/dev/null 2>&1
        }
        # A machine whose packages were all there may never have read the
        # package lists.
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        fetch || { $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq && fetch; }
        dpkg -x "$pwalsa"/deb/pipewire-alsa_*.deb "$pwalsa/root"
        pwplugin=$(find "$pwalsa" -name libasound_module_pcm_pipewire.so | head -n 1)
    fi
}

# Waits up to SECONDS for a command to succeed.
wait_for() {
    local seconds=$1 i
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Waits up to SECONDS for PID to end.
wait_gone() {
    local seconds=$1 pid=$2 i
    for ((i = 0; i < seconds * 20; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    return 1
}

spawn() {
    "$@" &
    started+=($!)
}

# Takes PIDs off the list of processes to end: once ended, their ids may
# go to other processes.
forget() {
    local pid kept=() gone
    for pid in "${started[@]}"; do
        for gone in "$@"; do [ "$pid" != "$gone" ] || continue 2; done
        kept+=("$pid")
    done
    started=("${kept[@]}")
}

stop_pids() {
    local pid
    for pid in "$@"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    forget "$@"
}

# A fresh private session for SERVER: runtime directory, home, configs.
session() {
    dir=$work/$1
    mkdir -p "$dir"/{run,home,config,state,data,cache}
    chmod 700 "$dir/run"
    export XDG_RUNTIME_DIR=$dir/run HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state \
        XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache
    unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER PULSE_RUNTIME_PATH PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR \
        DISPLAY WAYLAND_DISPLAY ALSA_CONFIG_PATH QZMUSIC_WAVE_OUT
    # A client that finds no server must not start one of its own.
    printf 'autospawn = no\n' >"$dir/client.conf"
    export PULSE_CLIENTCONFIG=$dir/client.conf
    server_pids=() recorder_pids=()
}

# --- PulseAudio: its own ALSA plugin, through Debian's rule that makes it
# ALSA's default PCM whenever a server answers.
pa_start() {
    server_starts=$((server_starts + 1))
    spawn pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-level="${server_log_level:-debug}" \
        --log-target=file:"$dir/server-$server_starts.log" \
        -L module-native-protocol-unix -L "module-null-sink sink_name=qz rate=$rate channels=2 format=s16le"
    server_pids=("${started[-1]}")
    wait_for 20 timeout 5 pactl info || { echo "pulseaudio did not start"; return 1; }
}

# --- PipeWire with WirePlumber on a private session bus, its ALSA plugin
# named in the private home's ALSA configuration.
pw_session() {
    spawn dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" 2>"$dir/bus-log"
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
    wait_for 10 test -S "$XDG_RUNTIME_DIR/bus"
    cat >"$HOME/.asoundrc" <<EOF
pcm_type.pipewire { lib "$pwplugin" }
pcm.!default { type pipewire playback_node "-1" capture_node "-1" }
EOF
    # No PulseAudio server, not even one of the whole system, may answer
    # Debian's rule that would make the default PCM PulseAudio's.
    export PULSE_SERVER=unix:/nonexistent
}
pw_start() {
    server_starts=$((server_starts + 1))
    pw_start_logged >"$dir/server-$server_starts.log" 2>&1
}
pw_start_logged() {
    spawn pipewire
    server_pids=("${started[-1]}")
    wait_for 20 timeout 5 pw-cli info 0 || { echo "pipewire did not start"; return 1; }
    spawn wireplumber
    server_pids+=("${started[-1]}")
    timeout 10 pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=qz-sink
        media.class=Audio/Sink audio.rate=$rate audio.channels=2 audio.position=[FL FR] object.linger=true }" \
        >/dev/null
    wait_for 20 sh -c 'timeout 5 pw-metadata 0 default.audio.sink | grep -q qz-sink' ||
        { echo "wireplumber did not choose the sink"; return 1; }
    # The graph at the music's rate: nothing is resampled.
    timeout 10 pw-metadata -n settings 0 clock.force-rate $rate >/dev/null
}

server_kill() {
    stop_pids "${server_pids[@]}"
    server_pids=()
}
