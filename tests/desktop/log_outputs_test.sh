#!/usr/bin/env bash
# The real client's log outputs: every line on stdout and in the log file, in the line format,
# and the client keeps starting and logging where it can when an output is broken.
set -euo pipefail

# In network and mount namespaces of its own (root): the client's start-up probe reaches no other
# host, and a small filesystem there stands in for a full disk.
if [[ -z "${VL_IN_NAMESPACE:-}" ]]; then
  exec unshare -n -m env VL_IN_NAMESPACE=1 bash "$0" "$@"
fi
: "${VL_CLIENT_BIN:?}" "${VL_BINARY_DIR:?}" "${XDG_DATA_HOME:?}"

ident=$(sed -n 's/.*VL_IDENTIFIER = "\([^"]*\)".*/\1/p' "$VL_BINARY_DIR/generated/vl_settings.hpp")
logdir="$XDG_DATA_HOME/$ident/logs"
logfile="$logdir/Velmora.log"
work=$(mktemp -d)
line_re='^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[velmora_desktop_lib(::[a-z_]+)*\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] '
source "$(dirname "$0")/../support/client_test.sh"

# Start-up went on: window main came, which it does once start-up is over, and the client runs.
expect_running() {
  [[ -n "$(main_window 60)" ]] || fail "$1: start-up did not reach window main"
  kill -0 "$pid" 2>/dev/null || fail "$1: the client ended"
}

echo "== both outputs, same lines, exact format"
rm -rf "$XDG_DATA_HOME/$ident"
"$VL_CLIENT_BIN" >"$work/out" 2>"$work/err" &
pid=$!
wait_for "$logfile" "$line_re" || fail "no line in the log file"
expect_running "normal start"
# Stdout is written by a thread of its own: let it catch up before the client is stopped.
wait_until 10 cmp -s "$work/out" "$logfile" || true
stop_client
head -1 "$logfile" | grep -Eq -- "$line_re" || fail "first line not in the format: $(head -1 "$logfile")"
cmp -s "$work/out" "$logfile" || fail "stdout and the log file differ"

echo "== a log file over the limit at start is replaced"
head -c 50000 /dev/zero | tr '\0' x >"$logfile"
"$VL_CLIENT_BIN" >"$work/out" 2>"$work/err" &
pid=$!
wait_for "$logfile" "$line_re" || fail "no line in the new log file"
stop_client
size=$(stat -c %s "$logfile")
((size < 40000)) || fail "log file still $size bytes"
grep -q xxxx "$logfile" && fail "old content kept"
[[ $(ls "$logdir") == Velmora.log ]] || fail "other files in the log dir: $(ls "$logdir")"

# (A closed stdout is /dev/null from the start: clean_start_test.sh.)
echo "== stdout that fails every write: lines still reach the file, the failure goes to stderr"
rm -f "$logfile"
"$VL_CLIENT_BIN" >/dev/full 2>"$work/err" &
pid=$!
wait_for "$logfile" "$line_re" || fail "no line in the log file with stdout failing"
expect_running "stdout failing"
stop_client
grep -q "cannot write to stdout" "$work/err" || fail "the failed stdout write was not reported"
[[ -z $(sort "$logfile" | uniq -d) ]] || fail "a line reached the file twice"

echo "== a log dir that cannot be created: stdout only"
rm -rf "$logdir"
printf 'not a directory' >"$logdir"
"$VL_CLIENT_BIN" >"$work/out" 2>"$work/err" &
pid=$!
wait_for "$work/out" "$line_re" || fail "no line on stdout without a log dir"
expect_running "no log dir"
stop_client
grep -q "logging to stdout only" "$work/err" || fail "the missing log dir was not reported"
rm -f "$logdir"

echo "== a log file that is not a regular file: stdout only, one line on stderr"
for kind in fifo directory device; do
  rm -rf "$logdir"
  mkdir -p "$logdir"
  case $kind in
    fifo) mkfifo "$logfile" ;;
    directory) mkdir "$logfile" ;;
    device) ln -s /dev/null "$logfile" ;;
  esac
  "$VL_CLIENT_BIN" >"$work/out" 2>"$work/err" &
  pid=$!
  expect_running "log file a $kind"
  wait_for "$work/out" "$line_re" || fail "$kind: no line on stdout"
  stop_client
  said=$(grep -cFx "log: logging to stdout only: cannot open $logfile: not a regular file" "$work/err" || true)
  [[ $said == 1 ]] || fail "$kind: said $said times on stderr: $(head -c 2000 "$work/err")"
done
rm -rf "$logdir"

