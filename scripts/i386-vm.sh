# The i386 virtual machine of the 32-bit test stages, sourced by
# scripts/test-i386.sh and scripts/test-wine32.sh. This machine's kernel can't
# run 32-bit code, so the guest is full-system qemu-system-i386 (software
# emulation) booting Debian's 686 kernel from a single initramfs: busybox and
# whatever tree the stage puts in its root.
#
# The guest's /init mounts the usual file systems, runs the stage's
# /stage.sh (on 2 vCPUs unless the stage says otherwise), then prints one
# last line on the serial console,
#   QZ-VM-DONE <what stage.sh printed on its file descriptor 3>
# and powers off. The console is the only channel out: the stage reads its
# results from that line, and a guest that doesn't boot, hangs or loses its
# output ends the stage with a message and a failure.
#
# Downloaded packages and the unpacked kernel stay in build/i386-vm/cache, so
# that a second run fetches nothing. The two stages may run side by side:
# whatever fills the cache holds its lock.

vm_dir=$root/build/i386-vm
vm_cache=$vm_dir/cache
mkdir -p "$vm_cache/debs"

# Runs a command holding the cache's lock, taken once however deeply the
# fetches below call each other.
vm_locked() {
    if [ -n "${vm_holds_lock:-}" ]; then
        "$@"
    else
        (
            exec 9>>"$vm_cache/lock"
            flock 9
            vm_holds_lock=1
            "$@"
        )
    fi
}

vm_elapsed() {
    awk -v now="$(date +%s.%N)" -v then="$1" 'BEGIN { printf "%.1f", now - then }'
}

# apt's lists may be older than the mirror, whose older versions are gone:
# a failed download is tried once more after updating the lists.
vm_update_lists() {
    echo "i386 VM: updating apt's lists" >&2
    apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
}

# Fetches the named i386 packages and everything they depend on, as if
# installed on an empty system, into the cache; prints the .deb files.
# Works without touching this machine's own package state.
vm_fetch_closure() { vm_locked vm_fetch_closure_unlocked "$@"; }
vm_fetch_closure_unlocked() {
    local empty=$vm_cache/empty uris
    mkdir -p "$empty/archives/partial"
    : >"$empty/status"
    # Listed against an empty archive folder too, since apt leaves out what
    # it finds already downloaded.
    uris=$(apt-get -o Dir::State::status="$empty/status" -o Dir::Cache::archives="$empty/archives" \
        --no-install-recommends --print-uris -qq install "$@") ||
        { echo "i386 VM: apt can't resolve $* (is the i386 architecture added?)" >&2; return 1; }
    if ! printf '%s\n' "$uris" | awk -v d="$vm_cache/debs" '{ if (system("test -f " d "/" $2)) exit 1 }'; then
        if ! apt-get -o DPkg::Lock::Timeout=900 -o Dir::State::status="$empty/status" \
            -o Dir::Cache::archives="$vm_cache/debs" --no-install-recommends --download-only -qq -y \
            install "$@" >&2; then
            [ -z "${vm_retried:-}" ] && vm_update_lists && vm_retried=1 vm_fetch_closure "$@"
            return
        fi
    fi
    printf '%s\n' "$uris" | awk -v d="$vm_cache/debs" '{ print d "/" $2 }'
}

# Fetches one i386 package alone into the cache unless there; prints its file.
vm_fetch() { vm_locked vm_fetch_unlocked "$@"; }
vm_fetch_unlocked() {
    local file
    file=$(apt-get download --print-uris -qq "$1" | awk '{ print $2 }') && [ -n "$file" ] ||
        { echo "i386 VM: apt knows no $1 (is the i386 architecture added?)" >&2; return 1; }
    if [ ! -f "$vm_cache/debs/$file" ] && ! (cd "$vm_cache/debs" && apt-get download -qq "$1" >&2); then
        [ -z "${vm_retried:-}" ] && vm_update_lists && vm_retried=1 vm_fetch "$1"
        return
    fi
    echo "$vm_cache/debs/$file"
}

