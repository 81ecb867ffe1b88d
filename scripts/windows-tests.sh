#!/usr/bin/env bash
# The Windows build's tests: cross-compiles the platform layer and the portable core with mingw-w64 and
# runs their tests under Wine, in a Wine prefix of the build's own. The test command runs this as one
# of its tests (windows_cross_tests), so its outcome is part of the one summary.
#   scripts/windows-tests.sh [build folder] [extra cmake options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute, because Wine takes its prefix only as an absolute path.
build=$(realpath -m "${1:-$root/build-windows}")
shift || true

# The tests under Wine check behaviour, not speed: -O1 without debug information builds in two thirds of
# the time of -O2 -g from nothing and in half of it from a warm compiler cache.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
    -DQUORVANE_WERROR=ON "$@" >/dev/null
cmake --build "$build"

# Headless: no display for Wine, and no prompts to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A set-up step with its output in a log file, shown when the step fails.
step() {
    local what=$1 log=$2
    shift 2
    if ! "$@" >"$log" 2>&1; then
        echo "windows-tests: $what failed:" >&2
        cat "$log" >&2
        exit 1
    fi
}
# One Wine server for the whole run, so each test program does not start its own. Its output goes to a
# file: a pipe would keep whoever reads it waiting until the server ends.
step "starting the Wine server" "$build/wineserver.log" wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
step "setting up the Wine prefix $WINEPREFIX" "$build/wineboot.log" wineboot -i
ctest --test-dir "$build" --output-on-failure --timeout 300
