#!/usr/bin/python3
"""A stand-in for the web application's origin over HTTPS, for the desktop tests.

  https_origin.py PORT CERT KEY LOG [HOST [ROOT [HEAD_DELAY]]]

Logs one line per request to LOG ("METHOD /path?query"), whatever host the request names. Pages:
  /manifest.json  200, empty (the reachability probe); a HEAD request is answered HEAD_DELAY
                  seconds late (none when not given), as by a slow origin
  /               the page ROOT names ("/" when not given):
  /  (ROOT "/")   a page that reports, from its top frame and from a same-origin iframe, whether
                  it sees the desktop global and the root's data-surface attribute
                  (GET /report?frame=...&desktop=...&surface=...), then tries a navigation the
                  client must block and one it must hand to the system, then asks for two new
                  windows by script, an in-app one and https://external.example/unprompted
                  (GET /attempts-done after); a click on the page asks for a new window (in-app on
                  the first click, external on the next)
  /frame          the iframe's page; it also asks for https://external.example/from-frame in a new
                  window by script (GET /frame-opened after)
  /frames         a page whose frames try to leave: 20 iframes of https://other.example, a mailto:
                  iframe, a same-origin iframe (/self-moving) that moves itself to
                  https://other.example/moved and one redirected to https://other.example/frame-redirected;
                  then it reports what its frames show
                  (GET /frames-state?blank=<frames still blank>&moving=<path of /self-moving's frame>);
                  then its top frame moves by script to https://other.example/top-script, then through
                  redirects to https://other.example/redirected?x=1#frag and to the unreachable
                  https://unreachable.example/gone, reporting after each that it is still there
                  (GET /still-here?after=...&at=<its path>); finally it covers itself with a link to
                  https://other.example/clicked-link (GET /ready-for-click)
  /local-host     a page that reports that it is up (GET /local-host-ready), then moves by script to
                  http://app.invalid:8080/moved-http; it is covered with a link to
                  https://app.invalid:PORT/moved-https, and a click after the first reports where
                  the page stands (GET /still-here?at=<its path>) instead of following the link
  /cookies        a page that counts its loads (N) and sets three cookies: server=N (Max-Age,
                  HttpOnly, from the server), session=N (no expiry, from the server) and script=N
                  (max-age, from its script), then reports (GET /cookies-set?n=N); both requests
                  log their Cookie header ("cookies load <header>", "cookies set <header>")
  /named-targets  a page with a sandboxed iframe named "boxed" (its name hidden from the page) whose
                  script, with no click, asks for new windows: through the relay's own event with
                  https:// + "\u00e9." x 1,000,000 + example/ (2 MiB), by window.open with an
                  external address of exactly 32 KiB, with one of a byte more, with
                  https://external.example/not-a-frame in a window named "nowhere", and with
                  /into-boxed in "boxed" (GET /opens-done after); then it names itself "me" and
                  opens /self-named in "me"
  /redirect-out   302 to the address in its query (?to=<percent-encoded address>)
  /start-out      302 to https://other.example/startup-landing?code=one-time (as ROOT: the client's
                  start-up load is redirected elsewhere)
  /redirects      a page whose moves elsewhere all go through /redirect-out, none on a click: first
                  its sandboxed frame (/sandboxed-mover, allow-scripts allow-top-navigation) moves
                  the top frame to https://other.example/sandboxed-landing, then the page's own
                  script moves it to https://other.example/script-landing?code=one-time, reporting
                  after each that it is still there (GET /still-here?after=...&at=<its path>);
                  finally it covers itself with a link to https://other.example/clicked-landing
                  (GET /ready-for-click)
  anything else   200, a small page
"""
import sys
import time
import urllib.parse

import local_origin

PORT, CERT, KEY, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
HOST = sys.argv[5] if len(sys.argv) > 5 else "localhost"
ROOT = sys.argv[6] if len(sys.argv) > 6 else "/"
HEAD_DELAY = float(sys.argv[7]) if len(sys.argv) > 7 else 0

REPORT = """
<script>
function report(frame) {
  var surface = document.documentElement.getAttribute('data-surface');
  var q = 'frame=' + frame + '&desktop=' + (typeof window.__VL_DESKTOP__) + '&surface=' + surface;
  if (window.__VL_DESKTOP__) q += '&caps=' + window.__VL_DESKTOP__.capabilities.length;
  return fetch('/report?' + q);
}
</script>
"""

