#!/usr/bin/env bash
# Compiles the third-party code the core needs to WebAssembly, from Debian's source packages, with
# Debian's Emscripten: zlib, libpng, libjpeg-turbo, libzip, OpenCV (core, imgproc, features2d,
# calib3d, video, flann; WebAssembly SIMD on) and Dear ImGui; copies the header-only libraries (GLM,
# nlohmann-json, tinygltf with stb, fmt, fast-float) from their Debian packages.
#
# The result goes to a cache outside the checkout, one folder per key (the Emscripten version, every
# source and header package version and this script's own text), so a second run with the same key
# does nothing. The folder `current` beside the keyed ones points at the last one built or found, and
# is what the `web` CMake preset reads unless SHEETLENS_WEB_DEPS says otherwise.
#
#   scripts/build-web-deps.sh [-j N] [--cache DIR] [--print-prefix]
#
# Emscripten's own ports download from the internet, which is why nothing here uses -sUSE_*.
# Needs: scripts/install-deps.sh --web, and `deb-src` in the Debian source list (added here when run
# as root).
set -euo pipefail

script_path=$(readlink -f "$0")
jobs=$(nproc)
cache_root=${SHEETLENS_WEB_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sheetlens-web-deps}
print_prefix=0
while [ $# -gt 0 ]; do
    case "$1" in
    -j)
        jobs=$2
        shift 2
        ;;
    -j*)
        jobs=${1#-j}
        shift
        ;;
    --cache)
        cache_root=$2
        shift 2
        ;;
    --print-prefix)
        print_prefix=1
        shift
        ;;
    *)
        echo "usage: $0 [-j N] [--cache DIR] [--print-prefix]" >&2
        exit 2
        ;;
    esac
done

say() { echo "build-web-deps: $*" >&2; }
die() {
    say "$*"
    exit 1
}

source_packages=(zlib libpng1.6 libjpeg-turbo libzip opencv imgui)
header_packages=(libglm-dev nlohmann-json3-dev libtinygltf-dev libstb-dev libfmt-dev libfast-float-dev)

command -v emcc >/dev/null || die "emcc not found: run scripts/install-deps.sh --web"
command -v dpkg-source >/dev/null || die "dpkg-source not found: run scripts/install-deps.sh --web"
for p in "${header_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        die "$p is not installed: run scripts/install-deps.sh --web"
done

# emcc's JavaScript optimiser needs Debian's acorn, which Node finds only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# The version `apt-get source` would fetch, from its .dsc name (no download).
source_version() {
    apt-get source --print-uris "$1" 2>/dev/null | sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" | head -n 1
}

sources_list=/etc/apt/sources.list.d/debian.sources
ensure_deb_src() {
    if [ -n "$(source_version zlib)" ]; then
        return
    fi
    if [ "$(id -u)" -ne 0 ]; then
        die "apt knows no source packages: add deb-src to the Types: lines of $sources_list and run apt-get update"
    fi
    say "adding deb-src to $sources_list"
    [ -f "$sources_list" ] || die "$sources_list not found: add deb-src entries to the Debian source list by hand"
    sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources_list"
    apt-get update -qq
    [ -n "$(source_version zlib)" ] || die "apt still knows no source packages after adding deb-src"
}
ensure_deb_src

# Every library is compiled for WebAssembly threads; OpenCV (whose errors are C++ exceptions the
# tracker catches) also with Emscripten's exception support, so its frames unwind cleanly.
threadflags="-pthread"
cflags="-O2 $threadflags"
opencv_flags="-msimd128 $threadflags"
opencv_cxxflags="$opencv_flags -fexceptions"

emscripten_version=$(dpkg-query -W -f='${Version}' emscripten)
manifest="emscripten $emscripten_version"$'\n'
for p in "${source_packages[@]}"; do
    v=$(source_version "$p")
    [ -n "$v" ] || die "no source package $p"
    manifest+="source $p $v"$'\n'
done
for p in "${header_packages[@]}"; do
    manifest+="headers $p $(dpkg-query -W -f='${Version}' "$p")"$'\n'
done
# The web build runs the viewer's workers as WebAssembly threads, and wasm-ld links threaded code only
# with libraries compiled for shared memory (atomics, bulk memory): one set, always threaded.
manifest+="threads pthread"$'\n'
manifest+="flags $cflags; opencv $opencv_flags; opencv C++ $opencv_cxxflags"$'\n'
manifest+="script $(sha256sum "$script_path" | cut -c1-16)"$'\n'
key="emscripten-${emscripten_version%%~*}-threads-$(printf '%s' "$manifest" | sha256sum | cut -c1-12)"
prefix=$cache_root/$key

