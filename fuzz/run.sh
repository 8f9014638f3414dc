#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for SECONDS seconds (default 60),
# JOBS of them at a time (default 4), seeded from samples/ where the sample catalog has inputs of the
# kind, and from fuzz/hostile_seeds.py with inputs that once broke the package, glTF and picture
# readers. Inputs that crash a target go to build/fuzz/artifacts/NAME/; each run's output to
# build/fuzz/logs/NAME.log, whose last lines give its run count. Corpora live in a temporary folder.
#   usage: fuzz/run.sh [SECONDS] [NAME...]     (NAME: table_reader, picture, gltf, ...; default all)
set -euo pipefail

seconds="${1:-60}"
shift || true
jobs="${JOBS:-4}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
all=(table_reader content_metadata metadata_text uri targets_json target_data settings preferences picture
     audio script asset_package gltf)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEETLENS_BUILD_FUZZ=ON -DSHEETLENS_BUILD_TESTS=OFF -DSHEETLENS_BUILD_BENCH=OFF >/dev/null
targets=()
for name in "${names[@]}"; do targets+=("sheetlens_${name}_fuzz"); done
cmake --build "$build" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/logs"

seed() {
    local name="$1" corpus="$work/$1"
    mkdir -p "$corpus"
    case "$name" in
    table_reader) cp "$root"/samples/*.csv "$corpus"/ ;;
    picture)
        find "$root/samples" \( -name '*.png' -o -name '*.jpg' \) -size -200k -exec cp {} "$corpus"/ \;
        python3 "$root/fuzz/hostile_seeds.py" picture "$corpus" ;;
    audio) find "$root/samples" -name '*.mp3' -size -200k -exec cp {} "$corpus"/ \; ;;
    settings | preferences)
        printf '%s' '{"GetSpreadsheetData": {"SpreadsheetService": "http://127.0.0.1:8000", "ReadLocalFromFile": false},
 "DownloadContent": {"debug": true}, "ImageTargetController": {"TargetSize": 0.5},
 "app": {"dataDirectory": "/tmp/x", "network": "auto", "randomSeed": 7, "maxPictureMegapixels": 64,
 "downloadLimits": {"pictures": {"maxBytes": 1000, "timeLimitSeconds": 5}}}}' >"$corpus/settings.json"
        printf '%s' '{"version": 1, "1": 1, "version0": 2}' >"$corpus/preferences.json" ;;
    script) printf 'expect-scene Loading\nwait-scene DAVuvad\nframes 3\nseconds 0.5\nclick 1\n# c\nnetwork off\n' >"$corpus/run.txt" ;;
    content_metadata)
        printf '%s' '{"image": {"url": "http://x/a.png", "transform": {"scale": 1}}, "link": "https://x"}' >"$corpus/m.json" ;;
    targets_json)
        printf '%s' '[{"uid": "a", "name": "A", "picture": "p/a.png", "metadata": "e30=", "scale": 1.5}]' >"$corpus/t.json" ;;
    asset_package)
        cp "$root"/samples/content/assets/* "$corpus"/
        python3 "$root/fuzz/hostile_seeds.py" asset_package "$corpus" ;;
    gltf)
        python3 -c 'import sys, zipfile
for i, path in enumerate(sys.argv[2:]):
    with zipfile.ZipFile(path) as archive:
        for name in archive.namelist():
            if name.endswith((".glb", ".gltf")):
                open(f"{sys.argv[1]}/{i}-{name}", "wb").write(archive.read(name))' "$corpus" "$root"/samples/content/assets/*
        python3 "$root/fuzz/hostile_seeds.py" gltf "$corpus" ;;
    metadata_text) printf '%s' 'eyJsaW5rIjogImh0dHBzOi8veCJ9' >"$corpus/m.txt" ;;
    uri) printf '%s' '/tmp/a b%%#?.png' >"$corpus/p.txt"; printf '%s' 'file://localhost/x%%2Fy' >"$corpus/u.txt" ;;
    esac
}

run() {
    local name="$1" dict=()
    [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
    mkdir -p "$build/artifacts/$name"
    "$build/fuzz/sheetlens_${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
        "${dict[@]}" -artifact_prefix="$build/artifacts/$name/" "$work/$name" >"$build/logs/$name.log" 2>&1
}

status=0
running=0
for name in "${names[@]}"; do
    seed "$name"
    run "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done

for name in "${names[@]}"; do
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$' || true)"
    if grep -q 'ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error\|invariant broken' "$build/logs/$name.log"; then
        echo "$name: FAILED after ${runs:-?} runs (see $build/logs/$name.log)"
        status=1
    else
        echo "$name: clean, ${runs:-?} runs in ${seconds} s"
    fi
done
exit "$status"
