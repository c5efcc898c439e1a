# Compile settings shared by every target of the project.
add_library(kcplot_settings INTERFACE)
add_library(kcplot::settings ALIAS kcplot_settings)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kcplot_settings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Wformat=2)
  # GCC 12 and 13 report out-of-bounds copies and null arguments inside std::vector growth and
  # assignment at -O2 and above that cannot happen (their bugs 107852 and 105329); the sanitizer
  # build checks bounds for real.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
    target_compile_options(kcplot_settings INTERFACE -Wno-array-bounds -Wno-stringop-overflow
                           -Wno-stringop-overread -Wno-nonnull)
  endif()
  if(KCPLOT_WARNINGS_AS_ERRORS)
    target_compile_options(kcplot_settings INTERFACE -Werror)
  endif()
  if(KCPLOT_SANITIZE)
    target_compile_options(kcplot_settings INTERFACE -fsanitize=address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(kcplot_settings INTERFACE -fsanitize=address,undefined)
  endif()
  if(KCPLOT_SANITIZE_THREAD)
    target_compile_options(kcplot_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(kcplot_settings INTERFACE -fsanitize=thread)
  endif()
endif()

# 32-bit x86: doubles are computed in SSE2 registers, as in the 64-bit builds and by the
# target's own compilers, not in the x87 unit's 80-bit registers, whose excess precision changes
# truncated results with the optimisation level (a colour channel of value * 255 one lower, an
# arc's point complexity one lower).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#if !defined(__i386__)\n#error not x86\n#endif\nint main() {}"
                            KCPLOT_TARGET_IS_X86_32)
  if(KCPLOT_TARGET_IS_X86_32)
    target_compile_options(kcplot_settings INTERFACE -msse2 -mfpmath=sse)
  endif()
endif()

# M_PI and its kin, which the C runtime of Windows declares only when asked.
if(WIN32)
  target_compile_definitions(kcplot_settings INTERFACE _USE_MATH_DEFINES)
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