# Debian's current 686 kernel, unpacked once into the cache; prints its path.
vm_kernel() { vm_locked vm_kernel_unlocked "$@"; }
vm_kernel_unlocked() {
    local image deb kernel
    image=$(apt-cache depends linux-image-686:i386 | awk '/Depends: linux-image-/ { print $2; exit }')
    image=${image%:i386}
    [ -n "$image" ] || { echo "i386 VM: no linux-image-686:i386 known to apt" >&2; return 1; }
    kernel=$vm_cache/${image#linux-image-}.vmlinuz
    if [ ! -s "$kernel" ]; then
        deb=$(vm_fetch "$image:i386") || return 1
        dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './boot/vmlinuz-*' >"$kernel.part"
        mv "$kernel.part" "$kernel"
    fi
    echo "$kernel"
}

# Starts a root tree for the guest: busybox as its init (which reaps
# orphaned processes, as the tests expect of a system) and /etc/rc.
vm_root() {
    local tree=$1 deb
    rm -rf "$tree"
    mkdir -p "$tree"/{bin,dev,etc,proc,sys,tmp,root,lib/i386-linux-gnu}
    deb=$(vm_fetch busybox-static:i386) || return 1
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./bin/busybox >"$tree/bin/busybox"
    chmod 755 "$tree/bin/busybox"
    ln -s bin/busybox "$tree/init"
    ln -s busybox "$tree/bin/sh"
    echo '::sysinit:/bin/sh /etc/rc' >"$tree/etc/inittab"
    cat >"$tree/etc/rc" <<'EOF'
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
# /tmp stays the initramfs's own (already in memory): a file system mounted
# over it would hide a build tree that was cloned under /tmp.
chmod 1777 /tmp
echo "QZ-VM-BOOTED $(nproc) CPUs, $(awk '/MemTotal/ { print int($2 / 1024) }' /proc/meminfo) MiB"
cd /root
results=$(sh /stage.sh 3>&1 >/dev/console 2>&1)
echo "QZ-VM-DONE $results"
sync
poweroff -f
EOF
}

# Copies i386 programs and libraries into the tree at their own paths, with
# the libraries they need put where the guest's loader looks.
vm_add_programs() {
    local tree=$1 file lib
    shift
    for file in "$@"; do
        mkdir -p "$tree$(dirname "$file")"
        cp -L "$file" "$tree$file"
        qemu-i386-static /lib/ld-linux.so.2 --list "$file" |
            awk '$2 == "=>" && $3 ~ /^\// { print $3 }' |
            while read -r lib; do
                [ -e "$tree/lib/i386-linux-gnu/$(basename "$lib")" ] ||
                    cp -L "$lib" "$tree/lib/i386-linux-gnu/"
            done
    done
    [ -e "$tree/lib/ld-linux.so.2" ] || cp -L /lib/ld-linux.so.2 "$tree/lib/"
}

# The guest's processor model, memory and vCPUs; a stage may change them.
# The model is the emulator's fullest one without SMAP and SMEP: with them,
# every Wine process oopsed this guest's kernel under software emulation.
# The memory is all the kernel's own low memory: above about 880 MiB, this
# 32-bit kernel maps the rest a page at a time (high memory), and with it
# the emulated kernel now and then corrupted its own memory (a slab free
# list pointing into user space, in both stages).
vm_cpu=max,-smap,-smep
vm_memory=768M
vm_smp=2

# Boots the tree with a bounded time, with an optional prepared archive of
# more files; the console goes to standard error and to $vm_dir/NAME.log.
# Prints the QZ-VM-DONE line's results.
#
# A fault of the guest's own kernel ends the guest at once (oops=panic) and
# says nothing of the code under test, which runs in user space: the guest
# is then booted once more, and a second such fault fails the stage.
vm_run() {
    local attempt status
    for attempt in 1 2; do
        status=0
        vm_boot "$@" || status=$?
        [ $status -eq 2 ] || return $status
        echo "i386 VM: the guest's kernel failed (above)$([ $attempt -eq 1 ] && echo '; booting it once more')" >&2
    done
    return 1
}

# One boot of vm_run's guest: 0 with its results, 2 when the guest's kernel
# failed, else 1.
vm_boot() {
    local name=$1 tree=$2 seconds=$3 kernel=$4 more=${5:-} log initrd status=0
    log=$vm_dir/$name.log
    initrd=$vm_dir/$name.cpio
    # The kernel unpacks archives put one after the other in turn, each
    # compressed or not.
    {
        (cd "$tree" && find . -mindepth 1 | cpio -o -H newc --quiet)
        [ -z "$more" ] || cat "$more"
    } >"$initrd"
    # Software emulation, each vCPU on a host thread of its own.
    timeout -k 10 "$seconds" qemu-system-i386 -accel tcg,thread=multi -smp "$vm_smp" -m "$vm_memory" \
        -cpu "$vm_cpu" -nodefaults -no-reboot -display none -serial "file:$log" \
        -kernel "$kernel" -initrd "$initrd" \
        -append "console=ttyS0 panic=-1 oops=panic quiet rdinit=/init" </dev/null || status=$?
    rm -f "$initrd"
    sed 's/\r$//' "$log" | grep -v '^QZ-VM-DONE' >&2 || true
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        echo "i386 VM: no end within $seconds s (console in $log)" >&2
        return 1
    elif [ $status -ne 0 ]; then
        echo "i386 VM: qemu-system-i386 failed ($status; console in $log)" >&2
        return 1
    elif ! grep -q '^QZ-VM-DONE' "$log" && grep -q 'Kernel panic' "$log"; then
        return 2
    elif ! grep -q '^QZ-VM-BOOTED' "$log"; then
        echo "i386 VM: the guest did not boot (console in $log)" >&2
        return 1
    elif ! grep -q '^QZ-VM-DONE' "$log"; then
        echo "i386 VM: the guest ended without its results line (console in $log)" >&2
        return 1
    fi
    sed -n 's/\r$//; s/^QZ-VM-DONE //p' "$log" | tail -1
}
