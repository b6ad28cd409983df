#!/usr/bin/env bash
# Cookies across runs of the client over one data folder, against a local HTTPS stand-in for the
# web application's origin (tests/support/https_namespace.sh; its page /cookies sets the cookies
# and logs the ones each request carries).
#
# Shows: a server's HttpOnly cookie with Max-Age and a script's cookie with max-age, set in one
# run, are sent in the next, whichever way the run ended (SIGTERM, Ctrl+Q, the menu's Quit, closing
# the window), while a session cookie is not. What the web view keeps is its user's alone, under
# umask 022 too: its data and cache folders are 0700 (a data folder left 0755 is tightened at
# start), so another user cannot read the cookie file. A cookie file the web view cannot use
# (garbage, a damaged database, one another program holds locked, a directory in its place, a
# folder that cannot be written) still gives a working page with its cookies in memory for that
# run, one WARN naming the file and why, and the file left as it was.
set -euo pipefail

source "$VL_SOURCE_DIR/tests/support/https_namespace.sh"

work=$(mktemp -d /tmp/vl-cookies.XXXXXX)
source "$VL_SOURCE_DIR/tests/support/client_test.sh"
logs=("$work/client.log" "$work/origin.log")

set_up_origin_namespace "$work"
id=$(sed -n 's/.*VL_IDENTIFIER = "\(.*\)";/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")
folder="${XDG_DATA_HOME:?}/$id/webview"
cache="${XDG_CACHE_HOME:?}/$id/webview"
file="$folder/cookies.sqlite"
umask 022
mkdir -p -m 0755 "$folder"

start_origin "$work" /cookies || give_up "the origin stand-in did not start"
runs=0
reports_at_least() { (($(grep -c '^cookies set' "$work/origin.log") >= $1)); }

# run: starts the client, waits until its page has set its cookies (the run's number is the
# page's count of loads) and leaves in `sent` and `held` the cookies its page was loaded with and
# those the page's report carried, each as "; a=1; b=2;".
run() {
  runs=$((runs + 1))
  start_client "$work/client.log"
  wait_until 30 reports_at_least "$runs" \
    || give_up "run $runs: the page did not set its cookies"
  sent="; $(grep '^cookies load' "$work/origin.log" | sed -n "${runs}p" | cut -d' ' -f3-);"
  held="; $(grep '^cookies set' "$work/origin.log" | sed -n "${runs}p" | cut -d' ' -f3-);"
}

# end WAY: ends the client the way a user or the session does.
end() {
  local wid
  wid=$(main_window)
  [[ -n "$wid" ]] || give_up "window main is not on the screen"
  case $1 in
    SIGTERM) kill -TERM "$pid" ;;
    Ctrl+Q) xdotool mousemove --window "$wid" 300 300 click 1 key ctrl+q ;;
    # What the menu's Quit item activates.
    menu-Quit) gdbus call --session --dest "$id" --object-path "/${id//.//}" \
      --method org.gtk.Actions.Activate vl-menu-predefined "[<'quit'>]" '{}' > /dev/null ;;
    window-close) xdotool mousemove --window "$wid" 300 300 click 1 key ctrl+w ;;
  esac
  timeout "$(bound 20)" tail --pid="$pid" -f /dev/null || give_up "$1 did not end the client"
  wait "$pid" 2>/dev/null || true
  pid=
}

# --- Cookies with an expiry outlive the run, however it ends -----------------------------------
run
[[ "$sent" == "; ;" ]] || fail "the first run's page was loaded with cookies: $sent"
for way in SIGTERM Ctrl+Q menu-Quit window-close; do
  end "$way"
  before=$runs
  run
  [[ "$sent" == *"; server=$before;"* ]] || fail "after $way, the server's cookie with Max-Age was not sent: $sent"
  [[ "$sent" == *"; script=$before;"* ]] || fail "after $way, the script's cookie with max-age was not sent: $sent"
  [[ "$sent" == *"; session="* ]] && fail "after $way, a session cookie was sent: $sent"
done
stop_client
[[ -f "$file" ]] || give_up "no cookie file at $file"

# --- The user's alone ---------------------------------------------------------------------------
for dir in "$folder" "$cache"; do
  [[ $(stat -c %a "$dir") == 700 ]] || fail "$dir is $(stat -c %a "$dir"), not 700"
done
# Other users may pass through every folder above the web view's, as through a home folder.
up=$(dirname "$folder")
while [[ "$up" == "${VL_SESSION_TMP:?}"* ]]; do chmod o+x "$up"; up=$(dirname "$up"); done
setpriv --reuid=nobody --regid=nogroup --clear-groups cat "$file" > /dev/null 2>&1 \
  && fail "another user can read the cookie file"

# --- A cookie file that cannot be used ---------------------------------------------------------
bad_file() {  # REASON: a run with the file as it stands
  local reason=$1
  run
  [[ "$sent" == "; ;" ]] || fail "with $reason, the page was loaded with cookies: $sent"
  [[ "$held" == *"; server=$runs;"* && "$held" == *"; script=$runs;"* ]] \
    || fail "with $reason, cookies were not kept for the run: $held"
  stop_client
  [[ $(grep -c 'WARN' "$work/client.log") == 1 ]] || fail "with $reason, not exactly one WARN"
  grep -qF "[WARN] cookie file $file cannot be used ($reason): cookies are kept in memory for this run" \
    "$work/client.log" || fail "with $reason, no WARN naming the file and why"
}

mv "$file" "$work/good.sqlite"
head -c 4096 /dev/urandom > "$file"
cp "$file" "$work/garbage"
bad_file "not an SQLite database"
cmp -s "$file" "$work/garbage" || fail "the garbage cookie file was changed"

{ head -c 16 "$work/good.sqlite"; head -c 8192 /dev/zero | tr '\0' x; } > "$file"
cp "$file" "$work/damaged"
bad_file "file is not a database"
cmp -s "$file" "$work/damaged" || fail "the damaged cookie file was changed"

# Another program holds the database for a write of its own for as long as the run lasts.
cp "$work/good.sqlite" "$file"
coproc holder {
  exec python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
sys.stdin.read()' "$file"
}
read -r -t 20 held <&"${holder[0]}" && [[ "$held" == held ]] || give_up "the database was not locked"
bad_file "database is locked"
kill "$holder_PID"
wait "$holder_PID" 2>/dev/null || true
cmp -s "$file" "$work/good.sqlite" || fail "the locked cookie file was changed"

rm "$file"
mkdir "$file"
bad_file "Is a directory (os error 21)"
[[ -d "$file" && -z "$(ls -A "$file")" ]] || fail "the directory in the cookie file's place was changed"

rmdir "$file"
cp "$work/good.sqlite" "$file"
mount --bind "$folder" "$folder"
mount -o remount,bind,ro "$folder"
bad_file "its folder cannot be written: Read-only file system (os error 30)"
umount "$folder"
cmp -s "$file" "$work/good.sqlite" || fail "the cookie file in a folder that cannot be written was changed"
finish
