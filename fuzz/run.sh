#!/usr/bin/env bash
# Builds the table reader's libFuzzer target with clang in build/fuzz and runs it for SECONDS seconds
# (default 60), seeded with a copy of samples/*.csv. Inputs that crash it are written to
# build/fuzz/artifacts/; the corpus it grows lives in a temporary folder and goes with the run.
#   usage: fuzz/run.sh [SECONDS]
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEETLENS_BUILD_FUZZ=ON -DSHEETLENS_BUILD_TESTS=OFF -DSHEETLENS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target sheetlens_table_reader_fuzz

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp "$root"/samples/*.csv "$corpus"/
mkdir -p "$build/artifacts"

"$build/fuzz/sheetlens_table_reader_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -dict="$root/fuzz/table_reader.dict" -artifact_prefix="$build/artifacts/" "$corpus"
