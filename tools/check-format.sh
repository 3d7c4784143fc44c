#!/usr/bin/env bash
# Fails when a C++ source of the project is not formatted as .clang-format
# says; lists the files that need clang-format -i.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
# With no file, clang-format would read standard input and pass on nothing.
if [ ${#files[@]} -eq 0 ]; then
    echo "format: no C++ file found (not a git checkout?)" >&2
    exit 1
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files clean"
