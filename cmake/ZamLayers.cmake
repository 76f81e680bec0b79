# The libraries of the tool and which may use which. Each folder is one
# library. It sees its own headers, those of the libraries it may use and,
# through them, those of theirs; nothing else, so an include across an edge
# that this table does not give fails to compile. Data flows downwards: a
# library uses only libraries further up. "-": none.
#
#   library             folder                  may use
set(ZAM_LAYERS
    zam_tools           tools                   -
    zam_files           platform/files          zam_tools
    zam_table           platform/table          zam_files
    zam_paradox         platform/paradox        zam_table
    zam_paradox_writer  platform/paradox_writer zam_paradox
    zam_datanorm        platform/datanorm       zam_table
    zam_installation    platform/installation   zam_files
    zam_data            data                    zam_paradox,zam_datanorm
    zam_journal         vat/journal             zam_table
    zam_engine          vat/engine              zam_journal,zam_data,zam_installation
    zam_tasks           vat/tasks               zam_engine
    zam_console         console                 zam_tasks
    zam_lookup          ui/lookup               zam_datanorm
    zam_ui              ui                      zam_lookup,zam_tasks
    zam_demo            demo                    zam_paradox_writer,zam_datanorm
    zam_devtools        devtools                zam_paradox,zam_datanorm
    zam_session         devtools/session        zam_ui
)

while(ZAM_LAYERS)
    list(POP_FRONT ZAM_LAYERS layer folder uses)
    set(ZAM_FOLDER_${layer} ${folder})
    string(REPLACE "," ";" uses "${uses}")
    list(REMOVE_ITEM uses "-")
    set(ZAM_USES_${layer} ${uses})
endwhile()

# zam_include_root(TARGET SCOPE [PATH path])
# Makes the headers of the current source folder visible to TARGET (and, with
# PUBLIC, to whatever links it) as "<path>/Header.h", the path being the
# folder's below the source root unless given. Each target gets an include
# root of its own in the build tree holding a single link to the folder, so
# nothing else of the tree becomes visible.
function(zam_include_root target scope)
    cmake_parse_arguments(ARG "" "PATH" "" ${ARGN})
    if(NOT ARG_PATH)
        file(RELATIVE_PATH ARG_PATH ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
    get_filename_component(parent ${root}/${ARG_PATH} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${ARG_PATH} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
endfunction()

# zam_layer(NAME SOURCES ... [LINKS external ...])
# The library NAME of the current folder, as the table above describes it;
# LINKS names the external libraries it uses.
function(zam_layer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT DEFINED ZAM_FOLDER_${name} OR NOT ZAM_FOLDER_${name} STREQUAL folder)
        message(FATAL_ERROR "${name} in ${folder} is not in the table of cmake/ZamLayers.cmake")
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    zam_include_root(${name} PUBLIC)
    target_link_libraries(${name} PUBLIC ${ZAM_USES_${name}} ${ARG_LINKS})
endfunction()
