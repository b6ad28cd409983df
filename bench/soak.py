#!/usr/bin/python3
"""A day's use in one sitting: the client against the local HTTPS origin, watched for growth.

  soak.py BUILD_DIR MINUTES ACTIVITIES CERT_DIR   (inside a desktop session, in the namespaces
                                                  that bench/soak prepares; CERT_DIR holds the
                                                  origin's origin.crt and origin.key)

The origin serves one page under every in-app path. In a loop, as ACTIVITIES says:
  navigate  after LOAD_SECONDS on a page it goes on to the next in-app path;
  commands  it calls every granted command but the panel's (autostart, the offline keys in the
            keyring, notifications, consent tokens and a system capture start, recent meetings,
            the sign-in listener and its cancel, bridge_info), one after the other;
  panel     beside that, it shows and hides the capture panel, one call after the other;
  events    meanwhile this script clicks the tray's items (Start capture, Voice note, a recent
            meeting) over the session bus, once a second, and the page counts the page events
            that reach it.
Each page posts its tallies to the origin before it leaves. With ACTIVITIES "reference" the bare
GTK window of bench/reference.cpp loads the same pages instead (navigation only: it has no
commands).

Every minute: PSS, RSS and anonymous memory of every process of the client's tree, and the open
file descriptors and threads of the client process. The report is the growth from minute 2 to
the end. Web processes are numbered in the order they started: the first is window main's; the
capture panel, made hidden, starts its own when the page first shows it.
"""
import collections, contextlib, json, os, re, shutil, signal, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import local_origin  # noqa: E402
from process_tree import cmdline, kind_of, tree  # noqa: E402

BUILD, MINUTES, ACTIVITIES, CERTS = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(","), sys.argv[4]
CLIENT = os.path.join(BUILD, "velmora-desktop")
REFERENCE = os.path.join(BUILD, "bench", "velmora-bench-reference")
LOAD_SECONDS = 10
FROM_MINUTE = 2  # start-up and first caches settle before this

settings = open(os.path.join(BUILD, "generated", "vl_settings.hpp")).read()
ORIGIN = re.search(r'VL_APP_ORIGIN = "(.*)";', settings).group(1)
IDENTIFIER = re.search(r'VL_IDENTIFIER = "(.*)";', settings).group(1)
PORT = int(re.match(r"^https://[^/:]+(?::(\d+))?$", ORIGIN).group(1) or 443)

PAGE = """<!doctype html><title>soak</title><p>soak page %(n)d</p><script>
const config = %(config)s, n = %(n)d;
const profile = '0123456789abcdef0123456789abcdef';
const meetings = [{id: 'm1', title: 'Weekly'}, {id: 'm2', title: 'Planning'}, {id: 'm3', title: 'Review'}];
const tally = {calls: {}, failures: {}, errors: [], events: 0};
window.addEventListener('vl-desktop', () => { tally.events++; });
async function call(command, args) {
  tally.calls[command] = (tally.calls[command] || 0) + 1;
  try { return await window.__VL_SHELL__.invoke(command, args || {}); }
  catch (e) {
    tally.failures[command] = (tally.failures[command] || 0) + 1;
    if (tally.errors.length < 5) tally.errors.push(command + ': ' + String(e));
  }
}
async function commands() {
  await call('bridge_info');
  await call('autostart_get');
  await call('autostart_set', {enabled: true});
  await call('autostart_set', {enabled: false});
  await call('offline_key_get', {profileId: profile});
  await call('offline_key_destroy', {profileId: profile});
  await call('offline_key_get', {profileId: profile});
  await call('offline_key_destroy_all');
  await call('notify_user', {title: 'Soak', body: 'page ' + n});
  const token = await call('issue_consent_token');
  await call('start_system_capture', {consentToken: String(token)});
  await call('submit_recent_meetings', {entries: meetings});
  await call('desktop_signin_listen');
  await call('desktop_signin_cancel');
}
async function panel() {
  await call('show_capture_panel');
  await call('hide_capture_panel');
}
function report() {
  return fetch('/tally', {method: 'POST', body: JSON.stringify(tally)}).catch(() => {});
}
async function loop(body, until) {
  while (performance.now() < until) await body();
}
window.addEventListener('load', async () => {
  const shell = !!window.__VL_SHELL__;
  for (;;) {
    // The panel's show and hide run beside the other commands, as a page's parts would.
    const until = performance.now() + %(load_ms)d;
    await Promise.all([
      shell && config.commands ? loop(commands, until) : null,
      shell && config.panel ? loop(panel, until) : null,
      new Promise((r) => setTimeout(r, %(load_ms)d)),
    ]);
    await report();
    for (const k of ['calls', 'failures']) tally[k] = {};
    tally.errors = []; tally.events = 0;
    if (config.navigate) { location.href = '/meetings/' + (n + 1); return; }
  }
});
</script>"""


class Totals:
    lock = threading.Lock()
    calls, failures, errors, events, loads = {}, {}, [], 0, 0


