#!/usr/bin/env bash
# tervalen-parallel across real hosts: two sshd servers that this test
# starts and stops, and this machine, split generated and adversarial
# sources into the bytes and summary of one whole tervalen run; and every
# fault ends with status 1 (or the run's signal), the old outputs intact
# and no temporary file left, here or on a host.
#
#     tests/tervalen_parallel_test.sh COMMAND TOOL MAKE_SOURCE [EMULATOR...]
#
# COMMAND is the tervalen-parallel to test, TOOL the tervalen program it
# runs (copied, on this machine and on each host), MAKE_SOURCE the source
# generator.  EMULATOR, when given, is the command that runs TOOL (a cross
# build's qemu and its options): each machine starts its copy of TOOL
# through it, so that no host needs anything of the build tree, which may
# be under a /tmp that the hosts do not see.
#
# The test runs in a network, a mount and a process namespace of its own:
# the hosts' sshd servers listen on 127.0.0.2 and 127.0.0.3 there, nothing
# it started outlives it, and each host runs in a mount namespace of its
# own, with private tmpfs mounts on /tmp (its TMPDIR) and on the login
# user's home, so that nothing passes between the hosts and this machine
# but through ssh.  Where namespaces cannot be made (or
# TERVALEN_PARALLEL_TEST_NAMESPACES=none), the test says so and runs each
# sshd on a free loopback port with a TMPDIR of its own, and file size
# limits stand in for full tmpfs mounts.  Any step that fails (a
# generator, an sshd that does not start) fails the test.
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 COMMAND TOOL MAKE_SOURCE [EMULATOR...]" >&2
    exit 2
fi
me="tervalen-parallel test"
command=$(realpath "$1")
tool_program=$(realpath "$2")
make_source=$(realpath "$3")
emulator=("${@:4}")
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/hosts_world.sh
source "$here/tests/hosts_world.sh"
for program in sshd ssh ssh-keygen parallel perl flock; do
    # sshd is in /usr/sbin, which a user's PATH may lack.
    PATH=$PATH:/usr/sbin command -v "$program" >/dev/null ||
        fail "$program not found (apt-get install -y openssh-server openssh-client parallel)"
done
sshd=$(PATH=$PATH:/usr/sbin command -v sshd)

# ---- Namespaces of the test's own

isolated=yes
if [ "${TERVALEN_PARALLEL_TEST_NAMESPACES:-}" = none ]; then
    isolated=no
    why_not="TERVALEN_PARALLEL_TEST_NAMESPACES=none"
elif [ "${TERVALEN_PARALLEL_TEST_NAMESPACES:-}" != made ]; then
    # A process namespace too: whatever the test leaves running, even when
    # it is killed, ends with it.
    namespaces=(--net --mount --propagation private --pid --fork --mount-proc)
    if why_not=$(unshare "${namespaces[@]}" true 2>&1); then
        exec env TERVALEN_PARALLEL_TEST_NAMESPACES=made unshare "${namespaces[@]}" -- "$0" "$@"
    fi
    isolated=no
fi
if [ $isolated = no ]; then
    cat >&2 <<EOF
$me: *** NO NAMESPACES: $why_not
$me: *** The hosts' sshd servers listen on free loopback ports and share this
$me: *** machine's file system: each has a TMPDIR of its own, but a part never
$me: *** returned could be read by accident, and file size limits stand in
$me: *** for full tmpfs mounts.  Run as root for the isolated test.
EOF
else
    ip link set lo up
fi

login_user=$(id -un)
login_home=$(getent passwd "$login_user" | cut -d: -f6)

# The work area: not under /tmp or the login home, which each host sees
# replaced by its own.
[ -d /var/tmp ] || fail "/var/tmp is missing"
work=$(mktemp -d /var/tmp/tervalen-parallel-test.XXXXXX)
hosts_started=()
stop_everything() {
    local pid
    for pid in "${groups_started[@]}"; do
        kill -KILL -- -"$pid" 2>/dev/null || true
    done
    for pid in "${hosts_started[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ $isolated = yes ]; then
        # Lazily: a process still in it lets go of it when it ends.
        umount -R -l "$work" || true
    fi
    rm -rf -- "$work"
}
trap stop_everything EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ $isolated = yes ]; then
    mount -t tmpfs -o size=512m tmpfs "$work"
fi
mkdir "$work/keys" "$work/home" "$work/sources" "$work/runs" "$work/machines"
# GNU parallel keeps its state under HOME.
export HOME=$work/home

# ---- The machines: this one (`local`) and the hosts alpha and beta

machine_dir() { printf '%s' "$work/machines/$1"; }

