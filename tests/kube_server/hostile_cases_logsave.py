"""Hostile answers about error texts: a Status whose message is larger than any error text
should be, built on the server so the scenario stays small.

  big_status  {"status": 500, "reason": "InternalError", "prefix": "text",
               "pattern": "text", "repeat": N}
              a Status object whose message is the prefix and then the pattern N times
"""
import json

from kube_server import status_object


def answer_big_status(handler, route, query):
    message = route.get("prefix", "") + route.get("pattern", "x") * int(route.get("repeat", 1))
    status = route.get("status", 500)
    body = json.dumps(status_object(status, route.get("reason", "InternalError"), message))
    handler.send_body(status, body.encode(), "application/json")


def register(cases):
    cases["big_status"] = answer_big_status
