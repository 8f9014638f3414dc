# The web build with Debian's Emscripten (the `web` preset): compiler settings, then the third-party
# libraries, compiled to WebAssembly by scripts/build-web-deps.sh into a cache outside the checkout.
# The libraries get the imported-target names the native build finds, so that targets link the same
# names on both.

# Static WebAssembly has no use for position-independent code (that is for Emscripten's side modules).
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
# SIMD as the libraries have it; tail calls let the frame tasks' symmetric transfer run without a
# growing stack.
add_compile_options(-msimd128 -mtail-call)
# The Coroutines TS names are the only ones this libc++ has (see src/engine/coroutine.h).
add_compile_options(-Wno-deprecated-experimental-coroutine)
add_link_options(-sALLOW_MEMORY_GROWTH=1 -mtail-call)
# emcc's JavaScript optimiser at link time needs Debian's acorn, which Node finds only through NODE_PATH.
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)

set(SHEETLENS_WEB_DEPS "" CACHE PATH
    "The WebAssembly libraries built by scripts/build-web-deps.sh (default: its cache's current folder)")
if(NOT SHEETLENS_WEB_DEPS)
    if(DEFINED ENV{SHEETLENS_WEB_DEPS_CACHE})
        set(cacheRoot "$ENV{SHEETLENS_WEB_DEPS_CACHE}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(cacheRoot "$ENV{XDG_CACHE_HOME}/sheetlens-web-deps")
    else()
        set(cacheRoot "$ENV{HOME}/.cache/sheetlens-web-deps")
    endif()
    set(SHEETLENS_WEB_DEPS "${cacheRoot}/current" CACHE PATH
        "The WebAssembly libraries built by scripts/build-web-deps.sh" FORCE)
endif()
if(NOT EXISTS "${SHEETLENS_WEB_DEPS}/complete")
    message(FATAL_ERROR "No WebAssembly libraries at ${SHEETLENS_WEB_DEPS}: run scripts/build-web-deps.sh "
                        "(or set SHEETLENS_WEB_DEPS to the folder it printed)")
endif()
file(READ "${SHEETLENS_WEB_DEPS}/versions.txt" webDepsVersions)
string(REGEX MATCH "emscripten ([^\n]*)" _ "${webDepsVersions}")
message(STATUS "WebAssembly libraries: ${SHEETLENS_WEB_DEPS} (built with Emscripten ${CMAKE_MATCH_1})")

# Errors the tracker and the task scheduler catch are C++ exceptions; without Emscripten's exception
# support a throw aborts the program.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
# Threaded libraries (their versions.txt says so) link only into threaded code: recognition and the
# recorder's reader run on std::threads, which the web runs as WebAssembly threads (the page must be
# served cross-origin isolated). The pool holds a worker for each thread the viewer starts (recognition,
# the recorder's reader, a photo and a video being saved to the gallery): a thread started beyond it
# waits for the browser to start a worker, which it does only once the main thread yields.
string(FIND "${webDepsVersions}" "\nthreads pthread\n" threadedAt)
if(threadedAt GREATER -1)
    set(SHEETLENS_WEB_THREADS ON)
    set(SHEETLENS_WEB_THREAD_POOL 4 CACHE STRING "WebAssembly worker threads started with the program")
    add_compile_options(-pthread)
    # Growable shared memory is slower for JavaScript reading it, not for the WebAssembly code.
    add_link_options(-pthread -sPTHREAD_POOL_SIZE=${SHEETLENS_WEB_THREAD_POOL} -Wno-pthreads-mem-growth)
    message(STATUS "WebAssembly threads on, a pool of ${SHEETLENS_WEB_THREAD_POOL} workers "
                   "(each program's NAME.worker.js sits beside NAME.js)")
else()
    set(SHEETLENS_WEB_THREADS OFF)
    message(STATUS "WebAssembly threads off: these libraries were built without them")
endif()

set(webInclude "${SHEETLENS_WEB_DEPS}/include")
set(webLib "${SHEETLENS_WEB_DEPS}/lib")

function(sheetlens_web_headers target)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${webInclude};${ARGN}")
endfunction()

function(sheetlens_web_archive target archive)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION "${webLib}/${archive}"
        INTERFACE_INCLUDE_DIRECTORIES "${webInclude};${ARGN}")
endfunction()

sheetlens_web_headers(fmt::fmt)
# fmt's compiled part comes in through its headers.
set_property(TARGET fmt::fmt PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
sheetlens_web_headers(glm::glm)
sheetlens_web_headers(nlohmann_json::nlohmann_json)
sheetlens_web_headers(fast_float::fast_float)
# tinygltf's implementation is compiled by the one source that defines TINYGLTF_IMPLEMENTATION.
sheetlens_web_headers(TinyGLTF::TinyGLTF "${webInclude}/stb")

sheetlens_web_archive(ZLIB::ZLIB libz.a)
sheetlens_web_archive(PNG::PNG libpng16.a)
set_property(TARGET PNG::PNG PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
sheetlens_web_archive(JPEG::JPEG libjpeg.a)
sheetlens_web_archive(PkgConfig::LIBZIP libzip.a)
set_property(TARGET PkgConfig::LIBZIP PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
sheetlens_web_archive(PkgConfig::IMGUI libimgui.a "${webInclude}/imgui")

set(OpenCV_DIR "${webLib}/cmake/opencv4" CACHE PATH "OpenCV built for WebAssembly" FORCE)
find_package(OpenCV REQUIRED COMPONENTS core imgproc features2d calib3d video flann
    PATHS "${OpenCV_DIR}" NO_DEFAULT_PATH CMAKE_FIND_ROOT_PATH_BOTH)

# The tracker's recognition worker links Threads::Threads: an empty target here, since the whole web
# build compiles and links with -pthread when the libraries are threaded (above).
if(NOT TARGET Threads::Threads)
    add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)
endif()
