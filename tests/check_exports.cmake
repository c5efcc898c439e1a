# Checks the dynamic symbol table of the shared library (run with -DLIBRARY=path).
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(expected
  "KcPlDB::Initialise" "KcPlColor::Set" "KcPlTransform::GetClassInfo"
  "KcPlSolidColorBrush::KcOglCreateStub" "KcPlVertexColorBrush::Initialise"
  "KcPlBrush::operator==" "KcUAutoRefPtr<KcPlBrush>::SetPtr"
  "KcPlPathFigure::GetBounds" "KcURefPtrVector<KcPlPathFigure>::PushBack"
  "KcPlPathFigureStyle::Initialise" "KcPlPathStreamStyle::Initialise"
  "KcOglNode::ReadChecked" "KcUMemory::Alloc" "KcUWriteStream::WriteFloat")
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
