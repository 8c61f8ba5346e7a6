# Shell helpers of the end-to-end tests: sourced, not run.
#   e2e_need TOOL...       exit 77 (skipped) unless every tool is installed
#   e2e_workdir            sets $work to a new temporary folder, removed at exit with every
#                          process recorded by e2e_track
#   e2e_track PID          kill PID at exit
#   wait_for SECONDS CMD   runs CMD every 0.1 s until it succeeds; false after SECONDS
#   start_xvfb             starts Xvfb on a free display and exports DISPLAY
#   write_settings_key_without_values FILE
#                          writes FILE as the package installs it: the settings key, no values
#   start_sim LINK         starts kt4500-sim ($sim) linked at LINK, its log in $work/sim.log,
#                          its replies in $work/sim.out, its commands written to descriptor 4
#   sim_logged TEXT        whether the simulator's log holds TEXT
#   fail MESSAGE           prints FAIL, the program and simulator logs if any, exits 1
#   set_id_and_read_card   the window's Set Reader ID and Read Card against kt4500-sim
#   click_at X Y           a click at X, Y of the client area of the window $window
#   exit_window SECONDS    Exit clicked: the window $app_pid must end within SECONDS, status 0

e2e_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

e2e_pids=()
e2e_track() { e2e_pids+=("$1"); }
e2e_cleanup() {
    local pid
    for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
e2e_workdir() {
    work=$(mktemp -d)
    trap e2e_cleanup EXIT
}

fail() {
    echo "FAIL: $*"
    if [ -s "$work/app.log" ]; then echo "--- program log"; cat "$work/app.log"; fi
    if [ -s "$work/sim.log" ]; then echo "--- simulator log"; tail -n 30 "$work/sim.log"; fi
    exit 1
}

wait_for() {
    local tenths=$(($1 * 10)) i
    shift
    for ((i = 0; i < tenths; i++)); do "$@" && return 0; sleep 0.1; done
    return 1
}

start_sim() {
    mkfifo "$work/sim.in"
    "$sim" --link "$1" --log "$work/sim.log" <"$work/sim.in" >"$work/sim.out" 2>&1 &
    e2e_track $!
    exec 4>"$work/sim.in"
    wait_for 20 test -e "$1" || fail "the simulator did not link $1"
}
sim_logged() { grep -aq -- "$1" "$work/sim.log" 2>/dev/null; }

# Xvfb picks a free display itself and reports its number on the descriptor.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    e2e_track $!
    wait_for 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb
    unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
}

write_settings_key_without_values() {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\TALVO\\ReaderConfig]\n' >"$1"
}

click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

exit_window() {
    local code
    click_at 456 384 # btnExit: 360 + 96, 368 + 16
    wait_for "$1" eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program still runs after Exit"
    wait "$app_pid"
    code=$?
    app_pid=
    [ "$code" = 0 ] || fail "exit code $code"
}

# The window's Set Reader ID and Read Card against kt4500-sim, whose log is $work/sim.log and
# whose input is descriptor 4: six clicks on the ID bar's right arrow and Set Reader ID give
# the reader ID 07; with card 00BC614E presented, Read Card polls it and Cancel stops the
# polling.
set_id_and_read_card() {
    local polls
    for _ in 1 2 3 4 5 6; do click_at 345 134; sleep 0.2; done # sbID's right arrow: 1 -> 7
    sleep 0.5
    click_at 180 166 # btnID
    wait_for 30 sim_logged '|.A00C1234567807' || fail "no set ID command for 07"
    wait_for 10 sim_logged ' id 07$' || fail "the reader's ID did not become 07"

    echo "card 00BC614E" >&4
    click_at 180 384 # btnReadCard
    wait_for 30 sim_logged 'tx .*CARD:00BC614E' || fail "no card reply while the loop runs"
    click_at 180 384 # the same button, now Cancel Read Card
    sleep 2
    polls=$(grep -ac '|.A00F0E.|' "$work/sim.log")
    sleep 1.5
    [ "$(grep -ac '|.A00F0E.|' "$work/sim.log")" = "$polls" ] || fail "polling went on after Cancel"
}
