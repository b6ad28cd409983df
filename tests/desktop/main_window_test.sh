#!/usr/bin/env bash
# Window main against a local HTTPS stand-in for the web application's origin.
#
# The client is the one this build made, with its own origin setting (VL_APP_ORIGIN). The test
# runs in the namespaces of tests/support/https_namespace.sh, where the origin's host is
# 127.0.0.1 and a certificate authority made there is the only one trusted; the stand-in
# (tests/support/https_origin.py) listens on the origin's own port. No switch of the client's is
# needed, and nothing can reach another host. A recording handler (a desktop entry for
# x-scheme-handler/https in the session's XDG data dir) stands in for the default browser.
#
# Shows: window main loads the origin with __VL_DESKTOP__ and data-surface="desktop" in the top
# frame and neither in an iframe; a Blocked navigation is refused and logged with scheme and host
# only, and so is an External one the page makes unprompted; a new window the top frame asks for,
# by script or by a click, goes to the handler when external (once) and is refused and logged when
# in-app, while one an iframe asks for by script opens nothing; a second start
# with velmora://open/settings navigates main to /settings, one with a malformed in-app path is
# refused; frames never hand an address to the handler (iframes of another origin, a mailto:
# iframe, a same-origin iframe that moves itself elsewhere, one redirected elsewhere), nor does the
# page's own script through a server's redirect (the page stays, also when the host is
# unreachable), while a clicked link still goes there; with the origin down the offline page shows,
# and retry_connect moves to the origin once it answers.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"
client=${VL_CLIENT_BIN:?}

