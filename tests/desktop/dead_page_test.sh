#!/usr/bin/env bash
# A page whose web process dies, in the running client: window main shows the web application's
# origin (a local HTTPS stand-in, in the namespaces of tests/support/https_namespace.sh), and the
# web processes under the client are killed as the kernel's out-of-memory killer would.
#
# Shows: the death is logged as an ERROR with its reason and the page is loaded again; a second
# death within the minute is logged and the window left alone (no second load, no loop); then
# View > Reload (Ctrl+R) brings the dead page back.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"
: "${VL_CLIENT_BIN:?}"

work=$(mktemp -d /tmp/vl-dead-page.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log" "$work/origin.log")

# web_processes: the pids of the web processes the client in `pid` started, at any depth (the
# web process sandbox puts processes between them).
web_processes() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$pid" '
    { parent[$1] = $2; name[$1] = $3 }
    END {
      for (p in parent) {
        q = p
        while (q in parent && q != root && q > 1) q = parent[q]
        if (q == root && name[p] == "WebKitWebProces") print p
      }
    }'
}
# kill_web_processes: kills them all at once, as SIGKILL (out of memory, a crash) would.
kill_web_processes() {
  local pids
  pids=$(web_processes)
  [[ -n "$pids" ]] || { fail "the client has no web process to kill"; return; }
  kill -KILL $pids
}
loads() { grep -c '^GET /$' "$work/origin.log" || true; }
loads_reach() { (($(loads) >= $1)); }

set_up_origin_namespace "$work"
start_origin "$work" /plain || give_up "the origin stand-in did not start"
: > "$work/origin.log"
start_client "$work/client.log"
wait_until 30 loads_reach 1 || give_up "window main did not load the origin"
main=$(main_window)
[[ -n "$main" ]] || give_up "window main is not on the screen"

# The first death: logged with its reason, and the page comes back.
kill_web_processes
wait_for "$work/client.log" '\[ERROR\] the web process of window main crashed; its page is loaded again$' \
  || fail "the dead page was not logged as an ERROR with its reason"
if wait_until 20 loads_reach 2; then
  # The second death within the minute: logged, and the page stays dead.
  kill_web_processes
  wait_for "$work/client.log" \
    '\[ERROR\] the web process of window main crashed again within a minute; the window stays blank until it is reloaded$' \
    || fail "the second death was not logged"
  sleep 3  # room for a load that must not come
  [[ $(loads) == 2 ]] || fail "the page was loaded again after a second death within a minute"
else
  fail "the page was not loaded again after its web process died"
fi

# View > Reload on the dead page, by its accelerator.
before=$(loads)
xdotool windowfocus --sync "$main"
xdotool key ctrl+r
wait_until 20 loads_reach $((before + 1)) || fail "View > Reload did not bring the dead page back"
stop_client
finish
