#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, checks it with
# the desktop-entry, AppStream and Debian validators, unpacks it into a
# temporary root and runs its programs from there against a temporary HOME:
# kestrova-web must serve the Workbench page at 127.0.0.1:8080.
#
#   usage: deb_test.sh <build dir> <project version>
set -euo pipefail

build=$1
version=$2
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package, built into the temporary directory so a package in the build tree is left alone.
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not build the package"
fi
deb="$work/out/kestrova_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/out")"

# Control fields: the project's version, and Depends worked out from the binaries.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), project $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libssl3; do
  case "$depends" in *"$lib "*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kestrova usr/bin/kestrova-web usr/bin/kestrova-cli usr/share/man/man1/kestrova.1.gz \
         usr/share/man/man1/kestrova-web.1.gz usr/share/man/man1/kestrova-cli.1.gz \
         usr/share/applications/org.kestrova.Kestrova.desktop usr/share/icons/hicolor/scalable/apps/org.kestrova.Kestrova.svg \
         usr/share/metainfo/org.kestrova.Kestrova.metainfo.xml usr/share/doc/kestrova/copyright \
         usr/share/doc/kestrova/changelog.gz usr/share/bash-completion/completions/kestrova-cli \
         usr/share/zsh/vendor-completions/_kestrova-cli usr/share/fish/vendor_completions.d/kestrova-cli.fish; do
  [ -f "$root/$f" ] || fail "the package holds no /$f"
done

# Validators.
desktop-file-validate "$root/usr/share/applications/org.kestrova.Kestrova.desktop" || fail "desktop-file-validate"
grep -qx 'Categories=Science;Education;' "$root/usr/share/applications/org.kestrova.Kestrova.desktop" \
  || fail "the desktop entry's categories"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.kestrova.Kestrova.metainfo.xml" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }

# One version everywhere: package, metainfo, manual pages, --version.
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.kestrova.Kestrova.metainfo.xml" \
  || fail "the metainfo's release is not $version"
for page in kestrova kestrova-web kestrova-cli; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | head -1 | grep -q "\"kestrova $version\"" || fail "$page(1) names another version"
  out=$("$root/usr/bin/$page" --version) || fail "$page --version failed"
  [ "$out" = "$page $version" ] || fail "$page --version printed '$out'"
  set +e
  "$root/usr/bin/$page" --no-such-option >"$work/out.txt" 2>"$work/err.txt"
  status=$?
  set -e
  [ "$status" = 2 ] || fail "$page --no-such-option ended with $status"
  [ ! -s "$work/out.txt" ] && [ "$(wc -l <"$work/err.txt")" = 1 ] || fail "$page --no-such-option: $(cat "$work/err.txt")"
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
echo "ok: $(basename "$deb") builds, validates, unpacks and serves the page"
