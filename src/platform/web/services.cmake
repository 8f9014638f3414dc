# The browser backends of the platform services (web_services.h), one folder and one target each; the
# JavaScript glue of each is a --js-library file beside it that its target hands to the final link.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/common ${CMAKE_CURRENT_BINARY_DIR}/common)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/storage ${CMAKE_CURRENT_BINARY_DIR}/storage)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/downloads ${CMAKE_CURRENT_BINARY_DIR}/downloads)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/network ${CMAKE_CURRENT_BINARY_DIR}/network)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/camera ${CMAKE_CURRENT_BINARY_DIR}/camera)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/device ${CMAKE_CURRENT_BINARY_DIR}/device)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/audio ${CMAKE_CURRENT_BINARY_DIR}/audio)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/video ${CMAKE_CURRENT_BINARY_DIR}/video)

sheetlens_library(sheetlens_web_services
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_services.cpp
    # Public, so that each folder's --js-library and -l options reach the page's link.
    DEPS sheetlens_platform sheetlens_web_common sheetlens_web_storage sheetlens_web_downloads
        sheetlens_web_network sheetlens_web_camera sheetlens_web_device sheetlens_web_audio sheetlens_web_video
        sheetlens_portable_files sheetlens_portable_preferences sheetlens_portable_network
        sheetlens_portable_file_reader)