echo "== one very long line is cut and the file keeps its history"
"$VL_CLIENT_BIN" >"$work/out" 2>"$work/err" &
pid=$!
expect_running "long line"
wait_for "$logfile" "$line_re" || fail "no line in the log file"
first=$(head -1 "$logfile")
host=$(head -c 130000 /dev/zero | tr '\0' h)
timeout "$(bound 20)" "$VL_CLIENT_BIN" "velmora://$host" >/dev/null 2>&1 || fail "the second start with a long link failed"
wait_for "$logfile" 'ignored deep link for host Some\("hhhh' || fail "the long link was not logged"
stop_client
[[ $(head -1 "$logfile") == "$first" ]] || fail "the log file was begun anew"
# A second start whose only argument is a link follows it twice: the line is there twice.
long=$(grep -F -m1 'ignored deep link for host Some("hhhh' "$logfile" || true)
[[ $(printf '%s\n' "$long" | wc -c) == 4096 ]] || fail "the long line has $(printf '%s\n' "$long" | wc -c) bytes"
[[ $long == *"h… [cut]" ]] || fail "the long line does not end in the cut mark: ${long: -40}"

echo "== stdout a pipe nobody reads: the window answers, the file keeps getting its lines"
rm -rf "$logdir"
mkfifo "$work/stalled"
exec 3<>"$work/stalled"  # a reader that never reads
# Fill the pipe: the client's first write to stdout would wait.
python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
try:
    while True: os.write(fd, b"x" * 4096)
except BlockingIOError:
    pass' "$work/stalled"
"$VL_CLIENT_BIN" >"$work/stalled" 2>"$work/err" &
pid=$!
expect_running "stalled stdout"
timeout "$(bound 20)" "$VL_CLIENT_BIN" "velmora://stalled-stdout" >/dev/null 2>&1 || fail "the second start failed"
wait_for "$logfile" 'ignored deep link for host Some\("stalled-stdout"\)' ||
  fail "the running client did not log the second start's link"
stop_client
exec 3<&-

echo "== the log on a full disk and stderr a pipe nobody reads: the window answers, the file keeps its history"
rm -rf "$logdir"
mkdir -p "$logdir"
mount -t tmpfs -o size=64k tmpfs "$logdir"
mkfifo "$work/unread"
exec 4<>"$work/unread"  # a reader that does not read until the end
python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
try:
    while True: os.write(fd, b"x" * 4095 + b"\n")
except BlockingIOError:
    pass' "$work/unread"
"$VL_CLIENT_BIN" >"$work/out" 2>"$work/unread" &
pid=$!
expect_running "full disk"
first=$(head -1 "$logfile")
head -c 1M /dev/zero >"$logdir/filler" 2>/dev/null || true
# Lines of 4096 bytes: more than the file's last page can still take.
for i in 1 2 3; do
  timeout "$(bound 20)" "$VL_CLIENT_BIN" "velmora://full-disk-$i-$host" >/dev/null 2>&1 || fail "second start $i on a full disk failed"
done
wait_for "$work/out" 'ignored deep link for host Some\("full-disk-3-hhhh' || fail "the third link was not logged on stdout"
timeout "$(bound 10)" gdbus call --session --dest "$ident" --object-path "/${ident//.//}" --method org.gtk.Actions.List \
  >/dev/null || fail "the window did not answer with the disk full and stderr unread"
rm "$logdir/filler"
timeout "$(bound 20)" "$VL_CLIENT_BIN" "velmora://disk-freed" >/dev/null 2>&1 || fail "the second start after the disk was freed failed"
wait_for "$logfile" 'ignored deep link for host Some\("disk-freed"\)' || fail "the log file did not take lines again"
cat <&4 >"$work/err" &
wait_for "$work/err" "^log: writing to $logfile works again$" || fail "the end of the failure was not reported"
stop_client
[[ $(head -1 "$logfile") == "$first" ]] || fail "the log file lost its history on the full disk"
torn=$(grep -Ev -- "$line_re" "$logfile" || true)
[[ -z $torn ]] || fail "lines not in the format (torn) in the log file: $(head -c 500 <<<"$torn")"
# A short line may still fit where a long one did not: each failure is reported once, with its
# reason, and each end of one once, never the same report twice in a row.
reports=$(grep -a '^log: ' "$work/err" || true)
grep -qx "log: cannot write to $logfile: No space left on device" <<<"$reports" || fail "the full disk was not reported"
[[ -z $(uniq -d <<<"$reports") ]] || fail "a report came back to back: $(uniq -d <<<"$reports" | head -c 2000)"
exec 4<&-
umount "$logdir"

finish
