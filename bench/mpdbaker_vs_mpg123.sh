#!/usr/bin/env bash
# mpdbaker against `mpg123 -t -q` (decoding alone, no output) over the same MP3 files, in one
# run on one machine. Makes MP3s in several formats (lame, from generated audio) in a
# temporary directory, then times:
#   one long file   one 60-minute file: mpdbaker with its default jobs (one per core), which
#                   measures it in pieces on every core, against mpg123 -t on it.
#                   Target: at least 8 times faster.
#   one job         the same file with mpdbaker --jobs 1 (decoded whole) against mpg123 -t;
#                   mpdbaker measures and also writes the MPD file. Target: within 1.1 times.
#   the corpus      22 files, 68 minutes, of lengths from 1 to 7.5 minutes: mpdbaker with its
#                   default jobs against mpg123 -t file after file. Target: at least 12 times.
# and the peak memory (maximum resident set) of mpdbaker on the long file with one job and with
# all cores: the pieces keep no PCM, so it grows with the threads, not with the file; and the
# machine's own gain on all cores (one mpg123 per core at once against one alone).
# Each timing is the best of several runs.
#
# Usage: bench/mpdbaker_vs_mpg123.sh [path/to/mpdbaker]
#   default: build/release/tools/mpdbaker/mpdbaker of this checkout (the release preset)
# Environment: RUNS (default 5) runs per timing; KEEP=1 keeps the files and prints where;
# REUSE=DIR times the files that an earlier run kept in DIR instead of making new ones.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
mpdbaker="$(realpath "${1:-$repo/build/release/tools/mpdbaker/mpdbaker}")"
runs="${RUNS:-5}"
cores="$(nproc)"

for tool in "$mpdbaker" lame ffmpeg mpg123 /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool not found" >&2
    exit 1
  fi
done

if [ -n "${REUSE:-}" ]; then
  work="$REUSE"
else
  work="$(mktemp -d)"
  if [ "${KEEP:-0}" = 1 ]; then
    echo "bench: corpus kept in $work"
  else
    trap 'rm -rf "$work"' EXIT
  fi
fi
mkdir -p "$work/corpus" "$work/one" "$work/wav"

# Generated audio: tones that glide, under a little noise, so that the encoder has real work
# and VBR frames vary.
make_wav() {  # seed rate channels seconds output
  local expr="0.4*sin(2*PI*(220+40*$1)*t*(1+0.05*sin(0.3*t)))"
  local layout=mono
  if [ "$3" = 2 ]; then
    expr="$expr|0.4*sin(2*PI*(330+30*$1)*t*(1+0.04*sin(0.2*t)))"
    layout=stereo
  fi
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "aevalsrc=$expr:s=$2:d=$4" \
    -f lavfi -i "anoisesrc=r=$2:a=0.02:d=$4:seed=$1" \
    -filter_complex "[1]aformat=channel_layouts=$layout[n];[0][n]amix=inputs=2:normalize=0" \
    -c:a pcm_s16le "$5"
}

