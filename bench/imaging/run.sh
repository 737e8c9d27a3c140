#!/usr/bin/env bash
# compress_image against python3-pil on the same pictures, each run in a fresh
# process, medians over RUNS runs: the time of the work itself (timed inside
# the process, after start-up), the peak memory of the whole process (maximum
# resident set), and that peak less the process's own floor (the same program
# started and stopped without a picture: libvips with its libraries loaded,
# or Python with PIL imported). Then a run of SERIES pictures (30; two JPEG
# photos to one PNG) in one process each, as a job compresses them: the
# time, the peak memory, and how much the resident memory grew from the 10th
# picture to the last (a heap that keeps growing shows there).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/imaging/imaging_bench"
python=/usr/bin/python3
runs=${RUNS:-7}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$bench" fixtures "$tmp"

bench_name=imaging
# shellcheck source=bench/lib.sh
source "$here/../lib.sh"

# measure NAME CMD...: appends seconds to $tmp/NAME.t and peak KB to $tmp/NAME.m.
# The outputs of the run before are removed first: compression never replaces
# a file.
measure() {
  local name=$1; shift
  for _ in $(seq "$runs"); do
    rm -f "$tmp"/out_v.* "$tmp"/out_p.*
    /usr/bin/time -f "%M" -o "$tmp/mem" "$@" >> "$tmp/$name.t"
    cat "$tmp/mem" >> "$tmp/$name.m"
  done
}

row() {
  local label=$1 ours=$2 peer=$3
  local ot pt om pm of pf
  ot=$(median < "$tmp/$ours.t"); pt=$(median < "$tmp/$peer.t")
  om=$(median < "$tmp/$ours.m"); pm=$(median < "$tmp/$peer.m")
  of=$(median < "$tmp/v_idle.m"); pf=$(median < "$tmp/p_idle.m")
  awk -v l="$label" -v ot="$ot" -v pt="$pt" -v om="$om" -v pm="$pm" -v of="$of" -v pf="$pf" 'BEGIN {
    printf "| %s | median time | %.3f s | python3-pil | %.3f s | %.2f× |\n", l, ot, pt, ot / pt
    printf "| %s | peak memory | %.1f MB | python3-pil | %.1f MB | %.2f× |\n", l, om / 1024, pm / 1024, om / pm
    printf "| %s | peak memory above the process floor | %.1f MB | python3-pil | %.1f MB | %.2f× |\n", l, (om - of) / 1024, (pm - pf) / 1024, (om - of) / (pm - pf)
  }'
}

measure v_idle "$bench" idle
measure p_idle "$python" -c "import time; from PIL import Image"

for input in photo.jpg large.png; do
  ext=${input##*.}
  measure "v_$input" "$bench" compress "$tmp/$input" "$tmp/out_v.$ext"
  measure "p_$input" "$python" "$here/pil_compress.py" "$tmp/$input" "$tmp/out_p.$ext"
done

row "compress_image, 4000×3000 JPEG photo → 1920×1440 JPEG q70" v_photo.jpg p_photo.jpg
row "compress_image, 3000×4000 PNG → 1920×2560 PNG level 3" v_large.png p_large.png
# series NAME CMD...: one run of the series; NAME.out holds its report, NAME.m its peak KB
series() {
  local name=$1; shift
  /usr/bin/time -f "%M" -o "$tmp/$name.m" "$@" > "$tmp/$name.out"
}
resident_after() { awk -v n="$2" '$1 == "after" && $2 == n { print $5 }' "$1"; }
count=${SERIES:-30}
inputs=()
for i in $(seq "$count"); do
  if [ $((i % 3)) = 0 ]; then inputs+=("$tmp/large.png"); else inputs+=("$tmp/photo.jpg"); fi
done
mkdir -p "$tmp/series"
series v_series "$bench" series "$tmp/series" "${inputs[@]}"
series p_series "$python" "$here/pil_compress.py" --series "$tmp/series" "${inputs[@]}"
for side in v p; do
  out="$tmp/${side}_series.out"
  awk '$1 == "peak" { print $5 }' "$out" > "$tmp/${side}_series.t"
  awk -v a="$(resident_after "$out" 10)" -v b="$(resident_after "$out" "$count")" \
    'BEGIN { print b - a }' > "$tmp/${side}_series.g"
done
awk -v l="compress_image, $count pictures in one process (2 JPEG : 1 PNG)" \
  -v ot="$(cat "$tmp/v_series.t")" -v pt="$(cat "$tmp/p_series.t")" \
  -v om="$(cat "$tmp/v_series.m")" -v pm="$(cat "$tmp/p_series.m")" \
  -v og="$(cat "$tmp/v_series.g")" -v pg="$(cat "$tmp/p_series.g")" -v n="$count" 'BEGIN {
  printf "| %s | time | %.2f s | python3-pil | %.2f s | %.2f× |\n", l, ot, pt, ot / pt
  printf "| %s | peak memory | %.1f MB | python3-pil | %.1f MB | %.2f× |\n", l, om / 1024, pm / 1024, om / pm
  printf "| %s | resident growth from picture 10 to %d | %.1f MB | python3-pil | %.1f MB | — |\n", l, n, og, pg
}'

floor_v=$(median < "$tmp/v_idle.m"); floor_p=$(median < "$tmp/p_idle.m")
awk -v v="$floor_v" -v p="$floor_p" 'BEGIN {
  printf "| process floor (no picture) | peak memory | %.1f MB | python3-pil | %.1f MB | %.2f× |\n", v / 1024, p / 1024, v / p
}'
