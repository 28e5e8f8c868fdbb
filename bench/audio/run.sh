#!/usr/bin/env bash
# One command: bench/audio/run.sh
# Prints our figure, the peer's and the ratio for: importing a 5-minute MP3 to M4A
# (peer: ffmpeg -c:a aac), the waveform strip of it (peer: ffmpeg's plain decode to s16le),
# and the page-recording writer fed 1280x720 frames at 32 fps on 2 CPUs (budget: a frame
# accepted within 31 ms, no growing backlog).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-audio-bench}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/reelbox-ccache}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target audio_bench >/dev/null
bench="$build/audio_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs="${BENCH_RUNS:-3}"

# A 5-minute stereo MP3 with music-like content (tones and noise), 192 kb/s.
ffmpeg -v error -y -f lavfi -i "sine=frequency=220:duration=300:sample_rate=44100" \
  -f lavfi -i "sine=frequency=331:duration=300:sample_rate=44100" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:duration=300:sample_rate=44100" \
  -filter_complex "[0][1]amerge=inputs=2[st];[2]aformat=channel_layouts=stereo[n];[st][n]amix=inputs=2" \
  -c:a libmp3lame -b:a 192k "$work/x.mp3"

now() { date +%s.%N; }
# Best wall time of a command over $runs runs.
best_of() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    best=$(python3 -c "a=$t1-$t0; b='$best'; print(min(a, float(b)) if b else a)")
  done
  echo "$best"
}
# Best of our in-process figure ("seconds" line) over $runs runs.
best_ours() {
  local best=""
  for _ in $(seq "$runs"); do
    local s
    s=$("$bench" "$@" | awk '$1=="seconds"{print $2}')
    best=$(python3 -c "a=$s; b='$best'; print(min(a, float(b)) if b else a)")
  done
  echo "$best"
}
row() { python3 -c "print(f'%-34s ours %7.3f s   peer %7.3f s   ratio %.2fx (goal <= %s)' % ('$1', $2, $3, $2/$3, '$4'))"; }

ours_import=$(best_ours import "$work/x.mp3")
peer_import=$(best_of ffmpeg -v error -y -i "$work/x.mp3" -c:a aac "$work/peer.m4a")
ours_strip=$(best_ours strip "$work/x.mp3")
peer_strip=$(best_of ffmpeg -v error -i "$work/x.mp3" -f s16le -y /dev/null)

echo "Audio benchmarks (5-minute 192 kb/s stereo MP3, best of $runs; ours timed in process)"
row "import MP3 -> M4A" "$ours_import" "$peer_import" "1.0x"
row "waveform strip vs plain decode" "$ours_strip" "$peer_strip" "1.5x"

echo
echo "Page-recording writer: 1280x720 at 32 fps for 20 s, pinned to 2 CPUs"
taskset -c 0,1 "$bench" record 20 | tee "$work/record.txt" | grep -v '^output'
python3 - "$work/record.txt" <<'PY'
import sys
d = dict(l.split(None, 1) for l in open(sys.argv[1]) if l.strip())
p99 = float(d['p99_ms']); first = float(d['backlog_first_quarter']); last = float(d['backlog_last_quarter'])
print(f"p99 accept {p99:.2f} ms against the 31 ms budget: ratio {p99/31:.2f}x; "
      f"backlog {first:.2f} -> {last:.2f} frames ({'steady' if last <= first + 1 else 'GROWING'})")
PY
