# The kcplot command's command line (run with -DKCPLOT=path -DWORK=dir -DPYTHON=path or empty
# -DWITH_RENDER=ON|OFF -DWITH_IMPORT=ON|OFF): each subcommand answers --help without doing
# anything, takes -o FILE and --output=FILE alike, refuses what it does not know with status 2
# and one line, reports the same fault in the same words, and `info --json` is JSON.
include("${CMAKE_CURRENT_LIST_DIR}/command_test.cmake")

set(commands demo info bench-sheet)
if(WITH_IMPORT)
  list(APPEND commands import)
endif()
if(WITH_RENDER)
  list(APPEND commands render)
endif()

# --help, -h and `help COMMAND`: the subcommand's usage on stdout, status 0, and nothing
# written (demo once wrote files named --help and --help.png).
foreach(command ${commands})
  foreach(form "${command},--help" "${command},-h" "help,${command}" "${command},x.kcn,--help")
    string(REPLACE "," ";" form "${form}")
    run(0 ${form})
    expect("${out}" "^usage: kcplot ${command} " "${form}: usage")
    expect("${err}" "^$" "${form}: quiet")
  endforeach()
endforeach()
file(GLOB left RELATIVE "${WORK}" "${WORK}/*")
if(left)
  message(FATAL_ERROR "--help wrote files: ${left}")
endif()
run(0 --help)
foreach(command ${commands})
  expect("${out}" "\n  kcplot ${command} " "the overview names ${command}")
endforeach()
run(0 --version)
expect("${out}" "^kcplot [0-9]+\\.[0-9]+\\.[0-9]+\n$" "--version")

# Refusals: status 2 and one line naming the subcommand and what was wrong.
set(refusals
  "demo,--bogus|^kcplot: demo: unknown option --bogus "
  "demo,-x|^kcplot: demo: unknown option -x "
  "demo,-o|^kcplot: demo: -o needs a value\n$"
  "demo,a.kcn,b.kcn|^kcplot: demo: unexpected argument b.kcn\n$"
  "info,--output=x|^kcplot: info: unknown option --output "
  "info|^kcplot: info: needs a FILE\n$"
  "bench-sheet,--points|^kcplot: bench-sheet: unknown option --points "
  "bench-sheet,x.kcn,--tiles,4|^kcplot: bench-sheet: --tiles needs LEVELS and SHAPES\n$"
  "bench-sheet,x.kcn,0|^kcplot: bench-sheet: takes a number of points"
  "bogus|^kcplot: unknown command bogus\n"
  "--bogus|^kcplot: unknown option --bogus\n")
if(WITH_IMPORT)
  list(APPEND refusals "import,a.svg,--colour=red|^kcplot: import: unknown option --colour "
                       "import,a.svg|^kcplot: import: needs an SVG FILE and -o OUT.kcn\n$")
endif()
if(WITH_RENDER)
  list(APPEND refusals "render,a.kcn,-o,a.png,--colour,red|^kcplot: render: unknown option --colour "
                       "render,a.kcn,--output|^kcplot: render: --output needs a value\n$"
                       "render,a.kcn,-o,a.png,--lod=extreme|^kcplot: render: --lod takes low")
endif()
foreach(case ${refusals})
  # ARGUMENTS|PATTERN, the arguments separated by commas.
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} parts)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 pattern)
  string(REPLACE "," ";" parts "${parts}")
  run(2 ${parts})
  expect("${err}" "${pattern}" "${parts}")
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines count)
  if(NOT parts STREQUAL "bogus" AND NOT parts STREQUAL "--bogus" AND NOT count EQUAL 1)
    message(FATAL_ERROR "${parts}: more than one line:\n${err}")
  endif()
endforeach()

# -o FILE, -oFILE, --output FILE and --output=FILE are one option; options may follow operands.
foreach(form "-o,a.kcn" "-ob.kcn" "--output,c.kcn" "--output=d.kcn")
  string(REPLACE "," ";" form "${form}")
  run(0 bench-sheet ${form} 100)
endforeach()
foreach(name a b c d)
  if(NOT EXISTS "${WORK}/${name}.kcn")
    message(FATAL_ERROR "bench-sheet did not write ${name}.kcn")
  endif()
