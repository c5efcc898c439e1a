# Compile settings shared by every target of the project.
add_library(kcplot_settings INTERFACE)
add_library(kcplot::settings ALIAS kcplot_settings)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kcplot_settings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Wformat=2)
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
