# The browser backends of the platform services (web_services.h): a stand-in that installs none yet.
sheetlens_library(sheetlens_web_services
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_services.cpp
    DEPS sheetlens_platform)