# The tervalen a machine runs: KIND normal (the tool, each start noted in
# the machine's `runs`), missing, other-version (answers --version as
# 0.9.0), padded (a line feed more in each part's positive output than its
# report counts), or held: a part's tool (a run, or --part of a pipe) is
# the real one, its process id written to `running`, its input held open
# until `release` exists, so that the test can stop or kill it while it
# runs.
install_tervalen() { # MACHINE KIND
    local dir
    dir=$(machine_dir "$1")
    rm -f "$dir/bin/tervalen" "$dir/running" "$dir/release"
    case $2 in
        normal)
            cat >"$dir/bin/tervalen" <<EOF
#!/bin/sh
echo "\$*" >>'$dir/runs'
exec '$dir/tool/start' "\$@"
EOF
            ;;
        missing) return 0 ;;
        other-version)
            cat >"$dir/bin/tervalen" <<EOF
#!/bin/sh
[ "\$1" != --version ] || { printf 'tervalen 0.9.0\r\n'; exit 0; }
exec '$dir/tool/start' "\$@"
EOF
            ;;
        held)
            cat >"$dir/bin/tervalen" <<EOF
#!/bin/sh
[ \$# -eq 2 ] || { [ \$# -eq 3 ] && [ "\$1" = --part ]; } || exec '$dir/tool/start' "\$@"
echo "\$*" >>'$dir/runs'
{ cat; while [ ! -e '$dir/release' ]; do sleep 0.05; done; } |
    sh -c 'echo \$\$ >"\$0.\$\$" && mv "\$0.\$\$" "\$0" && exec "\$@"' '$dir/running' '$dir/tool/start' "\$@"
EOF
            ;;
        padded)
            cat >"$dir/bin/tervalen" <<EOF
#!/bin/sh
[ \$# -eq 3 ] && [ "\$1" = --part ] || exec '$dir/tool/start' "\$@"
'$dir/tool/start' "\$@" && printf '\n' >>"\${3}Pos.txt"
EOF
            ;;
        *) fail "install_tervalen: no kind $2" ;;
    esac
    chmod 755 "$dir/bin/tervalen"
}

make_machine() { # NAME
    local dir
    dir=$(machine_dir "$1")
    mkdir -p "$dir/bin" "$dir/tool" "$dir/tmp" "$dir/home"
    : >"$dir/runs"
    place_tool "$dir/tool"
    install_tervalen "$1" normal
}
make_machine local
make_machine alpha
make_machine beta
# The tool as the test starts it on this machine, outside the command.
place_tool "$work/tool"
tool=$work/tool/start
tool_version=$("$tool" --version | head -n 1 | tr -d '\r')
[[ $tool_version == "tervalen "* ]] || fail "$tool_program --version says '$tool_version'"
export PATH=$(machine_dir local)/bin:$PATH

make_keys

# Each host's sshd, on ADDRESS:PORT, in a mount namespace of its own:
# /tmp and the login home are the host's own tmpfs mounts (made here
# beforehand, so that the test sees what a host leaves there), /run holds
# sshd's directory, and an installed tervalen is hidden, so that the host
# has only the one of its bin/.
start_sshd() { # NAME ADDRESS PORT
    local name=$1 dir pid
    dir=$(machine_dir "$name")
    local set_env="PATH=$dir/bin:/usr/bin:/bin"
    [ $isolated = yes ] || set_env="$set_env TMPDIR=$dir/tmp"
    sshd_config "$dir/sshd_config" "$2:$3" "$dir/sshd.pid" "SetEnv $set_env"
    : >"$dir/sshd.log"
    if [ $isolated = yes ]; then
        unshare --mount --propagation private -- /bin/sh -c '
            mount --bind "$1/tmp" /tmp && mount --bind "$1/home" "$2" &&
            mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd || exit 1
            for installed in /usr/bin/tervalen /bin/tervalen; do
                [ ! -e "$installed" ] || mount --bind /dev/null "$installed" || exit 1
            done
            exec "$3" -D -e -f "$1/sshd_config"' sh "$dir" "$login_home" "$sshd" 2>"$dir/sshd.log" &
    else
        # Its sessions inherit its file size limit ($host_file_limit).
        bash -c 'ulimit -f "$1" && shift && exec "$@"' limited "${host_file_limit:-unlimited}" \
            "$sshd" -D -e -f "$dir/sshd_config" 2>"$dir/sshd.log" &
    fi
    pid=$!
    wait_for_sshd "$name" "$pid" "$dir/sshd.log" "$2" "$3" || return 1
    hosts_started+=("$pid")
    eval "${name}_sshd=$pid"
}
stop_sshd() { # NAME
    local pid
    pid=$(eval "echo \$${1}_sshd")
    kill "$pid"
    wait "$pid" || true
}

