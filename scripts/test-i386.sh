#!/usr/bin/env bash
# The 32-bit Linux build (cmake/linux-i686.cmake) and all its suites, run in
# an i386 virtual machine on a real 32-bit kernel (scripts/i386-vm.sh):
#   plain  build/i386, gcc -m32 (scripts/test.sh runs this one)
#   asan   build/i386-asan, clang -m32 with AddressSanitizer,
#          UndefinedBehaviorSanitizer and LeakSanitizer, options as in
#          scripts/test-sanitizers.sh (about 6 minutes more)
#   scripts/test-i386.sh [plain|asan]...     (default: plain)
#
# With --user first, the builds' ordinary ctest runs on this machine instead,
# every 32-bit program under qemu-user: a developer's quick run. Programs
# started by the tests reach qemu through a binfmt_misc of a private user and
# mount namespace (Linux 6.7 or later), which leaves the machine's own
# settings alone. What qemu-user can't do is left out: the test of a spawn
# whose program can't be run (its posix_spawn emulates vfork as fork, so the
# failed exec is not reported), the cases of a SIGBUS from a truncated
# shared-memory object (qemu-user kills the program instead of running its
# handler, or hangs): the end-to-end suite and a fault outside every view,
# and in the asan build leak checking (it hangs at exit) and use-after-return
# detection (it trips an internal check).
#   scripts/test-i386.sh --user [plain|asan]... [-- CTEST OPTION...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
user=0
[ "${1:-}" = --user ] && { user=1; shift; }
kinds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do kinds+=("$1"); shift; done
[ $# -gt 0 ] && shift
. "$root/scripts/i386-vm.sh"

# Flags given to cmake replace the toolchain file's -m32, so they repeat it.
sanitizer_flags="-m32 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
asan_options="halt_on_error=1:abort_on_error=0:exitcode=99:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
# The suites that the guest runs one after the other, after the end-to-end
# suite's two halves; each reports its status under its own name.
suites=(platform_tests unit_tests waveout_test waveout_platform_test)
results_of=(e2e_tests_1of2 e2e_tests_2of2 "${suites[@]}")

build() {
    local kind=$1 dir=$2 options=()
    if [ "$kind" = asan ]; then
        options=(-DCMAKE_C_COMPILER=clang -DCMAKE_C_FLAGS="$sanitizer_flags"
                 -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$sanitizer_flags"
                 -DCMAKE_EXE_LINKER_FLAGS="$sanitizer_flags" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizer_flags"
                 -DCMAKE_MODULE_LINKER_FLAGS="$sanitizer_flags")
    fi
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
    # The suites are listed at build time under qemu-user, whose leak checker
    # hangs at exit.
    ASAN_OPTIONS=detect_leaks=0 ninja -C "$dir" -j "$jobs" --quiet
    # The checks of the build itself run here; the suites run in the guest.
    ctest --test-dir "$dir" --output-on-failure -R '^fill_sse2$'
}

# The guest runs the end-to-end suite as two programs side by side (its
# cases mostly wait on players and captures), then the other suites one
# after the other (the wave output tests time a paced card), each bounded,
# and prints each one's summary, or its whole output when it failed.
stage_script() {
    local kind=$1 dir=$2 suite
    [ "$kind" = asan ] && echo "export ASAN_OPTIONS=$asan_options LSAN_OPTIONS=exitcode=99 UBSAN_OPTIONS=halt_on_error=1:exitcode=99:print_stacktrace=1"
    cat <<'EOF'
suite() {
    name=$1
    shift
    start=$(date +%s)
    timeout 600 "$@" >/tmp/$name.out 2>&1
    echo "$name=$? $(( $(date +%s) - start ))s" >>/tmp/results
}
EOF
    # Nothing keeps real time in the emulated guest: the end-to-end suite
    # judges what the captures hold, not when it came (--emulated).
    echo "suite e2e_tests_1of2 $dir/bin/e2e_tests --emulated --shard 1/2 &"
    echo "suite e2e_tests_2of2 $dir/bin/e2e_tests --emulated --shard 2/2 &"
    echo wait
    for suite in "${suites[@]}"; do
        echo "suite $suite $dir/bin/$suite"
    done
    cat <<'EOF'
for out in /tmp/*.out; do
    name=$(basename "$out" .out)
    if grep -q "^$name=0 " /tmp/results; then
        echo "== $name"
        grep -E '^\[  (PASSED|SKIPPED) *\] [0-9]|^\[ SKIP \]|^[0-9]+ passed, ' "$out"
    else
        echo "== $name FAILED"
        cat "$out"
    fi
done
echo $(cat /tmp/results) >&3
EOF
}

# ctest under qemu-user in a namespace of its own, where binfmt_misc sends
# every i386 program to qemu-i386 (flags F and P: the interpreter opened now,
# the program's own name kept as argv[0]).
user_ctest() {
    local kind=$1 dir=$2
    shift 2
    [ "$kind" = asan ] && export ASAN_OPTIONS="$asan_options:detect_leaks=0:detect_stack_use_after_return=0"
    unshare --user --map-root-user --mount sh -c '
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc &&
        printf "%s" ":qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$(command -v qemu-i386-static):FP" \
            >/proc/sys/fs/binfmt_misc/register || {
            echo "no private binfmt_misc here (it needs Linux 6.7 or later)" >&2; exit 1; }
        exec "$@"' sh \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E '^(Spawn\.ProgramThatCannotBeRunFails|Mapping\.FaultOutsideEveryViewStillEndsTheProcess|e2e_.*)$' "$@"
}

if [ $user -eq 1 ]; then
    [ ${#kinds[@]} -eq 0 ] && kinds=(plain)
    for kind in "${kinds[@]}"; do
        dir=$root/build/i386
        [ "$kind" = asan ] && dir=$root/build/i386-asan
        build "$kind" "$dir"
        (user_ctest "$kind" "$dir" "$@")
    done
    exit 0
fi

[ ${#kinds[@]} -eq 0 ] && kinds=(plain)
kernel=$(vm_kernel)
status=0
for kind in "${kinds[@]}"; do
    case $kind in
        plain) dir=$root/build/i386 ;;
        asan) dir=$root/build/i386-asan ;;
        *) echo "unknown 32-bit build: $kind" >&2; exit 2 ;;
    esac
    started=$(date +%s.%N)
    build "$kind" "$dir"
    echo "i386 $kind: built in $(vm_elapsed "$started") s"

    tree=$vm_dir/$kind-root
    vm_root "$tree"
    # Every program and library of the build, at its own path.
    mapfile -t built < <(find "$dir" -name CMakeFiles -prune -o -type f ! -name '*.[oa]' -print |
        while read -r file; do [ "$(head -c 4 "$file" | tr -d '\0')" = $'\x7fELF' ] && echo "$file"; done)
    vm_add_programs "$tree" "${built[@]}"
    mkdir -p "$tree/usr/share"
    cp -r /usr/share/alsa "$tree/usr/share/"
    stage_script "$kind" "$dir" >"$tree/stage.sh"

    booted=$(date +%s.%N)
    results=$(vm_run "i386-$kind" "$tree" 900 "$kernel") || { status=1; continue; }
    echo "i386 $kind: $results; VM $(vm_elapsed "$booted") s, stage $(vm_elapsed "$started") s"
    for suite in "${results_of[@]}"; do
        case " $results " in
            *" $suite=0 "*) ;;
            *) echo "i386 $kind: $suite failed or did not run" >&2; status=1 ;;
        esac
    done
done
exit $status
