#!/usr/bin/env bash
# The quick-ask shortcut in the running client: with window main on the web application's origin
# (a local HTTPS stand-in, in the namespaces of tests/support/https_namespace.sh), one press of
# Ctrl+Shift+Space anywhere on the display loads exactly one new ask, "/chat?cid=<random UUID>",
# in window main, and brings window main up with the focus. A second press opens another ask
# with a cid of its own.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"
: "${VL_CLIENT_BIN:?}"

work=$(mktemp -d /tmp/vl-quick-ask.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log" "$work/origin.log")

set_up_origin_namespace "$work"
start_origin "$work" || give_up "the origin stand-in did not start"
# The page hands an address to the system unprompted: a recorder takes it, so that no browser of
# the machine's starts and takes the display while the shortcut is pressed.
record_opened "$work/opened"
start_client "$work/client.log"
# The origin's page has loaded in window main and its scripted navigations are over.
wait_for "$work/origin.log" '^GET /attempts-done' || give_up "window main did not load the origin"
main=$(velmora_window 20)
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
asks_reach() { (($(grep -c '^GET /chat?' "$work/origin.log") >= $1)); }
wait_until 20 asks_reach 2 || give_up "no second ask loaded after the second press"
sleep 1  # room for a third load, which must not come
[[ $(grep -c '^GET /chat?' "$work/origin.log") == 2 ]] || fail "the second press did not load exactly one more ask"
[[ $(grep '^GET /chat?' "$work/origin.log" | sort -u | wc -l) == 2 ]] || fail "the second ask reused the first one's cid"

finish
