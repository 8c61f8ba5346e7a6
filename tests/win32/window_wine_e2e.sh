#!/usr/bin/env bash
# The window for Windows under Wine on Xvfb, driven with xdotool as a technician would,
# against kt4500-sim on COM3, and judged from the simulator's record of frames and from the
# registry; then its installer. In a Wine prefix of its own:
#  1. COM1 to COM16 are mapped through HKLM\Software\Wine\Ports: COM3 to the simulator, the
#     others to nothing, so that the scan's sweep never opens a port of this machine (Wine
#     moves the machine's own ports to COM17 and up).
#  2. The installer, named with the project's version, opens on its licence page with the
#     notices and is cancelled there. Run silently (/S), it installs the program with the
#     notices, its Start-menu entry and its Add/Remove Programs entry, and makes the settings
#     key with no values; the program's version resource tells the version and the licence
#     statement.
#  3. kt4500-config.exe of the build folder (as make windows leaves it): Scan Reader finds the
#     reader on COM3 and stores where; Set Reader ID gives it ID 07; Read Card shows a card
#     and Cancel stops; the Chinese pictures switch the language and the choice is stored;
#     Exit ends the program with code 0. On the way screenshots of the window's pictures as
#     Windows draws them are kept in BUILD/screenshots, for a person to look at: the window,
#     the Quick Setting box on each of its pages (the five preset pictures) and the language
#     buttons, in English and in both Chinese languages.
#  4. The installed copy finds the reader too and exits.
#  5. The uninstaller, run silently, removes the files and entries and keeps the settings.
#  6. The window at 1.5 times the scale, for screenshots only.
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

# shoot NAME [LEFT TOP WIDTH HEIGHT]: the window, or that part of it, as NAME.png in the
# screenshots folder, once it differs from the previous shot of the same part (a page or a
# language just switched is painted by then). Nothing is judged from the pictures. Needs xwd
# (x11-apps) and netpbm; without them no screenshots are kept.
shots=$build/screenshots
shoot() {
    [ -n "$shots" ] || return 0
    local name=$1 part=$work/shot-${2:-0}-${3:-0}.pnm
    shift
    grab_part() {
        xwd -silent -id "$window" | xwdtopnm 2>/dev/null >"$work/shot.pnm" || return 1
        if [ $# -eq 4 ]; then
            pamcut -left "$1" -top "$2" -width "$3" -height "$4" "$work/shot.pnm" >"$work/cut.pnm"
            mv "$work/cut.pnm" "$work/shot.pnm"
        fi
        # Painted: more than one colour, and not the previous shot of this part.
        [ "$(ppmhist -noheader "$work/shot.pnm" | head -n 2 | wc -l)" = 2 ] \
            && ! cmp -s "$work/shot.pnm" "$part"
    }
    wait_for 10 grab_part "$@" || true
    cp "$work/shot.pnm" "$part"
    pnmtopng "$work/shot.pnm" >"$shots/$name.png" 2>/dev/null
}
if command -v xwd >/dev/null && command -v pamcut >/dev/null; then
    rm -rf "$shots"
    mkdir -p "$shots"
else
    echo "no screenshots kept: xwd (x11-apps) or netpbm is not installed"
    shots=
fi
quick_setting=(360 4 193 325) # gbDefault, with the preset pictures
languages=(426 336 128 24)    # btnGB and btnBIG5
# The window in its language LANG, on the Quick Setting box's first page and then on its
# second (where the Other tab is), then back on the first.
shoot_pictures() {
    shoot "window-$1"
    shoot "quick-setting-$1-default" "${quick_setting[@]}"
    shoot "languages-$1" "${languages[@]}"
    click_at 461 40 # the Other tab of pcDefault
    shoot "quick-setting-$1-other" "${quick_setting[@]}"
    click_at 396 40 # the Default tab
}

# 2. The installer, of the project's version, opens on the licence page with the notices (kept
# as a screenshot) and is cancelled there; then the silent install.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$(basename "$installer")" = "kt4500-config-$version-setup.exe" ] \
    || fail "the installer $(basename "$installer") is not of version $version"
"$wine" "$installer" </dev/null >"$work/install.log" 2>&1 &
setup_pid=$!
e2e_track "$setup_pid"
window=$(timeout 60 xdotool search --sync --onlyvisible --name 'Reader Config Setup' | head -n1)
[ -n "$window" ] || fail "the installer shows no window"
shoot installer-licence-page
click_at 522 338 # Cancel
wait_for 30 eval '! kill -0 "$setup_pid" 2>/dev/null' || fail "the installer was not cancelled"
[ ! -e "$installed" ] || fail "the cancelled installer installed"

"$wine" "$installer" /S </dev/null >"$work/install.log" 2>&1 || fail "the installer failed ($?)"
for file in kt4500-config.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll \
    libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    uninstall.exe NOTICE.txt licenses/LGPL-3.0.txt licenses/GPL-3.0.txt \
    licenses/Qt-copyright.txt licenses/GCC-runtime-copyright.txt \
    licenses/MinGW-w64-copyright.txt; do
    [ -f "$installed/$file" ] || fail "not installed: $file"
done
ls "$installed"/source/*.patch >/dev/null 2>&1 || fail "our change to Qt's source is not installed"
# The program's version resource tells the same version and licence statement.
strings -el "$installed/kt4500-config.exe" >"$work/resource.txt"
grep -qxF "$version" "$work/resource.txt" || fail "the program's version resource is not $version"
grep -qxF "$(sed -n '3p' "$installed/NOTICE.txt" | tr -d '\r')" "$work/resource.txt" \
    || fail "the version resource's copyright is not NOTICE.txt's"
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
shoot_pictures en

click_at 457 348 # btnGB
until_true 30 value_is LanguageFlag ChineseGB || fail "the language was not stored"
shoot_pictures zh-CN
click_at 523 348 # btnBIG5
until_true 30 value_is LanguageFlag ChineseBIG5 || fail "the language was not stored"
shoot_pictures zh-TW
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

# 6. For the screenshots only, and judged by nothing: the window at 1.5 times the scale (at
# twice the scale it would not fit the screen), on both pages of the Quick Setting box. It is
# ended with the prefix's server at exit.
if [ -n "$shots" ]; then
    QT_SCALE_FACTOR=1.5 "$wine" "$build/kt4500-config.exe" >>"$work/app.log" 2>&1 &
    e2e_track $!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^TALVO KT4500' | head -n1)
    if [ -n "$window" ]; then
        shoot window-zh-TW-scale1.5
        click_at 691 60 # the Other tab of pcDefault
        shoot window-zh-TW-scale1.5-other
    fi
fi
echo PASS
