#!/usr/bin/python3
"""The client against a bare GTK window with one web view (the reference) and against the programs
a user would run instead (the peers), interleaved, in two settings: the origin unreachable
(connection refused: the client shows its offline page, the others load a copy of the same page
from a file) and a reachable local HTTPS origin. For each run: start-up from process start to the
load event of the first page, PSS of the whole process tree two seconds later, and with the origin
reachable the command round trip of client and reference (bridge_info through the client's
channel; a bare script-message handler with reply in the reference).

  bench.py SOURCE_DIR BUILD_DIR RUNS CERT_DIR     (inside a desktop session, in the namespaces
                                                   that bench/run prepares; CERT_DIR holds the
                                                   run's ca.crt, origin.crt and origin.key)

VL_BENCH_PROGRAMS, a comma-separated list of names (client, reference, relay, MiniBrowser, Chromium,
GNOME Web), runs only those programs; the client always runs.

One load signal for every program: the page's load listener posts performance.timeOrigin +
performance.now() (the wall clock at the page's load event), to the origin or, for the offline
page, to a listener on the loopback; the start-up is that less the wall clock taken just before
the program is started. The client's offline page is compiled in, so the preloaded library
(bench/load_signal.cpp) gives it the same listener. That library also stamps, in the WebKit
programs, when the page's load was asked for. The client needs no switch: the origin's host is
pointed at 127.0.0.1 and a CA made for the run is the system's (and, for Chromium, in the
session's NSS database).
"""
import collections, glob, http.server, json, os, re, shutil, signal as signal_module, statistics
import subprocess, sys, tempfile, threading, time

