# Runs the kcplot command's drawing as a user would (run with -DKCPLOT=path -DWORK=dir): the
# demo writes its sheet and picture, render draws a file to PNG and SVG, info summarises the
# triangles per level, and bad files and arguments give one line and the documented status.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run expected_code)
  execute_process(COMMAND ${PREFIX} "${KCPLOT}" ${ARGN} WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "kcplot ${ARGN}: status ${code}, expected ${expected_code}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for \"${pattern}\" in:\n${text}")
  endif()
endfunction()

function(expect_png path)
  file(READ "${path}" head LIMIT 8 HEX)
  if(NOT head STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "${path} is no PNG file")
  endif()
endfunction()

run(0 demo sheet.kcn)
expect("${out}" "wrote sheet.png: 1123 x 794 pixels" "demo")
expect_png("${WORK}/sheet.png")

run(0 render sheet.kcn -o small.png --lod low --dpi 48)
expect("${out}" "wrote small.png: 562 x 397 pixels" "render at 48 dpi")
expect_png("${WORK}/small.png")
# cairo 1.16's SVG surface never frees the recording surfaces of the patterns it draws (the
# demo has hatches, tiles and images), which a leak checker reports at exit: not ours to free.
set(PREFIX ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)
run(0 render sheet.kcn -o sheet.svg)
set(PREFIX "")
file(READ "${WORK}/sheet.svg" svg LIMIT 200)
expect("${svg}" "<svg" "SVG output")

run(0 info sheet.kcn)
expect("${out}" "level low    \\( 8\\): [0-9]+ triangles[^\n]*, bounds \\(" "info summary")
expect("${out}" "level high   \\(64\\): [0-9]+ triangles" "info summary")
expect("${out}" "privilege 3, memory route, registered as \"RZTMP_[0-9]+\", draws with its face \"[^\"\n]+\""
       "info: the embedded font's registration and face")

file(WRITE "${WORK}/junk.kcn" "not a node stream")
run(1 render junk.kcn -o junk.png)
expect("${err}" "^kcplot: junk.kcn is not a node stream[^\n]+\n$" "unreadable file: one line")
run(1 render missing.kcn -o missing.png)
expect("${err}" "^kcplot: cannot read missing.kcn\n$" "missing file: one line")
run(1 render sheet.kcn -o sheet.bmp)
expect("${err}" "^kcplot: sheet.bmp: [^\n]+\n$" "unknown picture kind: one line")
run(2 render sheet.kcn)
run(2 render sheet.kcn -o x.png --lod extreme)
run(2 render sheet.kcn -o x.png --dpi 0)
run(2 render sheet.kcn -o x.png --colour red)
