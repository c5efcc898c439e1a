# Compile settings shared by every target of the project.
add_library(kcplot_settings INTERFACE)
add_library(kcplot::settings ALIAS kcplot_settings)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kcplot_settings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Wformat=2)
  # GCC 12 and 13 report out-of-bounds copies inside std::vector growth at -O2 and above that
  # cannot happen (their bugs 107852 and 105329); the sanitizer build checks bounds for real.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
    target_compile_options(kcplot_settings INTERFACE -Wno-array-bounds -Wno-stringop-overflow
                           -Wno-stringop-overread)
  endif()
  if(KCPLOT_WARNINGS_AS_ERRORS)
    target_compile_options(kcplot_settings INTERFACE -Werror)
  endif()
  if(KCPLOT_SANITIZE)
    target_compile_options(kcplot_settings INTERFACE -fsanitize=address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(kcplot_settings INTERFACE -fsanitize=address,undefined)
  endif()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
