# `cmake --install build/web --prefix PREFIX`: the built page into PREFIX/share/sheetlens/web, where
# `sheetlens web build` finds it beside an installed executable (platform/desktop/modules/install_layout.h).
# The page is the files of a page's kinds at the top of the web build's folder and in its fonts folder,
# the build's own files (CMake's, Ninja's) beside them left out; the kinds are those `sheetlens web build` copies
# (kWebPageFileKinds in app/web_command.h), and the install refuses a folder without the page itself.

set(SHEETLENS_WEB_PAGE_DESTINATION share/sheetlens/web)
set(SHEETLENS_WEB_PAGE_KINDS html js wasm data webmanifest css png svg ico ttf otf woff woff2)
set(SHEETLENS_WEB_PAGE_REQUIRED index.html sheetlens.wasm)

install(CODE "
    set(pageFolder [[${PROJECT_BINARY_DIR}]])
    set(pageKinds ${SHEETLENS_WEB_PAGE_KINDS})
    set(pageRequired ${SHEETLENS_WEB_PAGE_REQUIRED})
    set(pageDestination [[${SHEETLENS_WEB_PAGE_DESTINATION}]])
" COMPONENT web)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SheetlensWebInstallPage.cmake COMPONENT web)
