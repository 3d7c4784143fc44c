#!/usr/bin/env bash
# tervalen-parallel over hosts that share one folder: what the
# coordinating machine moves, and how the time falls with more hosts.
#
#     bench/shared_storage.sh BUILD_DIR [QUOTA [SCALING_BYTES]]
#
# BUILD_DIR holds tervalen, tervalen-parallel and generators/make_source
# (build/release after `make all`).  As root: the hosts are sshd servers
# on 127.0.0.11 to 127.0.0.14 in a network namespace of the benchmark's
# own, each in a mount namespace of its own (its own /tmp) and in a
# cgroup (v1, cpu) of its own whose quota is QUOTA microseconds of CPU
# every 100000 (default 40000: 0.4 of a core).  The source and the outputs
# lie in one folder of a tmpfs that every host sees, standing in for a
# parallel file system.  Prints:
#   - the coordinator's bytes: rchar + wchar summed over the command's
#     whole process tree on this machine (from /proc/PID/io), against
#     the source and output bytes, for 40, 80 and 160 MiB of mixed
#     records (BENCH_MIBS), in the shared mode over two hosts and in the
#     ssh mode, and what each added MiB adds (the slope from the smallest
#     to the largest source: what the parts' data cost, without the fixed
#     cost of starting GNU parallel, which reads its own script and
#     modules, over 1 MB, each time);
#   - the time of one tervalen run under the quota, and of the shared and
#     the ssh mode over 1, 2 and 4 hosts each under the quota, on
#     SCALING_BYTES of mixed records (default 1 GiB);
#   - the cost of starting jobs: GNU parallel running `true` 64 times on
#     one host and on four, and one ssh connection set up, for estimates
#     of more hosts.
# Wall-clock times on a busy machine are noise: compare runs made on a
# quiet one.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BUILD_DIR [QUOTA [SCALING_BYTES]]" >&2
    exit 2
fi
me=$(basename "$0")
build=$(realpath "$1")
quota=${2:-40000}
scaling_bytes=${3:-1073741824}
here=$(cd "$(dirname "$0")/.." && pwd)
tool_program=$build/tervalen
emulator=()
# shellcheck source=tests/hosts_world.sh
source "$here/tests/hosts_world.sh"
for program in tervalen tervalen-parallel generators/make_source; do
    [ -x "$build/$program" ] || fail "no $build/$program"
done
cpu_cgroups=/sys/fs/cgroup/cpu
[ -w "$cpu_cgroups" ] && [ -e "$cpu_cgroups/cpu.cfs_quota_us" ] ||
    fail "no writable cgroup v1 cpu hierarchy at $cpu_cgroups (run as root)"
sshd=$(PATH=$PATH:/usr/sbin command -v sshd) || fail "no sshd"

if [ "${TERVALEN_SHARED_BENCH_NAMESPACES:-}" != made ]; then
    exec env TERVALEN_SHARED_BENCH_NAMESPACES=made \
        unshare --net --mount --propagation private --pid --fork --mount-proc -- "$0" "$@"
fi
ip link set lo up

