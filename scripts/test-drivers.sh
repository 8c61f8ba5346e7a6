#!/usr/bin/env bash
# The tool on the kernel's own serial drivers: a small virtual machine under QEMU's software
# emulation (TCG) boots Debian's kernel with an initramfs of busybox and a few modules, reaches
# the host's root folder read-only over 9p, and runs kt4500ctl there as an unprivileged member
# of dialout against two kt4500-sim readers on the host:
#   COM1 = ttyS0, the kernel's console
#   COM2 = ttyS2, held without a lock by a getty-like process of root's, its terminal
#   COM3 = ttyS1, a 16550 UART (8250 driver)            -> kt4500-sim (serial 20481378)
#   COM5 = ttyUSB0, an FTDI USB converter (ftdi_sio)    -> kt4500-sim (serial 20481377)
# A scan's sweep meets the console and the held port before it reaches the reader.
# QEMU's "serial" chardev puts the baud rate the guest's driver was given on the simulator's
# pseudo-terminal (which keeps no parity), and the simulator answers only at its own baud
# rate. The converter is unplugged during read-cards and plugged in again over QMP.
#
# The kernel package (linux-image-amd64's versioned dependency) is fetched with apt-get
# download and unpacked, never installed; it and the initramfs are kept under
# ${XDG_CACHE_HOME:-~/.cache}/kt4500-config/vm.
#
# Usage: scripts/test-drivers.sh BUILD_DIR   (kt4500ctl and kt4500-sim in it; build/release)
# Inside the machine the same script runs as: test-drivers.sh --guest BUILD_DIR
set -euo pipefail