if [ $isolated = yes ]; then
    for name in alpha beta; do
        mount -t tmpfs -o size=16m,mode=1777 tmpfs "$(machine_dir $name)/tmp"
        mount -t tmpfs -o size=1m tmpfs "$(machine_dir $name)/home"
    done
    alpha_address=127.0.0.2 alpha_port=22
    beta_address=127.0.0.3 beta_port=2222
    start_sshd alpha $alpha_address $alpha_port
    start_sshd beta $beta_address $beta_port
else
    alpha_address=127.0.0.2 beta_address=127.0.0.3
    for name in alpha beta; do
        address=$(eval "echo \$${name}_address")
        for attempt in 1 2 3 4 5; do
            port=$((20000 + RANDOM % 30000))
            if start_sshd $name "$address" $port; then break; fi
            port=""
        done
        [ -n "$port" ] || fail "no free port for the sshd of $name"
        eval "${name}_port=$port"
    done
fi

# The hosts as a user reaches them: alpha by a name of the ssh config,
# beta by user@address:port; both given to GNU parallel through
# PARALLEL_SSH.
cat >"$work/ssh_config" <<EOF
Host alpha
    HostName $alpha_address
    Port $alpha_port
    User $login_user
Host *
    IdentityFile $work/keys/user
    IdentitiesOnly yes
    UserKnownHostsFile $work/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 10
EOF
{
    echo "[$alpha_address]:$alpha_port $host_key"
    echo "$alpha_address $host_key"
    echo "[$beta_address]:$beta_port $host_key"
} >"$work/known_hosts"
export PARALLEL_SSH="ssh -F $work/ssh_config"
beta="$login_user@$beta_address:$beta_port"
# One part at a time on each machine: three at once.
hosts=(-S 1/:,1/alpha -S "1/$beta")
printf '1/alpha\n# beta, by address and port\n1/%s\n1/:\n' "$beta" >"$work/sshloginfile"
# This machine alone, two parts at once.
this_machine=(-S 2/:)

# ---- The sources

sources=$work/sources
# shellcheck source=tests/generated_source.sh
source "$here/tests/generated_source.sh"
generate output-form 700000 output-form 5
generate mixed 700000 mixed 7
# What a cut at line feeds could get wrong (lone CRs, CR LF on boundaries,
# long lines, no last line end).
generate_adversarial adversarial 4000

# The parts are cut after the first line feed at or after each multiple of
# the block size.
block=131072
# 0x1A: a run reads nothing from the first one on.  In the first part,
# with lines behind it; in the middle, right after a lone CR, with lines
# behind it; as the first byte of the second part, with no line feed
# behind it, so that part holds no record at all; and as the last bytes,
# as an old editor ends a file.
{
    head -c 5000 "$sources/mixed.txt"
    printf '\x1a'
    cat "$sources/adversarial.txt"
} >"$sources/end-mark-first-part.txt"
{
    head -c 400000 "$sources/adversarial.txt"
    printf '  12.5\r\x1a'
    cat "$sources/mixed.txt"
} >"$sources/end-mark-middle.txt"
{
    head -c $block "$sources/mixed.txt"
    printf '\n\x1a     -1.25      2.50     -3.75 no line end after the 0x1A'
} >"$sources/end-mark-on-boundary.txt"
{
    cat "$sources/adversarial.txt"
    printf '\r\n\x1a\x1a\x1a'
} >"$sources/end-mark-last.txt"
: >"$sources/empty.txt"

# ---- Helpers

# The command, or the tool, in DIR, its output in DIR/stdout and
# DIR/stderr.
command_in() { # DIR OPTION... SOURCE PREFIX
    cd "$1" && shift && exec "$command" "$@" >stdout 2>stderr
}
tool_in() { # DIR SOURCE PREFIX
    cd "$1" && shift && exec "$tool" "$@" >stdout 2>stderr
}

runs_of() { grep -c ' ' "$(machine_dir "$1")/runs" || true; }

# Processes of a host's or this machine's tervalen still alive: the tool
# itself, or a wrapper holding a part.
leftover_processes() {
    local proc exe args
    for proc in /proc/[0-9]*; do
        # A process that ended meanwhile has neither.
        exe=$(readlink "$proc/exe" 2>/dev/null) || continue
        args=$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null) || continue
        # The program itself, or the emulator running it.
        if [[ $exe == "$work/machines/"*/tool/tervalen || $args == *"$work/machines/"*/tool/tervalen* ||
            $args == *"$work/machines/"*/bin/tervalen* ]]; then
            printf '%s: %s\n' "${proc#/proc/}" "$args"
        fi
    done
}

