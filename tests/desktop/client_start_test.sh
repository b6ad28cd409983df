#!/usr/bin/env bash
# The real client under Xvfb and a private session bus: it starts and logs, a second start hands
# over and exits 0 while the first keeps running.
set -euo pipefail
id=$(sed -n 's/.*VL_IDENTIFIER = "\(.*\)";/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")
out=$(mktemp)
"$VL_CLIENT_BIN" >"$out" 2>&1 &
first=$!
trap 'kill $first 2>/dev/null || true; rm -f "$out"' EXIT

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$id" 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 200); do has_owner && break; sleep 0.05; done
has_owner || { echo "the first start never owned $id"; cat "$out"; exit 1; }

rc=0
timeout 20 "$VL_CLIENT_BIN" "velmora://open/chat" "not-a-link" >/dev/null 2>&1 || rc=$?
[[ $rc == 0 ]] || { echo "second start exited $rc"; exit 1; }
kill -0 "$first" || { echo "the first start ended"; cat "$out"; exit 1; }

line='^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[velmora_desktop_lib(::[a-z_:]+)?\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] '
grep -Eq "$line" "$out" || { echo "no log line on stdout"; cat "$out"; exit 1; }
log="${XDG_DATA_HOME:-$HOME/.local/share}/$id/logs/Velmora.log"
for _ in $(seq 100); do [[ -s "$log" ]] && break; sleep 0.05; done
grep -Eq "$line" "$log" || { echo "no log line in $log"; exit 1; }
echo ok
