#!/usr/bin/env bash
# wrk -c50 on a small file and on the listing of a 1,000-entry folder, ours against nginx
# (autoindex); goal: ours >= 0.5x nginx's requests per second.
# Needs: nginx-light wrk curl python3 (installed by bench/wifi/setup.sh, which common.sh runs).
source "$(dirname "$0")/common.sh"
head -c 4096 /dev/urandom > "$docs/small.bin"
if [ ! -d "$docs/thousand" ] || [ "$(ls "$docs/thousand" | wc -l)" -ne 1000 ]; then
  rm -rf "$docs/thousand"; mkdir -p "$docs/thousand"
  for i in $(seq -w 1 1000); do echo "$i" > "$docs/thousand/file-$i.txt"; done
fi
start_ours
start_nginx
dur="${DURATION:-10s}"
rps() { wrk -t4 -c50 -d"$dur" "$@" | awk '/Requests\/sec/ {print $2}'; }
o=$(rps -H "$COOKIE" "$OURS_URL/small.bin"); n=$(rps "$NGINX_URL/small.bin")
printf 'wrk -c50 small file (4 KiB):      ours %8.0f req/s   nginx %8.0f req/s   ratio %sx (goal >= 0.5)\n' "$o" "$n" "$(ratio "$o" "$n")"
o=$(rps -H "$COOKIE" "$OURS_URL/LIST.action/thousand"); n=$(rps "$NGINX_URL/thousand/")
printf 'wrk -c50 listing of 1,000 entries: ours %8.0f req/s   nginx %8.0f req/s   ratio %sx (goal >= 0.5)\n' "$o" "$n" "$(ratio "$o" "$n")"
