#!/bin/bash
# Installs the build into a temporary prefix, moves the installed tree elsewhere and runs every command
# from that copy; fails when the copy loads a file from the build or source tree, when a command fails,
# or when the manual page, the completions or the desktop entry miss a command.
#
#   installed_copy_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -u
cmake=$1 build=$2 source=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/sheetlens-installed-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
mv "$work/prefix" "$work/moved"
app=$work/moved/bin/sheetlens
samples=$work/moved/share/sheetlens/samples
[[ -x $app ]] || { echo "no executable installed"; exit 1; }
for needed in lib/sheetlens/modules/libsheetlens_commands.so lib/sheetlens/modules/libsheetlens_lint.so \
    share/sheetlens/samples/markers.csv share/sheetlens/resolve-video-link share/man/man1/sheetlens.1 \
    share/bash-completion/completions/sheetlens share/zsh/vendor-completions/_sheetlens \
    share/applications/sheetlens.desktop share/icons/hicolor/scalable/apps/sheetlens.svg \
    share/doc/sheetlens/LICENSE share/doc/sheetlens/THIRD_PARTY_NOTICES.md; do
    [[ -e $work/moved/$needed ]] || fail "not installed: $needed"
done

mkdir -p "$work/home" "$work/data"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data SDL_VIDEODRIVER=offscreen
printf '{"app": {"network": "off", "dataDirectory": "%s"}}\n' "$work/data" >"$work/settings.json"
printf 'frames 3\nexpect-scene Loading\n' >"$work/tiny.script"
printf 'frames 5\nscreenshot %s\n' "$work/view.png" >"$work/view.script"

# Runs the installed copy with the arguments given, expecting exit status $expect; every file it opens
# must lie outside the build and source trees (the loader's list of what it maps).
expect=0
run() {
    local name=$*
    LD_DEBUG=files LD_DEBUG_OUTPUT=$work/loaded "$app" "$@" >"$work/out" 2>"$work/err" </dev/null
    local code=$?
    echo "sheetlens $name: $code"
    if ((code != expect)); then
        fail "sheetlens $name: exit $code, not $expect"
        sed 's/^/    /' "$work/err" | head -20
    fi
    if grep -h -E "file=($build|$source)/" "$work"/loaded.* 2>/dev/null | head -3 | grep -q .; then
        fail "sheetlens $name loaded from the build or source tree:"
        grep -h -E "file=($build|$source)/" "$work"/loaded.* | head -3
    fi
    rm -f "$work"/loaded.*
}

run --help
run --version
grep -q "^sheetlens [0-9]" "$work/out" || fail "--version printed $(cat "$work/out")"
for command in catalog lint view run demo target reset track help; do
    run "$command" --help
done
run catalog markers "$samples/markers.csv"
run catalog categories "$samples/categories.csv"
LD_DEBUG_OUTPUT=$work/loaded "$app" catalog categories - <"$samples/categories.csv" >"$work/stdin.out" 2>&1 ||
    fail "catalog categories - did not read standard input"
"$app" catalog categories "$samples/categories.csv" | cmp -s - "$work/stdin.out" ||
    fail "catalog categories - read otherwise than the file"
run lint --offline --markers "$samples/markers.csv" --categories "$samples/categories.csv"
run demo
grep -q "^Serving $samples at " "$work/out" || fail "demo did not serve the installed samples: $(head -1 "$work/out")"
run run --headless --settings "$work/settings.json" --script "$work/tiny.script"
run target rate "$samples/content/markers/astronaut.jpg"
run target build "$samples/content/markers/astronaut.jpg" "$work/astronaut.target"
cp "$source/tests/fixtures/video/counted_30fps.mp4" "$work/clip.mp4"
run track "$work/clip.mp4" "$work/astronaut.target" --frames 5
run view --demo --synthetic --script "$work/view.script"
[[ -s $work/view.png ]] || fail "view --script wrote no screenshot"
run reset --settings "$work/settings.json"
grep -q "<" "$work/out" && fail "reset printed mark-up: $(cat "$work/out")"
# The default settings file stands in for --settings.
mkdir -p "$XDG_CONFIG_HOME/sheetlens"
cp "$work/settings.json" "$XDG_CONFIG_HOME/sheetlens/settings.json"
run reset
grep -q "The preferences of $work/data are empty" "$work/out" || fail "reset did not read the default settings"
expect=64
run paint

# The manual page and the completions name every command.
commands=$("$app" --help | sed -n 's/^  \([a-z]\+\)  .*/\1/p')
[[ -n $commands ]] || fail "--help lists no commands"
for command in ${commands/help/}; do
    grep -q "^\.SS $command\$" "$work/moved/share/man/man1/sheetlens.1" || fail "the manual page misses $command"
    grep -q "'$command:" "$work/moved/share/zsh/vendor-completions/_sheetlens" || fail "zsh completion misses $command"
done
listed=$(bash -c '
    source "$1"
    COMP_WORDS=(sheetlens ""); COMP_CWORD=1; _sheetlens; echo "${COMPREPLY[*]}"
    COMP_WORDS=(sheetlens catalog ""); COMP_CWORD=2; _sheetlens; echo "${COMPREPLY[*]}"
    COMP_WORDS=(sheetlens view --s); COMP_CWORD=2; _sheetlens; echo "${COMPREPLY[*]}"' \
    _ "$work/moved/share/bash-completion/completions/sheetlens")
for command in $commands --version; do
    grep -q -w -- "$command" <<<"$(sed -n 1p <<<"$listed")" || fail "bash completion does not list $command"
done
[[ $(sed -n 2p <<<"$listed") == "markers categories" ]] || fail "bash completion of catalog: $(sed -n 2p <<<"$listed")"
[[ $(sed -n 3p <<<"$listed" | tr ' ' '\n' | sort | xargs) == "--script --settings --synthetic" ]] ||
    fail "bash completion of view --s: $(sed -n 3p <<<"$listed")"
if command -v zsh >/dev/null; then
    zsh -n "$work/moved/share/zsh/vendor-completions/_sheetlens" || fail "zsh completion does not parse"
fi
if command -v man >/dev/null; then
    MANWIDTH=100 man -l "$work/moved/share/man/man1/sheetlens.1" 2>"$work/man.err" | grep -q "sheetlens catalog markers" ||
        fail "the manual page does not render: $(cat "$work/man.err")"
fi
grep -q "^Exec=sheetlens view$" "$work/moved/share/applications/sheetlens.desktop" || fail "desktop entry Exec"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/moved/share/applications/sheetlens.desktop" || fail "desktop entry invalid"
fi

((failures == 0)) && echo "the installed copy ran every command"
exit $((failures > 0))
