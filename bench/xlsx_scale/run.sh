#!/usr/bin/env bash
# How the workbook reader and writer scale: load + walk of workbooks of many
# small sheets (2,500, 10,000 and 40,000), then the save after the edits a
# job makes at a link cell on every sheet (a picture anchored, the cell
# cleared, the row made taller); and load + walk of workbooks whose shared
# string table holds a hundred million or so tiny items (files of about
# 19 MB and 75 MB: the texts "a" and "b", and empty texts, which cost the
# store the most beside the text they hold; see make_workbooks.py).
# Figures: the wall time and the processor time (user + system) of each
# step, timed inside xlsx_scale_bench, and the peak resident memory of the
# process. Processor time changes less when the machine is busy; the save's
# wall time follows the disk's load, as it writes every rewritten sheet and
# drawing to a scratch file first. The larger sheet counts stand beside the
# first in the peer column: when time grows linearly, 4x and 16x the sheets
# take about 4x and 16x the time. A shared-string workbook stands beside its
# file size: the peak memory as a multiple of it. python3-openpyxl, the peer
# a user would otherwise use, loads and walks the first sheet count (only
# that one, to keep the run short); it is not run on the shared-string
# workbooks, where it would hold every item as a Python string, several GB.
# The workbooks are made once into BUILD/bench/xlsx_scale/work by
# make_workbooks.py.
#
#   SHEETS   sheet counts; the first is the reference (2500 10000 40000)
#   STRINGS  shared-string workbooks as ITEMS:KIND (65000000:ab 165000000:empty)
#   RUNS     runs of each sheet count, median taken (3); a shared-string
#            workbook runs once
#   PEER     1: also time python3-openpyxl on the first sheet count (1)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/xlsx_scale/xlsx_scale_bench"
python=/usr/bin/python3
read -r -a sheet_counts <<< "${SHEETS:-2500 10000 40000}"
read -r -a string_books <<< "${STRINGS-65000000:ab 165000000:empty}"
runs=${RUNS:-3}
peer=${PEER:-1}
[ -x "$bench" ] || cmake --build "$build" --target xlsx_scale_bench >/dev/null
work="$build/bench/xlsx_scale/work"
out="$work/out"
mkdir -p "$out"
picture="$work/picture.png"
[ -s "$picture" ] || $python -c 'import sys; from PIL import Image
Image.new("RGB", (40, 30), (200, 30, 30)).save(sys.argv[1])' "$picture"

