#!/usr/bin/env bash
# A link clicked while the client starts: the web application's origin (a local HTTPS stand-in, in
# the namespaces of tests/support/https_namespace.sh) answers the client's start-up probe 3.5 s
# late, and window main is made only once the probe has ended. A second start with
# velmora://open/settings comes as soon as the first owns its name on the bus, before window main
# exists (on a machine too busy for that, the start is tried again).
#
# Shows: the second start ends with 0, and window main, once made, ends on /settings.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"
client=${VL_CLIENT_BIN:?}
id=$(sed -n 's/.*VL_IDENTIFIER = "\(.*\)";/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")

work=$(mktemp -d /tmp/vl-start-link.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log" "$work/second.log" "$work/origin.log")

set_up_origin_namespace "$work"
start_origin "$work" /plain 3.5 || give_up "the origin stand-in did not start"
# start_during_start: the client, and the second start as soon as the client owns its name (ahead
# of the other programs of a busy machine); fails when window main existed before the second
# start ended, which a busy machine can make.
start_during_start() {
  : > "$work/origin.log"
  start_client "$work/client.log"
  wait_until 20 owns_name "$id" || give_up "the first start never owned $id"
  nice -n -10 "$client" velmora://open/settings > "$work/second.log" 2>&1 || fail "the second start did not end with 0"
  ! xdotool search --all --pid "$pid" --name '^Velmora$' > /dev/null 2>&1
}
name_free() { ! owns_name "$id"; }
tries=0
until start_during_start; do
  stop_client
  wait_until 20 name_free || give_up "$id stayed taken after the client ended"
  ((++tries < 5)) || give_up "window main existed before the second start ended, $tries times: nothing was tested"
done

expect "$work/origin.log" '^GET /settings$' 30
sleep 2  # room for a later load, which must not come
[[ $(grep -E '^GET /(settings)?$' "$work/origin.log" | tail -1) == "GET /settings" ]] \
  || fail "window main did not end on /settings"
stop_client
finish
