#!/usr/bin/env python3
"""A small Kubernetes API server for tests.

Speaks HTTPS on 127.0.0.1 with its own CA (made with the openssl tool), authenticates users by
client certificate, bearer token or basic auth, and serves namespaces, pods and container logs
from a scenario file, with the real server's JSON and error answers (Status objects) and
chunked log streaming. Every request is appended to a request log (JSON lines).

    kube_server.py --scenario FILE --pki DIR --request-log FILE [--port N]

Prints "READY <port>" on stdout once it accepts connections. Scenario format:

{
  "users": {"<name>": {"token": "...", "basic": "user:password", "cert": true,
                       "forbid": ["list namespaces", "list pods:<namespace>", "get pods", ...]}},
  "namespaces": ["default", ...],
  "pods": [{
    "name": "...", "generateName": "...", "namespace": "...", "phase": "Running",
    "status": false,                  # no status object at all
    "spec": false,                    # no spec object
    "creationTimestamp": "2024-05-01T10:00:00Z",
    "initContainers": [<container>], "containers": [<container>],
    "becomeRunningAfter": 2,          # log requests while waiting; then phase Running
    "restartPolicy": "Never",         # spec.restartPolicy (omitted when not given)
    "unscheduled": true,              # log requests are answered 204 No Content, as for a pod
                                      # that no node runs yet
    "owner": {"kind": "ReplicaSet", "name": "web-5d9", "uid": "rs-1"},  # controller reference
    "labels": {"app": "web", "tier": "front"},  # metadata.labels, which labelSelector matches
    "deletionTimestamp": "2024-05-01T10:06:00Z",  # metadata.deletionTimestamp: being deleted
    "reason": "Evicted"               # status.reason
  }],
  "update": {"current": "1.4.2", "msg": "..."}   # the reply of POST /api/update (no auth);
  "updateBody": "not json",                      # or this raw body instead
  "continueExpired": true,  # answer every continue token with 410 Gone, as after compaction
  "listDelay": 2.5,          # seconds to wait before answering any list (a slow server)
  "trickleNamespaces": ["slow"],  # pod lists and gets there are answered one byte at a time,
  "trickleInterval": 0.2,         # this many seconds apart (default 0.2)
  "endlessNamespaces": ["endless"],  # pod lists and gets there answer with an object that
                            # never ends (no newline, written until the client goes away), log
                            # requests with an HTTP 500 whose body never ends
  "endlessWatchNamespaces": ["endless"],  # a watch there sends the current pods (without a
                            # resourceVersion), then an event that never ends
  "clockOffset": -3600,     # seconds this server's clock (Date headers, log stamps) is off
  "watchExpireFirst": true, # the first watch from a resourceVersion is answered with a 410
                            # Expired ERROR event
  "replicaSets": [{"name": "web-5d9", "namespace": "shop", "uid": "rs-1",
                   "owner": {"kind": "Deployment", "name": "web", "uid": "deploy-1"}}],
  "deployments": [{"name": "web", "namespace": "shop", "uid": "deploy-1"}]
}
<container> = {"name": "app", "logs": ["text", ...], "lineInterval": 60,
               "previous": ["text", ...], "waiting": "ContainerCreating",
               "followLines": ["text", ...], "followInterval": 0.05,
               "end": "hold" | "close",   # what follow does after followLines (default hold)
               "cutAfter": 3,             # close the connection abruptly after 3 lines
               "followCount": 1000, "followRate": 50, "followFlush": 0.1,
               "followResume": true,      # followCount lines due from the server's start
               "stamps": [-30, -20, ...], # each log line's time, seconds from the server's start
               "state": {"terminated": {"reason": "Completed", "exitCode": 0}},
               "restartCount": 0,
               "restartEvery": 2,         # crash loop: a new instance every 2 s
               "crashExitCode": 137, "crashReason": "OOMKilled",  # how each instance ended
                                          # (lastState.terminated; default 1, "Error")
               "lastState": {"terminated": {...}},  # the status's lastState as given
               "noAnswer": true,          # log requests get no answer at all
               "unterminated": 10485760,  # after the logs, that many bytes of "u" without a
                                          # newline: a line that never ends
               "startAfter": 3,           # a waiting container starts 3 s after its first log
                                          # request (watchers see the change)
               "steady": {"rate": 5000, "history": 6, "count": 32500, "cutAt": 31250}}
A container's status (containerStatuses, initContainerStatuses) is its "state" when given, else
waiting with its "waiting" reason, else running in a running pod. A crash-looping container
(restartEvery) reports waiting in CrashLoopBackOff with restartCount the number of instances
so far; its log is the one line "instance <n>" stamped at that instance's start, and its
previous log that of the instance before.
Pods are watched with watch=true (from resourceVersion, the list's metadata.resourceVersion):
one JSON event per line, ADDED, MODIFIED, DELETED, as the pods change. Tests change them with
POST /test/pods (no authentication): {"add": [<pod>], "modify": [{"name": ..., "phase": ...,
<any pod field>}], "delete": ["<name>"]} in namespace "shop" unless an entry names another.
A "delete" entry is a name, or {"name": ..., "namespace": ...}. "cut": [{"name": <pod>,
"container": ..., "namespace": ..., "how": "end" | "drop"}] ends that container's open
followCount stream at its next write: "end" completes the response (the closing chunk), "drop"
closes the connection without it. Deleting a pod ends its followed log streams and its pod and
log requests answer 404.
Pod lists and watches take labelSelector with every operator of the real server (a=b, a==b,
a!=b, a in (x,y), a notin (x,y), a, !a; requirements joined by ","). Log requests take
sinceTime (RFC 3339) besides sinceSeconds and tailLines, for current and previous logs.
Lists (namespaces, pods) are paged as the real server pages them: with limit=N an answer holds
at most N items, and metadata.continue carries an opaque token for the rest (with
metadata.remainingItemCount), which the client passes back as continue=<token>. Without a limit
the whole list comes at once.
ReplicaSets and Deployments (apps/v1) are served for get and list, in a namespace or across all
of them; "forbid" rules name them as "get replicasets", "list deployments:<namespace>", ...
A "steady" container's log is a file written at `rate` lines per second since `history` seconds
before its first log request, `count` lines in all (see steady_text); every answer sends the
lines its sinceSeconds reaches, then follows as lines are due; the first answer is cut after line
cutAt - 1. A watch with fieldSelector=metadata.name=<pod> sees that pod only; a watch without a
resourceVersion first sends the current pods as ADDED, as the real server does.
followCount generates that many follow lines "<pod>/<container> <i>" (i from 0) at followRate
lines per second on a fixed schedule (a late line does not push the later ones back), written
together at most every followFlush seconds (default: each line on its own); they come after
followLines. cutAfter does not count them. With followResume the schedule starts when the
server starts (a pod added later: when it is added) rather than at each request, as a
container's log does: a request first gets the lines already due that its sinceSeconds reaches,
then follows on the same schedule, so a re-attach finds the lines it missed.
GET /test/served (no authentication) reports per followCount container what the server wrote:
{"streams": [{"namespace", "pod", "container", "lines": distinct lines written (lines 0 to
lines - 1), "written": lines written with repeats, "attaches": log requests, "count",
"deleted"}]}.
"""

