#!/usr/bin/env bash
# 500 idle connections held open to our server from one address (which gets its share of
# connections, no more), then 2,000 trickling request heads from it; a fresh request from
# another loopback address must still be answered, within 100 ms.
# Needs: nginx-light wrk curl python3 (installed by bench/wifi/setup.sh, which common.sh runs).
source "$(dirname "$0")/common.sh"
echo hello > "$docs/hello.txt"
start_ours
python3 - "$OURS_PORT" "$KEY" <<'PY'
import socket, sys, time
port, key = int(sys.argv[1]), sys.argv[2]
import resource
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
idle = []
for _ in range(500):
    try:
        idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
    except OSError:
        pass
trickle = []
for _ in range(min(2000, hard - 700)):
    try:
        c = socket.create_connection(("127.0.0.1", port), timeout=5)
        c.sendall(b"GET /hello.txt HTTP/1.1\r\n")
        trickle.append(c)
    except OSError:
        pass
for c in trickle:
    try: c.send(b"X")
    except OSError: pass
time.sleep(1.0)
t0 = time.time()
s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=("127.0.0.2", 0))
s.sendall(("GET /hello.txt HTTP/1.1\r\nHost: x\r\nCookie: rbkey=%s\r\nConnection: close\r\n\r\n" % key).encode())
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
ms = (time.time() - t0) * 1000
ok = data.startswith(b"HTTP/1.1 200") and data.endswith(b"hello\n")
alive = 0
for c in idle:
    c.setblocking(False)
    try:
        alive += 1 if c.recv(1) != b"" else 0
    except BlockingIOError:
        alive += 1
print("500 idle + %d trickling connections from one address (%d idle still open): fresh request from another %s in %.1f ms (goal: answered, < 100 ms)" % (len(trickle), alive, "answered" if ok else "NOT ANSWERED", ms))
PY
