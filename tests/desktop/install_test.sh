#!/usr/bin/env bash
# The install target into the session's fresh home ($HOME/.local): the executable, a valid
# desktop entry for velmora:// links with the icon, the icon in the hicolor theme, and the link
# type registered with the desktop database. Then `xdg-open velmora://open/settings` starts the
# installed client with the link, and the client opens /settings of the web application.
#
# Runs in the namespaces of tests/support/https_namespace.sh, where the origin's host points at
# a local HTTPS stand-in signed by a certificate authority made there: no switch of the client's
# is needed.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"
identifier=$(sed -n 's/.*VL_IDENTIFIER = "\(.*\)";/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")

work=$(mktemp -d /tmp/vl-install.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work"/{install,client,origin}.log)
open_pid=
# xdg-open's group holds the client it starts (killing the strace alone would leave it running).
trap '[[ -n "$open_pid" ]] && kill -- "-$open_pid" 2>/dev/null; end_all' EXIT

# --- Install ------------------------------------------------------------------------------------
prefix="$HOME/.local"
cmake --install "$VL_BINARY_DIR" --prefix "$prefix" > "$work/install.log" || give_up "install failed"
entry="$prefix/share/applications/$identifier.desktop"
[[ -x "$prefix/bin/velmora-desktop" ]] || fail "no executable in $prefix/bin"
desktop-file-validate "$entry" || fail "invalid desktop entry"
grep -qx 'MimeType=x-scheme-handler/velmora;' "$entry" || fail "entry lacks the link type"
grep -qx "Exec=$prefix/bin/velmora-desktop %u" "$entry" || fail "entry does not run the installed client"
grep -qx "Icon=$identifier" "$entry" || fail "entry lacks the icon"
for size in 32x32 128x128 256x256; do
  icon="$prefix/share/icons/hicolor/$size/apps/$identifier.png"
  file "$icon" | grep -q "PNG image data, ${size/x/ x }," || fail "no ${size} icon in the hicolor theme"
done
grep -q "^x-scheme-handler/velmora=$identifier.desktop;" "$prefix/share/applications/mimeinfo.cache" \
  || fail "the desktop database does not list the link type"
[[ $(xdg-mime query default x-scheme-handler/velmora) == "$identifier.desktop" ]] \
  || fail "the client is not the default handler of velmora links"

# A staged install (DESTDIR) lays out the same files and registers nothing for the builder.
DESTDIR="$work/stage" cmake --install "$VL_BINARY_DIR" --prefix /usr > /dev/null
grep -qx 'Exec=/usr/bin/velmora-desktop %u' "$work/stage/usr/share/applications/$identifier.desktop" \
  || fail "staged entry does not name the target prefix"
[[ ! -e "$work/stage/usr/share/applications/mimeinfo.cache" ]] || fail "a staged install ran the database update"

# --- The origin's stand-in ------------------------------------------------------------------------
set_up_origin_namespace "$work"

# The root shows a small page, as /settings does.
start_origin "$work" /page || give_up "the origin stand-in did not start"
: > "$work/origin.log"

# --- xdg-open -------------------------------------------------------------------------------------
# strace records which program xdg-open starts and with what arguments; the client itself runs
# unchanged.
setsid strace -f -qq -s 1024 -e trace=execve -e signal=none -o "$work/exec.log" \
  xdg-open velmora://open/settings > "$work/client.log" 2>&1 &
open_pid=$!
wait_for "$work/origin.log" '^GET /settings' || fail "the client did not open /settings"
grep -Eq "execve\(\"$prefix/bin/velmora-desktop\", \[\"$prefix/bin/velmora-desktop\", \"velmora://open/settings\"\]" \
  "$work/exec.log" || { grep -v ENOENT "$work/exec.log"; fail "xdg-open did not start the installed client with the link"; }
finish
