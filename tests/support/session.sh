#!/usr/bin/env bash
# Runs one command in a private desktop session: fresh HOME and XDG_RUNTIME_DIR, its own D-Bus
# session bus, an Xvfb display, an unlocked gnome-keyring "login" collection and a notification
# server (python3-dbusmock) whose calls are logged to $VL_NOTIFY_LOG.
#   session.sh COMMAND [ARGS...]
# Set VL_SESSION_NO_KEYRING=1 to leave the keyring locked/absent, VL_SESSION_NO_NOTIFY=1 to run
# without a notification server.
set -u
if [[ -z "${VL_IN_SESSION:-}" ]]; then
  tmp=$(mktemp -d /tmp/vl-session.XXXXXX)
  mkdir -p "$tmp/home" "$tmp/run"
  chmod 700 "$tmp/run"
  trap 'rm -rf "$tmp"' EXIT
  # -noreset: by default the X server resets when its last client leaves, and a client that
  # connects during the reset (the next program a test starts) cannot open the display.
  HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config" \
  XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache" \
  NO_AT_BRIDGE=1 GDK_BACKEND=x11 VL_IN_SESSION=1 VL_SESSION_TMP="$tmp" \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$0" "$@"
  status=$?
  # What the session started may outlive it (a web process of a program that has just ended, a
  # service the bus started) while holding this script's output open, and the test runner reads
  # that output to its end. All of it carries the session's VL_SESSION_TMP: end it here.
  for try in $(seq 10) KILL; do
    left=$(grep -lsxzF "VL_SESSION_TMP=$tmp" /proc/[0-9]*/environ | cut -d/ -f3)
    [[ -z "$left" ]] && break
    if [[ $try == KILL ]]; then
      echo "session.sh: killing what ignored SIGTERM: $(ps -o pid=,args= -p "${left//$'\n'/,}")" >&2
      kill -KILL $left 2>/dev/null
    else
      kill $left 2>/dev/null
      sleep 0.2
    fi
  done
  exit $status
fi

source "$(dirname "${BASH_SOURCE[0]}")/wait_factor.sh"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT

if [[ -z "${VL_SESSION_NO_KEYRING:-}" ]]; then
  eval "$(printf %s vl-test-pass | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null
fi

export VL_NOTIFY_LOG="$VL_SESSION_TMP/notify.log"
if [[ -z "${VL_SESSION_NO_NOTIFY:-}" ]]; then
  /usr/bin/python3 -m dbusmock --template notification_daemon -l "$VL_NOTIFY_LOG" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq $(($(bound 20) * 20))); do  # 20 s at most, scaled for a busy machine
    owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -c 'boolean true')
    [[ "$owner" == 1 ]] && break
    sleep 0.05
  done
fi

"$@"
