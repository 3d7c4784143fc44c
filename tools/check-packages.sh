#!/usr/bin/env bash
# Checks the release packages that `make package` wrote, as a user would
# meet them:
#   - lintian on both .deb files: no error (warnings are printed);
#   - the amd64 .deb installed with dpkg, the tool and tervalen-parallel
#     run on the sample and their manual pages shown with man, then removed,
#     leaving no file behind;
#   - the static x86-64 program of the archive: no dynamic section, and the
#     same bytes as REFERENCE on the sample and on a generated source, also
#     through the archive's tervalen-parallel;
#   - the static ARM program of its archive under qemu, the Windows program
#     of the zip under Wine: the same bytes as REFERENCE on the sample;
#   - the zip's README in CR LF lines, the Windows program's version
#     resource naming the version;
#   - SHA256SUMS matching every package.
# Installing needs root.
#
#     tools/check-packages.sh REFERENCE MAKE_SOURCE [PACKAGE_DIR]
#
# REFERENCE is the tool built for this machine, MAKE_SOURCE the source
# generator built with it; PACKAGE_DIR defaults to build/package.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 REFERENCE MAKE_SOURCE [PACKAGE_DIR]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
reference=$(realpath "$1")
make_source=$(realpath "$2")
packages=$(realpath "${3:-$root/build/package}")

work=$(mktemp -d /tmp/tervalen-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-packages: $*" >&2
    exit 1
}
check() { echo "ok     $*"; }

cd "$packages"
sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match the packages"
version=$(dpkg-deb -f tervalen_*_amd64.deb Version)
[ -n "$version" ] || fail "the amd64 .deb names no version"
expected=(
    "tervalen_${version}_amd64.deb"
    "tervalen_${version}_arm64.deb"
    "tervalen-${version}-linux-x86_64.tar.gz"
    "tervalen-${version}-linux-aarch64.tar.gz"
    "tervalen-${version}-windows-x86_64.zip"
)
for name in "${expected[@]}"; do
    [ -s "$name" ] || fail "$name is missing or empty"
    grep -q "  $name\$" SHA256SUMS || fail "$name is not in SHA256SUMS"
done
check "the five packages of version $version, listed in SHA256SUMS"
for deb in "tervalen_${version}_amd64.deb" "tervalen_${version}_arm64.deb"; do
    recommends=$(dpkg-deb -f "$deb" Recommends)
    [ "$recommends" = "parallel, openssh-client" ] ||
        fail "$deb recommends '$recommends', not GNU parallel and the ssh client"
done
check "both .deb files recommend GNU parallel and the ssh client"

# ---- lintian: errors fail the check; everything it says is shown.
for deb in "tervalen_${version}_amd64.deb" "tervalen_${version}_arm64.deb"; do
    echo "--- lintian $deb"
    lintian --fail-on error --display-info "$deb"
    check "lintian: no error in $deb"
done

# ---- Sources, and the reference's bytes on them
mkdir -p "$work/sources"
cp "$root/samples/records.txt" "$work/sources/sample.txt"
"$make_source" 4000000 mixed 5 >"$work/sources/generated.txt" 2>"$work/generated.count"
[ -s "$work/sources/generated.txt" ] || fail "make_source wrote nothing"
printf 'source sample: %d bytes; generated: %d bytes, %s records\n' \
    "$(wc -c <"$work/sources/sample.txt")" "$(wc -c <"$work/sources/generated.txt")" \
    "$(awk '{ print $1; exit }' "$work/generated.count")"

# split_into DIR SOURCE COMMAND...: runs the tool as COMMAND... on SOURCE
# in DIR, keeping its outputs, standard output and exit status there.
split_into() {
    local dir=$1 source=$2
    shift 2
    mkdir -p "$dir"
    local status=0
    (cd "$dir" && "$@" "$work/sources/$source.txt" out) >"$dir/stdout" || status=$?
    echo "$status" >"$dir/status"
    [ "$status" -eq 0 ] || fail "$* on $source: exit status $status"
    [ -s "$dir/outPos.txt" ] || [ -s "$dir/outNeg.txt" ] || fail "$* on $source wrote nothing"
}
for source in sample generated; do
    split_into "$work/reference/$source" "$source" "$reference"
done

# same_as_reference NAME SOURCE COMMAND...
same_as_reference() {
    local name=$1 source=$2
    shift 2
    split_into "$work/$name/$source" "$source" "$@"
    diff -r "$work/reference/$source" "$work/$name/$source" ||
        fail "$name on $source: not the reference's bytes"
    check "$name on $source: the reference's bytes"
}

# ---- The static archives
for machine in x86_64 aarch64; do
    mkdir -p "$work/$machine"
    tar -xzf "tervalen-${version}-linux-$machine.tar.gz" -C "$work/$machine"
