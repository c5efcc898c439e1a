# The component render (kcplot::render): the reference renderer, a static library whose cairo,
# GLU and fontconfig are found through pkg-config. Without them the component is not found and
# kcplot::kcplot is still given.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT TARGET PkgConfig::KCPLOT_RENDER_DEPS)
  pkg_check_modules(KCPLOT_RENDER_DEPS QUIET IMPORTED_TARGET
                    cairo cairo-ft cairo-svg cairo-pdf cairo-png fontconfig freetype2 harfbuzz glu)
endif()
if(TARGET PkgConfig::KCPLOT_RENDER_DEPS)
  include("${CMAKE_CURRENT_LIST_DIR}/kcplotRenderTargets.cmake")
  set(kcplot_render_FOUND TRUE)
else()
  set(kcplot_render_FOUND FALSE)
  set(kcplot_render_NOT_FOUND_MESSAGE
      "kcplot::render needs cairo, cairo-ft, cairo-svg, cairo-pdf, cairo-png, fontconfig, freetype2, harfbuzz and glu (pkg-config)")
endif()
