# 64-bit Windows, cross-built on Debian with MinGW-w64 (g++-mingw-w64-x86-64): the same DLL,
# host layers and programs as the 32-bit form, for running the suites under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KCPLOT_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: the C++ runtime's std::mutex and std::thread need it.
find_program(CMAKE_CXX_COMPILER NAMES ${KCPLOT_MINGW_PREFIX}-g++-posix ${KCPLOT_MINGW_PREFIX}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KCPLOT_MINGW_PREFIX}-gcc-posix ${KCPLOT_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${KCPLOT_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KCPLOT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C and C++ runtimes are linked in, so that kcplot.dll and the programs need no MinGW DLLs
# beside them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
# The suites run under wine64 when it is installed (Debian puts it outside the PATH).
find_program(KCPLOT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(KCPLOT_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KCPLOT_WINE64})
endif()