done
x86_64=$work/x86_64/tervalen-${version}-linux-x86_64
aarch64=$work/aarch64/tervalen-${version}-linux-aarch64
for file in tervalen tervalen.1 tervalen-parallel tervalen-parallel.1 README.md LICENSE; do
    [ -s "$x86_64/$file" ] && [ -s "$aarch64/$file" ] || fail "an archive lacks $file"
done
for archive in "$x86_64" "$aarch64"; do
    [ -x "$archive/tervalen-parallel" ] || fail "$archive/tervalen-parallel is not executable"
done
ldd_says=$(ldd "$x86_64/tervalen" 2>&1 || true)
echo "ldd: $ldd_says"
case $ldd_says in
    *"not a dynamic executable"* | *"statically linked"*) check "the x86-64 program is static" ;;
    *) fail "the x86-64 program of the archive is not static" ;;
esac
# readelf on its own, so that its failure fails the check rather than
# reading as "no INTERP header".
program_headers=$(readelf -lW "$aarch64/tervalen") || fail "readelf cannot read the aarch64 program"
grep -q 'Program Headers:' <<<"$program_headers" || fail "readelf lists no program headers: $program_headers"
if grep -q INTERP <<<"$program_headers"; then
    fail "the aarch64 program of the archive asks for a dynamic loader"
fi
check "the aarch64 program is static"
same_as_reference archive-x86_64 sample "$x86_64/tervalen"
same_as_reference archive-x86_64 generated "$x86_64/tervalen"
# tervalen-parallel runs the tervalen of its PATH; GNU parallel keeps its
# state under HOME.
same_as_reference archive-x86_64-parallel generated \
    env "PATH=$x86_64:$PATH" "HOME=$work" "$x86_64/tervalen-parallel" --block 1M
same_as_reference archive-aarch64 sample qemu-aarch64 "$aarch64/tervalen"

# ---- The Windows zip
mkdir -p "$work/windows"
unzip -q "tervalen-${version}-windows-x86_64.zip" -d "$work/windows"
windows=$work/windows/tervalen-${version}-windows-x86_64
for file in tervalen.exe README.txt LICENSE; do
    [ -s "$windows/$file" ] || fail "the zip lacks $file"
done
if grep -qv $'\r$' "$windows/README.txt"; then
    fail "README.txt of the zip has a line not ended by CR LF"
fi
check "README.txt of the zip: every line ends in CR LF"
resource=$(strings -e l "$windows/tervalen.exe")
for field in FileVersion ProductVersion ProductName FileDescription; do
    grep -qx "$field" <<<"$resource" || fail "tervalen.exe has no $field in its version resource"
done
grep -qx "$version" <<<"$resource" || fail "tervalen.exe's version resource does not name $version"
check "tervalen.exe carries its version resource, version $version"
same_as_reference zip-windows sample "$root/tools/wine-run" "$windows/tervalen.exe"

# ---- The amd64 .deb installed, used and removed
deb=$packages/tervalen_${version}_amd64.deb
if dpkg -s tervalen >/dev/null 2>&1; then
    fail "a tervalen package is installed already; remove it first"
fi
mapfile -t deb_files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
[ ${#deb_files[@]} -gt 0 ] || fail "the amd64 .deb holds no file"
dpkg -i "$deb"
# Removed however the checks of the installed package end; they run under
# set -e like every other line here.
trap 'dpkg -r tervalen >/dev/null || echo "check-packages: dpkg -r tervalen failed" >&2; rm -rf "$work"' EXIT
[ "$(command -v tervalen)" = /usr/bin/tervalen ] || fail "tervalen is not /usr/bin/tervalen on PATH"
same_as_reference installed sample tervalen
[ "$(command -v tervalen-parallel)" = /usr/bin/tervalen-parallel ] ||
    fail "tervalen-parallel is not /usr/bin/tervalen-parallel on PATH"
same_as_reference installed-parallel sample env "HOME=$work" tervalen-parallel
for program in tervalen tervalen-parallel; do
    page=$(MANWIDTH=80 man $program 2>&1) || fail "man $program failed: $page"
    grep -q "tervalen $version" <<<"$page" || fail "man $program does not show version $version"
    grep -q "SYNOPSIS" <<<"$page" || fail "man $program shows no SYNOPSIS"
    check "man $program shows the page of version $version"
done
trap 'rm -rf "$work"' EXIT
dpkg -r tervalen
for file in "${deb_files[@]}"; do
    [ ! -e "$file" ] || fail "$file is left behind after dpkg -r"
done
[ ! -e /usr/share/doc/tervalen ] || fail "/usr/share/doc/tervalen is left behind after dpkg -r"
check "dpkg -i, use, dpkg -r: none of the package's ${#deb_files[@]} files left"

echo "check-packages: every check passed"