work=$(mktemp -d /tmp/vl-main-window.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work"/client-{up,second,frames,down}.log "$work/origin.log" "$work/opened")

set_up_origin_namespace "$work" other.example

record_opened "$work/opened"

# --- Origin up -------------------------------------------------------------------------------
start_origin "$work" || give_up "the origin stand-in did not start"
: > "$work/origin.log"
start_client "$work/client-up.log"

expect "$work/origin.log" '^GET /report\?frame=top&'
expect "$work/origin.log" '^GET /report\?frame=iframe&'
grep -q '^GET /report?frame=top&desktop=object&surface=desktop&caps=11$' "$work/origin.log" \
  || fail "the top frame lacks the bridge global or the data-surface mark"
grep -q '^GET /report?frame=iframe&desktop=undefined&surface=null$' "$work/origin.log" \
  || fail "the iframe got the bridge global or the data-surface mark"

expect "$work/origin.log" '^GET /attempts-done'
log="$work/client-up.log"
expect "$log" "blocked navigation to http://$host\$"
grep 'blocked navigation' "$log" | grep -Eq 'blocked-path|secret' && fail "a refused navigation was logged with its path or query"
expect "$log" 'blocked navigation to https://external\.example$'

# New windows by script: the top frame's reach the policy, the iframe's open nothing.
expect "$log" "blocked new window to https://$host\$"
expect "$work/opened" '^https://external\.example/unprompted$'
expect "$work/origin.log" '^GET /frame-opened'
# And by a click on a link.
blocked_new_windows_at_least() { (($(logged_times "$log" "blocked new window to https://$host\$") >= $1)); }
wid=$(velmora_window 20)
[[ -n "$wid" ]] || give_up "window main is not on the screen"
xdotool mousemove --window "$wid" 300 300 click 1
wait_until 20 blocked_new_windows_at_least 2 \
  || give_up "the clicked in-app new window was not refused and logged"
expect "$work/origin.log" '^GET /clicked'
xdotool mousemove --window "$wid" 300 300 click 1
expect "$work/opened" '^https://external\.example/popup$'
sleep 0.5
[[ $(grep -c popup "$work/opened") == 1 ]] || fail "an external new window was handed to the system more than once"
grep 'blocked new window' "$log" | grep -q secret && fail "a refused new window was logged with its query"
grep -Eq 'in-app-(new-window|unprompted)' "$work/origin.log" && fail "an in-app address asked for in a new window was loaded"
grep -q 'from-frame' "$work/opened" && fail "an iframe's new window by script was handed to the system"
grep -q 'blocked-path' "$work/origin.log" && fail "the blocked address was loaded"
grep -q 'external\.example/ext-path' "$work/opened" && fail "the page's unprompted move was handed to the system"

# A second start with a deep link: handed to the first instance, which navigates main to
# /settings (twice in a row: once for the open-URL event, once for the command line; the web view
# may fold the two into one load); the second process ends with 0.
"$client" velmora://open/settings > "$work/client-second.log" 2>&1 || fail "the second start did not end with 0"
expect "$work/origin.log" '^GET /settings$'

# Bad input on a second start: a path that leaves the origin, and a link for another host.
"$client" 'velmora://open//evil.example/x' > /dev/null 2>&1 || fail "the second start did not end with 0"
expect "$log" 'refused malformed in-app path'
"$client" --flag 'velmora://elsewhere/x' > /dev/null 2>&1 || fail "the second start did not end with 0"
expect "$log" 'ignored deep link for host Some\("elsewhere"\)'
grep -q 'evil.example' "$work/origin.log" && fail "a malformed deep link was loaded"
stop_client

# --- Frames ------------------------------------------------------------------------------------
# Only the top frame may hand an address to the system. Frames of another origin, a mailto:
# frame, a same-origin frame moving itself elsewhere and a frame redirected elsewhere are refused
# in place and logged; so are the top frame's unprompted moves by script, straight or through a
# server's redirect, while the page stays (no reload, no error page, also for an unreachable
# host). A clicked link goes to the system.
stop_origin
: > "$work/opened"
start_origin "$work" /frames || give_up "the origin stand-in did not start"
: > "$work/origin.log"
start_client "$work/client-frames.log"
log="$work/client-frames.log"
expect "$work/origin.log" '^GET /frames-state'
grep -q '^GET /frames-state?blank=22&moving=/self-moving$' "$work/origin.log" \
  || fail "a refused frame did not stay where it was"
[[ -s "$work/opened" ]] && fail "a frame handed an address to the system"
expect "$log" 'blocked navigation to mailto://$'
grep 'blocked navigation' "$log" | grep -Eq 'frame-|moved|someone' && fail "a refused frame was logged with its path"
grep -q '^GET /other-frame' "$work/origin.log" && fail "a frame of another origin was requested"

expect "$work/origin.log" '^GET /ready-for-click$'
for step in script redirect unreachable; do
  grep -q "^GET /still-here?after=$step&at=/\$" "$work/origin.log" || fail "the page did not stay after the move ($step)"
done
[[ $(grep -c '^GET /$' "$work/origin.log") == 1 ]] || fail "the page was loaded again"
grep -q '^GET /top-script' "$work/origin.log" && fail "the top frame's unprompted move was loaded"
grep -q '^GET /redirected' "$work/origin.log" && fail "the web view requested a redirect's outside target"
[[ $(logged_times "$log" 'blocked navigation to https://other\.example$') -ge 24 ]] \
  || fail "the refused loads were not each logged"
wid=$(velmora_window 20)
[[ -n "$wid" ]] || give_up "window main is not on the screen"
xdotool mousemove --window "$wid" 300 300 click 1
expect "$work/opened" '^https://other\.example/clicked-link$'
sleep 1
[[ $(cat "$work/opened") == "https://other.example/clicked-link" ]] \
  || fail "the system was handed other addresses than the clicked link, once"
grep -q '^GET /clicked-link' "$work/origin.log" && fail "the clicked link was loaded in the window"
stop_client

# --- Origin down at start ----------------------------------------------------------------------
stop_origin
: > "$work/origin.log"
start_client "$work/client-down.log"
# Window main is built once the start-up probe has ended: with nothing listening, the probe found
# nothing and main shows the offline page.
[[ -n "$(main_window 60)" ]] || give_up "window main is not on the screen"
start_origin "$work" || give_up "the origin stand-in did not start"
# The offline page calls retry_connect every 15 s: its probe now succeeds and main moves to the
# origin. Only the offline page's script calls retry_connect, so the load of / shows both.
expect "$work/origin.log" '^GET /report\?frame=top&desktop=object&surface=desktop' 60
grep -q '^HEAD /manifest.json' "$work/origin.log" || fail "no probe before the move to the origin"
stop_client
finish
