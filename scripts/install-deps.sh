#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Safe to run again: it only
# touches apt (and npm) when something is missing.
#   scripts/install-deps.sh          the native build (what CI runs)
#   scripts/install-deps.sh --web    also the web build: Emscripten, Chromium, the header-only
#                                    libraries scripts/build-web-deps.sh copies, ICU's data tools, and puppeteer-core
#                                    in tests/web/node_modules (it drives the system Chromium)
set -euo pipefail
cd "$(dirname "$0")/.."

web=0
for arg in "$@"; do
    case "$arg" in
    --web) web=1 ;;
    *)
        echo "usage: $0 [--web]" >&2
        exit 2
        ;;
    esac
done

packages=(
    build-essential cmake ninja-build pkg-config
    libglm-dev nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev libopencv-dev libsquish-dev
    libpng-dev libjpeg62-turbo-dev libqrencode-dev libzbar-dev
    libcpp-httplib-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
    libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev libsdl2-dev libzip-dev
    ffmpeg python3 libtinygltf-dev
    libegl-dev libgles-dev libepoxy-dev libegl-mesa0 libgl1-mesa-dri libimgui-dev fonts-dejavu-core
    libharfbuzz-dev libfribidi-dev libfreetype-dev libfontconfig-dev libicu-dev fonts-noto-core fonts-noto-cjk
    clang-format ca-certificates
    chromium
)
if [ "$web" -eq 1 ]; then
    # dpkg-dev and xz-utils unpack the source packages; libstb-dev is what tinygltf reads pictures with;
    # icu-devtools filters ICU's data and turns it into C; brotli measures the page's compressed download
    # (scripts/bench-web).
    packages+=(emscripten node-acorn chromium libfast-float-dev libstb-dev dpkg-dev xz-utils icu-devtools brotli)
    if ! command -v npm >/dev/null; then
        packages+=(npm)
    fi
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$web" -eq 1 ]; then
    # The version pinned in tests/web/package.json (and its lock) supports Node 18 and 20 and drives
    # Debian 12's chromium; puppeteer must not fetch a browser of its own.
    # mind-ar is the web tracking benchmark's peer (scripts/bench-web). No package's install script runs:
    # none of them needs one here, and mind-ar's canvas dependency would fetch and build a Node addon.
    for package in puppeteer-core mind-ar; do
        wanted=$(node -p "require('./tests/web/package.json').dependencies['$package']")
        have=$(node -p "try { require('./tests/web/node_modules/$package/package.json').version } catch { '' }")
        if [ "$wanted" != "$have" ]; then
            echo "installing tests/web/package.json's packages into tests/web/node_modules"
            (cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
            break
        fi
    done
fi
