# Writes the module-definition file of kcplot.dll (run with cmake -P). Two kinds of symbols are
# listed beside those the library marks with __declspec(dllexport):
#   - every global symbol of the host layers (static archives linked whole into the DLL, which
#     exports them in place of the host's own libraries, as the shared object does elsewhere),
#     except the C++ runtime's instantiations;
#   - the members of the exported instantiations of KcUAutoRefPtr<T> and KcURefPtrVector<T>
#     found in the library's objects: their members are inline, and GCC exports no inline member
#     of a template instantiation, whatever its attribute.
# Data symbols are marked DATA, so that the import library offers them only through __imp_
# pointers (hosts reach them by auto-import).
#
# Arguments: -DNM=<nm> -DARCHIVES=<a;b> -DOBJECTS=<o;p> -DOUTPUT=<file.def>
#            -DLEADING_UNDERSCORE=ON|OFF (i686 decorates C and C++ names with one underscore)
cmake_minimum_required(VERSION 3.25)
foreach(var NM OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "KcplotWindowsExports.cmake: ${var} is not set")
  endif()
endforeach()

# Appends "mangled<TAB>kind" for each defined global symbol of the files whose demangled name
# passes the filter (ARCHIVE: anything but the C++ runtime's; TEMPLATES: the reference-holding
# templates only).
function(kcplot_collect files filter out_var)
  set(result "${${out_var}}")
  foreach(file IN LISTS files)
    if(file STREQUAL "")
      continue()
    endif()
    execute_process(COMMAND ${NM} -g --defined-only ${file} OUTPUT_VARIABLE raw RESULT_VARIABLE rc1)
    execute_process(COMMAND ${NM} -g --defined-only -C ${file} OUTPUT_VARIABLE demangled
                    RESULT_VARIABLE rc2)
    if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
      message(FATAL_ERROR "${NM} failed on ${file}")
    endif()
    string(REPLACE ";" "\\;" raw "${raw}")
    string(REPLACE ";" "\\;" demangled "${demangled}")
    string(REPLACE "\n" ";" raw_lines "${raw}")
    string(REPLACE "\n" ";" demangled_lines "${demangled}")
    list(LENGTH raw_lines count)
    list(LENGTH demangled_lines count2)
    if(NOT count EQUAL count2)
      message(FATAL_ERROR "nm listed ${file} differently with and without -C")
    endif()
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET raw_lines ${i} line)
      list(GET demangled_lines ${i} pretty)
      if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
        continue()
      endif()
      set(kind "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      if(NOT pretty MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        continue()
      endif()
      set(pretty "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "\\(.*$" "" head "${pretty}")
      if(filter STREQUAL "TEMPLATES")
        # Members only: not a function template that merely returns one.
        if(NOT head MATCHES "^(KcUAutoRefPtr|KcURefPtrVector)<" OR head MATCHES ">[*&]* ")
          continue()
        endif()
      elseif(head MATCHES "^__" OR head MATCHES "^v?(s|f|sn)?printf$|^v?(s|f)?scanf$")
        continue() # the C runtime's inline wrappers
      endif()
      # The C++ runtime's own (std::, __gnu_cxx::, __cxxabiv1::) by their mangled prefix,
      # and the global placement operators of <new>.
      if(name MATCHES "^_*_ZZ?(N|NK|T[VIS]|TH|TW|GV)?(S[tabsiod]|9__gnu_cxx|10__cxxabiv1)" OR
         name MATCHES "^_*_Z(nw|na|dl|da)")
        continue()
      endif()
      if(LEADING_UNDERSCORE)
        if(NOT name MATCHES "^_")
          continue()
        endif()
        string(SUBSTRING "${name}" 1 -1 name)
      endif()
      # Runtime and linker helpers of the archives are not the host's interface.
      if(name MATCHES "^[._]" AND NOT name MATCHES "^_Z")
        continue()
      endif()
      if(kind MATCHES "[TtIi]")
        list(APPEND result "${name}")
      else()
        list(APPEND result "${name} DATA")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

set(exports "")
kcplot_collect("${ARCHIVES}" ARCHIVE exports)
kcplot_collect("${OBJECTS}" TEMPLATES exports)
list(REMOVE_DUPLICATES exports)
list(SORT exports)
string(REPLACE ";" "\n  " body "${exports}")
file(WRITE "${OUTPUT}.tmp" "EXPORTS\n  ${body}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
