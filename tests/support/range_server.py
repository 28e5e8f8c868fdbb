#!/usr/bin/env python3
"""A range server that misbehaves on request, for the downloader's tests.

usage: range_server.py ROOT LOGFILE    (prints the port on its first line)

Paths: /m/<flags>/<file>, flags joined by ",":
  noar      no Accept-Ranges header (ranges ignored)
  badar     Accept-Ranges: none (ranges ignored)
  ignore    says bytes but ignores Range (answers 200 with the whole file)
  nolen     no Content-Length and no Accept-Ranges; the body ends with the connection
  wrongcr   ranges not starting at 0 answered with a Content-Range one byte off
  shortN    the first N ranged answers stop half way (Content-Length kept)
  resetN    the first N ranged answers are cut by a connection reset
  stallN    the first N ranged answers stall after a few bytes
  failN     the N-th request on this path (probe counted) answers 500
  fail500   every ranged request answers 500
  slowK     K KiB per second per connection
  changeN   after N ranged requests the file changes (its bytes reversed, a new ETag),
            and If-Range is ignored, as a careless server does
  huge      the answer announces a Content-Length of 2^63-1 and sends nothing
  cd<i>     a Content-Disposition variant (see CD below)
Files ending in .html and .wav are served as a page and as audio (TYPES).
/redir/<code>/<rest>       redirect with that status to /<rest>
/redircd/<code>/<rest>     the same, the redirect naming the file "a b.mp4"
/redirfile/<rest>          redirect to a file:// URL
POST or PUT anything: answers {"sha256", "length"} of the body; with the query
"hold=<name>" it reads no byte of the body until ROOT/<name> exists (at most 60 s).
GET with the query "gate=<name>": no answer while ROOT/<name> exists (at most 60 s), as
a server that stops taking new requests.
Every request is logged as one JSON line: path, method, range, if-range, X-Token; every
answer, once over, as one line of LOGFILE.sent: path, body bytes sent.
"""
import hashlib, json, os, re, socket, struct, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT, LOG = sys.argv[1], sys.argv[2]
lock = threading.Lock()
counters = {}

# A page and its media open in a browser as what they are; anything else is a download.
TYPES = {".html": "text/html; charset=utf-8", ".wav": "audio/wav"}

