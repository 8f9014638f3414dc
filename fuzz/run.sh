#!/usr/bin/env bash
# Builds a libFuzzer target with clang in build/fuzz and runs it for SECONDS seconds (default 60).
# TARGET is table_reader (the default, seeded with samples/*.csv), asset_package (seeded with the
# sample packages) or gltf (seeded with the glTF files inside them). Inputs that crash it are written to
# build/fuzz/artifacts/; the corpus it grows lives in a temporary folder and goes with the run.
#   usage: fuzz/run.sh [SECONDS] [TARGET]
set -euo pipefail

seconds="${1:-60}"
target="${2:-table_reader}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEETLENS_BUILD_FUZZ=ON -DSHEETLENS_BUILD_TESTS=OFF -DSHEETLENS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "sheetlens_${target}_fuzz"

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
options=()
case "$target" in
    table_reader)
        cp "$root"/samples/*.csv "$corpus"/
        options+=(-dict="$root/fuzz/table_reader.dict")
        ;;
    asset_package)
        cp "$root"/samples/content/assets/* "$corpus"/
        ;;
    gltf)
        python3 -c 'import sys, zipfile
for i, path in enumerate(sys.argv[2:]):
    with zipfile.ZipFile(path) as archive:
        for name in archive.namelist():
            if name.endswith((".glb", ".gltf")):
                open(f"{sys.argv[1]}/{i}-{name}", "wb").write(archive.read(name))' "$corpus" "$root"/samples/content/assets/*
        ;;
    *)
        echo "unknown target: $target" >&2
        exit 2
        ;;
esac
mkdir -p "$build/artifacts"

"$build/fuzz/sheetlens_${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
    "${options[@]}" -artifact_prefix="$build/artifacts/${target}-" "$corpus"
