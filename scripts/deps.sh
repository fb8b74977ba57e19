#!/usr/bin/env bash
# Installs the Debian packages that a step needs, only those missing.
#   scripts/deps.sh demo   what building and running the player needs
#   scripts/deps.sh package   what building the .deb and the Windows .zip needs
#   scripts/deps.sh test   everything the tests, the Windows builds, the
#                          packages and the sanitizer and fuzzing runs need
#   scripts/deps.sh bench  what scripts/bench.sh needs
set -euo pipefail

demo=(cmake ninja-build gcc g++ libasound2-dev libsndfile1-dev alsa-utils sox scdoc)
# The Windows decoding libraries are built from Debian's source packages
# (scripts/mingw-deps.sh): dpkg-source unpacks them, autotools builds two.
# llvm's dlltool makes the import library for Microsoft's linker; it also
# gives the sanitizers their symbolizer, which clang only recommends.
package=("${demo[@]}" g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm dpkg-dev file make pkg-config
         xz-utils bzip2 debian-archive-keyring)
# clang and lld link a program for Microsoft's toolchain against that library.
test=("${package[@]}" libgtest-dev libbenchmark-dev clang libclang-rt-14-dev lld
      wine64 valgrind lintian unzip pkg-config man-db python3)
# Debian's reference encoders and decoders make and judge the compressed music
# (oggenc also the Ogg file that the Python module's test, the README's code
# blocks and the examples play).
test+=(vorbis-tools opus-tools flac lame mpg123)
# The 32-bit stages: a -m32 Linux build, and qemu for the i386 virtual machine
# (the guest's own Debian packages are fetched by scripts/i386-vm.sh).
test+=(gcc-multilib g++-multilib libasound2-dev:i386 libsndfile1-dev:i386 libgtest-dev:i386 qemu-system-x86 qemu-user-static cpio zstd)
# Real sound servers, each started privately by scripts/test-servers.sh
# (PipeWire's ALSA plugin conflicts with pulseaudio and is unpacked there).
test+=(pulseaudio pulseaudio-utils libasound2-plugins dbus-daemon pipewire pipewire-bin wireplumber)
bench=("${demo[@]}" libbenchmark-dev valgrind g++-mingw-w64-i686 git python3
       vorbis-tools opus-tools flac lame mpg123 time)
# The real-time rounds through private sound servers (scripts/servers.sh) and
# under wine64 (scripts/bench-wine.sh).
bench+=(pulseaudio pulseaudio-utils libasound2-plugins dbus-daemon pipewire pipewire-bin wireplumber
        g++-mingw-w64-x86-64 wine64)

# The test machine takes no recommended packages: what they bring (Wine's
# 32-bit half, desktop and media libraries, a system bus) is not used there
# and would double the install. A machine that plays the demo keeps them
# (ALSA's card profiles, for one).
recommends=()
case "${1:-test}" in
  demo) wanted=("${demo[@]}") ;;
  package) wanted=("${package[@]}") ;;
  test) wanted=("${test[@]}"); recommends=(--no-install-recommends) ;;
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
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${recommends[@]}" \
  "${missing[@]}" >/dev/null
