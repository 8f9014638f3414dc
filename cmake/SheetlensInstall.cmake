# `cmake --install BUILD --prefix PREFIX` and `cpack -G DEB`: the executable in PREFIX/bin, its modules in
# PREFIX/lib/sheetlens/modules (sheetlens_backend_module), and its data in PREFIX/share/sheetlens, where
# the executable finds them relative to itself (platform/desktop/modules/install_layout.h).

install(TARGETS sheetlens RUNTIME DESTINATION bin COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION share/sheetlens/samples COMPONENT runtime
    PATTERN tools EXCLUDE)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/resolve-video-link DESTINATION share/sheetlens COMPONENT runtime)
install(FILES ${SHEETLENS_SHELL_DOCS_DIR}/sheetlens.1 DESTINATION share/man/man1 COMPONENT runtime)
install(FILES ${SHEETLENS_SHELL_DOCS_DIR}/sheetlens.bash DESTINATION share/bash-completion/completions
    RENAME sheetlens COMPONENT runtime)
install(FILES ${SHEETLENS_SHELL_DOCS_DIR}/_sheetlens DESTINATION share/zsh/vendor-completions COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sheetlens.desktop DESTINATION share/applications
    COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sheetlens.svg DESTINATION share/icons/hicolor/scalable/apps
    COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES.md
    DESTINATION share/doc/sheetlens COMPONENT runtime)
# The UI font is not copied: it comes from the package fonts-dejavu-core (a dependency below), at the
# path the renderer opens (platform/portable/gl/gles_renderer.h).

set(CPACK_PACKAGE_NAME sheetlens)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sheetlens")
set(CPACK_PACKAGE_CONTACT "Sheetlens maintainers <sheetlens@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Marker-based AR viewer of a catalog kept in a spreadsheet")
set(CPACK_PACKAGE_DESCRIPTION "Downloads the marker and category tables of a catalog kept in an
online spreadsheet, caches its content, tracks the markers with the camera and
shows each row's content on its marker; in a window or headless.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the executable and its modules link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# And what is opened at run time without a link: EGL and GLES through libepoxy, Mesa's EGL vendor and
# drivers (also the software one of off-screen runs), and the UI fonts: DejaVu Sans for Latin text, Noto
# for every other script, found through fontconfig.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libegl1, libgles2, libegl-mesa0, libgl1-mesa-dri, fonts-dejavu-core, fonts-noto-core, fonts-noto-cjk")
# The default video-link resolver asks yt-dlp.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "yt-dlp")
set(CPACK_GENERATOR DEB)
include(CPack)
