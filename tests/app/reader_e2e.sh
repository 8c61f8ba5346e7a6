#!/usr/bin/env bash
# The real kt4500-config and kt4500-sim, as a technician uses them: a click on Scan Reader
# finds the simulated reader on COM3 and saves where; moving the ID bar and Set Reader ID
# change the reader's ID; Read Card shows a presented card and Cancel stops the polling.
#   reader_e2e.sh PATH/TO/kt4500-config PATH/TO/kt4500-sim
# Exit code 77 (skipped) without Xvfb, xdotool or xwininfo.
set -u
program=${1:?usage: reader_e2e.sh KT4500-CONFIG KT4500-SIM}
sim=${2:?usage: reader_e2e.sh KT4500-CONFIG KT4500-SIM}
source "$(dirname "$0")/../support/e2e.sh"
e2e_need Xvfb xdotool xwininfo
e2e_workdir
stored() { grep -q -- "$1" "$KT4500_SETTINGS" 2>/dev/null; }
start_xvfb
mkdir -p "$work/ports" "$work/home"
export KT4500_SETTINGS=$work/ReaderConfig.reg KT4500_PORT_DIR=$work/ports HOME=$work/home
export ASAN_OPTIONS=detect_leaks=0
# An installed machine whose settings hold nothing yet: the defaults, 19200,e,8,1, apply.
write_settings_key_without_values "$KT4500_SETTINGS"

start_sim "$work/ports/COM3"

"$program" >"$work/app.log" 2>&1 &
app_pid=$!
e2e_track "$app_pid"
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^TALVO KT4500 Reader Config' | head -n1)
[ -n "$window" ] || fail "no window"

click_at 180 94 # btnScan: 8 + 172, 78 + 16
wait_for 30 stored '"ScanCommNo"=dword:00000003' || fail "the scan saved no port 3"
stored '"ScanBaudRate"="19200,e,8,1"' || fail "the scan saved other line settings"
wait_for 10 sim_logged 'rx 09 41 30 30 41 30 39 0D' || fail "no mode query after the find"

set_id_and_read_card

exit_window 10
echo PASS
