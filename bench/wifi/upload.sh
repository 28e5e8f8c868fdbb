#!/usr/bin/env bash
# A large multipart upload (default 4 GiB, SIZE_MIB to change) to our server with curl -F:
# the server's peak memory (goal < 64 MB) and its speed to disk against dd writing the same
# size on the same file system (both include the flush to disk; goal >= 0.8x).
# Needs: nginx-light wrk curl python3 (installed by bench/wifi/setup.sh, which common.sh runs).
source "$(dirname "$0")/common.sh"
size_mib="${SIZE_MIB:-4096}"
src="$work/upload-src.bin"
if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -ne $((size_mib * 1024 * 1024)) ]; then
  head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$src"
fi
cat "$src" > /dev/null
want=$(sha256sum < "$src" | cut -d' ' -f1)
rm -f "$docs"/upload-src*.bin "$docs/dd.bin"
# The disk's write speed: dd of the same size, flushed with fdatasync. Runs alternate with
# ours (the disk is shared and its speed drifts); the best of each is compared.
dd_run() {
  sync
  local t0 t1
  t0=$(date +%s.%N)
  dd if="$src" of="$docs/dd.bin" bs=1M conv=fdatasync status=none
  t1=$(date +%s.%N)
  rm -f "$docs/dd.bin"
  python3 -c "print($t1 - $t0)"
}
# Ours: curl -F to the server, then fdatasync of the stored file alone (as dd does).
ours_run() {
  sync
  local t0 t1
  t0=$(date +%s.%N)
  curl -s -o /dev/null -H "$COOKIE" -F "file=@$src" "$OURS_URL/UPLOAD.action"
  python3 -c "import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.fdatasync(fd)" "$docs/upload-src.bin"
  t1=$(date +%s.%N)
  got=$(sha256sum < "$docs/upload-src.bin" | cut -d' ' -f1)
  rm -f "$docs/upload-src.bin"
  [ "$got" = "$want" ] && echo "$(python3 -c "print($t1 - $t0)")" || echo "SHA256-DIFFERS"
}
start_ours
# Peak resident memory of the server process while it takes the uploads.
rm -f "$work/peak.txt"
python3 - "$OURS_PID" > "$work/peak.txt" <<'PY' &
import sys, time, os
pid = sys.argv[1]; peak = 0
while os.path.exists('/proc/%s' % pid):
    try:
        for line in open('/proc/%s/status' % pid):
            if line.startswith('VmRSS:'):
                peak = max(peak, int(line.split()[1]))
    except OSError:
        break
    print(peak, flush=True); time.sleep(0.05)
PY
sampler=$!
pids+=("$sampler")
until [ -s "$work/peak.txt" ] && [ "$(tail -1 "$work/peak.txt")" != 0 ]; do sleep 0.1; done
base_kib=$(tail -1 "$work/peak.txt")
runs="${RUNS:-2}"
dd_best=1e9; ours_best=1e9; sha="sha256 equal"
for _ in $(seq "$runs"); do
  d=$(dd_run); dd_best=$(python3 -c "print(min($dd_best, $d))")
  o=$(ours_run)
  if [ "$o" = SHA256-DIFFERS ]; then sha="SHA256 DIFFERS"; continue; fi
  ours_best=$(python3 -c "print(min($ours_best, $o))")
done
peak_kib=$(tail -1 "$work/peak.txt")
mib=$size_mib
printf 'upload %d MiB (best of %d): ours %.0f MiB/s   dd %.0f MiB/s   ratio %sx (goal >= 0.8)   server RSS %.1f MiB at rest, %.1f MiB peak (goal < 64)   %s\n' \
  "$mib" "$runs" "$(python3 -c "print($mib/$ours_best)")" "$(python3 -c "print($mib/$dd_best)")" \
  "$(ratio "$dd_best" "$ours_best")" "$(python3 -c "print($base_kib/1024)")" "$(python3 -c "print($peak_kib/1024)")" "$sha"
