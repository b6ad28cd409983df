#!/usr/bin/env bash
# A link on the first start's command line while the web application's origin (a local HTTPS
# stand-in, in the namespaces of tests/support/https_namespace.sh) does not answer: window main
# shows the offline page, which keeps trying the origin.
#
# Shows: the link does not replace the offline page (whose retries go on), and once the origin
# answers, window main loads the link's page, not the origin's root.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"

work=$(mktemp -d /tmp/vl-offline-link.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log" "$work/origin.log")

set_up_origin_namespace "$work"
"$VL_CLIENT_BIN" velmora://open/settings > "$work/client.log" 2>&1 &
pid=$!
# Nothing listens at the origin: the start-up probe finds nothing and main shows the offline page.
[[ -n "$(main_window 60)" ]] || give_up "window main is not on the screen"
sleep 1  # the link is handled once main exists
start_origin "$work" || give_up "the origin stand-in did not start"
# The offline page retries every 15 s.
expect "$work/origin.log" '^GET /settings$' 60
grep -q '^GET /$' "$work/origin.log" && fail "window main loaded the origin's root, not the link's page"
stop_client
finish
