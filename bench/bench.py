#!/usr/bin/python3
"""Client against reference, interleaved: start-up to the load event of the first page from a
reachable local HTTPS origin, PSS of the process tree two seconds later, and the command round
trip (bridge_info through the channel; a bare script-message handler with reply).

  bench.py SOURCE_DIR BUILD_DIR RUNS     (inside a desktop session, in private mount and network
                                          namespaces: see bench/run)

The page signals its load event by fetching /loaded from the bench's own server, so the client
needs no switch: the origin's host is pointed at 127.0.0.1 and a CA made here is the system's.
"""
import http.server, json, os, re, signal, ssl, statistics, subprocess, sys, tempfile, threading, time

SRC, BUILD, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3])
CLIENT = os.path.join(BUILD, "velmora-desktop")
REFERENCE = os.path.join(BUILD, "bench", "velmora-bench-reference")
CALLS = 200

settings = open(os.path.join(BUILD, "generated", "vl_settings.hpp")).read()
origin = re.search(r'VL_APP_ORIGIN = "(.*)";', settings).group(1)
m = re.match(r"^https://([^/:]+)(?::(\d+))?$", origin)
HOST, PORT = m.group(1), int(m.group(2) or 443)

PAGE = b"""<!doctype html><title>bench</title><p>bench page</p><script>
async function roundTrips() {
  var shell = window.__VL_SHELL__, bench = window.webkit && window.webkit.messageHandlers.bench;
  var call = shell ? function () { return shell.invoke('bridge_info', {}); }
           : bench ? function () { return bench.postMessage({ command: 'bridge_info' }); } : null;
  if (!call) return { error: 'no channel' };
  var times = [];
  try {
    for (var i = 0; i < %d; i++) {
      var t = performance.now();
      await call();
      times.push(performance.now() - t);
    }
  } catch (e) { return { error: String(e) }; }
  return { times: times };
}
window.addEventListener('load', function () {
  fetch('/loaded').then(function () {
    return new Promise(function (r) { setTimeout(r, 2500); });
  }).then(roundTrips).then(function (r) {
    fetch('/rt', { method: 'POST', body: JSON.stringify(r) });
  });
});
</script>""" % CALLS


class State:
    lock = threading.Lock()
    loaded = None
    rt = None
    event = threading.Event()
    rt_event = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send(self, body=b"", kind="text/html"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.send()

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/loaded":
            State.loaded = time.monotonic()
            State.event.set()
            self.send()
        elif path == "/":
            self.send(PAGE)
        else:
            self.send(b"{}", "application/json")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        State.rt = json.loads(body or b"{}")
        State.rt_event.set()
        self.send()


def sh(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def set_up_origin(work):
    sh("ip", "link", "set", "lo", "up")
    sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Velmora bench CA",
       "-keyout", f"{work}/ca.key", "-out", f"{work}/ca.crt")
    sh("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={HOST}",
       "-keyout", f"{work}/o.key", "-out", f"{work}/o.csr")
    open(f"{work}/ext", "w").write(f"subjectAltName=DNS:{HOST}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    sh("openssl", "x509", "-req", "-in", f"{work}/o.csr", "-CA", f"{work}/ca.crt", "-CAkey", f"{work}/ca.key",
       "-CAcreateserial", "-days", "2", "-extfile", f"{work}/ext", "-out", f"{work}/o.crt")
    sh("mount", "--bind", f"{work}/ca.crt", "/etc/ssl/certs/ca-certificates.crt")
    open(f"{work}/hosts", "w").write(f"127.0.0.1 localhost {HOST}\n::1 localhost\n")
    sh("mount", "--bind", f"{work}/hosts", "/etc/hosts")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{work}/o.crt", f"{work}/o.key")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def tree(pid):
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                todo += [int(c) for c in open(f"/proc/{p}/task/{task}/children").read().split()]
        except OSError:
            pass
    return found


def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            for line in open(f"/proc/{p}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(cmd):
    State.event.clear(); State.rt_event.clear(); State.loaded = None; State.rt = None
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    result = {}
    try:
        if not State.event.wait(30):
            return {"error": "no load event within 30 s"}
        result["startup"] = State.loaded - start
        time.sleep(2)
        result["pss"] = pss_kib(proc.pid)
        if State.rt_event.wait(30):
            result["rt"] = State.rt
        return result
    finally:
        pids = tree(proc.pid)
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        proc.wait()
        time.sleep(0.3)


def summary(values, scale=1.0, fmt="{:.3f}"):
    v = sorted(x * scale for x in values)
    return f"median {fmt.format(statistics.median(v))}  min {fmt.format(v[0])}  max {fmt.format(v[-1])}"


def p99(values):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(0.99 * (len(v) - 1))))]


def main():
    work = tempfile.mkdtemp(prefix="vl-bench.")
    set_up_origin(work)
    programs = {"client": [CLIENT], "reference": [REFERENCE, f"{origin}/"]}
    results = {name: [] for name in programs}
    for i in range(RUNS):
        order = list(programs) if i % 2 == 0 else list(reversed(programs))
        for name in order:
            r = one_run(programs[name])
            results[name].append(r)
            print(f"run {i + 1} {name}: {json.dumps({k: v for k, v in r.items() if k != 'rt'})}"
                  + ("" if "rt" not in r or "times" in r["rt"] else f" round trip: {r['rt']}"), flush=True)
    print(f"\nmachine: {os.cpu_count()} CPUs, {cpu_model()}; {RUNS} runs each, interleaved")
    ok = {n: [r for r in rs if "startup" in r] for n, rs in results.items()}
    if not ok["client"] or not ok["reference"]:
        print("start-up: no figures (a program never reached its load event)")
        return
    c = [r["startup"] for r in ok["client"]]; f = [r["startup"] for r in ok["reference"]]
    print(f"start-up, reachable HTTPS origin (s): client {summary(c)}; reference {summary(f)}; "
          f"ratio of medians {statistics.median(c) / statistics.median(f):.2f} (target <= 1.15)")
    c = [r["pss"] for r in ok["client"]]; f = [r["pss"] for r in ok["reference"]]
    print(f"PSS of the process tree (MiB): client {summary(c, 1 / 1024, '{:.1f}')}; reference {summary(f, 1 / 1024, '{:.1f}')}; "
          f"ratio of medians {statistics.median(c) / statistics.median(f):.2f} (target <= 1.05)")
    rt = {n: [t for r in rs if "times" in r.get("rt", {}) for t in r["rt"]["times"]] for n, rs in ok.items()}
    if rt["client"] and rt["reference"]:
        c, f = rt["client"], rt["reference"]
        print(f"round trip bridge_info (ms, {len(c)} / {len(f)} calls): client median {statistics.median(c):.3f} "
              f"p99 {p99(c):.3f}; reference median {statistics.median(f):.3f} p99 {p99(f):.3f}; "
              f"ratio of medians {statistics.median(c) / statistics.median(f):.2f} (target <= 1.3)")
    else:
        print("round trip: no figures (see the per-run lines)")


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


main()
