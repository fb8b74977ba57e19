#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench) and runs them all: buffer
# fill, file loading, the whole player against aplay and sox's play (CPU,
# memory, instructions under callgrind), command latencies and start-up.
# Prints every table, then a summary; the whole output also goes to
# build/bench/bench.log. Figures only: nothing here passes or fails on time.
#
#   scripts/bench.sh            the full run (about 6 minutes)
#   scripts/bench.sh --quick    fewer samples and shorter runs
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
quick=""
reps=5
if [ "${1:-}" = "--quick" ]; then
  quick="--quick"
  reps=3
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" -j2 bench_fill bench_fill_scalar bench_load bench_player >/dev/null

log="$build/bench.log"
: >"$log"
say() { echo "$@" | tee -a "$log"; }
run() { "$@" 2>&1 | tee -a "$log"; }

say "== Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(date -u '+%Y-%m-%d %H:%M UTC')"
say "   $(uname -sr); $(g++ --version | head -1)"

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

run "$build/bin/bench_player" $quick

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
echo "(full output: $log)"
