#!/usr/bin/python3
"""A local HTTPS update feed and package server for the updater tests.

Every request is logged ("GET /path?query") to --log; a POST, its body read, is answered as a GET
would be. Answers come from --routes, a JSON file read anew for each request:
{"/path": {"status": 200, "body_file": "...", "headers": {...}, "truncate_at": N, "stall_after": N, "content_length": N, "endless": true, "chunked": true,
"version": "HTTP/1.1"}}; truncate_at announces the whole length but sends only N bytes; stall_after
sends N bytes, then nothing more until the client leaves; content_length announces N whatever is
sent; endless sends the body again and again until the client leaves, under no length unless
content_length announces one; chunked sends the body as one chunk (none when empty) and the last
chunk, or an endless body in chunks until the client leaves; version is the answer's
protocol (HTTP/1.0 unless given: an HTTP/1.1 answer keeps the connection open). Paths not listed
answer 404. The chosen port is written to --port-file.
"""
import argparse
import http.server
import json
import os
import ssl
import urllib.parse

parser = argparse.ArgumentParser()
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--routes", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--port-file", required=True)
args = parser.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *a):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.do_GET()

    def do_GET(self):
        with open(args.log, "a") as log:
            log.write(self.command + " " + self.path + "\n")
        try:
            with open(args.routes) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(urllib.parse.urlsplit(self.path).path, {"status": 404})
        body = b""
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        self.protocol_version = route.get("version", "HTTP/1.0")
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
        elif "content_length" in route or not route.get("endless"):
            self.send_header("Content-Length", str(route.get("content_length", len(body))))
        self.end_headers()
        try:
            self.send_body(route, body)
        except OSError:
            pass  # the client left before the end, as a refusing client does

    def send_body(self, route, body):
        if route.get("chunked"):
            chunk = b"%x\r\n%s\r\n" % (len(body), body) if body else b""
            body = chunk if route.get("endless") else chunk + b"0\r\n\r\n"
        if route.get("endless"):
            while True:
                self.wfile.write(body)
        if "stall_after" in route:
            self.wfile.write(body[: route["stall_after"]])
            self.wfile.flush()
            self.rfile.read(1)  # until the client gives up
            return
        self.wfile.write(body[: route.get("truncate_at", len(body))])
        self.wfile.flush()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
