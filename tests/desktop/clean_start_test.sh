#!/usr/bin/env bash
# The real client started from an odd environment, as a launcher or a shell script may leave it,
# with window main on the web application's origin (a local HTTPS stand-in, in the namespaces of
# tests/support/https_namespace.sh), whose page hands an outside address to the system:
#   - relative XDG variables, with a mimeapps.list and a desktop entry under the folder it was
#     started from: the address goes to the user's default handler, never to that folder's;
#   - the program the address is handed to gets no ignored signal from the client (its SigIgn
#     mask has no SIGXFSZ and no SIGPIPE bit);
#   - stdout closed: descriptor 1 is /dev/null, and the client runs as usual.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"
: "${VL_CLIENT_BIN:?}"

work=$(mktemp -d /tmp/vl-clean-start.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log" "$work/origin.log" "$work/opened" "$work/sigign")

set_up_origin_namespace "$work"
start_origin "$work" || give_up "the origin stand-in did not start"
# The user's default handler: records the address and the signals it was started with ignored.
record_opened "$work/opened"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\ngrep "^SigIgn:" /proc/self/status >> %s\n' \
  "$work/opened" "$work/sigign" > "$work/record.sh"

# A handler of the start folder, named by relative XDG variables of every kind; it records the
# same way.
start="$work/start"
mkdir -p "$start/relconfig" "$start/reldata/applications"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\ngrep "^SigIgn:" /proc/self/status >> %s\n' \
  "$work/wrongly-opened" "$work/sigign" > "$work/wrong.sh"
chmod +x "$work/wrong.sh"
cat > "$start/reldata/applications/vl-wrong.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Wrong
Exec=$work/wrong.sh %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;
NoDisplay=true
DESKTOP
printf '[Default Applications]\nx-scheme-handler/https=vl-wrong.desktop\nx-scheme-handler/http=vl-wrong.desktop\n' \
  > "$start/relconfig/mimeapps.list"
cp "$start/relconfig/mimeapps.list" "$start/reldata/applications/mimeapps.list"
before=$(cd "$start" && find . | sort)

cd "$start"
XDG_CONFIG_HOME=relconfig XDG_DATA_HOME=reldata XDG_CACHE_HOME=relcache XDG_STATE_HOME=relstate \
  XDG_DATA_DIRS=reldata:/usr/local/share:/usr/share XDG_CONFIG_DIRS=relconfig:/etc/xdg \
  "$VL_CLIENT_BIN" >&- 2>"$work/client.log" &
pid=$!
cd /

wait_until 60 test -s "$work/sigign" || give_up "no address handed to any handler within 60 s"
[[ ! -e "$work/wrongly-opened" ]] || fail "the start folder's handler was given: $(cat "$work/wrongly-opened")"
grep -qx 'https://external\.example/unprompted' "$work/opened" 2>/dev/null || fail "the default handler was not given the address"
[[ $(readlink "/proc/$pid/fd/1") == /dev/null ]] || fail "descriptor 1 is $(readlink "/proc/$pid/fd/1"), not /dev/null"
kill -0 "$pid" 2>/dev/null || fail "the client ended"

# SigIgn is a hexadecimal mask: bit N-1 for signal N.
mask=$((16#$(awk '{print $2}' "$work/sigign" | head -1)))
for signal in PIPE XFSZ; do
  number=$(kill -l "$signal")
  if ((mask & (1 << (number - 1)))); then fail "the handler was started with SIG$signal ignored"; fi
done

stop_client
after=$(cd "$start" && find . | sort)
[[ "$after" == "$before" ]] || fail "made under the start folder: $(comm -13 <(echo "$before") <(echo "$after") | head -5 | tr '\n' ' ')"

finish
