#!/usr/bin/env bash
# The run command: installs what is missing (Debian packages), builds, and starts Quorvane Desktop with
# the sample engine laid out beside it. With no display it runs the app on a virtual display instead,
# saves screenshots of the boot page and of the engine's page, says where, and ends the app.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-run"
. "$root/scripts/identity.sh"

"$root/scripts/deps.sh" run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
app="$build/app/$executable_name"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$app"
fi

echo "No display: running on a virtual display and taking screenshots."
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    dbus-run-session -- "$root/scripts/headless-demo.sh" "$app" "$root/screenshots"