login_user=$(id -un)
login_home=$(getent passwd "$login_user" | cut -d: -f6)
work=$(mktemp -d /var/tmp/tervalen-shared-bench.XXXXXX)
hosts_made=()
stop_everything() {
    local name pid
    for name in "${hosts_made[@]}"; do
        for pid in $(cat "$cpu_cgroups/tervalen-bench-$$-$name/tasks" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
    done
    sleep 0.2
    for name in "${hosts_made[@]}"; do
        rmdir "$cpu_cgroups/tervalen-bench-$$-$name" 2>/dev/null || true
    done
    umount -R -l "$work" || true
    rm -rf -- "$work"
}
trap stop_everything EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mount -t tmpfs -o size=12g tmpfs "$work"
mkdir "$work/home" "$work/machines" "$work/store" "$work/shared" "$work/bin"
# The shared folder: one store, bind-mounted where every side sees it.
mount --bind "$work/store" "$work/shared"
shared=$work/shared
export HOME=$work/home
make_keys
place_tool "$work/tool"
ln -s "$work/tool/start" "$work/bin/tervalen"
export PATH=$work/bin:$build:$PATH

{
    for n in 1 2 3 4; do printf 'Host h%s\n    HostName 127.0.0.1%s\n' $n $n; done
    cat <<EOF
Host *
    User $login_user
    IdentityFile $work/keys/user
    IdentitiesOnly yes
    UserKnownHostsFile $work/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
EOF
} >"$work/ssh_config"
for n in 1 2 3 4; do echo "127.0.0.1$n $host_key"; done >"$work/known_hosts"
export PARALLEL_SSH="ssh -F $work/ssh_config"

# Host hN: its sshd and everything its sessions start in the cgroup
# tervalen-bench-PID-hN, held to the quota.
start_host() { # N
    local name=h$1 dir group pid
    dir=$work/machines/$name
    group=$cpu_cgroups/tervalen-bench-$$-$name
    mkdir -p "$dir/bin" "$dir/tmp" "$group"
    hosts_made+=("$name")
    echo "$quota" >"$group/cpu.cfs_quota_us"
    place_tool "$dir/tool"
    ln -s "$dir/tool/start" "$dir/bin/tervalen"
    sshd_config "$dir/sshd_config" "127.0.0.1$1:22" "$dir/sshd.pid" "SetEnv PATH=$dir/bin:/usr/bin:/bin"
    unshare --mount --propagation private -- /bin/sh -c '
        mount -t tmpfs -o size=4g,mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=755 tmpfs /run &&
            mkdir -m 755 /run/sshd || exit 1
        for installed in /usr/bin/tervalen /bin/tervalen; do
            [ ! -e "$installed" ] || mount --bind /dev/null "$installed" || exit 1
        done
        echo $$ >"$1/tasks" && exec "$2" -D -e -f "$3"' sh "$group" "$sshd" "$dir/sshd_config" \
        2>"$dir/sshd.log" &
    pid=$!
    wait_for_sshd "$name" "$pid" "$dir/sshd.log" "127.0.0.1$1" 22 || fail "host $name did not start"
    disown "$pid"
}
for n in 1 2 3 4; do start_host $n; done

# Wall seconds of COMMAND..., its output thrown away; it must succeed.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null || fail "failed: $*"
    awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.2f", end - start }'
}

# COMMAND... run, and the sum of rchar + wchar over its process tree.
# A process's /proc/PID/io counts its own reads and writes and those of
# every child it has reaped (theirs counting their reaped children in
# turn): the difference in a shell's own figures across the command is
# the whole tree's, but for any process that outlived its parent.
tree_bytes() { # COMMAND...
    bash -c '
        io() {
            local key value sum=0
            while read -r key value; do
                case $key in rchar: | wchar:) sum=$((sum + value)) ;; esac
            done </proc/$$/io
            echo $sum
        }
        before=$(io)
        "$@" >/dev/null || exit 1
        echo $(($(io) - before))' tree_bytes "$@" || fail "failed: $*"
}

cd "$shared"
echo "$(nproc) cores here; hosts h1-h4 each held to $quota us of CPU a 100000 us period"
# GNU parallel's first run in a HOME measures each host's longest command
# line and caches it: done here, not in the first measured run.
parallel --plain -S 1/h1 -S 1/h2 -S 1/h3 -S 1/h4 --nonall true >/dev/null

# ---- The coordinator's bytes