# Nothing of a run left: in DIR only the FILES named, nothing in either
# host's /tmp (or TMPDIR) or home, no part still running anywhere.  A host
# ends a part whose ssh connection closed within a second or two.
nothing_left() { # DIR FILE...
    local dir=$1 name left tries
    shift
    left=$(cd "$dir" && ls -A | sort)
    if [ "$left" != "$(printf '%s\n' "$@" | sort)" ]; then
        fail "$dir holds: $(echo $left); expected only: $*"
    fi
    for tries in $(seq 50); do
        left=$(leftover_processes)
        [ -n "$left" ] || break
        sleep 0.1
    done
    [ -z "$left" ] || fail "parts still running 5 s after the run ended:"$'\n'"$left"
    for name in alpha beta; do
        left=$(ls -A "$(machine_dir $name)/tmp")
        [ -z "$left" ] || fail "host $name keeps in its /tmp: $(echo $left)"
        if [ $isolated = yes ]; then
            left=$(ls -A "$(machine_dir $name)/home")
            [ -z "$left" ] || fail "host $name keeps in its home: $(echo $left)"
        fi
    done
}

# One whole run of the tool on SOURCE in DIR, and its outputs' counts.
whole_run() { # DIR SOURCE
    mkdir -p "$1"
    (cd "$1" && "$tool" "$2" out >stdout) || fail "the whole run on $2 failed"
}

# ---- The outputs of one whole run, over two hosts and this machine

# The command on SOURCE with OPTIONS against one run of the tool: the same
# outputs and standard output, byte for byte, nothing on standard error,
# nothing left behind; each machine ran a part when EVERY_MACHINE is yes.
same_as_whole() { # NAME EVERY_MACHINE OPTION...
    local name=$1 every=$2
    shift 2
    local source=$sources/$name.txt dir machine
    dir=$(mktemp -d "$work/runs/$name.XXXX")
    whole_run "$dir/whole" "$source"
    mkdir -p "$dir/sharded"
    local -A before
    for machine in local alpha beta; do before[$machine]=$(runs_of $machine); done
    local status=0
    (cd "$dir/sharded" && "$command" "$@" "$source" out >stdout 2>stderr) || status=$?
    if [ $status -ne 0 ] || [ -s "$dir/sharded/stderr" ]; then
        cat "$dir/sharded/stderr" >&2
        fail "$name: status $status"
    fi
    outputs_as_whole "$name" "$dir/whole" "$dir/sharded" outPos.txt outNeg.txt stdout
    nothing_left "$dir/sharded" outPos.txt outNeg.txt stdout stderr
    local ran=""
    for machine in local alpha beta; do
        ran="$ran $machine $(($(runs_of $machine) - before[$machine]))"
        if [ $every = yes ] && [ "$(runs_of $machine)" -eq "${before[$machine]}" ]; then
            fail "$name: no part ran on $machine"
        fi
    done
    printf 'ok  %-22s %8d bytes, %s; parts:%s\n' "$name" "$(wc -c <"$source")" \
        "$(tr -d '\r' <"$dir/whole/stdout" | grep '^Sum:')" "$ran"
}

same_as_whole output-form yes --sshloginfile "$work/sshloginfile" --block $block
same_as_whole mixed yes "${hosts[@]}" --block=$block
same_as_whole adversarial yes "${hosts[@]}" --block $block
same_as_whole end-mark-middle yes "${hosts[@]}" --block $block
# Where the parts run does not matter to the 0x1A: the other places of it
# are tried on this machine alone.
same_as_whole end-mark-first-part no "${this_machine[@]}" --block $block
same_as_whole end-mark-on-boundary no "${this_machine[@]}" --block $block
same_as_whole end-mark-last no "${this_machine[@]}" --block $block
same_as_whole empty no "${this_machine[@]}" --block $block
# The defaults: this machine alone, parts of the command's choosing.
same_as_whole mixed no

# ---- Faults: status 1, the old outputs intact, nothing left behind

# The command run in a directory holding old outputs (in $run_in when set;
# what it prints is kept elsewhere), expected to end with STATUS, its first
# line on standard error naming what failed as the pattern WHAT has it
# (after "tervalen-parallel: "; a part with its host, a host, a step), and
# to say each of the TEXTS.
shopt -s extglob
fails_with() { # NAME STATUS WHAT TEXT... -- OPTION... SOURCE
    local name=$1 expected=$2 what=$3 text texts=() first
    shift 3
    while [ "$1" != -- ]; do texts+=("$1"); shift; done
    shift
    local dir log status=0
    log=$(mktemp -d "$work/runs/$name.XXXX")
    dir=$log/sharded
    [ -z "$run_in" ] || dir=$(mktemp -d "$run_in/$name.XXXX")
    old_outputs "$dir"
    (cd "$dir" && "${run_with[@]}" "$command" "$@" out >"$log/stdout" 2>"$log/stderr") || status=$?
    judge_failure "$name" $status "$expected" "$what" "$log" "${texts[@]}"
    old_outputs_intact "$dir"
    nothing_left "$dir" outPos.txt outNeg.txt
    printf 'ok  %-22s status %d: %s\n' "$name" $status "$first"
}

