# Run by `cmake --install` of the web build (SheetlensWebInstall.cmake sets pageFolder, pageKinds,
# pageRequired and pageDestination): the page's files are chosen when installing, after the build made
# them.

foreach(required IN LISTS pageRequired)
    if(NOT EXISTS "${pageFolder}/${required}")
        message(FATAL_ERROR "${pageFolder} holds no ${required}: build the page first "
                            "(cmake --build --preset web)")
    endif()
endforeach()
set(pageFiles)
foreach(kind IN LISTS pageKinds)
    file(GLOB found LIST_DIRECTORIES false "${pageFolder}/*.${kind}")
    list(APPEND pageFiles ${found})
endforeach()
# The page's own settings and code picture come from `sheetlens web build`, never from a build folder.
list(FILTER pageFiles EXCLUDE REGEX "/(settings\\.json|qr\\.png)$")
list(SORT pageFiles)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${pageDestination}" TYPE FILE FILES ${pageFiles})
# The fonts for every script, with the list the page reads them by (fonts/fonts.json).
if(IS_DIRECTORY "${pageFolder}/fonts")
    set(fontFiles)
    foreach(kind IN LISTS pageKinds ITEMS json)
        file(GLOB found LIST_DIRECTORIES false "${pageFolder}/fonts/*.${kind}")
        list(APPEND fontFiles ${found})
    endforeach()
    list(FILTER fontFiles EXCLUDE REGEX "/fonts/[^/]*\\.json$")
    list(SORT fontFiles)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${pageDestination}/fonts" TYPE FILE
         FILES "${pageFolder}/fonts/fonts.json" ${fontFiles})
endif()
