#!/usr/bin/env bash
# Builds the Qt for 64-bit Windows that the window's Windows build links against: Debian's own
# qt6-base source package, of exactly the version of the installed host tools (moc, rcc, uic
# run here on the build machine), with Debian's patches and the few of scripts/qt-windows/,
# cross-built with Debian's MinGW-w64 (POSIX threads). Only Core, Gui, Widgets, the windows
# platform plugin and the windowsvista style are built.
#
# The kit lands in a folder of the user's cache, keyed by what shapes it (the Qt version, the
# MinGW compiler's version, the configure flags and the patches); a run that finds its folder
# complete only prints the kit's path. A run that was stopped goes on where it stopped.
#   ${XDG_CACHE_HOME:-$HOME/.cache}/kt4500-config/qt-windows/KEY/qt     the installed kit
#   .../KEY/complete                                                   written last
# The source is fetched with apt-get source through a private apt configuration whose
# deb-src entries are made at run time from the machine's own apt sources; the machine's apt
# state is not touched. Building takes a while (about half an hour on two cores).
#
# Usage: scripts/qt-windows-kit.sh [--path]
#   --path   print the kit's folder if it is built, exit 1 if not; builds nothing
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
patches=$root/scripts/qt-windows
toolchain=$root/cmake/mingw-w64.cmake
host_tools=qt6-base-dev-tools
cxx=x86_64-w64-mingw32-g++-posix

note() { echo "qt-windows-kit: $*" >&2; }

if ! qt_version=$(dpkg-query -W -f='${source:Version}' "$host_tools" 2>/dev/null); then
    note "$host_tools is not installed (bash scripts/setup.sh windows)"
    exit 1
fi
if ! command -v "$cxx" >/dev/null; then
    note "$cxx is missing (bash scripts/setup.sh windows)"
    exit 1
fi
cxx_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null \
    || "$cxx" -dumpfullversion)

# What the window needs of Qt, and no more. OpenGL is off altogether (no dynamic GL and no
# ANGLE): the window paints with the raster engine. The tablet events need wintab.h, which is
# not in the source package. Every third-party library is the bundled one: none is installed
# for MinGW, and pkg-config would only find the build machine's own.
flags=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_pkg_config=OFF
    -DINPUT_opengl=no
    -DFEATURE_opengl=OFF
    -DFEATURE_opengl_dynamic=OFF
    -DFEATURE_opengl_desktop=OFF
    -DFEATURE_vulkan=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_direct2d=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_freetype=OFF
    -DFEATURE_fontconfig=OFF
    -DFEATURE_icu=OFF
    -DFEATURE_glib=OFF
    -DFEATURE_zstd=OFF
    -DFEATURE_jpeg=OFF
    -DFEATURE_gif=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_network=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_testlib=OFF
)

key=$( {
    echo "$qt_version"
    echo "$cxx_version"
    printf '%s\n' "${flags[@]}"
    cat "$patches"/*.patch
} | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kt4500-config/qt-windows/$key
kit=$cache/qt

if [ -f "$cache/complete" ]; then
    echo "$kit"
    exit 0
fi
if [ "${1:-}" = --path ]; then
    exit 1
fi

started=$(date +%s)
note "building Qt $qt_version for Windows into $cache (about half an hour)"
work=$cache/work
rm -rf "$kit"
mkdir -p "$work"

# A private apt: the machine's own sources, each turned into its deb-src twin, with lists and
# downloads under the cache folder.
apt=$work/apt
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/prefs.d"
: >"$apt/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >>"$apt/sources.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$sources" >"$apt/sources.list.d/$(basename "$sources")"
done
apt_options=(
    -o "Dir::Etc::SourceList=$apt/sources.list"
    -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::Etc::PreferencesParts=$apt/prefs.d"
    -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt/cache"
    -o "APT::Sandbox::User=$(id -un)"
    -o "Debug::NoLocking=1"
)
if [ ! -f "$work/src.complete" ]; then
    note "fetching the qt6-base $qt_version source package"
    rm -rf "$work/src" "$work"/qt6-base_*
    apt-get "${apt_options[@]}" -qq update
    (cd "$work" && apt-get "${apt_options[@]}" -qq --download-only source "qt6-base=$qt_version")
    # dpkg-source applies Debian's own patches while it unpacks.
    dpkg-source --no-check -x "$work"/qt6-base_*.dsc "$work/src" >/dev/null 2>&1
    for patch in "$patches"/*.patch; do
        note "applying $(basename "$patch")"
        patch -d "$work/src" -p1 --quiet <"$patch"
    done
    rm -f "$work"/qt6-base_*
    touch "$work/src.complete"
fi

note "configuring"
cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$kit" \
    "${flags[@]}" >"$cache/configure.log" 2>&1 \
    || { tail -n 40 "$cache/configure.log" >&2; note "configure failed ($cache/configure.log)"; exit 1; }
note "building (log: $cache/build.log)"
cmake --build "$work/build" --parallel 2 >"$cache/build.log" 2>&1 \
    || { tail -n 40 "$cache/build.log" >&2; note "build failed ($cache/build.log)"; exit 1; }
cmake --install "$work/build" --strip >"$cache/install.log" 2>&1 \
    || { tail -n 20 "$cache/install.log" >&2; note "install failed"; exit 1; }
rm -rf "$work"
echo "$qt_version $cxx_version $(($(date +%s) - started)) s" >"$cache/complete"
note "built in $((($(date +%s) - started) / 60)) min"
echo "$kit"
