#!/usr/bin/env bash
# Times sdf.exe under wine against the Linux sdf on the same work, side by side in one run, and
# prints each case's wall and CPU time (user+sys of the process tree; for wine also the CPU its
# wineserver spent meanwhile, which the program waits for) with the ratios Windows / Linux:
#   pack       a full build with one encoding thread (--jobs 1 --no-reuse)
#   rebuild    pack again after one file was changed (--jobs 1)
#   extract    the archive into an empty directory
#   verify     verify --against the tree
#   compress2  zlib's compress2 at level 9 alone, over the same files, in both builds
# Builds the release and the windows presets (scripts/setup-windows.sh first), makes the game
# corpus (seeded, under $BENCH_DIR, default /tmp/sdf-bench) once and works on two copies of it,
# one per build, each packed into one archive (--type 6, as NAME0.SDF) beside its tree. Each case runs ROUNDS times
# (default 3), alternating the builds; the fastest of each is shown.
#   bench/windows_vs_linux.sh [MIB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mib=${1:-512}
rounds=${2:-3}
bench_dir=${BENCH_DIR:-/tmp/sdf-bench}
for tool in /usr/bin/time x86_64-w64-mingw32-gcc-posix gcc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install time; scripts/setup-windows.sh)" >&2; exit 1; }
done
[ -f build/windows-deps/lib/libz.a ] || { echo "needs build/windows-deps: run scripts/setup-windows.sh" >&2; exit 1; }

# The builds say nothing unless they fail, and then show why.
for preset in release windows; do
  log=$( (cmake --preset "$preset" && cmake --build --preset "$preset" --target sdf) 2>&1) ||
    { printf "%s\n" "$log" >&2; exit 1; }
done
linux_sdf=$root/build/release/tools/sdf/sdf
windows_sdf=$root/build/windows/tools/sdf/sdf.exe

export WINEPREFIX=${WINEPREFIX:-$root/build/windows-wine}
export WINEDEBUG=-all
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=wine64
# Starts the wineserver (and makes the prefix the first time) before anything is timed.
cmake/wine-run.sh cmd /c exit 0 >/dev/null 2>&1 || true
# The wineserver of our prefix: its CPU time is part of what a Windows run costs.
wineserver_pid=
for pid in $(pgrep -x wineserver64 || pgrep wineserver || true); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
    wineserver_pid=$pid
  fi
done
server_ticks() {
  if [ -n "$wineserver_pid" ] && [ -r "/proc/$wineserver_pid/stat" ]; then
    # utime and stime, the 14th and 15th fields (the name in field 2 has no spaces here).
    awk '{ print $14 + $15 }' "/proc/$wineserver_pid/stat"
  else
    echo 0
  fi
}
tick=$(getconf CLK_TCK)

mkdir -p "$bench_dir"
corpus="$bench_dir/game-$mib"
[ -d "$corpus" ] || python3 bench/make_corpus.py game "$corpus" "$mib"
work="$bench_dir/windows-vs-linux"
rm -rf "$work"
mkdir -p "$work"
cp -a "$corpus" "$work/linux-tree"
cp -a "$corpus" "$work/windows-tree"
# A rebuild takes a file's recorded status on trust only when the file had not changed for two
# seconds before the build that recorded it; the copies' change times must be older than that.
sleep 3
# The Linux rebuild index goes to a cache folder of its own; the Windows one lives in the prefix.
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CACHE_HOME"

# timed SIDE ARGS...: runs the side's sdf with ARGS, its output discarded, and prints "wall cpu"
# (cpu with the wineserver's share for the windows side).
timed() {
  local side=$1 before after program=("$linux_sdf")
  shift
  [ "$side" = linux ] || program=("$wine64" "$windows_sdf")
  before=$(server_ticks)
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "${program[@]}" "$@" >/dev/null
  after=$(server_ticks)
  [ "$side" = windows ] || after=$before
  awk -v b="$before" -v a="$after" -v t="$tick" '{ printf "%.2f %.2f\n", $1, $2 + $3 + (a - b) / t }' \
    "$work/time.txt"
}
# A path for the side's program: wine sees the host's root as drive Z:.
path_on() {
  if [ "$1" = linux ]; then echo "$2"; else echo "Z:${2//\//\\}"; fi
}

