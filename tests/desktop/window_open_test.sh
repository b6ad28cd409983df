#!/usr/bin/env bash
# Requests for a new window that a page's own script makes, without a click, in window main against
# the local HTTPS stand-in of the origin (tests/support/https_origin.py, page /named-targets; see
# main_window_test.sh for the namespaces and the recording handler in place of the browser).
#
# Shows: a target that names the page itself loads in the page; one that names a frame whose name
# the page cannot read (a sandboxed iframe) loads in that frame; a target that names nothing still
# reaches the new-window policy (an external address goes to the handler); an address handed over
# is passed up to 32 KiB, and one longer is refused unread and logged as "blocked new window to
# ://", also one of 2 MiB of international labels sent straight to the relay.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"

work=$(mktemp -d /tmp/vl-window-open.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
log="$work/client.log"
logs=("$log" "$work/origin.log")

set_up_origin_namespace "$work"
record_opened "$work/opened"
start_origin "$work" /named-targets || give_up "the origin stand-in did not start"
: > "$work/origin.log"
start_client "$log"

expect "$work/origin.log" '^GET /opens-done$' 60
expect "$work/origin.log" '^GET /into-boxed$'
expect "$work/origin.log" '^GET /self-named$'
expect "$work/opened" '^https://external\.example/not-a-frame$'
expect "$log" 'blocked new window to ://$'
sleep 1

at_bound="https://external.example/$(printf 'a%.0s' $(seq $((32 * 1024 - 25))))"
printf '%s\n' "$at_bound" https://external.example/not-a-frame | diff -q - "$work/opened" > /dev/null \
  || fail "the handler was not handed exactly the address of 32 KiB and the unnamed window's"
grep -q 'could not open external url' "$log" && fail "an over-long address went to the system"
grep -q "blocked new window to https://$host" "$log" && fail "a request for a named frame or the page itself was refused"
stop_client
finish
