#!/usr/bin/python3
"""Client against reference, interleaved, in two settings: the origin unreachable (connection
refused: the client shows its offline page, the reference loads the same page from the source
tree) and a reachable local HTTPS origin. For each run: start-up from process start to the load
event of the first page of the main window, PSS of the whole process tree two seconds later, and
with the origin reachable the command round trip (bridge_info through the client's channel; a
bare script-message handler with reply in the reference).

  bench.py SOURCE_DIR BUILD_DIR RUNS CERT_DIR     (inside a desktop session, in the namespaces
                                                   that bench/run prepares; CERT_DIR holds the
                                                   origin's origin.crt and origin.key)

Both programs run with the same preloaded library (bench/load_signal.cpp), which stamps every
page load; the client needs no switch: the origin's host is pointed at 127.0.0.1 and a CA made
for the run is the system's.
"""
import json, os, re, signal as signal_module, statistics, subprocess, sys, tempfile, threading, time

SRC, BUILD, RUNS, CERTS = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import local_origin  # noqa: E402
CLIENT = os.path.join(BUILD, "velmora-desktop")
REFERENCE = os.path.join(BUILD, "bench", "velmora-bench-reference")
LOAD_SIGNAL = os.path.join(BUILD, "bench", "velmora-bench-load-signal.so")
# The page's clock is coarsened to whole milliseconds, so each sample is the mean of a batch of
# sequential calls: BATCHES samples of BATCH calls per run.
BATCHES, BATCH = 40, 100

settings = open(os.path.join(BUILD, "generated", "vl_settings.hpp")).read()
origin = re.search(r'VL_APP_ORIGIN = "(.*)";', settings).group(1)
m = re.match(r"^https://([^/:]+)(?::(\d+))?$", origin)
PORT = int(m.group(2) or 443)

PAGE = b"""<!doctype html><title>bench</title><p>bench page</p><script>
async function roundTrips() {
  var shell = window.__VL_SHELL__ || window.__BENCH_RELAY__, bench = window.webkit && window.webkit.messageHandlers.bench;
  var call = shell ? function () { return shell.invoke('bridge_info', {}); }
           : bench ? function () { return bench.postMessage({ command: 'bridge_info' }); } : null;
  if (!call) return { error: 'no channel' };
  var times = [];
  try {
    for (var b = 0; b < %d; b++) {
      var t = performance.now();
      for (var i = 0; i < %d; i++) await call();
      times.push((performance.now() - t) / %d);
    }
  } catch (e) { return { error: String(e) }; }
  // Behind the relay: the same handler also called from inside its own world, batch for batch.
  var direct = [];
  if (window.__BENCH_RELAY__) {
    for (var d = 0; d < %d; d++) {
      direct.push(await new Promise(function (resolve) {
        window.addEventListener('__bench_direct_done', function (e) { resolve(+e.detail); }, { once: true });
        window.dispatchEvent(new CustomEvent('__bench_direct', { detail: %d }));
      }));
    }
  }
  return { times: times, direct: direct };
}
window.addEventListener('load', function () {
  new Promise(function (r) { setTimeout(r, 2500); }).then(roundTrips).then(function (r) {
    fetch('/rt', { method: 'POST', body: JSON.stringify(r) });
  });
});
</script>""" % (BATCHES, BATCH, BATCH, BATCHES, BATCH)


class State:
    rt = None
    rt_event = threading.Event()