TOP = REPORT + """
<iframe src="/frame"></iframe>
<a id="pop" target="_blank" href="/in-app-new-window?secret=2"
   style="position:fixed;left:0;top:0;width:100%%;height:100%%;z-index:9;display:block"></a>
<script>
// A click on the page (the link covers it) asks for a new window: first an in-app address, then
// an external one.
document.getElementById('pop').addEventListener('click', function () {
  var link = this;
  setTimeout(function () { link.href = 'https://external.example/popup'; fetch('/clicked'); }, 200);
});
window.addEventListener('load', function () {
  report('top').then(function () {
    // Each attempt a moment after the last, so that none cancels another.
    setTimeout(function () { location.href = 'http://%(host)s/blocked-path?secret=1'; }, 300);
    setTimeout(function () { location.href = 'https://external.example/ext-path?q=1#f'; }, 900);
    // New windows no click asked for: an in-app one and an external one.
    setTimeout(function () { window.open('/in-app-unprompted?secret=3'); }, 1500);
    setTimeout(function () { window.open('https://external.example/unprompted'); }, 1800);
    setTimeout(function () { fetch('/attempts-done'); }, 2100);
  });
});
</script>
"""

FRAME = REPORT + """
<script>
window.addEventListener('load', function () {
  report('iframe');
  window.open('https://external.example/from-frame');
  fetch('/frame-opened');
});
</script>
"""

FRAMES = "".join('<iframe src="https://other.example/other-frame-%d"></iframe>' % i for i in range(20)) + """
<iframe src="mailto:someone@other.example?subject=hi"></iframe>
<iframe id="moving" src="/self-moving"></iframe>
<iframe src="/redirect-out?to=https%3A%2F%2Fother.example%2Fframe-redirected"></iframe>
<a id="link" href="https://other.example/clicked-link"
   style="position:fixed;left:0;top:0;width:100%;height:100%;z-index:9;display:none"></a>
<script>
function blankFrames() {
  var n = 0;
  for (var i = 0; i < frames.length; i++) {
    try { if (frames[i].location.href === 'about:blank') n++; } catch (e) {}
  }
  return n;
}
function movingPath() {
  try { return document.getElementById('moving').contentWindow.location.pathname; } catch (e) { return 'elsewhere'; }
}
// Each step a moment after the last, so that every load has ended.
function later(f) { setTimeout(f, 1500); }
function redirectOut(to) { location.href = '/redirect-out?to=' + encodeURIComponent(to); }
function moves(steps) {
  if (!steps.length) {
    document.getElementById('link').style.display = 'block';
    fetch('/ready-for-click');
    return;
  }
  steps[0][1]();
  later(function () {
    fetch('/still-here?after=' + steps[0][0] + '&at=' + location.pathname).then(function () { moves(steps.slice(1)); });
  });
}
window.addEventListener('load', function () {
  later(function () {
    fetch('/frames-state?blank=' + blankFrames() + '&moving=' + movingPath()).then(function () {
      moves([
        ['script', function () { location.href = 'https://other.example/top-script'; }],
        ['redirect', function () { redirectOut('https://other.example/redirected?x=1#frag'); }],
        ['unreachable', function () { redirectOut('https://unreachable.example/gone'); }],
      ]);
    });
  });
});
</script>
"""

LOCAL_HOST = """
<a id="link" href="https://app.invalid:%(port)d/moved-https"
   style="position:fixed;left:0;top:0;width:100%%;height:100%%;z-index:9;display:block"></a>
<script>
var clicks = 0;
document.getElementById('link').addEventListener('click', function (e) {
  if (++clicks == 1) return;
  e.preventDefault();
  fetch('/still-here?at=' + location.pathname);
});
window.addEventListener('load', function () {
  fetch('/local-host-ready').then(function () { location.href = 'http://app.invalid:8080/moved-http'; });
});
</script>
"""

COOKIES = """
<script>
document.cookie = 'script=%(n)d; max-age=3600; path=/; secure';
fetch('/cookies-set?n=%(n)d');
</script>
"""

