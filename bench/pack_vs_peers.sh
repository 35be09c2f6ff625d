#!/usr/bin/env bash
# Times `sdf pack` against zip -9 and tar | pigz -9 over the same files, in one run, and prints
# wall time, CPU time (user + system), output size and peak memory of each, with ratios to zip. Builds the release
# preset first and makes its corpora (seeded, under $BENCH_DIR, default /tmp/sdf-bench) once:
#   bench/pack_vs_peers.sh [game|small|all] [ROUNDS]
# Each row is the fastest of ROUNDS runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
rounds=${2:-3}
bench_dir=${BENCH_DIR:-/tmp/sdf-bench}
cores=$(nproc)
for tool in zip pigz /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install zip pigz time bc)" >&2; exit 1; }
done

cmake --preset release >/dev/null
# The build says nothing unless it fails, and then shows why.
build_log=$(cmake --build --preset release --target sdf 2>&1) || { printf "%s\n" "$build_log" >&2; exit 1; }
sdf="$PWD/build/release/tools/sdf/sdf"

mkdir -p "$bench_dir"
if [ "$which" = all ] || [ "$which" = game ]; then
  [ -d "$bench_dir/game" ] || python3 bench/make_corpus.py game "$bench_dir/game" 512
fi
if [ "$which" = all ] || [ "$which" = small ]; then
  [ -d "$bench_dir/small" ] || python3 bench/make_corpus.py small "$bench_dir/small" 100000
fi

# run LABEL OUTPUT COMMAND...: runs in the current directory $rounds times and prints one row,
# of the run of the least wall time: on a shared machine the others measure the neighbours.
run() {
  local label=$1 output=$2 seconds="" kib user system
  shift 2
  for _ in $(seq "$rounds"); do
    rm -f "$output"*
    sync
    /usr/bin/time -f "%e %M %U %S" -o "$bench_dir/time.txt" "$@" >/dev/null
    read -r s k u sy < "$bench_dir/time.txt"
    if [ -z "$seconds" ] || [ "$(echo "$s < $seconds" | bc -l)" = 1 ]; then
      seconds=$s kib=$k user=$u system=$sy
    fi
  done
  local bytes
  bytes=$(cat "$output"* | wc -c)
  printf '%-26s %9.2f s %9.2f s CPU %12d bytes %8.0f MiB peak\n' "$label" "$seconds" \
    "$(echo "$user + $system" | bc -l)" "$bytes" "$((kib / 1024))"
  echo "$label $seconds $bytes" >> "$bench_dir/rows.txt"
}

for tree in game small; do
  [ "$which" = all ] || [ "$which" = "$tree" ] || continue
  out="$bench_dir/out"
  mkdir -p "$out"
  : > "$bench_dir/rows.txt"
  cd "$bench_dir/$tree"
  echo "== $tree: $(find . -type f | wc -l) files, $(du -sm . | cut -f1) MiB, $cores cores =="
  run "sdf pack --jobs $cores" "$out/SDF" "$sdf" pack --jobs "$cores" "$out/SDF"
  run "sdf pack --jobs 1" "$out/SDF" "$sdf" pack --jobs 1 "$out/SDF"
  run "zip -9 -r -q" "$out/z.zip" zip -9 -r -q "$out/z.zip" .
  run "tar | pigz -9 -p $cores" "$out/t.tgz" sh -c "tar -cf - . | pigz -9 -p $cores > $out/t.tgz"
  cd - >/dev/null
  awk -v cores="$cores" '
    { t[NR] = $(NF-1); b[NR] = $NF; $NF = ""; $(NF) = ""; name[NR] = $0 }
    END {
      printf "sdf (all cores) vs zip: %.1fx faster (target %.1fx), size %.3f of zip\n",
             t[3] / t[1], 0.8 * cores, b[1] / b[3]
      printf "sdf (all cores) vs tar|pigz: %.2fx faster\n", t[4] / t[1]
      printf "sdf scaling, jobs 1 -> %d: %.1fx\n", cores, t[2] / t[1]
    }' "$bench_dir/rows.txt"
done
