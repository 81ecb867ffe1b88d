#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors, and runs every test
# (unit, platform, browser, end to end) in a throw-away desktop session. Extra arguments go to ctest,
# for example `scripts/test.sh -L unit`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

"$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WERROR=ON -DQUORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build"
"$root/scripts/with-session.sh" ctest --test-dir "$build" --output-on-failure --timeout 300 -j2 "$@"