mixed=$sources/mixed.txt
run_in=""
run_with=(env)

# A part's tool killed while it runs, on a host and on this machine, each
# named as the user named it.
kill_held_part() { # MACHINE
    local dir
    dir=$(machine_dir "$1")
    wait_until "a part held on $1" test -s "$dir/running"
    kill -KILL "$(cat "$dir/running")"
    touch "$dir/release"
}
for machine in beta local; do
    install_tervalen $machine held
    start_job kill_held_part $machine
    shown_as=$beta
    [ $machine != local ] || shown_as="this machine"
    fails_with "part-killed-$machine" 1 "part +([0-9]) on $shown_as: tervalen was killed by SIGKILL" -- \
        "${hosts[@]}" --block $block "$mixed"
    wait $job || fail "part-killed-$machine: the part on $machine was not killed"
    install_tervalen $machine normal
done

# A part whose outputs hold more than its report counts, on a host and on
# this machine: the run fails rather than put in bytes the tool did not
# write.
for machine in beta local; do
    install_tervalen $machine padded
    shown_as=$beta
    [ $machine != local ] || shown_as="this machine"
    fails_with "part-padded-$machine" 1 \
        "part +([0-9]) on $shown_as: its report gives +([0-9]) and +([0-9]) bytes, its outputs hold +([0-9]) and +([0-9])" -- \
        "${hosts[@]}" --block $block "$mixed"
    install_tervalen $machine normal
done

# One host's tmpfs too small for its part's outputs.
if [ $isolated = yes ]; then
    mount -o remount,size=48k "$(machine_dir beta)/tmp"
    fails_with host-full 1 "part +([0-9]) on $beta: Unable to write output file(s)." "No space left on device" -- \
        "${hosts[@]}" --block $block "$mixed"
    mount -o remount,size=16m "$(machine_dir beta)/tmp"
else
    # A file size limit on beta's sshd, which its sessions inherit.
    stop_sshd beta
    host_file_limit=48 start_sshd beta $beta_address $beta_port
    fails_with host-file-limit 1 "part +([0-9]) on $beta: Unable to write output file(s)." "File too large" -- \
        "${hosts[@]}" --block $block "$mixed"
    stop_sshd beta
    start_sshd beta $beta_address $beta_port
fi

# This machine's disk full where the outputs are: a part on this machine
# fails to write its outputs there, or one from a host fails to come back
# to it, and says so; or GNU parallel fails first to write what it keeps
# of the parts there, and the folder is named with the reason.
if [ $isolated = yes ]; then
    run_in=$work/runs/here-full
    mkdir -p "$run_in"
    mount -t tmpfs -o size=512k tmpfs "$run_in"
    fails_with here-full 1 "@(part +([0-9]) on @(this machine|alpha|$beta): *|GNU parallel: *)" "No space left on device||Is the disk full?" -- "${hosts[@]}" --block $block "$mixed"
    umount "$run_in"
    run_in=""
else
    echo "$me: *** NO NAMESPACES: this machine's full disk is not tried, only its file size limit" >&2
fi
# A file size limit here that lets every part's files through, but not
# the outputs put together from them.
run_with=(bash -c 'ulimit -f 300 && exec "$@"' limited)
fails_with here-size-limit 1 "outPos.txt and outNeg.txt: the parts' outputs could not be put together beside them" "File too large" -- \
    "${hosts[@]}" --block $block "$mixed"
run_with=(env)

# A host whose sshd is stopped: found before any data moves.
stop_sshd beta
fails_with host-unreachable 1 "host $beta: cannot be reached through ssh" "Connection refused" -- \
    "${hosts[@]}" --block $block "$mixed"
start_sshd beta $beta_address $beta_port

# A host without tervalen, or with another version: refused by name.
install_tervalen beta missing
fails_with host-without-tool 1 "host $beta: has no tervalen on its PATH*" -- \
    "${hosts[@]}" --block $block "$mixed"
install_tervalen beta other-version
fails_with host-other-version 1 "host $beta: has another tervalen: its --version says 'tervalen 0.9.0', not '$tool_version'" -- \
    "${hosts[@]}" --block $block "$mixed"
install_tervalen beta normal

# A host whose /tmp is read-only: GNU parallel's wrapper runs nothing
# there, and the empty answer is no version of tervalen.
if [ $isolated = yes ]; then
    mount -o remount,ro "$(machine_dir beta)/tmp"
    fails_with host-tmp-read-only 1 "host $beta: the check did not run there*" -- \
        "${hosts[@]}" --block $block "$mixed"
    mount -o remount,rw "$(machine_dir beta)/tmp"
fi

