"""Answers that keep a client waiting or retrying: broken log streams and lists without end.

    bad_chunks       {"body": "text"}  a chunked 200 whose first chunk is sent, then a chunk size
                     that is not hexadecimal
    stalled          {"body": "text"}  a chunked 200 whose first chunk is sent, then nothing more
                     (until the client goes away)
    endless_headers  a 200 status line followed by header lines without end
    garbage          bytes that are not HTTP at all, then the connection is closed
    trickle          {"body": "text"}  a whole answer (status line and headers included) sent
                     one byte per `interval` seconds (default 1)
    endless_pages    {"items": [...]}  a list page whose continue token is new on every page,
                     so the list never ends
"""
import itertools
import json
import time


def _stopping(handler):
    return handler.server.stopping


def answer_bad_chunks(handler, route, query):
    handler.close_connection = True
    handler.send_response(200)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    handler.write_chunk(route.get("body", "").encode())
    handler.wfile.write(b"zz-not-a-size\r\nlost\r\n")
    handler.wfile.flush()


def answer_stalled(handler, route, query):
    handler.close_connection = True
    handler.send_response(200)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    handler.write_chunk(route.get("body", "").encode())
    while not _stopping(handler):
        time.sleep(0.1)


def answer_endless_headers(handler, route, query):
    handler.close_connection = True
    handler.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n")
    for n in itertools.count():
        if _stopping(handler):
            return
        handler.wfile.write(b"X-Padding-%d: %s\r\n" % (n, b"p" * 200))
        if n % 100 == 0:
            handler.wfile.flush()
            time.sleep(0.01)


def answer_garbage(handler, route, query):
    handler.close_connection = True
    handler.wfile.write(b"\x00\xff\xfeSSH-2.0-not-http \x1b[2J\r\n\r\n" * 64)
    handler.wfile.flush()
    handler.connection.close()


def answer_trickle(handler, route, query):
    handler.close_connection = True
    body = route.get("body", "").encode()
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
            % len(body))
    interval = float(route.get("interval", 1))
    for byte in head + body:
        if _stopping(handler):
            return
        handler.wfile.write(bytes([byte]))
        handler.wfile.flush()
        time.sleep(interval)


_pages = itertools.count(1)


def answer_endless_pages(handler, route, query):
    page = {"kind": route.get("kind", "PodList"), "apiVersion": "v1",
            "metadata": {"resourceVersion": "1", "continue": "page-%d" % next(_pages)},
            "items": route.get("items", [])}
    handler.send_body(200, json.dumps(page).encode(), "application/json")


def register(cases):
    cases.update({"bad_chunks": answer_bad_chunks, "stalled": answer_stalled,
                  "endless_headers": answer_endless_headers,
                  "garbage": answer_garbage, "trickle": answer_trickle,
                  "endless_pages": answer_endless_pages})
