# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (POSIX
# thread model, for std::thread and std::mutex). The dependencies come from
# scripts/windows-deps.sh, which builds them into ZAM_WINDOWS_DEPS; the host's
# own include and library folders stay out of the search.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(ZAM_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZAM_WINDOWS_DEPS "${ZAM_SOURCE_ROOT}/.cache/windows-deps/install" CACHE PATH "Dependencies of the Windows build")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ZAM_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${ZAM_WINDOWS_DEPS}")

# Programs that need no DLL beside them: the C and C++ runtimes, winpthread
# and the dependencies are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ZAM_WINE wine)
if(ZAM_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ZAM_WINE}")
endif()
