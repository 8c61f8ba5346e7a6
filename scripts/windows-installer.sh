#!/usr/bin/env bash
# Packs the window for Windows into its installer: stages the build folder's program, DLLs
# and plugins with cmake --install, lists them for the uninstaller, and runs makensis on
# packaging/windows/kt4500-config.nsi. Writes BUILD/kt4500-config-VERSION-setup.exe.
# Usage: scripts/windows-installer.sh BUILD   (build/windows-qt, built by make windows)
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
    echo "usage: $0 BUILD (a configured and built windows-qt folder)" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
stage=$build/stage
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")

rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
# What the uninstaller removes: exactly the staged files, then their folders, deepest first.
files=$build/installer-files.nsh
{
    (cd "$stage" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|    Delete "$INSTDIR\\&"|'
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) \
        | sed 's|^\./||; s|/|\\|g; s|.*|    RMDir "$INSTDIR\\&"|'
} >"$files"

out=$build/kt4500-config-$version-setup.exe
makensis -V2 -NOCD -DPRODUCT_DEFINES="$build/installer-product.nsh" -DSTAGE="$stage" \
    -DICON="$build/kt4500-config.ico" -DFILES="$files" -DOUTFILE="$out" \
    "$root/packaging/windows/kt4500-config.nsi"
echo "windows-installer: $out"
