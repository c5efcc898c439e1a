# Runs an example (-DPROGRAM, its arguments in -DARGS separated by commas, run in -DWORK) that draws -DOUTPUT, then
# compares that picture with -DREFERENCE through -DCOMPARE. With -DUPDATE=ON the picture
# becomes the reference instead (after a deliberate change of an example).
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "," ";" args "${ARGS}")
execute_process(COMMAND "${PROGRAM}" ${args} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc})")
endif()
if(UPDATE)
  file(COPY_FILE "${WORK}/${OUTPUT}" "${REFERENCE}")
  message(STATUS "updated ${REFERENCE}")
  return()
endif()
execute_process(COMMAND "${COMPARE}" "${WORK}/${OUTPUT}" "${REFERENCE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WORK}/${OUTPUT} does not match ${REFERENCE}")
endif()
