# Checks the dynamic symbol table of the shared library (run with -DLIBRARY=path, and -DNM or
# -DOBJDUMP for the tools of a cross toolchain). A DLL's export table is read with objdump and
# demangled with the c++filt beside it.
if(LIBRARY MATCHES "\\.dll$")
  if(NOT OBJDUMP)
    find_program(OBJDUMP objdump REQUIRED)
  endif()
  get_filename_component(tool_dir "${OBJDUMP}" DIRECTORY)
  get_filename_component(tool_name "${OBJDUMP}" NAME)
  string(REPLACE "objdump" "c++filt" tool_name "${tool_name}")
  set(CXXFILT "${tool_dir}/${tool_name}")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  # The name pointer table: "\t[   n] name" lines after its heading.
  string(FIND "${table}" "[Ordinal/Name Pointer] Table" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} has no export names")
  endif()
  string(SUBSTRING "${table}" ${at} -1 table)
  string(FIND "${table}" "\n\n" end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${table}" 0 ${end} table)
  endif()
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" entry "${entry}")
    string(APPEND names "${entry}\n")
  endforeach()
  get_filename_component(library_dir "${LIBRARY}" DIRECTORY)
  set(names_file "${library_dir}/kcplot_exports.txt")
  file(WRITE "${names_file}" "${names}")
  # -n: the names carry no leading underscore, whatever the target's convention.
  execute_process(COMMAND ${CXXFILT} -n INPUT_FILE "${names_file}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed")
  endif()
else()
  if(NOT NM)
    find_program(NM nm REQUIRED)
  endif()
  execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
endif()
set(expected
  "KcPlDB::Initialise" "KcPlColor::Set" "KcPlTransform::GetClassInfo"
  "KcPlSolidColorBrush::KcOglCreateStub" "KcPlVertexColorBrush::Initialise"
  "KcPlBrush::operator==" "KcUAutoRefPtr<KcPlBrush>::SetPtr"
  "KcPlPathFigure::GetBounds" "KcURefPtrVector<KcPlPathFigure>::PushBack"
  "KcPlPathFigureStyle::Initialise" "KcPlPathStreamStyle::Initialise"
  "KcOglNode::ReadChecked" "KcUMemory::Alloc" "KcUWriteStream::WriteFloat"
  "KcPlGeometryStream::operator new" "KcPlPath::operator new")
foreach(name IN LISTS expected)
  string(FIND "${symbols}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the shared library does not export ${name}")
  endif()
endforeach()
foreach(name IN ITEMS "KcPlCacheManager::" "KcPlRegisterGroupChain")
  string(FIND "${symbols}" "${name}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the shared library exports an internal name: ${name}")
  endif()
endforeach()
message(STATUS "exports ok")
