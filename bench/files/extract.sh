#!/usr/bin/env bash
# Zip extraction (archives made by zip -9) against unzip -q and bsdtar -xf; stored RAR 4
# extraction against bsdtar -xf and unar. Arguments pick the archives (small.zip media.zip
# small.rar media.rar); none means all four.
source "$(dirname "$0")/common.sh"
build_driver
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(small.zip media.zip small.rar media.rar)
for a in "${sets[@]}"; do
  stem="${a%.*}"
  gen "$stem"
  [ "${a##*.}" = rar ] && gen "$a"
done
cd "$data"
for a in "${sets[@]}"; do
  stem="${a%.*}"
  if [ "${a##*.}" = zip ] && [ ! -f "$a" ]; then zip -9 -r -q "$a" "$stem"; fi
done
run_set() {  # archive label
  local archive="$1" label="$2" stem="${1%.*}"
  rm -rf x && mkdir x && cp "$archive" "x/$archive"
  cat "x/$archive" >/dev/null
  ours=$(ours extract "$data/x/$archive")
  rm -rf "x/$stem"
  if [ "${archive##*.}" = zip ]; then
    peer1=$(measure unzip -q "x/$archive" -d "x/p1"); name1="unzip -q"
  else
    peer1=$(measure unar -q -o "x/p1" "x/$archive"); name1="unar"
  fi
  mkdir -p x/p2
  peer2=$(measure bsdtar -xf "x/$archive" -C x/p2); name2="bsdtar -xf"
  report "$label" "$ours" "$peer1" "$name1"
  report "$label" "$ours" "$peer2" "$name2"
  rm -rf x
}
for a in "${sets[@]}"; do
  case "$a" in
    small.zip) run_set small.zip "unzip of 20,000 small files" ;;
    media.zip) run_set media.zip "unzip of three 200 MB movies" ;;
    small.rar) run_set small.rar "RAR of 20,000 small files" ;;
    media.rar) run_set media.rar "RAR of three 200 MB movies" ;;
  esac
done
