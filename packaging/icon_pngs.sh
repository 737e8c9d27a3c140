#!/usr/bin/env bash
# Writes the window icon as the PNGs of the desktop's icon theme:
#   icon_pngs.sh SOURCE.ico OUTPUT_FOLDER  ->  OUTPUT_FOLDER/<S>x<S>.png
# for S in 16 32 48 64 128 256. A size that the .ico holds is taken as it
# is; a missing one is scaled down from the largest image. Needs
# ImageMagick's identify and convert.
set -euo pipefail
src=$1
out=$2
mkdir -p "$out"

# One line per image of the .ico: its index and its size.
frames=$(identify -format '%p %w %h\n' "$src")
largest=$(echo "$frames" | sort -k2,2n | tail -n1 | cut -d' ' -f1)

for s in 16 32 48 64 128 256; do
  index=$(echo "$frames" | awk -v s="$s" '$2 == s && $3 == s { print $1; exit }')
  if [ -n "$index" ]; then
    convert "${src}[${index}]" -strip "PNG32:${out}/${s}x${s}.png"
  else
    convert "${src}[${largest}]" -strip -resize "${s}x${s}" "PNG32:${out}/${s}x${s}.png"
  fi
done
