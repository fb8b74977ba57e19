#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench) and runs them all: buffer
# fill, file loading, the whole player against aplay and sox's play (CPU,
# memory, instructions under callgrind; in real time on a PCM paced like a
# sound card, beside the floor programs), command latencies and start-up;
# then in real time through private PulseAudio and PipeWire servers
# (scripts/servers.sh), and the Windows build under wine64
# (scripts/bench-wine.sh). Prints every table, then a summary; the whole
# output also goes to build/bench/bench.log, and a plot of CPU per minute of
# audio for each program on each sink to build/bench/cpu-per-minute.svg.
# Figures only: nothing here passes or fails on time.
#
#   scripts/bench.sh            the full run (about 40 minutes)
#   scripts/bench.sh --quick    fewer samples and shorter runs
#   scripts/bench.sh --realtime only the real-time rounds: the paced PCM, the
#                               servers and Wine (about 25 minutes)
#
# QZ_BENCH_BASELINE names the revision whose player and wave output library
# run beside the current ones in the real-time rounds ("qzmusic before"); by
# default the one before the player's events became bare futex words.
# Empty: no baseline. QZ_BENCH_SERVERS names the servers (default
# "pulseaudio pipewire"; empty: none); QZ_BENCH_WINE=0 leaves Wine out.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
quick=""
realtime=""
reps=5
case "${1:-}" in
  --quick) quick="--quick"; reps=3 ;;
  --realtime) realtime=1 ;;
esac

"$root/scripts/deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" -j2 bench_fill bench_fill_scalar bench_load bench_check bench_decode bench_player qzpaced >/dev/null

# The baseline's player and wave output library, built from that revision's
# sources.
baseline_rev="${QZ_BENCH_BASELINE-1158729dddf917eff8232080dc159ac9881349d3}"
baseline_args=()
if [ -n "$baseline_rev" ]; then
  baseline="$root/build/bench-baseline"
  if git -C "$root" cat-file -e "$baseline_rev^{commit}" 2>/dev/null; then
    rm -rf "$baseline/src"
    mkdir -p "$baseline/src"
    git -C "$root" archive "$baseline_rev" | tar -x -C "$baseline/src"
    cmake -S "$baseline/src" -B "$baseline/obj" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BENCH=OFF \
      -DBUILD_TESTING=OFF >/dev/null
    ninja -C "$baseline/obj" -j2 qzmusic winmm >/dev/null
    baseline_args=(--baseline "$baseline/obj")
  else
    echo "bench: revision $baseline_rev not in this clone; no baseline in the paced rounds" >&2
  fi
fi

log="$build/bench.log"
: >"$log"
say() { echo "$@" | tee -a "$log"; }
run() { "$@" 2>&1 | tee -a "$log"; }

say "== Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(date -u '+%Y-%m-%d %H:%M UTC')"
say "   $(uname -sr); $(g++ --version | head -1)"

if [ -z "$realtime" ]; then
say ""
say "== Vectorisation of the volume loops (src/playback/fill.cpp, -O2 as the product builds)"
vec_check() {
  local name="$1"; shift
  if ! command -v "$1" >/dev/null; then
    say "  $name: $1 not installed"
    return
  fi
  local out
  out="$("$@" -std=c++17 -O2 -fopt-info-vec-optimized -I"$root/src" -c "$root/src/playback/fill.cpp" -o /dev/null 2>&1 || true)"
  say "  $name: $(grep -c 'loop vectorized' <<<"$out") loops vectorised"
  grep 'loop vectorized' <<<"$out" | sed "s|$root/||; s/^/    /" | tee -a "$log" || true
}
vec_check "Linux x86-64 (g++)" g++ -I"$root/platform/linux"
# The 32-bit Windows build compiles fill.cpp with -msse2 (src/CMakeLists.txt).
vec_check "Windows 32-bit (i686-w64-mingw32-g++ -msse2)" i686-w64-mingw32-g++ -msse2 -I"$root/platform/win"
vec_check "Windows 32-bit without -msse2 (for comparison)" i686-w64-mingw32-g++ -I"$root/platform/win"

