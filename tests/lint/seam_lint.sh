#!/usr/bin/env bash
# The seams of the program (the serial device, the clock, the wait, the settings store, the
# beeper, the operations' view) have their real bodies in src/ and tools/ and one fake each in tests/support. Fails,
# naming the class, when any other C++ file under the source folder derives from one of them:
# a test, a benchmark or a fuzz target takes the fake instead, and a missing feature goes
# into that fake.
# Usage: seam_lint.sh SOURCE_DIR
set -uo pipefail
root=${1:?usage: seam_lint.sh SOURCE_DIR}
cd "$root" || exit 2

seams='SerialDevice|Clock|EventWait|SettingsStore|Beeper|ReaderView'
# A class head may break its base list over lines: each file is read whole, and every base
# of the list is looked at.
found=$(find . \( -path ./src -o -path ./tools -o -path ./tests/support -o -path ./build \
            -o -path ./.git \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 \
        | sort -z \
        | xargs -0 -r perl -0777 -ne '
            while (/(?:class|struct)\s+(\w+)(?:\s+final)?\s*:(?!:)([^{;]*)\{/g) {
                my ($name, $bases) = ($1, $2);
                print "$ARGV: $name\n" if $bases =~ /(?:^|[\s,:])(?:'"$seams"')\b/;
            }')
if [ -n "$found" ]; then
    echo "A seam is faked outside tests/support (use the fake there):"
    echo "$found"
    exit 1
fi
echo "every fake of a seam is in tests/support"