SRC, BUILD, RUNS, CERTS = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import local_origin  # noqa: E402
from process_tree import cmdline, kind_of, tree  # noqa: E402
CLIENT = os.path.join(BUILD, "velmora-desktop")
REFERENCE = os.path.join(BUILD, "bench", "velmora-bench-reference")
LOAD_SIGNAL = os.path.join(BUILD, "bench", "velmora-bench-load-signal.so")
MINIBROWSER = next(iter(sorted(glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser"))), None)
CHROMIUM = shutil.which("chromium")
EPIPHANY = shutil.which("epiphany")
WIDTH, HEIGHT = 1280, 840  # window main's size; the reference and Chromium are asked for the same
# The page's clock is coarsened to whole milliseconds, so each sample is the mean of a batch of
# sequential calls: BATCHES samples of BATCH calls per run.
BATCHES, BATCH = 40, 100

settings = open(os.path.join(BUILD, "generated", "vl_settings.hpp")).read()
origin = re.search(r'VL_APP_ORIGIN = "(.*)";', settings).group(1)
m = re.match(r"^https://([^/:]+)(?::(\d+))?$", origin)
PORT = int(m.group(2) or 443)

# The page's load listener: the wall clock at the load event, in milliseconds since the epoch.
LOAD_LISTENER = """addEventListener('load', function () {
  fetch('%s', { method: 'POST', mode: 'no-cors', body: String(performance.timeOrigin + performance.now()) });
});"""

PAGE = (b"""<!doctype html><title>bench</title><p>bench page</p><script>
""" + (LOAD_LISTENER % "/loaded").encode() + b"""
async function roundTrips() {
  var shell = window.__VL_SHELL__ || window.__BENCH_RELAY__, bench = window.webkit && window.webkit.messageHandlers.bench;
  var call = shell ? function () { return shell.invoke('bridge_info', {}); }
           : bench ? function () { return bench.postMessage({ command: 'bridge_info' }); } : null;
  if (!call) return null;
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
    if (r) fetch('/rt', { method: 'POST', body: JSON.stringify(r) });
  });
});
</script>""") % (BATCHES, BATCH, BATCH, BATCHES, BATCH)


class State:
    rt = None
    rt_event = threading.Event()
    loaded = None  # the page's wall clock at its load event, in seconds
    loaded_event = threading.Event()


class Handler(local_origin.Handler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/":
            self.send(PAGE)
        else:
            self.send(b"{}", "application/json")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/loaded":
            if State.loaded is None:
                State.loaded = float(body) / 1000
                State.loaded_event.set()
        else:
            State.rt = json.loads(body or b"{}")
            State.rt_event.set()
        self.send()


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---- the programs ----

class Program:
    """How to start one program on a page. webkit: preload the load-stamping library. also: texts
    in the command lines of processes that count as the program's though they leave its process
    tree (Chromium's crash handlers)."""

    def __init__(self, name, command, webkit=True, also=(), round_trips=False, env=None):
        self.name, self.command, self.webkit, self.also = name, command, webkit, also
        self.round_trips, self.env = round_trips, env or {}


def peers(work):
    found = []
    if MINIBROWSER:
        found.append(Program("MiniBrowser", lambda url: [MINIBROWSER, url]))
    else:
        print("MiniBrowser: not found under /usr/lib/*/webkit2gtk-4.1/; left out")
    if CHROMIUM:
        profile = os.path.join(work, "chromium-profile")
        # As root Chromium only starts without its sandbox.
        found.append(Program("Chromium", lambda url: [
            CHROMIUM, "--no-sandbox", f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
            f"--window-size={WIDTH},{HEIGHT}", f"--app={url}"], webkit=False,
            also=(profile, "/chrome_crashpad_handler ")))
    else:
        print("Chromium: not installed; left out")
    if EPIPHANY:
        found.append(Program("GNOME Web", epiphany_app_command()))
    else:
        print("GNOME Web: not installed; left out")
    return found


def epiphany_app_command():
    """GNOME Web's application mode runs a web application installed as a profile directory named
    with its prefix and marked with a .app file; the launcher it would write is not needed."""
    profile = os.path.join(os.environ["XDG_DATA_HOME"], "org.gnome.Epiphany.WebApp_velmorabench")
    os.makedirs(profile, exist_ok=True)
    open(os.path.join(profile, ".app"), "w").close()
    return lambda url: [EPIPHANY, "--application-mode", f"--profile={profile}", url]


def trust_ca_for_chromium(certs):
    """Chromium checks certificates against the user's NSS database, not the system bundle."""
    nssdb = "sql:" + os.path.join(os.environ["HOME"], ".pki", "nssdb")
    os.makedirs(nssdb[4:], exist_ok=True)
    subprocess.run(["certutil", "-d", nssdb, "-N", "--empty-password"], check=True)
    subprocess.run(["certutil", "-d", nssdb, "-A", "-t", "C,,", "-n", "velmora bench CA", "-i", f"{certs}/ca.crt"],
                   check=True)


def offline_copy(work, signal_address):
    """The offline page's files, with the load listener posting to signal_address."""
    copy = os.path.join(work, "offline")
    shutil.copytree(os.path.join(SRC, "fallback"), copy)
    page = os.path.join(copy, "index.html")
    text = open(page).read()
    listener = "<script>" + LOAD_LISTENER % f"http://{signal_address[0]}:{signal_address[1]}/loaded" + "</script>"
    open(page, "w").write(text.replace("</head>", listener + "\n</head>"))
    return page


# ---- one run ----

def processes(pid, also):
    """The program's processes: its tree, and every process whose command line has a text of also."""
    found = tree(pid)
    if also:
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) not in found and any(a in cmdline(int(entry)) for a in also):
                found += [p for p in tree(int(entry)) if p not in found]
    return found


def pss_kib(pid, also):
    """PSS of the program's processes in KiB, in all and by kind of process, and their names."""
    parts = {"program": 0, "web": 0, "network": 0, "gpu": 0, "other": 0}
    names = collections.Counter()
    for p in processes(pid, also):
        try:
            pss = sum(int(line.split()[1]) for line in open(f"/proc/{p}/smaps_rollup") if line.startswith("Pss:"))
            name = open(f"/proc/{p}/comm").read().strip()
        except OSError:
            continue
        line = cmdline(p)
        parts[kind_of(p, pid, name, line)] += pss
        names[os.path.basename(line.split(" ", 1)[0]) or name] += 1
    return sum(parts.values()), parts, names


def page_signal(stamps, is_main_page):
    """When the main page's load was asked for (monotonic) and, from the preloaded library's
    page signal, the page's wall clock at its load event; None where not (yet) there."""
    requested = loaded = None
    try:
        for line in open(stamps):
            stamp, what, rest = line.rstrip("\n").split(" ", 2)
            if what == "start" and requested is None and is_main_page(rest):
                requested = float(stamp)
            elif what == "page" and loaded is None:
                value, uri = rest.split(" ", 1)
                if is_main_page(uri):
                    loaded = float(value) / 1000
    except FileNotFoundError:
        pass
    return requested, loaded


def windows():
    """Sizes of the visible windows (one program runs at a time)."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], capture_output=True, text=True).stdout
    root = re.search(r"Window id: (0x[0-9a-f]+)", subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout)
    sizes = []
    for w in ids.split():
        if root and int(w) == int(root.group(1), 16):
            continue
        out = subprocess.run(["xdotool", "getwindowgeometry", w], capture_output=True, text=True).stdout
        if m := re.search(r"Geometry: (\d+)x(\d+)", out):
            if int(m.group(1)) > 1 and int(m.group(2)) > 1:
                sizes.append(f"{m.group(1)}x{m.group(2)}")
    return sizes


def one_run(program, url, is_main_page, work, round_trips, describe=False):
    State.rt_event.clear(); State.rt = None
    State.loaded_event.clear(); State.loaded = None
    stamps = os.path.join(work, "loads")
    if os.path.exists(stamps):
        os.unlink(stamps)
    env = dict(os.environ, **program.env)
    if program.webkit:
        env.update(LD_PRELOAD=LOAD_SIGNAL, VL_BENCH_SIGNAL=stamps)
    wall, start = time.time(), time.monotonic()
    proc = subprocess.Popen(program.command(url), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    result = {}
    try:
        deadline = start + 30
        while time.monotonic() < deadline and State.loaded is None:
            requested, loaded = page_signal(stamps, is_main_page)
            if loaded is not None:
                State.loaded = loaded
                break
            State.loaded_event.wait(0.005)
        if State.loaded is None:
            return {"error": "no load signal within 30 s"}
        result["startup"] = State.loaded - wall
        requested, _ = page_signal(stamps, is_main_page)
        if requested is not None:
            result["requested"] = requested - start
        time.sleep(max(0.0, State.loaded + 2 - time.time()))
        result["pss"], result["pss_parts"], names = pss_kib(proc.pid, program.also)
        result["processes"] = sum(names.values())
        if describe:
            result["names"] = dict(names)
            result["windows"] = windows()
        if round_trips and program.round_trips and State.rt_event.wait(30):
            result["rt"] = State.rt
        return result
    finally:
        pids = processes(proc.pid, program.also)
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


# ---- runs and report ----

def summary(values, scale=1.0, fmt="{:.3f}"):
    v = sorted(x * scale for x in values)
    return f"{fmt.format(statistics.median(v))} ({fmt.format(v[0])}–{fmt.format(v[-1])})"


def p99(values):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(0.99 * (len(v) - 1))))]


def interleaved(title, programs, urls, is_main_page, work, round_trips):
    """programs: name -> Program; urls: name -> the address it is started on."""
    results = {name: [] for name in programs}
    shapes = {}
    for name in programs:  # warm-up runs, not counted: first starts fill the disk and font caches
        r = one_run(programs[name], urls[name], is_main_page[name], work, False, describe=True)
        shapes[name] = r
        if "error" in r:
            print(f"{title} warm-up {name}: {r['error']}", flush=True)
    for i in range(RUNS):
        order = list(programs)[i % len(programs):] + list(programs)[:i % len(programs)]
        for name in order:
            r = one_run(programs[name], urls[name], is_main_page[name], work, round_trips)
            results[name].append(r)
            shown = {k: (round(v, 4) if isinstance(v, float) else v) for k, v in r.items() if k not in ("rt", "pss_parts")}
            rt = r.get("rt")
            print(f"{title} run {i + 1} {name}: {json.dumps(shown)}"
                  + ("" if rt is None or "times" in rt else f" round trip: {rt}"), flush=True)
    return results, shapes


def ratios(ok, key, goals):
    c = statistics.median(r[key] for r in ok["client"])
    return "; ".join(f"/{n} {c / statistics.median(r[key] for r in rs):.2f} (goal {goals(n)})"
                     for n, rs in ok.items() if n != "client" and rs)


def report(title, results, shapes, goals):
    """goals(measure, name) -> the goal text of client/name for "startup" and "pss"."""
    ok = {n: [r for r in rs if "startup" in r] for n, rs in results.items()}
    if not ok["client"]:
        print(f"{title}: no figures (the client never sent its load signal)")
        return
    for n, rs in ok.items():
        if not rs:
            print(f"{title}: no figures for {n} (no load signal; see the per-run lines)")
    shown = {n: rs for n, rs in ok.items() if rs}
    print(f"start-up, {title} (s), median (min–max): "
          + "; ".join(f"{n} {summary([r['startup'] for r in rs])}" for n, rs in shown.items()))
    print(f"  client/peer ratios of medians: {ratios(shown, 'startup', lambda n: goals('startup', n))}")
    asked = {n: [r["requested"] for r in rs if "requested" in r] for n, rs in shown.items()}
    print("  of which until the page's load was asked for (s, WebKit programs): "
          + "; ".join(f"{n} {summary(v)}" for n, v in asked.items() if v))
    print(f"PSS of the process tree 2 s after the load, {title} (MiB), median (min–max): "
          + "; ".join(f"{n} {summary([r['pss'] for r in rs], 1 / 1024, '{:.1f}')}" for n, rs in shown.items()))
    print(f"  client/peer ratios of medians: {ratios(shown, 'pss', lambda n: goals('pss', n))}")
    for n, rs in shown.items():
        parts = {k: statistics.median(r["pss_parts"][k] for r in rs) / 1024 for k in rs[0]["pss_parts"]}
        shape = shapes.get(n, {})
        names = ", ".join(f"{k}×{v}" if v > 1 else k for k, v in sorted(shape.get("names", {}).items()))
        print(f"  {n} by process, medians (MiB): " + ", ".join(f"{k} {v:.1f}" for k, v in parts.items() if v)
              + f"; processes: {names or '?'}; windows: {', '.join(shape.get('windows', [])) or '?'}")


def report_round_trips(results):
    ok = {n: [r for r in rs if "startup" in r] for n, rs in results.items()}
    rt = {n: [t for r in rs if "times" in (r.get("rt") or {}) for t in r["rt"]["times"]] for n, rs in ok.items()}
    if not rt.get("client") or not rt.get("reference"):
        print("round trip: no figures (see the per-run lines)")
        return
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


def chosen(programs):
    """programs (name -> Program), narrowed to VL_BENCH_PROGRAMS where it is set."""
    names = os.environ.get("VL_BENCH_PROGRAMS")
    if not names:
        return programs
    return {n: p for n, p in programs.items() if n == "client" or n in names.split(",")}


def main(work):
    if CHROMIUM:
        trust_ca_for_chromium(CERTS)
    client = Program("client", lambda url: [CLIENT], round_trips=True)
    reference = Program("reference", lambda url: [REFERENCE, url], round_trips=True)
    relay = Program("relay", lambda url: [REFERENCE, "--relay", url], round_trips=True)
    others = peers(work)

    # (a) Nothing listens on the origin's port: the connection is refused. The others load a copy of
    # the offline page whose listener posts to a plain listener on the loopback.
    signal_server = serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler))
    offline_page = "file://" + offline_copy(work, signal_server.server_address)
    offline_client = Program("client", client.command, env={"VL_BENCH_PAGE_SIGNAL": "1"})
    offline_programs = chosen({"client": offline_client, "reference": reference} | {p.name: p for p in others})
    offline = interleaved(
        "offline", offline_programs, {n: offline_page for n in offline_programs},
        {n: (lambda u: u.endswith("/index.html")) for n in offline_programs}, work, False)
    # (b) The origin answers. "relay": the reference with its handler behind a relay like the
    # channel's (see reference.cpp); it only times the round trip.
    serve(local_origin.https_server(Handler, PORT, f"{CERTS}/origin.crt", f"{CERTS}/origin.key"))
    online_programs = chosen({"client": client, "reference": reference, "relay": relay} | {p.name: p for p in others})
    online = interleaved(
        "origin", online_programs, {n: f"{origin}/" for n in online_programs},
        {n: (lambda u: u.startswith(origin)) for n in online_programs}, work, True)

    print(f"\nmachine: {os.cpu_count()} CPUs, {cpu_model()}; {RUNS} runs each, interleaved; "
          f"WebKitGTK {webkit_version()}; {chromium_version()}")

    def goals_for(reference_startup):
        def goal(measure, name):
            if name == "reference":
                return f"<= {reference_startup}" if measure == "startup" else "<= 1.05"
            return "< 1"
        return goal

    report("origin unreachable (offline page)", offline[0], offline[1], goals_for(0.85))
    online_results = {n: rs for n, rs in online[0].items() if n != "relay"}
    report("reachable local HTTPS origin", online_results, online[1], goals_for(0.95))
    if "reference" in online[0]:
        report_round_trips(online[0])


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def webkit_version():
    out = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True).stdout
    return out.strip() or "?"


def chromium_version():
    if not CHROMIUM:
        return "no Chromium"
    out = subprocess.run([CHROMIUM, "--version"], capture_output=True, text=True).stdout
    return out.split(" built")[0].strip()


work_dir = tempfile.mkdtemp(prefix="vl-bench.")
try:
    main(work_dir)
finally:
    shutil.rmtree(work_dir, ignore_errors=True)  # the peers' profiles among the rest
