#!/usr/bin/env bash
# A large multipart upload (default 4 GiB, SIZE_MIB to change) to our server with curl -F:
# the server's peak memory (goal < 64 MB) and its speed to disk against dd writing the same
# size on the same file system (both include the flush to disk; goal >= 0.8x).
source "$(dirname "$0")/common.sh"
size_mib="${SIZE_MIB:-4096}"
src="$work/upload-src.bin"
if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -ne $((size_mib * 1024 * 1024)) ]; then
  head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$src"
fi
cat "$src" > /dev/null
want=$(sha256sum < "$src" | cut -d' ' -f1)
rm -f "$docs"/upload-src*.bin "$docs/dd.bin"
# The disk's write speed: the faster of two dd runs of the same size, flushed.
dd_run() {
  sync
  local t0 t1
  t0=$(date +%s.%N)
  dd if="$src" of="$docs/dd.bin" bs=1M conv=fdatasync status=none
  t1=$(date +%s.%N)
  rm -f "$docs/dd.bin"
  python3 -c "print($t1 - $t0)"
}
d1=$(dd_run); d2=$(dd_run)
dd_s=$(python3 -c "print(min($d1, $d2))")
sync
start_ours
# Peak resident memory of the server process while it takes the upload.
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
t0=$(date +%s.%N)
curl -s -o /dev/null -H "$COOKIE" -F "file=@$src" "$OURS_URL/UPLOAD.action"
sync -f "$docs"
t1=$(date +%s.%N)
ours_s=$(python3 -c "print($t1 - $t0)")
peak_kib=$(tail -1 "$work/peak.txt")
got=$(sha256sum < "$docs/upload-src.bin" | cut -d' ' -f1)
[ "$got" = "$want" ] && sha="sha256 equal" || sha="SHA256 DIFFERS"
mib=$size_mib
printf 'upload %d MiB: ours %.0f MiB/s (incl. flush)   dd %.0f MiB/s (fdatasync)   ratio %sx (goal >= 0.8)   server RSS %.1f MiB at rest, %.1f MiB peak (goal < 64)   %s\n' \
  "$mib" "$(python3 -c "print($mib/$ours_s)")" "$(python3 -c "print($mib/$dd_s)")" "$(ratio "$dd_s" "$ours_s")" \
  "$(python3 -c "print($base_kib/1024)")" "$(python3 -c "print($peak_kib/1024)")" "$sha"
rm -f "$docs/upload-src.bin"
