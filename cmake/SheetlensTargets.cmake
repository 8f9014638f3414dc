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
