# The app's names as the top-level CMakeLists.txt sets them, for the scripts that lay out or start a
# build's app folder. Sourced with $root set to the repository.
#   executable_name  the executable (and the release package's name)
#   engine_folder    the engine's folder beside the executable
identity_value() {
    local value
    value=$(sed -n "s/^set($1 \([A-Za-z0-9][A-Za-z0-9._-]*\))\$/\1/p" "$root/CMakeLists.txt")
    if [ -z "$value" ]; then
        echo "$0: CMakeLists.txt sets no $1" >&2
        exit 1
    fi
    printf '%s\n' "$value"
}
executable_name=$(identity_value QUORVANE_EXECUTABLE_NAME)
engine_folder=$(identity_value QUORVANE_ENGINE_FOLDER)