import argparse
import base64
import datetime
import json
import math
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SERVER_NAMES = ["localhost", "kubernetes.trelvik.test"]


def run_openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_key_and_csr(directory, name, subject):
    run_openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", os.path.join(directory, name + ".key"),
                "-out", os.path.join(directory, name + ".csr"), "-subj", subject)


def make_ca(directory, name, subject):
    run_openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", os.path.join(directory, name + ".key"),
                "-out", os.path.join(directory, name + ".crt"), "-days", "3", "-subj", subject,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def sign(directory, name, extensions):
    ext_file = os.path.join(directory, name + ".ext")
    with open(ext_file, "w") as out:
        out.write(extensions)
    run_openssl("x509", "-req", "-in", os.path.join(directory, name + ".csr"),
                "-CA", os.path.join(directory, "ca.crt"),
                "-CAkey", os.path.join(directory, "ca.key"), "-CAcreateserial",
                "-out", os.path.join(directory, name + ".crt"), "-days", "3", "-extfile", ext_file)


def make_pki(directory, cert_users):
    """CA, server certificate, a second unrelated CA and one client certificate per user."""
    os.makedirs(directory, exist_ok=True)
    if not os.path.exists(os.path.join(directory, "ca.crt")):
        make_ca(directory, "ca", "/CN=trelvik-test-ca")
        make_ca(directory, "other-ca", "/CN=some-other-ca")
    if not os.path.exists(os.path.join(directory, "server.crt")):
        make_key_and_csr(directory, "server", "/CN=kube-apiserver")
        names = ",".join(["DNS:" + n for n in SERVER_NAMES] + ["IP:127.0.0.1"])
        sign(directory, "server", "subjectAltName=%s\nextendedKeyUsage=serverAuth\n"
             "basicConstraints=CA:FALSE\n" % names)
    for user in cert_users:
        if not os.path.exists(os.path.join(directory, user + ".crt")):
            make_key_and_csr(directory, user, "/O=trelvik:testers/CN=" + user)
            sign(directory, user, "extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n")


