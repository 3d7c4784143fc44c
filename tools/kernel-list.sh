#!/usr/bin/env bash
# The record kernels of src/lines/record_kernels.txt, for the scripts: sourced, it
# defines the functions below; run, it prints what one of them gives, one
# name a line.
#
#     tools/kernel-list.sh kernels ARCHITECTURE    the kernels built for it
#     tools/kernel-list.sh runnable ARCHITECTURE   those this processor runs,
#                                                  the default one first
#     tools/kernel-list.sh default ARCHITECTURE    the default one
#
# ARCHITECTURE is x86-64 or aarch64, as the list names them.  "This
# processor" is this machine's for x86-64, by the flags the system reports
# for it, and qemu-aarch64's emulated one for aarch64, which has every
# feature of the architecture.

kernel_list_file=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/src/lines/record_kernels.txt

# The list's kernel lines, without comments or blank lines.
kernel_lines() {
    [ -s "$kernel_list_file" ] || {
        echo "kernel list: $kernel_list_file is missing or empty" >&2
        return 1
    }
    grep -v -e '^#' -e '^[[:space:]]*$' "$kernel_list_file"
}

# kernels_for ARCHITECTURE: the names of the kernels built for it, in the
# list's order.
kernels_for() {
    local lines
    lines=$(kernel_lines) || return 1
    awk -v arch="$1" '$2 == arch || $2 == "any" { print $1 }' <<<"$lines"
}

# kernel_field NAME COLUMN: one field of a kernel's line (2 architecture,
# 3 default, 4 features, 5 flags); "-" stands for none.
kernel_field() {
    local lines field
    lines=$(kernel_lines) || return 1
    field=$(awk -v name="$1" -v column="$2" '$1 == name { print $column }' <<<"$lines")
    [ -n "$field" ] || {
        echo "kernel list: no kernel $1" >&2
        return 1
    }
    echo "$field"
}

# processor_has_kernel ARCHITECTURE NAME: whether this processor has every
# feature the kernel needs.  The list names features as the compiler's
# __builtin_cpu_supports does; the system's flags name BMI1 "bmi1".
processor_has_kernel() {
    local features flags feature
    features=$(kernel_field "$2" 4) || exit 1
    [ "$features" != - ] || return 0
    case $1 in
        x86-64)
            flags=" $(grep -m1 '^flags' /proc/cpuinfo) "
            for feature in ${features//,/ }; do
                [ "$feature" != bmi ] || feature=bmi1
                [[ "$flags" == *" $feature "* ]] || return 1
            done
            ;;
        *)
            echo "kernel list: cannot tell whether the $1 processor has $features (kernel $2)" >&2
            exit 1
            ;;
    esac
}

# runnable_kernels ARCHITECTURE: the kernels this processor runs, the
# default one (the widest that a run may take unasked) first, then the
# others in the list's order.
runnable_kernels() {
    local names name default="" others=()
    names=$(kernels_for "$1") || exit 1
    for name in $names; do
        processor_has_kernel "$1" "$name" || continue
        others+=("$name")
        [ "$(kernel_field "$name" 3)" != yes ] || default=$name
    done
    [ -n "$default" ] || {
        echo "kernel list: no default kernel runs on the $1 processor" >&2
        exit 1
    }
    echo "$default"
    for name in "${others[@]}"; do
        [ "$name" = "$default" ] || echo "$name"
    done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    case ${1:-}/${2:-} in
        kernels/?*) kernels_for "$2" ;;
        runnable/?*) runnable_kernels "$2" ;;
        default/?*)
            runnable=$(runnable_kernels "$2")
            echo "${runnable%%$'\n'*}"
            ;;
        *)
            echo "usage: $0 kernels|runnable|default ARCHITECTURE" >&2
            exit 2
            ;;
    esac
fi
