#!/usr/bin/env bash
# Builds the Linux tree with clang twice and runs the whole test suite in
# each: build/asan (AddressSanitizer + UndefinedBehaviorSanitizer +
# LeakSanitizer) and build/tsan (ThreadSanitizer). Every program and the
# wave output library that the player loads are instrumented alike; the
# benchmarks, which no test runs, are left out. Any
# sanitizer report ends the program that made it with a failure, which fails
# its test and the run. --build only builds (a step that judges nothing and
# may run beside other work); --test only runs the suites of builds made
# before (a step that judges real time, so it runs alone).
#   scripts/test-sanitizers.sh [--build|--test] [asan|tsan]...
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
build_step=1 test_step=1
case ${1:-} in
  --build) test_step=0; shift ;;
  --test) build_step=0; shift ;;
esac
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)

flags_for() {
  case $1 in
    asan) echo "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" ;;
    tsan) echo "-fsanitize=thread -fno-omit-frame-pointer" ;;
    *) echo "unknown sanitizer build: $1" >&2; exit 2 ;;
  esac
}

# Reports go to stderr, which CTest keeps in build/*/Testing/Temporary.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=99:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
# The decoder's libraries leak on some refusals of a damaged file (see the
# file); nothing of ours is suppressed.
export LSAN_OPTIONS="exitcode=99:suppressions=$root/tests/codec_leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=99:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:exitcode=99:second_deadlock_stack=1"

status=0
for kind in "${kinds[@]}"; do
  flags=$(flags_for "$kind")
  build=$root/build/$kind
  echo "== $kind: $build"
  if [ $build_step -eq 1 ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BENCH=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
      -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
    ninja -C "$build" -j"$jobs"
  fi
  if [ $test_step -eq 1 ] && ! ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900; then
    status=1
  fi
done
exit $status