# ---------------------------------------------------------------------------------------------
# Inside the virtual machine (root in a chroot of the host's root, /dev, /proc, /sys, /tmp and
# /run the guest's own).
guest() {
    local build=$1 work=/tmp/kt
    local failures=0
    # Each check reports its own outcome; one that fails must not stop the others.
    set +e
    pass() { echo "PASS: $*"; }
    fail() {
        echo "FAIL: $*"
        failures=$((failures + 1))
    }
    show() { sed 's/^/    | /' "$@"; }
    # The guest has one emulated processor, which kt4500ctl needs for its reply windows: the
    # waits below start no process (read's time-out on a FIFO that nobody writes is the nap).
    mkfifo /tmp/nap
    exec {nap}<>/tmp/nap
    # Waits up to $1 seconds for the command that follows to succeed.
    waitfor() {
        local limit=$((SECONDS + $1))
        shift
        until "$@"; do
            [ $SECONDS -lt $limit ] || return 1
            read -r -t 0.2 -u $nap || true
        done
    }
    # What udev does on a Debian machine: serial ports belong to dialout, mode 0660.
    permit() { chgrp dialout "$@" && chmod 0660 "$@"; }
    # Whether kt4500ctl has the converter's port open: its UUCP lock is there.
    # shellcheck disable=SC2317 # called through waitfor
    ctl_has_usb() { [ -e /run/lock/LCK..ttyUSB0 ]; }
    local dialout
    dialout=$(getent group dialout | cut -d: -f3)
    ctl() {
        timeout 120 setpriv --reuid=nobody --regid=nogroup --groups="$dialout" \
            env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 KT4500_PORT_DIR="$work/ports" \
            KT4500_SETTINGS="$work/ReaderConfig.reg" "$work/bin/kt4500ctl" "$@"
    }
    # Runs kt4500ctl with its output in $work/out and $work/err; sets rc.
    run() {
        rc=0
        ctl "$@" >"$work/out" 2>"$work/err" || rc=$?
        echo "  \$ kt4500ctl $* (status $rc)"
        show "$work/out" "$work/err"
    }
    has() { grep -q -F -- "$1" "$work/out"; }

    mkdir -p "$work/ports" "$work/bin"
    cp "$build/kt4500ctl" "$work/bin/"
    mkdir -m 1777 /run/lock
    if ! waitfor 60 test -c /dev/ttyUSB0; then
        echo "FAIL: the converter's port /dev/ttyUSB0 did not appear (ftdi_sio)"
        return 1
    fi
    permit /dev/ttyS0 /dev/ttyS1 /dev/ttyS2 /dev/ttyUSB0
    ln -s /dev/ttyS0 "$work/ports/COM1"
    ln -s /dev/ttyS2 "$work/ports/COM2"
    ln -s /dev/ttyS1 "$work/ports/COM3"
    ln -s /dev/ttyUSB0 "$work/ports/COM5"
    # An empty settings key, as the package installs it: the first scan is at 19200,e,8,1.
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TALVO\\ReaderConfig]\r\n' \
        >"$work/ReaderConfig.reg"
    chown -R nobody:nogroup "$work"
    echo "guest: $(uname -r), console on $(cat /sys/class/tty/console/active)," \
        "ttyUSB0 by $(basename "$(readlink /sys/class/tty/ttyUSB0/device/driver)")," \
        "ttyS1 by $(basename "$(readlink /sys/class/tty/ttyS1/device/driver)")"

    # A getty-like holder of COM2: the port in a terminal's usual mode, open without a lock,
    # by root, whose descriptors kt4500ctl cannot see; the port is its session's terminal.
    stty -F /dev/ttyS2 sane 9600 clocal
    setsid -c sleep 3600 </dev/ttyS2 &
    local holder=$!
    # The device number as /proc/PID/stat gives a controlling terminal (field 7).
    local held_tty
    held_tty=$(($(stat -c '0x%t << 8 | 0x%T' /dev/ttyS2)))
    # shellcheck disable=SC2317 # called through waitfor
    holder_has_tty() { [ "$(cut -d' ' -f7 "/proc/$holder/stat" 2>/dev/null)" = "$held_tty" ]; }
    if waitfor 30 holder_has_tty; then
        pass "COM2 (ttyS2) is the controlling terminal of a process of root's"
    else
        fail "COM2 (ttyS2) did not become the controlling terminal of its holder"
    fi
    local console_before held_before
    console_before=$(stty -a -F /dev/ttyS0)
    held_before=$(stty -a -F /dev/ttyS2)
    untouched() {
        if [ "$(stty -a -F /dev/ttyS0)" = "$console_before" ] \
            && [ "$(stty -a -F /dev/ttyS2)" = "$held_before" ]; then
            pass "$1 leaves the console (COM1) and the held port (COM2) as they were (stty -a)"
        else
            fail "$1 changed the console (COM1) or the held port (COM2):"
            diff <(echo "$console_before") <(stty -a -F /dev/ttyS0) | show
            diff <(echo "$held_before") <(stty -a -F /dev/ttyS2) | show
        fi
    }

    # The sweep at the settings' 19200,e,8,1 finds the reader behind the 16550 UART.
    run scan
    if [ $rc -eq 0 ] && has "Get Reader Info Ok. (COM : #3)" && has "S/N : 20481378" \
        && has "BaudRate : 19200,e,8,1"; then
        pass "scan finds the reader on the 16550 UART (COM3, ttyS1) at 19200,e,8,1"
    else
        fail "scan did not find the reader on COM3 at 19200,e,8,1"
    fi
    if grep -q 'COM1 (.*passed by, .*console' "$work/err" \
        && grep -q 'COM2 (.*passed by, .*open in sleep' "$work/err"; then
        pass "scan says on standard error that it passed by the console (COM1) and the held port (COM2)"
    else
        fail "scan does not say on standard error that it passed by COM1 and COM2"
    fi
    untouched "scan"

    # A new baud rate reaches the UART's line: the reader answers at 57600 only.
    run set-line-settings 9
    local set_rc=$rc
    run scan --port 3 --line-settings 9
    if [ $set_rc -eq 0 ] && [ $rc -eq 0 ] && has "BaudRate : 57600,e,8,1"; then
        pass "set-line-settings on the UART: the reader answers at 57600,e,8,1"
    else
        fail "set-line-settings 9 on COM3, then a scan at 57600,e,8,1"
    fi

    # The converter: set-id, set-line-settings (115200 and back).
    run set-id 7 --port 5
    if [ $rc -eq 0 ] && has "Set Reader ID Ok"; then
        pass "set-id 7 on the USB converter (COM5, ttyUSB0)"
    else
        fail "set-id 7 on COM5"
    fi
    run set-line-settings 11 --port 5
    set_rc=$rc
    run scan --port 5 --line-settings 11
    if [ $set_rc -eq 0 ] && [ $rc -eq 0 ] && has "ID : 07" && has "BaudRate : 115200,e,8,1"; then
        pass "set-line-settings on the converter: the reader answers at 115200,e,8,1 with ID 07"
    else
        fail "set-line-settings 11 on COM5, then a scan at 115200,e,8,1"
    fi
    run set-line-settings 5 --port 5 --line-settings 11
    [ $rc -eq 0 ] || fail "set-line-settings 5 on COM5 at 115200,e,8,1 (back to 19200,e,8,1)"

    # read-cards on COM5 in the background, once it has the port open; then the host is asked
    # for $1 (a card presented, the converter unplugged) and the run's end awaited (sets rc).
    start_reading() {
        ctl read-cards --port 5 "$@" >"$work/out" 2>"$work/err" &
        reading=$!
        waitfor 60 ctl_has_usb || fail "read-cards never opened /dev/ttyUSB0"
    }
    ask_and_wait() {
        echo "@@ $1"
        rc=0
        wait $reading || rc=$?
        echo "  \$ kt4500ctl read-cards --port 5, $2 (status $rc)"
        show "$work/out" "$work/err"
    }
    card_read() {
        if [ $rc -eq 0 ] && has "00BC614E"; then
            pass "$1 reads the card 00BC614E"
        else
            fail "$1 did not read the card 00BC614E"
        fi
    }

    # While read-cards holds the converter, the driver holds 19200,e,8,1 (parity read back).
    start_reading --count 1
    local line
    line=$(stty -a -F /dev/ttyUSB0)
    if grep -q 'speed 19200 baud' <<<"$line" && grep -q -w -- 'parenb' <<<"$line" \
        && grep -q -w -- '-parodd' <<<"$line" && grep -q -w -- 'cs8' <<<"$line" \
        && grep -q -w -- '-cstopb' <<<"$line"; then
        pass "ftdi_sio reads back 19200,e,8,1 (parenb) while read-cards holds the port"
    else
        fail "ftdi_sio does not read back 19200,e,8,1 while read-cards holds the port:"
        echo "$line" | show
    fi
    ask_and_wait card "a card presented"
    card_read "read-cards on the converter"

    # Unplugged during read-cards: the run ends as failed and names the hang-up.
    start_reading
    ask_and_wait unplug "the converter unplugged"
    if [ $rc -eq 1 ] && grep -q -F "COM5: the port hung up (converter unplugged?)" "$work/err"; then
        pass "read-cards ends with status 1 and names the hang-up when the converter is unplugged"
    else
        fail "read-cards with the converter unplugged: status 1 and the hang-up named expected"
    fi
    waitfor 60 test ! -e /dev/ttyUSB0 || fail "/dev/ttyUSB0 is still there after the unplug"

    # Plugged in again: the port comes back and works.
    echo "@@ plug"
    if waitfor 60 test -c /dev/ttyUSB0; then
        permit /dev/ttyUSB0
        start_reading --count 1
        ask_and_wait card "plugged in again, a card presented"
        card_read "read-cards after the converter is plugged in again"
    else
        fail "/dev/ttyUSB0 did not come back after the re-plug"
    fi

    run ports
    if [ $rc -eq 0 ] && grep -q '^COM5 .*present' "$work/out"; then
        pass "ports lists the converter as present"
    else
        fail "ports"
    fi
    untouched "ports"
    if kill -0 "$holder" 2>/dev/null; then
        kill "$holder"
    else
        fail "the getty-like holder of COM2 ended"
    fi
    echo "guest: $failures failed"
    [ $failures -eq 0 ]
}

