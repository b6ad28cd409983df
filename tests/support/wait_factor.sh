# The factor every bound on a wait of the tests is multiplied by (bash side; the C++ side is
# tests/support/wait_factor.cpp, with the same rule). A wait ends at its event; its bound only says
# when to give up, and a busy machine (a test run with all CPUs beside another build) is several
# times slower than an idle one. VL_TEST_WAIT_FACTOR, when set, is the factor; otherwise it is 4
# under CI or while the load average of the last minute exceeds the CPU count, else 1. It is read
# afresh at each wait: a test run that starts on an idle machine makes it busy itself.
wait_factor() {
  if [[ -n "${VL_TEST_WAIT_FACTOR:-}" ]]; then
    echo "$VL_TEST_WAIT_FACTOR"
  elif [[ -n "${CI:-}" ]] || awk -v cpus="$(getconf _NPROCESSORS_ONLN)" '{ exit !($1 > cpus) }' /proc/loadavg; then
    echo 4
  else
    echo 1
  fi
}
# bound SECONDS: SECONDS times the factor, a whole number.
bound() { echo $(($1 * $(wait_factor))); }
