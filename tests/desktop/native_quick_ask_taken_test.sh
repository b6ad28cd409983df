#!/usr/bin/env bash
# The client's start with Ctrl+Shift+Space held by another program: one warning
# "quick-ask hotkey not registered: ..." at start-up, and the client goes on running.
set -euo pipefail
client=${VL_CLIENT_BIN:?}
holder="$VL_BINARY_DIR/tests/desktop_native_shortcut_test"
work=$(mktemp -d /tmp/vl-quick-ask.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
holder_pid=
trap 'stop_client; [[ -n "$holder_pid" ]] && kill "$holder_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

VL_NATIVE_CHILD=hold "$holder" --gtest_filter=Child.Run > "$work/holder.log" 2>&1 &
holder_pid=$!
wait_for "$work/holder.log" '^held$' || { fail "the other program did not take the key combination"; exit 1; }

"$client" > "$work/client.log" 2>&1 &
pid=$!
wait_for "$work/client.log" '\[velmora_desktop_lib::shell::native\]\[WARN\] quick-ask hotkey not registered: .+' \
  || fail "no warning of the failed registration"
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the client ended after the failed registration"
[[ $(grep -c 'quick-ask hotkey not registered' "$work/client.log") == 1 ]] || fail "not exactly one warning"

if ((failures > 0)); then
  echo "--- client log"; cat "$work/client.log"
  exit 1
fi
echo PASS
