#!/usr/bin/env bash
# scripts/e2e-npm-ci with the registry out of reach (npm's proxy set to a port
# that refuses connections, or to one that accepts them and never answers)
# and an empty npm cache: both must end with status 1 and a message rather
# than hang. With npm's own cache holding the pinned packages, the unreachable
# registry does not matter.
#
#   usage: e2e_npm_ci_test.sh <source dir>
set -uo pipefail

src=$1
work=$(mktemp -d)
silent=
cleanup() {
  if [ -n "$silent" ]; then kill "$silent" 2>/dev/null; wait "$silent" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

fresh_e2e() {
  rm -rf "$work/e2e"
  mkdir -p "$work/e2e"
  cp "$src/e2e/package.json" "$src/e2e/package-lock.json" "$work/e2e/"
}

# A proxy that takes connections and never answers.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
held = []
while True:
    c, _ = s.accept(); held.append(c)
' >"$work/port" &
silent=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the silent proxy did not start"

# A port nothing listens on: bind one, note it, close it.
refused=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

offline() { npm_config_proxy=$1 npm_config_https_proxy=$1 npm_config_noproxy= "${@:2}"; }

for proxy in "http://127.0.0.1:$refused/" "http://127.0.0.1:$(cat "$work/port")/"; do
  fresh_e2e
  offline "$proxy" env npm_config_cache="$work/empty-cache" KESTROVA_NPM_TIMEOUT=8 \
    "$src/scripts/e2e-npm-ci" "$work/e2e" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] || fail "proxy $proxy: status $status"
  grep -q "cannot install the browser tests' npm packages" "$work/err" || fail "proxy $proxy: $(cat "$work/err")"
  # Nothing half-installed stays behind to pass for an install next time.
  [ ! -e "$work/e2e/node_modules" ] || fail "proxy $proxy: node_modules left behind"
done

# npm's own cache, when it holds every pinned package, makes the registry unnecessary.
cache=$(npm config get cache)
uncached=$(grep -rhoa 'request-cache:[^"]*\.tgz' "$cache/_cacache/index-v5" 2>/dev/null | sed 's|.*/||' |
  node -e '
    const cached = new Set(require("fs").readFileSync(0, "utf8").split("\n"));
    const lock = require(process.argv[1]);
    for (const [where, p] of Object.entries(lock.packages)) {
      const tarball = `${where.split("/").pop()}-${p.version}.tgz`;
      if (where && !cached.has(tarball)) console.log(tarball);
    }' "$src/e2e/package-lock.json")
if [ -z "$uncached" ]; then
  fresh_e2e
  offline "http://127.0.0.1:$refused/" "$src/scripts/e2e-npm-ci" "$work/e2e" >"$work/out" 2>"$work/err" \
    || fail "with the packages in npm's cache: $(cat "$work/err")"
  [ -f "$work/e2e/node_modules/playwright-core/package.json" ] && [ -f "$work/e2e/node_modules/eslint/package.json" ] ||
    fail "with the packages in npm's cache: nothing installed"
else
  echo "npm's cache does not hold every pinned package ($(wc -l <<<"$uncached") missing, $(head -n 1 <<<"$uncached")" \
    "among them): the cached case is not run"
fi
echo ok
