#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while
# (default 60 seconds, all at once), from a scratch copy of its seed corpus.
# Inputs that crash a target are kept in build-fuzz/crashes/<target>/.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}

scripts/setup.sh >/dev/null  # installs clang-14 and its fuzzer runtime when missing
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DZEP_FUZZ=ON -DZEP_BENCH=OFF >/dev/null
targets=()
for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
crashes=$root/build-fuzz/crashes
pids=()
for t in "${targets[@]}"; do
  corpus=fuzz/corpus/${t%_fuzz}
  mkdir -p "$work/$t" "$crashes/$t"
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/$t/"
  (cd "$work" && "$root/build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$crashes/$t/" "$work/$t" >"$work/$t.log" 2>&1) &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$t: $(grep -E '^#[0-9]+.*DONE' "$work/$t.log" | tail -n 1)"
  else
    echo "$t: FAILED"; tail -n 40 "$work/$t.log"; failed=$((failed + 1))
    cp "$work/$t.log" "$crashes/$t/last-run.log"
    echo "$t: its crash inputs and log are kept in $crashes/$t/"
  fi
done
echo "scripts/fuzz.sh: ${#targets[@]} fuzz targets ran ${seconds} s each; $((${#targets[@]} - failed)) found nothing, $failed found a crash"
[ "$failed" -eq 0 ]
