#!/usr/bin/env bash
# scripts/publish-update.sh and scripts/update-server.sh as a user runs them,
# with relative folders taken from the folder they are run from:
# - what publish-update.sh writes, the programs without their debug
#   information, is what the site serves;
# - a skins folder that is not there, or a build folder without its
#   programs, leaves the output folder as it was (or not there at all);
# - on a certificate folder whose authority and server certificate run out
#   within the day (as the update demo's do a month after they were made)
#   update-server.sh makes both anew, and what it serves is trusted by the
#   authority it then names.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
t=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill -TERM -- "-$server" 2>/dev/null
  rm -rf "$t"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$t/out.txt"; exit 1; }

# A build of small programs with debug information and version markers.
mkdir -p "$t/build/monitor" "$t/build/updater" "$t/skins/Blue" "$t/work"
program() {
  printf 'const char *marker = "TW-FILEVERSION:%s";\nint main(void) { return !marker[0]; }\n' "$2" |
    cc -g -x c - -o "$1"
}
program "$t/build/monitor/tarnwick" 0.9.0.0
program "$t/build/updater/fenlow" 0.9.0.1
echo 'int webmail(void) { return 1; }' | cc -g -shared -fPIC -x c - -o "$t/build/monitor/tarnwick-webmail.so"
printf '[About]\r\nVersion=4\r\n' >"$t/skins/Blue/Blue.skn"
publish() { (cd "$t/work" && bash "$src/scripts/publish-update.sh" "$@") >"$t/out.txt" 2>&1; }
has_debug() { readelf -S "$1" | grep -qF .debug_info; }
site=$t/work/site/tarnwick
snapshot() { (cd "$t/work" && find . | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

publish ../build site/tarnwick ../skins || fail "publish-update.sh did not publish"
unzip -p "$site/zip/tarnwick.zip" tarnwick >"$t/published-tarnwick"
for f in "$site/zip/fenlow" "$t/published-tarnwick"; do
  ! has_debug "$f" || fail "$f was published with its debug information"
done
[ -x "$site/zip/fenlow" ] || fail "the published fenlow is not a program"
grep -q '^\[Blue\]' "$site/zip/skins/skins.dat" || fail "the skin was not published"

before=$(snapshot)
publish ../build site/tarnwick ../no-skins && fail "a skins folder that is not there was published"
grep -q "no-skins is missing" "$t/out.txt" || fail "the missing skins folder was not named"
publish ../build site/other ../no-skins && fail "a skins folder that is not there was published"
publish ../skins site/other && fail "a build folder without programs was published"
[ "$(snapshot)" = "$before" ] || fail "a publish that failed changed $t/work: $(diff <(echo "$before") <(snapshot))"

ca=$t/ca
mkdir -p "$ca"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key "$ca/ca.key"
key "$ca/server.key"
openssl req -x509 -key "$ca/ca.key" -days 1 -subj "/CN=Old update CA" -out "$ca/ca.pem"
openssl req -new -key "$ca/server.key" -subj "/CN=127.0.0.1" -out "$ca/server.csr"
printf 'subjectAltName=IP:127.0.0.1\n' >"$ca/server.ext"
openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -days 1 -extfile "$ca/server.ext" -out "$ca/server.pem" 2>/dev/null
cp "$ca/ca.pem" "$t/old-ca.pem"

(cd "$t/work" && exec setsid bash "$src/scripts/update-server.sh" site "$ca") >"$t/out.txt" 2>&1 &
server=$!
for _ in $(seq 300); do grep -q '^TARNWICK_UPDATE_CA=' "$t/out.txt" && break; sleep 0.1; done
grep -q '^TARNWICK_UPDATE_CA=' "$t/out.txt" || fail "the update site did not start"
url=$(sed -n 's/^TARNWICK_UPDATE_URL=//p' "$t/out.txt")
named=$(sed -n 's/^TARNWICK_UPDATE_CA=//p' "$t/out.txt")

[ "$named" = "$ca/ca.pem" ] || fail "the site names $named"
cmp -s "$ca/ca.pem" "$t/old-ca.pem" && fail "the authority that runs out today was kept"
for f in ca.pem server.pem; do
  openssl x509 -checkend $((20 * 86400)) -noout -in "$ca/$f" >/dev/null || fail "the new $f does not last"
done
curl -sS --cacert "$named" "${url}fenlow.dat" | cmp -s - "$site/fenlow.dat" ||
  fail "the site does not serve what was published, or is not trusted by the authority it names"
echo "update-server.sh: ok"