echo
echo "coordinator bytes (rchar + wchar of the command's process tree), two hosts"
printf '%-8s %-7s %12s %12s %10s\n' source mode moved "src+outputs" ratio
declare -A first_moved first_added last_moved last_added
for mib in ${BENCH_MIBS:-40 80 160}; do
    "$build/generators/make_source" $((mib << 20)) mixed 11 >"$shared/source.txt" 2>/dev/null
    size=$(stat -c %s "$shared/source.txt")
    for mode in shared ssh; do
        options=(-S 1/h1 -S 1/h2 --block 16M)
        [ $mode = ssh ] || options=(--shared "${options[@]}")
        rm -f "$shared"/outPos.txt "$shared"/outNeg.txt
        moved=$(tree_bytes tervalen-parallel "${options[@]}" "$shared/source.txt" "$shared/out")
        added=$((size + $(stat -c %s "$shared/outPos.txt") + $(stat -c %s "$shared/outNeg.txt")))
        [ -n "${first_moved[$mode]:-}" ] || first_moved[$mode]=$moved first_added[$mode]=$added
        last_moved[$mode]=$moved last_added[$mode]=$added
        awk -v mib=$mib -v mode=$mode -v moved="$moved" -v added=$added \
            'BEGIN { printf "%-8s %-7s %12.0f %12.0f %9.3f%%\n", mib " MiB", mode, moved, added, 100 * moved / added }'
    done
done

for mode in shared ssh; do
    [ -n "${first_moved[$mode]:-}" ] || continue
    awk -v mode=$mode -v m0="${first_moved[$mode]}" -v a0="${first_added[$mode]}" \
        -v m1="${last_moved[$mode]}" -v a1="${last_added[$mode]}" 'BEGIN {
            if (a1 > a0) printf "%-7s each added byte of source and outputs adds %.4f%% of a byte\n", mode, 100 * (m1 - m0) / (a1 - a0) }'
done

# ---- Scaling

echo
"$build/generators/make_source" "$scaling_bytes" mixed 13 >"$shared/source.txt" 2>/dev/null
echo "scaling: $(stat -c %s "$shared/source.txt") bytes of mixed records, seconds (one run each)"
quota_group=$cpu_cgroups/tervalen-bench-$$-one
mkdir "$quota_group"
hosts_made+=(one)
echo "$quota" >"$quota_group/cpu.cfs_quota_us"
one_run() { echo $BASHPID >"$quota_group/tasks" && exec tervalen "$shared/source.txt" "$shared/out"; }
printf '%-34s %8s\n' "one tervalen run under the quota" "$(seconds eval '(one_run)')"
for mode in shared ssh; do
    for count in 1 2 4; do
        options=()
        for ((n = 1; n <= count; n++)); do options+=(-S 1/h$n); done
        [ $mode = ssh ] || options=(--shared "${options[@]}")
        t=$(seconds tervalen-parallel "${options[@]}" "$shared/source.txt" "$shared/out")
        printf '%-34s %8s\n' "$mode mode, $count host(s)" "$t"
    done
done
# The parts as few as the hosts: what each job's start costs a host under
# the quota, against the parts of the default block.
size=$(stat -c %s "$shared/source.txt")
for count in 1 2 4; do
    options=(--shared --block $(((size + count - 1) / count)))
    for ((n = 1; n <= count; n++)); do options+=(-S 1/h$n); done
    t=$(seconds tervalen-parallel "${options[@]}" "$shared/source.txt" "$shared/out")
    printf '%-34s %8s\n' "shared mode, $count host(s), $count part(s)" "$t"
done

# ---- What a job start and an ssh connection cost

echo
printf '%-34s %8s\n' "one ssh connection (ssh h1 true)" "$(seconds ssh -F "$work/ssh_config" h1 true)"
printf '%-34s %8s\n' "64 jobs of true on h1" "$(seconds parallel --plain -S 1/h1 true ::: $(seq 64))"
printf '%-34s %8s\n' "64 jobs of true on h1-h4" \
    "$(seconds parallel --plain -S 1/h1 -S 1/h2 -S 1/h3 -S 1/h4 true ::: $(seq 64))"
printf '%-34s %8s\n' "64 jobs of true here" "$(PARALLEL_SHELL=/bin/sh seconds parallel --plain true ::: $(seq 64))"