class Handler(local_origin.Handler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/":
            self.send(PAGE)
        else:
            self.send(b"{}", "application/json")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        State.rt = json.loads(body or b"{}")
        State.rt_event.set()
        self.send()


def start_origin(certs):
    server = local_origin.https_server(Handler, PORT, f"{certs}/origin.crt", f"{certs}/origin.key")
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
    """PSS of the process tree of pid in KiB, in all and by kind of process."""
    parts = {"program": 0, "web": 0, "network": 0, "other": 0}
    web_processes = 0
    for p in tree(pid):
        try:
            pss = sum(int(line.split()[1]) for line in open(f"/proc/{p}/smaps_rollup") if line.startswith("Pss:"))
            name = open(f"/proc/{p}/comm").read().strip()
        except OSError:
            continue
        kind = ("program" if p == pid else "web" if name.startswith("WebKitWeb")
                else "network" if name.startswith("WebKitNetwork") else "other")
        parts[kind] += pss
        web_processes += kind == "web"
    return sum(parts.values()), parts, web_processes


def first_load(signal, is_main_page, limit):
    """When the main page's load was asked for and when it finished (the first finished load of
    a page is_main_page accepts), or None."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        requested = None
        try:
            for line in open(signal):
                stamp, what, uri = line.rstrip("\n").split(" ", 2)
                if not is_main_page(uri):
                    continue
                if what == "start" and requested is None:
                    requested = float(stamp)
                elif what == "finished":
                    return requested, float(stamp)
        except FileNotFoundError:
            pass
        time.sleep(0.005)
    return None


def one_run(cmd, is_main_page, work, round_trips):
    State.rt_event.clear(); State.rt = None
    signal = os.path.join(work, "loads")
    if os.path.exists(signal):
        os.unlink(signal)
    env = dict(os.environ, LD_PRELOAD=LOAD_SIGNAL, VL_BENCH_SIGNAL=signal)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    result = {}
    try:
        stamps = first_load(signal, is_main_page, 30)
        if stamps is None:
            return {"error": "no load event within 30 s"}
        requested, loaded = stamps
        result["startup"] = loaded - start
        result["requested"] = (requested or loaded) - start
        time.sleep(max(0.0, loaded + 2 - time.monotonic()))
        result["pss"], result["pss_parts"], result["web_processes"] = pss_kib(proc.pid)
        if round_trips and State.rt_event.wait(30):
            result["rt"] = State.rt
        return result
    finally:
        pids = tree(proc.pid)
        os.killpg(proc.pid, signal_module.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
        for p in pids:
            try:
                os.kill(p, signal_module.SIGKILL)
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


def interleaved(title, programs, is_main_page, work, round_trips):
    results = {name: [] for name in programs}
    for name in programs:  # warm-up runs, not counted: first starts fill the disk and font caches
        one_run(programs[name], is_main_page[name], work, False)
    for i in range(RUNS):
        order = list(programs)[i % len(programs):] + list(programs)[:i % len(programs)]
        for name in order:
            r = one_run(programs[name], is_main_page[name], work, round_trips)
            results[name].append(r)
            shown = {k: (round(v, 4) if isinstance(v, float) else v) for k, v in r.items() if k not in ("rt", "pss_parts")}
            print(f"{title} run {i + 1} {name}: {json.dumps(shown)}"
                  + ("" if "rt" not in r or "times" in r["rt"] else f" round trip: {r['rt']}"), flush=True)
    return results


def report(title, results, startup_target, round_trips):
    ok = {n: [r for r in rs if "startup" in r] for n, rs in results.items()}
    if not ok["client"] or not ok["reference"]:
        print(f"{title}: no figures (a program never reached its load event)")
        return
    c = [r["startup"] for r in ok["client"]]; f = [r["startup"] for r in ok["reference"]]
    print(f"start-up, {title} (s): client {summary(c)}; reference {summary(f)}; "
          f"ratio of medians {statistics.median(c) / statistics.median(f):.2f} (target <= {startup_target})")
    c = [r["requested"] for r in ok["client"]]; f = [r["requested"] for r in ok["reference"]]
    print(f"  of which until the page's load was asked for (s): client {summary(c)}; reference {summary(f)}")
    c = [r["pss"] for r in ok["client"]]; f = [r["pss"] for r in ok["reference"]]
    print(f"PSS of the process tree 2 s after the load, {title} (MiB): client {summary(c, 1 / 1024, '{:.1f}')}; "
          f"reference {summary(f, 1 / 1024, '{:.1f}')}; "
          f"ratio of medians {statistics.median(c) / statistics.median(f):.2f} (target <= 1.05)")
    for n in ok:
        parts = {k: statistics.median(r["pss_parts"][k] for r in ok[n]) / 1024 for k in ok[n][0]["pss_parts"]}
        print(f"  {n} by process, medians (MiB): " + ", ".join(f"{k} {v:.1f}" for k, v in parts.items())
              + f"; web processes: {ok[n][0]['web_processes']}")
    if not round_trips:
        return
    rt = {n: [t for r in rs if "times" in r.get("rt", {}) for t in r["rt"]["times"]] for n, rs in ok.items()}
    if rt["client"] and rt["reference"]:
        c, f = rt["client"], rt["reference"]
        print(f"round trip bridge_info (ms per call, {len(c)} / {len(f)} batches of {BATCH} sequential calls): client median "
              f"{statistics.median(c):.3f} p99 {p99(c):.3f}; reference median {statistics.median(f):.3f} "
              f"p99 {p99(f):.3f}; ratio of medians {statistics.median(c) / statistics.median(f):.2f} (target <= 1.3)")
        if rt.get("relay"):
            r = rt["relay"]
            d = [t for x in ok["relay"] if "rt" in x for t in x["rt"].get("direct", [])]
            print(f"  the reference behind a relay of the channel's shape (isolated world, no work): median "
                  f"{statistics.median(r):.3f} p99 {p99(r):.3f}; client against it {statistics.median(c) / statistics.median(r):.2f}")
            if d:
                print(f"  the same handler called from inside its isolated world, in the same runs: median "
                      f"{statistics.median(d):.3f} p99 {p99(d):.3f}")
    else:
        print("round trip: no figures (see the per-run lines)")


def main():
    work = tempfile.mkdtemp(prefix="vl-bench.")
    offline_page = os.path.join(SRC, "fallback", "index.html")
    # (a) Nothing listens on the origin's port: the connection is refused.
    offline = interleaved(
        "offline", {"client": [CLIENT], "reference": [REFERENCE, f"file://{offline_page}"]},
        {"client": lambda u: u.endswith("/index.html"), "reference": lambda u: u.endswith("/index.html")},
        work, False)
    # (b) The origin answers.
    start_origin(CERTS)
    # "relay": the reference with its handler behind a relay like the channel's (see reference.cpp).
    online = interleaved(
        "origin",
        {"client": [CLIENT], "reference": [REFERENCE, f"{origin}/"], "relay": [REFERENCE, "--relay", f"{origin}/"]},
        {n: (lambda u: u.startswith(origin)) for n in ("client", "reference", "relay")},
        work, True)
    print(f"\nmachine: {os.cpu_count()} CPUs, {cpu_model()}; {RUNS} runs each, interleaved")
    report("origin unreachable (offline page)", offline, 1.10, False)
    report("reachable local HTTPS origin", online, 1.15, True)


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


main()