# The source cut short while the parts run, one at a time on beta, the
# first held: the later parts get fewer bytes than were cut for them,
# which their reports count, and which fails the run instead of giving
# outputs with records missing.
shrinking=$work/sources/shrinking.txt
cp "$mixed" "$shrinking"
install_tervalen beta held
shrink_held_source() {
    wait_until "a part held on beta" test -s "$(machine_dir beta)/running"
    truncate -s 200000 "$shrinking"
    touch "$(machine_dir beta)/release"
}
start_job shrink_held_source
fails_with source-shrunk 1 "the parts' reports: they do not cover the source once, in order" \
    "the parts end at byte" -- -S "1/$beta" --block $block "$shrinking"
wait $job || fail "source-shrunk: the source was not cut short"
install_tervalen beta normal

# GNU parallel missing here.
mkdir "$work/no-parallel"
ln -s "$(command -v bash)" "$work/no-parallel/bash"
run_with=(env "PATH=$work/no-parallel")
fails_with no-parallel 1 "GNU parallel is not installed here*" -- "${hosts[@]}" "$mixed"
run_with=(env)

# ---- Refused before any host is asked: the tool's own refusals

# The files of DIR but what the command prints, each with its size, time
# and inode.
listing() { # DIR
    find "$1" -mindepth 1 -not -name stdout -not -name stderr -printf '%P %s %T@ %i\n' | sort
}
# A refusal comes before anything that could wait (a FIFO's open, a
# host): a run still going after 30 s is stopped and fails the case.
refused() { # NAME TEXT SOURCE [SETUP [PREFIX]]
    local name=$1 text=$2 source=$3 prefix=${5:-out} dir status=0
    dir=$(mktemp -d "$work/runs/$name.XXXX")
    (cd "$dir" && eval "${4:-:}")
    local before
    before=$(listing "$dir")
    (cd "$dir" && timeout -k 5 30 "$command" "${hosts[@]}" "$source" "$prefix" >stdout 2>stderr) || status=$?
    [ $status -ne 124 ] || fail "$name: it did not end within 30 s"
    [ $status -eq 1 ] || fail "$name: status $status, not 1"
    cat "$dir/stdout" "$dir/stderr" | grep -qF -- "$text" || {
        cat "$dir/stdout" "$dir/stderr" >&2
        fail "$name: it does not say '$text'"
    }
    [ "$(listing "$dir")" = "$before" ] || fail "$name: the directory changed"
    printf 'ok  %-22s %s\n' "$name" "$(tr -d '\r' <"$dir/stdout" | grep . | tail -n 1)"
}
refused source-missing "No such file or directory" no-such-file
refused source-directory "Is a directory" "$work/sources"
refused source-pipe "Not a regular file" /dev/stdin < <(echo "a pipe")
# A FIFO that no process writes: refused without opening it, which would
# wait for a writer.
refused source-fifo "Not a regular file" fifo "mkfifo fifo"
# Both outputs named, as the tool names them.
refused prefix-folder-missing "no-such-folder/outNeg.txt: No such file or directory" "$mixed" : no-such-folder/out
refused output-is-source "Output file would overwrite input file." outPos.txt "cp '$mixed' outPos.txt"
refused outputs-one-file "Output files would be one file." "$mixed" \
    "printf 'old\r\n' >outPos.txt && ln -s outPos.txt outNeg.txt"

# ---- Locks: the tool and the command exclude each other on one prefix

# Whether an flock lock is held on FILE, as /proc/locks lists it.
locked() { # FILE
    local inode
    inode=$(stat -c %i "$1")
    awk -v inode="$inode" '$2 == "FLOCK" { n = split($6, id, ":"); if (id[n] == inode) found = 1 }
        END { exit !found }' /proc/locks
}

# A tool run holds the outputs (its source a FIFO that gives nothing yet):
# the command is refused and touches neither.
dir=$work/runs/lock-held-by-tool
old_outputs "$dir/sharded"
mkfifo "$dir/fifo"
# Open for reading and writing, so that the tool's open does not wait; the
# tool and the command get no writer of their own, so it ends at the close.
exec {fifo_writer}<>"$dir/fifo"
mkdir "$dir/tool" "$dir/command"
start_job eval 'exec {fifo_writer}>&-; tool_in "$dir/tool" ../fifo ../sharded/out'
tool_job=$job
wait_until "the tool's lock" locked "$dir/sharded/outPos.txt"
status=0
(exec {fifo_writer}>&- && command_in "$dir/command" "${hosts[@]}" "$mixed" ../sharded/out) || status=$?
[ $status -eq 1 ] && grep -qF "File in use by another process" "$dir/command/stderr" ||
    { cat "$dir/command/stderr" >&2; fail "lock-held-by-tool: status $status"; }
old_outputs_intact "$dir/sharded"
nothing_left "$dir/sharded" outPos.txt outNeg.txt
exec {fifo_writer}>&-
wait $tool_job || fail "lock-held-by-tool: the tool run failed"
echo "ok  lock-held-by-tool      the command is refused: $(tr -d '\r' <"$dir/command/stderr")"

