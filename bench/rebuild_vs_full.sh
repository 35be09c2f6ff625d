#!/usr/bin/env bash
# Times `sdf pack` rebuilding an archive against a full build of the same tree and against the
# floors a rebuild is measured by, in one run:
#   (a) nothing changed: against a full build and against `stat` of every file (find -printf);
#   (b) 1 changed, 1 moved, 1 added, with the final flush to disk: against copying the old
#       archive and flushing it (`cp --reflink=never` + `sync -f`), the least any rebuild that
#       writes a new archive can cost;
#   (b') the same edit without any flush (both under eatmydata, as zip never flushes):
#       against `zip -FS -r -9` bringing a zip of the same tree up to date, with the floor
#       of such a rebuild beside it: copying the archive without a flush;
#   (c) 10 % of the files changed;
# each with --jobs 2 and with all cores. Every rebuild starts from the archive and rebuild
# index that a build of the tree before the edit left, and is checked to be the same bytes as
# a full build (--no-reuse) of the tree after it. Builds the release preset, makes the corpus (seeded, under $BENCH_DIR,
# default /tmp/sdf-bench) once and edits a copy of it:
#   bench/rebuild_vs_full.sh [MIB]
# Needs /usr/bin/time, zip and eatmydata (apt-get install time zip eatmydata). The rebuild
# index goes to a cache folder of its own under $BENCH_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-512}
bench_dir=${BENCH_DIR:-/tmp/sdf-bench}
cores=$(nproc)
for tool in /usr/bin/time zip eatmydata bc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install time zip eatmydata bc)" >&2; exit 1; }
done

cmake --preset release >/dev/null
# The build says nothing unless it fails, and then shows why.
build_log=$(cmake --build --preset release --target sdf 2>&1) || { printf "%s\n" "$build_log" >&2; exit 1; }
sdf="$PWD/build/release/tools/sdf/sdf"

mkdir -p "$bench_dir"
export XDG_CACHE_HOME="$bench_dir/cache"
rm -rf "$XDG_CACHE_HOME"
mkdir -p "$XDG_CACHE_HOME"
corpus="$bench_dir/game-$mib"
[ -d "$corpus" ] || python3 bench/make_corpus.py game "$corpus" "$mib"
work="$bench_dir/rebuild-work"
rm -rf "$work"
cp -a "$corpus" "$work"
cd "$work"

# timed COMMAND...: one run, warm caches, as WALL:CPU (seconds; CPU is user + system of the
# command and its children); prints nothing else.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$bench_dir/time.txt" "$@" >/dev/null
  awk '{ printf "%.2f:%.2f\n", $1, $2 + $3 }' "$bench_dir/time.txt"
}
# fastest WALL:CPU...: the run of the least wall time.
fastest() {
  echo "$@" | awk '{ m = 1; for (i = 2; i <= NF; ++i) if ($i + 0 < $m + 0) m = i; print $m }'
}
wall() { echo "${1%%:*}"; }
cpu() { echo "${1##*:}"; }

# The edits, as a person makes them between two builds, and their undoing.
changed=$(find Scripts -type f | sort | sed -n 1p)
moved=$(find Textures -type f | sort | sed -n 1p)
renamed="${moved%.*}_renamed.${moved##*.}"
changed_size=$(stat -c %s "$changed")
edit_few() {
  printf 'edited\n' >> "$changed"
  mv "$moved" "$renamed"
  head -c 65536 "$changed" > Scripts/added_by_bench.lua
}
undo_few() {
  truncate -s "$changed_size" "$changed"
  mv "$renamed" "$moved"
  rm Scripts/added_by_bench.lua
}
# Flips one byte in every tenth file; running it twice undoes it.
flip_tenth() {
  python3 - <<'PY'
import os
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(".") for f in fs
               if not f.upper().endswith(".SDF") and not f.endswith(".zip"))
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
stat_s=$(wall "$(fastest "$(timed find . -type f -printf '%s %T@ %C@ %i\n')" \
                       "$(timed find . -type f -printf '%s %T@ %C@ %i\n')" \
                       "$(timed find . -type f -printf '%s %T@ %C@ %i\n')")")
echo "== game corpus: $files files, $(du -sm . | cut -f1) MiB, $cores cores; stat of every file: ${stat_s} s =="

# rebuild JOBS EDIT UNDO [WRAPPER]: the fastest of three rebuilds after EDIT, each from the
# archive and index that a build of the unedited tree left.
rebuild() {
  local jobs=$1 edit=$2 undo=$3 wrapper=${4:-} best=""
  for _ in 1 2 3; do
    "$sdf" pack --jobs "$jobs" Bench >/dev/null
    $edit
    best="$best $(timed $wrapper "$sdf" pack --jobs "$jobs" Bench)"
    $undo
  done
  $edit
  same_as_full "$jobs"
  "$sdf" pack --jobs "$jobs" Bench >/dev/null
  $undo
  fastest $best
}
nothing() { :; }

declare -A t
for jobs in 2 "$cores"; do
  rm -f Bench0.SDF Bench1.SDF
  t[full,$jobs]=$(fastest "$(timed "$sdf" pack --jobs "$jobs" --no-reuse Bench)" \
                          "$(timed "$sdf" pack --jobs "$jobs" --no-reuse Bench)")
  "$sdf" pack --jobs "$jobs" Bench >/dev/null
  t[a,$jobs]=$(fastest "$(timed "$sdf" pack --jobs "$jobs" Bench)" \
                       "$(timed "$sdf" pack --jobs "$jobs" Bench)" \
                       "$(timed "$sdf" pack --jobs "$jobs" Bench)")
  t[b,$jobs]=$(rebuild "$jobs" edit_few undo_few)
  t[bn,$jobs]=$(rebuild "$jobs" edit_few undo_few eatmydata)
  t[c,$jobs]=$(rebuild "$jobs" flip_tenth flip_tenth)
