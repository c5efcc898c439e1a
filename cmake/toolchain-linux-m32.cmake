# 32-bit x86 Linux on a 64-bit Debian host (g++-multilib and the :i386 -dev packages): the
# library's own sizes, pointers and long are 32 bits, as on its target.
# The system is not named: the 64-bit host runs the 32-bit programs, so this is no cross build
# and the suites are discovered and run as usual.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Libraries, CMake packages (GTest) and pkg-config files of the i386 architecture.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
