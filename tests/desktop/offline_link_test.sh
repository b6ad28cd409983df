#!/usr/bin/env bash
# A link on the first start's command line while the web application's origin (a local HTTPS
# stand-in, in the namespaces of tests/support/https_namespace.sh) cannot be reached: at first a
# listener on the origin's port answers every connection with bytes that are no TLS and closes it
# (the test counts them), so window main shows the offline page; then the stand-in takes the port.
#
# Shows: the link does not replace the offline page, whose retries (every 15 s) go on after the
# start-up probe and the link's own retry, and once the origin answers, window main loads the
# link's page, not the origin's root.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"

work=$(mktemp -d /tmp/vl-offline-link.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log" "$work/origin.log" "$work/down.log")

set_up_origin_namespace "$work"
: > "$work/down.log"
/usr/bin/python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    c.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
    c.close()
    with open(sys.argv[2], "a") as log:
        log.write("connection\n")
' "$port" "$work/down.log" &
down_pid=$!
connections_at_least() { (($(wc -l < "$work/down.log") >= $1)); }

"$VL_CLIENT_BIN" velmora://open/settings > "$work/client.log" 2>&1 &
pid=$!
# The start-up probe, the link's retry, then a retry of the offline page's.
wait_until 60 connections_at_least 3 || give_up "the client stopped trying the origin: the offline page is gone"
kill "$down_pid"
wait "$down_pid" 2>/dev/null || true
start_origin "$work" || give_up "the origin stand-in did not start"
expect "$work/origin.log" '^GET /settings$' 60
grep -q '^GET /$' "$work/origin.log" && fail "window main loaded the origin's root, not the link's page"
stop_client
finish
