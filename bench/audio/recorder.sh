#!/usr/bin/env bash
# One command: bench/audio/recorder.sh [seconds, default 600]
# Records a 10-minute stereo tone injected into the audio recorder (as fast as it is
# taken) and compares the CPU time with ffmpeg encoding the same length of a generated
# sine to AAC; reports whether resident memory stays flat over the recording.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-audio-bench}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/reelbox-ccache}"
seconds="${1:-600}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target audio_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/audio_bench" recorder "$seconds" "$work/ours.m4a" > "$work/ours.txt"
python3 - "$work" "$seconds" <<'PY'
import json, resource, subprocess, sys
work, seconds = sys.argv[1], sys.argv[2]
d = dict(l.split(None, 1) for l in open(f"{work}/ours.txt") if l.strip())
out = d["output"].strip()

def child_cpu(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

# The peer as named (ffmpeg's sine source is mono) and matched to our stereo input.
mono = child_cpu(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine", "-t", seconds, "-c:a", "aac", f"{work}/peer-mono.m4a"])
stereo = child_cpu(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                    "-t", seconds, "-ac", "2", "-c:a", "aac", f"{work}/peer.m4a"])
probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", out],
                                  check=True, capture_output=True).stdout)
s = probe["streams"][0]
ours = float(d["cpu_seconds"])
first, last = float(d["rss_first_quarter_mb"]), float(d["rss_last_quarter_mb"])
print(f"Recorder: {seconds} s of injected 44.1 kHz stereo into AAC/M4A")
print(f"  output: {s['codec_name']} {s['sample_rate']} Hz {s['channels']} ch, {float(probe['format']['duration']):.3f} s")
print(f"  CPU ours {ours:.2f} s   peer (stereo) {stereo:.2f} s   ratio {ours/stereo:.2f}x (goal <= 1.0x)")
print(f"  CPU peer as named (mono sine) {mono:.2f} s   ratio {ours/mono:.2f}x")
print(f"  wall ours {float(d['wall_seconds']):.2f} s")
print(f"  resident memory: first quarter {first:.1f} MB, last quarter {last:.1f} MB, peak {float(d['peak_rss_mb']):.1f} MB "
      f"({'flat' if last <= first + 5 else 'GROWING'})")
PY
