#!/usr/bin/env bash
# Builds a release package of Quorvane Desktop: a Release build, the installation folder laid out from
# build's app folder with the given engine folder, quorvane-desktop-<version>-linux-x86_64.tar.gz of
# that folder's content, its Minisign signature, and the update manifest latest.json that offers it.
#
#   scripts/release.sh --engine DIR --key SECRET_KEY --base-url URL [options]
#     --engine DIR      the engine folder to ship (node and server/server.js); links are copied as files
#     --key FILE        the Minisign secret key (kept outside the repository)
#     --base-url URL    the HTTPS address the package will be served from (the manifest points there)
#     --out DIR         where the package, signature and latest.json go (default: release/)
#     --version V       the version being released (default: the CMake project's version)
#     --notes TEXT      release notes for the manifest
#     --app-dir DIR     an already built app folder to package instead of building (must match --version)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/identity.sh"

engine="" key="" base_url="" out="$root/release" version="" notes="" app_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
        --engine) engine=$2; shift 2 ;;
        --key) key=$2; shift 2 ;;
        --base-url) base_url=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --version) version=$2; shift 2 ;;
        --notes) notes=$2; shift 2 ;;
        --app-dir) app_dir=$2; shift 2 ;;
        *) echo "release.sh: unknown argument: $1" >&2; exit 2 ;;
    esac
done
fail() { echo "release.sh: $*" >&2; exit 1; }
[ -n "$engine" ] || fail "--engine is required"
[ -n "$key" ] || fail "--key is required"
[ -n "$base_url" ] || fail "--base-url is required"
case "$base_url" in https://*) ;; *) fail "--base-url must be an https:// address" ;; esac
[ -f "$key" ] || fail "no secret key at $key"
[ -x "$engine/node" ] || fail "the engine folder has no executable node: $engine"
[ -f "$engine/server/server.js" ] || fail "the engine folder has no server/server.js: $engine"
command -v minisign >/dev/null || fail "minisign is not installed (scripts/deps.sh test)"
if [ -z "$version" ]; then
    version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
fi

if [ -z "$app_dir" ]; then
    build="$root/build-release"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target quorvane-desktop quorvane-shell quorvane-bridge
    app_dir="$build/app"
fi

# The installation folder: the executable, its layers, its fetch program, its guardian and its
# web-process extension from the build, the engine given. Symbolic links are copied as what they point
# to, so the package holds no link that leaves it.
lay_out_installation() {
    local app=$1 engine_dir=$2 dest=$3
    mkdir -p "$dest"
    install -m 0755 "$app/$executable_name" "$dest/$executable_name"
    install -D -m 0644 "$app/lib/libquorvane-frame.so" "$dest/lib/libquorvane-frame.so"
    install -D -m 0644 "$app/lib/libquorvane-shell.so" "$dest/lib/libquorvane-shell.so"
    install -m 0755 "$app/lib/quorvane-fetch" "$dest/lib/quorvane-fetch"
    install -m 0755 "$app/lib/quorvane-guardian" "$dest/lib/quorvane-guardian"
    if [ -d "$app/webkit-extensions" ]; then
        cp -RL "$app/webkit-extensions" "$dest/webkit-extensions"
    fi
    cp -RL "$engine_dir" "$dest/$engine_folder"
    # Says what this folder is, for pages that ask the shell how it was installed (app.bundle_type).
    printf 'tarball\n' >"$dest/bundle-type"
    chmod -R u+rwX,go+rX,go-w "$dest"
}

mkdir -p "$out"
staging=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-release.XXXXXX")
trap 'rm -rf "$staging"' EXIT
lay_out_installation "$app_dir" "$engine" "$staging/installation"

name="$executable_name-$version-linux-x86_64.tar.gz"
package="$out/$name"
# The archive holds the folder's content at its root, owned by nobody in particular and in a fixed
# order, so two builds of the same files give the same package.
tar -C "$staging/installation" --sort=name --owner=0 --group=0 --numeric-owner -czf "$package" .
rm -f "$package.minisig"
# The signed trusted comment names what the package is: the updater installs it only as the version
# and for the platform written here, so a properly signed older package cannot pass for a newer one.
# The prehashed form (minisign's default) is the one the updater verifies as the package arrives.
minisign -S -s "$key" -m "$package" -x "$package.minisig" \
    -t "timestamp:$(date +%s) file:$name version:$version platform:linux-x86_64" </dev/null >/dev/null

signature=$(base64 -w0 "$package.minisig")
pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
# JSON is written by Node.js (which the build needs anyway), so notes with quotes stay valid.
node -e '
const [version, notes, pubDate, url, signature] = process.argv.slice(1);
const manifest = { version, notes, pub_date: pubDate,
  platforms: { "linux-x86_64-tarball": { url, signature } } };
process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
' "$version" "$notes" "$pub_date" "${base_url%/}/$name" "$signature" >"$out/latest.json"

echo "$package"
echo "$out/latest.json"
