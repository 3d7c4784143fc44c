#!/usr/bin/env bash
# Lints the manual page: every warning groff knows is turned on, and any
# output at all fails the check.  Needs groff (the groff-base package).
#
#     tools/lint-man.sh [PAGE...]      default: tervalen.1 at the repo root
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if ! command -v groff >/dev/null 2>&1; then
    echo "lint-man: groff not found (apt-get install -y groff-base)" >&2
    exit 2
fi

pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=("$root/tervalen.1")

status=0
for page in "${pages[@]}"; do
    # -z discards the formatted text, so whatever remains is a diagnostic.
    if ! out=$(LC_ALL=C groff -ww -z -man "$page" 2>&1) || [ -n "$out" ]; then
        echo "lint-man: $page:" >&2
        [ -z "$out" ] || printf '%s\n' "$out" >&2
        status=1
    fi
done
exit $status
