#!/usr/bin/env bash
# The quick-ask shortcut in the running client: with window main on the web application's origin
# (a local HTTPS stand-in, set up as in main_window_test.sh: private mount and network namespaces,
# a test CA bind-mounted over the system bundle, /etc/hosts pointing the origin's host at
# 127.0.0.1), one press of Ctrl+Shift+Space anywhere on the display loads exactly one new ask,
# "/chat?cid=<random UUID>", in window main, and brings window main up with the focus. A second
# press opens another ask with a cid of its own.
set -euo pipefail

if [[ -z "${VL_IN_NAMESPACE:-}" ]]; then
  exec unshare -m -n env VL_IN_NAMESPACE=1 bash "$0" "$@"
fi

client=${VL_CLIENT_BIN:?}
settings="$VL_BINARY_DIR/generated/vl_settings.hpp"
origin=$(sed -n 's/.*VL_APP_ORIGIN = "\(.*\)";/\1/p' "$settings")
[[ "$origin" =~ ^https://([^/:]+)(:([0-9]+))?$ ]] || { echo "unexpected origin setting: $origin"; exit 1; }
host=${BASH_REMATCH[1]}
port=${BASH_REMATCH[3]:-443}

work=$(mktemp -d /tmp/vl-quick-ask.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
origin_pid=
trap 'stop_client; [[ -n "$origin_pid" ]] && kill "$origin_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
# give_up TEXT: a failure after which nothing else can be checked.
give_up() {
  fail "$*"
  echo "--- client log"; cat "$work/client.log" 2>/dev/null || true
  echo "--- origin log"; cat "$work/origin.log" 2>/dev/null || true
  exit 1
}

ip link set lo up
# Name lookups with AI_ADDRCONFIG (the web view's resolver) find nothing for IPv4 while 127.0.0.1
# is the only address: a second loopback address makes IPv4 count as configured.
ip addr add 127.0.0.2/32 dev lo

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmora test CA" \
  -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" \
  -keyout "$work/origin.key" -out "$work/origin.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$host" > "$work/ext"
openssl x509 -req -in "$work/origin.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext" -out "$work/origin.crt" 2>/dev/null
mount --bind "$work/ca.crt" /etc/ssl/certs/ca-certificates.crt
printf '127.0.0.1 localhost %s\n::1 localhost\n' "$host" > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts

/usr/bin/python3 "$VL_SOURCE_DIR/tests/support/https_origin.py" "$port" "$work/origin.crt" "$work/origin.key" \
  "$work/origin.log" "$host" &
origin_pid=$!
for _ in $(seq 50); do
  curl -sf --cacert "$work/ca.crt" -o /dev/null "https://$host:$port/manifest.json" && break
  sleep 0.1
done

"$client" > "$work/client.log" 2>&1 &
pid=$!
# The origin's page has loaded in window main and its scripted navigations are over.
wait_for "$work/origin.log" '^GET /attempts-done' || give_up "window main did not load the origin"
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^Velmora$' | head -1 || true)
[[ -n "$main" ]] || give_up "window main is not on the screen"
# Out of sight and without the focus, as if the user were working elsewhere.
xdotool windowunmap --sync "$main"

uuid='[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'
: > "$work/origin.log"
xdotool key ctrl+shift+space
wait_for "$work/origin.log" '^GET /chat\?' || give_up "no new ask loaded after the shortcut"
sleep 1  # room for a second load, which must not come
[[ $(grep -c '^GET /chat?' "$work/origin.log") == 1 ]] || fail "one press loaded more than one ask"
grep -Eq "^GET /chat\\?cid=$uuid\$" "$work/origin.log" || fail "the ask's address is not /chat?cid=<random UUID>"
[[ $(xdotool search --onlyvisible --name '^Velmora$' | head -1) == "$main" ]] || fail "window main was not shown"
[[ $(xdotool getwindowfocus) == "$main" ]] || fail "window main did not get the focus"

xdotool key ctrl+shift+space
for _ in $(seq 50); do
  (($(grep -c '^GET /chat?' "$work/origin.log") >= 2)) && break
  sleep 0.1
done
sleep 1
[[ $(grep -c '^GET /chat?' "$work/origin.log") == 2 ]] || fail "the second press did not load exactly one more ask"
[[ $(grep '^GET /chat?' "$work/origin.log" | sort -u | wc -l) == 2 ]] || fail "the second ask reused the first one's cid"

if ((failures > 0)); then
  echo "--- client log"; cat "$work/client.log"
  echo "--- origin log"; cat "$work/origin.log"
  exit 1
fi
echo PASS
