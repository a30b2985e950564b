#!/usr/bin/env python3
"""An HTTP CONNECT proxy for tests that records every tunnel it opens.

    connect_proxy.py --log FILE [--map NAME=ADDRESS ...] [--auth USER:PASSWORD] [--port N]

Prints "READY <port>" once it accepts connections. Each request becomes one JSON line in the
log: {"method": "CONNECT", "target": "host:port", "user": "...", "status": 200}. --map lets
the proxy resolve names the test machine cannot (the client never resolves a proxied host
itself). With --auth, requests without those Basic credentials get 407. Anything but CONNECT
is answered with 405.
"""

import argparse
import base64
import json
import select
import socket
import sys
import threading


class Proxy:
    def __init__(self, log_path, host_map, auth):
        self.log_path = log_path
        self.host_map = host_map
        self.auth = auth
        self.lock = threading.Lock()

    def record(self, entry):
        with self.lock:
            with open(self.log_path, "a") as out:
                out.write(json.dumps(entry) + "\n")

    def serve(self, client):
        try:
            self.handle(client)
        except OSError:
            pass
        finally:
            client.close()

    def handle(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
            if len(head) > 65536:
                return
        text, _, rest = head.partition(b"\r\n\r\n")
        lines = text.decode("latin-1").split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", "", ""])[:3]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()

        user = None
        credentials = headers.get("proxy-authorization", "")
        if credentials.startswith("Basic "):
            try:
                pair = base64.b64decode(credentials[6:]).decode()
                user = pair.partition(":")[0]
                if self.auth and pair != self.auth:
                    user = None
            except Exception:
                user = None
        entry = {"method": method, "target": target, "user": user}

        if method != "CONNECT":
            entry["status"] = 405
            self.record(entry)
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        if self.auth and user is None:
            entry["status"] = 407
            self.record(entry)
            client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                           b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        host = host.strip("[]")
        address = self.host_map.get(host, host)
        try:
            upstream = socket.create_connection((address, int(port)), timeout=10)
        except (OSError, ValueError):
            entry["status"] = 502
            self.record(entry)
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream.settimeout(None)
        entry["status"] = 200
        self.record(entry)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        self.pipe(client, upstream)

    def pipe(self, a, b):
        peers = {a: b, b: a}
        try:
            while True:
                readable, _, _ = select.select([a, b], [], [])
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    peers[source].sendall(data)
        finally:
            b.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--auth")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    host_map = dict(item.split("=", 1) for item in args.map)
    proxy = Proxy(args.log, host_map, args.auth)
    open(args.log, "w").close()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    print("READY %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=proxy.serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
