#!/usr/bin/env bash
# An upload that stops sending halfway, to our server (idle time-out 60 s) and to nginx
# (PUT with client_body_timeout 60s) at the same time: the time from its last byte until
# the server closes the connection; goal: ours within 1 s of nginx's, and nothing of the
# upload left in Documents.
# Needs: nginx-light wrk curl python3 (installed by bench/wifi/setup.sh, which common.sh runs).
export NGINX_SERVER_EXTRA='location /put/ { dav_methods PUT; client_body_timeout 60s; }'
source "$(dirname "$0")/common.sh"
mkdir -p "$docs/put"
start_ours
start_nginx
python3 - "$OURS_PORT" "$KEY" "$NGINX_PORT" "$docs" <<'PY'
import os, socket, sys, threading, time
ours, key, nginx, docs = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
part = b"--zz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"silent.bin\"\r\n\r\n" + b"x" * 65536
heads = {
    "ours": (ours, ("POST /UPLOAD.action HTTP/1.1\r\nHost: x\r\nCookie: rbkey=%s\r\n"
                    "Content-Type: multipart/form-data; boundary=zz\r\nContent-Length: %d\r\n\r\n"
                    % (key, len(part) + 10000000)).encode() + part),
    "nginx": (nginx, ("PUT /put/silent.bin HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                      % (65536 + 10000000)).encode() + b"x" * 65536),
}
def listing():
    return set(os.listdir(docs)) | {"put/" + n for n in os.listdir(docs + "/put")}
before = listing()
closed = {}
def upload(name):
    port, data = heads[name]
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(data)
    t0 = time.time()
    s.settimeout(200)
    try:
        while s.recv(65536):
            pass
    except OSError:
        pass
    closed[name] = time.time() - t0
    s.close()
threads = [threading.Thread(target=upload, args=(n,)) for n in heads]
for t in threads: t.start()
for t in threads: t.join()
left = sorted(listing() - before)
print("silent upload, last byte to close: ours %.2f s   nginx %.2f s   ratio %.3fx (goal: within 1 s of nginx)   %s"
      % (closed["ours"], closed["nginx"], closed["ours"] / closed["nginx"],
         "Documents left empty" if not left else "LEFT IN DOCUMENTS: " + ", ".join(left)))
PY
