#!/usr/bin/env bash
# The checks of the test on the kernel's serial drivers, run inside its virtual machine (root
# in a chroot of the host's root, /dev, /proc, /sys, /tmp and /run the machine's own) by the
# initramfs that drivers_test.sh makes. One PASS or FAIL line a check on the console, which
# drivers_test.sh follows; a line "@@ WHAT" asks the host for WHAT (a card presented, the
# converter unplugged or plugged in again).
# Usage: guest.sh BUILD_DIR   (kt4500ctl in it)
# Each check reports its own outcome; one that fails must not stop the others.
set -uo pipefail

build=$1 work=/tmp/kt
failures=0
pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
show() { sed 's/^/    | /' "$@"; }
# The guest has one emulated processor, which kt4500ctl needs for its reply deadlines: the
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
dialout=$(getent group dialout | cut -d: -f3)
ctl_command=(timeout 120 setpriv --reuid=nobody --regid=nogroup --groups="$dialout"
    env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 KT4500_PORT_DIR="$work/ports"
    KT4500_SETTINGS="$work/ReaderConfig.reg" "$work/bin/kt4500ctl")
ctl() { "${ctl_command[@]}" "$@"; }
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
    exit 1
fi
permit /dev/ttyS0 /dev/ttyS1 /dev/ttyS2 /dev/ttyUSB0
ln -s /dev/ttyS0 "$work/ports/COM1"
ln -s /dev/ttyS2 "$work/ports/COM2"
ln -s /dev/ttyS1 "$work/ports/COM3"
ln -s /dev/ttyUSB0 "$work/ports/COM5"
ln -s /dev/ttyUSB1 "$work/ports/COM6"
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
holder=$!
# The device number as /proc/PID/stat gives a controlling terminal (field 7).
held_tty=$(($(stat -c '0x%t << 8 | 0x%T' /dev/ttyS2)))
# shellcheck disable=SC2317 # called through waitfor
holder_has_tty() { [ "$(cut -d' ' -f7 "/proc/$holder/stat" 2>/dev/null)" = "$held_tty" ]; }
if waitfor 30 holder_has_tty; then
    pass "COM2 (ttyS2) is the controlling terminal of a process of root's"
else
    fail "COM2 (ttyS2) did not become the controlling terminal of its holder"
fi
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
set_rc=$rc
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

# A second converter of the same model, another USB serial number (both from the kernel's
# command line, where drivers_test.sh put them): COM6.
serials=$(sed -n 's/.*kt4500\.converters=\([^ ]*\).*/\1/p' /proc/cmdline)
serial_a=${serials%,*} serial_b=${serials#*,}
# The USB serial number of the converter behind /dev/$1.
usb_serial() { cat "/sys/class/tty/$1/device/../../serial" 2>/dev/null; }
echo "@@ plug second"
waitfor 60 test -c /dev/ttyUSB1 && permit /dev/ttyUSB1
run ports
if [ $rc -eq 0 ] && grep -q "^COM5 .*USB 0403:6001 .*serial $serial_a" "$work/out" \
    && grep -q "^COM6 .*USB 0403:6001 .*serial $serial_b" "$work/out"; then
    pass "ports names both converters by vendor, product and serial number ($serial_a, $serial_b)"
else
    fail "ports does not name COM5 and COM6 as the converters 0403:6001 $serial_a and $serial_b"
fi

# From settings that name no port, the sweep finds the reader on the first converter and
# stores which converter it is.
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TALVO\\ReaderConfig]\r\n' \
    >"$work/ReaderConfig.reg"
run scan
if [ $rc -eq 0 ] && has "Get Reader Info Ok. (COM : #5)" && has "S/N : 20481377" \
    && grep -q "^\"ScanCommDevice\"=\"usb;vid=0403;pid=6001;.*serial=$serial_a;" "$work/ReaderConfig.reg"; then
    pass "scan finds the reader on the converter $serial_a (COM5) and stores it as ScanCommDevice"
else
    fail "scan did not find the reader on COM5 and store the converter $serial_a:"
    show "$work/ReaderConfig.reg"
fi

# Both unplugged and plugged back in the other order: their ttyUSB numbers swap, and
# ports --watch, started before, reports each unplug and plug.
# timeout itself in the background, which passes SIGTERM on (a background job of this shell
# ignores SIGINT).
(exec "${ctl_command[@]}" ports --watch >"$work/watch.out" 2>"$work/watch.err") &
watching=$!
waitfor 60 grep -q '^COM6 ' "$work/watch.out" || fail "ports --watch listed no COM6"
echo "@@ unplug both"
waitfor 60 test ! -e /dev/ttyUSB0 -a ! -e /dev/ttyUSB1 || fail "the converters' ports are still there after the unplug"
echo "@@ plug second"
waitfor 60 test -c /dev/ttyUSB0 || fail "/dev/ttyUSB0 did not come back"
echo "@@ plug"
waitfor 60 test -c /dev/ttyUSB1 || fail "/dev/ttyUSB1 did not come back"
permit /dev/ttyUSB0 /dev/ttyUSB1
if [ "$(usb_serial ttyUSB0)" = "$serial_b" ] && [ "$(usb_serial ttyUSB1)" = "$serial_a" ]; then
    pass "plugged back in the other order, the converters swap numbers ($serial_b on ttyUSB0)"
else
    fail "the converters did not swap numbers: ttyUSB0 $(usb_serial ttyUSB0), ttyUSB1 $(usb_serial ttyUSB1)"
fi
# shellcheck disable=SC2317 # called through waitfor
watched() {
    grep -q '^COM5 /dev/ttyUSB0 removed' "$work/watch.out" \
        && grep -q '^COM6 /dev/ttyUSB1 removed' "$work/watch.out" \
        && grep -q "^COM5 /dev/ttyUSB0 added  USB 0403:6001 .*serial $serial_b" "$work/watch.out" \
        && grep -q "^COM6 /dev/ttyUSB1 added  USB 0403:6001 .*serial $serial_a" "$work/watch.out"
}
waitfor 60 watched
kill -TERM $watching
rc=0
wait $watching || rc=$?
echo "  \$ kt4500ctl ports --watch (ended by SIGTERM, status $rc)"
show "$work/watch.out" "$work/watch.err"
if watched && [ $rc -eq 130 ]; then
    pass "ports --watch reports both unplugs and both plugs with the converters' serial numbers, and ends at SIGTERM with status 130"
else
    fail "ports --watch did not report each unplug and plug, or did not end with status 130 at SIGTERM"
fi

# The next scan goes straight to the stored converter's new number and stores it there; the
# host checks in the readers' logs that no other port heard a frame.
run scan
if [ $rc -eq 0 ] && has "Get Reader Info Ok. (COM : #6)" && has "S/N : 20481377" \
    && grep -q -F "the converter stored with COM5 is now COM6" "$work/err" \
    && grep -q '^"ScanCommNo"=dword:00000006' "$work/ReaderConfig.reg" \
    && grep -q "^\"ScanCommDevice\"=\"usb;vid=0403;pid=6001;.*serial=$serial_a;" "$work/ReaderConfig.reg"; then
    pass "scan follows the converter $serial_a from COM5 to COM6 and stores COM6"
else
    fail "scan did not follow the converter $serial_a to COM6 and store it:"
    show "$work/ReaderConfig.reg"
fi
echo "@@ followed"
if kill -0 "$holder" 2>/dev/null; then
    kill "$holder"
else
    fail "the getty-like holder of COM2 ended"
fi
echo "guest: $failures failed"
[ $failures -eq 0 ]
