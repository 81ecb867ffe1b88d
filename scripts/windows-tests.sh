#!/usr/bin/env bash
# The Windows build's tests: cross-compiles the platform layer and the portable core with mingw-w64 and
# runs their tests under Wine, in a Wine prefix of the build's own. The test command runs this as one
# of its tests (windows_cross_tests), so its outcome is part of the one summary.
#   scripts/windows-tests.sh [build folder] [extra cmake options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
shift || true

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WERROR=ON "$@" >/dev/null
cmake --build "$build"

# Headless: no display for Wine, and no prompts to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One Wine server for the whole run, so each test program does not start its own. Its output goes to a
# file: a pipe would keep whoever reads it waiting until the server ends.
wineserver -p >"$build/wineserver.log" 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >"$build/wineboot.log" 2>&1
ctest --test-dir "$build" --output-on-failure --timeout 300
