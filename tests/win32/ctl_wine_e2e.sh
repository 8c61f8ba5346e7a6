#!/usr/bin/env bash
# kt4500ctl.exe under Wine, run from a script as on a technician's Windows laptop, against
# kt4500-sim on COM3; judged from its output and exit status, the simulator's record of
# frames, the registry and the site report. In a Wine prefix of its own (COM3 mapped to the
# simulator, the other COM ports to nothing), the settings key made as the installer makes it:
#  1. ports lists COM1 to COM16, COM3 present; scan finds the reader on COM3 and stores where;
#     --json gives the object it gives on Linux.
#  2. set-id 7 gives the reader ID 07; a scan with --lang zh-CN says so, in UTF-8 in a file.
#  3. read-cards shows a presented card; Ctrl-C ends it with status 130 (under Wine a SIGINT
#     is the console's CTRL_C_EVENT, as Ctrl-C in a terminal gives it), and a scan right after
#     finds the port free; ports --watch lists the ports and waits for plugs until Ctrl-C,
#     which ends it with status 130.
#  4. provision --ids 10-11 sets up two readers plugged in turn and ends by itself, with a row
#     in the report for each.
# Usage: ctl_wine_e2e.sh KT4500CTL.EXE KT4500-SIM   (WINE and WINESERVER name Wine's programs)
set -u
usage="usage: ctl_wine_e2e.sh KT4500CTL.EXE KT4500-SIM"
ctl=$(cd "$(dirname "${1:?$usage}")" && pwd)/$(basename "$1")
sim=${2:?$usage}
wine=${WINE:?WINE: the 64-bit Wine loader}
wineserver=${WINESERVER:?WINESERVER: its wineserver}
source "$(dirname "$0")/../support/e2e.sh"
source "$(dirname "$0")/wine_prefix.sh"
e2e_need python3
[ -f "$ctl" ] || { echo "FAIL: no $ctl"; exit 1; }

e2e_workdir
# A console program: no display is needed or used.
unset DISPLAY WAYLAND_DISPLAY
start_sim "$work/COM3"
wine_prefix_with_com3 "$work/COM3"
"$wine" reg add "$settings_key" /f </dev/null >/dev/null 2>&1 || fail "no settings key"
cd "$work" || fail "no $work"

# Runs kt4500ctl.exe with ARGS for at most 60 s: standard output in $work/run.out, standard
# error in $work/run.err, the exit status in $status. A redirected output holds the bytes it
# holds on Linux: UTF-8, each line ended by LF alone.
ctl_run() {
    timeout 60 "$wine" "$ctl" "$@" </dev/null >"$work/run.out" 2>"$work/run.err"
    status=$?
}
# Starts kt4500ctl.exe with ARGS in the background, its output in $work/NAME.out and .err;
# sets $pid.
ctl_start() {
    local name=$1
    shift
    "$wine" "$ctl" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    pid=$!
    e2e_track "$pid"
}
# Waits at most SECONDS for the program $pid to end; sets $status.
ctl_wait() {
    wait_for "$1" eval '! kill -0 "$pid" 2>/dev/null' || fail "kt4500ctl.exe still runs"
    wait "$pid"
    status=$?
}
# Whether FILE has at least N lines.
has_lines() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }
said() { echo "--- standard output"; cat "$1.out"; echo "--- standard error"; cat "$1.err"; }
expect_run() {
    local want_status=$1 want_lines=$2
    shift 2
    ctl_run "$@"
    [ "$status" = "$want_status" ] || fail "kt4500ctl $* exited with $status: $(said "$work/run")"
    [ "$(cat "$work/run.out")" = "$want_lines" ] && ! grep -q $'\r' "$work/run.out" \
        || fail "kt4500ctl $* printed: $(said "$work/run")"
}

# 1. The ports, and the scan as text and as JSON.
ctl_run ports
[ "$status" = 0 ] && [ "$(wc -l <"$work/run.out")" = 16 ] \
    && awk '$1 == "COM3" && $NF == "present" {found = 1} END {exit !found}' "$work/run.out" \
    || fail "ports: $(said "$work/run")"
