# Shared by the benchmark scripts: builds the driver, makes the data, measures.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${BENCH_FILES_DIR:-$root/build-files/bench}"
data="$work/data"
mkdir -p "$data"

build_driver() {
  if [ ! -f "$work/build/build.ninja" ]; then
    cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$work/build" --target files_bench >/dev/null
  driver="$work/build/files_bench"
}

gen() { python3 "$here/gen.py" "$data" "$@"; }

# measure CMD... -> "seconds peakKiB" of a peer's whole process
measure() { python3 "$here/measure.py" "$@"; }

# ours ARGS... -> "seconds peakKiB": the driver times the operation itself, as the program
# runs it (the driver's own start-up, about 40 ms of loading libraries, is left out).
ours() { "$driver" "$@" 2>/dev/null; }

# report LABEL OURS PEER PEERNAME  (values "seconds peakKiB")
report() {
  awk -v label="$1" -v ours="$2" -v peer="$3" -v name="$4" 'BEGIN {
    split(ours, o, " "); split(peer, p, " ");
    printf "%-34s ours %8.3f s (%7.1f MiB peak)   %-10s %8.3f s (%7.1f MiB peak)   ratio %.2fx\n",
           label, o[1], o[2] / 1024, name, p[1], p[2] / 1024, o[1] / p[1] }'
}