declare -A best_wall best_cpu
keep_best() {  # keep_best CASE SIDE "WALL CPU"
  local wall cpu
  read -r wall cpu <<<"$3"
  if [ -z "${best_wall[$1,$2]:-}" ] || awk -v a="$wall" -v b="${best_wall[$1,$2]}" 'BEGIN { exit !(a < b) }'; then
    best_wall[$1,$2]=$wall
  fi
  if [ -z "${best_cpu[$1,$2]:-}" ] || awk -v a="$cpu" -v b="${best_cpu[$1,$2]}" 'BEGIN { exit !(a < b) }'; then
    best_cpu[$1,$2]=$cpu
  fi
}

edited=$(cd "$corpus" && find Scripts -type f | sort | sed -n 1p)
for round in $(seq "$rounds"); do
  for side in linux windows; do
    tree=$(path_on $side "$work/$side-tree")
    archive=$(path_on $side "$work/$side.SDF")
    keep_best pack $side "$(timed $side pack -q --jobs 1 --no-reuse --type 6 -C "$tree" --output "$archive")"
    # Once more with the index that the build left, after a person's edit of one file.
    printf 'edited %s\n' "$round" >>"$work/$side-tree/$edited"
    keep_best rebuild $side "$(timed $side pack -q --jobs 1 --type 6 -C "$tree" --output "$archive")"
    rm -rf "$work/$side-out"
    keep_best extract $side "$(timed $side extract -q -C "$(path_on $side "$work/$side-out")" "$archive")"
    keep_best verify $side "$(timed $side verify -q --against "$tree" "$archive")"
  done
  cmp -s "$work/linux.SDF" "$work/windows.SDF" ||
    { echo "the archives of the two builds differ" >&2; exit 1; }
done

# compress2 alone: the same C program against each build's zlib, over the same files.
gcc -O2 -o "$work/compress2_bench" bench/compress2_bench.c -lz
x86_64-w64-mingw32-gcc-posix -O2 -static -Ibuild/windows-deps/include -o "$work/compress2_bench.exe" \
  bench/compress2_bench.c build/windows-deps/lib/libz.a
(cd "$corpus" && find . -type f | sort | awk 'NR % 20 == 1' | sed "s|^\.|$corpus|") >"$work/sample.txt"
while read -r file; do path_on windows "$file"; done <"$work/sample.txt" >"$work/sample-windows.txt"
for round in $(seq "$rounds"); do
  for side in linux windows; do
    if [ $side = linux ]; then
      seconds=$("$work/compress2_bench" 1 "$work/sample.txt" | awk '{ print $3 }')
    else
      seconds=$("$wine64" "$work/compress2_bench.exe" 1 "$(path_on windows "$work/sample-windows.txt")" |
                awk '{ print $3 }')
    fi
    keep_best compress2 $side "$seconds $seconds"
  done
done

echo "== game corpus of $mib MiB: $(find "$corpus" -type f | wc -l) files; fastest of $rounds; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) =="
printf '%-10s %10s %10s %7s   %10s %10s %7s\n' case "linux wall" "wine wall" ratio "linux cpu" "wine cpu" ratio
for case in pack rebuild extract verify compress2; do
  awk -v c=$case -v lw="${best_wall[$case,linux]}" -v ww="${best_wall[$case,windows]}" \
      -v lc="${best_cpu[$case,linux]}" -v wc="${best_cpu[$case,windows]}" 'BEGIN {
    printf "%-10s %8.2f s %8.2f s %6.2fx   %8.2f s %8.2f s %6.2fx\n", c, lw, ww, ww / lw, lc, wc, wc / lc }'
done
echo "(compress2: CPU seconds inside compress2, as the program measures them; wine cpu includes the wineserver's)"
rm -rf "$work"
