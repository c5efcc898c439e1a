include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kcplot EXPORT kcplotTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kcplot include/kcutil include/kcogl include/kclinear
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/kcplot/KcPlVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kcplot)
# The reference renderer, the component render (kcplot::render): its own export set and a file
# that finds its cairo, GLU and fontconfig again (kcplotComponent-render.cmake), and its own
# pkg-config module. Another component is added the same way.
if(TARGET kcplot_render)
  install(TARGETS kcplot_render EXPORT kcplotRenderTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY include/kcplot_render DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT kcplotRenderTargets NAMESPACE kcplot:: FILE kcplotRenderTargets.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kcplot)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/kcplotComponent-render.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kcplot)
  set(KCPLOT_RENDER_PC_REQUIRES
      "cairo, cairo-ft, cairo-svg, cairo-pdf, cairo-png, fontconfig, freetype2, harfbuzz, glu")
  set(KCPLOT_PC_COMPONENTS render)
endif()
# The importers, kcplot::import: pugixml, zlib, libpng and libjpeg are found again by the
# package's configuration file.
if(TARGET kcplot_import)
  install(TARGETS kcplot_import EXPORT kcplotTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY include/kcplot_import DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(KCPLOT_WITH_IMPORT ON)
  list(APPEND KCPLOT_PC_COMPONENTS import)
else()
  set(KCPLOT_WITH_IMPORT OFF)
endif()
# The font-embedding module goes beside the library, where the library looks for it.
if(TARGET kct2embed)
  install(TARGETS kct2embed LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET kcplot_tool)
  install(TARGETS kcplot_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/kcplot.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT kcplotTargets NAMESPACE kcplot:: FILE kcplotTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kcplot)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kcplotConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kcplotConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kcplot)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kcplotConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kcplotConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kcplotConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kcplot)

# The prefix is found from the file's own place, so the package can be installed anywhere
# (cmake --install --prefix) and still describe itself rightly.
file(RELATIVE_PATH KCPLOT_PC_UP "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" KCPLOT_PC_UP "${KCPLOT_PC_UP}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kcplot.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kcplot.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kcplot.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(component IN LISTS KCPLOT_PC_COMPONENTS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kcplot-${component}.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/kcplot-${component}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kcplot-${component}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Documents: the README, the licence, the changes, docs/*.md, and the API reference when the
# docs target has built it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB kcplot_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${kcplot_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
