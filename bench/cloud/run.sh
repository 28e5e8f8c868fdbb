#!/usr/bin/env bash
# Cloud store benchmark, one command: bench/cloud/run.sh [upload-MiB]
# Against the fake services on 127.0.0.1 (a process of their own), for each service:
#  - listing a folder of 10,000 entries in pages of 1,000: seconds end to end and peak
#    memory of the listing process (goals: under 2 s, under 100 MB);
#  - uploading a file (1 GiB unless told) through the upload session, beside curl -T of the
#    same file to the same fake: the ratio of throughputs (goal: at least 0.8) and the
#    uploader's peak memory (flat: it does not grow with the file).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${BENCH_CLOUD_DIR:-$root/build-cloud-bench}"
size_mib="${1:-1024}"
command -v curl >/dev/null || { echo "curl is needed (scripts/setup installs it)"; exit 1; }

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/reelbox-ccache}" CCACHE_BASEDIR="$root"
if [ ! -f "$work/build/build.ninja" ]; then
  cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$work/build" --target cloud_bench -- -j"${BENCH_JOBS:-4}" >/dev/null
bin="$work/build/cloud_bench"

file="$work/upload-${size_mib}M.bin"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $(( size_mib * 1048576 )) ]; then
  head -c $(( size_mib * 1048576 )) /dev/urandom > "$file"
fi
cat "$file" > /dev/null   # warm the page cache for both uploaders

printf "%-8s %10s %8s %10s | %10s %10s %7s %10s\n" service list_s records list_MB upload_s curl_s ratio upload_MB
status=0
for svc in dropbox google graph; do
  fifo="$work/serve-$svc.out"
  "$bin" serve "$svc" 10000 > "$fifo" 2> "$work/serve-$svc.err" &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$fifo" ] && break; sleep 0.05; done
  read -r api other < "$fifo"
  read -r ls_s n ls_kib < <("$bin" list "$svc" "$api") || { echo "$svc: listing failed"; exit 1; }
  read -r up_s bytes up_kib < <("$bin" upload "$svc" "$api" "$file") || { echo "$svc: upload failed"; exit 1; }
  start=$(date +%s.%N)
  curl -sS -o /dev/null -T "$file" "$other/put"
  end=$(date +%s.%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  awk -v svc="$svc" -v ls="$ls_s" -v n="$n" -v lk="$ls_kib" -v up="$up_s" -v cs="$end" -v c0="$start" -v uk="$up_kib" 'BEGIN {
    curl = cs - c0; ratio = curl / up
    printf "%-8s %10.3f %8d %10.1f | %10.3f %10.3f %7.2f %10.1f\n", svc, ls, n, lk / 1024, up, curl, ratio, uk / 1024
    exit !(ls < 2 && lk < 102400 && ratio >= 0.8)
  }' || status=1
done
exit $status
