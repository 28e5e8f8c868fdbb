# Shared by the Wi-Fi benchmarks: builds the server driver, makes the Documents folder,
# starts our server and nginx (4 workers, sendfile, autoindex, NGINX_SERVER_EXTRA added to
# its server block) over the same folder on loopback, and stops both on exit.
# Needs: nginx-light wrk curl python3 (setup.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${BENCH_WIFI_DIR:-$root/build-wifi/bench}"
docs="$work/Documents"
mkdir -p "$docs"
"$here/setup.sh"

build_driver() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/reelbox-ccache}" CCACHE_BASEDIR="$root"
  if [ ! -f "$work/build/build.ninja" ]; then
    cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$work/build" --target wifi_server >/dev/null
}

OURS_PORT=18080
NGINX_PORT=18081
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

start_ours() {
  build_driver
  coproc OURS { exec "$work/build/wifi_server" "$docs" "$OURS_PORT"; }
  pids+=("$OURS_PID")
  read -r _port KEY <&"${OURS[0]}"
  OURS_URL="http://127.0.0.1:$OURS_PORT"
  COOKIE="Cookie: rbkey=$KEY"
}

start_nginx() {
  mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
  cat > "$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log crit;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_max_body_size 0;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $docs;
    autoindex on;
    ${NGINX_SERVER_EXTRA:-}
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  pids+=("$!")
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && break; sleep 0.1; done
  NGINX_URL="http://127.0.0.1:$NGINX_PORT"
}

# ratio A B -> A/B with two decimals
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
