#!/usr/bin/env bash
# Installs the Debian packages that a step needs, only those missing.
#   scripts/deps.sh demo   what building and running the player needs
#   scripts/deps.sh package   what building the .deb and the Windows .zip needs
#   scripts/deps.sh test   everything the tests, the Windows builds, the
#                          packages and the sanitizer and fuzzing runs need
#   scripts/deps.sh bench  what scripts/bench.sh needs
set -euo pipefail

demo=(cmake ninja-build g++ libasound2-dev libsndfile1-dev alsa-utils sox scdoc)
package=("${demo[@]}" g++-mingw-w64-i686 dpkg-dev file)
test=("${package[@]}" libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
      g++-mingw-w64-x86-64 wine64 valgrind lintian unzip pkg-config man-db)
# The 32-bit stages: a -m32 Linux build, and qemu for the i386 virtual machine
# (the guest's own Debian packages are fetched by scripts/i386-vm.sh).
test+=(gcc-multilib g++-multilib libasound2-dev:i386 libsndfile1-dev:i386 libgtest-dev:i386 qemu-system-x86 qemu-user-static cpio zstd)
bench=("${demo[@]}" libbenchmark-dev valgrind g++-mingw-w64-i686 git)

case "${1:-test}" in
  demo) wanted=("${demo[@]}") ;;
  package) wanted=("${package[@]}") ;;
  test) wanted=("${test[@]}") ;;
  bench) wanted=("${bench[@]}") ;;
  *) echo "usage: $0 demo|package|test|bench" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
case " ${missing[*]}" in *:i386*) $sudo dpkg --add-architecture i386 ;; esac
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}" >/dev/null
