#!/usr/bin/env bash
# The main job on the bundled example data: builds `sdf` and `mpdbaker`, turns the MP3 files of
# examples/music into MPD files (in build/example/music), copies examples/game to
# build/example/game, packs it there into Game0.SDF and Game1.SDF, and lists both archives.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target sdf mpdbaker
sdf="$PWD/build/default/tools/sdf/sdf"
mpdbaker="$PWD/build/default/tools/mpdbaker/mpdbaker"

rm -rf build/example
mkdir -p build/example
cp -r examples/game examples/music build/example/

echo "== mpdbaker (in build/example/music) =="
(cd build/example/music && "$mpdbaker")
echo

cd build/example/game

echo "== sdf pack Game =="
"$sdf" pack Game
for archive in Game0.SDF Game1.SDF; do
  echo
  echo "== sdf list $archive =="
  "$sdf" list "$archive"
done
echo
echo "== sdf verify Game0.SDF --against . =="
"$sdf" verify Game0.SDF --against .
