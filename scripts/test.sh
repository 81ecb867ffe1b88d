#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors, and runs every test
# (unit, platform, browser, end to end) in a throw-away desktop session. Extra arguments go to ctest,
# for example `scripts/test.sh -L unit`.
#   scripts/test.sh --sanitize [ctest args]   the same in an AddressSanitizer + UBSan build (build-asan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = --sanitize ]; then
    shift
    build="$root/build-asan"
    options=(-DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON)
    # WebKit and GLib keep caches for the life of the process; only real errors should fail a test.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
fi

# A bare environment (a fresh CI shell) may lack the system folders dpkg's tools live in and a UTF-8
# locale, which Wine needs for the non-ASCII file names of the Windows tests.
export PATH="$PATH:/usr/sbin:/sbin"
export LANG=${LANG:-C.UTF-8}

"$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -G Ninja "${options[@]}" -DQUORVANE_WERROR=ON -DQUORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build"
"$root/scripts/with-session.sh" ctest --test-dir "$build" --output-on-failure --timeout 300 -j2 "$@"
