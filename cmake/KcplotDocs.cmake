# The API reference (target docs): Doxygen over the public headers. The build fails when Doxygen
# warns, so that the headers stay readable as a reference; the pages are installed with the
# documents under share/doc/kcplot when they have been built.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(KCPLOT_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${KCPLOT_DOCS_OUTPUT}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -DDOXYGEN=$<TARGET_FILE:Doxygen::doxygen>
            -DDOXYFILE=${KCPLOT_DOCS_OUTPUT}/Doxyfile -DWARNINGS=${KCPLOT_DOCS_OUTPUT}/warnings.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/KcplotRunDoxygen.cmake
    WORKING_DIRECTORY ${KCPLOT_DOCS_OUTPUT}
    COMMENT "Doxygen: the API reference in ${KCPLOT_DOCS_OUTPUT}/html"
    VERBATIM)
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "docs: Doxygen is not installed (KCPLOT_WITH_DOCS=1 scripts/deps.sh)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
