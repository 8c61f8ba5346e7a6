# Shell helpers of the end-to-end tests under Wine: sourced, not run, after
# tests/support/e2e.sh and e2e_workdir. $wine and $wineserver name Wine's programs.
#   wine_prefix_with_com3 DEVICE
#                          a Wine prefix of its own in $work/prefix (its server stopped at
#                          exit), saying Windows 10, with COM1 to COM16 mapped through
#                          HKLM\Software\Wine\Ports: COM3 to DEVICE, the others to nothing, so
#                          that a sweep of the ports never opens one of this machine (Wine
#                          moves the machine's own ports to COM17 and up)
#   settings_key           the program's settings key in the registry
#   reg_value NAME         the settings key's value NAME, as reg shows it (0x3, a text)
#   value_is NAME VALUE    whether the settings key holds VALUE as NAME
#   stored_key             the settings key as reg lists it, for messages
#   until_true SECONDS CMD runs CMD until it succeeds, for a command that itself takes a while
#                          (a Wine program); false after SECONDS

settings_key='HKLM\Software\TALVO\ReaderConfig'

wine_prefix_with_com3() {
    export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    trap '"$wineserver" -k >/dev/null 2>&1; e2e_cleanup' EXIT
    # One server for the whole run, and Wine's own helper processes started here with no
    # pipes attached: started by a program of the test, they would keep its output open.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot --init </dev/null >"$work/wineboot.log" 2>&1 || fail "no Wine prefix"
    # Qt 6 runs on Windows 10 and later; a new prefix says Windows 7.
    "$wine" winecfg -v win10 </dev/null >>"$work/wineboot.log" 2>&1
    local n target
    for n in $(seq 16); do
        target=
        [ "$n" = 3 ] && target=$1
        "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$target" /f >/dev/null 2>&1
    done
    # Wine makes its COM links when it starts: once more, with the mapping.
    "$wineserver" -k >/dev/null 2>&1
    "$wineserver" -w
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot </dev/null >>"$work/wineboot.log" 2>&1
    [ "$(readlink "$WINEPREFIX/dosdevices/com3")" = "$1" ] || fail "COM3 is not the simulator"
    for n in 1 2 $(seq 4 16); do
        [ ! -e "$WINEPREFIX/dosdevices/com$n" ] \
            || fail "COM$n reaches $(readlink "$WINEPREFIX/dosdevices/com$n")"
    done
}

# reg writes its lines with CR LF.
reg_value() {
    "$wine" reg query "$settings_key" /v "$1" 2>/dev/null | tr -d '\r' \
        | awk -v n="$1" '$1 == n {print $3}'
}
value_is() { [ "$(reg_value "$1")" = "$2" ]; }
stored_key() { "$wine" reg query "$settings_key" 2>&1; }

until_true() {
    local end=$((SECONDS + $1))
    shift
    while ((SECONDS < end)); do "$@" && return 0; sleep 0.2; done
    return 1
}