def rfc3339(seconds):
    """RFC 3339 with all nine fraction digits, as the kubelet writes log timestamps."""
    nanos = int(round(seconds * 1e9))
    stamp = datetime.datetime.fromtimestamp(nanos // 1_000_000_000, datetime.timezone.utc)
    return stamp.strftime("%Y-%m-%dT%H:%M:%S") + ".%09dZ" % (nanos % 1_000_000_000)


def status_object(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}
    if details:
        body["details"] = details
    return body


class Scenario:
    def __init__(self, data):
        self.users = data.get("users", {})
        self.namespaces = data.get("namespaces", [])
        self.pods = data.get("pods", [])
        self.replica_sets = data.get("replicaSets", [])
        self.deployments = data.get("deployments", [])
        self.update = data.get("update")
        self.update_body = data.get("updateBody")
        self.continue_expired = data.get("continueExpired", False)
        self.list_delay = data.get("listDelay", 0)
        self.trickle_namespaces = data.get("trickleNamespaces", [])
        self.trickle_interval = data.get("trickleInterval", 0.2)
        self.endless_namespaces = data.get("endlessNamespaces", [])
        self.endless_watch_namespaces = data.get("endlessWatchNamespaces", [])
        self.clock_offset = data.get("clockOffset", 0)
        self.started = self.now()
        self.lock = threading.Lock()
        self.log_requests = {}  # (namespace, pod, container) -> log requests seen
        self.watch_expire_first = data.get("watchExpireFirst", False)
        self.changed = threading.Condition()
        self.resource_version = 1
        self.events = []  # (resourceVersion, type, namespace, pod object)
        # (namespace, pod, container) -> what was written of its followCount lines
        self.served = {}

    def change(self, body):
        """Applies a test's change to the pods and records the watch events."""
        with self.changed:
            for pod in body.get("add", []):
                pod.setdefault("namespace", "shop")
                pod["_added"] = time.time()
                self.pods.append(pod)
                self.record_event("ADDED", pod)
            for fields in body.get("modify", []):
                pod = self.find_pod(fields.get("namespace", "shop"), fields["name"])
                if pod is not None:
                    with self.lock:
                        pod.update(fields)
                    self.record_event("MODIFIED", pod)
            for entry in body.get("delete", []):
                if not isinstance(entry, dict):
                    entry = {"name": entry}
                pod = self.find_pod(entry.get("namespace", "shop"), entry["name"])
                if pod is not None:
                    self.pods.remove(pod)
                    pod["_deleted"] = True
                    self.record_event("DELETED", pod)
            for entry in body.get("cut", []):
                pod = self.find_pod(entry.get("namespace", "shop"), entry["name"])
                container = next((c for c in self.containers(pod or {})
                                  if c["name"] == entry["container"]), None)
                if container is not None:
                    with self.lock:
                        container["_cut"] = entry.get("how", "end")
            self.changed.notify_all()

    def note_attach(self, pod, container):
        """Counts a log request of a followCount container."""
        key = (pod.get("namespace", ""), pod["name"], container["name"])
        with self.lock:
            served = self.served.setdefault(key, {"lines": 0, "written": 0, "attaches": 0,
                                                  "count": container["followCount"], "pod": pod})
            served["attaches"] += 1
        return key

    def note_served(self, key, first, end):
        """Counts lines first..end-1 of a followCount stream as written (after the write)."""
        with self.lock:
            served = self.served[key]
            served["lines"] = max(served["lines"], end)
            served["written"] += end - first

    def served_report(self):
        streams = []
        with self.lock:
            for (namespace, name, container), served in sorted(self.served.items()):
                entry = {k: v for k, v in served.items() if k != "pod"}
                streams.append(dict(entry, namespace=namespace, pod=name, container=container,
                                    deleted=bool(served["pod"].get("_deleted"))))
        return {"streams": streams}

    def record_event(self, kind, pod):
        self.resource_version += 1
        pod["_rv"] = self.resource_version
        self.events.append((self.resource_version, kind, pod.get("namespace", ""),
                            self.pod_object(pod)))

    def now(self):
        return time.time() + getattr(self, "clock_offset", 0)

    def instance(self, container):
        """The number of the running instance of a crash-looping container."""
        return int((self.now() - self.started) / container["restartEvery"])

    def container_status(self, pod, container):
        status = {"name": container["name"], "ready": False,
                  "restartCount": container.get("restartCount", 0), "image": "busybox"}
        if "lastState" in container:
            status["lastState"] = container["lastState"]
        if "restartEvery" in container:
            n = self.instance(container)
            status["restartCount"] = n
            status["state"] = {"waiting": {"reason": "CrashLoopBackOff"}}
            if n > 0:
                status["lastState"] = {"terminated": {
                    "exitCode": container.get("crashExitCode", 1),
                    "reason": container.get("crashReason", "Error"),
                    "finishedAt": rfc3339(self.started + n * container["restartEvery"])}}
        elif "state" in container:
            status["state"] = container["state"]
        elif container.get("waiting"):
            status["state"] = {"waiting": {"reason": container["waiting"]}}
        elif pod.get("phase") == "Running":
            status["state"] = {"running": {"startedAt": "2024-01-01T00:00:00Z"}}
            status["ready"] = True
        return status

    def find_pod(self, namespace, name):
        for pod in self.pods:
            if pod.get("namespace", "") == namespace and pod.get("name") == name:
                return pod
        return None

    def containers(self, pod):
        return pod.get("initContainers", []) + pod.get("containers", [])

    def pod_object(self, pod):
        metadata = {"namespace": pod.get("namespace", ""),
                    "uid": "uid-%s-%s" % (pod.get("namespace", ""), pod.get("name", "")),
                    "resourceVersion": str(pod.get("_rv", 1))}
        if "owner" in pod:
            metadata["ownerReferences"] = [dict(pod["owner"], apiVersion="apps/v1",
                                                controller=True, blockOwnerDeletion=True)]
        for key in ("name", "generateName", "creationTimestamp", "labels", "deletionTimestamp"):
            if key in pod:
                metadata[key] = pod[key]
        obj = {"kind": "Pod", "apiVersion": "v1", "metadata": metadata}
        if pod.get("spec", True) is not False:
            spec = {"containers": [{"name": c["name"], "image": "busybox"}
                                   for c in pod.get("containers", [])]}
            if pod.get("initContainers"):
                spec["initContainers"] = [{"name": c["name"], "image": "busybox"}
                                          for c in pod["initContainers"]]
            if "restartPolicy" in pod:
                spec["restartPolicy"] = pod["restartPolicy"]
            obj["spec"] = spec
        if pod.get("status", True) is not False:
            status = {}
            with self.lock:
                phase = pod.get("phase")
            if phase:
                status["phase"] = phase
            if "reason" in pod:
                status["reason"] = pod["reason"]
            with self.lock:
                for key, field in (("initContainers", "initContainerStatuses"),
                                   ("containers", "containerStatuses")):
                    if pod.get(key):
                        status[field] = [self.container_status(pod, c) for c in pod[key]]
            obj["status"] = status
        return obj

    def note_log_request(self, pod, container):
        """Counts a log request; a waiting container starts running after enough of them."""
        with self.lock:
            key = (pod.get("namespace", ""), pod["name"], container["name"])
            self.log_requests[key] = self.log_requests.get(key, 0) + 1
            after = pod.get("becomeRunningAfter")
            if after is not None and self.log_requests[key] > after and container.get("waiting"):
                container.pop("waiting", None)
                pod["phase"] = "Running"
            start_after = container.get("startAfter")
            first = self.log_requests[key] == 1
        if start_after is not None and first:
            self.start_later(pod, container, start_after)

    def start_later(self, pod, container, delay):
        """Starts a waiting container `delay` seconds from now and tells the watchers."""
        def start():
            with self.changed:
                with self.lock:
                    container.pop("waiting", None)
                    pod["phase"] = "Running"
                self.record_event("MODIFIED", pod)
                self.changed.notify_all()
        timer = threading.Timer(delay, start)
        timer.daemon = True
        timer.start()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "trelvik-test-apiserver"
    trickle = 0  # seconds between the bytes of a JSON answer (set per request)

    def log_message(self, format, *args):  # the request log replaces the default stderr lines
        pass

    def date_time_string(self, timestamp=None):  # the Date header, on the scenario's clock
        return super().date_time_string(self.server.scenario.now())

    # ---- plumbing ----

    def record(self, status, user, body=None):
        url = urllib.parse.urlsplit(self.path)
        entry = {"method": self.command, "path": url.path,
                 "query": urllib.parse.parse_qs(url.query, keep_blank_values=True),
                 "user": user, "status": status,
                 "host": self.headers.get("Host", "")}
        if body is not None:
            entry["body"] = body
            entry["contentType"] = self.headers.get("Content-Type", "")
        with self.server.log_lock:
            with open(self.server.request_log, "a") as out:
                out.write(json.dumps(entry) + "\n")

    def send_json(self, status, body, user):
        self.record(status, user)
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not self.trickle:
            self.wfile.write(data)
            return
        for i in range(len(data)):
            self.wfile.write(data[i:i + 1])
            self.wfile.flush()
            time.sleep(self.trickle)

    def write_endless(self, start):
        """Writes `start` and then "x" until the client goes away: an object that never ends."""
        self.close_connection = True
        self.write_chunk(start)
        filler = b"x" * 65536
        while not self.server.stopping:
            self.write_chunk(filler)

    def write_unterminated(self, size, timestamps):
        """`size` bytes of "u" (after a timestamp), in pieces, never followed by a newline."""
        head = ((rfc3339(self.server.scenario.now()) + " ") if timestamps else "").encode()
        while size > 0:
            piece = min(size, 65536)
            self.write_chunk(head + b"u" * piece)
            head = b""
            size -= piece

    def send_status(self, code, reason, message, user, details=None):
        self.send_json(code, status_object(code, reason, message, details), user)

    def authenticate(self):
        users = self.server.scenario.users
        header = self.headers.get("Authorization", "")
        if header.startswith("Bearer "):
            token = header[len("Bearer "):]
            for name, user in users.items():
                if user.get("token") == token:
                    return name
            return None
        if header.startswith("Basic "):
            try:
                pair = base64.b64decode(header[len("Basic "):]).decode()
            except Exception:
                return None
            for name, user in users.items():
                if user.get("basic") == pair:
                    return name
            return None
        cert = self.connection.getpeercert() if hasattr(self.connection, "getpeercert") else None
        if cert:
            for field in cert.get("subject", ()):
                for key, value in field:
                    if key == "commonName" and users.get(value, {}).get("cert"):
                        return value
        return None

    def forbidden(self, user, verb, resource, namespace):
        rules = self.server.scenario.users.get(user, {}).get("forbid", [])
        for rule in rules:
            action, _, scope = rule.partition(":")
            if action == verb + " " + resource and (not scope or scope == namespace):
                return True
        return False

    def deny(self, user, verb, resource, namespace):
        group = resource.split("/")[0]
        where = ("in the namespace \"%s\"" % namespace) if namespace else "at the cluster scope"
        message = ("%s is forbidden: User \"%s\" cannot %s resource \"%s\" in API group \"\" %s"
                   % (group, user, verb, resource, where))
        self.send_status(403, "Forbidden", message, user, {"kind": group})

    # ---- routes ----

    def do_GET(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def do_POST(self):
        try:
            self.post_route()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def post_route(self):
        """The update service of the program's maker: POST /api/update, answered from the
        scenario without authentication. The request body is kept in the request log."""
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace")
        scenario = self.server.scenario
        if urllib.parse.urlsplit(self.path).path == "/test/pods":
            self.record(200, None, body)
            scenario.change(json.loads(body))
            data = b"{}"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if urllib.parse.urlsplit(self.path).path != "/api/update" or (
                scenario.update is None and scenario.update_body is None):
            self.record(404, None, body)
            data = b"404 page not found"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
        else:
            self.record(200, None, body)
            data = (scenario.update_body if scenario.update_body is not None
                    else json.dumps(scenario.update)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = [urllib.parse.unquote(p) for p in url.path.strip("/").split("/") if p]
        if parts == ["test", "served"]:
            return self.send_json(200, self.server.scenario.served_report(), None)
        user = self.authenticate()
        if user is None:
            return self.send_status(401, "Unauthorized", "Unauthorized", None)
        scenario = self.server.scenario
        # Pod lists, gets and logs of a namespace that misbehaves.
        pods_of = (parts[3] if len(parts) in (5, 6, 7) and parts[:3] == ["api", "v1", "namespaces"]
                   and parts[4] == "pods" else None)
        watching = query.get("watch", [""])[0] in ("true", "1")
        self.trickle = scenario.trickle_interval if pods_of in scenario.trickle_namespaces else 0
        if pods_of in scenario.endless_namespaces and not watching:
            status = 500 if len(parts) == 7 else 200
            self.record(status, user)
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            return self.write_endless(b'{"kind":"Pod","apiVersion":"v1","metadata":{"name":"')

        if parts == ["version"]:
            return self.send_json(200, {"major": "1", "minor": "29", "gitVersion": "v1.29.0",
                                        "platform": "linux/amd64"}, user)
        if parts == ["api"]:
            return self.send_json(200, {"kind": "APIVersions", "versions": ["v1"],
                                        "serverAddressByClientCIDRs": [
                                            {"clientCIDR": "0.0.0.0/0",
                                             "serverAddress": "127.0.0.1:%d" % self.server.port}]},
                                  user)
        if parts[:1] == ["apis"]:
            return self.apps_route(parts[1:], query, user)
        if parts == ["api", "v1"]:
            return self.send_json(200, api_resources(), user)
        if parts == ["api", "v1", "namespaces"]:
            if self.forbidden(user, "list", "namespaces", ""):
                return self.deny(user, "list", "namespaces", "")
            items = [namespace_object(n) for n in scenario.namespaces]
            return self.send_list("NamespaceList", items, query, user)
        if len(parts) == 4 and parts[:3] == ["api", "v1", "namespaces"]:
            if self.forbidden(user, "get", "namespaces", ""):
                return self.deny(user, "get", "namespaces", "")
            if parts[3] not in scenario.namespaces:
                return self.send_status(404, "NotFound", "namespaces \"%s\" not found" % parts[3],
                                        user, {"name": parts[3], "kind": "namespaces"})
            return self.send_json(200, namespace_object(parts[3]), user)
        if parts == ["api", "v1", "pods"]:
            if self.forbidden(user, "list", "pods", ""):
                return self.deny(user, "list", "pods", "")
            if query.get("watch", [""])[0] in ("true", "1"):
                return self.watch(None, query, user)
            selector = parse_label_selector(query.get("labelSelector", [""])[0])
            if selector is None:
                return self.bad_selector(query, user)
            return self.send_list("PodList", [scenario.pod_object(p) for p in scenario.pods
                                              if labels_match(selector, p)], query, user)
        if len(parts) >= 5 and parts[:3] == ["api", "v1", "namespaces"] and parts[4] == "pods":
            namespace = parts[3]
            if len(parts) == 5:
                if self.forbidden(user, "list", "pods", namespace):
                    return self.deny(user, "list", "pods", namespace)
                if query.get("watch", [""])[0] in ("true", "1"):
                    return self.watch(namespace, query, user)
                selector = parse_label_selector(query.get("labelSelector", [""])[0])
                if selector is None:
                    return self.bad_selector(query, user)
                pods = [scenario.pod_object(p) for p in scenario.pods
                        if p.get("namespace", "") == namespace and labels_match(selector, p)]
                return self.send_list("PodList", pods, query, user)
            name = parts[5]
            pod = scenario.find_pod(namespace, name)
            if len(parts) == 6:
                if self.forbidden(user, "get", "pods", namespace):
                    return self.deny(user, "get", "pods", namespace)
                if pod is None:
                    return self.not_found(name, user)
                return self.send_json(200, scenario.pod_object(pod), user)
            if len(parts) == 7 and parts[6] == "log":
                if self.forbidden(user, "get", "pods/log", namespace):
                    return self.deny(user, "get", "pods/log", namespace)
                if pod is None:
                    return self.not_found(name, user)
                return self.logs(pod, query, user)
        return self.send_status(404, "NotFound", "the server could not find the requested resource",
                                user)

    # ---- apps/v1: ReplicaSets and Deployments ----

    def apps_route(self, parts, query, user):
        """GET under /apis: the apps group's discovery, and get and list of its workloads."""
        if not parts:
            return self.send_json(200, {"kind": "APIGroupList", "apiVersion": "v1",
                                        "groups": [apps_group()]}, user)
        if parts == ["apps"]:
            return self.send_json(200, apps_group(), user)
        if parts == ["apps", "v1"]:
            return self.send_json(200, apps_resources(), user)
        namespace = None
        rest = parts[2:]
        if parts[:2] == ["apps", "v1"] and len(rest) >= 3 and rest[0] == "namespaces":
            namespace, rest = rest[1], rest[2:]
        # A list in a namespace or across all; a get only in a namespace.
        shaped = len(rest) == 1 or (namespace is not None and len(rest) == 2)
        resource = rest[0] if parts[:2] == ["apps", "v1"] and shaped else None
        scenario = self.server.scenario
        stored = {"replicasets": (scenario.replica_sets, replica_set_object),
                  "deployments": (scenario.deployments, deployment_object)}.get(resource)
        if stored is None:
            return self.send_status(404, "NotFound",
                                    "the server could not find the requested resource", user)
        items, to_object = stored
        verb = "list" if len(rest) == 1 else "get"
        if self.forbidden(user, verb, resource, namespace or ""):
            return self.deny_apps(user, verb, resource, namespace, rest[1:])
        found = [to_object(item) for item in items
                 if namespace is None or item.get("namespace", "shop") == namespace]
        if verb == "list":
            kind = "ReplicaSetList" if resource == "replicasets" else "DeploymentList"
            return self.send_list(kind, found, query, user)
        match = next((o for o in found if o["metadata"]["name"] == rest[1]), None)
        if match is None:
            return self.send_status(404, "NotFound", "%s.apps \"%s\" not found"
                                    % (resource, rest[1]), user,
                                    {"name": rest[1], "group": "apps", "kind": resource})
        return self.send_json(200, match, user)

    def deny_apps(self, user, verb, resource, namespace, name):
        subject = "%s.apps%s" % (resource, (" \"%s\"" % name[0]) if name else "")
        where = ("in the namespace \"%s\"" % namespace) if namespace else "at the cluster scope"
        message = ("%s is forbidden: User \"%s\" cannot %s resource \"%s\" in API group \"apps\" %s"
                   % (subject, user, verb, resource, where))
        details = {"group": "apps", "kind": resource}
        if name:
            details["name"] = name[0]
        self.send_status(403, "Forbidden", message, user, details)

    def send_list(self, kind, items, query, user):
        """One page of a list: `limit` items from the offset in the `continue` token."""
        if self.server.scenario.list_delay:
            time.sleep(self.server.scenario.list_delay)
        start = 0
        token = query.get("continue", [""])[0]
        if token:
            if self.server.scenario.continue_expired:
                return self.send_status(
                    410, "Expired", "The provided continue parameter is too old to display a "
                    "consistent list result. You can start a new list without the continue "
                    "parameter.", user)
            start = decode_continue(token)
            if start is None:
                return self.send_status(400, "BadRequest",
                                        "continue key is not valid: incorrect encoded start "
                                        "resourceVersion (version meta.k8s.io/v1)", user)
        try:
            limit = int(query.get("limit", ["0"])[0] or "0")
        except ValueError:
            return self.send_status(400, "BadRequest", "invalid limit", user)
        body = listing(kind, items[start:start + limit] if limit > 0 else items[start:],
                       self.server.scenario.resource_version)
        rest = len(items) - start - limit
        if limit > 0 and rest > 0:
            body["metadata"]["continue"] = encode_continue(start + limit)
            body["metadata"]["remainingItemCount"] = rest
        return self.send_json(200, body, user)

    def bad_selector(self, query, user):
        return self.send_status(400, "BadRequest", "unable to parse requirement: %s"
                                % query.get("labelSelector", [""])[0], user)

    def not_found(self, name, user):
        self.send_status(404, "NotFound", "pods \"%s\" not found" % name, user,
                         {"name": name, "kind": "pods"})

    def logs(self, pod, query, user):
        scenario = self.server.scenario
        name = pod["name"]
        wanted = query.get("container", [""])[0]
        containers = scenario.containers(pod)
        if not wanted:
            if len(pod.get("containers", [])) != 1:
                names = " ".join(c["name"] for c in pod.get("containers", []))
                inits = " ".join(c["name"] for c in pod.get("initContainers", []))
                message = "a container name must be specified for pod %s, choose one of: [%s]" % (
                    name, names)
                if inits:
                    message += " or one of the init containers: [%s]" % inits
                return self.send_status(400, "BadRequest", message, user)
            wanted = pod["containers"][0]["name"]
        container = next((c for c in containers if c["name"] == wanted), None)
        if container is None:
            return self.send_status(400, "BadRequest",
                                    "container %s is not valid for pod %s" % (wanted, name), user)
        scenario.note_log_request(pod, container)
        if pod.get("unscheduled"):
            self.record(204, user)
            self.send_response(204)
            self.end_headers()
            return
        if container.get("noAnswer"):
            self.record(0, user)
            return self.hold()
        if "steady" in container and not container.get("waiting"):
            return self.steady_log(pod, container, query, user)

        previous = query.get("previous", ["false"])[0] == "true"
        follow = query.get("follow", ["false"])[0] == "true"
        timestamps = query.get("timestamps", ["false"])[0] == "true"
        if previous:
            if "previous" not in container and "restartEvery" not in container:
                message = "previous terminated container \"%s\" in pod \"%s\" not found"
                return self.send_status(400, "BadRequest", message % (wanted, name), user)
            texts = container.get("previous", [])
        else:
            if container.get("waiting"):
                return self.send_status(400, "BadRequest",
                                        "container \"%s\" in pod \"%s\" is waiting to start: %s"
                                        % (wanted, name, container["waiting"]), user)
            texts = container.get("logs", [])

        interval = container.get("lineInterval", 60)
        count = len(texts)
        lines = [(scenario.started - (count - 1 - i) * interval, text)
                 for i, text in enumerate(texts)]
        if "stamps" in container:
            lines = [(scenario.started + offset, text)
                     for offset, text in zip(container["stamps"], texts)]
        if "restartEvery" in container:
            n = scenario.instance(container) - (1 if previous else 0)
            lines = ([] if n < 0 else
                     [(scenario.started + n * container["restartEvery"], "instance %d" % n)])
        if "sinceSeconds" in query:
            since = int(query["sinceSeconds"][0])
            cutoff = scenario.now() - since
            lines = [(t, text) for t, text in lines if t >= cutoff]
        elif "sinceTime" in query:
            cutoff = parse_rfc3339(query["sinceTime"][0])
            if cutoff is None:
                return self.send_status(400, "BadRequest", "invalid sinceTime", user)
            lines = [(t, text) for t, text in lines if t >= cutoff]
        if "tailLines" in query:
            tail = int(query["tailLines"][0])
            lines = lines[-tail:] if tail > 0 else []

        self.record(200, user)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

        cut_after = container.get("cutAfter")
        sent = 0

        def send_line(stamp, text):
            nonlocal sent
            if cut_after is not None and sent >= cut_after:
                return False
            data = ((rfc3339(stamp) + " ") if timestamps else "") + text + "\n"
            self.write_chunk(data.encode())
            sent += 1
            return True

        for stamp, text in lines:
            if not send_line(stamp, text):
                return self.cut()
        if container.get("unterminated"):
            self.write_unterminated(container["unterminated"], timestamps)
        if follow and not previous:
            for text in container.get("followLines", []):
                time.sleep(container.get("followInterval", 0.05))
                if not send_line(scenario.now(), text):
                    return self.cut()
            if container.get("followCount", 0):
                ending = self.generate(pod, container, "%s/%s " % (name, wanted), timestamps,
                                       query)
                if ending == "drop":
                    return self.cut()
                if ending == "end":
                    self.close_connection = True
                    self.wfile.write(b"0\r\n\r\n")
                    return
            if cut_after is not None and sent >= cut_after:
                return self.cut()
            if container.get("end", "hold") == "hold":
                if self.hold(pod):
                    self.wfile.write(b"0\r\n\r\n")
                return
        elif cut_after is not None and sent >= cut_after:
            return self.cut()
        self.wfile.write(b"0\r\n\r\n")

    def watch(self, namespace, query, user):
        """Streams the changes to the pods after resourceVersion, one JSON event per line."""
        scenario = self.server.scenario
        try:
            cursor = int(query.get("resourceVersion", ["0"])[0] or "0")
        except ValueError:
            return self.send_status(400, "BadRequest", "invalid resourceVersion", user)
        self.record(200, user)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.close_connection = True
        from_version = bool(query.get("resourceVersion", [""])[0])
        with scenario.changed:
            # Only a watch from a resource version can find it expired.
            expire = scenario.watch_expire_first and from_version
            scenario.watch_expire_first = scenario.watch_expire_first and not expire
        selected = watch_selector(query)
        if not from_version:
            cursor = self.send_current_pods(namespace, selected)
        if namespace in scenario.endless_watch_namespaces:
            return self.write_endless(
                b'{"type":"ADDED","object":{"kind":"Pod","metadata":{"name":"')
        if expire:
            gone = status_object(410, "Expired", "too old resource version: %d" % cursor)
            self.write_chunk((json.dumps({"type": "ERROR", "object": gone}) + "\n").encode())
            self.wfile.write(b"0\r\n\r\n")
            return
        while not self.server.stopping:
            with scenario.changed:
                events = [e for e in scenario.events if e[0] > cursor]
                if not events:
                    scenario.changed.wait(0.2)
                    events = [e for e in scenario.events if e[0] > cursor]
            for version, kind, pod_namespace, obj in events:
                cursor = version
                if (namespace is None or pod_namespace == namespace) and selected(obj):
                    self.write_chunk((json.dumps({"type": kind, "object": obj}) + "\n").encode())
            readable, _, _ = select.select([self.connection], [], [], 0)
            if readable:
                try:
                    if not self.connection.recv(1):
                        return
                except (OSError, ssl.SSLError):
                    return

    def generate(self, pod, container, prefix, timestamps, query):
        """Writes followCount lines at followRate lines per second, each stamped with the time it
        is due. With followFlush, the lines due are written together at most that often (seconds),
        which is what lets one Python process feed hundreds of streams. Stops early when the pod
        is deleted ("deleted") or the stream is cut ("end" or "drop", see the scenario's "cut");
        None when every line was written."""
        scenario = self.server.scenario
        key = scenario.note_attach(pod, container)
        count = container["followCount"]
        period = 1.0 / container.get("followRate", 50)
        flush = container.get("followFlush", 0)
        start = time.time()
        sent = 0
        if container.get("followResume"):
            start = pod.get("_added", scenario.started - scenario.clock_offset)
            if "sinceSeconds" in query:
                cutoff = time.time() - int(query["sinceSeconds"][0])
                sent = min(count, max(0, math.ceil((cutoff - start) / period)))
        last = time.time() - flush
        while sent < count:
            delay = max(start + sent * period, last + flush) - time.time()
            if delay > 0:
                time.sleep(delay)
            ending = self.stream_ending(pod, container)
            if ending:
                return ending
            last = time.time()
            due = min(count, int((last - start) / period) + 1)
            if due <= sent:
                continue
            data = "".join(((rfc3339(start + scenario.clock_offset + i * period) + " ")
                            if timestamps else "")
                           + prefix + str(i) + "\n" for i in range(sent, due))
            self.write_chunk(data.encode())
            scenario.note_served(key, sent, due)
            sent = due
        return None

    def stream_ending(self, pod, container):
        """Why a followCount stream ends now: "deleted", a cut ("end", "drop"), or None."""
        if pod.get("_deleted"):
            return "deleted"
        with self.server.scenario.lock:
            return container.pop("_cut", None)

    def send_current_pods(self, namespace, selected):
        """A watch without a resourceVersion: the pods as they are now, as ADDED events; returns
        the version the watch goes on from."""
        scenario = self.server.scenario
        with scenario.changed:
            cursor = scenario.resource_version
            pods = [p for p in scenario.pods
                    if namespace is None or p.get("namespace", "") == namespace]
        for pod in pods:
            obj = scenario.pod_object(pod)
            if selected(obj):
                self.write_chunk((json.dumps({"type": "ADDED", "object": obj}) + "\n").encode())
        return cursor

    def steady_log(self, pod, container, query, user):
        """The log of a "steady" container: line i written at base + i / rate on the server's
        clock, base being `history` seconds before the first request. An answer sends the lines
        its sinceSeconds reaches at once, then each line when it is due; the first answer is cut
        after line cutAt - 1."""
        scenario = self.server.scenario
        spec = container["steady"]
        with scenario.lock:
            first = "_base" not in spec
            if first:
                spec["_base"] = scenario.now() - spec.get("history", 0)
        base, rate, count = spec["_base"], spec["rate"], spec["count"]
        cut_at = spec.get("cutAt") if first else None
        timestamps = query.get("timestamps", ["false"])[0] == "true"
        index = 0
        if "sinceSeconds" in query:
            cutoff = scenario.now() - int(query["sinceSeconds"][0])
            index = max(0, math.ceil((cutoff - base) * rate))
        self.record(200, user)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        while index < count:
            due = min(count, int((scenario.now() - base) * rate) + 1)
            if cut_at is not None:
                due = min(due, cut_at)
            if index >= due:
                if cut_at is not None and index >= cut_at:
                    return self.cut()
                time.sleep(0.01)
                continue
            end = min(due, index + 2000)
            self.write_chunk("".join(
                ((rfc3339(base + i / rate) + " ") if timestamps else "") + steady_text(i) + "\n"
                for i in range(index, end)).encode())
            index = end
        if self.hold(pod):
            self.wfile.write(b"0\r\n\r\n")

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def cut(self):
        """Drops the connection in the middle of the body, without the closing chunk."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def hold(self, pod=None):
        """Keeps a followed stream open and silent until the client goes away; True when it
        ends because the pod was deleted."""
        self.close_connection = True
        while not self.server.stopping:
            if pod is not None and pod.get("_deleted"):
                return True
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable:
                try:
                    if not self.connection.recv(1):
                        return
                except (OSError, ssl.SSLError):
                    return


def steady_text(i):
    """Line i of a "steady" log: JSON, text beyond ASCII, a stack frame that repeats, a request."""
    kind = i % 4
    if kind == 0:
        return '{"level":"info","msg":"order placed","order":%d,"items":%d}' % (i, i % 7 + 1)
    if kind == 1:
        return "WARN Zahlung f\u00fcr Bestellung %d verz\u00f6gert (%d ms)" % (i, i % 900)
    if kind == 2:
        return "\tat com.example.checkout.PaymentClient.charge(PaymentClient.java:214)"
    return "GET /api/orders/%d 200 %dms" % (i, i % 50)


def parse_rfc3339(text):
    """Seconds since the epoch of an RFC 3339 time; None when it is not one."""
    try:
        return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()
    except ValueError:
        return None


def split_requirements(text):
    """The requirements of a label selector: split at commas outside parentheses."""
    parts, depth, current = [], 0, ""
    for char in text:
        depth += {"(": 1, ")": -1}.get(char, 0)
        if char == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += char
    parts.append(current)
    return [p.strip() for p in parts if p.strip()]


def parse_label_selector(text):
    """A label selector as (key, operator, values) requirements; None when it is malformed."""
    requirements = []
    for part in split_requirements(text):
        words = part.split(None, 1)
        if len(words) == 2 and words[1].split(None, 1)[0] in ("in", "notin"):
            operator, rest = words[1].split(None, 1) if " " in words[1] else (words[1], "")
            rest = rest.strip()
            if not (rest.startswith("(") and rest.endswith(")")):
                return None
            values = {v.strip() for v in rest[1:-1].split(",") if v.strip()}
            requirements.append((words[0], operator, values))
            continue
        for operator in ("!=", "==", "="):
            if operator in part:
                key, value = part.split(operator, 1)
                requirements.append((key.strip(), "!=" if operator == "!=" else "=",
                                     {value.strip()}))
                break
        else:
            if part.startswith("!"):
                requirements.append((part[1:].strip(), "!", set()))
            elif " " in part:
                return None
            else:
                requirements.append((part, "exists", set()))
    return requirements


def labels_match(requirements, pod):
    labels = pod.get("labels", {})
    for key, operator, values in requirements:
        value = labels.get(key)
        if operator == "=" and value not in values:
            return False
        if operator == "!=" and value in values:
            return False
        if operator == "in" and value not in values:
            return False
        if operator == "notin" and value in values:
            return False
        if operator == "exists" and value is None:
            return False
        if operator == "!" and value is not None:
            return False
    return True


def watch_selector(query):
    """Whether a pod object passes the watch's fieldSelector (only metadata.name=<name>)."""
    wanted = {}
    for term in query.get("fieldSelector", [""])[0].split(","):
        field, _, value = term.partition("=")
        if field:
            wanted[field] = value
    name = wanted.get("metadata.name")
    return lambda obj: name is None or obj.get("metadata", {}).get("name") == name


def namespace_object(name):
    return {"kind": "Namespace", "apiVersion": "v1",
            "metadata": {"name": name, "uid": "ns-" + name,
                         "creationTimestamp": "2024-01-01T00:00:00Z"},
            "status": {"phase": "Active"}}


def encode_continue(offset):
    """An opaque token, shaped like the real server's (base64 of a small JSON object)."""
    key = json.dumps({"v": "meta.k8s.io/v1", "rv": 1, "start": offset})
    return base64.urlsafe_b64encode(key.encode()).decode()


def decode_continue(token):
    try:
        key = json.loads(base64.urlsafe_b64decode(token.encode()))
        start = key["start"]
        return start if isinstance(start, int) and start >= 0 else None
    except (ValueError, KeyError, TypeError):
        return None


def listing(kind, items, resource_version=1):
    return {"kind": kind, "apiVersion": "v1",
            "metadata": {"resourceVersion": str(resource_version)}, "items": items}


def api_resources():
    def resource(name, kind, namespaced, verbs):
        return {"name": name, "singularName": "", "namespaced": namespaced, "kind": kind,
                "verbs": verbs}
    return {"kind": "APIResourceList", "groupVersion": "v1", "resources": [
        resource("namespaces", "Namespace", False, ["get", "list"]),
        resource("pods", "Pod", True, ["get", "list"]),
        resource("pods/log", "Pod", True, ["get"]),
    ]}


def apps_group():
    version = {"groupVersion": "apps/v1", "version": "v1"}
    return {"kind": "APIGroup", "apiVersion": "v1", "name": "apps", "versions": [version],
            "preferredVersion": version}


def apps_resources():
    def resource(name, kind, short):
        return {"name": name, "singularName": "", "namespaced": True, "kind": kind,
                "verbs": ["get", "list"], "shortNames": [short]}
    return {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": "apps/v1",
            "resources": [resource("replicasets", "ReplicaSet", "rs"),
                          resource("deployments", "Deployment", "deploy")]}


def workload_object(kind, item):
    metadata = {"name": item["name"], "namespace": item.get("namespace", "shop"),
                "uid": item["uid"], "resourceVersion": "1",
                "creationTimestamp": item.get("creationTimestamp", "2024-05-01T10:00:00Z")}
    if "owner" in item:
        metadata["ownerReferences"] = [dict(item["owner"], apiVersion="apps/v1",
                                            controller=True, blockOwnerDeletion=True)]
    replicas = item.get("replicas", 1)
    return {"kind": kind, "apiVersion": "apps/v1", "metadata": metadata,
            "spec": {"replicas": replicas,
                     "selector": {"matchLabels": {"app": item.get("app", item["name"])}}},
            "status": {"replicas": replicas, "readyReplicas": replicas}}


def replica_set_object(item):
    return workload_object("ReplicaSet", item)


def deployment_object(item):
    return workload_object("Deployment", item)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    handler = None  # the request handler class; Handler unless a subclass names another

    def __init__(self, address, context, scenario, request_log):
        super().__init__(address, self.handler or Handler)
        self.context = context
        self.scenario = scenario
        self.request_log = request_log
        self.log_lock = threading.Lock()
        self.port = self.server_address[1]
        self.stopping = False

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a slow or failing client
        # never holds up the others.
        try:
            request.settimeout(30)
            tls = self.context.wrap_socket(request, server_side=True)
            tls.settimeout(None)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--request-log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    with open(args.scenario) as source:
        scenario = Scenario(json.load(source))
    make_pki(args.pki, [n for n, u in scenario.users.items() if u.get("cert")])
    open(args.request_log, "w").close()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.pki, "server.crt"),
                            os.path.join(args.pki, "server.key"))
    context.load_verify_locations(os.path.join(args.pki, "ca.crt"))
    context.verify_mode = ssl.CERT_OPTIONAL

    server = Server(("127.0.0.1", args.port), context, scenario, args.request_log)
    print("READY %d" % server.port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping = True


if __name__ == "__main__":
    sys.exit(main())
