# Runs the kcplot command's SVG import as a user would (run with -DKCPLOT=path -DWORK=dir
# -DDATA=dir): import writes a node-stream file that info reads, render draws SVG files at a
# size in pixels, what is left out is listed on stderr, and bad documents and arguments give
# one line and the documented status.
include("${CMAKE_CURRENT_LIST_DIR}/command_test.cmake")

run(0 import "${DATA}/shapes.svg" -o shapes.kcn)
expect("${out}" "wrote shapes.kcn: 200 x 100 pixels, 4 paths, 0 texts, 4 core shapes" "import")
run(0 info shapes.kcn)
expect("${out}" "KcPlPaperStyle" "info of an imported file")
expect("${out}" "KcPlArcSegment" "info shows the arc")
expect("${out}" "level high" "info's geometry summary")

run(0 render "${DATA}/structure.svg" -o structure.png --width 256)
expect("${out}" "wrote structure.png: 256 x 171 pixels" "render --width")
run(0 render "${DATA}/structure.svg" -o tall.png --height 40)
expect("${out}" "wrote tall.png: 60 x 40 pixels" "render --height")
run(0 render shapes.kcn -o shapes.png --width 100)
expect("${out}" "wrote shapes.png: 100 x 50 pixels" "render --width of a node-stream file")

file(WRITE "${WORK}/filtered.svg"
     "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><filter id='f'/>"
     "<rect width='5' height='5' filter='url(#f)'/><circle r='2' filter='url(#f)'/>"
     "<script>x</script></svg>")
run(0 import filtered.svg -o filtered.kcn)
expect("${err}" "filtered.svg: not represented: filter \\(2\\)\n" "the filters listed")
expect("${err}" "not represented: script \\(1\\)\n" "the script listed")

file(WRITE "${WORK}/huge.svg" "<svg xmlns='http://www.w3.org/2000/svg' width='1e9' height='1'/>")
run(1 import huge.svg -o huge.kcn)
expect("${err}" "^kcplot: huge.svg: the document's size .* passes the limit" "a huge document")
if(EXISTS "${WORK}/huge.kcn")
  message(FATAL_ERROR "a refused import left a file")
endif()
file(WRITE "${WORK}/broken.svg" "<svg><g></svg>")
run(1 render broken.svg -o broken.png)
expect("${err}" "broken.svg: not well-formed XML" "a broken document")
# A missing file reads as in every command: one line with the system's cause.
foreach(arguments "import;missing.svg;-o;missing.kcn" "render;missing.svg;-o;missing.png")
  run(1 ${arguments})
  expect("${err}" "^kcplot: cannot open missing.svg: No such file or directory\n$"
         "${arguments}: a missing file")
endforeach()
run(2 import shapes.kcn)
run(2 render "${DATA}/shapes.svg" -o x.png --width 10 --height 10)
run(2 render "${DATA}/shapes.svg" -o x.png --width 0)