# Runs the bench `runs` times on its arguments; prints the median of each
# figure as "load walk save read_cpu save_cpu peak_mb".
measure() {
  local lines=()
  for _ in $(seq "$runs"); do
    local line
    line=$("$bench" "$@") || { echo "xlsx_scale: failed on $1: $line" >&2; return 1; }
    rm -f "$out"/*.xlsx
    lines+=("$line")
    echo "  $(basename "$1"): $line" >&2
  done
  printf '%s\n' "${lines[@]}" | awk '
    function median(name,    n, i, j, t, v) {
      n = split(values[name], v, " ")
      for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return v[int((n + 1) / 2)]
    }
    { for (i = 1; i <= NF; ++i) { split($i, kv, "="); values[kv[1]] = values[kv[1]] " " kv[2] } }
    END {
      print median("load_s"), median("walk_s"), median("save_s"), median("read_cpu_s"),
            median("save_cpu_s"), median("peak_mb") }'
}

grouped() {  # 40000 -> 40,000
  echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'
}

ref_walk="" ref_read_cpu="" ref_save="" ref_save_cpu="" ref_peak="" ref_count=""
for count in "${sheet_counts[@]}"; do
  book="$work/sheets$count.xlsx"
  [ -s "$book" ] || $python "$here/make_workbooks.py" sheets "$book" "$count"
  read -r load walk save read_cpu save_cpu peak < <(measure "$book" "$out/saved.xlsx" "$picture")
  name=$(grouped "$count")
  if [ -z "$ref_count" ]; then
    ref_count=$count ref_name=$name
    ref_walk=$(awk -v l="$load" -v w="$walk" 'BEGIN { print l + w }')
    ref_read_cpu=$read_cpu ref_save=$save ref_save_cpu=$save_cpu ref_peak=$peak
    if [ "$peer" = 1 ]; then
      /usr/bin/time -f "%e" -o "$work/peer_time.txt" $python -W ignore -c '
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(sum(1 for ws in wb.worksheets for row in ws.iter_rows() for c in row if c.value is not None))
' "$book" >/dev/null
      peer_t=$(cat "$work/peer_time.txt")
      awk -v l="$load" -v w="$walk" -v p="$peer_t" -v n="$name" 'BEGIN {
        printf "| xlsx load + walk, %s small sheets | time | %.2f s | python3-openpyxl | %.2f s | %.0fx faster |\n", n, l + w, p, p / (l + w) }'
    else
      awk -v l="$load" -v w="$walk" -v n="$name" 'BEGIN {
        printf "| xlsx load + walk, %s small sheets | time | %.2f s | — | — | — |\n", n, l + w }'
    fi
    awk -v r="$read_cpu" -v s="$save" -v c="$save_cpu" -v m="$peak" -v n="$name" 'BEGIN {
      printf "| xlsx load + walk, %s small sheets | processor time | %.2f s | — | — | — |\n", n, r
      printf "| xlsx save, a picture on each of %s sheets | time | %.2f s | — | — | — |\n", n, s
      printf "| xlsx save, a picture on each of %s sheets | processor time | %.2f s | — | — | — |\n", n, c
      printf "| xlsx load + walk + save, %s sheets | peak memory | %.0f MB | — | — | — |\n", n, m }'
    continue
  fi
  awk -v l="$load" -v w="$walk" -v r="$read_cpu" -v s="$save" -v c="$save_cpu" -v m="$peak" \
      -v n="$name" -v rn="$ref_name" -v rw="$ref_walk" -v rr="$ref_read_cpu" -v rs="$ref_save" \
      -v rc="$ref_save_cpu" -v rm="$ref_peak" -v k="$((count / ref_count))" 'BEGIN {
    printf "| xlsx load + walk, %s small sheets | time | %.2f s | same, %s sheets | %.2f s | %.1fx for %dx the sheets |\n", n, l + w, rn, rw, (l + w) / rw, k
    printf "| xlsx load + walk, %s small sheets | processor time | %.2f s | same, %s sheets | %.2f s | %.1fx for %dx the sheets |\n", n, r, rn, rr, r / rr, k
    printf "| xlsx save, a picture on each of %s sheets | time | %.2f s | same, %s sheets | %.2f s | %.1fx for %dx the sheets |\n", n, s, rn, rs, s / rs, k
    printf "| xlsx save, a picture on each of %s sheets | processor time | %.2f s | same, %s sheets | %.2f s | %.1fx for %dx the sheets |\n", n, c, rn, rc, c / rc, k
    printf "| xlsx load + walk + save, %s sheets | peak memory | %.0f MB | same, %s sheets | %.0f MB | %.1fx for %dx the sheets |\n", n, m, rn, rm, m / rm, k }'
done

for book in "${string_books[@]}"; do
  items=${book%%:*} kind=${book##*:}
  book="$work/strings_${kind}_$items.xlsx"
  [ -s "$book" ] || $python "$here/make_workbooks.py" strings "$book" "$items" "$kind"
  file_mb=$(awk -v b="$(stat -c %s "$book")" 'BEGIN { printf "%.1f", b / 1048576 }')
  case $kind in
    ab) what="texts a and b" ;;
    empty) what="empty texts" ;;
    *) what=$kind ;;
  esac
  name="shared strings, $(grouped "$items") items of $what ($file_mb MB file)"
  if line=$("$bench" "$book"); then
    read -r load walk read_cpu peak < <(echo "$line" | awk '{
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
        print f["load_s"], f["walk_s"], f["read_cpu_s"], f["peak_mb"] }')
    echo "  $(basename "$book"): $line" >&2
    awk -v l="$load" -v w="$walk" -v r="$read_cpu" -v m="$peak" -v f="$file_mb" -v n="$name" 'BEGIN {
      printf "| xlsx load + walk, %s | time | %.2f s | — | — | — |\n", n, l + w
      printf "| xlsx load + walk, %s | processor time | %.2f s | — | — | — |\n", n, r
      printf "| xlsx load + walk, %s | peak memory | %.0f MB | file size | %.1f MB | %.1fx the file |\n", n, m, f, m / f }'
  else
    # Refused: the time until the refusal and the peak memory until then.
    echo "  $(basename "$book"): $line" >&2
    echo "$line" | awk -v f="$file_mb" -v n="$name" '{
      printf "| xlsx load, %s | refused after | %.2f s, peak %.0f MB | file size | %.1f MB | %.1fx the file |\n", n, $3, $6, f, $6 / f }'
  fi
done
