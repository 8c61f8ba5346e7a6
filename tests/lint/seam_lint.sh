#!/usr/bin/env bash
# The seams of the program have their real bodies in src/ and tools/ and their stand-ins in
# tests/support, listed below. Fails, naming the class, when any other C++ file under the
# source folder derives from one of them (a test, a benchmark or a fuzz target takes the
# stand-in instead, and a missing feature goes into it), and when a listed stand-in is no
# longer where the list says.
# Usage: seam_lint.sh SOURCE_DIR
set -uo pipefail
root=${1:?usage: seam_lint.sh SOURCE_DIR}
cd "$root" || exit 2

# seam, then the file of tests/support with its stand-in, or "-" and why it has none.
homes='SerialDevice fake_device.h
Clock fake_clock.h
EventWait fake_wait.h
SettingsStore fake_store.h
Beeper fake_beeper.h
ReaderView fake_view.h
DeviceEvents fake_device_events.h
PortFolder fake_ports.h
Station fake_station.h
LinkObserver - every call has an empty default: a test reads what the real observers (kt4500ctl, the search account) made of it'
seams=$(awk '{print $1}' <<<"$homes" | paste -sd'|')

# Prints "FILE: CLASS SEAM" for each class of the given files that derives from a seam. A class
# head may break its base list over lines: each file is read whole, and every base of the list
# is looked at.
derived() {
    xargs -0 -r perl -0777 -ne '
        while (/(?:class|struct)\s+(\w+)(?:\s+final)?\s*:(?!:)([^{;]*)\{/g) {
            my ($name, $bases) = ($1, $2);
            print "$ARGV: $name $1\n" if $bases =~ /(?:^|[\s,:])(?:\w+::)*('"$seams"')\b/;
        }'
}

status=0
found=$(find . \( -path ./src -o -path ./tools -o -path ./tests/support -o -path ./build \
            -o -path ./.git \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 \
        | sort -z | derived)
if [ -n "$found" ]; then
    echo "A seam is faked outside tests/support (use the stand-in there):"
    echo "$found"
    status=1
fi
while read -r seam file _; do
    [ "$file" = - ] && continue
    if ! printf '%s\0' "tests/support/$file" | derived 2>/dev/null | grep -q " $seam\$"; then
        echo "tests/support/$file has no stand-in of $seam"
        status=1
    fi
done <<<"$homes"
[ "$status" = 0 ] && echo "every seam's stand-in is in tests/support, where the list says"
exit "$status"
