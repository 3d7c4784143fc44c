#!/usr/bin/env bash
# Holds built programs, or the objects of the record kernels, to the kernel
# list (src/lines/record_kernels.txt).
#
#     tools/check-kernels.sh PROGRAM...
#
# Each PROGRAM, an x86-64 or aarch64 Linux program or an x86-64 Windows one
# (the target is read from the file's header), must hold every kernel the
# list gives its architecture, run those this processor has the features of
# and no other, and take by default the kernel the list makes its default
# here.  What a program holds is told two ways, neither of which a build
# that lost a kernel can fake:
#   - its symbols, when it has them (a release program is stripped): each
#     kernel NAME defines isa_NAME::kernel_here, and code in isa_NAME;
#   - the program's own answer: with TERVALEN_KERNEL=NAME, --version names
#     NAME as the kernel in use, or the tool says this processor cannot run
#     it; never that there is no such kernel.
# An aarch64 program runs under qemu-aarch64, a Windows one under Wine.
#
#     tools/check-kernels.sh --objects ARCHITECTURE OBJECT...
#
# Among the OBJECTs (those of the core library), each kernel the list gives
# ARCHITECTURE (x86-64, aarch64 or other) must have its object,
# record_kernel_NAME.cpp.o or .obj, and that object must define no code
# outside its namespace isa_NAME: code compiled for one instruction set is
# reachable only through its kernel, and no other object's copy of an
# inline function can be replaced by it.  A sanitized build adds code of
# its own to every object and is not checked.
#
# Exits 1 at the first program or object that falls short.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/kernel-list.sh
source "$here/kernel-list.sh"

fail() {
    echo "check-kernels: $*" >&2
    exit 1
}

# The symbols a file defines, demangled, as nm lists them: address, type,
# name.  None for a stripped program.
defined_symbols() {
    nm -C --defined-only "$1" 2>/dev/null || fail "nm cannot read $1: $(nm "$1" 2>&1 >/dev/null)"
}

# The names of the code symbols (text, weak or indirect) among `symbols`,
# less those that name no function: sections (".text$...", in a Windows
# object) and ARM mapping symbols ("$x", where code starts).
code_in() {
    awk '$2 ~ /^[TtWwi]$/ && $3 !~ /^[.$]/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' <<<"$1"
}

check_objects() {
    local architecture=$1 names name object found code outside
    shift
    [ $# -gt 0 ] || fail "no objects given"
    names=$(kernels_for "$architecture")
    for name in $names; do
        found=""
        for object in "$@"; do
            case ${object##*/} in
                "record_kernel_$name.cpp.o" | "record_kernel_$name.cpp.obj") found=$object ;;
            esac
        done
        [ -n "$found" ] || fail "no object of the $name kernel among the $# given"
        code=$(code_in "$(defined_symbols "$found")")
        [ -n "$code" ] || fail "the $name kernel's object defines no code: $found"
        outside=$(grep -v -F "isa_$name::" <<<"$code" || true)
        [ -z "$outside" ] || fail "the $name kernel's object defines code outside isa_$name:
$outside"
        echo "check-kernels: the $name kernel's object defines code in isa_$name only"
    done
}

# The target of a program, from its header: "x86-64", "aarch64" or
# "windows-x86-64"; empty for anything else.
program_target() {
    local magic machine at
    magic=$(od -An -tx1 -N4 "$1" | tr -d ' \n')
    case $magic in
        7f454c46)
            machine=$(od -An -tu2 -j18 -N2 "$1" | tr -d ' ')
            case $machine in
                62) echo x86-64 ;;
                183) echo aarch64 ;;
            esac
            ;;
        4d5a*)
            at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
            machine=$(od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' ')
            [ "$machine" != 8664 ] || echo windows-x86-64
            ;;
    esac
}

check_program() {
    local program=$1 target architecture runner=() names name symbols code status said
    local held=() runs=() default
    [ -f "$program" ] || fail "$program: no such file"
    target=$(program_target "$program")
    case $target in
        x86-64) architecture=x86-64 ;;
        aarch64)
            architecture=aarch64
            runner=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
            ;;
        windows-x86-64)
            architecture=x86-64
            runner=("$here/wine-run")
            ;;
        *) fail "$program: neither an x86-64 nor an aarch64 Linux program nor an x86-64 Windows one" ;;
    esac
    symbols=$(defined_symbols "$program")
    code=$(code_in "$symbols")
    names=$(kernels_for "$architecture")
    for name in $names; do
        if [ -n "$symbols" ]; then
            grep -q -F " isa_$name::kernel_here" <<<"$symbols" ||
                fail "$program holds no $name kernel: no symbol isa_$name::kernel_here"
            grep -q -F "isa_$name::" <<<"$code" ||
                fail "$program holds no $name kernel: no code in isa_$name"
        fi
        status=0
        said=$(TERVALEN_KERNEL=$name "${runner[@]}" "$program" --version 2>&1) || status=$?
        said=${said//$'\r'/}
        if [ "$status" -eq 0 ] && [[ "$said" == *$'\n'"kernel: $name ("* ]]; then
            runs+=("$name")
        elif [ "$status" -eq 2 ] &&
            [[ "$said" == *"TERVALEN_KERNEL=$name: this processor cannot run that kernel"* ]]; then
            :
        else
            fail "$program holds no $name kernel, by its own answer (status $status): $said"
        fi
        held+=("$name")
        if processor_has_kernel "$architecture" "$name"; then
            [[ " ${runs[*]} " == *" $name "* ]] ||
                fail "$program does not run the $name kernel, though this processor has its features"
        else
            [[ " ${runs[*]} " != *" $name "* ]] ||
                fail "$program runs the $name kernel, though this processor lacks its features"
        fi
    done
    default=$(runnable_kernels "$architecture")
    default=${default%%$'\n'*}
    said=$(TERVALEN_KERNEL='' "${runner[@]}" "$program" --version) ||
        fail "$program --version failed"
    said=${said//$'\r'/}
    [[ "$said" == *$'\n'"kernel: $default ("* ]] ||
        fail "$program does not take the $default kernel by default: $said"
    echo "check-kernels: $program ($target) holds ${held[*]}$([ -n "$symbols" ] || echo " (no symbols: by its own answer only)"); runs ${runs[*]}; default $default"
}

if [ "${1:-}" = --objects ]; then
    [ $# -ge 2 ] || fail "usage: $0 --objects ARCHITECTURE OBJECT..."
    shift
    check_objects "$@"
    exit 0
fi
[ $# -gt 0 ] || {
    echo "usage: $0 PROGRAM... | --objects ARCHITECTURE OBJECT..." >&2
    exit 2
}
for program in "$@"; do
    check_program "$program"
done
