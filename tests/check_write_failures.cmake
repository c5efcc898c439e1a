# A write of the kcplot command that fails keeps the old file, says why in one line and ends
# with status 1 (run with -DKCPLOT=path -DWORK=dir [-DWITH_RENDER=ON]). A file-size limit stands
# in for a full disk: it fails the write part-way, as a full disk does, and needs no small file
# system; /dev/full fails every write.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Runs kcplot under `ulimit -f blocks` (512-byte blocks; "unlimited" for none).
function(run_limited blocks expected_code)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                          sh -c "ulimit -f ${blocks} && exec \"$0\" \"$@\"" "${KCPLOT}" ${ARGN}
                  WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL "${expected_code}")
    message(FATAL_ERROR "kcplot ${ARGN} (ulimit -f ${blocks}): status ${code}, expected "
                        "${expected_code}\n${out}${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_error pattern what)
  if(NOT err MATCHES "^kcplot: ${pattern}\n$")
    message(FATAL_ERROR "${what}: no one line matching \"kcplot: ${pattern}\" in:\n${err}")
  endif()
endfunction()

# Nothing in the directory but the files named.
function(expect_only what)
  file(GLOB left RELATIVE "${WORK}" "${WORK}/*" "${WORK}/.*")
  list(SORT left)
  set(wanted ${ARGN})
  list(SORT wanted)
  if(NOT "${left}" STREQUAL "${wanted}")
    message(FATAL_ERROR "${what}: the directory holds \"${left}\", expected \"${wanted}\"")
  endif()
endfunction()

function(expect_same a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${a}" "${WORK}/${b}"
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${what}: ${a} was changed")
  endif()
endfunction()

# The files the failures must not touch.
run_limited(unlimited 0 bench-sheet good.kcn 20000)
file(COPY_FILE "${WORK}/good.kcn" "${WORK}/sheet.kcn")
file(COPY_FILE "${WORK}/good.kcn" "${WORK}/bench.kcn")

# demo and bench-sheet (node streams) under a limit below their size: the old file stays.
run_limited(16 1 demo sheet.kcn)
expect_error("cannot write sheet.kcn: File too large" "demo under a size limit")
expect_same(good.kcn sheet.kcn "demo under a size limit")
run_limited(16 1 bench-sheet bench.kcn 20000)
expect_error("cannot write bench.kcn: File too large" "bench-sheet under a size limit")
expect_same(good.kcn bench.kcn "bench-sheet under a size limit")
expect_only("node streams under a size limit" bench.kcn good.kcn sheet.kcn)

# A directory, or a device that takes nothing, in place of OUT.
file(MAKE_DIRECTORY "${WORK}/dir.kcn")
run_limited(unlimited 1 demo dir.kcn)
expect_error("cannot write dir.kcn: Is a directory" "demo into a directory")
run_limited(unlimited 1 bench-sheet /dev/full 100)
expect_error("cannot write /dev/full: No space left on device" "bench-sheet into /dev/full")

if(WITH_RENDER)
  run_limited(unlimited 0 render good.kcn -o good.png --dpi 48)
  run_limited(unlimited 0 render good.kcn -o good.svg)
  foreach(kind png svg)
    file(COPY_FILE "${WORK}/good.${kind}" "${WORK}/old.${kind}")
    run_limited(4 1 render good.kcn -o old.${kind} --dpi 96)
    expect_error("cannot write old.${kind}: File too large" "render to ${kind} under a size limit")
    expect_same(good.${kind} old.${kind} "render to ${kind} under a size limit")

    file(MAKE_DIRECTORY "${WORK}/dir.${kind}")
    run_limited(unlimited 1 render good.kcn -o dir.${kind})
    expect_error("cannot write dir.${kind}: Is a directory" "render into a directory")
    file(CREATE_LINK /dev/full "${WORK}/full.${kind}" SYMBOLIC)
    run_limited(unlimited 1 render good.kcn -o full.${kind})
    expect_error("cannot write full.${kind}: No space left on device" "render into /dev/full")
  endforeach()
  expect_only("pictures that could not be written" bench.kcn dir.kcn dir.png dir.svg full.png
              full.svg good.kcn good.png good.svg old.png old.svg sheet.kcn)
endif()
