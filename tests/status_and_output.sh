#!/usr/bin/env bash
# Runs COMMAND, shows what it printed, and passes only when it exits with
# status 0 and its standard output matches PATTERN, a bash regular
# expression over the whole output (line ends as the command wrote them):
# a test program that crashes after its summary, or prints no summary, fails.
#
#     tests/status_and_output.sh PATTERN COMMAND...
set -uo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 PATTERN COMMAND..." >&2
    exit 2
fi
pattern=$1
shift
output=$("$@")
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then
    echo "status_and_output: exit status $status: $*" >&2
    exit 1
fi
if ! [[ "$output" =~ $pattern ]]; then
    echo "status_and_output: output not matching $pattern: $*" >&2
    exit 1
fi