endforeach()
run(0 bench-sheet --tiles e.kcn 2 3)
expect("${out}" "^wrote e.kcn: 2 levels of 3 nested" "--tiles before the operands")
run(0 demo --output=sheet.kcn)
expect("${out}" "wrote sheet.kcn" "demo --output=")
if(WITH_RENDER)
  run(0 render --lod=low sheet.kcn --dpi=48 --output=small.png)
  expect("${out}" "^wrote small.png: 562 x 397 pixels" "render with --name=value options")
endif()

# A missing file, a directory to read and a file that cannot be written read the same in
# every subcommand: one line, with the system's cause.
set(readers "info,missing.kcn")
if(WITH_RENDER)
  list(APPEND readers "render,missing.kcn,-o,x.png")
endif()
foreach(arguments ${readers})
  string(REPLACE "," ";" arguments "${arguments}")
  run(1 ${arguments})
  expect("${err}" "^kcplot: cannot open missing.kcn: No such file or directory\n$"
         "${arguments}: a missing file")
endforeach()
if(NOT WIN32 AND NOT CMAKE_HOST_WIN32)
  file(MAKE_DIRECTORY "${WORK}/dir.kcn")
  set(writers "demo,dir.kcn" "bench-sheet,dir.kcn,100" "bench-sheet,dir.kcn,--tiles,1,1")
  if(WITH_IMPORT)
    file(WRITE "${WORK}/one.svg" "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>")
    list(APPEND writers "import,one.svg,-o,dir.kcn")
  endif()
  foreach(arguments ${writers})
    string(REPLACE "," ";" arguments "${arguments}")
    run(1 ${arguments})
    expect("${err}" "^kcplot: cannot write dir.kcn: Is a directory\n$"
           "${arguments}: a directory in place of the output")
  endforeach()
endif()

# info names the paper's units, and --json holds the same tree and figures.
run(0 info sheet.kcn)
expect("${out}" "KcPlPaperStyle  [^\n]*297 x 210 millimetres" "info: units by name")
run(0 info --json sheet.kcn)
file(WRITE "${WORK}/sheet.json" "${out}")
if(PYTHON)
  set(check [=[
import json, sys
d = json.load(open(sys.argv[1]))
assert d["file"] == "sheet.kcn" and d["clean"] and d["ends_at_record_boundary"], d.keys()
assert d["records_read"] == 2 == len(d["records"])
paper, resource = d["records"]
assert paper["class"] == "KcPlPaperStyle", paper
assert "297 x 210 millimetres" in paper["values"], paper["values"]
assert resource["class"] == "KcPlResource" and len(resource["children"]) == 18
ids, again = set(), set()
def walk(node):
    if node is None:
        return
    if "id" in node:
        (again if node.get("again") else ids).add(node["id"])
    for child in node.get("children", []):
        walk(child)
for record in d["records"]:
    walk(record)
assert ids and again <= ids, (ids, again)
if sys.argv[2] == "ON":
    levels = d["geometry"]["levels"]
    assert d["geometry"]["core_shapes"] == 18
    assert [l["level"] for l in levels] == ["low", "medium", "high"], levels
    assert 0 < levels[0]["triangles"] < levels[2]["triangles"], levels
    assert len(levels[0]["bounds"]) == 4
]=])
  file(WRITE "${WORK}/check_json.py" "${check}")
  execute_process(COMMAND "${PYTHON}" "${WORK}/check_json.py" "${WORK}/sheet.json" "${WITH_RENDER}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE py_out ERROR_VARIABLE py_err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "info --json: ${py_out}${py_err}\n${out}")
  endif()
endif()
# Names from the file are escaped in JSON as on the terminal; a damaged file still gives JSON.
if(PYTHON AND DATA)
  run(1 info --json "${DATA}/class-name-esc.kcn")
  file(WRITE "${WORK}/esc.json" "${out}")
  execute_process(COMMAND "${PYTHON}" -c
                  "import json,sys; d=json.load(open(sys.argv[1])); assert not d['clean']"
                  "${WORK}/esc.json" RESULT_VARIABLE code ERROR_VARIABLE py_err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "info --json of a damaged file: ${py_err}\n${out}")
  endif()
endif()
