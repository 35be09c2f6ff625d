#!/usr/bin/env bash
# Many small files: times `sdf pack` and `sdf extract` against `tar -cf` and `tar -xf` of the
# same tree in one run, as ratios to tar, for 20,000 files in one directory and 200,000 files
# in 200 directories; then mpdbaker's cost per file from 200 to 8,000 small MP3 files, which
# must stay flat. Builds the release preset first ($PRESET picks another); the trees are made
# once (seeded) under $BENCH_DIR, default /tmp/sdf-bench-many, on the disk that the timings
# are about: put it on a real disk, not a tmpfs. Each row gives wall and CPU (user + system)
# time. sdf extract flushes the file system (along the way and once at its end) and tar does
# not, so tar is timed both alone and followed by `sync -f`:
#   bench/extract_pack_vs_tar.sh [flat|deep|mpd|all]
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
bench_dir=${BENCH_DIR:-/tmp/sdf-bench-many}
fixture="$PWD/tests/fixtures/mp3/mpeg1_l3_44k_stereo.mp3"
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

preset=${PRESET:-release}
cmake --preset "$preset" >/dev/null
# The build's errors show, and stop the run.
build_log=$(cmake --build --preset "$preset" --parallel "${BUILD_JOBS:-6}" --target sdf mpdbaker 2>&1) || { printf "%s\n" "$build_log" >&2; exit 1; }
sdf="$PWD/build/$preset/tools/sdf/sdf"
mpdbaker="$PWD/build/$preset/tools/mpdbaker/mpdbaker"
mkdir -p "$bench_dir"

# make_tree DIR DIRECTORIES FILES_EACH: files of 200 bytes to 4 KiB of text-like bytes.
make_tree() {
  [ -d "$1" ] && return
  python3 - "$1" "$2" "$3" <<'EOF'
import os, random, sys
root, dirs, each = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(12)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(2000)]
pool = " ".join(rng.choice(words) for _ in range(400000)).encode()
for d in range(dirs):
    where = root if dirs == 1 else os.path.join(root, "dir%03d" % d)
    os.makedirs(where, exist_ok=True)
    for f in range(each):
        size = rng.randint(200, 4096)
        at = rng.randrange(len(pool) - size)
        with open(os.path.join(where, "file%06d.txt" % f), "wb") as out:
            out.write(pool[at:at + size])
EOF
}

# timed COMMAND...: "WALL CPU" of one run in seconds (CPU: user + system), after the disk has
# caught up with earlier runs.
timed() {
  sync
  /usr/bin/time -f "%e %U %S" -o "$bench_dir/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$bench_dir/time.txt"
}

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# row LABEL "WALL CPU"
row() { printf '%-34s %8.2f s wall %8.2f s CPU\n' "$1" ${2% *} ${2#* }; }

compare_tree() {
  local label=$1 tree=$2 out="$bench_dir/out"
  rm -rf "$out" && mkdir -p "$out"
  echo "== $label: $(find "$tree" -type f | wc -l) files, $(du -sm "$tree" | cut -f1) MiB =="
  cd "$tree"
  local tar_c sdf_c1 sdf_c6 tar_x tar_xs sdf_x
  tar_c=$(timed tar -cf "$out/t.tar" .)
  sdf_c1=$(timed "$sdf" pack --type 1 --output "$out/stored.SDF")
  sdf_c6=$(timed "$sdf" pack --output "$out/packed.SDF")
  cd - >/dev/null
  mkdir -p "$out/tar" "$out/tar-synced" "$out/sdf"
  tar_x=$(timed tar -xf "$out/t.tar" -C "$out/tar")
  tar_xs=$(timed sh -c 'tar -xf "$1" -C "$2" && sync -f "$2"' - "$out/t.tar" "$out/tar-synced")
  sdf_x=$(timed "$sdf" extract "$out/stored.SDF" -C "$out/sdf")
  [ "$(find "$out/sdf" -type f | wc -l)" = "$(find "$out/tar" -type f | wc -l)" ] ||
    echo "warning: sdf extract wrote another number of files than tar" >&2
  row "tar -cf" "$tar_c"
  row "sdf pack --type 1 (stored)" "$sdf_c1"
  row "sdf pack (type 6, level 9)" "$sdf_c6"
  row "tar -xf" "$tar_x"
  row "tar -xf + sync -f" "$tar_xs"
  row "sdf extract (stored archive)" "$sdf_x"
  echo "ratios (wall): pack stored / tar -cf $(ratio "${sdf_c1% *}" "${tar_c% *}"), pack level 9 / tar -cf" \
    "$(ratio "${sdf_c6% *}" "${tar_c% *}"), extract / tar -xf $(ratio "${sdf_x% *}" "${tar_x% *}") (goal <= 1.2)," \
    "extract / (tar -xf + sync -f) $(ratio "${sdf_x% *}" "${tar_xs% *}")"
  rm -rf "$out"
}

if [ "$which" = all ] || [ "$which" = flat ]; then
  make_tree "$bench_dir/flat" 1 20000
  compare_tree "one directory" "$bench_dir/flat"
fi
if [ "$which" = all ] || [ "$which" = deep ]; then
  make_tree "$bench_dir/deep" 200 1000
  compare_tree "200 directories" "$bench_dir/deep"
fi
if [ "$which" = all ] || [ "$which" = mpd ]; then
  echo "== mpdbaker: cost per file (copies of $(basename "$fixture"), $(nproc) cores) =="
  first=""
  for count in 200 1000 2000 4000 8000; do
    dir="$bench_dir/mp3-$count"
    rm -rf "$dir" && mkdir -p "$dir"
    for ((i = 0; i < count; ++i)); do printf '%s/t%05d.mp3\n' "$dir" "$i"; done |
      xargs -n 500 -- sh -c 'for f; do cp "$0" "$f"; done' "$fixture"
    cd "$dir"
    total=$(timed "$mpdbaker")
    total=${total% *}
    cd - >/dev/null
    made=$(find "$dir" -name '*.mpd' | wc -l)
    per=$(echo "$total * 1000 / $count" | bc -l)
    [ -n "$first" ] || first=$per
    printf '%6d files %8.2f s %7.3f ms per file (%s of the cost at 200), %d MPD files\n' \
      "$count" "$total" "$per" "$(ratio "$per" "$first")" "$made"
    rm -rf "$dir"
  done
fi
