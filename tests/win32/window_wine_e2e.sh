#!/usr/bin/env bash
# The window for Windows under Wine on Xvfb, driven with xdotool as a technician would,
# against kt4500-sim on COM3, and judged from the simulator's record of frames and from the
# registry; then its installer. In a Wine prefix of its own:
#  1. COM1 to COM16 are mapped through HKLM\Software\Wine\Ports: COM3 to the simulator, the
#     others to nothing, so that the scan's sweep never opens a port of this machine (Wine
#     moves the machine's own ports to COM17 and up).
#  2. The installer, run silently (/S), installs the program, its Start-menu entry and its
#     Add/Remove Programs entry, and makes the settings key with no values.
#  3. kt4500-config.exe of the build folder (as make windows leaves it): Scan Reader finds the
#     reader on COM3 and stores where; Set Reader ID gives it ID 07; Read Card shows a card
#     and Cancel stops; the traditional-Chinese picture switches the language and stores it;
#     Exit ends the program with code 0.
#  4. The installed copy finds the reader too and exits.
#  5. The uninstaller, run silently, removes the files and entries and keeps the settings.
# Usage: window_wine_e2e.sh BUILD KT4500-SIM   (BUILD: the windows-qt folder, with the
# installer built; WINE and WINESERVER name Wine's programs)
set -u
build=$(cd "${1:?usage: window_wine_e2e.sh BUILD KT4500-SIM}" && pwd)
sim=${2:?usage: window_wine_e2e.sh BUILD KT4500-SIM}
wine=${WINE:?WINE: the 64-bit Wine loader}
wineserver=${WINESERVER:?WINESERVER: its wineserver}
source "$(dirname "$0")/../support/e2e.sh"
source "$(dirname "$0")/wine_prefix.sh"
e2e_need Xvfb xdotool xwininfo
installer=$(ls "$build"/kt4500-config-*-setup.exe 2>/dev/null | head -n1)
[ -n "$installer" ] || { echo "FAIL: no installer in $build"; exit 1; }

e2e_workdir
# Lines of the simulator's log after the first $1.
logged_after() { tail -n +"$(($1 + 1))" "$work/sim.log" | grep -aq -- "$2"; }

start_xvfb
start_sim "$work/COM3"
wine_prefix_with_com3 "$work/COM3"
installed=$WINEPREFIX/drive_c/Program\ Files/TALVO\ KT4500\ Reader\ Config
start_menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs

# 2. The silent install.
"$wine" "$installer" /S </dev/null >"$work/install.log" 2>&1 || fail "the installer failed ($?)"
for file in kt4500-config.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll \
    libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    uninstall.exe; do
    [ -f "$installed/$file" ] || fail "not installed: $file"
done
[ -f "$start_menu/TALVO KT4500 Reader Config.lnk" ] || fail "no Start-menu entry"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kt4500-config'
"$wine" reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 \
    || fail "no entry in Add/Remove Programs"
"$wine" reg query "$settings_key" >"$work/key.txt" 2>&1 \
    || fail "no settings key: $(cat "$work/key.txt")"
! grep -q REG_ "$work/key.txt" || fail "the new settings key has values: $(cat "$work/key.txt")"

# Starts PROGRAM (a Windows path or a file) and sets $window and $app_pid; the clicks below
# are at positions of the client area.
start_window() {
    "$wine" "$1" >>"$work/app.log" 2>&1 &
    app_pid=$!
    e2e_track "$app_pid"
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^TALVO KT4500' | head -n1)
    [ -n "$window" ] || fail "no window from $1"
    local size
    size=$(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
    [ "$size" = 560x425 ] || fail "client area is $size"
}

# 3. The build folder's program.
start_window "$build/kt4500-config.exe"
click_at 180 94 # btnScan
until_true 60 value_is ScanCommNo 0x3 || fail "the scan stored no port 3: $(stored_key)"
value_is ScanBaudRate '19200,e,8,1' || fail "the scan stored other line settings"
wait_for 20 sim_logged 'rx 09 41 30 30 41 30 39 0D' || fail "no mode query after the find"

set_id_and_read_card

click_at 523 348 # btnBIG5
until_true 30 value_is LanguageFlag ChineseBIG5 || fail "the language was not stored"
exit_window 20

# 4. The installed copy.
lines=$(wc -l <"$work/sim.log")
start_window 'C:\Program Files\TALVO KT4500 Reader Config\kt4500-config.exe'
click_at 180 94 # btnScan
wait_for 60 logged_after "$lines" 'rx 09 41 30 30 41 30 39 0D' \
    || fail "the installed copy did not find the reader"
exit_window 20

# 5. The silent uninstall: the uninstaller copies itself away and returns at once.
"$wine" 'C:\Program Files\TALVO KT4500 Reader Config\uninstall.exe' /S </dev/null \
    >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed ($?)"
# Its copy goes on after the call: the folder, the Start-menu entry and the Add/Remove Programs
# entry go in that order, so each is waited for.
wait_for 60 eval '! test -e "$installed"' || fail "left after uninstall: $(ls -R "$installed")"
wait_for 60 eval '! test -e "$start_menu/TALVO KT4500 Reader Config.lnk"' \
    || fail "the Start-menu entry is left"
wait_for 60 eval '! "$wine" reg query "$uninstall_key" >/dev/null 2>&1' \
    || fail "the Add/Remove Programs entry is left"
value_is LanguageFlag ChineseBIG5 || fail "the uninstall lost the stored settings"
value_is ScanCommNo 0x3 || fail "the uninstall lost the stored port"
echo PASS