# A command run holds them while a part is held on beta: the tool and a
# second command are refused; once the part goes on, the first run ends
# with the whole run's outputs.
install_tervalen beta held
dir=$work/runs/lock-held-by-command
whole_run "$dir/whole" "$mixed"
old_outputs "$dir/sharded"
mkdir "$dir/tool" "$dir/second" "$dir/first"
start_job command_in "$dir/first" "${hosts[@]}" --block $block "$mixed" ../sharded/out
first_job=$job
wait_until "a part held on beta" test -s "$(machine_dir beta)/running"
status=0
(tool_in "$dir/tool" "$mixed" ../sharded/out) || status=$?
[ $status -eq 1 ] && grep -qF "File in use by another process" "$dir/tool/stderr" ||
    { cat "$dir/tool/stderr" >&2; fail "lock-held-by-command: the tool's status $status"; }
status=0
(command_in "$dir/second" "${this_machine[@]}" "$mixed" ../sharded/out) || status=$?
[ $status -eq 1 ] && grep -qF "File in use by another process" "$dir/second/stderr" ||
    { cat "$dir/second/stderr" >&2; fail "lock-held-by-command: the second run's status $status"; }
old_outputs_intact "$dir/sharded"
touch "$(machine_dir beta)/release"
wait $first_job || { cat "$dir/first/stderr" >&2; fail "lock-held-by-command: the held run failed"; }
cmp "$dir/whole/stdout" "$dir/first/stdout" || fail "lock-held-by-command: its summary is not the whole run's"
# Held for seconds, into a file: no progress line there, nothing at all.
[ ! -s "$dir/first/stderr" ] || { cat "$dir/first/stderr" >&2; fail "lock-held-by-command: it wrote to standard error"; }
outputs_as_whole lock-held-by-command "$dir/whole" "$dir/sharded"
nothing_left "$dir/sharded" outPos.txt outNeg.txt
install_tervalen beta normal
echo "ok  lock-held-by-command   the tool and a second run are refused; the held run ends right"

# Two runs on a prefix whose outputs do not exist yet, the first slowed
# between making the files and locking them (a flock on its PATH that
# waits 2 s): the second locks them meanwhile and holds them (its part
# held on this machine), the first is refused and must leave the files
# the second locked, or a third run could lock new files of the same
# names beside it.  The third is refused too; the second, released, ends
# with the whole run's outputs.
# Whether FILE is locked, as flock finds it: /proc/locks, in this process
# namespace, leaves out a lock whose taker (flock, which the command runs)
# has ended.
lock_taken() { # FILE
    ! flock -n "$1" true
}
runs_alive() { # PID...
    local pid alive=0
    for pid in "$@"; do ended "$pid" || alive=$((alive + 1)); done
    echo $alive
}
mkdir "$work/slow-flock"
printf '#!/bin/sh\nsleep 2\nexec %q "$@"\n' "$(command -v flock)" >"$work/slow-flock/flock"
chmod 755 "$work/slow-flock/flock"
slowly_locking_command_in() { PATH=$work/slow-flock:$PATH command_in "$@"; }
install_tervalen local held
dir=$work/runs/new-outputs-race
whole_run "$dir/whole" "$mixed"
mkdir -p "$dir/sharded" "$dir/first" "$dir/second" "$dir/third"
start_job slowly_locking_command_in "$dir/first" "${this_machine[@]}" "$mixed" ../sharded/out
first_job=$job
wait_until "the first run to make outPos.txt" test -e "$dir/sharded/outPos.txt"
start_job command_in "$dir/second" "${this_machine[@]}" "$mixed" ../sharded/out
second_job=$job
at_most_one_alive() { [ "$(runs_alive "$@")" -le 1 ]; }
wait_until "one of the two runs to be refused" at_most_one_alive $first_job $second_job
start_job command_in "$dir/third" "${this_machine[@]}" "$mixed" ../sharded/out
third_job=$job
for tries in $(seq 300); do
    ended $third_job && break
    sleep 0.1
done
ended $third_job || fail "new-outputs-race: a third run went on beside the one holding the outputs"
for file in outPos.txt outNeg.txt; do
    [ -f "$dir/sharded/$file" ] && lock_taken "$dir/sharded/$file" ||
        fail "new-outputs-race: $file is not the file the holding run locked"
done
touch "$(machine_dir local)/release"
succeeded=0
for run in first second third; do
    status=0
    wait "$(eval "echo \$${run}_job")" || status=$?
    if [ $status -eq 0 ]; then
        succeeded=$((succeeded + 1))
        cmp "$dir/whole/stdout" "$dir/$run/stdout" || fail "new-outputs-race: the $run run's summary is not the whole run's"
    elif [ $status -ne 1 ] || ! grep -qF "File in use by another process" "$dir/$run/stderr"; then
        cat "$dir/$run/stderr" >&2
        fail "new-outputs-race: the $run run ended with status $status"
    fi