if [ "$print_prefix" -eq 1 ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache_root"
# One run at a time per cache: the clean-up below would take a run still building for a cut-off one.
exec 9>"$cache_root/.lock"
if ! flock -n 9; then
    say "waiting for another run on $cache_root"
    flock 9
fi
# Folders of cut-off runs (no completion mark) are of no use.
for d in "$cache_root"/emscripten-* "$cache_root"/work-*; do
    if [ -d "$d" ] && [ ! -f "$d/complete" ] && [ "$d" != "$prefix" ]; then
        rm -rf "$d"
    fi
done
if [ -f "$prefix/complete" ]; then
    ln -sfn "$key" "$cache_root/current"
    say "up to date: $prefix"
    exit 0
fi

# Installed paths are baked into OpenCV's CMake files, so the build installs straight into the keyed
# folder and marks it complete only at the end; a folder without the mark is from a cut-off run.
rm -rf "$prefix"
work=$cache_root/work-$key
rm -rf "$work"
mkdir -p "$prefix/include" "$prefix/lib" "$work"
say "building into $prefix with -j$jobs"
cd "$work"

total_start=$(date +%s)
timings=""
step_start=0
begin() {
    say "--- $1"
    step_start=$(date +%s)
}
end() {
    local seconds=$(($(date +%s) - step_start))
    timings+="$(printf '%-16s %5d s' "$1" "$seconds")"$'\n'
    say "$1 took ${seconds}s"
}

begin sources
(cd "$work" && apt-get source -qq "${source_packages[@]}" >/dev/null 2>"$work/apt-source.log") ||
    die "apt-get source failed, see $work/apt-source.log"
src() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }
end sources

