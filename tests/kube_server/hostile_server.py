#!/usr/bin/env python3
"""A hostile Kubernetes API server for tests: answers that a broken or malicious server gives.

Speaks HTTPS on 127.0.0.1 with the same PKI as kube_server.py (every request is accepted, any
credentials), and answers each request by the first route whose method and path match:

    hostile_server.py --scenario FILE --pki DIR --request-log FILE [--port N]

Prints "READY <port>" on stdout once it accepts connections. Scenario format:

{
  "routes": [{
    "method": "GET",                        # default GET
    "path": "^/api/v1/namespaces$",         # a regex matched against the path (no query)
    "query": {"watch": "true"},             # optional: query values the request must carry
    "answer": "json",                       # a case name, see below
    ...                                     # the case's own parameters
  }]
}

Built-in cases:
  json    {"status": 200, "body": <JSON value>}  the value as the body
  raw     {"status": 200, "headers": {...}, "body": "text", "repeat": 1, "chunked": false}
          the text (as UTF-8, repeated `repeat` times) as the body, with Content-Length unless
          chunked
  close   the connection is closed without an answer
  silent  the request is read and never answered (until the client goes away)

More cases live in hostile_cases_*.py beside this file: each module has a function
register(cases) that adds entries name -> function(handler, route, query). A request that no
route matches gets a 404 Status. Every request is appended to the request log (JSON lines:
method, path, query, status, answer).
"""
import argparse
import glob
import importlib.util
import json
import os
import re
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kube_server  # noqa: E402
from kube_server import make_pki, status_object  # noqa: E402


def answer_json(handler, route, query):
    body = json.dumps(route.get("body")).encode()
    handler.send_body(route.get("status", 200), body, "application/json")


def answer_raw(handler, route, query):
    text = route.get("body", "").encode("utf-8", "surrogateescape") * int(route.get("repeat", 1))
    status = route.get("status", 200)
    headers = route.get("headers", {})
    if route.get("chunked"):
        handler.send_response(status)
        for name, value in headers.items():
            handler.send_header(name, value)
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        handler.write_chunk(text)
        handler.write_chunk(b"")
        return
    handler.send_body(status, text, headers.get("Content-Type", "application/json"), headers)


def answer_close(handler, route, query):
    handler.close_connection = True
    handler.connection.close()


def answer_silent(handler, route, query):
    handler.close_connection = True
    while not handler.server.stopping:
        time.sleep(0.1)


CASES = {"json": answer_json, "raw": answer_raw, "close": answer_close, "silent": answer_silent}


def load_cases():
    for path in sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "hostile_cases_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        module.register(CASES)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "trelvik-hostile-apiserver"

    def log_message(self, format, *args):
        pass

    def record(self, status, answer):
        url = urllib.parse.urlsplit(self.path)
        entry = {"method": self.command, "path": url.path,
                 "query": urllib.parse.parse_qs(url.query, keep_blank_values=True),
                 "status": status, "answer": answer}
        with self.server.log_lock:
            with open(self.server.request_log, "a") as out:
                out.write(json.dumps(entry) + "\n")

    def send_body(self, status, data, content_type, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            if name.lower() != "content-type":
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def find_route(self, path, query):
        for route in self.server.routes:
            if route.get("method", "GET") != self.command:
                continue
            if not re.search(route.get("path", ""), path):
                continue
            wanted = route.get("query", {})
            if all(query.get(k, [None])[0] == v for k, v in wanted.items()):
                return route
        return None

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length:
            self.rfile.read(length)
        route = self.find_route(url.path, query)
        if route is None:
            self.record(404, None)
            body = json.dumps(status_object(404, "NotFound", "the server could not find the "
                                            "requested resource")).encode()
            return self.send_body(404, body, "application/json")
        answer = route.get("answer", "json")
        self.record(route.get("status", 200), answer)
        CASES[answer](self, route, query)

    def do_GET(self):
        self.guarded()

    def do_POST(self):
        self.guarded()

    def guarded(self):
        try:
            self.handle_any()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


class Server(kube_server.Server):
    """The test server's TLS server, answering by the scenario's routes."""
    handler = Handler

    def __init__(self, address, context, routes, request_log):
        super().__init__(address, context, None, request_log)
        self.routes = routes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--request-log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    with open(args.scenario) as source:
        scenario = json.load(source)
    load_cases()
    make_pki(args.pki, [])
    open(args.request_log, "w").close()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.pki, "server.crt"),
                            os.path.join(args.pki, "server.key"))
    server = Server(("127.0.0.1", args.port), context, scenario.get("routes", []),
                    args.request_log)
    print("READY %d" % server.port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping = True


if __name__ == "__main__":
    sys.exit(main())
