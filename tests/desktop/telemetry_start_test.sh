#!/usr/bin/env bash
# The real client with tracing that cannot be set up (a compression the exporter lacks, an
# address that is no URL) logs the warning and starts all the same; with a working collector
# address it logs the set-up line, and the address (with its credentials) appears nowhere. Far
# more export threads than allowed are capped with a warning.
set -euo pipefail

# In a network namespace of its own (root): nothing the client sends leaves this machine.
if [[ -z "${VL_IN_NAMESPACE:-}" ]]; then
  exec unshare -n env VL_IN_NAMESPACE=1 bash "$0" "$@"
fi
: "${VL_CLIENT_BIN:?}"
ip link set lo up 2>/dev/null || true

work=$(mktemp -d)
source "$(dirname "$0")/../support/client_test.sh"

# export_threads: how many span export threads the client in `pid` runs.
export_threads() { cat /proc/"$pid"/task/*/comm 2>/dev/null | grep -cx 'OpenTelemetry.T' || true; }

# start NAME WANT ENV...: runs the client with the variables, waits for WANT in its output, then
# for window main, which comes once start-up is over, and checks it is still running; its export
# threads then are in `threads`.
start() {
  local name=$1 want=$2
  shift 2
  logs+=("$work/$name.out")
  env "$@" "$VL_CLIENT_BIN" >"$work/$name.out" 2>&1 &
  pid=$!
  wait_for_text "$work/$name.out" "$want" || fail "$name: no line with: $want"
  [[ -n "$(main_window 60)" ]] || fail "$name: start-up did not reach window main"
  kill -0 "$pid" 2>/dev/null || fail "$name: the client ended"
  threads=$(export_threads)
  stop_client
  if grep -q 'secret' "$work/$name.out"; then fail "$name: credentials logged"; fi
}

echo "== compression requested: warning, start-up goes on"
start compression "[velmora_desktop_lib][WARN] OTEL init failed (continuing without tracing): " \
  OTEL_EXPORTER_OTLP_COMPRESSION=gzip OTEL_EXPORTER_OTLP_ENDPOINT=https://u:secret@127.0.0.1:9/v1/traces

echo "== collector address that is no URL: warning, start-up goes on"
start bad_endpoint "[velmora_desktop_lib][WARN] OTEL init failed (continuing without tracing): " \
  "OTEL_EXPORTER_OTLP_ENDPOINT=https://u:secret@has a blank/v1/traces"

echo "== bad ratio: the environment's default, and tracing set up"
start bad_ratio "[velmora_desktop_lib::telemetry][INFO] OTEL: initialized for velmora-desktop @ prod (sample 0.01)" \
  VL_ENVIRONMENT=prod OTEL_SAMPLING_RATE=0,5 OTEL_EXPORTER_OTLP_ENDPOINT=https://u:secret@127.0.0.1:9/v1/traces

echo "== collector down: start-up is not held up"
start collector_down "[velmora_desktop_lib::telemetry][INFO] OTEL: initialized for velmora-desktop @ dev (sample 1)" \
  OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:9/v1/traces OTEL_BSP_SCHEDULE_DELAY=100

echo "== 100,000 concurrent exports asked: 8 export threads, with a warning, and start-up goes on"
start many_exports \
  "[velmora_desktop_lib::telemetry][WARN] OTEL_BSP_MAX_CONCURRENT_EXPORTS=100000 is more than 8 export threads: 8 are used" \
  OTEL_BSP_MAX_CONCURRENT_EXPORTS=100000 OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:9/v1/traces
[[ "$threads" == 8 ]] || fail "many_exports: $threads export threads"

finish
