#!/usr/bin/env bash
# tervalen-parallel --shared over a real network file system: a storage
# sshd that this test starts serves a folder over sftp, and every host
# (an sshd of its own, in a mount namespace of its own) mounts it with
# sshfs at one path, as this machine, the coordinating side, does.  The
# source and the outputs live there only, so every byte a host reads or
# writes crosses that file system.  Generated and adversarial sources must
# split into the bytes and summary of one whole tervalen run; every fault
# ends with status 1 (or the run's signal), the old outputs intact and
# nothing left behind: on the shared folder, in a host's TMPDIR, or as a
# process on a host.
#
#     tests/shared_storage_test.sh COMMAND TOOL MAKE_SOURCE [EMULATOR...]
#
# COMMAND is the tervalen-parallel to test, TOOL the tervalen program
# (each machine runs a copy of its own, through EMULATOR when given: a
# cross build's qemu and its options), MAKE_SOURCE the source generator.
#
# The test runs in a network, a mount and a process namespace of its own
# (the storage on 127.0.0.10, the hosts alpha, beta and gamma on 127.0.0.2
# to 127.0.0.4), so that nothing it starts outlives it.  It needs them,
# and FUSE: where they cannot be had, it fails saying why.
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 COMMAND TOOL MAKE_SOURCE [EMULATOR...]" >&2
    exit 2
fi
me="shared storage test"
command=$(realpath "$1")
tool_program=$(realpath "$2")
make_source=$(realpath "$3")
emulator=("${@:4}")
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/hosts_world.sh
source "$here/tests/hosts_world.sh"

for needed in sshd ssh ssh-keygen sshfs fusermount parallel perl flock unshare nsenter; do
    PATH=$PATH:/usr/sbin command -v "$needed" >/dev/null ||
        fail "$needed not found (apt-get install -y openssh-server openssh-client sshfs parallel util-linux)"
done
sshd=$(PATH=$PATH:/usr/sbin command -v sshd)
[ -c /dev/fuse ] || fail "no /dev/fuse: sshfs cannot mount here"

# ---- Namespaces of the test's own

if [ "${TERVALEN_SHARED_TEST_NAMESPACES:-}" != made ]; then
    namespaces=(--net --mount --propagation private --pid --fork --mount-proc)
    why_not=$(unshare "${namespaces[@]}" true 2>&1) ||
        fail "no namespaces of its own ($why_not): the hosts' mounts need them (run as root)"
    exec env TERVALEN_SHARED_TEST_NAMESPACES=made unshare "${namespaces[@]}" -- "$0" "$@"
fi
ip link set lo up

login_user=$(id -un)
login_home=$(getent passwd "$login_user" | cut -d: -f6)

# The work area: not under /tmp or the login home, which each host sees
# replaced by its own.  In it:
#   disk/      the storage's size-limited tmpfs; disk/shared is the
#              folder served, disk/other one that shows other files
#   shared/    where every side mounts the served folder
#   machines/  each host's bin/, tmp/ (its TMPDIR), home/ and logs
[ -d /var/tmp ] || fail "/var/tmp is missing"
work=$(mktemp -d /var/tmp/tervalen-shared-test.XXXXXX)
disk=$work/disk
shared=$work/shared
stop_everything() {
    local pid
    for pid in "${groups_started[@]}"; do
        kill -KILL -- -"$pid" 2>/dev/null || true
    done
    for name in alpha beta gamma; do stop_host $name 2>/dev/null || true; done
    fusermount -u -z "$shared" 2>/dev/null || true
    stop_storage 2>/dev/null || true
    # Lazily: a process still in it lets go of it when it ends.
    umount -R -l "$work" || true
    rm -rf -- "$work"
}
trap stop_everything EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mount -t tmpfs -o size=256m tmpfs "$work"
mkdir "$work/home" "$work/machines" "$work/whole" "$disk" "$shared"
export HOME=$work/home
make_keys

# ---- The storage: an sshd serving $disk over sftp, on a tmpfs whose size
# the test sets

mount -t tmpfs -o size=64m tmpfs "$disk"
mkdir "$disk/shared" "$disk/other"
sshd_config "$work/storage_sshd_config" 127.0.0.10:22 "$work/storage_sshd.pid" \
    "Subsystem sftp internal-sftp"
