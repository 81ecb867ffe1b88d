#!/usr/bin/env bash
# Checks that the C and C++ sources follow .clang-format; prints what clang-format would change.
#   scripts/check-format.sh         check (the test command runs this as the `format` test)
#   scripts/check-format.sh --fix   rewrite the files in place
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
    # A copy without its history: the same folders, build output left out.
    mapfile -t files < <(find src tests bench tools config -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)
fi
if [ "${1:-}" = --fix ]; then
    exec clang-format -i "${files[@]}"
fi
exec clang-format --dry-run -Werror "${files[@]}"
