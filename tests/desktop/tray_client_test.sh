#!/usr/bin/env bash
# The real client's tray: installed only when VL_CAPTURE_V2_ENABLED is exactly "1"; its item
# waits on the bus for a tray host's watcher that starts later, and registers again when the
# watcher restarts; its menu is exported over D-Bus, and its Quit item ends the client with 0.
set -euo pipefail
id=$(sed -n 's/.*VL_IDENTIFIER = "\(.*\)";/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")
work=$(mktemp -d /tmp/vl-tray.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
out="$work/client.log"
registered="$work/registered"
: > "$registered"
logs=("$out" "$registered")
watcher=

# start VALUE: the client with VL_CAPTURE_V2_ENABLED=VALUE, once it owns its name on the bus.
start() {
  VL_CAPTURE_V2_ENABLED=$1 start_client "$out"
  wait_until 10 owns_name "$id" || give_up "the client never owned $id"
}
tray_item() { busctl --user tree --list "$id" 2>/dev/null | grep -E '^/StatusNotifierItem/[^/]+$' || true; }
has_tray_item() { [[ -n "$(tray_item)" ]]; }
start_watcher() {
  /usr/bin/python3 "$VL_SOURCE_DIR/tests/support/tray_watcher.py" "$registered" &
  watcher=$!
}
stop_watcher() {
  kill "$watcher" 2>/dev/null || give_up "the tray watcher had ended"
  wait "$watcher" 2>/dev/null || true
  watcher=
}
# Waits until the watcher's log has N registrations, each of the client's item.
wait_registrations() {
  local n=$1 owner
  owner=$(busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetNameOwner s "$id" \
    | sed 's/^s "\(.*\)"$/\1/')
  wait_until 20 registrations_reach "$n" || true
  local want=""
  for _ in $(seq "$n"); do want+="$owner $item"$'\n'; done
  [[ "$(cat "$registered")"$'\n' == "$want" ]] || give_up "registrations other than $n of $owner $item"
}
registrations_reach() { (($(wc -l <"$registered") >= $1)); }

# Switched off: no tray, and the info line.
for value in "" "true" "01" " 1" "1 "; do
  start "$value"
  wait_for "$out" "\[velmora_desktop_lib::tray\]\[INFO\] tray: VL_CAPTURE_V2_ENABLED not set — skipping tray install" \
    || give_up "no skip line for '$value'"
  has_tray_item && give_up "a tray for '$value'"
  stop_client
done

# Switched on with no tray host: the item is exported all the same, and one line says so.
start 1
wait_until 20 has_tray_item || give_up "no tray item"
item=$(tray_item)
no_watcher="\[velmora_desktop_lib::tray\]\[INFO\] tray: no status notifier watcher on the session bus"
wait_for "$out" "$no_watcher" && [[ $(grep -c "$no_watcher" "$out") == 1 ]] \
  || fail "not one line on the missing watcher"

# A watcher that starts later gets the item, and so does the same watcher started again.
start_watcher
wait_registrations 1
[[ $(busctl --user get-property "$id" "$item" org.kde.StatusNotifierItem Id) == 's "vl-capture-tray"' ]] \
  || fail "the item's Id"
stop_watcher
start_watcher
wait_registrations 2
grep -q "tray: the status notifier watcher did not take the item" "$out" && fail "the watcher did not take the item"

# The tray's menu as a tray host reads it.
menu=$(busctl --user get-property "$id" "$item" org.kde.StatusNotifierItem Menu | sed 's/^o "\(.*\)"$/\1/')
layout=$(busctl --user --json=short call "$id" "$menu" com.canonical.dbusmenu GetLayout iias 0 -- -1 0)
labels=$(python3 -c '
import json, sys
root = json.loads(sys.argv[1])["data"][1]
def walk(node, depth):
    for child in node[2]:
        _, props, _ = child["data"]
        if props.get("visible", {}).get("data", True) is False: continue
        label = "---" if props.get("type", {}).get("data") == "separator" else props.get("label", {}).get("data", "")
        if props.get("enabled", {}).get("data", True) is False: label += " [disabled]"
        print("  " * depth + label)
        walk(child["data"], depth + 1)
walk(root, 0)
' "$layout")
expected=$'Show / Hide capture panel\nStart capture\nVoice note\nRecent meetings\n  No recent meetings [disabled]\n---\nSettings…\nQuit'
[[ "$labels" == "$expected" ]] || give_up "tray menu:"$'\n'"$labels"

quit=$(python3 -c '
import json, sys
for child in json.loads(sys.argv[1])["data"][1][2]:
    if child["data"][1].get("label", {}).get("data") == "Quit": print(child["data"][0])
' "$layout")
busctl --user call "$id" "$menu" com.canonical.dbusmenu Event isvu "$quit" clicked i 0 0 >/dev/null
rc=0
timeout "$(bound 20)" tail --pid="$pid" -f /dev/null || give_up "Quit did not end the client"
wait "$pid" || rc=$?
pid=
[[ $rc == 0 ]] || fail "the client exited $rc after Quit"
finish
