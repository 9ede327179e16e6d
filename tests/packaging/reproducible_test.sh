#!/usr/bin/env bash
# Two builds of this tree's packages must be the same bytes (`make
# check-reproducible`). The source package is made twice, in two folders and
# under two umasks; the binary packages are built twice from it, as Debian's
# build daemons do, without ccache the second time: in two folders of
# different depths, under two umasks, time zones and locales, with two and
# three compile jobs. Each .dsc, tarball and .deb must be the same file in both;
# diffoscope, when installed, shows where two differ.
#
# The first binary build goes through ccache in its exact mode (the bytes of a
# build without it) in a fixed folder, <build dir>/packaging/reproducible, so
# that running the check again compiles only what changed; the second, in a
# new temporary folder, compiles everything.
#
#   usage: reproducible_test.sh <build dir>
set -euo pipefail

build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
first="$build/packaging/reproducible"
second=$(mktemp -d)
rm -rf "$first"
mkdir -p "$first"
passed=false
cleanup() {
  if [ "$passed" = true ]; then rm -rf "$first" "$second"; else echo "(the two builds are kept in $first and $second)" >&2; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
dversion=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)

build_deb() {
  local log=$1
  shift
  "$src/scripts/build-deb" "$@" >"$log" 2>&1 || { tail -40 "$log" >&2; fail "scripts/build-deb $*"; }
}
(umask 022 && build_deb "$first/source.log" "$first/source" -us -uc -S)
(umask 002 && build_deb "$second/source.log" "$second/elsewhere/source" -us -uc -S)
(umask 022 && TZ=UTC0 LC_ALL=C.UTF-8 build_deb "$first/binary.log" \
   --dsc "$first/source/kestrova_$dversion.dsc" --ccache exact "$first/binary" -us -uc -b -j2)
(umask 002 && TZ=CST-8 LC_ALL=C build_deb "$second/binary.log" \
   --dsc "$second/elsewhere/source/kestrova_$dversion.dsc" --ccache off "$second/elsewhere/a/b/binary" -us -uc -b -j3)

a="$first/binary"
b="$second/elsewhere/a/b/binary"
differ_a=()
differ_b=()
compare() {
  if cmp -s "$1" "$2"; then echo "same: $(basename "$1")"; return; fi
  echo "DIFFERENT: $1 and $2" >&2
  # The -dbgsym packages last: diffoscope cannot pair files named by their build-ids.
  case "$1" in *-dbgsym_*) differ_a+=("$1") differ_b+=("$2") ;; *) differ_a=("$1" "${differ_a[@]}") differ_b=("$2" "${differ_b[@]}") ;; esac
}
for f in "kestrova_$dversion.dsc" "kestrova_${dversion%-*}.orig.tar.xz" "kestrova_$dversion.debian.tar.xz"; do
  compare "$first/source/$f" "$second/elsewhere/source/$f"
done
debs=$(cd "$a" && ls ./*.deb | sed 's|^\./||')
[ "$(echo "$debs" | wc -l)" = 4 ] || fail "the first build made $debs"
for f in $debs; do
  [ -f "$b/$f" ] || fail "the second build made no $f"
  compare "$a/$f" "$b/$f"
done
if [ ${#differ_a[@]} -gt 0 ]; then
  # Where a difference comes from: a build folder named in a program (its
  # debugging information, before it went to the -dbgsym package) is the
  # usual cause; diffoscope shows the first file that differs.
  for program in kestrova kestrova-web kestrova-cli; do
    pa=$(echo "$a"/kestrova-*/obj-*/"$program") pb=$(echo "$b"/kestrova-*/obj-*/"$program")
    cmp -s "$pa" "$pb" && continue
    echo "$program differs between the builds; where it names a build folder:" >&2
    { strings -a "$pa" | grep -F -e "$a" -e "$first"; strings -a "$pb" | grep -F -e "$b" -e "$second"; } | sort -u | head -5 >&2 || true
  done
  if command -v diffoscope >/dev/null; then
    timeout 300 diffoscope --text - --max-report-size 100000 "${differ_a[0]}" "${differ_b[0]}" 2>/dev/null \
      | head -150 >&2 || true
  fi
  fail "${#differ_a[@]} of the files differ between the two builds"
fi
passed=true
echo "ok: two builds of kestrova $dversion ($arch) give the same source package and .deb files"
