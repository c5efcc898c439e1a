# Runs the kcplot command's drawing as a user would (run with -DKCPLOT=path -DWORK=dir
# -DDATA=tests/data): the
# demo writes its sheet and picture, render draws a file to PNG, SVG and PDF, info summarises the
# triangles per level, and bad files and arguments give one line and the documented status.
include("${CMAKE_CURRENT_LIST_DIR}/command_test.cmake")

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
# cairo 1.16's SVG and PDF surfaces never free some surfaces of the patterns and masks they
# draw (the demo has hatches, tiles, images and masked fills), which a leak checker reports at
# exit: not ours to free.
set(PREFIX ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)
run(0 render sheet.kcn -o sheet.svg)
expect("${out}" "wrote sheet.svg: 841.9 x 595.3 pt, " "SVG summary in points")
file(READ "${WORK}/sheet.svg" svg LIMIT 200)
expect("${svg}" "<svg" "SVG output")
run(0 render sheet.kcn -o sheet.pdf)
set(PREFIX "")
expect("${out}" "wrote sheet.pdf: 841.9 x 595.3 pt, " "PDF summary in points")
file(READ "${WORK}/sheet.pdf" pdf LIMIT 5)
expect("${pdf}" "^%PDF-" "PDF output")

# Geometry brushes nested 4 deep, 100 squares a level: each tile is drawn once (a renderer that
# replays them paints 10^8 shapes), into SVG as recordings written once, with no warning.
run(0 bench-sheet nested.kcn --tiles 4 100)
expect("${out}" "wrote nested.kcn: 4 levels of 100 nested geometry-brush tiles" "nested tiles")
run(0 render nested.kcn -o nested.png)
expect("${err}" "^$" "nested tiles to PNG: no warning")
expect_png("${WORK}/nested.png")
set(PREFIX ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)
run(0 render nested.kcn -o nested.svg)
set(PREFIX "")
expect("${err}" "^$" "nested tiles to SVG: no warning")
file(READ "${WORK}/nested.svg" svg)
if(svg MATCHES "<image")
  message(FATAL_ERROR "nested tiles to SVG: a tile was drawn into pixels")
endif()
expect("${svg}" "<pattern" "nested tiles to SVG: tiles as patterns")
run(2 bench-sheet nested.kcn --tiles 9 100)

run(0 info sheet.kcn)
expect("${out}" "level low    \\( 8\\): [0-9]+ triangles[^\n]*, bounds \\(" "info summary")
expect("${out}" "level high   \\(64\\): [0-9]+ triangles" "info summary")
expect("${out}" "privilege 3, memory route, registered as \"RZTMP_[0-9]+\", draws with its face \"[^\"\n]+\""
       "info: the embedded font's registration and face")

file(WRITE "${WORK}/junk.kcn" "not a node stream")
run(1 render junk.kcn -o junk.png)
expect("${err}" "^kcplot: junk.kcn is not a node stream[^\n]+\n$" "unreadable file: one line")
run(1 info junk.kcn)
expect("${err}" "^kcplot: junk.kcn is not a node stream \\(it does not begin \"KCNS\"\\)\n$"
       "info, unreadable file: as render says it")
run(1 render missing.kcn -o missing.png)
expect("${err}" "^kcplot: cannot open missing.kcn: [^\n]+\n$" "missing file: one line")
run(1 info missing.kcn)
expect("${err}" "^kcplot: cannot open missing.kcn: [^\n]+\n$" "info, missing file: one line")
# Both commands read files through one reader with a cap: a device that never ends is no node
# stream after its first bytes, and a file larger than the cap is refused before it is read.
if(EXISTS /dev/zero)
  # ... and both say so in the same words.
  foreach(arguments "info;/dev/zero" "render;/dev/zero;-o;zero.png")
    run(1 ${arguments})
    expect("${err}" "^kcplot: /dev/zero is not a node stream \\(it does not begin \"KCNS\"\\)\n$"
           "${arguments}: one line")
  endforeach()
endif()
find_program(TRUNCATE truncate)
if(TRUNCATE)
  # A node-stream header, then a sparse gigabyte of zeros.
  string(ASCII 1 one)
  file(WRITE "${WORK}/huge.kcn" "KCNS${one}")
  execute_process(COMMAND ${TRUNCATE} -s 1073741825 "${WORK}/huge.kcn" RESULT_VARIABLE code)
  if(code EQUAL 0)
    foreach(arguments "info;huge.kcn" "render;huge.kcn;-o;huge.png")
      run(1 ${arguments})
      expect("${err}" "^kcplot: huge.kcn: 1073741825 bytes, more than the 1073741824 [^\n]+\n$"
             "${arguments}: a file past the cap, one line")
    endforeach()
  endif()
  file(REMOVE "${WORK}/huge.kcn")
endif()
run(1 render sheet.kcn -o sheet.bmp)
expect("${err}" "^kcplot: sheet.bmp: [^\n]+\n$" "unknown picture kind: one line")
run(2 render sheet.kcn)
run(2 render sheet.kcn -o x.png --lod extreme)
run(2 render sheet.kcn -o x.png --dpi 0)
run(2 render sheet.kcn -o x.png --colour red)

# Names from a file reach the terminal escaped: a class name holding escape sequences, and one
# holding a NUL, which no longer cuts the message short.
string(ASCII 27 escape)
foreach(name esc nul)
  run(1 info "${DATA}/class-name-${name}.kcn")
  string(FIND "${err}${out}" "${escape}" raw)
  if(NOT raw EQUAL -1)
    message(FATAL_ERROR "info class-name-${name}.kcn: a raw escape reached the terminal:\n${err}")
  endif()
endforeach()
run(1 info "${DATA}/class-name-esc.kcn")
expect("${err}" "class \"Kc\\\\x1b]0;owned\\\\x07\\\\x1b\\[2JName\", which this build does not know"
       "info: a class name with escape sequences")
run(1 info "${DATA}/class-name-nul.kcn")
expect("${err}" "class \"KcPl\\\\x00Hidden\", which this build does not know, was passed over\n$"
       "info: a class name with a NUL")
