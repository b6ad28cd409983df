# Sourced at the top of a benchmark script (bench/run, bench/soak) with `root` (the source tree)
# and `bench_targets` (what the script runs) set. Outside the namespaces: installs what the
# benchmarks need (scripts/install-deps --tests) and builds bench_targets in build-bench/
# (RelWithDebInfo, VL_BUILD_BENCH=ON). Then re-runs the script in the namespaces of
# tests/support/https_namespace.sh (root: the origin's host leads to 127.0.0.1, under a CA made
# for the run), with VL_BINARY_DIR, origin, host and port set and the CA, the origin's
# certificate and key in $certs.
if [[ -z "${VL_IN_NAMESPACE:-}" ]]; then
  "$root/scripts/install-deps" --tests
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVL_BUILD_BENCH=ON -DVL_BUILD_TESTS=OFF > /dev/null
  # shellcheck disable=SC2086  # a list of targets
  cmake --build "$root/build-bench" -j"$(nproc)" --target $bench_targets > /dev/null
fi
export VL_BINARY_DIR="$root/build-bench"
source "$root/tests/support/https_namespace.sh"  # from here on, in the private namespaces
certs=$(mktemp -d /tmp/vl-bench.XXXXXX)
trap 'rm -rf "$certs"' EXIT
set_up_origin_namespace "$certs"
