#!/usr/bin/env bash
# The client's start with Ctrl+Shift+Space held by another program: one warning
# "quick-ask hotkey not registered: ..." at start-up, and the client goes on running.
set -euo pipefail
: "${VL_CLIENT_BIN:?}"
holder="$VL_BINARY_DIR/tests/desktop_native_shortcut_test"
work=$(mktemp -d /tmp/vl-quick-ask.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log")

VL_NATIVE_CHILD=hold "$holder" --gtest_filter=Child.Run > "$work/holder.log" 2>&1 &
wait_for "$work/holder.log" '^held$' || give_up "the other program did not take the key combination"

start_client "$work/client.log"
wait_for "$work/client.log" '\[velmora_desktop_lib::shell::native\]\[WARN\] quick-ask hotkey not registered: .+' \
  || fail "no warning of the failed registration"
# Window main comes once set-up is over, so start-up went on past the failed registration.
[[ -n "$(main_window 60)" ]] || fail "window main did not come after the failed registration"
kill -0 "$pid" 2>/dev/null || fail "the client ended after the failed registration"
[[ $(grep -c 'quick-ask hotkey not registered' "$work/client.log") == 1 ]] || fail "not exactly one warning"

finish
