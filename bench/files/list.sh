#!/usr/bin/env bash
# Listing a Documents tree of 50 folders x 2,000 files with folder sizes, against du -sb of each entry.
source "$(dirname "$0")/common.sh"
build_driver
gen docs
cd "$data"
"$driver" list "$data/docs" >/dev/null 2>&1; du -sb docs/* >/dev/null   # warm the caches for both
ours=$(ours list "$data/docs")
peer=$(measure sh -c 'du -sb docs/*')
report "list 50x2000 with folder sizes" "$ours" "$peer" "du -sb"