storage_pid=""
descendants() { # PID
    local child
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}
start_storage() {
    : >"$work/storage_sshd.log"
    # In a mount namespace of its own for sshd's directory in /run.
    unshare --mount --propagation private -- /bin/sh -c '
        mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd || exit 1
        exec "$1" -D -e -f "$2"' sh "$sshd" "$work/storage_sshd_config" 2>"$work/storage_sshd.log" &
    storage_pid=$!
    wait_for_sshd storage $storage_pid "$work/storage_sshd.log" 127.0.0.10 22 || fail "no storage"
    # Killed, not waited for.
    disown $storage_pid
}
stop_storage() {
    [ -n "$storage_pid" ] || return 0
    # Its sessions too, which serve the mounts.
    local pid
    for pid in $(descendants "$storage_pid") "$storage_pid"; do kill -KILL "$pid" 2>/dev/null || true; done
    storage_pid=""
}

cat >"$work/ssh_config" <<EOF
Host storage
    HostName 127.0.0.10
Host alpha
    HostName 127.0.0.2
Host beta
    HostName 127.0.0.3
Host gamma
    HostName 127.0.0.4
Host *
    User $login_user
    IdentityFile $work/keys/user
    IdentitiesOnly yes
    UserKnownHostsFile $work/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 10
    ServerAliveInterval 2
    ServerAliveCountMax 3
EOF
for address in 127.0.0.10 127.0.0.2 127.0.0.3 127.0.0.4; do
    echo "$address $host_key"
done >"$work/known_hosts"
export PARALLEL_SSH="ssh -F $work/ssh_config"

# FOLDER of the storage (shared or other) mounted at $shared, where this
# side runs.  No cache of names or attributes: a size one side reads is
# what the other wrote and closed, as the shared mode needs.
sshfs_options="ssh_command=ssh -F $work/ssh_config,dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0"
mount_shared() { # FOLDER
    sshfs -o "$sshfs_options" "storage:$disk/$1" "$shared"
}

# ---- The hosts

machine_dir() { printf '%s' "$work/machines/$1"; }

# The host's tervalen (a wrapper of its copy of the tool, each start noted
# in `runs`) and dd: KIND normal, or held-part (a part's `tervalen --part`
# waits for `release`, its process id in `running`) or held-assembly (the
# dd that writes a part into the outputs waits so), or short-first-part
# (the first part's positive file loses its last byte after the tool has
# reported its size, as writes lost on the way to the storage would).
install_kind() { # HOST KIND
    local dir
    dir=$(machine_dir "$1")
    rm -f "$dir/running" "$dir/release" "$dir/bin/dd"
    local hold=""
    case $2 in
        normal | short-first-part) ;;
        held-part | held-assembly)
            hold="echo \$\$ >'$dir/running.'\$\$ && mv '$dir/running.'\$\$ '$dir/running'
while [ ! -e '$dir/release' ]; do sleep 0.05; done"
            ;;
        *) fail "install_kind: no kind $2" ;;
    esac
    {
        printf '#!/bin/sh\necho "$*" >>%q\n' "$dir/runs"
        [ "$2" != held-part ] || printf '[ "$1" != --part ] || {\n%s\n}\n' "$hold"
        # shellcheck disable=SC2016 # expanded by the host's shell
        [ "$2" != short-first-part ] ||
            printf '[ "$1 $2" != "--part 0" ] || { %q "$@" || exit; truncate -s -1 -- "${5}Pos.txt"; exit; }\n' \
                "$dir/tool/start"
        printf 'exec %q "$@"\n' "$dir/tool/start"
    } >"$dir/bin/tervalen"
    chmod 755 "$dir/bin/tervalen"
    if [ "$2" = held-assembly ]; then
        {
            printf '#!/bin/sh\ncase "$*" in *conv=notrunc*)\n%s\n;; esac\n' "$hold"
            printf 'exec %q "$@"\n' "$(command -v dd)"
        } >"$dir/bin/dd"
        chmod 755 "$dir/bin/dd"
    fi
}

