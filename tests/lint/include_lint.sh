#!/usr/bin/env bash
# The libraries' includes follow the layers: each library of src/ includes the headers of the
# libraries below it and of none above, and the platform folders of the link (link/posix,
# link/win32) are the link's own: no other library, and not kt4500ctl, includes them. The
# build's include roots already keep a library from the headers of one it does not link; this
# catches a library that links one it should not. Fails naming each file and include.
# Usage: include_lint.sh SOURCE_DIR
set -uo pipefail
root=${1:?usage: include_lint.sh SOURCE_DIR}
cd "$root" || exit 2

# What each library may include besides its own headers, as docs/ARCHITECTURE.md draws the
# layers: anything else runs up or across.
declare -A below=([base]="" [log]="base" [line]="log base" [link]="line log base"
    [text]="log base" [report]="log base" [beeper]="log base" [settings]="line text log base"
    [ops]="link line text settings report log base"
    [app]="ops link line text settings report beeper log base")
[ "$(find src -mindepth 1 -maxdepth 1 -type d | wc -l)" -eq "${#below[@]}" ] || {
    echo "a folder of src/ has no place here:" $(ls src)
    exit 2
}

# FILE:LINE:HEADER for each include of a project header by its folder ("link/frame.h").
includes() {
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_0-9]+/[^"]+"' "$@" \
        | sed -E 's/^([^:]+:[0-9]+):[^"]*"([^"]+)".*$/\1:\2/'
}

found=""
for library in "${!below[@]}"; do
    while IFS=: read -r file line included; do
        target=${included%%/*}
        if [ "$target" != "$library" ] && [ -n "${below[$target]+set}" ] \
            && [[ " ${below[$library]} " != *" $target "* ]]; then
            found+="$file:$line: $library includes $included, not below it"$'\n'
        fi
        case $included in
        link/posix/* | link/win32/*)
            [ "$library" = link ] || found+="$file:$line: $library includes the link's platform header $included"$'\n'
            ;;
        esac
    done < <(includes "src/$library")
done
while IFS=: read -r file line included; do
    found+="$file:$line: kt4500ctl includes the link's platform header $included"$'\n'
done < <(includes tools/cli | grep -E ':link/(posix|win32)/')

if [ -n "$found" ]; then
    printf '%s' "$found"
    exit 1
fi
echo "every library includes only those below it; only the link includes its platform headers"