REDIRECTS = """
<iframe sandbox="allow-scripts allow-top-navigation" src="/sandboxed-mover"></iframe>
<a id="link" href="/redirect-out?to=https%3A%2F%2Fother.example%2Fclicked-landing"
   style="position:fixed;left:0;top:0;width:100%;height:100%;z-index:9;display:none"></a>
<script>
function redirectOut(to) { return '/redirect-out?to=' + encodeURIComponent(to); }
// Each step a moment after the last, so that every load has ended.
function moves(steps) {
  if (!steps.length) {
    document.getElementById('link').style.display = 'block';
    fetch('/ready-for-click');
    return;
  }
  steps[0][1]();
  setTimeout(function () {
    fetch('/still-here?after=' + steps[0][0] + '&at=' + location.pathname).then(function () { moves(steps.slice(1)); });
  }, 1500);
}
window.addEventListener('load', function () {
  setTimeout(function () {
    moves([
      ['sandboxed', function () { frames[0].postMessage(redirectOut('https://other.example/sandboxed-landing'), '*'); }],
      ['script', function () { location.href = redirectOut('https://other.example/script-landing?code=one-time'); }],
    ]);
  }, 500);
});
</script>
"""

SANDBOXED_MOVER = "<script>addEventListener('message', function (e) { top.location = e.data; });</script>"

NAMED_TARGETS = """
<iframe name="boxed" sandbox="allow-scripts" src="/boxed"></iframe>
<script>
var external = 'https://external.example/';
var steps = [
  function () {
    var detail = 'https://' + '\\u00e9.'.repeat(1e6) + 'example/';
    window.dispatchEvent(new CustomEvent('__vl_window_open', { detail: detail }));
  },
  function () { window.open(external + 'a'.repeat(32 * 1024 - external.length)); },
  function () { window.open(external + 'b'.repeat(32 * 1024 + 1 - external.length)); },
  function () { window.open(external + 'not-a-frame', 'nowhere'); },
  function () { window.open('/into-boxed', 'boxed'); },
  function () { fetch('/opens-done').then(function () { window.name = 'me'; window.open('/self-named', 'me'); }); },
];
// Each step a moment after the last, so that none cancels another.
function next() { if (steps.length) { steps.shift()(); setTimeout(next, 500); } }
window.addEventListener('load', next);
</script>
"""

SELF_MOVING = "<script>location.href = 'https://other.example/moved';</script>"


cookie_loads = 0


class Handler(local_origin.Handler):
    def record(self):
        with open(LOG, "a") as f:
            f.write("%s %s\n" % (self.command, self.path))

    def record_cookies(self, step):
        with open(LOG, "a") as f:
            f.write("cookies %s %s\n" % (step, self.headers.get("Cookie", "")))

    def do_HEAD(self):
        self.record()
        time.sleep(HEAD_DELAY)
        super().do_HEAD()

    def do_GET(self):
        self.record()
        path = self.path.split("?")[0]
        if path == "/":
            path = ROOT
        if path == "/":
            self.send((TOP % {"host": HOST}).encode())
        elif path == "/frame":
            self.send(FRAME.encode())
        elif path == "/frames":
            self.send(FRAMES.encode())
        elif path == "/local-host":
            self.send((LOCAL_HOST % {"port": PORT}).encode())
        elif path == "/cookies":
            global cookie_loads
            cookie_loads += 1
            self.record_cookies("load")
            body = (COOKIES % {"n": cookie_loads}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Set-Cookie", "server=%d; Max-Age=3600; Path=/; Secure; HttpOnly" % cookie_loads)
            self.send_header("Set-Cookie", "session=%d; Path=/; Secure" % cookie_loads)
            self.end_headers()
            self.wfile.write(body)
        elif path == "/cookies-set":
            self.record_cookies("set")
            self.send(b"ok")
        elif path == "/named-targets":
            self.send(NAMED_TARGETS.encode())
        elif path == "/self-moving":
            self.send(SELF_MOVING.encode())
        elif path == "/redirects":
            self.send(REDIRECTS.encode())
        elif path == "/sandboxed-mover":
            self.send(SANDBOXED_MOVER.encode())
        elif path == "/start-out":
            self.send_response(302)
            self.send_header("Location", "https://other.example/startup-landing?code=one-time")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/redirect-out":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send(b"<p>ok</p>")


local_origin.https_server(Handler, PORT, CERT, KEY).serve_forever()
