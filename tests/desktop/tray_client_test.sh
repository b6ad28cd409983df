#!/usr/bin/env bash
# The real client's tray: installed only when VL_CAPTURE_V2_ENABLED is exactly "1"; its item
# waits on the bus for a tray host's watcher that starts later, and registers again when the
# watcher restarts; its menu is exported over D-Bus, and its Quit item ends the client with 0.
set -euo pipefail
id=$(sed -n 's/.*VL_IDENTIFIER = "\(.*\)";/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")
out=$(mktemp)
registered=$(mktemp)
pid=
watcher=
trap '[[ -n "$pid" ]] && kill $pid 2>/dev/null; [[ -n "$watcher" ]] && kill $watcher 2>/dev/null; rm -f "$out" "$registered"' EXIT

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$id" 2>/dev/null | grep -q 'boolean true'
}
start() {
  "$@" "$VL_CLIENT_BIN" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 200); do has_owner && break; sleep 0.05; done
  has_owner || { echo "the client never owned $id"; cat "$out"; exit 1; }
}
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; }
tray_item() { busctl --user tree --list "$id" 2>/dev/null | grep -E '^/StatusNotifierItem/[^/]+$' || true; }
start_watcher() {
  /usr/bin/python3 "$VL_SOURCE_DIR/tests/support/tray_watcher.py" "$registered" &
  watcher=$!
}
stop_watcher() { kill "$watcher"; wait "$watcher" 2>/dev/null || true; watcher=; }
# Waits until the watcher's log has N registrations, each of the client's item.
wait_registrations() {
  local n=$1 owner
  owner=$(busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetNameOwner s "$id" \
    | sed 's/^s "\(.*\)"$/\1/')
  for _ in $(seq 100); do [[ $(wc -l <"$registered") -ge $n ]] && break; sleep 0.05; done
  local want=""
  for _ in $(seq "$n"); do want+="$owner $item"$'\n'; done
  [[ "$(cat "$registered")"$'\n' == "$want" ]] || { echo "registrations:"; cat "$registered"; echo "wanted $n of $owner $item"; exit 1; }
}

# Switched off: no tray, and the info line.
for value in "" "true" "01" " 1" "1 "; do
  start env VL_CAPTURE_V2_ENABLED="$value"
  for _ in $(seq 40); do grep -q "skipping tray install" "$out" && break; sleep 0.05; done
  grep -q "\[velmora_desktop_lib::tray\]\[INFO\] tray: VL_CAPTURE_V2_ENABLED not set — skipping tray install" "$out" \
    || { echo "no skip line for '$value'"; cat "$out"; exit 1; }
  [[ -z "$(tray_item)" ]] || { echo "a tray for '$value'"; exit 1; }
  stop
done

# Switched on with no tray host: the item is exported all the same, and one line says so.
start env VL_CAPTURE_V2_ENABLED=1
item=
for _ in $(seq 100); do item=$(tray_item); [[ -n "$item" ]] && break; sleep 0.05; done
[[ -n "$item" ]] || { echo "no tray item"; cat "$out"; exit 1; }
no_watcher="\[velmora_desktop_lib::tray\]\[INFO\] tray: no status notifier watcher on the session bus"
for _ in $(seq 100); do grep -q "$no_watcher" "$out" && break; sleep 0.05; done
[[ $(grep -c "$no_watcher" "$out") == 1 ]] || { echo "not one line on the missing watcher"; cat "$out"; exit 1; }

# A watcher that starts later gets the item, and so does the same watcher started again.
start_watcher
wait_registrations 1
[[ $(busctl --user get-property "$id" "$item" org.kde.StatusNotifierItem Id) == 's "vl-capture-tray"' ]] \
  || { echo "the item's Id"; exit 1; }
stop_watcher
start_watcher
wait_registrations 2
grep -q "tray: the status notifier watcher did not take the item" "$out" && { cat "$out"; exit 1; }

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
[[ "$labels" == "$expected" ]] || { echo "tray menu:"; echo "$labels"; exit 1; }

quit=$(python3 -c '
import json, sys
for child in json.loads(sys.argv[1])["data"][1][2]:
    if child["data"][1].get("label", {}).get("data") == "Quit": print(child["data"][0])
' "$layout")
busctl --user call "$id" "$menu" com.canonical.dbusmenu Event isvu "$quit" clicked i 0 0 >/dev/null
rc=0
timeout 20 tail --pid="$pid" -f /dev/null || { echo "Quit did not end the client"; exit 1; }
wait "$pid" || rc=$?
pid=
[[ $rc == 0 ]] || { echo "the client exited $rc after Quit"; cat "$out"; exit 1; }
echo ok
