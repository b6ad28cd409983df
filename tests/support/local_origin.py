"""What the local HTTPS stand-ins for the web application's origin share (tests/support/
https_origin.py, the benchmarks): a request handler whose pages are never cached, and its
listener on 127.0.0.1 behind TLS."""
import http.server
import ssl


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, body=b"", kind="text/html; charset=utf-8"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.send()


def https_server(handler, port, cert, key):
    """A threading server for handler on 127.0.0.1:port with the certificate and key given; the
    caller runs serve_forever."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server