# rate  channels  lame options   (MPEG version, mode)
formats=(
  "44100 2 -b 128"      # MPEG-1, CBR, joint stereo
  "44100 2 -V 2"        # MPEG-1, VBR
  "48000 2 -b 192"      # MPEG-1, 48 kHz
  "32000 2 -b 96"       # MPEG-1, 32 kHz
  "22050 1 -b 48 -m m"  # MPEG-2, mono
  "24000 2 -b 64"       # MPEG-2, stereo
  "11025 1 -b 24 -m m"  # MPEG-2.5, mono
)
# The corpus: 22 files, 4080 s (68 minutes), the longest 7.5 minutes.
lengths=(450 330 300 280 260 240 220 200 190 180 170 160 150 140 130 120 110 100 90 80 70 110)
count=${#lengths[@]}
long_seconds=3600

encode() {  # index seconds output
  local format=(${formats[$(($1 % ${#formats[@]}))]})
  local wav="$work/wav/$(basename "$3").wav"
  make_wav "$1" "${format[0]}" "${format[1]}" "$2" "$wav"
  lame --quiet "${format[@]:2}" "$wav" "$3"
  rm -f "$wav"
}

if [ -z "${REUSE:-}" ]; then
  echo "bench: making $count MP3 files ($(IFS=+; echo $((${lengths[*]}))) s) and one of $long_seconds s on $cores cores ..."
  encode 1 "$long_seconds" "$work/one/long.mp3" &  # 44.1 kHz stereo VBR
  running=1
  for i in $(seq 0 $((count - 1))); do
    encode "$i" "${lengths[$i]}" "$work/corpus/track$(printf %03d "$i").mp3" &
    running=$((running + 1))
    if [ "$running" -ge "$cores" ]; then
      wait -n
      running=$((running - 1))
    fi
  done
  wait
fi

corpus_bytes="$(du -cb "$work"/corpus/*.mp3 | tail -1 | cut -f1)"
long_bytes="$(stat -c %s "$work/one/long.mp3")"
echo "bench: corpus of $count files, $((corpus_bytes / 1024 / 1024)) MiB; long file $((long_bytes / 1024 / 1024)) MiB"

# Best wall-clock time, in seconds, of $runs runs of the command.
best_of() {
  local best="" start end elapsed
  for _ in $(seq "$runs"); do
    start="$(date +%s%N)"
    "$@" >/dev/null 2>&1
    end="$(date +%s%N)"
    elapsed=$((end - start))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best="$elapsed"; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

in_dir() { (cd "$1" && shift && "$@"); }
mpg123_each() { for file in "$1"/*.mp3; do mpg123 -t -q "$file"; done; }

# Peak resident memory in KiB of one run of the command.
peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

long_mpg123="$(best_of mpg123 -t -q "$work/one/long.mp3")"
long_baker="$(best_of in_dir "$work/one" "$mpdbaker")"
long_baker_serial="$(best_of in_dir "$work/one" "$mpdbaker" --jobs 1)"
all_mpg123="$(best_of mpg123_each "$work/corpus")"
all_baker="$(best_of in_dir "$work/corpus" "$mpdbaker")"
# What this machine gives when every core decodes: as many mpg123 -t of one corpus file at once
# as there are cores, against one alone. A shared or virtual machine often gives far less than
# one core's speed on each; the all-cores ratios above are to be read beside this figure.
largest="$(ls -S "$work"/corpus/*.mp3 | head -1)"
many_at_once() { for _ in $(seq "$cores"); do mpg123 -t -q "$largest" & done; wait; }
one_alone="$(best_of mpg123 -t -q "$largest")"
all_at_once="$(best_of many_at_once)"
peak_serial="$(cd "$work/one" && peak_kib "$mpdbaker" --jobs 1)"
peak_all="$(cd "$work/one" && peak_kib "$mpdbaker")"

# The report must say OK for every file, or the timing measured failures; and the long file
# measured in pieces must get the time that one decoder gives it.
report="$(cd "$work/corpus" && "$mpdbaker" 2>&1 >/dev/null)"
if [ "$(grep -c ' OK$' <<<"$report")" != "$count" ]; then
  echo "bench: mpdbaker did not convert every file:" >&2
  echo "$report" >&2
  exit 1
fi
(cd "$work/one" && "$mpdbaker" --jobs 1 2>/dev/null && cp long.mpd whole.mpd && "$mpdbaker" 2>/dev/null)
if ! cmp -s "$work/one/long.mpd" "$work/one/whole.mpd"; then
  echo "bench: the long file's MPD file differs between one job and all cores" >&2
  exit 1
fi

awk -v cores="$cores" -v lm="$long_mpg123" -v lb="$long_baker" -v ls="$long_baker_serial" \
  -v am="$all_mpg123" -v ab="$all_baker" -v ps="$peak_serial" -v pa="$peak_all" \
  -v mb="$((long_bytes / 1024 / 1024))" -v one="$one_alone" -v many="$all_at_once" 'BEGIN {
  printf "\n%-44s %10s %10s %8s\n", "", "mpg123 -t", "mpdbaker", "ratio"
  printf "%-44s %9.3fs %9.3fs %7.2fx  (mpg123 / mpdbaker; target >= 8)\n", \
    "60-minute file, all cores", lm, lb, lm / lb
  printf "%-44s %9.3fs %9.3fs %7.2fx  (mpdbaker / mpg123; target <= 1.10)\n", \
    "60-minute file, one job", lm, ls, ls / lm
  printf "%-44s %9.3fs %9.3fs %7.2fx  (mpg123 / mpdbaker; target >= 12)\n", \
    "corpus of 22 files, file after file vs all cores", am, ab, am / ab
  printf "peak memory on the %d MiB file: %.1f MiB with one job, %.1f MiB on %d cores\n", \
    mb, ps / 1024, pa / 1024, cores
  printf "cores: %d (mpg123 file after file includes one process start per file)\n", cores
  printf "all cores at once: %d copies of mpg123 -t do %.2f times the work of one in its time\n", \
    cores, cores * one / many
}'
