#!/usr/bin/env bash
# Zip creation at level 9: (a) 20,000 small text files, (b) three 200 MB movies; against zip -9 -r -q.
source "$(dirname "$0")/common.sh"
build_driver
gen small media
cd "$data"
for set in small media; do
  rm -rf out && mkdir out
  cat "$set"/*/* "$set"/* >/dev/null 2>&1 || true   # warm the page cache
  ours=$(ours zip "$data/out/ours.zip" "$data/$set")
  peer=$(measure zip -9 -r -q "$data/out/zip.zip" "$set")
  report "zip -9 of $set" "$ours" "$peer" "zip -9"
  printf '%-34s ours %s bytes, zip %s bytes\n' "  archive size" "$(stat -c %s out/ours.zip)" "$(stat -c %s out/zip.zip)"
  python3 -c "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None" out/ours.zip
done
rm -rf out
