#!/usr/bin/env bash
# Builds the loader fuzzer in build/fuzz (clang, ASan + UBSan + libFuzzer) and
# runs it for a bounded time, two thirds of 60 s unless SECONDS is given,
# then the compressed decoder fuzzer for the other third (seeds from
# fuzz/make_format_corpus.sh, its corpus in build/fuzz/compressed-corpus),
# then the wave output library's decoder fuzzer for a quarter of SECONDS,
# with its corpus in build/fuzz/decoder-corpus. Any libFuzzer
# option may follow, e.g. -jobs=2 -workers=2. The corpus that the run grows
# is kept in build/fuzz/corpus for the next run; the seeds come from
# fuzz/make_corpus.sh. A finding stops the run and leaves crash-* in
# build/fuzz/artifacts.
#   scripts/fuzz.sh [SECONDS] [LIBFUZZER-OPTION...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
seconds=${1:-60}
[ $# -gt 0 ] && shift

cmake -S "$root" -B "$build" -G Ninja -DQZ_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 load_music_fuzzer wave_decoder_fuzzer compressed_decoder_fuzzer

rm -rf "$build/seeds"
"$root/fuzz/make_corpus.sh" "$build/seeds"
mkdir -p "$build/corpus" "$build/artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$build/bin/load_music_fuzzer" -max_total_time="$((seconds * 2 / 3))" -print_final_stats=1 -dict="$root/fuzz/wav.dict" \
  -artifact_prefix="$build/artifacts/" "$@" "$build/corpus" "$build/seeds"

rm -rf "$build/compressed-seeds"
"$root/fuzz/make_format_corpus.sh" "$build/compressed-seeds"
mkdir -p "$build/compressed-corpus"
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/codec_leaks.supp:print_suppressions=0} \
  "$build/bin/compressed_decoder_fuzzer" -max_total_time="$((seconds - seconds * 2 / 3))" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$@" "$build/compressed-corpus" "$build/compressed-seeds"

mkdir -p "$build/decoder-corpus"
"$build/bin/wave_decoder_fuzzer" -max_total_time="$(((seconds + 3) / 4))" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$@" "$build/decoder-corpus"
