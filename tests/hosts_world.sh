# shellcheck shell=bash
# Sourced by the tests that run tervalen-parallel over hosts of their own:
# the helpers they share.  The sourcing script sets `me` (its name in
# messages) and `work` (its work area) before it calls them.
#
#     fail TEXT...            the test fails, saying why
#     start_job COMMAND...    COMMAND in the background as a shell starts
#                             a job; its process id in $job
#     ended PID               whether the child PID has ended
#     wait_until WHAT COMMAND...   COMMAND until it succeeds, 30 s at most
#     place_tool DIR          a copy of $tool_program in DIR/tervalen and
#                             how to start it in DIR/start (through
#                             "${emulator[@]}" when that is set)
#     make_keys               $work/keys/host and $work/keys/user, the
#                             user key authorized
#     sshd_config FILE ADDRESS:PORT PIDFILE [LINE...]
#                             an sshd configuration for the test's keys
#     wait_for_sshd NAME PID LOG ADDRESS PORT
#                             until the sshd PID listens, or it fails

fail() {
    echo "$me: $*" >&2
    exit 1
}

# FUNCTION ARG... in the background as a shell starts a job: in a process
# group of its own, SIGINT and SIGQUIT not ignored (as they would be in a
# background command without job control).  Its process id is left in
# $job and in groups_started, which the test's exit stops.
groups_started=()
start_job() {
    set -m
    "$@" &
    job=$!
    set +m
    groups_started+=("$job")
}

# Whether the child PID has ended: gone, or a zombie not yet waited for.
ended() { # PID
    [ ! -e /proc/$1 ] || [ "$(awk '{ print $3 }' /proc/$1/stat 2>/dev/null)" = Z ]
}

# COMMAND... until it succeeds, for at most 30 s.
wait_until() { # WHAT COMMAND...
    local what=$1 tries
    shift
    for tries in $(seq 300); do
        "$@" && return 0
        sleep 0.1
    done
    fail "waited 30 s in vain for $what"
}

# A copy of the tool in DIR (tervalen) and how to start it (start): the
# program itself, or a script that hands it to the emulator.  Each
# machine gets its own copy in the work area, which every host sees,
# wherever the build tree is.
place_tool() { # DIR
    mkdir -p "$1"
    cp "$tool_program" "$1/tervalen"
    if [ ${#emulator[@]} -eq 0 ]; then
        ln -s tervalen "$1/start"
    else
        printf '#!/bin/sh\nexec %s %q "$@"\n' "$(printf '%q ' "${emulator[@]}")" "$1/tervalen" >"$1/start"
        chmod 755 "$1/start"
    fi
}

make_keys() {
    mkdir -p "$work/keys"
    ssh-keygen -q -t ed25519 -N '' -C "test host" -f "$work/keys/host"
    ssh-keygen -q -t ed25519 -N '' -C "test user" -f "$work/keys/user"
    cp "$work/keys/user.pub" "$work/keys/authorized_keys"
    host_key=$(cut -d' ' -f1,2 "$work/keys/host.pub")
}

# The test's keys, no password, no PAM; LINES added as they are.
sshd_config() { # FILE ADDRESS:PORT PIDFILE [LINE...]
    local file=$1 listen=$2 pid_file=$3
    shift 3
    {
        cat <<EOF
ListenAddress $listen
HostKey $work/keys/host
PidFile $pid_file
AuthorizedKeysFile $work/keys/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
LogLevel VERBOSE
EOF
        printf '%s\n' "$@"
    } >"$file"
}

# Until the sshd NAME (process PID, log LOG) listens on ADDRESS PORT; it
# fails with what sshd said when it ends or does not listen in 10 s.
wait_for_sshd() { # NAME PID LOG ADDRESS PORT
    local tries
    for tries in $(seq 100); do
        grep -q "Server listening on $4 port $5" "$3" && return 0
        if ! kill -0 "$2" 2>/dev/null; then
            wait "$2" || true
            echo "$me: the sshd of $1 did not start:" >&2
            cat "$3" >&2
            return 1
        fi
        sleep 0.1
    done
    fail "the sshd of $1 did not listen in 10 s"
}

# Case NAME's outputs in DIR are those of one run of the tool in WHOLE:
# each FILE (default: both outputs).
outputs_as_whole() { # NAME WHOLE DIR [FILE...]
    local name=$1 whole=$2 dir=$3 file
    shift 3
    [ $# -gt 0 ] || set -- outPos.txt outNeg.txt
    for file in "$@"; do
        cmp "$whole/$file" "$dir/$file" || fail "$name: $file is not the whole run's"
    done
}

# ---- A failed run as the fault cases judge it

# Old outputs in DIR that a failed run must leave as they were.
old_outputs() { # DIR
    mkdir -p "$1"
    printf 'old positive\r\n' >"$1/outPos.txt"
    printf 'old negative\r\n' >"$1/outNeg.txt"
}
old_outputs_intact() { # DIR
    [ "$(cat "$1/outPos.txt")" = $'old positive\r' ] && [ "$(cat "$1/outNeg.txt")" = $'old negative\r' ] ||
        fail "$1: a failed run changed the old outputs"
}

# The run of case NAME, its standard output and error in LOG, ended with
# STATUS, its first line on standard error names what failed as the
# pattern WHAT has it (after "tervalen-parallel: "; a part with its host,
# a host, a step), and it says each TEXT; a TEXT of the form 'A||B' is
# said when either is.  Sets `first` to that first line.
judge_failure() { # NAME STATUS EXPECTED WHAT LOG TEXT...
    local name=$1 status=$2 expected=$3 what=$4 log=$5 text said said_any
    shift 5
    if [ "$status" -ne "$expected" ]; then
        cat "$log/stdout" "$log/stderr" >&2
        fail "$name: status $status, not $expected"
    fi
    first=$(tr -d '\r' <"$log/stderr" | head -n 1)
    # shellcheck disable=SC2053 # WHAT is a pattern
    if [[ $first != "tervalen-parallel: "$what ]]; then
        cat "$log/stderr" >&2
        fail "$name: its first line does not name what failed as '$what'"
    fi
    for text in "$@"; do
        said_any=no
        while IFS= read -r said; do
            ! grep -qF -- "$said" "$log/stdout" "$log/stderr" || said_any=yes
        done <<<"${text//||/$'\n'}"
        [ $said_any = yes ] || {
            cat "$log/stdout" "$log/stderr" >&2
            fail "$name: it does not say '$text'"
        }
    done
}
