#!/usr/bin/env bash
# Builds the Debian source package of this tree and, from it alone, the binary
# packages, as a Debian build daemon would (scripts/build-deb), and checks
# them: the build dependencies, lintian, the hardening of the programs, the
# packages' contents, relations and texts, the translations of the desktop
# entry and the AppStream metainfo and their validators; then unpacks them into a temporary root and runs the programs
# from there against a temporary HOME: kestrova-web must serve the Workbench
# page at 127.0.0.1:8080.
#
# It builds in <build dir>/packaging/deb-test, through ccache's shared mode
# when ccache is installed: unchanged sources built anywhere before are not
# compiled again. The folder is removed when every check passes, and kept, for
# a look, when one fails. `make check-reproducible` builds the packages twice
# without that shortcut and compares them.
#
#   usage: deb_test.sh <build dir> <project version>
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/packaging/deb-test"
rm -rf "$work"
mkdir -p "$work"
server=
passed=false
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ "$passed" = true ]; then rm -rf "$work"; else echo "(what was built is kept in $work)" >&2; fi
}
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
fail() { echo "FAIL: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)

# The package's version is the project's, with a Debian revision.
dversion=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
case "$dversion" in "$version"-[1-9]*) ;; *) fail "debian/changelog's version $dversion is not $version-<revision>" ;; esac

# The source package, then the binary packages from it alone.
log="$work/build.log"
scripts_build() { "$src/scripts/build-deb" "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; fail "scripts/build-deb $*"; }; }
scripts_build "$work/source" -us -uc -S
dsc="$work/source/kestrova_$dversion.dsc"
for f in "$dsc" "$work/source/kestrova_$version.orig.tar.xz" "$work/source/kestrova_$dversion.debian.tar.xz"; do
  [ -f "$f" ] || fail "the source build made no $(basename "$f"): $(ls "$work/source")"
done
scripts_build --dsc "$dsc" --ccache shared "$work/binary" -us -uc -b -j2
declare -A deb
for p in kestrova kestrova-cli kestrova-dbgsym kestrova-cli-dbgsym; do
  deb[$p]="$work/binary/${p}_${dversion}_$arch.deb"
  [ -f "${deb[$p]}" ] || fail "no $(basename "${deb[$p]}") among: $(ls "$work/binary")"
  [ "$(dpkg-deb -f "${deb[$p]}" Version)" = "$dversion" ] || fail "$p's version is $(dpkg-deb -f "${deb[$p]}" Version)"
done

# lintian, every tag shown: no error, no warning, no hardening note.
lintian -EvIL +pedantic --color never --fail-on none "$work/source/kestrova_${dversion}_source.changes" \
  "$work/binary/kestrova_${dversion}_$arch.changes" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian did not run"; }
if grep -E '^(E|W): |^I: .*hardening' "$work/lintian.log" >&2; then fail "lintian reports the notes above"; fi
grep -E '^[EWIPXO]: ' "$work/lintian.log" | sed 's/^/lintian note left: /' || true

# Relations: the window needs GTK and WebKitGTK and the command line; the
# command line, with everything it brings in, needs neither toolkit.
depends_of() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
has_dependency() { depends_of "$1" | grep -x "$2" >/dev/null; }
for lib in libc6 libstdc++6 libssl3 libgtk-3-0 libwebkit2gtk-4.1-0 kestrova-cli; do
  has_dependency "${deb[kestrova]}" "$lib" || fail "kestrova does not depend on $lib: $(dpkg-deb -f "${deb[kestrova]}" Depends)"
done
dpkg-deb -f "${deb[kestrova]}" Depends | grep "kestrova-cli (= $dversion)" >/dev/null || fail "kestrova needs kestrova-cli of another version"
for lib in libc6 libstdc++6 libssl3; do
  has_dependency "${deb[kestrova-cli]}" "$lib" || fail "kestrova-cli does not depend on $lib"
done
# The closure is taken over the installed packages, which hold every library the build linked.
brought=$("$src/tests/packaging/debdeps.py" closure "$(dpkg-deb -f "${deb[kestrova-cli]}" Depends)")
grep -qx libc6 <<<"$brought" || fail "the closure of kestrova-cli's Depends lacks libc6: $brought"
if grep -E '^lib(gtk|gdk|webkit|javascriptcoregtk)' <<<"$brought" >&2; then
  fail "installing kestrova-cli brings in the packages above: $(dpkg-deb -f "${deb[kestrova-cli]}" Depends)"
fi

# Build-Depends brings in everything the build took from the system: headers,
# libraries, programs, CMake packages.
"$src/tests/packaging/debdeps.py" build-inputs "$src/debian/control" "$work/binary/kestrova-$version/obj-"* \
  || fail "Build-Depends misses what the build used (above)"

# Each package holds its own files and no other's.
root="$work/root"
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort; }
expect() {
  local p=$1
  shift
  local want
  want=$(printf '%s\n' "$@" | sort)
  [ "$(contents "${deb[$p]}" | grep -v '^/usr/lib/debug/')" = "$want" ] \
    || fail "$p holds $(contents "${deb[$p]}" | tr '\n' ' '), not $(printf '%s ' "$@")"
}
# The message catalogues, one per language of po/LINGUAS: the command line
# speaks them, and the window, which needs it, shares them.
catalogues=$(sed -n 's|^\([^#][^ ]*\).*|/usr/share/locale/\1/LC_MESSAGES/kestrova.mo|p' "$src/po/LINGUAS")
[ -n "$catalogues" ] || fail "po/LINGUAS names no language"
# shellcheck disable=SC2086  # one word per catalogue
expect kestrova-cli /usr/bin/kestrova-cli $catalogues /usr/share/man/man1/kestrova-cli.1.gz \
  /usr/share/man/zh_CN/man1/kestrova-cli.1.gz \
  /usr/share/bash-completion/completions/kestrova-cli /usr/share/zsh/vendor-completions/_kestrova-cli \
  /usr/share/fish/vendor_completions.d/kestrova-cli.fish /usr/share/lintian/overrides/kestrova-cli \
  /usr/share/doc/kestrova-cli/copyright /usr/share/doc/kestrova-cli/changelog.gz \
  /usr/share/doc/kestrova-cli/changelog.Debian.gz
