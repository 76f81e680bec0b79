find_package(GTest REQUIRED)
include(GoogleTest)

# zam_add_test(NAME SOURCES ... LIBS ... [NEEDS_GUI])
# One test executable per area; NEEDS_GUI runs it on Qt's offscreen platform.
function(zam_add_test name)
    cmake_parse_arguments(ARG "NEEDS_GUI" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/TestEnvironment.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zam_test_support zam_paradox GTest::gmock GTest::gtest_main)
    # Helpers that tests of several folders share: "tests/<folder>/<Header>.h".
    target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/include-roots/tests)
    target_compile_definitions(${name} PRIVATE
        ZAM_PARADOX_FIXTURES="${ZAM_PARADOX_FIXTURES}"
        ZAM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    set(env "")
    if(ARG_NEEDS_GUI)
        set(env "QT_QPA_PLATFORM=offscreen")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()

# Stamps the build's file version into the program file where GetFileVersionString
# reads it: an ELF note, or on Windows the version resource.
function(zam_embed_file_version target)
    if(WIN32)
        set(rc ${CMAKE_BINARY_DIR}/FileVersion.rc)
        string(REPLACE "." "," numbers "${PROJECT_VERSION}")
        file(WRITE ${rc}.in "1 VERSIONINFO\nFILEVERSION ${numbers}\nPRODUCTVERSION ${numbers}\nBEGIN\nEND\n")
        configure_file(${rc}.in ${rc} COPYONLY)
        target_sources(${target} PRIVATE ${rc})
    else()
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/FileVersionNote.cpp)
    endif()
    target_compile_definitions(${target} PRIVATE
        ZAM_FILE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
        ZAM_FILE_VERSION_MINOR=${PROJECT_VERSION_MINOR}
        ZAM_FILE_VERSION_RELEASE=${PROJECT_VERSION_PATCH}
        ZAM_FILE_VERSION_BUILD=${PROJECT_VERSION_TWEAK})
endfunction()
