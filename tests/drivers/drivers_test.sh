#!/usr/bin/env bash
# The tool on the kernel's own serial drivers: a small virtual machine under QEMU's software
# emulation (TCG) boots Debian's kernel with an initramfs of busybox and a few modules, reaches
# the host's root folder read-only over 9p, and runs kt4500ctl there as an unprivileged member
# of dialout against two kt4500-sim readers on the host:
#   COM1 = ttyS0, the kernel's console
#   COM2 = ttyS2, held without a lock by a getty-like process of root's, its terminal
#   COM3 = ttyS1, a 16550 UART (8250 driver)            -> kt4500-sim (serial 20481378)
#   COM5 = ttyUSB0, an FTDI USB converter (ftdi_sio)    -> kt4500-sim (serial 20481377)
#   COM6 = ttyUSB1, a second converter of the same model, plugged in later
#                                                       -> kt4500-sim (serial 20481379)
# A scan's sweep meets the console and the held port before it reaches the reader.
# QEMU's "serial" chardev puts the baud rate the guest's driver was given on the simulator's
# pseudo-terminal (which keeps no parity), and the simulator answers only at its own baud
# rate. The converter is unplugged during read-cards and plugged in again over QMP. Then the
# second converter (another USB serial number) is plugged in beside it, both are unplugged and
# plugged back in the other order, so that their ttyUSB numbers swap: a scan follows the
# converter it stored to its new number, and the readers' logs show that it tried no other port.
#
# The kernel package (linux-image-amd64's versioned dependency) is fetched with apt-get
# download and unpacked, never installed; it and the initramfs are kept under
# ${XDG_CACHE_HOME:-~/.cache}/kt4500-config/vm.
#
# The checks inside the machine are guest.sh's; this script prepares the machine, plays the
# host's part (the readers, the converter's plug) and counts the checks.
# Usage: drivers_test.sh BUILD_DIR   (kt4500ctl and kt4500-sim in it; build/release, whose
# ctest runs it under the label drivers)
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
source "$root/tests/support/e2e.sh"
say() { echo "test-drivers: $*"; }
die() {
    echo "test-drivers: FAIL: $*" >&2
    exit 1
}
for program in kt4500ctl kt4500-sim; do
    [ -x "$build/$program" ] || die "$build/$program is missing; build it first (make release)"
done
qemu=$(command -v qemu-system-x86_64 || true)
[ -n "$qemu" ] || die "qemu-system-x86_64 is missing (scripts/setup.sh drivers); the drivers were not tested"
busybox=/bin/busybox
if [ ! -x "$busybox" ] || ! grep -q -x cpio <<<"$("$busybox" --list)"; then
    die "$busybox (busybox-static) is missing (scripts/setup.sh drivers)"
fi

# --- The kernel: fetched and unpacked once per kernel version, into the cache. -----------------
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kt4500-config/vm
mkdir -p "$cache"
# One run at a time fills the cache; the lock is let go once the kernel and initramfs are there.
exec {cache_lock}>"$cache/.lock"
flock "$cache_lock"
package=$(apt-cache depends linux-image-amd64 2>/dev/null \
    | awk '$1 == "Depends:" && $2 ~ /^linux-image-.*-amd64$/ { print $2; exit }')
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    package=$(apt-cache depends linux-image-amd64 2>/dev/null \
        | awk '$1 == "Depends:" && $2 ~ /^linux-image-.*-amd64$/ { print $2; exit }')
