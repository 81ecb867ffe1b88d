#!/usr/bin/env bash
# Runs the app on the current (virtual) display and session bus, photographs the boot page and then the
# engine's page, and ends the app. Called by scripts/run.sh when there is no display.
#   scripts/headless-demo.sh APP SCREENSHOT_FOLDER
set -euo pipefail
app=$1
shots=$2
mkdir -p "$shots"
export NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1

# A Secret Service for the master key that never asks anything: nobody could answer a prompt on this
# display. gnome-keyring makes a "login" keyring, the default collection, only when it is unlocked with
# a password that is not empty; without a default collection, storing the key would put up "Choose
# password for new keyring" and wait for it. So the keyring is one of this run alone, in a folder that
# is removed at the end, under a random password that is never written down. The key's primary copy
# is the key file in the data folder, which stays.
keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-keyring.XXXXXX")
password=$(head -c 24 /dev/urandom | base64)
if keyring=$(printf %s "$password" |
    XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null) &&
    [ -n "$keyring" ]; then
    eval "export $keyring"
fi
unset password
default=$(gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets \
    -m org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null || true)
case "$default" in
*/collection/*) ;;
*) echo "No Secret Service with a default collection; the master key stays in its key file only." >&2 ;;
esac

url=${QUORVANE_URL:-http://127.0.0.1:47831}
port=$(echo "$url" | sed -nE 's#^https?://[^/:]+:([0-9]+).*#\1#p')
port=${port:-47831}

healthy() {
    exec 3<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null || return 1
    printf 'GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    local line
    IFS= read -r -t 2 line <&3 || true
    exec 3<&- 3>&-
    [[ "$line" == "HTTP/1.1 200"* ]]
}

"$app" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$keyring_home"' EXIT

# A screenshot once the screen shows more than a few colours: on a loaded machine the window may need
# a while to map and paint, and a fixed pause would photograph a blank screen.
shoot() {
    local file=$1 tries=$2
    for _ in $(seq 1 "$tries"); do
        import -window root "$file"
        [ "$(identify -format %k "$file" 2>/dev/null || echo 0)" -gt 8 ] && return 0
        sleep 0.5
    done
    return 0
}

sleep 1.5
shoot "$shots/boot-page.png" 40
echo "Boot page: $shots/boot-page.png"

for _ in $(seq 1 100); do
    healthy && break
    sleep 0.25
done
if healthy; then
    # The shell keeps the boot page up for at least 2.6 s, then the engine's page loads.
    sleep 4
    shoot "$shots/engine-page.png" 60
    echo "Engine page: $shots/engine-page.png"
else
    echo "The engine did not answer on port $port; see ${TMPDIR:-/tmp}/quorvane-engine*.log"
    sleep 22
    shoot "$shots/connect-form.png" 40
    echo "Connect form: $shots/connect-form.png"
fi