# A host: an sshd on ADDRESS in a mount namespace of its own, where /tmp
# and the login home are its own tmpfs mounts (made here, so that the test
# sees what a host leaves there), the storage's disk is hidden, and $shared
# is its own sshfs mount of the served folder (VIEW shared), or nothing (an
# empty folder: VIEW none), or the served folder with another folder's
# sources over its sources (VIEW other-sources: an older copy).
start_host() { # NAME ADDRESS VIEW
    local name=$1 dir pid
    dir=$(machine_dir "$name")
    if [ ! -d "$dir" ]; then
        mkdir -p "$dir/bin" "$dir/tmp" "$dir/home"
        place_tool "$dir/tool"
        mount -t tmpfs -o size=16m,mode=1777 tmpfs "$dir/tmp"
        mount -t tmpfs -o size=1m tmpfs "$dir/home"
        : >"$dir/runs"
        install_kind "$name" normal
    fi
    sshd_config "$dir/sshd_config" "$2:22" "$dir/sshd.pid" "SetEnv PATH=$dir/bin:/usr/bin:/bin"
    : >"$dir/sshd.log"
    unshare --mount --propagation private -- /bin/sh -c '
        dir=$1 home=$2 sshd=$3 disk=$4 shared=$5 view=$6 options=$7
        mount --bind "$dir/tmp" /tmp && mount --bind "$dir/home" "$home" &&
            mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd || exit 1
        for installed in /usr/bin/tervalen /bin/tervalen; do
            [ ! -e "$installed" ] || mount --bind /dev/null "$installed" || exit 1
        done
        umount -l "$disk" || exit 1
        while mountpoint -q "$shared"; do umount -l "$shared" || exit 1; done
        if [ "$view" != none ]; then
            sshfs -o "$options" "storage:$disk/shared" "$shared" || exit 1
        fi
        if [ "$view" = other-sources ]; then
            sshfs -o "$options" "storage:$disk/other/sources" "$shared/sources" || exit 1
        fi
        exec "$sshd" -D -e -f "$dir/sshd_config"' \
        sh "$dir" "$login_home" "$sshd" "$disk" "$shared" "$3" "$sshfs_options" 2>"$dir/sshd.log" &
    pid=$!
    wait_for_sshd "$name" "$pid" "$dir/sshd.log" "$2" 22 || fail "host $name did not start"
    # Killed with the host, not waited for.
    disown "$pid"
    eval "${name}_sshd=$pid"
    eval "${name}_namespace=$(readlink /proc/$pid/ns/mnt)"
}

# The processes of host NAME: every one in its mount namespace.
host_processes() { # NAME
    local namespace proc
    namespace=$(eval "echo \${${1}_namespace:-}")
    [ -n "$namespace" ] || return 0
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/ns/mnt" 2>/dev/null)" != "$namespace" ] || echo "${proc#/proc/}"
    done
}
# The host ended at once, as a machine that fails: every process of it
# killed, its sshfs mount with them.
# Again until none is left: a session may start a process meanwhile.
stop_host() { # NAME
    local pid left tries
    for tries in $(seq 50); do
        left=$(host_processes "$1")
        [ -n "$left" ] || break
        for pid in $left; do kill -KILL "$pid" 2>/dev/null || true; done
        sleep 0.1
    done
    [ -z "$left" ] || fail "host $1 could not be stopped"
    eval "${1}_sshd='' ${1}_namespace=''"
}

# The processes of a host that a run may leave: all but its sshd, its
# sshd's sessions, its sshfs and the ssh that serves it.
host_leftovers() { # NAME
    local pid exe
    for pid in $(host_processes "$1"); do
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
        [ "$exe" = "$sshd" ] || [ "$exe" = "$(command -v sshfs)" ] || [ "$exe" = "$(command -v ssh)" ] ||
            printf '%s: %s\n' "$pid" "$( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
    done
}

start_world() {
    start_storage
    start_host alpha 127.0.0.2 shared
    start_host beta 127.0.0.3 shared
    start_host gamma 127.0.0.4 shared
    mount_shared shared
}
# The coordinating side's mount may be gone already, with its storage.
stop_world() {
    for name in alpha beta gamma; do stop_host $name; done
    ! mountpoint -q "$shared" || fusermount -u -z "$shared"
    stop_storage
}
start_world
# Two parts at once on alpha and on beta; gamma only where named.
hosts=(-S 2/alpha -S 2/beta)

