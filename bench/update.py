#!/usr/bin/python3
"""The client's update download, signature check and install (velmora-bench-update) against the
same work done by curl, minisign -V and sync FILE (the client makes the package durable before it
renames it over the program), interleaved, from a local HTTPS server. The reference without the
sync, as a second line, is the same run's curl and minisign -V alone.

  update.py BUILD_DIR RUNS CERT_DIR HOST    (as root, in the namespaces that bench/run prepares:
                                            HOST leads to 127.0.0.1, CERT_DIR holds origin.crt
                                            and origin.key for it, signed by the CA that is now
                                            the system bundle, all libcurl trusts)

VL_BENCH_UPDATE_BASELINE=PATH adds another build's velmora-bench-update to the same interleaved
runs (e.g. the build before a change), with its ratio.

The packages are random bytes signed with a minisign key made here; the server is openssl
s_server, whose own rate is checked first so that it is clearly not what limits either side.
"""
import filecmp, os, shutil, socket, statistics, subprocess, sys, tempfile, time

BUILD, RUNS, CERTS, HOST = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
CLIENT = os.path.join(BUILD, "bench", "velmora-bench-update")
BASELINE = os.environ.get("VL_BENCH_UPDATE_BASELINE")
PORT = 8443
MIB = 1 << 20
SMALL_RUNS = 3


def sh(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def timed(args):
    """Runs one command; returns (seconds, peak RSS in KiB), or exits on failure."""
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{args[0]} failed: {err.decode(errors='replace').strip()}")
    return seconds, usage.ru_maxrss


def make_package(path, size):
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(os.urandom(MIB))
    sh("minisign", "-S", "-s", KEY, "-m", path, "-x", path + ".minisig", "-t", "velmora-desktop 1.0.0")


def client(name, out, program=CLIENT):
    return timed([program, f"{URL}/{name}", os.path.join(WWW, name + ".minisig"), PUB, out])


def reference(name, out):
    """(durable, plain): curl, minisign -V and sync FILE; the same without the sync."""
    t1, rss1 = timed(["curl", "-sS", "-o", out, f"{URL}/{name}"])
    t2, rss2 = timed(["minisign", "-V", "-q", "-p", PUB, "-m", out, "-x", os.path.join(WWW, name + ".minisig")])
    t3, rss3 = timed(["sync", out])
    return (t1 + t2 + t3, max(rss1, rss2, rss3)), (t1 + t2, max(rss1, rss2))


def summary(label, size, results):
    rates = [size / MIB / s for s, _ in results]
    rss = [k / 1024 for _, k in results]
    print(f"  {label:<35} {statistics.median(rates):7.0f} {min(rates):7.0f} {max(rates):7.0f}"
          f"    {statistics.median(rss):6.1f} {min(rss):6.1f} {max(rss):6.1f}")
    return statistics.median(rates)


tmp = tempfile.mkdtemp(prefix="vl-bench-update.")
WWW = os.path.join(tmp, "www")
KEY, PUB = os.path.join(tmp, "bench.key"), os.path.join(tmp, "bench.pub")
URL = f"https://{HOST}:{PORT}"
server = None
try:
    sh("minisign", "-G", "-W", "-p", PUB, "-s", KEY)
    os.mkdir(WWW)
    sizes = {"large": 200 * MIB, "small": 50 * MIB}
    for name, size in sizes.items():
        make_package(os.path.join(WWW, name), size)

    server = subprocess.Popen(["openssl", "s_server", "-quiet", "-WWW", "-accept", f"127.0.0.1:{PORT}",
                               "-cert", os.path.join(CERTS, "origin.crt"), "-key", os.path.join(CERTS, "origin.key")],
                              cwd=WWW, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", PORT)).close()
            break
        except OSError:
            time.sleep(0.05)

    out_client, out_reference = os.path.join(tmp, "installed"), os.path.join(tmp, "downloaded")
    server_rates = []
    for _ in range(3):
        seconds, _ = timed(["curl", "-sS", "-o", "/dev/null", f"{URL}/large"])
        server_rates.append(sizes["large"] / MIB / seconds)

    clients, baselines, references, plain_references = [], [], [], []

    def run_reference(name, out):
        durable, plain = reference(name, out)
        plain_references.append(plain)
        return durable

    out_baseline = os.path.join(tmp, "installed-baseline")
    sides = [(clients, client, out_client), (references, run_reference, out_reference)]
    if BASELINE:
        sides.insert(1, (baselines, lambda name, out: client(name, out, BASELINE), out_baseline))
    for i in range(RUNS):
        for results, run, out in sides[i % len(sides):] + sides[:i % len(sides)]:
            if os.path.exists(out):
                os.unlink(out)
            results.append(run("large", out))
    for f in (out_client, out_reference) + ((out_baseline,) if BASELINE else ()):
        if not filecmp.cmp(f, os.path.join(WWW, "large"), shallow=False):
            sys.exit(f"{f} differs from the package")
    small = []
    for _ in range(SMALL_RUNS):
        if os.path.exists(out_client):
            os.unlink(out_client)
        small.append(client("small", out_client))

    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print(f"update download, signature check and install: {os.cpu_count()} CPUs, {cpu}")
    print(f"server alone (curl -o /dev/null, 200 MiB, 3 runs): median {statistics.median(server_rates):.0f} MiB/s")
    print(f"200 MiB package, {RUNS} runs each, interleaved:")
    print(f"  {'':<35} {'throughput MiB/s':>23}    {'peak RSS MiB':>20}")
    print(f"  {'':<35} {'median':>7} {'min':>7} {'max':>7}    {'median':>6} {'min':>6} {'max':>6}")
    c = summary("client (velmora-bench-update)", sizes["large"], clients)
    if BASELINE:
        b = summary("baseline client", sizes["large"], baselines)
    r = summary("reference (curl, minisign -V, sync)", sizes["large"], references)
    p = summary("reference without sync", sizes["large"], plain_references)
    print(f"  ratio of median throughputs, client/reference: {c / r:.2f} (target >= 1.0)")
    print(f"  client/reference without sync: {c / p:.2f} (target >= 0.9)")
    if BASELINE:
        print(f"  client/baseline client: {c / b:.2f}")
    print(f"50 MiB package, {SMALL_RUNS} runs:")
    summary("client (velmora-bench-update)", sizes["small"], small)
finally:
    if server:
        server.terminate()
        server.wait()
    shutil.rmtree(tmp, ignore_errors=True)
