#!/usr/bin/env bash
# Fails when a C++ or Objective-C++ source of the project differs from what clang-format makes of it
# (.clang-format). A block between "// clang-format off" and "// clang-format on" keeps its own
# layout (the text table does). Fix a failure with: clang-format -i <file>
set -uo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.mm')
else
    mapfile -t files < <(find server tools uninstaller tests bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.mm' \) | sort)
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "formatting: the files above differ from clang-format's layout (clang-format -i <file>)" >&2
    exit 1
fi
echo "formatting: ${#files[@]} files as clang-format lays them out"