class Origin(local_origin.Handler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/manifest.json":
            return self.send(b"{}", "application/json")
        m = re.match(r"^/meetings/(\d+)$", path)
        if path != "/" and not m:
            return self.send(b"")
        config = {a: a in ACTIVITIES for a in ("navigate", "commands", "panel")}
        page = PAGE % {"n": int(m.group(1)) if m else 0, "config": json.dumps(config), "load_ms": LOAD_SECONDS * 1000}
        with Totals.lock:
            Totals.loads += 1
        self.send(page.encode())

    def do_POST(self):
        tally = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        with Totals.lock:
            for key in ("calls", "failures"):
                for command, count in tally.get(key, {}).items():
                    getattr(Totals, key)[command] = getattr(Totals, key).get(command, 0) + count
            Totals.events += tally.get("events", 0)
            Totals.errors += tally.get("errors", [])[: max(0, 10 - len(Totals.errors))]
        self.send()


def start_origin():
    server = local_origin.https_server(Origin, PORT, f"{CERTS}/origin.crt", f"{CERTS}/origin.key")
    threading.Thread(target=server.serve_forever, daemon=True).start()


# ---- The tray, over the session bus as a tray host reaches it ----

def busctl(*args):
    return subprocess.run(["busctl", "--user", *args], capture_output=True, text=True, timeout=10).stdout


def tray_menu():
    """The bus path of the tray's menu, or None while there is none."""
    items = [line for line in busctl("tree", "--list", IDENTIFIER).split()
             if re.match(r"^/StatusNotifierItem/[^/]+$", line)]
    if not items:
        return None
    m = re.match(r'^o "(.*)"$', busctl("get-property", IDENTIFIER, items[0], "org.kde.StatusNotifierItem", "Menu").strip())
    return m.group(1) if m else None


def click_tray(stop):
    """Once a second, clicks the next of the items that raise page events; the menu is read
    anew each time (the page's recent meetings rebuild it)."""
    wanted = ["Start capture", "Voice note", "Weekly"]
    menu, turn = None, 0
    while not stop.wait(1.0):
        try:
            menu = menu or tray_menu()
            if not menu:
                continue
            layout = json.loads(busctl("--json=short", "call", IDENTIFIER, menu, "com.canonical.dbusmenu",
                                       "GetLayout", "iias", "0", "--", "-1", "0") or "null")
            ids, todo = {}, [layout["data"][1]] if layout else []
            while todo:
                node = todo.pop()
                for child in node[2]:
                    ids[child["data"][1].get("label", {}).get("data", "")] = child["data"][0]
                    todo.append(child["data"])
            label = wanted[turn % len(wanted)]
            turn += 1
            if label in ids:
                busctl("call", IDENTIFIER, menu, "com.canonical.dbusmenu", "Event", "isvu",
                       str(ids[label]), "clicked", "i", "0", "0")
        except (subprocess.SubprocessError, ValueError, KeyError, IndexError, TypeError):
            menu = None


# ---- Measures ----

def rollup(pid):
    """KiB of Pss, Rss and Anonymous from smaps_rollup. Only the anonymous memory (heaps, stacks)
    is the process's own whatever else runs: PSS falls and private memory rises as other programs
    that map the same libraries come and go."""
    fields = {}
    for line in open(f"/proc/{pid}/smaps_rollup"):
        parts = line.split()
        if len(parts) == 3 and parts[2] == "kB":
            fields[parts[0].rstrip(":")] = int(parts[1])
    return {"pss": fields.get("Pss", 0), "rss": fields.get("Rss", 0),
            "anonymous": fields.get("Anonymous", 0)}


def start_time(pid):
    return int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[19])


def sample(pid, web_numbers):
    """One minute's record: memory by process (program, web N, network, other) and in all, and
    the program's descriptors and threads. web_numbers keeps the web processes' numbers."""
    record, seen = {"processes": {}}, []
    for p in tree(pid):
        try:
            seen.append((start_time(p), p, open(f"/proc/{p}/comm").read().strip(), rollup(p)))
        except OSError:
            continue
    for _, p, name, memory in sorted(seen):
        kind = kind_of(p, pid, name, cmdline(p))
        if kind == "web":
            web_numbers.setdefault(p, len(web_numbers) + 1)
            kind = f"web {web_numbers[p]}"
        elif kind not in ("program", "network"):
            kind = f"other {name}"
        record["processes"][kind] = memory
    record["tree"] = {k: sum(m[k] for m in record["processes"].values()) for k in ("pss", "rss", "anonymous")}
    # Descriptors and threads that come and go with a call in flight (a sign-in listener, a pool
    # thread, the eventfd of a synchronous bus call) are not growth: of twenty looks 0.05 s
    # apart, the one with the fewest counts.
    looks = []
    for _ in range(20):
        threads = collections.Counter()
        for task in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(OSError):
                threads[open(f"/proc/{pid}/task/{task}/comm").read().strip()] += 1
        looks.append((len(os.listdir(f"/proc/{pid}/fd")), threads))
        time.sleep(0.05)
    record["fds"] = min(fds for fds, _ in looks)
    record["threads"] = min((t for _, t in looks), key=lambda t: t.total())
    return record


