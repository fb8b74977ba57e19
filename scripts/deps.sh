#!/usr/bin/env bash
# Installs the Debian packages that a step needs, only those missing.
#   scripts/deps.sh demo   what building and running the player needs
#   scripts/deps.sh package   what building the .deb and the Windows .zip needs
#   scripts/deps.sh test   everything the tests, the Windows builds, the
#                          packages and the sanitizer and fuzzing runs need
set -euo pipefail

demo=(cmake ninja-build g++ libasound2-dev alsa-utils sox scdoc)
package=("${demo[@]}" g++-mingw-w64-i686 dpkg-dev file)
test=("${package[@]}" libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
      g++-mingw-w64-x86-64 wine64 valgrind lintian unzip pkg-config man-db)

case "${1:-test}" in
  demo) wanted=("${demo[@]}") ;;
  package) wanted=("${package[@]}") ;;
  test) wanted=("${test[@]}") ;;
  *) echo "usage: $0 demo|package|test" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}" >/dev/null
