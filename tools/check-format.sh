#!/usr/bin/env bash
# Fails when a C++ source of the project is not formatted as .clang-format
# says; lists the files that need clang-format -i.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files clean"
