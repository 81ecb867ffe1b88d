#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing needs. Asks apt only when something
# is missing, so a second run costs nothing.
#   scripts/deps.sh run     build and run the app
#   scripts/deps.sh test    the above plus everything the test command uses
#   scripts/deps.sh fuzz    the above plus clang for the long fuzzing run
set -euo pipefail

run_packages=(
    build-essential cmake ninja-build pkg-config
    libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libsodium-dev libcurl4-openssl-dev
    nlohmann-json3-dev libicu-dev libarchive-dev libglib2.0-dev-bin libx11-dev
    nodejs
    # the spell checker's dictionary for the fallback language (WebKit checks through enchant-2's
    # Hunspell provider, which comes with WebKit)
    hunspell-en-us
    # `cpack -G DEB` finds the libraries to depend on with dpkg-shlibdeps (build-essential brings it),
    # which looks at files through `file`
    file
    # a virtual display, a session bus and a Secret Service for machines without a desktop
    xvfb xauth dbus gnome-keyring x11-utils imagemagick
    # a finished download's "Open" hands the file to the desktop's handler through xdg-open
    xdg-utils
)
test_packages=(libgtest-dev libgmock-dev googletest xdotool
    # the installation tests: the validators of the desktop entry and of the AppStream data
    desktop-file-utils appstream
    # the updater tests: signatures made with the minisign tool, a test CA made with openssl
    minisign openssl
    # an XEmbed system tray for the tray's end-to-end test
    trayer
    # a Wayland compositor that runs without a screen, for the display-loss test
    weston
    # the mail-handler test (xdg-mime, xdg-open) and the quit test (gapplication)
    xdg-utils libglib2.0-bin
    # the format check
    clang-format
    # the Windows build and its tests under Wine (scripts/windows-tests.sh)
    g++-mingw-w64-x86-64-posix wine wine64)
# the long fuzzing run of the URL parser (tests/fuzz/README.md); not needed by the test command
fuzz_packages=(clang-19 libclang-rt-19-dev)

packages=("${run_packages[@]}")
case "${1:-run}" in
    test) packages+=("${test_packages[@]}") ;;
    fuzz) packages+=("${test_packages[@]}" "${fuzz_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
# Debian ships npm apart from nodejs; a Node.js from elsewhere may bring its own.
if [ "${1:-run}" != run ] && ! command -v npm >/dev/null; then
    missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The URL parser's differential test compares against the reference implementation of the URL
# Standard, at the version its lock file pins; installed again only when the lock file changes.
if [ "${1:-run}" != run ]; then
    reference="$(cd "$(dirname "$0")/.." && pwd)/tests/unit/url/reference"
    if ! cmp -s "$reference/package-lock.json" "$reference/node_modules/.installed-lock.json"; then
        echo "Installing the URL reference implementation (npm ci in $reference)"
        (cd "$reference" && npm ci --no-audit --no-fund --loglevel=error)
        cp "$reference/package-lock.json" "$reference/node_modules/.installed-lock.json"
    fi
fi
