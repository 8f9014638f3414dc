# Warnings stay private to each target so that dependents and system headers are not judged by them.
function(sheetlens_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(SHEETLENS_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# One library per folder: sheetlens_library(NAME SOURCES ... DEPS ...)
function(sheetlens_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    sheetlens_warnings(${name})
endfunction()

# One test program per folder of tests/, each case registered with CTest.
function(sheetlens_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    sheetlens_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "SHEETLENS_SAMPLES=${PROJECT_SOURCE_DIR}/samples")
endfunction()

# A backend built as a shared module that the app loads on first use (platform/desktop/modules):
# sheetlens_backend_module(NAME SOURCES entry.cpp DEPS backend-target) makes libsheetlens_NAME.so in
# SHEETLENS_MODULE_DIR, exporting only the entry point that SOURCES mark visible.
function(sheetlens_backend_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    set(target sheetlens_module_${name})
    add_library(${target} MODULE ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME sheetlens_${name}
        LIBRARY_OUTPUT_DIRECTORY ${SHEETLENS_MODULE_DIR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    # The static code inside stays private to the module.
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    sheetlens_warnings(${target})
    # Where an installed executable looks for it (platform/desktop/modules/install_layout.h).
    install(TARGETS ${target} LIBRARY DESTINATION lib/sheetlens/modules COMPONENT runtime)
endfunction()
