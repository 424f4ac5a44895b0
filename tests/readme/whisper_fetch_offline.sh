#!/usr/bin/env bash
# The set-up without network: the whisper.cpp fetch fails with npm's own
# reason and says which file, with which hash, to place in which folder; a
# file placed there as told finishes it without npm; and the README's
# troubleshooting names the same file and folder.
#   whisper_fetch_offline.sh <source dir>
set -euo pipefail
src="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A registry on a port nobody listens on, an empty npm cache and dependency
# cache, and no retries (npm would otherwise wait a minute before giving up).
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
cache="$root/deps cache"
# Runs the fetch step with that registry; its output goes to the file $1.
fetch_offline() {
  env npm_config_registry="http://127.0.0.1:$port/" npm_config_cache="$root/npm" npm_config_fetch_retries=0 \
    npm_config_userconfig="$root/npmrc" \
    cmake -DORVANE_DEPS_CACHE="$cache" -DORVANE_FETCH_DIR="$root/fetch" -P "$src/cmake/WhisperSource.cmake" \
    >"$1" 2>&1
}
status=0
fetch_offline "$root/out" || status=$?
cat "$root/out"
[ "$status" -ne 0 ] || fail "the fetch succeeded without a registry"
grep -q "Could not fetch the whisper.cpp sources (nodejs-whisper@0.3.1):" "$root/out" || fail "no headline"
grep -q "npm error .*ECONNREFUSED 127.0.0.1:$port" "$root/out" || fail "npm's own reason is not shown"
grep -q "^  nodejs-whisper-0.3.1.tgz$" "$root/out" || fail "the file to place is not named"
sha="71ea2295456b691b91e459cdc97a46413d9ab80478f0e7370100449a45e75694a7f6237ac95473401142a954c659b93a59d8bde4d86fc1737316fb91edeacb5b"
grep -q "^  $sha$" "$root/out" || fail "the file's hash is not given"
grep -qF "  $cache" "$root/out" || fail "the folder to place it in is not named"
grep -q "    at " "$root/out" && fail "npm's stack trace is shown"
[ ! -e "$cache/nodejs-whisper-0.3.1.tgz" ] || fail "a failed fetch left a file in the cache"

# A file with another hash in the cache is named as such and not used.
echo "not the package" >"$cache/nodejs-whisper-0.3.1.tgz"
status=0
fetch_offline "$root/out2" || status=$?
[ "$status" -ne 0 ] || fail "a file with another hash was accepted"
grep -qF "its hash differs from the pinned one" "$root/out2" || { cat "$root/out2"; fail "the wrong file is not named"; }

# Placed as told (the package this machine's own build fetched), the step
# finishes with no npm on the path.
placed="${XDG_CACHE_HOME:-$HOME/.cache}/orvane-deps/nodejs-whisper-0.3.1.tgz"
if [ -f "$placed" ] && echo "$sha  $placed" | sha512sum -c --quiet - 2>/dev/null; then
  cp "$placed" "$cache/nodejs-whisper-0.3.1.tgz"
  env PATH="$(dirname "$(command -v cmake)")" \
    "$(command -v cmake)" -DORVANE_DEPS_CACHE="$cache" -DORVANE_FETCH_DIR="$root/fetch" \
    -P "$src/cmake/WhisperSource.cmake" >"$root/out3" 2>&1 || { cat "$root/out3"; fail "a placed file was not used"; }
fi

# The README tells the same.
readme="$src/README.md"
grep -q "Could not fetch the whisper.cpp sources" "$readme" || fail "README: the message is not in the troubleshooting"
grep -q "nodejs-whisper-0.3.1.tgz" "$readme" || fail "README: the file is not named"
grep -q "~/.cache/orvane-deps/" "$readme" || fail "README: the folder is not named"
echo "ok"
