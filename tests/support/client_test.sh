# Shared helpers of the bash tests that run the real client. Source it after setting `work`
# (a temporary directory); the client's pid goes in `pid`, failures are counted in `failures`.
pid=
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stop_client() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=
}
trap 'stop_client; rm -rf "$work"' EXIT
# wait_for FILE PATTERN: until FILE has a line matching the extended regex (20 s at most).
wait_for() { _wait_grep -Eq "$@"; }
# wait_for_text FILE TEXT: until FILE holds the fixed text (20 s at most).
wait_for_text() { _wait_grep -Fq "$@"; }
_wait_grep() {
  for _ in $(seq 200); do
    grep "$1" -- "$3" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