fi
if [ -z "$package" ]; then
    # Offline, or no package lists: the newest kernel already in the cache, if any.
    package=$(find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' -printf '%f\n' \
        | sort -V | tail -1)
    [ -n "$package" ] || die "cannot resolve linux-image-amd64 with apt-cache (run apt-get update)"
fi
kdir=$cache/$package
if [ ! -f "$kdir/ready" ]; then
    say "fetching and unpacking $package into $kdir (once)"
    rm -rf "$kdir"
    mkdir -p "$kdir/fetch"
    # The sandbox user _apt may not write into the cache: the folder is the caller's.
    (cd "$kdir/fetch" && apt-get download -q -o APT::Sandbox::User="$(id -un)" "$package" \
        >"$kdir/fetch/log" 2>&1) || { cat "$kdir/fetch/log" >&2; die "apt-get download $package failed"; }
    dpkg-deb -x "$kdir"/fetch/*.deb "$kdir/fetch/root"
    release=$(ls "$kdir/fetch/root/lib/modules")
    # The package has no modules.dep (depmod runs at install): made here.
    "$busybox" depmod -b "$kdir/fetch/root" "$release"
    mods=$kdir/fetch/root/lib/modules/$release
    # The modules the machine needs, each after what it depends on, from modules.dep.
    wanted="usbserial ftdi_sio xhci_hcd xhci_pci virtio virtio_ring virtio_pci 9pnet 9pnet_virtio 9p"
    mkdir -p "$kdir/modules"
    awk -v wanted="$wanted" '
        function norm(path,   name) { name = path; sub(/.*\//, "", name); sub(/\.ko.*/, "", name)
                                      gsub(/-/, "_", name); return name }
        function visit(name,   n, i, parts) {
            if (name in done) return
            done[name] = 1
            n = split(deps[name], parts, " ")
            for (i = n; i >= 1; i--) visit(norm(parts[i]))
            print file[name]
        }
        { key = $1; sub(/:$/, "", key); name = norm(key); file[name] = key
          deps[name] = ""; for (i = 2; i <= NF; i++) deps[name] = deps[name] " " $i }
        END { n = split(wanted, w, " "); for (i = 1; i <= n; i++) {
                  if (!(w[i] in file)) { print "missing " w[i] > "/dev/stderr"; exit 1 }
                  visit(w[i]) } }
    ' "$mods/modules.dep" >"$kdir/modules.order.path"
    while read -r path; do
        cp "$mods/$path" "$kdir/modules/"
        basename "$path"
    done <"$kdir/modules.order.path" >"$kdir/modules/order"
    rm "$kdir/modules.order.path"
    cp "$kdir"/fetch/root/boot/vmlinuz-* "$kdir/vmlinuz"
    rm -rf "$kdir/fetch"
    touch "$kdir/ready"
    # Older kernels in the cache are no longer used.
    for old in "$cache"/linux-image-*; do
        [ "$old" = "$kdir" ] || rm -rf "$old"
    done
fi

# --- The initramfs: busybox, the modules and /init; made again when any of them changes. --------
init=$(
    cat <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
end() { echo "@@ end $1"; sync; poweroff -f; }
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules/order); do
    insmod /modules/$m || echo "init: insmod $m failed"
