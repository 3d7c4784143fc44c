#!/usr/bin/env bash
# Lints the manual pages: every warning groff knows is turned on, and any
# output at all fails the check.  Needs groff (the groff-base package).
#
#     tools/lint-man.sh [PAGE...]
#
# The default is the two pages configured into the release build tree
# (build/release/tervalen.1 and build/release/tervalen-parallel.1, written
# by `cmake --preset release`): the pages in the repository carry a
# placeholder for the version.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if ! command -v groff >/dev/null 2>&1; then
    echo "lint-man: groff not found (apt-get install -y groff-base)" >&2
    exit 2
fi

pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=("$root/build/release/tervalen.1" "$root/build/release/tervalen-parallel.1")

status=0
for page in "${pages[@]}"; do
    if [ ! -s "$page" ]; then
        echo "lint-man: $page is missing or empty (configure the build first)" >&2
        status=1
        continue
    fi
    if grep -q '@[A-Z_]*@' "$page"; then
        echo "lint-man: $page has an unconfigured placeholder" >&2
        status=1
    fi
    # -z discards the formatted text, so whatever remains is a diagnostic.
    if ! out=$(LC_ALL=C groff -ww -z -man "$page" 2>&1) || [ -n "$out" ]; then
        echo "lint-man: $page:" >&2
        [ -z "$out" ] || printf '%s\n' "$out" >&2
        status=1
    fi
done
[ $status -ne 0 ] || echo "lint-man: ${pages[*]} clean"
exit $status
