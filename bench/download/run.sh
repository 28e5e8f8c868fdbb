#!/usr/bin/env bash
# Download benchmark, one command: bench/download/run.sh [size-MiB]
# A file of random content (1 GiB unless told, less when the disk is short) is served by
# nginx on 127.0.0.1, once rate-limited per connection (so parallel ranges matter) and once
# unlimited; the program's segmented downloader, aria2c -x3 -s10 -k1M and curl fetch it.
# Printed: seconds, peak resident memory, throughput ratio against aria2c, sha256 checks;
# then a kill -9 at a random moment and a resume: ranges fetched twice, per worker.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${BENCH_DOWNLOAD_DIR:-$root/build-download-bench}"
size_mib="${1:-1024}"
rate="${BENCH_RATE:-40m}"     # per connection, for the limited run
port="${BENCH_PORT:-18931}"

need=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
command -v aria2c >/dev/null || need+=(aria2)
command -v curl >/dev/null || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

mkdir -p "$work"
free_mib=$(( $(df -Pk "$work" | awk 'NR==2{print $4}') / 1024 ))
# The served file, one output at a time and room to spare.
if [ $(( size_mib * 3 + 512 )) -gt "$free_mib" ]; then
  size_mib=$(( (free_mib - 512) / 3 ))
  echo "disk is short: using ${size_mib} MiB instead of the asked size"
fi

# Driver.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/reelbox-ccache}" CCACHE_BASEDIR="$root"
if [ ! -f "$work/build/build.ninja" ]; then
  cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$work/build" --target download_bench >/dev/null
driver="$work/build/download_bench"

# Data.
data="$work/data"; mkdir -p "$data"; chmod 755 "$work" "$data"
file="$data/payload.bin"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $(( size_mib * 1048576 )) ]; then
  head -c $(( size_mib * 1048576 )) /dev/urandom > "$file"
fi
want=$(sha256sum "$file" | cut -c1-64)

# nginx.
ng="$work/nginx"; rm -rf "$ng"; mkdir -p "$ng/tmp"
cat > "$ng/nginx.conf" <<CONF
worker_processes 2;
pid $ng/nginx.pid;
error_log $ng/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 256; }
http {
  log_format bench '\$msec \$uri \$status "\$http_range" \$body_bytes_sent';
  access_log $ng/access.log bench;
  client_body_temp_path $ng/tmp; proxy_temp_path $ng/tmp; fastcgi_temp_path $ng/tmp;
  uwsgi_temp_path $ng/tmp; scgi_temp_path $ng/tmp;
  sendfile on; tcp_nopush on; keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    location /limited/ { alias $data/; limit_rate $rate; }
    location /unlimited/ { alias $data/; }
  }
}
CONF
"$NGINX" -p "$ng" -c "$ng/nginx.conf"
trap '"$NGINX" -p "$ng" -c "$ng/nginx.conf" -s stop 2>/dev/null || true' EXIT
sleep 0.5

out="$work/out"
fresh() { rm -rf "$out"; mkdir -p "$out"; }
measure() { python3 "$root/bench/files/measure.py" "$@"; }
check() { [ "$(sha256sum "$1" | cut -c1-64)" = "$want" ] && echo "sha256 equal" || echo "SHA256 DIFFERS"; }
mibps() { awk -v s="$1" -v m="$size_mib" 'BEGIN { printf "%.1f", m / s }'; }

run_all() {  # location
  local loc="$1" url="http://127.0.0.1:$port/$1/payload.bin" r t peak
  echo "== $loc ($size_mib MiB$( [ "$loc" = limited ] && echo ", $rate per connection" ))"
  fresh
  r=$(cd "$out" && measure aria2c -q -x3 -s10 -k1M --file-allocation=none -d "$out" -o a.bin "$url")
  aria_s=${r% *}
  printf "  %-28s %8.3f s %8s MiB/s  peak %7.1f MiB  %s\n" "aria2c -x3 -s10 -k1M" "$aria_s" "$(mibps "$aria_s")" \
    "$(awk -v k="${r#* }" 'BEGIN{print k/1024}')" "$(check "$out/a.bin")"
  fresh
  r=$(measure curl -s -o "$out/c.bin" "$url")
  t=${r% *}
  printf "  %-28s %8.3f s %8s MiB/s  peak %7.1f MiB  %s   aria2c/curl %.2fx\n" "curl" "$t" "$(mibps "$t")" \
    "$(awk -v k="${r#* }" 'BEGIN{print k/1024}')" "$(check "$out/c.bin")" "$(awk -v a="$aria_s" -v b="$t" 'BEGIN{print b/a}')"
  for cfg in "-1 3" "10 3"; do
    fresh
    set -- $cfg
    r=$(REELBOX_HOME="$out/home" "$driver" "$url" "$1" "$2")
    t=$(echo "$r" | awk '{print $1}'); peak=$(echo "$r" | awk '{print $2}'); path=$(echo "$r" | cut -d' ' -f4-)
    [ "$loc" = limited ] && [ "$1" = 10 ] && ours_limited_s=$t
    printf "  %-28s %8.3f s %8s MiB/s  peak %7.1f MiB  %s   ratio to aria2c %.2fx\n" \
      "ours parts=$1 workers=$2" "$t" "$(mibps "$t")" "$(awk -v k="$peak" 'BEGIN{print k/1024}')" \
      "$(check "$path")" "$(awk -v a="$aria_s" -v b="$t" 'BEGIN{print a/b}')"
  done
  fresh
}

run_all limited
run_all unlimited

# kill -9 at a random moment, then resume: ranges asked in both runs.
echo "== kill -9 and resume (limited, parts=10 workers=3)"
url="http://127.0.0.1:$port/limited/payload.bin"
# The kill lands at a random moment of our own limited run above (nginx lets every new
# request send its first second's worth at once, so the nominal rate says little). A run
# that ended before the kill proves nothing: try again sooner.
frac=$(python3 -c "import random; print(random.uniform(0.15, 0.85))")
for try in 1 2 3 4 5; do
  fresh
  : > "$ng/access.log"
  REELBOX_HOME="$out/home" "$driver" "$url" 10 3 >"$work/killed.out" 2>/dev/null &
  pid=$!
  delay=$(awk -v f="$frac" -v t="$ours_limited_s" -v k="$try" 'BEGIN { printf "%.3f", f * t / k }')
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -s "$work/killed.out" ] || break  # the driver prints only when its download is done
  echo "  the run had ended after $delay s; again sooner"
done
first=$(awk '$4 != "\"-\"" {print $4}' "$ng/access.log" | sort -u)
: > "$ng/access.log"
r=$(REELBOX_HOME="$out/home" "$driver" "$url" 10 3)
path=$(echo "$r" | cut -d' ' -f4-)
second=$(awk '$4 != "\"-\"" {print $4}' "$ng/access.log" | sort -u)
again=$(comm -12 <(echo "$first") <(echo "$second") | grep -c . || true)
printf "  killed after %.2f s; ranges asked before: %d, after: %d, asked twice: %d (goal: at most 3, one per worker)  %s\n" \
  "$delay" "$(echo "$first" | grep -c . || true)" "$(echo "$second" | grep -c . || true)" "$again" "$(check "$path")"
rm -rf "$out"
