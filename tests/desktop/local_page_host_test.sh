#!/usr/bin/env bash
# Window main when the local pages' host name resolves: in the namespaces of
# tests/support/https_namespace.sh, app.invalid leads to 127.0.0.1, where the origin's stand-in
# (tests/support/https_origin.py, whose certificate also names app.invalid) answers https on the
# origin's port and a plain server answers http on 8080. A recording handler stands in for the
# default browser.
#
# Shows: an http or https address on that host is no local page. The origin's page moves by script
# to http://app.invalid:8080/: the move is refused and logged, and the plain server sees no
# request. A click on a link to https://app.invalid:PORT/ hands the address to the system once,
# and the stand-in sees no request for it. Window main stays on the origin's page throughout: a
# last click is answered by that page.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"
: "${VL_CLIENT_BIN:?}"

work=$(mktemp -d /tmp/vl-local-page-host.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log" "$work/origin.log" "$work/http.log" "$work/opened")

set_up_origin_namespace "$work" app.invalid
record_opened "$work/opened"

# The plain http server on app.invalid:8080; it logs each request it gets.
mkdir "$work/empty"
/usr/bin/python3 -m http.server 8080 --bind 127.0.0.1 --directory "$work/empty" 2>>"$work/http.log" >/dev/null &
wait_until 20 curl -sf -o /dev/null http://app.invalid:8080/ || give_up "the plain http server did not start"
: > "$work/http.log"

start_origin "$work" /local-host || give_up "the origin stand-in did not start"
: > "$work/origin.log"
start_client "$work/client.log"
expect "$work/origin.log" '^GET /local-host-ready$'
expect "$work/client.log" 'blocked navigation to http://app\.invalid$'

wid=$(velmora_window 20)
[[ -n "$wid" ]] || give_up "window main is not on the screen"
xdotool mousemove --window "$wid" 300 300 click 1
https_port=$([[ $port == 443 ]] || echo ":$port")
expect "$work/opened" "^https://app\\.invalid$https_port/moved-https\$"
xdotool mousemove --window "$wid" 300 300 click 1
expect "$work/origin.log" '^GET /still-here\?at=/$'

[[ -s "$work/http.log" ]] && fail "the plain http server on app.invalid got a request"
grep -q 'moved-https' "$work/origin.log" && fail "the https address on app.invalid was loaded in window main"
[[ $(wc -l < "$work/opened") == 1 ]] || fail "the system was handed other addresses than the clicked one, once"
stop_client
finish