expect kestrova /usr/bin/kestrova /usr/bin/kestrova-web /usr/share/man/man1/kestrova.1.gz \
  /usr/share/man/man1/kestrova-web.1.gz /usr/share/applications/org.kestrova.Kestrova.desktop \
  /usr/share/icons/hicolor/scalable/apps/org.kestrova.Kestrova.svg \
  /usr/share/metainfo/org.kestrova.Kestrova.metainfo.xml /usr/share/lintian/overrides/kestrova \
  /usr/share/doc/kestrova/copyright /usr/share/doc/kestrova/changelog.gz /usr/share/doc/kestrova/changelog.Debian.gz
for p in kestrova kestrova-cli; do dpkg-deb -x "${deb[$p]}" "$root"; done
mkdir "$work/debug"
for p in kestrova-dbgsym kestrova-cli-dbgsym; do dpkg-deb -x "${deb[$p]}" "$work/debug"; done

# The programs: hardened, and their debugging symbols in the -dbgsym packages.
# Every feature but control-flow protection, which no program linked with
# bookworm's C start files can have: they lack its notes.
for program in kestrova kestrova-web kestrova-cli; do
  hardening-check --nocfprotection "$root/usr/bin/$program" >"$work/hardening.log" 2>&1 \
    || { cat "$work/hardening.log" >&2; fail "$program lacks a hardening feature"; }
  id=$(readelf --notes "$root/usr/bin/$program" | sed -n 's/.*Build ID: //p')
  [ -n "$id" ] || fail "$program has no build-id"
  [ -f "$work/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no -dbgsym package holds $program's symbols"
done

# Validators. The desktop entry and the metainfo carry every language of the
# catalogue, and desktop-file-validate and appstreamcli validate --pedantic
# (with and without --no-net) pass them.
desktop="$root/usr/share/applications/org.kestrova.Kestrova.desktop"
metainfo="$root/usr/share/metainfo/org.kestrova.Kestrova.metainfo.xml"
"$src/tests/packaging/translated_entries.py" "$desktop" "$metainfo" "$src/po" >&2 \
  || fail "the desktop entry or the metainfo (above)"
grep -qx 'Categories=Science;Education;' "$desktop" || fail "the desktop entry's categories"
for page in man1/kestrova man1/kestrova-web man1/kestrova-cli zh_CN/man1/kestrova-cli; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/$page.1.gz" \
    >/dev/null 2>"$work/man.log" || fail "man cannot render $page(1)"
  [ ! -s "$work/man.log" ] || { cat "$work/man.log" >&2; fail "$page(1) renders with warnings"; }
done

# The texts are true: each names the three programs and the data files, and
# no placeholder address or proprietary licence is left.
texts="$work/texts"
mkdir "$texts"
for page in kestrova kestrova-web kestrova-cli; do zcat "$root/usr/share/man/man1/$page.1.gz" | sed 's/\\-/-/g' >"$texts/$page.1"; done
cp "$metainfo" "$texts/metainfo.xml"
for p in kestrova kestrova-cli; do
  dpkg-deb -f "${deb[$p]}" Description >"$texts/$p.description"
  zcat "$root/usr/share/doc/$p/changelog.gz" >"$texts/$p.changelog"
  zcat "$root/usr/share/doc/$p/changelog.Debian.gz" >"$texts/$p.changelog.Debian"
done
for t in "$texts"/*; do
  for name in '\bkestrova\b[^-]' 'kestrova-web' 'kestrova-cli' 'desktop-config\.json' 'profiles\.json' 'projects' \
              'receipts|calls\.jsonl'; do
    grep -qP "$name" "$t" || fail "$(basename "$t") does not name $name"
  done
done
if grep -rIiE 'example\.(org|com|net)|all rights reserved|LicenseRef' "$root" "$texts"; then
  fail "a placeholder address or a proprietary licence is shipped"
fi
for p in kestrova kestrova-cli; do
  grep -qx 'License: Apache-2.0' "$root/usr/share/doc/$p/copyright" || fail "$p's copyright file names no Apache-2.0"
done
grep -q '<project_license>Apache-2.0</project_license>' "$metainfo" || fail "the metainfo's licence"
cmp -s "$src/LICENSE" /usr/share/common-licenses/Apache-2.0 || fail "LICENSE is not the Apache License 2.0's text"

# One version everywhere: package, metainfo, manual pages, --version.
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
for page in kestrova kestrova-web kestrova-cli; do
  head -1 "$texts/$page.1" | grep "\"kestrova $version\"" >/dev/null || fail "$page(1) names another version"
  out=$("$root/usr/bin/$page" --version) || fail "$page --version failed"
  [ "$out" = "$page $version" ] || fail "$page --version printed '$out'"
  status=0
  "$root/usr/bin/$page" --no-such-option >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [ "$status" = 2 ] || fail "$page --no-such-option ended with $status"
  [ ! -s "$work/out.txt" ] && [ "$(wc -l <"$work/err.txt")" = 1 ] || fail "$page --no-such-option: $(cat "$work/err.txt")"
done

# The programs find the installed catalogues: their help in Chinese comes from one.
for program in kestrova kestrova-web kestrova-cli; do
  help=$("$root/usr/bin/$program" --lang zh --help) || fail "$program --lang zh --help failed"
  case "$help" in "用法：$program "*) ;; *) fail "$program --lang zh --help is not in Chinese: $(echo "$help" | head -1)" ;; esac
done

# The unpacked kestrova-web serves the page.
if curl -s -o /dev/null --max-time 2 http://127.0.0.1:8080/; then fail "port 8080 is taken by another program"; fi
mkdir "$work/home"
token=deb-test-token-$$-$RANDOM
HOME="$work/home" KESTROVA_TOKEN=$token "$root/usr/bin/kestrova-web" >"$work/web.log" 2>&1 </dev/null &
server=$!
page=
for _ in $(seq 100); do
  kill -0 "$server" 2>/dev/null || { cat "$work/web.log" >&2; fail "kestrova-web ended before serving"; }
  # The token leads on to the launch's own host name under localhost (which
  # curl, like a browser, resolves itself), whose way in sets the cookie and
  # answers a page that moves on to "/" by itself, which curl does not do.
  if way=$(curl -sfL -c "$work/cookies" --max-time 5 -o /dev/null -w '%{url_effective}' \
    "http://127.0.0.1:8080/?token=$token") &&
    page=$(curl -sf -b "$work/cookies" --max-time 5 "${way%%/_ui/*}/"); then break; fi
  page=
  sleep 0.1
done
[ -n "$page" ] || { cat "$work/web.log" >&2; fail "no page at http://127.0.0.1:8080/ after 10 s"; }
case "$page" in *"Kestrova — 科研工作台"*"创建项目"*) ;; *) fail "the page at 127.0.0.1:8080 is not the Workbench page" ;; esac
kill -0 "$server" 2>/dev/null || fail "another program answered on 8080"
passed=true
echo "ok: the source package and $(cd "$work/binary" && ls ./*.deb | sed 's|^\./||' | tr '\n' ' ')build, validate, unpack and serve the page"