done
"$sdf" pack --jobs "$cores" Bench >/dev/null
echo "once more, nothing changed: $("$sdf" pack --jobs "$cores" Bench | grep Bench0.SDF)"

# The floors: copying the archive with its flush, and zip -FS without one.
archive_mib=$(( $(stat -c %s Bench0.SDF) >> 20 ))
copy_s=""
for _ in 1 2 3; do
  copy_s="$copy_s $(timed sh -c 'cp --reflink=never Bench0.SDF "$1" && sync -f "$1"' sh "$bench_dir/copy.sdf")"
  rm -f "$bench_dir/copy.sdf"
done
copy_s=$(wall "$(fastest $copy_s)")
# The same copy without the flush: what any rebuild that writes a whole new archive costs at
# least when nothing is flushed, as in (b').
bare_copy_s=""
for _ in 1 2 3; do
  bare_copy_s="$bare_copy_s $(timed eatmydata cp --reflink=never Bench0.SDF "$bench_dir/copy.sdf")"
  rm -f "$bench_dir/copy.sdf"
done
bare_copy_s=$(wall "$(fastest $bare_copy_s)")
# What every rebuild that replaces the archive pays beside the copy: freeing the old one, here
# a copy of it that is on disk.
free_s=""
for _ in 1 2 3; do
  cp --reflink=never Bench0.SDF "$bench_dir/copy.sdf" && sync -f "$bench_dir/copy.sdf"
  free_s="$free_s $(timed rm "$bench_dir/copy.sdf")"
done
free_s=$(wall "$(fastest $free_s)")
rm -f "$bench_dir/before.zip"
zip -q -r -9 "$bench_dir/before.zip" . -x '*.SDF'
zip_s=""
for _ in 1 2 3; do
  # On disk before the edit, as the archive a rebuild replaces is: freeing a file's blocks can
  # cost more than writing them (a file system that discards them at once), and a copy still
  # in the cache has none yet.
  cp "$bench_dir/before.zip" "$bench_dir/bench.zip"
  sync -f "$bench_dir/bench.zip"
  edit_few
  zip_s="$zip_s $(timed eatmydata zip -q -FS -r -9 "$bench_dir/bench.zip" . -x '*.SDF')"
  undo_few
done
zip_t=$(fastest $zip_s)
zip_s=$(wall "$zip_t")

printf '%-40s %27s %27s\n' "case (wall, CPU, wall/full)" "--jobs 2" "--jobs $cores"
ratio() { echo "$(wall "$1") / $(wall "$2")" | bc -l; }
row() {
  local j
  printf '%-40s' "$1"
  for j in 2 "$cores"; do
    printf ' %7.2f s %7.2f s %5.2fx' "$(wall "${t[$2,$j]}")" "$(cpu "${t[$2,$j]}")" \
      "$(ratio "${t[$2,$j]}" "${t[full,$j]}")"
  done
  printf '\n'
}
row "full build (--no-reuse)" full
row "(a) nothing changed" a
row "(b) 1 changed, 1 moved, 1 added" b
row "(b') the same, no flush (eatmydata)" bn
row "(c) 10 % of the files changed" c
printf '(a) against the full build: %.3f (jobs 2), %.3f (jobs %d); goal at most 0.1\n' \
  "$(ratio "${t[a,2]}" "${t[full,2]}")" "$(ratio "${t[a,$cores]}" "${t[full,$cores]}")" "$cores"
printf '(a) against stat of every file (%.2f s): %.2fx (jobs 2), %.2fx (jobs %d); goal at most 2x\n' \
  "$stat_s" "$(ratio "${t[a,2]}" "$stat_s")" "$(ratio "${t[a,$cores]}" "$stat_s")" "$cores"
printf "(b) against cp --reflink=never + sync -f of the %d MiB archive (%.2f s): %.2fx (jobs 2), %.2fx (jobs %d); goal at most 1.3x\n" \
  "$archive_mib" "$copy_s" "$(ratio "${t[b,2]}" "$copy_s")" "$(ratio "${t[b,$cores]}" "$copy_s")" "$cores"
printf "(b) and (b') beside the copy, the freeing of the old archive that replacing it costs (rm of a copy on disk): %.2f s\n" \
  "$free_s"
printf "(b') against zip -FS -r -9, both under eatmydata (%.2f s, CPU %.2f s): %.2fx (jobs 2), %.2fx (jobs %d); goal at most 0.5x\n" \
  "$zip_s" "$(cpu "$zip_t")" "$(ratio "${t[bn,2]}" "$zip_s")" "$(ratio "${t[bn,$cores]}" "$zip_s")" "$cores"
printf "(b') the floor, cp --reflink=never of the archive without a flush (%.2f s): %.2fx of zip -FS\n" \
  "$bare_copy_s" "$(echo "$bare_copy_s / $zip_s" | bc -l)"
cd - >/dev/null
rm -rf "$work" "$bench_dir/rebuilt.sdf" "$bench_dir/before.zip" "$bench_dir/bench.zip" "$XDG_CACHE_HOME"