gbench=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true)
say ""
say "== Buffer fill against memcpy (Google Benchmark, median of $reps, interleaved)"
run "$build/bin/bench_fill" "${gbench[@]}"
say ""
say "== The same fill built without the vectoriser (-fno-tree-vectorize)"
run "$build/bin/bench_fill_scalar" "${gbench[@]}" --benchmark_filter='/hot'
say ""
say "== Loading a whole file against one read() (Google Benchmark, median of $reps, interleaved, warm cache)"
run "$build/bin/bench_load" "${gbench[@]}"
say ""
say "== qzmusic-host's check of a 106 MB file: header-only walk against the whole read it used to do"
run "$build/bin/bench_check"
say ""
say "== Decoding a minute of each compressed format, block by block (Google Benchmark, median of $reps)"
run "$build/bin/bench_decode" "${gbench[@]}"
fi

sections=()
[ -z "$realtime" ] || sections=(paced)
run "$build/bin/bench_player" $quick "${baseline_args[@]}" "${sections[@]}"

# The same real-time rounds through each sound server, started privately.
servers="${QZ_BENCH_SERVERS-pulseaudio pipewire}"
if [ -n "$servers" ]; then
  (
    rate=44100
    work=$(mktemp -d "${TMPDIR:-/tmp}/qzmusic-bench-servers.XXXXXX")
    source "$root/scripts/servers.sh"
    trap 'servers_cleanup; rm -rf "$work"' EXIT
    servers_plugin
    # The server's own figures beside each program's: no debug log.
    server_log_level=error
    for server in $servers; do
      session "$server"
      server_starts=0
      case $server in
      pulseaudio) pa_start ;;
      pipewire) pw_session; pw_start ;;
      *) echo "bench: unknown server $server (pulseaudio, pipewire)"; continue ;;
      esac
      pids=$(IFS=,; echo "${server_pids[*]}")
      "$build/bin/bench_player" $quick "${baseline_args[@]}" --server-pids "$pids" "$server" 2>&1 |
        grep -v '^== Summary\|^goal ' || true
      server_kill
    done
  ) 2>&1 | tee -a "$log"
fi

# The Windows build under wine64.
if [ "${QZ_BENCH_WINE:-1}" != 0 ]; then
  if command -v x86_64-w64-mingw32-g++ >/dev/null; then
    cmake -S "$root" -B "$root/build/bench-win64" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    ninja -C "$root/build/bench-win64" -j2 qzmusic bench_win_floor bench_win_host >/dev/null
    wine_rounds=5 wine_seconds=20
    [ -z "$quick" ] || { wine_rounds=2; wine_seconds=8; }
    run "$root/scripts/bench-wine.sh" "$root/build/bench-win64" "$build/alsa-plugins/libasound_module_pcm_qzpaced.so" \
      "$wine_rounds" "$wine_seconds"
  else
    say "bench: no 64-bit Windows cross-compiler (g++-mingw-w64-x86-64): no Wine figures"
  fi
fi

say ""
say "== The compressed formats: qzmusic-decode against the reference decoders, its memory, play to first sound"
run "$root/scripts/bench-decode.sh" "$build" "$reps"

say ""
say "== Summary (fill and loading; CPU time ratios from the runs above)"
awk '
  /^ratio to/ { section = $3 }
  /x  \(/ {
    name = $1; ratio = $2; sub(/x$/, "", ratio); ratio += 0
    if (name ~ /^fill_16bit_vol32768(_wrap)?\/(hot|stream)$/ && seen[name]++ == 0)
      printf "%-44s %-34s %-26s %s\n", name " / memcpy", ratio "x", "< 2x", (ratio < 2 ? "yes" : "NO")
    else if (name ~ /^load_music\// && seen[name]++ == 0)
      printf "%-44s %-34s %-26s %s\n", name " / read", ratio "x", "< 1.1x", (ratio < 1.1 ? "yes" : "NO")
  }' "$log" | tee -a "$log.summary"
cat "$log.summary" >>"$log"
rm -f "$log.summary"
python3 "$root/scripts/bench-plot.py" "$log" "$build/cpu-per-minute.svg" &&
  echo "(plot of CPU per minute of audio: $build/cpu-per-minute.svg)"
echo "(full output: $log)"
