# 32-bit Windows, cross-built on Debian with MinGW-w64 (g++-mingw-w64-i686): the library's own
# target, a DLL with its import library on the real GDI, kernel and font-embedding services.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KCPLOT_MINGW_PREFIX i686-w64-mingw32)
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
# The suites run under wine's 32-bit loader when wine32 is installed (Debian puts it outside the
# PATH; wine64 alone runs no 32-bit programs).
find_program(KCPLOT_WINE32 NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(KCPLOT_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KCPLOT_WINE32})
endif()