expect_run 0 "$(printf '%s\n' 'Get Reader Info Ok. (COM : #3)' 'S/N : 12345678' \
    'VER : 03.20-01' 'ID : 01' 'BaudRate : 19200,e,8,1' 'Wiegand, Wiegand 26, RS485 32')" scan
[ ! -s "$work/run.err" ] || fail "the scan wrote to standard error: $(cat "$work/run.err")"
value_is ScanCommNo 0x3 || fail "the scan stored no port 3: $(stored_key)"
value_is ScanBaudRate '19200,e,8,1' || fail "the scan stored other line settings: $(stored_key)"
ctl_run --json scan
[ "$status" = 0 ] || fail "kt4500ctl --json scan exited with $status: $(said "$work/run")"
python3 - "$work/run.out" <<'EOF' || fail "--json scan gave another object: $(said "$work/run")"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
want = {"event": "outcome", "command": "scan", "ok": True,
        "message": "Get Reader Info Ok. (COM : #3)", "port": 3, "lineSettings": "19200,e,8,1",
        "serialNumber": "12345678", "version": "03.20-01", "readerId": "01",
        "output": "wiegand", "wiegand": 26, "rs485": 32}
sys.exit(0 if len(lines) == 1 and json.loads(lines[0]) == want else 1)
EOF

# 2. The ID, and the Chinese texts as UTF-8 bytes in a file.
expect_run 0 "Set Reader ID Ok" set-id 7
wait_for 10 sim_logged ' id 07$' || fail "the reader's ID did not become 07"
expect_run 0 "$(printf '%s\n' '读取读卡机资讯完成. (串口 : #3)' '序号 : 12345678' \
    '版本 : 03.20-01' '编号 : 07' '通讯速度 : 19200,e,8,1' 'Wiegand, Wiegand 26, RS485 32')" \
    --lang zh-CN scan

# 3. A card, then Ctrl-C.
echo "card 00BC614E" >&4
ctl_start cards read-cards
card='Card ID : 0012345678  00BC614E(H)'
wait_for 30 grep -q "$card" "$work/cards.out" || fail "no card: $(said "$work/cards")"
kill -INT "$pid"
ctl_wait 20
[ "$status" = 130 ] || fail "read-cards ended with $status after Ctrl-C: $(said "$work/cards")"
[ "$(cat "$work/cards.out")" = "$card" ] || fail "read-cards: $(said "$work/cards")"
grep -q interrupted "$work/cards.err" || fail "read-cards: $(said "$work/cards")"
echo nocard >&4
ctl_run scan
[ "$status" = 0 ] || fail "the port was left after Ctrl-C: $(said "$work/run")"
ctl_start watch ports --watch
wait_for 30 has_lines "$work/watch.out" 16 || fail "ports --watch listed: $(said "$work/watch")"
kill -INT "$pid"
ctl_wait 20
[ "$status" = 130 ] && [ "$(wc -l <"$work/watch.out")" = 16 ] \
    || fail "ports --watch ended with $status after Ctrl-C: $(said "$work/watch")"

# 4. Two readers out of the box, in turn.
ctl_start provision provision --port 3 --ids 10-11 --report site.csv
wait_for 60 has_lines "$work/provision.out" 1 || fail "no first reader: $(said "$work/provision")"
echo unplug >&4
echo "plug 22222222 4" >&4
ctl_wait 60
[ "$status" = 0 ] || fail "provision exited with $status: $(said "$work/provision")"
grep -qx '22222222: ID 11 (was 04), mode 001, 19200,e,8,1: ok' "$work/provision.out" \
    || fail "provision: $(said "$work/provision")"
python3 - "$work/site.csv" <<'EOF' || fail "the report: $(cat "$work/site.csv")"
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding="utf-8", newline="")))
assert rows[0] == ["time", "port", "serial", "version", "id_before", "id_after", "mode_before",
                   "mode_after", "line_settings", "outcome"], rows[0]
assert [(r[1], r[2], r[4], r[5], r[9]) for r in rows[1:]] == [
    ("COM3", "12345678", "07", "10", "pending"), ("COM3", "12345678", "07", "10", "ok"),
    ("COM3", "22222222", "04", "11", "pending"), ("COM3", "22222222", "04", "11", "ok")], rows
EOF
sim_logged ' id 11$' || fail "the second reader did not get ID 11"
echo PASS