done
[ $succeeded -eq 1 ] || fail "new-outputs-race: $succeeded runs succeeded"
outputs_as_whole new-outputs-race "$dir/whole" "$dir/sharded"
nothing_left "$dir/sharded" outPos.txt outNeg.txt
install_tervalen local normal
echo "ok  new-outputs-race       a run refused on new outputs leaves the files another locked"

# The command killed with SIGKILL, as a crash ends it, while its part is
# held: what it had beside the outputs stays, and the next run there
# removes it, lock held by no process, and ends with the whole run.
install_tervalen local held
dir=$work/runs/killed
whole_run "$dir/whole" "$mixed"
old_outputs "$dir/sharded"
mkdir "$dir/killed" "$dir/next"
start_job command_in "$dir/killed" "${this_machine[@]}" "$mixed" ../sharded/out
wait_until "a part held on this machine" test -s "$(machine_dir local)/running"
kill -KILL -- -"$job"
wait_until "the killed run to end" ended "$job"
{ wait "$job"; } 2>/dev/null || true
touch "$(machine_dir local)/release"
ls -A "$dir/sharded" | grep -q '^\.tervalen-parallel\.' ||
    fail "stale-after-kill: the killed run left nothing beside the outputs to remove"
old_outputs_intact "$dir/sharded"
install_tervalen local normal
status=0
(command_in "$dir/next" "${this_machine[@]}" "$mixed" ../sharded/out) || status=$?
[ $status -eq 0 ] || { cat "$dir/next/stderr" >&2; fail "stale-after-kill: the next run's status $status"; }
outputs_as_whole stale-after-kill "$dir/whole" "$dir/sharded"
nothing_left "$dir/sharded" outPos.txt outNeg.txt
echo "ok  stale-after-kill       what a killed run left beside the outputs is removed by the next"

# ---- Ctrl-C and kill: every part stopped, here and on the hosts

# The command started in a process group of its own, as a shell starts a
# job, a part held on beta, then SIGNAL sent: to the whole group, as
# Ctrl-C is, or to the command alone, as kill sends it.
interrupted_by() { # SIGNAL TO STATUS
    local signal=$1 to=$2 expected=$3 dir status=0 pid
    dir=$(mktemp -d "$work/runs/$signal.XXXX")/sharded
    old_outputs "$dir"
    install_tervalen beta held
    start_job command_in "$dir" "${hosts[@]}" --block $block "$mixed" out
    pid=$job
    wait_until "a part held on beta" test -s "$(machine_dir beta)/running"
    if [ "$to" = group ]; then kill -s "$signal" -- -$pid; else kill -s "$signal" $pid; fi
    wait_until "the command to end" ended $pid
    wait $pid || status=$?
    [ $status -eq "$expected" ] || { cat "$dir/stderr" >&2; fail "$signal: status $status, not $expected"; }
    grep -qF "interrupted by SIG$signal" "$dir/stderr" || { cat "$dir/stderr" >&2; fail "$signal: no message"; }
    old_outputs_intact "$dir"
    nothing_left "$dir" outPos.txt outNeg.txt stdout stderr
    install_tervalen beta normal
    printf 'ok  %-22s status %d: %s\n' "SIG$signal to the $to" $status "$(tr -d '\r' <"$dir/stderr")"
}
interrupted_by INT group 130
interrupted_by TERM command 143

# ---- Progress on a terminal, nothing of it elsewhere

# Under a pseudo-terminal (script), a run over the hosts whose part on
# this machine is held for two seconds shows its progress line and erases
# it; runs above, into files, showed nothing.
install_tervalen local held
dir=$work/runs/progress
mkdir -p "$dir"
release_later() { sleep 2.5 && touch "$(machine_dir local)/release"; }
start_job release_later
status=0
(cd "$dir" && script -qec "$(printf '%q ' "$command" "${hosts[@]}" --block $block "$mixed" out)" \
    typescript >/dev/null </dev/null) || status=$?
[ $status -eq 0 ] || { cat -v "$dir/typescript" >&2; fail "progress: the run under a terminal ended with status $status"; }
wait $job
grep -qF "parts done of about" "$dir/typescript" || fail "progress: no progress line on the terminal"
[[ $(tr -d '\r' <"$dir/typescript") == *$'\e[K\nSum: '* ]] ||
    fail "progress: the line was not erased before the summary"
install_tervalen local normal
echo "ok  progress               shown on a terminal and erased"

echo "$me: every check passed, in $SECONDS s"
[ $isolated = yes ] || echo "$me: *** NO NAMESPACES: the hosts were not isolated (see above)" >&2
