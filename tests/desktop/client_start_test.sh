#!/usr/bin/env bash
# The real client under Xvfb and a private session bus: it starts and logs, a second start hands
# over and exits 0 while the first keeps running.
set -euo pipefail
id=$(sed -n 's/.*VL_IDENTIFIER = "\(.*\)";/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")
work=$(mktemp -d /tmp/vl-client-start.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
out="$work/client.log"
logs=("$out")
start_client "$out"
wait_until 10 owns_name "$id" || give_up "the first start never owned $id"

rc=0
timeout "$(bound 20)" "$VL_CLIENT_BIN" "velmora://open/chat" "not-a-link" >/dev/null 2>&1 || rc=$?
[[ $rc == 0 ]] || fail "second start exited $rc"
kill -0 "$pid" || fail "the first start ended"

line='^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[velmora_desktop_lib(::[a-z_:]+)?\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] '
wait_for "$out" "$line" || fail "no log line on stdout"
log="${XDG_DATA_HOME:-$HOME/.local/share}/$id/logs/Velmora.log"
wait_for "$log" "$line" || fail "no log line in $log"
finish