# Common settings for the CMake-built libraries.
cmake_common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DCMAKE_FIND_ROOT_PATH="$prefix"
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
    -DCMAKE_C_FLAGS="$threadflags" -DCMAKE_CXX_FLAGS="$threadflags"
    # Emscripten's CMake checks (type sizes among them) run test programs under Node. emcmake's
    # default adds a flag Node 20 rejects, and Node runs Emscripten 3.1.6's output only without its
    # built-in fetch: either way every size would read as Node's exit code.
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch")
# Runs the given commands (one a line) at most $jobs at a time; fails if any of them failed.
run_parallel() {
    local pids=() failed=0 line
    while IFS= read -r line; do
        bash -c "$line" &
        pids+=($!)
        if [ ${#pids[@]} -ge "$jobs" ]; then
            wait "${pids[0]}" || failed=1
            pids=("${pids[@]:1}")
        fi
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    return $failed
}

cmake_build() {
    local name=$1 source=$2
    shift 2
    emcmake cmake -S "$source" -B "$work/build-$name" "${cmake_common[@]}" "$@" >"$work/$name.log" 2>&1 ||
        die "configuring $name failed, see $work/$name.log"
    cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log" 2>&1 ||
        die "building $name failed, see $work/$name.log"
    cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 || die "installing $name failed"
}

# zlib's own CMake renames zconf.h, so its sources are compiled directly.
begin zlib
zlib_src=$(src zlib)
mkdir -p "$work/build-zlib"
for f in "$zlib_src"/*.c; do
    base=$(basename "$f" .c)
    extra=""
    case "$base" in gz*) extra=-DHAVE_UNISTD_H ;; esac
    echo "emcc $cflags $extra -c '$f' -o '$work/build-zlib/$base.o'"
done | run_parallel || die "compiling zlib failed"
emar rcs "$prefix/lib/libz.a" "$work"/build-zlib/*.o
cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$prefix/include/"
end zlib

begin libpng
cmake_build libpng "$(src libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF \
    -DPNG_TESTS=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF -Dld-version-script=OFF
end libpng

begin libjpeg-turbo
# Its own GNUInstallDirs takes a relative library folder as relative to the working directory.
cmake_build libjpeg-turbo "$(src libjpeg-turbo)" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DENABLE_SHARED=FALSE -DENABLE_STATIC=TRUE \
    -DWITH_SIMD=FALSE -DWITH_TURBOJPEG=FALSE -DWITH_JAVA=FALSE
end libjpeg-turbo

begin libzip
cmake_build libzip "$(src libzip)" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
end libzip

# The settings of OpenCV's own platforms/js/build_js.py, with WebAssembly SIMD: an empty CPU baseline
# keeps OpenCV off its SSE paths, and -msimd128 with intrinsics on selects its wasm128 ones.
begin opencv
opencv_off=()
for w in 1394 ADE AVIF CAROTENE CUDA EIGEN FFMPEG GDAL GDCM GPHOTO2 GSTREAMER GTK GTK_2_X HALIDE IMGCODEC_HDR \
    IMGCODEC_PFM IMGCODEC_PXM IMGCODEC_SUNRASTER IPP ITT JASPER JPEG LAPACK LIBREALSENSE MFX OPENCL \
    OPENCLAMDBLAS OPENCLAMDFFT OPENCL_SVM OPENEXR OPENGL OPENJPEG OPENNI OPENNI2 OPENVX PNG PROTOBUF \
    PTHREADS_PF QUIRC TBB TIFF V4L VA VA_INTEL VTK WEBP; do
    opencv_off+=("-DWITH_$w=OFF")
done
cmake_build opencv "$(src opencv)" \
    -DBUILD_LIST=core,imgproc,features2d,calib3d,video,flann -DBUILD_ZLIB=OFF "${opencv_off[@]}" \
    -DENABLE_PIC=FALSE -DCPU_BASELINE= -DCPU_DISPATCH= -DCV_ENABLE_INTRINSICS=ON -DCV_TRACE=OFF \
    -DCMAKE_C_FLAGS="$opencv_flags" -DCMAKE_CXX_FLAGS="$opencv_cxxflags" -DBUILD_opencv_apps=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_DOCS=OFF -DBUILD_PACKAGE=OFF -DBUILD_JAVA=OFF \
    -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF -DBUILD_WASM_INTRIN_TESTS=OFF \
    -DOPENCV_GENERATE_PKGCONFIG=OFF
end opencv

# Dear ImGui with the OpenGL 3 backend in its OpenGL ES 3 form (WebGL 2) and the std::string helpers.
begin imgui
imgui_src=$(src imgui)
mkdir -p "$work/build-imgui" "$prefix/include/imgui/backends" "$prefix/include/imgui/misc/cpp"
for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp \
    backends/imgui_impl_opengl3.cpp misc/cpp/imgui_stdlib.cpp; do
    echo "em++ $cflags -DIMGUI_IMPL_OPENGL_ES3 -I'$imgui_src' -c '$imgui_src/$f' -o '$work/build-imgui/$(basename "$f" .cpp).o'"
done | run_parallel || die "compiling Dear ImGui failed"
emar rcs "$prefix/lib/libimgui.a" "$work"/build-imgui/*.o
cp "$imgui_src"/imgui.h "$imgui_src"/imconfig.h "$imgui_src"/imgui_internal.h "$imgui_src"/imstb_*.h \
    "$prefix/include/imgui/"
cp "$imgui_src"/backends/imgui_impl_opengl3.h "$imgui_src"/backends/imgui_impl_opengl3_loader.h \
    "$prefix/include/imgui/backends/"
cp "$imgui_src"/misc/cpp/imgui_stdlib.h "$prefix/include/imgui/misc/cpp/"
end imgui

# Header-only libraries as their Debian packages install them (tinygltf's implementation, compiled by
# whoever uses it, reads pictures with stb).
begin headers
cp -r /usr/include/glm /usr/include/nlohmann /usr/include/fmt /usr/include/fast_float "$prefix/include/"
cp /usr/include/tiny_gltf.h "$prefix/include/"
mkdir -p "$prefix/include/stb"
cp /usr/include/stb/stb_image.h /usr/include/stb/stb_image_write.h "$prefix/include/stb/"
end headers

cd "$cache_root"
rm -rf "$work"
# The libraries' programs (compiled to .js), manuals and docs are of no use here; the licences stay.
rm -rf "$prefix/bin" "$prefix/share/doc" "$prefix/share/man"
printf '%s' "$manifest" >"$prefix/versions.txt"
total=$(($(date +%s) - total_start))
timings+="$(printf '%-16s %5d s' total "$total")"$'\n'
printf '%s' "$timings" >"$prefix/timings.txt"
touch "$prefix/complete"
ln -sfn "$key" "$cache_root/current"
say "done in ${total}s: $prefix"
printf '%s' "$timings" >&2
