#!/usr/bin/env bash
# Runs every module's benchmarks and prints one table: each figure beside its
# peer, measured in the same run, with the ratio.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")" && pwd)
echo "| benchmark | figure | Vantorix | peer | peer's figure | ratio |"
echo "|---|---|---|---|---|---|"
for script in "$root"/*/run.sh; do
  [ -e "$script" ] || continue
  bash "$script" "$build"
done
