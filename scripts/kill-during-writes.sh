#!/usr/bin/env bash
# Kills a headless viewer at random moments while it downloads the sample catalog, records and copies
# into the gallery, starts it again, and at the end checks that nothing torn or unfinished is left:
# no temp files, no empty reserved names, every gallery copy complete and numbered without gaps.
#
#   scripts/kill-during-writes.sh BUILD_DIR [ROUNDS] [WORK_DIR]
#
# Only files below WORK_DIR (a fresh temp directory by default) are written. Each round lasts at most
# 8 s; between rounds every file is aged by two minutes, as if the next start came later, so the
# start-up clean-up (which leaves anything younger than a minute to a possible other instance) applies.
set -euo pipefail

build="${1:?usage: $0 BUILD_DIR [ROUNDS] [WORK_DIR]}"
rounds="${2:-20}"
work="${3:-$(mktemp -d /tmp/sheetlens-kill-XXXXXX)}"
sheetlens="$build/app/sheetlens"
[ -x "$sheetlens" ] || { echo "no $sheetlens" >&2; exit 2; }
[ "$rounds" -ge 1 ] && [ "$rounds" -le 500 ] || { echo "ROUNDS is 1 to 500" >&2; exit 2; }

mkdir -p "$work"
data="$work/data"
pictures="$work/Pictures"
cat >"$work/settings.json" <<JSON
{"app": {"dataDirectory": "$data", "microphone": "none", "galleryDirectory": "$pictures"}}
JSON
cat >"$work/road.script" <<'SCRIPT'
wait-active 2
click 1
click DownloadButton
wait-active StartPanel
click StartButton
click PhotoButton
wait-log PictureShare.png
click RecordButton
seconds 2
click RecordButton
wait-log Saved recording to:
frames 30
SCRIPT

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# The road offers the download only for a category whose pictures are not all there: each run forgets
# the preferences and the cached pictures (never temp files or recordings), so each downloads again.
run() {
    rm -f "$work/data/preferences.json"
    find "$work/data" -maxdepth 1 -type f \( -name '[!.]*.jpg' -o -name '[!.]*.png' \) ! -name PictureShare.png \
        -delete 2>/dev/null || true
    # exec: the kill must reach the viewer itself, not a shell around it.
    exec "$sheetlens" view --demo --synthetic --settings "$work/settings.json" --script "$work/road.script" \
        --log "$work/run.log" >"$work/out.log" 2>&1
}

leftovers() {
    find "$work" \( -name '*.part' -o -name '*.part[0-9a-f]*' -o -name '.*.unchecked' -o \
        \( -empty -type f \( -name 'Recording_*.mp4' -o -name 'My video *' -o -name 'My img *' \) \) \) | wc -l
}
killed=0
finished=0
left=0
for ((round = 1; round <= rounds; ++round)); do
    (run) &
    pid=$!
    delay_ms=$((300 + RANDOM % 5000))
    sleep "$((delay_ms / 1000)).$(printf '%03d' $((delay_ms % 1000)))"
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        killed=$((killed + 1))
        wait "$pid" 2>/dev/null || true
        left=$((left + $(leftovers)))
    else
        finished=$((finished + 1))
        if ! wait "$pid"; then
            echo "round $round ended by itself, failing: $(tail -n 1 "$work/out.log")" >&2
        fi
    fi
    find "$work" -exec touch -h -d '-2 minutes' {} + 2>/dev/null || true
done
before=$(leftovers)
# One whole run: it starts with the clean-up and must get through the road.
if ! timeout 120 bash -c "$(declare -f run); sheetlens='$sheetlens' work='$work' run"; then
    echo "the final run failed:" >&2
    cat "$work/out.log" >&2
    exit 1
fi

problems=0
report() {
    echo "left: $1" >&2
    problems=$((problems + 1))
}
while IFS= read -r -d '' file; do
    report "temp file $file"
done < <(find "$work" \( -name '*.part' -o -name '*.part[0-9a-f]*' -o -name '.*.unchecked' \) -print0)
while IFS= read -r -d '' file; do
    report "empty reserved name $file"
done < <(find "$data" "$pictures" -maxdepth 2 -empty -type f \( -name 'Recording_*.mp4' -o -name 'My video *' \
    -o -name 'My img *' \) -print0 2>/dev/null)
album="$pictures/GalleryAR"
for kind in "My img" "My video"; do
    count=$(find "$album" -maxdepth 1 -name "$kind *" | wc -l)
    for ((n = 1; n <= count; ++n)); do
        match=$(find "$album" -maxdepth 1 -name "$kind $n.*" | head -1)
        [ -n "$match" ] || report "a gap: no \"$kind $n\" among $count"
    done
done
while IFS= read -r -d '' video; do
    ffprobe -v error -show_entries format=duration -of csv=p=0 "$video" >/dev/null 2>&1 ||
        report "a video that does not play: $video"
done < <(find "$album" "$data" -maxdepth 1 -name '*.mp4' -print0 2>/dev/null)
while IFS= read -r -d '' picture; do
    tail -c 8 "$picture" | od -An -c | grep -q 'I   E   N   D' || report "a torn picture: $picture"
done < <(find "$album" "$data" -maxdepth 1 -name '*.png' -print0 2>/dev/null)

echo "rounds: $rounds, killed: $killed, finished by themselves: $finished"
echo "temp files and empty reserved names seen after the kills: $left in all (each removed at the next" \
    "start), $before before the last start, $(leftovers) after it"
echo "album: $(find "$album" -maxdepth 1 -type f 2>/dev/null | wc -l) files," \
    "recordings: $(find "$data" -maxdepth 1 -name 'Recording_*.mp4' | wc -l)," \
    "packages: $(find "$data/asset-packages" -maxdepth 1 -type f 2>/dev/null | wc -l)"
echo "problems: $problems (work directory $work)"
[ "$problems" -eq 0 ]