CD = {
    "1": 'attachment; filename="a b.mp4"',
    "2": "attachment; filename*=UTF-8''%E2%82%AC%20rates.txt",
    "3": 'attachment; filename="../../evil.txt"',
    "4": 'attachment; filename="..\\\\..\\\\win.txt"',
    "5": 'attachment; filename=".."',
    "6": 'attachment; filename=plain.bin; size=10',
    "7": 'attachment; filename="/etc/passwd"',
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def log_request_line(self):
        with lock:
            with open(LOG, "a") as f:
                f.write(json.dumps({"path": self.path, "method": self.command,
                                    "range": self.headers.get("Range"),
                                    "ifrange": self.headers.get("If-Range"),
                                    "token": self.headers.get("X-Token")}) + "\n")

    def count(self, key):
        with lock:
            counters[key] = counters.get(key, 0) + 1
            return counters[key]

    def send_body(self, data):
        # Written in pieces, so that what a client that went away was sent is counted.
        for i in range(0, len(data), 1 << 16):
            self.wfile.write(data[i:i + (1 << 16)])
            self.sent += len(data[i:i + (1 << 16)])

    def answered(self, serve, *a):
        # Every answer logs the body bytes it sent once it is over, however it ended.
        self.sent = 0
        try:
            serve(*a)
        finally:
            with lock:
                with open(LOG + ".sent", "a") as f:
                    f.write(json.dumps({"path": self.path, "sent": self.sent}) + "\n")

    def do_POST(self):
        self.answered(self.serve_post)

    def do_GET(self, head=False):
        self.answered(self.serve_get, head)

    def serve_post(self):
        # /echo: answers the sha256 and length of the body it read.
        self.log_request_line()
        n = int(self.headers.get("Content-Length", "0"))
        hold = re.search(r"[?&]hold=([^&]+)", self.path)
        if hold:
            go = os.path.join(ROOT, os.path.basename(hold.group(1)))
            deadline = time.time() + 60
            while not os.path.exists(go) and time.time() < deadline:
                time.sleep(0.01)
        h = hashlib.sha256()
        left = n
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 16))
            if not chunk:
                break
            h.update(chunk)
            left -= len(chunk)
        out = json.dumps({"sha256": h.hexdigest(), "length": n - left}).encode()
        self.plain(200, out)

    do_PUT = do_POST

    def do_HEAD(self):
        self.do_GET(head=True)

    def serve_get(self, head=False):
        self.log_request_line()
        gate = re.search(r"[?&]gate=([^&]+)", self.path)
        if gate:
            shut = os.path.join(ROOT, os.path.basename(gate.group(1)))
            deadline = time.time() + 60
            while os.path.exists(shut) and time.time() < deadline:
                time.sleep(0.01)
        p = self.path.split("?")[0]
        m = re.match(r"^/redir(cd)?/(\d+)/(.*)$", p)
        if m:
            self.send_response(int(m.group(2)))
            self.send_header("Location", "/" + m.group(3))
            if m.group(1):
                self.send_header("Content-Disposition", CD["1"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if p.startswith("/redirfile/"):
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        m = re.match(r"^/m/([^/]*)/(.+)$", p)
        if not m:
            return self.plain(404, b"not found")
        flags = [f for f in m.group(1).split(",") if f]
        path = os.path.join(ROOT, m.group(2))
        if not os.path.isfile(path):
            return self.plain(404, b"not found")
        with open(path, "rb") as f:
            data = f.read()
        n = self.count(("all", p))
        for f in flags:
            if f.startswith("fail") and f[4:].isdigit() and int(f[4:]) == n:
                return self.plain(500, b"injected")
        rng = self.headers.get("Range")
        change = [int(f[6:]) for f in flags if f.startswith("change") and f[6:].isdigit()]
        if change:
            seen = self.count(("rq", p)) if rng else counters.get(("rq", p), 0)
            if seen > change[0]:
                data = data[::-1]
        if "huge" in flags:
            self.send_response(200)
            self.send_header("Content-Length", str(2 ** 63 - 1))
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            try:
                self.send_body(b"\0" * 65536)
                self.wfile.flush()
                time.sleep(10)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        total = len(data)
        etag = '"' + hashlib.sha1(data).hexdigest()[:16] + '"'
        ranges_ok = not any(f in flags for f in ("noar", "badar", "ignore", "nolen"))
        start, end, status = 0, total - 1, 200
        if rng and ranges_ok:
            ifr = self.headers.get("If-Range")
            rm = re.match(r"bytes=(\d+)-(\d*)$", rng)
            if rm and (ifr is None or ifr == etag or change):
                start = int(rm.group(1))
                end = min(int(rm.group(2)) if rm.group(2) else total - 1, total - 1)
                status = 206
        ranged = status == 206
        if ranged and "fail500" in flags:
            return self.plain(500, b"injected")
        body = data[start:end + 1]
        self.send_response(status)
        if "nolen" not in flags:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        if "badar" in flags:
            self.send_header("Accept-Ranges", "none")
        elif ranges_ok or "ignore" in flags:
            self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", etag)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
        for f in flags:
            if f.startswith("cd") and f[2:] in CD:
                self.send_header("Content-Disposition", CD[f[2:]])
        if ranged:
            cs, ce = start, end
            if "wrongcr" in flags and not (start == 0 and end == total - 1):
                cs, ce = start + 1, end + 1
            self.send_header("Content-Range", "bytes %d-%d/%d" % (cs, ce, total))
        self.end_headers()
        if head:
            return
        cut = None
        if ranged and not (start == 0 and end == total - 1):
            k = self.count(("ranged", p))
            for f in flags:
                for name in ("short", "reset", "stall"):
                    if f.startswith(name) and f[len(name):].isdigit() and k <= int(f[len(name):]):
                        cut = name
        rate = None
        for f in flags:
            if f.startswith("slow") and f[4:].isdigit():
                rate = int(f[4:]) * 1024
        if cut == "short":
            self.send_body(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if cut == "reset":
            self.send_body(body[: len(body) // 3])
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        if cut == "stall":
            self.send_body(body[:100])
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
            return
        try:
            if rate:
                step = max(1024, rate // 20)
                for i in range(0, len(body), step):
                    self.send_body(body[i:i + step])
                    self.wfile.flush()
                    time.sleep(step / rate)
            else:
                self.send_body(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if "nolen" in flags:
            self.close_connection = True

    def plain(self, code, text):
        self.send_response(code)
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.send_body(text)


ThreadingHTTPServer.daemon_threads = True
srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(srv.server_address[1], flush=True)
srv.serve_forever()
