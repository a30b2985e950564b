"""Hostile answers about JSON: documents nested far deeper than any real object, and watches
whose events are malformed or nested too deep among good ones.

  nested  {"status": 200, "prefix": "{\"items\":", "unit": "[", "times": 1000000,
           "middle": "", "close": "]", "suffix": "}"}
          one body: the prefix, the unit `times` times, the middle, the closing unit `times` times
          and the suffix (a closed document a million levels deep in 2 MB)
  watch   {"events": [<JSON value> | {"nested": {<as for "nested">}}],
           "hold": 30}
          each event as one line of a chunked answer, then the answer is held open for `hold`
          seconds (or until the server stops) and ended
"""
import json
import time


def nested_text(spec):
    times = int(spec.get("times", 1))
    return (spec.get("prefix", "") + spec.get("unit", "[") * times + spec.get("middle", "")
            + spec.get("close", "") * times + spec.get("suffix", "")).encode("utf-8")


def answer_nested(handler, route, query):
    handler.send_body(route.get("status", 200), nested_text(route), "application/json")


def answer_watch(handler, route, query):
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    for event in route.get("events", []):
        if isinstance(event, dict) and "nested" in event:
            line = nested_text(event["nested"])
        else:
            line = json.dumps(event).encode("utf-8")
        handler.write_chunk(line + b"\n")
    deadline = time.monotonic() + float(route.get("hold", 30))
    while not handler.server.stopping and time.monotonic() < deadline:
        time.sleep(0.1)
    handler.write_chunk(b"")


def register(cases):
    cases["nested"] = answer_nested
    cases["watch"] = answer_watch
