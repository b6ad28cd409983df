#!/usr/bin/env bash
# The client's start with Ctrl+Shift+Space held by another program: one warning
# "quick-ask hotkey not registered: ..." at start-up, and the client goes on running.
set -euo pipefail
client=${VL_CLIENT_BIN:?}
holder="$VL_BINARY_DIR/tests/desktop_native_shortcut_test"
work=$(mktemp -d /tmp/vl-quick-ask.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- client log"; cat "$work/client.log" 2>/dev/null || true; exit 1; }
wait_for() {  # wait_for FILE PATTERN [SECONDS]
  local file=$1 pattern=$2 limit=${3:-20}
  for _ in $(seq $((limit * 10))); do
    grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line matching '$pattern' in $file within ${limit}s"
}

VL_NATIVE_CHILD=hold "$holder" --gtest_filter=Child.Run > "$work/holder.log" 2>&1 &
pids+=($!)
wait_for "$work/holder.log" '^held$'

"$client" > "$work/client.log" 2>&1 &
client_pid=$!
pids+=("$client_pid")
wait_for "$work/client.log" '\[velmora_desktop_lib::shell::native\]\[WARN\] quick-ask hotkey not registered: .+'
sleep 2
kill -0 "$client_pid" 2>/dev/null || fail "the client ended after the failed registration"
[[ $(grep -c 'quick-ask hotkey not registered' "$work/client.log") == 1 ]] || fail "more than one warning"
echo PASS
