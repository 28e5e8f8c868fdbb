#!/usr/bin/env bash
# A slow client (64 KiB every 100 ms) downloads a file that another process appends to in
# 4 KiB writes (a pause of GAP_US microseconds after each, default 200; 0: none), for
# SECONDS_EACH (default 15) from our server and then from nginx: each server's CPU time in
# that window, and how often our server's watchdog woke. Goal: ours under 1% of one core
# (it looks at the file at most ten times a second, to end a download whose file was cut
# short; nginx never looks), and the bytes received equal to the file's.
# Needs: nginx-light wrk curl python3 (installed by bench/wifi/setup.sh, which common.sh runs).
source "$(dirname "$0")/common.sh"
secs="${SECONDS_EACH:-15}"
gap="${GAP_US:-200}"
start_ours
start_nginx
nginx_master=$(cat "$work/nginx/nginx.pid")
# One run: prints "<cpu seconds> <watchdog wakes or -> <writes> <ok|DIFFERS>".
measure() {
  python3 - "$1" "$2" "$3" "$4" "$secs" "$gap" <<'PY'
import os, socket, subprocess, sys, time
port, key, path, pids, secs, gap = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), sys.argv[6]
pids = pids.split(",")

def cpu():   # seconds on a processor, all threads of all the server's processes
    total = 0
    for p in pids:
        for t in os.listdir("/proc/%s/task" % p):
            total += int(open("/proc/%s/task/%s/schedstat" % (p, t)).read().split()[0])
    return total / 1e9

def wakes():
    task = "/proc/%s/task" % pids[0]
    for t in os.listdir(task):
        if open("%s/%s/comm" % (task, t)).read().strip() == "rb-httpwatch":
            for line in open("%s/%s/status" % (task, t)):
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
    return None

with open(path, "wb") as f:
    f.write(os.urandom(64 << 20))
first = open(path, "rb").read()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.connect(("127.0.0.1", port))
cookie = "Cookie: rbkey=%s\r\n" % key if key != "-" else ""
s.sendall(("GET /growing.bin HTTP/1.1\r\nHost: x\r\n%sConnection: close\r\n\r\n" % cookie).encode())
got = s.recv(65536)
writer = subprocess.Popen([sys.executable, "-c", """
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
block, gap, n = b"w" * 4096, int(sys.argv[2]) / 1e6, 0
try:
    while True:
        os.write(fd, block)
        n += 1
        if gap:
            time.sleep(gap)
except KeyboardInterrupt:
    print(n)
""", path, gap], stdout=subprocess.PIPE)
c0, w0, t0 = cpu(), wakes(), time.time()
while time.time() - t0 < secs:
    got += s.recv(65536)
    time.sleep(0.1)
c1, w1 = cpu(), wakes()
writer.send_signal(2)
writes = writer.communicate()[0].decode().strip()
s.close()
body = got[got.index(b"\r\n\r\n") + 4:]
ok = got.startswith(b"HTTP/1.1 200") and body == first[:len(body)] and len(body) > 0
print("%.3f %s %s %s" % (c1 - c0, "-" if w0 is None else w1 - w0, writes, "ok" if ok else "DIFFERS"))
os.remove(path)
PY
}
read -r ours_cpu ours_wakes ours_writes ours_ok < <(measure "$OURS_PORT" "$KEY" "$docs/growing.bin" "$OURS_PID")
workers=$(pgrep -d, -P "$nginx_master")
read -r nginx_cpu _ nginx_writes nginx_ok < <(measure "$NGINX_PORT" - "$docs/growing.bin" "$nginx_master,$workers")
share() { python3 -c "import sys; print('%.2f' % (100 * float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$secs"; }
printf 'slow download of a file appended to in 4 KiB writes, %ss each: ours %ss CPU (%s%% of a core; %s writes, watchdog woke %s times, %s)   nginx %ss CPU (%s%%; %s writes, %s)   ratio %sx (goal: ours < 1%% of a core)\n' \
  "$secs" "$ours_cpu" "$(share "$ours_cpu")" "$ours_writes" "$ours_wakes" "$ours_ok" \
  "$nginx_cpu" "$(share "$nginx_cpu")" "$nginx_writes" "$nginx_ok" \
  "$(python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / max(float(sys.argv[2]), 0.001)))" "$ours_cpu" "$nginx_cpu")"
