#!/usr/bin/env bash
# The file manager's listing with folder sizes over a Documents tree of 100,000 files in
# 1,000 folders: the longest gap between two turns of the GUI thread's event loop while
# the listing runs (goal under 50 ms), and the listing's time against du -sb of each entry
# (what the listing sizes), as a ratio. One command: bench/files/listing.sh
source "$(dirname "$0")/common.sh"

tree="$data/tree"
if [ ! -f "$data/tree.done" ]; then
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(11)
for f in range(1000):
    d = os.path.join(root, "folder%04d" % f)
    os.makedirs(d, exist_ok=True)
    for i in range(100):
        with open(os.path.join(d, "file%03d.txt" % i), "wb") as fh:
            fh.write(b"x" * random.randint(10, 4000))
PY
  touch "$data/tree.done"
fi

if [ ! -f "$work/build/build.ninja" ]; then
  cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$work/build" --target listing_bench >"$work/listing-build.log" || { tail -n 30 "$work/listing-build.log"; exit 1; }
bench="$work/build/listing_bench"

export REELBOX_HOME="$work/home"
mkdir -p "$REELBOX_HOME"
cd "$data"
du -sb tree/* >/dev/null   # warm the caches (the driver's first listing warms them too)

read -r secs gap rows < <("$bench" "$tree" 2>/dev/null)
peer=$(measure sh -c 'du -sb tree/*')
[ "$rows" = 1000 ] || { echo "listing gave $rows rows, expected 1000" >&2; exit 1; }
awk -v s="$secs" -v g="$gap" -v peer="$peer" 'BEGIN {
  split(peer, p, " ");
  printf "listing 1000 folders / 100,000 files with sizes: ours %.3f s   du -sb %.3f s   ratio %.2fx\n", s, p[1], s / p[1];
  printf "longest gap between event-loop turns during the listing: %.1f ms (goal < 50 ms)\n", g }'