# ---- The sources, on the shared folder only

sources=$shared/sources
mkdir "$sources"
# shellcheck source=tests/generated_source.sh
source "$here/tests/generated_source.sh"
generate output-form 700000 output-form 5
generate mixed 700000 mixed 7
generate_adversarial adversarial 4000
block=131072
# A line of LENGTH characters (its line end counted): a record, then
# digits, then ENDING.
line_of() { # LENGTH ENDING (as printf takes it)
    local ending
    ending=$(printf "$2" && echo x)
    ending=${ending%x}
    LC_ALL=C awk -v n=$(($1 - ${#ending})) 'BEGIN {
        s = "000001      1.25     -2.50"; while (length(s) < n) s = s "7"; printf "%s", substr(s, 1, n) }'
    printf '%s' "$ending"
}
# The source's first lines filling whole lines up to at most AT bytes,
# then one line that ends at AT exactly, with ENDING.
lines_up_to() { # SOURCE AT ENDING
    local head_bytes
    head_bytes=$(head -c $(($2 - 100)) "$1" | perl -0777 -ne 'print rindex($_, "\n") + 1')
    head -c "$head_bytes" "$1"
    line_of $(($2 - head_bytes)) "$3"
}
{
    # A 0x1A in the first part, with lines behind it.
    head -c 5000 "$sources/mixed.txt"
    printf '\x1a'
    cat "$sources/adversarial.txt"
} >"$sources/end-mark-first-part.txt"
{
    # A 0x1A as the first byte of the second part, no line feed behind it.
    lines_up_to "$sources/mixed.txt" $block '\n'
    printf '\x1a     -1.25      2.50     -3.75 no line end after the 0x1A'
} >"$sources/end-mark-on-boundary.txt"
{
    # A 0x1A at column 2500 of a 4000-character line in the third part.
    head -c 300000 "$sources/adversarial.txt" | perl -0777 -pe 's/[^\n]*\z//'
    line_of 2500 ''
    printf '\x1a'
    line_of 1500 '\r\n'
    cat "$sources/mixed.txt"
} >"$sources/end-mark-long-line.txt"
{
    cat "$sources/adversarial.txt"
    printf '\r\n\x1a'
} >"$sources/end-mark-last.txt"
{
    # CR on the block's last byte, LF on the next part's first.
    lines_up_to "$sources/mixed.txt" $((block + 1)) '\r\n'
    cat "$sources/mixed.txt"
} >"$sources/cr-lf-on-boundary.txt"
: >"$sources/empty.txt"
[ "$(head -c $((block + 1)) "$sources/cr-lf-on-boundary.txt" | tail -c 2 | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
    fail "cr-lf-on-boundary: no CR LF on the boundary"
[ "$(head -c $((block + 1)) "$sources/end-mark-on-boundary.txt" | tail -c 1 | od -An -tx1 | tr -d ' ')" = 1a ] ||
    fail "end-mark-on-boundary: no 0x1A on the boundary"

# One whole run of the tool on each source, on this machine's own disk.
place_tool "$work/tool"
tool=$work/tool/start
# This machine's tervalen, which the command runs too.
mkdir "$work/bin"
ln -s "$tool" "$work/bin/tervalen"
export PATH=$work/bin:$PATH
for source in "$sources"/*.txt; do
    name=$(basename "$source" .txt)
    mkdir "$work/whole/$name"
    (cd "$work/whole/$name" && "$tool" "$source" out >stdout) || fail "the whole run on $name failed"
done

# ---- Helpers

runs=$shared/runs
mkdir "$runs"
runs_of() { grep -c -- '--part' "$(machine_dir "$1")/runs" || true; }

# Nothing of a run left: in DIR (on the shared folder) only the FILES
# named, nothing in a host's TMPDIR or home, no process of a run on a
# host.  A host ends what a closed connection leaves within a second or two.
nothing_left() { # DIR FILE...
    local dir=$1 name left tries
    shift
    left=$(cd "$dir" && ls -A | sort)
    [ "$left" = "$(printf '%s\n' "$@" | sort)" ] || fail "$dir holds: $(echo $left); expected only: $*"
    for name in alpha beta gamma; do
        for tries in $(seq 50); do
            left=$(host_leftovers $name)
            [ -n "$left" ] || break
            sleep 0.1
        done
        [ -z "$left" ] || fail "host $name still runs, 5 s after the run ended:"$'\n'"$left"
        left=$(ls -A "$(machine_dir $name)/tmp" "$(machine_dir $name)/home")
        [ -z "$(ls -A "$(machine_dir $name)/tmp")$(ls -A "$(machine_dir $name)/home")" ] ||
            fail "host $name keeps: $(echo $left)"
    done
}

# The command on SOURCE with OPTIONS in a new folder of the shared one
# against the whole run: the same outputs and standard output, nothing on
# standard error, nothing left behind; each of the HOSTS ran a part.
same_as_whole() { # NAME HOSTS OPTION...
    local name=$1 every=$2 dir status=0 machine ran=""
    shift 2
    dir=$(mktemp -d "$runs/$name.XXXX")
    local -A before
    for machine in alpha beta gamma; do before[$machine]=$(runs_of $machine); done
    (cd "$dir" && "$command" --shared "$@" "$sources/$name.txt" out >stdout 2>stderr) || status=$?
    if [ $status -ne 0 ] || [ -s "$dir/stderr" ]; then
        cat "$dir/stderr" >&2
        fail "$name: status $status"
    fi
    outputs_as_whole "$name" "$work/whole/$name" "$dir" outPos.txt outNeg.txt stdout
    nothing_left "$dir" outPos.txt outNeg.txt stdout stderr
    for machine in alpha beta gamma; do
        ran="$ran $machine $(($(runs_of $machine) - before[$machine]))"
        if [[ " $every " == *" $machine "* ]] && [ "$(runs_of $machine)" -eq "${before[$machine]}" ]; then
            fail "$name: no part ran on $machine"
        fi
    done
    printf 'ok  %-22s %8d bytes, %s; parts:%s\n' "$name" "$(wc -c <"$sources/$name.txt")" \
        "$(tr -d '\r' <"$dir/stdout" | grep '^Sum:')" "$ran"
    rm -rf "$dir"
}

# ---- The outputs of one whole run

for name in output-form mixed adversarial end-mark-first-part end-mark-on-boundary \
    end-mark-long-line end-mark-last cr-lf-on-boundary; do
    same_as_whole $name "" "${hosts[@]}" --block $block
done
# Cut into blocks of 64 KiB over three hosts, one part at a time each.
same_as_whole adversarial "alpha beta gamma" -S 1/alpha -S 1/beta -S 1/gamma --block 64K
same_as_whole empty "" "${hosts[@]}" --block $block
# This machine alone: one tervalen run, into names beside the outputs.
same_as_whole mixed ""

# ---- Faults: status 1 (or the signal's), the old outputs intact, nothing
# left behind

# The command run in a folder of old outputs on the shared folder,
# expected to end with STATUS, its first line on standard error naming
# what failed as the pattern WHAT has it (after "tervalen-parallel: "),
# and to say each of the TEXTS.  What it prints is kept on this machine.
shopt -s extglob
fails_with() { # NAME STATUS WHAT TEXT... -- OPTION... SOURCE
    local name=$1 expected=$2 what=$3 text texts=() first
    shift 3
    while [ "$1" != -- ]; do texts+=("$1"); shift; done
    shift
    local dir log status=0
    log=$(mktemp -d "$work/$name.XXXX")
    dir=$(mktemp -d "$runs/$name.XXXX")
    old_outputs "$dir"
    (cd "$dir" && "$command" --shared "$@" out >"$log/stdout" 2>"$log/stderr") || status=$?
    judge_failure "$name" $status "$expected" "$what" "$log" "${texts[@]}"
    if [ -z "${leave_for_later:-}" ]; then
        old_outputs_intact "$dir"
        nothing_left "$dir" outPos.txt outNeg.txt
    else
        checked_later=$dir
    fi
    printf 'ok  %-22s status %d: %s\n' "$name" $status "$first"
}

mixed=$sources/mixed.txt

# A host killed (every process of it) while its part runs, and while it
# writes a part into the outputs.
kill_held_host() { # NAME
    wait_until "a part held on $1" test -s "$(machine_dir "$1")/running"
    stop_host "$1"
}
for phase in part assembly; do
    install_kind beta held-$phase
    start_job kill_held_host beta
    fails_with "host-killed-mid-$phase" 1 "part +([0-9]) on beta: *" -- "${hosts[@]}" --block $block "$mixed"
    wait $job || fail "host-killed-mid-$phase: beta was not killed"
    install_kind beta normal
    start_host beta 127.0.0.3 shared
done

# A host that does not see the source: its mount missing (an empty
# folder), or showing an older copy of the source: another size, or the
# same size and one byte other, which a part's windows around its ends
# show: near the start (the first part's first window alone), just before
# the first boundary (the windows of the parts on either side of it), and
# near the end (the last part's last window alone).
mkdir "$disk/other/sources"
head -c 600000 "$mixed" >"$disk/other/sources/mixed.txt"
stop_host gamma
start_host gamma 127.0.0.4 none
fails_with mount-missing 1 "host gamma: has no file at $mixed" -- -S 1/alpha -S 1/gamma --block $block "$mixed"
stop_host gamma
start_host gamma 127.0.0.4 other-sources
mixed_size=$(wc -c <"$mixed")
fails_with other-size 1 "host gamma: sees another file at $mixed: 600000 bytes, not $mixed_size" -- \
    -S 1/alpha -S 1/gamma --block $block "$mixed"
first_cut=$(perl -e 'open(my $f, "<", $ARGV[0]) or die; seek($f, $ARGV[1] - 1, 0); read($f, my $b, 8192);
    print $ARGV[1] + index($b, "\n")' "$mixed" $block)
# WHERE, the byte changed, and the end of a part whose window holds it
for other in "start 10 0" "first-cut $((first_cut - 10)) $first_cut" "end $((mixed_size - 10)) $mixed_size"; do
    read -r where at around <<<"$other"
    cp "$mixed" "$disk/other/sources/mixed.txt.new"
    perl -e 'open(my $f, "+<", $ARGV[0]) or die; seek($f, $ARGV[1], 0); read($f, my $c, 1);
        seek($f, $ARGV[1], 0); print $f ($c eq "7" ? "8" : "7")' "$disk/other/sources/mixed.txt.new" "$at"
    mv "$disk/other/sources/mixed.txt.new" "$disk/other/sources/mixed.txt"
    [ "$(cmp "$mixed" "$disk/other/sources/mixed.txt" | wc -l)" -eq 1 ] &&
        [ "$(wc -c <"$disk/other/sources/mixed.txt")" -eq "$mixed_size" ] ||
        fail "other-bytes-$where: the older copy is not one byte off"
    fails_with "other-bytes-$where" 1 "host gamma: sees another file at $mixed: *" \
        "its bytes around byte $around differ" -- -S 1/gamma --block $block "$mixed"
done
stop_host gamma
start_host gamma 127.0.0.4 shared

# A part's file on the shared folder shorter than its report says: put
# into the outputs as it is, a part before the last would leave a gap
# that the outputs' total sizes do not show.
install_kind beta short-first-part
fails_with part-file-short 1 "part +([0-9]) on beta: its outputs could not be written into place: *" \
    "1-Pos.txt has" -- -S 1/beta --block $block "$mixed"
install_kind beta normal

# The shared file system full: room for the parts' files of a few parts
# only.  A part's host fails to write them, or this machine fails to
# write what GNU parallel keeps of the parts there, and says where.
used=$(df --output=used -B1 "$disk" | tail -n 1)
mount -o remount,size=$((used + 400 * 1024)) "$disk"
fails_with shared-full 1 "@(part +([0-9]) on @(alpha|beta): *|GNU parallel: *)" -- "${hosts[@]}" --block $block "$mixed"
mount -o remount,size=64m "$disk"

# Ctrl-C, a part held on beta: the whole process group gets SIGINT.
interrupted() { # SIGNAL STATUS
    local dir status=0 pid
    dir=$(mktemp -d "$runs/$1.XXXX")
    old_outputs "$dir"
    install_kind beta held-part
    start_job command_in "$dir" --shared "${hosts[@]}" --block $block "$mixed" out
    pid=$job
    wait_until "a part held on beta" test -s "$(machine_dir beta)/running"
    kill -s "$1" -- -"$pid"
    wait_until "the command to end" ended "$pid"
    wait "$pid" || status=$?
    [ $status -eq "$2" ] || { cat "$dir/stderr" >&2; fail "SIG$1: status $status, not $2"; }
    grep -qF "interrupted by SIG$1" "$dir/stderr" || { cat "$dir/stderr" >&2; fail "SIG$1: no message"; }
    touch "$(machine_dir beta)/release"
    old_outputs_intact "$dir"
    nothing_left "$dir" outPos.txt outNeg.txt stdout stderr
    install_kind beta normal
    printf 'ok  %-22s status %d: %s\n' "SIG$1 to the group" $status "$(tr -d '\r' <"$dir/stderr")"
}
command_in() { # DIR OPTION... SOURCE PREFIX
    cd "$1" && shift && exec "$command" "$@" >stdout 2>stderr
}
interrupted INT 130

# Two runs on one prefix: the second, while a part of the first is held,
# is refused and leaves the first's work intact; a third, on another
# prefix in the same folder, ends with the whole run and leaves the
# first's work folder alone; the first ends with the whole run.
dir=$(mktemp -d "$runs/two-runs.XXXX")
old_outputs "$dir/shared"
mkdir "$dir/first" "$dir/second" "$dir/third"
install_kind beta held-part
start_job command_in "$dir/first" --shared "${hosts[@]}" --block $block "$mixed" ../shared/out
first_job=$job
wait_until "a part held on beta" test -s "$(machine_dir beta)/running"
status=0
(command_in "$dir/second" --shared "${hosts[@]}" --block $block "$mixed" ../shared/out) || status=$?
[ $status -eq 1 ] && grep -qF "File in use by another process" "$dir/second/stderr" ||
    { cat "$dir/second/stderr" >&2; fail "two-runs: the second run's status $status"; }
old_outputs_intact "$dir/shared"
(command_in "$dir/third" --shared "$mixed" ../shared/other) ||
    { cat "$dir/third/stderr" >&2; fail "two-runs: the third run failed"; }
touch "$(machine_dir beta)/release"
wait $first_job || { cat "$dir/first/stderr" >&2; fail "two-runs: the first run failed"; }
for file in Pos.txt Neg.txt; do
    cmp "$work/whole/mixed/out$file" "$dir/shared/out$file" || fail "two-runs: out$file is not the whole run's"
    cmp "$work/whole/mixed/out$file" "$dir/shared/other$file" || fail "two-runs: other$file is not the whole run's"
done
for run in first third; do
    cmp "$work/whole/mixed/stdout" "$dir/$run/stdout" || fail "two-runs: the $run run's summary is not the whole run's"
done
nothing_left "$dir/shared" outPos.txt outNeg.txt otherPos.txt otherNeg.txt
install_kind beta normal
echo "ok  two-runs               the second is refused, the third on another prefix and the first end with the whole run"

# The storage stopped while a part is held: the run fails; once the
# storage is back, the old outputs are there and the next run removes
# what the failed one could not.
install_kind beta held-part
stop_storage_later() {
    wait_until "a part held on beta" test -s "$(machine_dir beta)/running"
    stop_storage
    touch "$(machine_dir beta)/release"
}
start_job stop_storage_later
leave_for_later=yes
fails_with storage-stopped 1 "@(part +([0-9]) on @(alpha|beta): *|GNU parallel: *)" -- "${hosts[@]}" --block $block "$mixed"
leave_for_later=""
wait $job || fail "storage-stopped: the storage was not stopped"
install_kind beta normal
stop_world
start_world
old_outputs_intact "$checked_later"
status=0
(cd "$checked_later" && "$command" --shared "${hosts[@]}" --block $block "$mixed" out >"$work/after.stdout" 2>"$work/after.stderr") ||
    status=$?
[ $status -eq 0 ] || { cat "$work/after.stderr" >&2; fail "storage-stopped: the next run's status $status"; }
cmp "$work/whole/mixed/outPos.txt" "$checked_later/outPos.txt" || fail "storage-stopped: the next run's outputs"
nothing_left "$checked_later" outPos.txt outNeg.txt
echo "ok  storage-stopped (next) the next run ends right and leaves nothing behind"

echo "$me: every check passed, in $SECONDS s"
