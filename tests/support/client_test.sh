# Shared helpers of the bash tests that run the real client. Source it after setting `work`
# (a temporary directory); the client's pid goes in `pid`, failures are counted in `failures`,
# and `logs` names the files to show when the test ends with failures. At exit (end_all), every
# program the test started in the background is ended and `work` removed. Every bound on a wait
# below is scaled for a busy machine (`bound`, wait_factor.sh); a bound a test gives is scaled too.
source "$(dirname "${BASH_SOURCE[0]}")/wait_factor.sh"
pid=
failures=0
logs=()
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# give_up TEXT: a failure after which nothing else can be checked.
give_up() { fail "$*"; finish; }
# finish: after any failure shows `logs` and exits 1, else says PASS.
finish() {
  if ((failures == 0)); then echo PASS; return; fi
  for f in "${logs[@]}"; do echo "--- $f"; cat "$f" 2>/dev/null || true; done
  exit 1
}
# start_client FILE: the client, with its stdout and stderr in FILE.
start_client() {
  "$VL_CLIENT_BIN" >"$1" 2>&1 &
  pid=$!
}
stop_client() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=
}
end_all() {
  stop_client
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap end_all EXIT
# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds, for
# SECONDS (scaled by `bound`) at most.
wait_until() {
  local tries=$(($(bound "$1") * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# wait_for FILE PATTERN [SECONDS]: until FILE has a line matching the extended regex (20 s unless
# given).
wait_for() { wait_until "${3:-20}" grep -Eq -- "$2" "$1" 2>/dev/null; }
# wait_for_text FILE TEXT: until FILE holds the fixed text (20 s at most).
wait_for_text() { wait_until 20 grep -Fq -- "$2" "$1" 2>/dev/null; }
# expect FILE PATTERN [SECONDS]: waits as wait_for does for a line the steps after it need, and
# gives up without it.
expect() { wait_for "$@" || give_up "no line matching '$2' in $1 within $(bound "${3:-20}")s"; }
# logged_times FILE ERE: how many times the client logged a line matching ERE, counting the
# repeats it summed up in the line after ("the previous line was repeated N times"). Lines that are
# not the log's (another program's on the same stderr) are passed over.
logged_times() {
  re=$2 awk '!/^\[/ { next }
    after && /\] the previous line was repeated [0-9]+ times?$/ { n += $(NF - 1); after = 0; next }
    $0 ~ ENVIRON["re"] { n++; after = 1; next }
    { after = 0 }
    END { print n + 0 }' "$1"
}
# main_window [SECONDS]: the X id of window main of the client in `pid` once it is on the screen
# (20 s unless given), else nothing. The client builds window main when its set-up is over and its
# probe of the origin has ended.
main_window() { velmora_window "${1:-20}" --pid "$pid"; }
# velmora_window SECONDS [SEARCH ARGS...]: the X id of the first visible window named Velmora
# (of any program unless the arguments narrow it), within SECONDS (scaled by `bound`), else
# nothing. Searched again and again rather than with --sync: a window that goes away while
# xdotool reads it (the web process's, on a busy machine) can end a search early and empty.
velmora_window() {
  local deadline=$((SECONDS + $(bound "$1"))) id
  shift
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible "$@" --name '^Velmora$' 2>/dev/null | head -1 || true)
    if [[ -n "$id" ]]; then echo "$id"; return; fi
    sleep 0.2
  done
}
# owns_name NAME: whether a program owns NAME on the session bus.
owns_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
# record_opened FILE: a recording handler stands in for the default browser and mail program (a
# desktop entry for x-scheme-handler/https, http and mailto in the session's XDG data dir); each
# address the system is handed is appended to FILE as a line.
record_opened() {
  local apps="${XDG_DATA_HOME:?}/applications"
  mkdir -p "$apps" "${XDG_CONFIG_HOME:?}"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' "$1" > "$work/record.sh"
  chmod +x "$work/record.sh"
  cat > "$apps/vl-recorder.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Recorder
Exec=$work/record.sh %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;
NoDisplay=true
DESKTOP
  printf '[Default Applications]\n' > "$XDG_CONFIG_HOME/mimeapps.list"
  local scheme
  for scheme in https http mailto; do
    printf 'x-scheme-handler/%s=vl-recorder.desktop\n' "$scheme" >> "$XDG_CONFIG_HOME/mimeapps.list"
  done
}
