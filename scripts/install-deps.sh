#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Safe to run again: it only
# touches apt when something is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libglm-dev nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev libopencv-dev libsquish-dev
    libpng-dev libjpeg62-turbo-dev
    libcpp-httplib-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
    libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev libsdl2-dev libzip-dev
    ffmpeg python3 libtinygltf-dev
    libegl-dev libgles-dev libepoxy-dev libegl-mesa0 libgl1-mesa-dri libimgui-dev fonts-dejavu-core
    libharfbuzz-dev libfribidi-dev libfreetype-dev libfontconfig-dev libicu-dev fonts-noto-core fonts-noto-cjk
    clang-format ca-certificates
    chromium
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
