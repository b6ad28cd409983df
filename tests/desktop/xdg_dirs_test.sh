#!/usr/bin/env bash
# The real client with relative XDG folder variables: the XDG rules make them invalid, so the
# client removes them at start and keeps its log and its data folder (the web view's data, the
# installation id) and cache folder in the defaults under $HOME; nothing of the process (the web
# process's caches included) is made under the folder it was started from.
set -euo pipefail

# In a network namespace of its own (root): the client's start-up probe reaches no other host.
if [[ -z "${VL_IN_NAMESPACE:-}" ]]; then
  exec unshare -n env VL_IN_NAMESPACE=1 bash "$0" "$@"
fi
: "${VL_CLIENT_BIN:?}" "${VL_BINARY_DIR:?}" "${HOME:?}"

ident=$(sed -n 's/.*VL_IDENTIFIER = "\([^"]*\)".*/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")
work=$(mktemp -d)
source "$(dirname "$0")/../support/client_test.sh"
logs=("$work/out")

mkdir "$work/start"
cd "$work/start"
XDG_DATA_HOME=reldata XDG_CACHE_HOME=relcache XDG_CONFIG_HOME=relconfig XDG_STATE_HOME=relstate \
  "$VL_CLIENT_BIN" >"$work/out" 2>&1 &
pid=$!
[[ -n "$(main_window 60)" ]] || give_up "start-up did not reach window main"
data="$HOME/.local/share/$ident" cache="$HOME/.cache/$ident"
wait_until 20 test -s "$data/logs/Velmora.log" || fail "no log file in $data/logs"
wait_until 20 test -d "$data/webview" || fail "no web view data in $data"
wait_until 20 test -d "$cache/webview" || fail "no web view cache in $cache"
# The installation id is made with the first update check, 45 s after start.
wait_until 90 test -s "$data/install-id" || fail "no installation id in $data"
stop_client
made=$(cd "$work/start" && find . -mindepth 1 | head -20)
[[ -z "$made" ]] || fail "made under the folder the client was started from: $made"

finish
