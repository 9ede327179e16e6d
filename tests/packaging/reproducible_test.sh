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

differ=0
compare() {
  if cmp -s "$1" "$2"; then echo "same: $(basename "$1")"; return; fi
  differ=$((differ + 1))
  echo "DIFFERENT: $1 and $2" >&2
  if command -v diffoscope >/dev/null; then
    timeout 600 diffoscope --text - --max-report-size 200000 "$1" "$2" | head -200 >&2 || true
  fi
}
for f in "kestrova_$dversion.dsc" "kestrova_${dversion%-*}.orig.tar.xz" "kestrova_$dversion.debian.tar.xz"; do
  compare "$first/source/$f" "$second/elsewhere/source/$f"
done
debs=$(cd "$first/binary" && ls ./*.deb | sed 's|^\./||')
[ "$(echo "$debs" | wc -l)" = 4 ] || fail "the first build made $debs"
for f in $debs; do
  [ -f "$second/elsewhere/a/b/binary/$f" ] || fail "the second build made no $f"
  compare "$first/binary/$f" "$second/elsewhere/a/b/binary/$f"
done
[ "$differ" = 0 ] || fail "$differ of the files differ between the two builds"
passed=true
echo "ok: two builds of kestrova $dversion ($arch) give the same source package and .deb files"
