# Shared helpers of the bash tests that run the real client. Source it after setting `work`
# (a temporary directory); the client's pid goes in `pid`, failures are counted in `failures`,
# and `logs` names the files to show when the test ends with failures. At exit (end_all), every
# program the test started in the background is ended and `work` removed.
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
# wait_for FILE PATTERN [SECONDS]: until FILE has a line matching the extended regex (20 s unless
# given).
wait_for() { _wait_grep -Eq "$@"; }
# wait_for_text FILE TEXT: until FILE holds the fixed text (20 s at most).
wait_for_text() { _wait_grep -Fq "$@"; }
_wait_grep() {
  for _ in $(seq $((${4:-20} * 10))); do
    grep "$1" -- "$3" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
