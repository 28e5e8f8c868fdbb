#!/usr/bin/env bash
# 500 idle connections held open to our server; a fresh request must still be answered.
# Needs: nginx-light wrk curl python3 (installed by bench/wifi/setup.sh, which common.sh runs).
source "$(dirname "$0")/common.sh"
echo hello > "$docs/hello.txt"
start_ours
python3 - "$OURS_PORT" "$KEY" <<'PY'
import socket, sys, time
port, key = int(sys.argv[1]), sys.argv[2]
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(500)]
time.sleep(1.0)
t0 = time.time()
s = socket.create_connection(("127.0.0.1", port), timeout=10)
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
print("500 idle connections (%d still open): fresh request %s in %.1f ms (goal: answered)" % (alive, "answered" if ok else "NOT ANSWERED", ms))
PY
