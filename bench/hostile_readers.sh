#!/usr/bin/env bash
# Times the readers on hostile images of growing size and prints wall time and peak memory
# (/usr/bin/time) per size: a reader whose cost follows what the archive really holds shows
# figures that grow at most linearly down each table. Builds the release preset first (another
# with PRESET=default; SDF=path/to/sdf uses that binary as it is, e.g. an older build to
# compare with); the images are made by bench/make_hostile_archives.py under $BENCH_DIR
# (default /tmp/sdf-bench).
#   bench/hostile_readers.sh            the hostile images, then rebuilds over hostile
#                                       previous archives
#   bench/hostile_readers.sh rebuild    only the rebuilds
#   bench/hostile_readers.sh extract    also: sdf extract of an archive of one 600 MB file
set -euo pipefail
cd "$(dirname "$0")/.."
bench_dir=${BENCH_DIR:-/tmp/sdf-bench}/hostile
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

preset=${PRESET:-release}
if [ -z "${SDF:-}" ]; then
  cmake --preset "$preset" >/dev/null
  build_log=$(cmake --build "build/$preset" --target sdf 2>&1) || { printf "%s\n" "$build_log" >&2; exit 1; }
fi
sdf=${SDF:-$PWD/build/$preset/tools/sdf/sdf}
mkdir -p "$bench_dir"
layout_b=(--layout-b --word-key 0x12345678 --byte-key 0x5A)

# row KIND SIZE COMMAND ARGS...: one line with the image's size, the status, time and memory.
row() {
  local kind=$1 n=$2 command=$3
  shift 3
  local image="$bench_dir/$kind-$n.sdf"
  [ -f "$image" ] || python3 bench/make_hostile_archives.py "$kind" "$n" "$image"
  local status=0
  /usr/bin/time -f "%e %M" -o "$bench_dir/time.txt" "$sdf" "$command" "$@" "$image" \
    >/dev/null 2>"$bench_dir/err.txt" || status=$?
  read -r seconds kib < <(tail -n 1 "$bench_dir/time.txt")
  printf "%-10s %7s %-8s %10s %7s %8s %9.1f\n" "$kind" "$n" "$command" "$(stat -c %s "$image")" \
    "$status" "$seconds" "$(echo "$kib / 1024" | bc -l)"
}

# rebuild KIND SIZE: `sdf pack Game` over the tree and previous archive that make_hostile_archives.py
# makes, once reusing the previous archive and once with --no-reuse, each from a fresh copy; one
# line per run with the previous archive's size, status, time, memory, whether the two runs
# wrote the same bytes, and what the run left beside the archives (a lock or temporary file).
rebuild() {
  local kind=$1 n=$2
  local source="$bench_dir/$kind-$n"
  [ -f "$source/Game0.SDF" ] || python3 bench/make_hostile_archives.py "$kind" "$n" "$source"
  local previous
  previous=$(stat -c %s "$source/Game0.SDF")
  for mode in reuse no-reuse; do
    local work="$bench_dir/run-$mode"
    rm -rf "$work" && cp -r "$source" "$work"
    local before
    before=$(cd "$work" && ls -A | sort)
    local flag=() status=0
    [ "$mode" = no-reuse ] && flag=(--no-reuse)
    (cd "$work" && /usr/bin/time -f "%e %M" -o "$bench_dir/time.txt" "$sdf" pack Game "${flag[@]}" \
      >"$bench_dir/out.txt" 2>"$bench_dir/err.txt") || status=$?
    read -r seconds kib < <(tail -n 1 "$bench_dir/time.txt")
    local left
    left=$(comm -13 <(echo "$before") <(cd "$work" && ls -A | sort) | { grep -vxc 'Game[01].SDF' || true; })
    local reused
    reused=$(grep -o 'reused [0-9,]* of [0-9,]* files' "$bench_dir/out.txt" | head -n 1 || true)
    local same=-
    if [ "$mode" = reuse ]; then
      cp "$work/Game0.SDF" "$bench_dir/reused.sdf" 2>/dev/null || rm -f "$bench_dir/reused.sdf"
    else
      same=DIFFER
      cmp -s "$work/Game0.SDF" "$bench_dir/reused.sdf" && same=same
    fi
    printf "%-16s %7s %-9s %10s %7s %8s %9.1f %-6s %5s  %s\n" "$kind" "$n" "$mode" "$previous" \
      "$status" "$seconds" "$(echo "$kib / 1024" | bc -l)" "$same" "$left" "${reused:--}"
  done
}

if [ "${1:-}" = rebuild ]; then
  printf "%-16s %7s %-9s %10s %7s %8s %9s %-6s %5s  %s\n" previous size run "bytes" status \
    seconds "peak MiB" bytes left report
  rebuild rebuild-zeros 1024
  for n in 600 1200 2400; do rebuild rebuild-deep $n; done
  for n in 20000 40000 80000 160000; do rebuild rebuild-samelen $n; done
  rebuild rebuild-mixed 20
  exit 0
fi

printf "%-10s %7s %-8s %10s %7s %8s %9s\n" image size command bytes status seconds "peak MiB"
for n in 5000 10000 20000 40000; do row deep-a $n list; done
for n in 5000 10000 20000 40000; do row deep-a $n verify; done
for n in 5000 10000 20000 40000; do row deep-b $n list "${layout_b[@]}"; done
for n in 5000 10000 20000 40000; do row deep-b $n verify "${layout_b[@]}"; done
for n in 5000 10000 20000; do row overlap-a $n list; done
for n in 5000 10000 20000; do row overlap-a $n verify; done
for n in 5000 10000 20000; do row shared-a $n verify; done
for n in 5000 10000 20000; do row shared-b $n verify "${layout_b[@]}"; done
for n in 5000 10000 20000; do
  rm -rf "$bench_dir/out"
  row shared-b $n extract "${layout_b[@]}" -C "$bench_dir/out"
done

echo
"$0" rebuild

if [ "${1:-}" = extract ]; then
  big="$bench_dir/big"
  if [ ! -f "$big/Big0.SDF" ]; then
    mkdir -p "$big/tree"
    # 600 MB, by turns text-like and random MiBs: inflating is real work, and the block large.
    python3 -c "
import os, sys
with open(sys.argv[1], 'wb') as f:
    left, i = 600 * 1000 * 1000, 0
    while left > 0:
        chunk = ((b'line %d of a large file\n' % i) * 50000)[: 1 << 20] if i % 2 else os.urandom(1 << 20)
        f.write(chunk[:left])
        left -= len(chunk[:left])
        i += 1
" "$big/tree/big.bin"
    (cd "$big/tree" && "$sdf" pack "$big/Big" big.bin >/dev/null)
  fi
  rm -rf "$big/out"
  /usr/bin/time -f "%e %M" -o "$bench_dir/time.txt" "$sdf" extract "$big/Big0.SDF" -C "$big/out" >/dev/null
  read -r seconds kib < <(tail -n 1 "$bench_dir/time.txt")
  printf "extract of one %s-byte file (archive %s bytes): %s s, peak %.1f MiB\n" \
    "$(stat -c %s "$big/tree/big.bin")" "$(stat -c %s "$big/Big0.SDF")" "$seconds" \
    "$(echo "$kib / 1024" | bc -l)"
  cmp "$big/tree/big.bin" "$big/out/BIG.BIN" && echo "extracted file equals the original"
fi
