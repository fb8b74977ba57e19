#!/usr/bin/env bash
# Installs the Debian packages that a step needs, only those missing.
#   scripts/deps.sh demo   what building and running the player needs
#   scripts/deps.sh test   everything the tests, the Windows builds and the
#                          sanitizer and fuzzing runs need
#   scripts/deps.sh bench  what scripts/bench.sh needs
set -euo pipefail

demo=(cmake ninja-build g++ libasound2-dev alsa-utils sox)
test=("${demo[@]}" libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
      g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 file valgrind)
bench=("${demo[@]}" libbenchmark-dev valgrind g++-mingw-w64-i686 git)

case "${1:-test}" in
  demo) wanted=("${demo[@]}") ;;
  test) wanted=("${test[@]}") ;;
  bench) wanted=("${bench[@]}") ;;
  *) echo "usage: $0 demo|test|bench" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
# Other jobs on the machine may hold the package lock for a while.
lock=(-o DPkg::Lock::Timeout=900)
$sudo apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq "${missing[@]}" >/dev/null