if [ "${1:-}" = --guest ]; then
    shift
    guest "$@"
    exit
fi

# ---------------------------------------------------------------------------------------------
# On the host.
if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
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
chroot /host /bin/bash /run/kt-repo/scripts/test-drivers.sh --guest /run/kt-build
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
        echo "test-drivers: the run's files are kept in $dir (console.log, usb.log, uart.log)" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The two readers, each on a pseudo-terminal; commands go to their standard input (a FIFO
# opened read-write, so it never ends).
start_sim() {
    local name=$1 serial=$2
    mkfifo "$dir/$name.in"
    "$build/kt4500-sim" --link "$dir/$name.pty" --serial "$serial" --log "$dir/$name.log" \
        <>"$dir/$name.in" >"$dir/$name.out" 2>&1 &
    pids+=($!)
}
start_sim usb 20481377
start_sim uart 20481378
waitfile() {
    local limit=$(($(date +%s) + $1)) file=$2 pattern=$3
    until grep -q -- "$pattern" "$file" 2>/dev/null; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.2
    done
}
for name in usb uart; do
    waitfile 30 "$dir/$name.out" '^ready' || die "kt4500-sim ($name) did not start: $(cat "$dir/$name.out")"
done

mkfifo "$dir/qmp.in" "$dir/qmp.out"
: >"$dir/console.log"
: >"$dir/held.out"
"$qemu" -accel tcg -machine q35 -m 512 -smp 1 -nodefaults -no-user-config -display none \
    -no-reboot -kernel "$kdir/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1" \
    -chardev file,id=console,path="$dir/console.log" -serial chardev:console \
    -chardev serial,id=uart,path="$dir/uart.pty" -serial chardev:uart \
    -chardev file,id=held,path="$dir/held.out" -serial chardev:held \
    -device qemu-xhci,id=xhci \
    -chardev serial,id=usbline,path="$dir/usb.pty" \
    -device usb-serial,id=converter,chardev=usbline,bus=xhci.0 \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$root",mount_tag=ktrepo,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$build",mount_tag=ktbuild,security_model=none,readonly=on,multidevs=remap \
    -chardev pipe,id=qmp,path="$dir/qmp" -mon chardev=qmp,mode=control \
    >"$dir/qemu.log" 2>&1 &
qemu_pid=$!
pids+=("$qemu_pid")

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
# Waits for the next card poll on the converter's reader.
next_poll() {
    local before limit=$(($(date +%s) + 60))
    before=$(polls usb)
    until [ "$(polls usb)" -gt "$before" ]; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.2
    done
}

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
    if ! kill -0 "$qemu_pid" 2>/dev/null; then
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
                qmp '{"execute":"device_add","arguments":{"driver":"usb-serial","id":"converter","chardev":"usbline","bus":"xhci.0"}}' || true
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
    if [ -z "$outcome" ] && ! kill -0 "$qemu_pid" 2>/dev/null; then
        outcome=qemu_ended
    fi
    [ -n "$outcome" ] || sleep 0.3
done
# The guest powers the machine off; QEMU is ended only if it does not stop by itself.
for _ in $(seq 50); do
    kill -0 "$qemu_pid" 2>/dev/null || break
    sleep 0.2
done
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
checks=13
if [ $((passed + failed)) -lt $checks ]; then
    say "FAIL: only $((passed + failed)) of the $checks checks ran"
    failed=$((failed + 1))
fi
echo "test-drivers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
