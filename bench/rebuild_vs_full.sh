#!/usr/bin/env bash
# Times `sdf pack` rebuilding an archive against a full build of the same tree, in one run:
# the game corpus packed in full, then rebuilt after (a) nothing changed, (b) one file changed,
# one moved and one added, (c) 10 % of the files changed; each with --jobs 2 and with all
# cores. Prints the times, their ratios to the full build with the same jobs, and case (a)
# against reading every file once (cat to /dev/null). Every rebuild is checked to be the same
# bytes as a full build of that tree. Builds the release preset, makes the corpus (seeded,
# under $BENCH_DIR, default /tmp/sdf-bench) once and edits a copy of it:
#   bench/rebuild_vs_full.sh [MIB]
# Every build ends by flushing the archive to the disk, which on a busy disk can take longer
# than the rebuild itself; NO_SYNC=1 runs the builds under eatmydata (apt-get install
# eatmydata) to time the work without it.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-512}
bench_dir=${BENCH_DIR:-/tmp/sdf-bench}
cores=$(nproc)
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

cmake --preset release >/dev/null
# The build says nothing unless it fails, and then shows why.
build_log=$(cmake --build --preset release --target sdf 2>&1) || { printf "%s\n" "$build_log" >&2; exit 1; }
sdf="$PWD/build/release/tools/sdf/sdf"
if [ "${NO_SYNC:-0}" = 1 ]; then
  command -v eatmydata >/dev/null || { echo "NO_SYNC=1 needs eatmydata" >&2; exit 1; }
  wrapped="$bench_dir/sdf-no-sync"
  printf '#!/bin/sh\nexec eatmydata "%s" "$@"\n' "$sdf" > "$wrapped"
  chmod +x "$wrapped"
  sdf=$wrapped
fi

mkdir -p "$bench_dir"
corpus="$bench_dir/game-$mib"
[ -d "$corpus" ] || python3 bench/make_corpus.py game "$corpus" "$mib"
work="$bench_dir/rebuild-work"
rm -rf "$work"
cp -a "$corpus" "$work"
cd "$work"

# timed LABEL COMMAND...: wall seconds of one run, warm caches; prints nothing else.
timed() {
  shift
  /usr/bin/time -f "%e %M" -o "$bench_dir/time.txt" "$@" >/dev/null
  cut -d' ' -f1 "$bench_dir/time.txt"
}

# Edits the tree as a person would between two builds.
edit_few() {
  local changed moved
  changed=$(find Scripts -type f | sort | sed -n 1p)
  moved=$(find Textures -type f | sort | sed -n 1p)
  printf 'edited\n' >> "$changed"
  mv "$moved" "${moved%.*}_renamed.${moved##*.}"
  head -c 65536 "$changed" > Scripts/added_by_bench.lua
}
edit_tenth() {
  python3 - <<'PY'
import os
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(".") for f in fs
               if not f.upper().endswith(".SDF"))
for path in paths[::10]:
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        byte = f.read(1)
        if byte:
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0x5A]))
PY
}
same_as_full() {
  cp Bench0.SDF "$bench_dir/rebuilt.sdf"
  "$sdf" pack --jobs "$1" --no-reuse Bench >/dev/null
  cmp -s Bench0.SDF "$bench_dir/rebuilt.sdf" || { echo "rebuild differs from the full build" >&2; exit 1; }
}

files=$(find . -type f | wc -l)
sync
find . -type f -print0 | xargs -0 cat > /dev/null  # warm the cache
cat_s=$(timed cat sh -c 'find . -type f -print0 | xargs -0 cat > /dev/null')
echo "== game corpus: $files files, $(du -sm . | cut -f1) MiB, $cores cores, flush to disk: $([ "${NO_SYNC:-0}" = 1 ] && echo no || echo yes); cat of every file: ${cat_s} s =="

# rebuild JOBS: the fastest of three rebuilds, each from the archive as it was before the edit.
rebuild() {
  local best=""
  for _ in 1 2 3; do
    cp "$bench_dir/before.sdf" Bench0.SDF
    local s
    s=$(timed rebuild "$sdf" pack --jobs "$1" Bench)
    best=$(echo "$s $best" | awk '{ m = $1; for (i = 2; i <= NF; ++i) if ($i < m) m = $i; print m }')
  done
  echo "$best"
}

declare -A t
for jobs in 2 "$cores"; do
  rm -f Bench0.SDF Bench1.SDF
  first=$(timed full "$sdf" pack --jobs "$jobs" --no-reuse Bench)
  second=$(timed full "$sdf" pack --jobs "$jobs" --no-reuse Bench)
  t[full,$jobs]=$(echo "$first $second" | awk '{ print ($1 < $2 ? $1 : $2) }')
  cp Bench0.SDF "$bench_dir/before.sdf"
  t[a,$jobs]=$(rebuild "$jobs")
  same_as_full "$jobs"
  cp Bench0.SDF "$bench_dir/before.sdf"
  edit_few
  t[b,$jobs]=$(rebuild "$jobs")
  same_as_full "$jobs"
  cp Bench0.SDF "$bench_dir/before.sdf"
  edit_tenth
  t[c,$jobs]=$(rebuild "$jobs")
  same_as_full "$jobs"
done
echo "once more, nothing changed: $("$sdf" pack --jobs "$cores" Bench | grep reused)"

printf '%-40s %16s %16s\n' "case" "--jobs 2" "--jobs $cores"
row() {
  printf '%-40s %7.2f s %5.2fx %7.2f s %5.2fx\n' "$1" "${t[$2,2]}" "$(echo "${t[$2,2]} / ${t[full,2]}" | bc -l)" \
    "${t[$2,$cores]}" "$(echo "${t[$2,$cores]} / ${t[full,$cores]}" | bc -l)"
}
row "full build (--no-reuse)" full
row "(a) nothing changed" a
row "(b) 1 changed, 1 moved, 1 added" b
row "(c) 10 % of the files changed" c
printf '(a) against cat of every file: %.2fx (jobs 2), %.2fx (jobs %d); goal within 1.5x\n' \
  "$(echo "${t[a,2]} / $cat_s" | bc -l)" "$(echo "${t[a,$cores]} / $cat_s" | bc -l)" "$cores"
printf '(b) against the full build: %.3f (jobs 2), %.3f (jobs %d); goal at most 0.2\n' \
  "$(echo "${t[b,2]} / ${t[full,2]}" | bc -l)" "$(echo "${t[b,$cores]} / ${t[full,$cores]}" | bc -l)" "$cores"
cd - >/dev/null
rm -rf "$work" "$bench_dir/before.sdf" "$bench_dir/rebuilt.sdf"
