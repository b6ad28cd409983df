#!/usr/bin/env bash
# Server redirects of window main to another origin, against the local HTTPS stand-in for the web
# application's origin (tests/support/https_namespace.sh), where other.example is served by the
# same stand-in: a request the web view makes there shows in its log. A recording handler stands
# in for the default browser.
#
# Shows: the web view never requests the outside address a redirect names. The client's own
# start-up load redirected elsewhere, and a link the user clicks through a redirect, hand the
# address to the handler; a move of the page's own script, or of its sandboxed frame
# (allow-scripts allow-top-navigation), through a redirect is refused and logged, the page stays,
# and the handler gets nothing.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"

work=$(mktemp -d /tmp/vl-external-redirects.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work"/client-{start,page}.log "$work/origin.log" "$work/opened")

set_up_origin_namespace "$work" other.example
record_opened "$work/opened"

# --- The start-up load, redirected elsewhere -------------------------------------------------------
start_origin "$work" /start-out || give_up "the origin stand-in did not start"
: > "$work/origin.log"
start_client "$work/client-start.log"
expect "$work/opened" '^https://other\.example/startup-landing\?code=one-time$' 60
sleep 1  # room for a late request, which must not come
grep -q '^GET /startup-landing' "$work/origin.log" && fail "the web view requested the start-up redirect's target"
stop_client
stop_origin

# --- The page's moves through redirects ----------------------------------------------------------
: > "$work/opened"
start_origin "$work" /redirects || give_up "the origin stand-in did not start"
: > "$work/origin.log"
start_client "$work/client-page.log"
log="$work/client-page.log"
expect "$work/origin.log" '^GET /ready-for-click$' 60
for step in sandboxed script; do
  grep -q "^GET /still-here?after=$step&at=/\$" "$work/origin.log" || fail "the page did not stay after the move ($step)"
done
# The two refusals log the same line back to back, which the log writes once.
grep -q 'blocked navigation to https://other\.example$' "$log" || fail "the refused redirects were not logged"
wid=$(main_window)
[[ -n "$wid" ]] || give_up "window main is not on the screen"
xdotool mousemove --window "$wid" 300 300 click 1
expect "$work/opened" '^https://other\.example/clicked-landing$'
sleep 1
[[ $(cat "$work/opened") == "https://other.example/clicked-landing" ]] \
  || fail "the handler was handed other addresses than the clicked one, once"
grep -E '^GET /(sandboxed|script|clicked)-landing' "$work/origin.log" \
  && fail "the web view requested a redirect's outside target"
stop_client
finish