done
share() {
    tries=0
    until mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=512000 "$1" "$2" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 50 ] || { echo "init: cannot mount the host's $1 over 9p"; end 98; }
        sleep 0.2
    done
}
mkdir -p /host
share hostroot /host
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
for n in 0:stdin 1:stdout 2:stderr; do ln -sf /proc/self/fd/${n%%:*} /host/dev/${n#*:}; done
ln -sf /proc/self/fd /host/dev/fd
mount -t tmpfs -o mode=1777 tmpfs /host/tmp
mount -t tmpfs -o mode=755 tmpfs /host/run
# The sources and the build folder come as shares of their own: wherever they are on the host
# (under /tmp, say, which is the guest's own here), they are at these two places.
mkdir -p /host/run/kt-repo /host/run/kt-build
share ktrepo /host/run/kt-repo
share ktbuild /host/run/kt-build
echo "@@ up"
chroot /host /bin/bash /run/kt-repo/tests/drivers/guest.sh /run/kt-build
end $?
EOF
)
key=$({
    echo "$init"
    cat "$kdir/modules/order"
    sha256sum "$busybox"
} | sha256sum | cut -c1-16)
initrd=$kdir/initramfs-$key.gz
if [ ! -f "$initrd" ]; then
    rm -f "$kdir"/initramfs-*.gz
    staging=$(mktemp -d)
    mkdir -p "$staging"/{bin,dev,proc,sys,modules}
    cp "$busybox" "$staging/bin/busybox"
    cp "$kdir"/modules/* "$staging/modules/"
    echo "$init" >"$staging/init"
    chmod 755 "$staging/init"
    (cd "$staging" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$initrd.new"
    mv "$initrd.new" "$initrd"
    rm -rf "$staging"
fi
exec {cache_lock}>&-

# --- The run. --------------------------------------------------------------------------------------
dir=$(mktemp -d /tmp/kt4500-drivers.XXXXXX)
pids=()
cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ $status -eq 0 ]; then
        rm -rf "$dir"
    else
        echo "test-drivers: the run's files are kept in $dir (console.log, usb.log, usb2.log, uart.log)" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The two readers, each on a pseudo-terminal; commands go to their standard input (a FIFO
# opened read-write, so it never ends).
start_reader() {
    local name=$1 serial=$2
    mkfifo "$dir/$name.in"
    "$build/kt4500-sim" --link "$dir/$name.pty" --serial "$serial" --log "$dir/$name.log" \
        <>"$dir/$name.in" >"$dir/$name.out" 2>&1 &
    pids+=($!)
}
start_reader usb 20481377
start_reader uart 20481378
start_reader usb2 20481379
for name in usb uart usb2; do
    wait_for 30 grep -qs '^ready' "$dir/$name.out" || die "kt4500-sim ($name) did not start: $(cat "$dir/$name.out")"
done

# The two converters' USB serial numbers; the guest reads them from its kernel command line.
serial_a=KT35A0017 serial_b=KT35B0029
converter_a="\"driver\":\"usb-serial\",\"id\":\"converter\",\"serial\":\"$serial_a\",\"chardev\":\"usbline\",\"bus\":\"xhci.0\""
converter_b="\"driver\":\"usb-serial\",\"id\":\"converter2\",\"serial\":\"$serial_b\",\"chardev\":\"usbline2\",\"bus\":\"xhci.0\""
mkfifo "$dir/qmp.in" "$dir/qmp.out"
: >"$dir/console.log"
: >"$dir/held.out"
"$qemu" -accel tcg -machine q35 -m 512 -smp 1 -nodefaults -no-user-config -display none \
    -no-reboot -kernel "$kdir/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 kt4500.converters=$serial_a,$serial_b" \
    -chardev file,id=console,path="$dir/console.log" -serial chardev:console \
    -chardev serial,id=uart,path="$dir/uart.pty" -serial chardev:uart \
    -chardev file,id=held,path="$dir/held.out" -serial chardev:held \
    -device qemu-xhci,id=xhci \
    -chardev serial,id=usbline,path="$dir/usb.pty" \
    -device usb-serial,id=converter,serial="$serial_a",chardev=usbline,bus=xhci.0 \
    -chardev serial,id=usbline2,path="$dir/usb2.pty" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$root",mount_tag=ktrepo,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$build",mount_tag=ktbuild,security_model=none,readonly=on,multidevs=remap \
    -chardev pipe,id=qmp,path="$dir/qmp" -mon chardev=qmp,mode=control \
    >"$dir/qemu.log" 2>&1 &
qemu_pid=$!
pids+=("$qemu_pid")
qemu_ended() { ! kill -0 "$qemu_pid" 2>/dev/null; }

# QMP over the two FIFOs (opened read-write: never blocks, whoever comes first).
exec {qmp_in}<>"$dir/qmp.in" {qmp_out}<>"$dir/qmp.out"
qmp() {
    local line limit=$(($(date +%s) + 30))
    printf '%s\n' "$1" >&"$qmp_in"
    while [ "$(date +%s)" -lt "$limit" ]; do
        IFS= read -r -t 5 -u "$qmp_out" line || continue
        case $line in
            *'"return"'*) return 0 ;;
            *'"error"'*)
                say "QMP: $line"
                return 1
                ;;
        esac
    done
    say "QMP: no answer to $1"
    return 1
}
qmp '{"execute":"qmp_capabilities"}' || die "QEMU did not start: $(cat "$dir/qemu.log")"

# The number of card polls a simulator has heard.
polls() { grep -v ignored "$dir/$1.log" 2>/dev/null | grep -c ' rx .*A00F' || true; }
polled_more_than() { [ "$(polls usb)" -gt "$1" ]; }
# Waits for the next card poll on the converter's reader.
next_poll() { wait_for 60 polled_more_than "$(polls usb)"; }
# The number of frames (or bytes that formed none) each reader has heard: usb uart usb2.
heard() { for name in usb uart usb2; do grep -c ' rx ' "$dir/$name.log" 2>/dev/null || true; done; }
before=()

# Follows the guest's console: prints its lines, acts on its requests, until it ends.
say "booting $package under TCG (console in $dir/console.log)"
started=$(date +%s)
limit=$((started + ${KT4500_DRIVERS_TIMEOUT:-600}))
seen=0
outcome=
passed=0
failed=0
while [ -z "$outcome" ]; do
    if [ "$(date +%s)" -ge "$limit" ]; then
        outcome=timeout
        break
    fi
    if qemu_ended; then
        sleep 0.5
    fi
    mapfile -t -s "$seen" lines <"$dir/console.log"
    # A line still being written is read on the next round.
    if [ ${#lines[@]} -gt 0 ] && [ -n "$(tail -c 1 "$dir/console.log")" ]; then
        unset 'lines[-1]'
    fi
    seen=$((seen + ${#lines[@]}))
    for line in "${lines[@]}"; do
        line=${line%$'\r'}
        case $line in
            '@@ up') say "guest up after $(($(date +%s) - started)) s" ;;
            '@@ card')
                next_poll || say "no card poll heard on the converter's reader"
                # What QEMU put on the simulator's pseudo-terminal: the guest's baud rate; the
                # parity does not stay on a pseudo-terminal.
                say "the converter's simulator sees: $(stty -F "$dir/usb.pty" -a 2>&1 \
                    | grep -o -w -e 'speed [0-9]* baud' -e '-\?parenb' | tr '\n' ' ')"
                echo "card 00BC614E" >"$dir/usb.in"
                ;;
            '@@ unplug')
                echo "nocard" >"$dir/usb.in"
                next_poll || say "no card poll heard on the converter's reader"
                say "unplugging the converter (QMP device_del)"
                qmp '{"execute":"device_del","arguments":{"id":"converter"}}' || true
                ;;
            '@@ plug')
                say "plugging the converter in again (QMP device_add)"
                qmp "{\"execute\":\"device_add\",\"arguments\":{$converter_a}}" || true
                ;;
            '@@ plug second')
                say "plugging the second converter in (QMP device_add)"
                qmp "{\"execute\":\"device_add\",\"arguments\":{$converter_b}}" || true
                ;;
            '@@ unplug both')
                # What the readers heard before the scan that is to follow the converter.
                mapfile -t before < <(heard)
                say "unplugging both converters (QMP device_del)"
                qmp '{"execute":"device_del","arguments":{"id":"converter"}}' || true
                qmp '{"execute":"device_del","arguments":{"id":"converter2"}}' || true
                ;;
            '@@ followed')
                mapfile -t after < <(heard)
                if [ "${#before[@]}" -eq 3 ] && [ "${after[0]}" -gt "${before[0]}" ] \
                    && [ "${after[1]}" -eq "${before[1]}" ] && [ "${after[2]}" -eq "${before[2]}" ]; then
                    say "PASS: the scan after the swap went straight to the converter's new number (no sweep in the readers' logs)"
                    passed=$((passed + 1))
                else
                    say "FAIL: the readers heard frames (before: ${before[*]:-none}; after: ${after[*]}; usb uart usb2) other than the followed converter's"
                    failed=$((failed + 1))
                fi
                ;;
            '@@ end '*) outcome=${line#@@ end } ;;
            PASS:*)
                passed=$((passed + 1))
                say "$line"
                ;;
            FAIL:*)
                failed=$((failed + 1))
                say "$line"
                ;;
            *) echo "  guest| $line" ;;
        esac
    done
    if [ -z "$outcome" ] && qemu_ended; then
        outcome=qemu_ended
    fi
    [ -n "$outcome" ] || sleep 0.3
done
# The guest powers the machine off; QEMU is ended only if it does not stop by itself.
wait_for 10 qemu_ended || true
say "the machine ran $(($(date +%s) - started)) s"

# No frame (TAB, "A00", ..., CR) may reach the console or the port the getty-like process
# holds: the sweep passes both by.
if [ -s "$dir/held.out" ] || grep -q $'\tA00' "$dir/console.log"; then
    say "FAIL: frames were sent to the console (COM1) or the held port (COM2):" \
        "$(grep -c $'\tA00' "$dir/console.log") lines of the console, $(wc -c <"$dir/held.out") bytes on COM2"
    failed=$((failed + 1))
else
    say "PASS: no frame was sent to the console (COM1) or the held port (COM2)"
    passed=$((passed + 1))
fi
case $outcome in
    0) ;;
    timeout)
        say "FAIL: the machine did not finish within ${KT4500_DRIVERS_TIMEOUT:-600} s"
        failed=$((failed + 1))
        ;;
    qemu_ended)
        say "FAIL: QEMU ended early: $(tail -5 "$dir/qemu.log")"
        failed=$((failed + 1))
        ;;
    *)
        [ "$failed" -gt 0 ] || {
            say "FAIL: the guest's run ended with status $outcome"
            failed=$((failed + 1))
        }
        ;;
esac
# Every check of the guest and the one above: a run that stopped early has not passed.
checks=20
if [ $((passed + failed)) -lt $checks ]; then
    say "FAIL: only $((passed + failed)) of the $checks checks ran"
    failed=$((failed + 1))
fi
echo "test-drivers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
