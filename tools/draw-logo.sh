#!/usr/bin/env bash
# Rebuilds the drawing program and redraws ui/logo.png and everything in icons/.
#   tools/draw-logo.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-draw.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046  # pkg-config prints several flags that must stay separate words
g++ -std=c++23 -O2 -Wall -Wextra -o "$work/draw-logo" "$root/tools/draw-logo.cpp" \
    $(pkg-config --cflags --libs pangocairo cairo)
"$work/draw-logo" "$root"
