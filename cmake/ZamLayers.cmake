# zam_include_root(TARGET SCOPE [NAME name])
# Makes the headers of the current source folder visible to TARGET (and, with
# PUBLIC, to whatever links it) as "NAME/Header.h", NAME defaulting to the
# folder's name. Each folder gets an include root of its own in the build tree
# holding a single link NAME -> the folder, so a target sees the headers of the
# libraries it links and no others: an include of a layer above fails to build.
function(zam_include_root target scope)
    cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
    if(NOT ARG_NAME)
        get_filename_component(ARG_NAME ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    endif()
    set(root ${CMAKE_BINARY_DIR}/include-roots/${ARG_NAME})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${ARG_NAME} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
endfunction()