def mib(kib):
    return f"{kib / 1024:.1f}"


def growth(a, b, unit=mib):
    change = b - a
    percent = f" ({100 * change / a:+.1f} %)" if a else ""
    return f"{unit(a)} -> {unit(b)}{percent}"


def report(records):
    first, last = records[min(FROM_MINUTE, len(records) - 1)], records[-1]
    span = f"minute {min(FROM_MINUTE, len(records) - 1)} to minute {len(records) - 1}"
    print(f"\ngrowth from {span} (MiB):")
    for k, name in (("pss", "PSS"), ("rss", "RSS"), ("anonymous", "anonymous")):
        print(f"  tree {name}: {growth(first['tree'][k], last['tree'][k])}")
    for kind in sorted(set(first["processes"]) | set(last["processes"])):
        a, b = first["processes"].get(kind), last["processes"].get(kind)
        if a and b:
            print(f"  {kind}: PSS {growth(a['pss'], b['pss'])}; RSS {growth(a['rss'], b['rss'])}; "
                  f"anonymous {growth(a['anonymous'], b['anonymous'])}")
        else:
            print(f"  {kind}: {'gone' if a else 'started'} meanwhile")
    print(f"  descriptors of the program: {growth(first['fds'], last['fds'], str)}")
    print(f"  threads of the program: {growth(first['threads'].total(), last['threads'].total(), str)}")
    changed = {n: last["threads"][n] - first["threads"][n] for n in first["threads"] | last["threads"]}
    if any(changed.values()):
        print("    by name: " + ", ".join(f"{n} {d:+d}" for n, d in sorted(changed.items()) if d))
    tree_ok = all(last["tree"][k] <= first["tree"][k] * 1.05 for k in ("pss", "rss"))
    flat = last["fds"] <= first["fds"] and last["threads"].total() <= first["threads"].total()
    print(f"goal (tree PSS and RSS at most +5 %, no more descriptors or threads): "
          f"{'met' if tree_ok and flat else 'NOT met'}")


def main():
    reference = ACTIVITIES == ["reference"]
    start_origin()
    work = tempfile.mkdtemp(prefix="vl-soak.")
    log = open(os.path.join(work, "program.log"), "w")
    cmd = [REFERENCE, f"{ORIGIN}/meetings/0"] if reference else [CLIENT]
    env = dict(os.environ, VL_CAPTURE_V2_ENABLED="1")
    if reference:
        ACTIVITIES.append("navigate")
    proc = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    stop = threading.Event()
    if "events" in ACTIVITIES:
        threading.Thread(target=click_tray, args=(stop,), daemon=True).start()
    print(f"soak of {'the reference' if reference else 'the client'} for {MINUTES} minutes: "
          f"{', '.join(a for a in ACTIVITIES if a != 'reference')}; a line a minute", flush=True)
    records, web_numbers = [], {}
    started = time.monotonic()
    try:
        for minute in range(MINUTES + 1):
            time.sleep(max(0.0, started + 60 * minute - time.monotonic()))
            if proc.poll() is not None:
                print(f"the program ended with status {proc.returncode} at minute {minute}; its last lines:")
                print("".join(open(log.name, errors="replace").readlines()[-20:]))
                break
            r = sample(proc.pid, web_numbers)
            records.append(r)
            with Totals.lock:
                calls, failures = sum(Totals.calls.values()), sum(Totals.failures.values())
                loads, events = Totals.loads, Totals.events
            parts = "; ".join(f"{k} {mib(m['pss'])}/{mib(m['anonymous'])}" for k, m in sorted(r["processes"].items()))
            print(f"minute {minute}: tree PSS {mib(r['tree']['pss'])} RSS {mib(r['tree']['rss'])} anonymous "
                  f"{mib(r['tree']['anonymous'])} MiB (PSS/anonymous: {parts}); "
                  f"program fds {r['fds']} threads {r['threads'].total()}; "
                  f"calls {calls} failures {failures} loads {loads} page events {events}", flush=True)
    finally:
        stop.set()
        for p in tree(proc.pid):  # measuring is over: nothing to end gracefully
            with contextlib.suppress(OSError):
                os.kill(p, signal.SIGKILL)
        proc.wait()
        shutil.rmtree(work)
    with Totals.lock:
        print("\ncalls by command (failures): " + ", ".join(
            f"{c} {n}" + (f" ({Totals.failures[c]})" if Totals.failures.get(c) else "")
            for c, n in sorted(Totals.calls.items())))
        print(f"calls {sum(Totals.calls.values())}, failures {sum(Totals.failures.values())}, page loads "
              f"{Totals.loads}, page events received {Totals.events}")
        for e in Totals.errors:
            print(f"  failure: {e}")
    if len(records) > FROM_MINUTE + 1:
        report(records)


main()
