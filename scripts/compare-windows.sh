#!/usr/bin/env bash
# The Windows programs against the Linux ones on the example data: `sdf.exe` and `mpdbaker.exe`
# under wine and `sdf` and `mpdbaker` natively each work on their own copy of examples/ (with a
# name outside ASCII added), and every file they write must be byte for byte the same, as must
# what `sdf list` prints and the tree that `sdf extract` gives back. Needs both builds (the
# `default` and the `windows` preset; the programs are built here if they are not).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake --build --preset default --target sdf mpdbaker >/dev/null
cmake --build --preset windows --target sdf mpdbaker >/dev/null

work=$root/build/compare-windows
rm -rf "$work"
mkdir -p "$work"

run() {  # SYSTEM PROGRAM ARGS...: one of the two builds' programs, in the current directory
  local system=$1 program=$2
  shift 2
  if [ "$system" = windows ]; then
    "$root/cmake/wine-run.sh" "$root/build/windows/tools/$program/$program.exe" "$@"
  else
    "$root/build/default/tools/$program/$program" "$@"
  fi
}

for system in linux windows; do
  mkdir -p "$work/$system"
  cp -r examples/game examples/music "$work/$system/"
  cp examples/music/voice.mp3 "$work/$system/music/Lied für dich.MP3"
  mkdir -p "$work/$system/game/Über"
  cp examples/game/readme.txt "$work/$system/game/Über/Grüße.txt"
  (cd "$work/$system/music" && run $system mpdbaker 2>../mpdbaker.txt)
  # The first line names the base directory as each system spells it; the report after it must
  # match byte for byte.
  (cd "$work/$system/game" && run $system sdf pack Game >../pack-full.txt)
  grep -v '^no PATH given: packing the whole base directory ' "$work/$system/pack-full.txt" \
    >"$work/$system/pack.txt"
  for archive in Game0.SDF Game1.SDF; do
    (cd "$work/$system/game" && run $system sdf list $archive >>../list.txt)
    (cd "$work/$system/game" && run $system sdf extract $archive -C "../extracted" >/dev/null)
  done
done

status=0
compare() {
  if cmp -s "$work/linux/$1" "$work/windows/$1"; then
    echo "same: $1"
  else
    echo "DIFFERENT: $1" >&2
    status=1
  fi
}
compare pack.txt
compare list.txt
while IFS= read -r -d '' file; do
  compare "${file#"$work/linux/"}"
done < <(find "$work/linux/game" "$work/linux/music" "$work/linux/extracted" -type f -print0 | sort -z)
for system in linux windows; do
  (cd "$work/$system" && find game music extracted -type f | sort) >"$work/$system.files"
done
if ! cmp -s "$work/linux.files" "$work/windows.files"; then
  echo "DIFFERENT: the sets of files written" >&2
  diff "$work/linux.files" "$work/windows.files" >&2 || true
  status=1
fi
# The reports name the files by their full paths and in the order the system lists them, both
# of which differ by system; the lines for each file must not.
for system in linux windows; do
  sed 's|.*[/\\]||' "$work/$system/mpdbaker.txt" | sort >"$work/$system/mpdbaker-names.txt"
done
compare mpdbaker-names.txt
[ $status -eq 0 ] && echo "compare-windows: the Windows programs wrote the same bytes as the Linux ones"
exit $status
