#!/usr/bin/python3
"""A stand-in for the web application's origin over HTTPS, for the desktop tests.

  https_origin.py PORT CERT KEY LOG [HOST]

Logs one line per request to LOG ("METHOD /path?query"). Pages:
  /manifest.json  200, empty (the reachability probe)
  /               a page that reports, from its top frame and from a same-origin iframe, whether
                  it sees the desktop global and the root's data-surface attribute
                  (GET /report?frame=...&desktop=...&surface=...), then tries a navigation the
                  client must block and one it must hand to the system; a click on the page asks for a
                  new window (in-app on the first click, external on the next)
  /frame          the iframe's page
  anything else   200, a small page
"""
import sys

import local_origin

PORT, CERT, KEY, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
HOST = sys.argv[5] if len(sys.argv) > 5 else "localhost"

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
    setTimeout(function () { fetch('/attempts-done'); }, 1500);
  });
});
</script>
"""

FRAME = REPORT + "<script>window.addEventListener('load', function () { report('iframe'); });</script>"


class Handler(local_origin.Handler):
    def record(self):
        with open(LOG, "a") as f:
            f.write("%s %s\n" % (self.command, self.path))

    def do_HEAD(self):
        self.record()
        super().do_HEAD()

    def do_GET(self):
        self.record()
        path = self.path.split("?")[0]
        if path == "/":
            self.send((TOP % {"host": HOST}).encode())
        elif path == "/frame":
            self.send(FRAME.encode())
        else:
            self.send(b"<p>ok</p>")


local_origin.https_server(Handler, PORT, CERT, KEY).serve_forever()
