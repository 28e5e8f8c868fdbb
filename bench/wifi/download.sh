#!/usr/bin/env bash
# A large download (default 4 GiB of random data, SIZE_MIB to change) from our server and
# from nginx over loopback with curl; goal: ours >= 0.9x nginx's throughput, sha256 equal.
# Needs: nginx-light wrk curl python3 (installed by bench/wifi/setup.sh, which common.sh runs).
source "$(dirname "$0")/common.sh"
size_mib="${SIZE_MIB:-4096}"
f="$docs/big.bin"
if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" -ne $((size_mib * 1024 * 1024)) ]; then
  head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$f"
fi
want=$(sha256sum < "$f" | cut -d' ' -f1)
start_ours
start_nginx
cat "$f" > /dev/null   # in the page cache for both
speed() { curl -s -o /dev/null -w '%{speed_download}' "$@"; }
best_ours=0; best_nginx=0
for _ in 1 2 3; do
  s=$(speed -H "$COOKIE" "$OURS_URL/big.bin"); best_ours=$(python3 -c "print(max($best_ours, $s))")
  s=$(speed "$NGINX_URL/big.bin"); best_nginx=$(python3 -c "print(max($best_nginx, $s))")
done
got=$(curl -s -H "$COOKIE" "$OURS_URL/big.bin" | sha256sum | cut -d' ' -f1)
[ "$got" = "$want" ] && sha="sha256 equal" || sha="SHA256 DIFFERS"
printf 'download %d MiB: ours %.0f MiB/s   nginx %.0f MiB/s   ratio %sx (goal >= 0.9)   %s\n' "$size_mib" \
  "$(python3 -c "print($best_ours/1048576)")" "$(python3 -c "print($best_nginx/1048576)")" \
  "$(ratio "$best_ours" "$best_nginx")" "$sha"
