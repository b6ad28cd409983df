# Sourced first thing by the desktop tests that run the client against a local HTTPS stand-in for
# the web application's origin. It re-runs the test in private mount and network namespaces
# (unshare -m -n; root), where nothing can reach another host, and sets
#   origin, host, port   the client's origin setting (VL_APP_ORIGIN), its host and its port.
# Then `set_up_origin_namespace DIR [HOST...]` makes the namespace lead the unchanged client to a
# stand-in listening on 127.0.0.1:$port, which also answers for the extra HOSTs (other origins):
#   - lo is up, with 127.0.0.2 besides 127.0.0.1;
#   - DIR/ca.crt, a certificate authority made here with openssl, is bind-mounted over the system
#     bundle /etc/ssl/certs/ca-certificates.crt; DIR/origin.crt (signed by it for $host) and
#     DIR/origin.key are for the stand-in (and the extra HOSTs);
#   - /etc/hosts, bind-mounted, points $host and the extra HOSTs at 127.0.0.1.
# The D-Bus session bus and the X display are reached through their socket files, so they work
# across the namespaces.

if [[ -z "${VL_IN_NAMESPACE:-}" ]]; then
  exec unshare -m -n env VL_IN_NAMESPACE=1 bash "$0" "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/wait_factor.sh"

origin=$(sed -n 's/.*VL_APP_ORIGIN = "\(.*\)";/\1/p' "${VL_BINARY_DIR:?}/generated/vl_settings.hpp")
[[ "$origin" =~ ^https://([^/:]+)(:([0-9]+))?$ ]] || { echo "unexpected origin setting: $origin"; exit 1; }
host=${BASH_REMATCH[1]}
port=${BASH_REMATCH[3]:-443}

set_up_origin_namespace() {
  local dir=$1 names=("$host" "${@:2}")
  ip link set lo up
  # Name lookups with AI_ADDRCONFIG (the web view's resolver) find nothing for IPv4 while
  # 127.0.0.1 is the only address: a second loopback address makes IPv4 count as configured.
  ip addr add 127.0.0.2/32 dev lo

  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmora test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" \
    -keyout "$dir/origin.key" -out "$dir/origin.csr" 2>/dev/null
  local alt
  alt=$(printf 'DNS:%s,' "${names[@]}")
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "${alt%,}" > "$dir/ext"
  openssl x509 -req -in "$dir/origin.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 2 -extfile "$dir/ext" -out "$dir/origin.crt" 2>/dev/null
  mount --bind "$dir/ca.crt" /etc/ssl/certs/ca-certificates.crt

  printf '127.0.0.1 localhost %s\n::1 localhost\n' "${names[*]}" > "$dir/hosts"
  mount --bind "$dir/hosts" /etc/hosts
}

# start_origin DIR [ROOT [HEAD_DELAY]]: tests/support/https_origin.py on $port with DIR's
# certificate, logging to DIR/origin.log, showing the page ROOT names at / and answering HEAD
# requests (the client's probe) after HEAD_DELAY seconds; its pid in origin_pid. Fails when it
# does not answer within 20 s (scaled by `bound`).
start_origin() {
  /usr/bin/python3 "$VL_SOURCE_DIR/tests/support/https_origin.py" "$port" "$1/origin.crt" "$1/origin.key" \
    "$1/origin.log" "$host" "${2:-/}" "${3:-0}" &
  origin_pid=$!
  for _ in $(seq $(($(bound 20) * 10))); do
    curl -sf --cacert "$1/ca.crt" -o /dev/null "https://$host:$port/manifest.json" && return 0
    sleep 0.1
  done
  return 1
}
# stop_origin: ends the stand-in start_origin started, also when it has ended already.
stop_origin() {
  kill "$origin_pid" 2>/dev/null || true
  wait "$origin_pid" 2>/dev/null || true
}
