#!/usr/bin/env bash
# Runs a command inside a throw-away desktop session: its own HOME and XDG folders, a virtual X display,
# a private D-Bus session bus and an unlocked Secret Service. Nothing touches the real home folder.
#   scripts/with-session.sh COMMAND [ARGS...]
set -euo pipefail

session=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-session.XXXXXX")
cleanup() {
    # The document portal may have mounted its file system in the runtime folder.
    fusermount -u "$session/runtime/doc" 2>/dev/null || true
    rm -rf "$session" 2>/dev/null || true
}
trap cleanup EXIT

mkdir -p "$session"/{home,config,data,cache,state,runtime,tmp,downloads}
chmod 700 "$session/runtime"
export HOME="$session/home"
export XDG_CONFIG_HOME="$session/config"
export XDG_DATA_HOME="$session/data"
export XDG_CACHE_HOME="$session/cache"
export XDG_STATE_HOME="$session/state"
export XDG_RUNTIME_DIR="$session/runtime"
export XDG_DOWNLOAD_DIR="$session/downloads"
export TMPDIR="$session/tmp"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QUORVANE_URL QUORVANE_MASTER_KEY QUORVANE_DATA_DIR
# Software rendering is all these machines have; say so instead of letting WebKit probe for a GPU.
export LIBGL_ALWAYS_SOFTWARE=1
# No accessibility bus in a throw-away session.
export NO_AT_BRIDGE=1

# The display comes first, so that services the bus starts on demand can reach it too. The keyring is
# unlocked with a password that is not empty: only then does gnome-keyring make its "login" keyring, the
# default collection, and storing a secret never asks for a new keyring's password.
inner='keyring=$(head -c 24 /dev/urandom | base64 | tr -d "\n" | gnome-keyring-daemon --unlock --components=secrets --daemonize) && [ -n "$keyring" ] && eval "export $keyring"; exec "$@"'
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bash -c "$inner" bash "$@"
