#!/usr/bin/env bash
# Runs a command inside a throw-away desktop session: its own HOME and XDG folders, a virtual X display,
# a private D-Bus session bus and an unlocked Secret Service. Nothing touches the real home folder.
#   scripts/with-session.sh COMMAND [ARGS...]
set -euo pipefail

session=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-session.XXXXXX")
cleanup() { rm -rf "$session"; }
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

inner='eval "export $(echo -n test | gnome-keyring-daemon --unlock --components=secrets --daemonize)"; exec "$@"'
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c "$inner" bash "$@"
