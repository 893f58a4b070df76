# Writes vond.html: page.html with its style, its script, the worker's
# script (the core, then worker.js) and the zip writer put in at their marks.
# Scripts are inlined, so each "</script" inside them is written "<\/script",
# which means the same to JavaScript and does not end the element.
# cmake -DSRC=web -DCORE=vond_core.js -DFFLATE=index.js -DVERSION=1.0.0 -DOUT=vond.html -P assemble.cmake
cmake_minimum_required(VERSION 3.25)  # @VAR@ is no variable reference

function(read_script path var)
  file(READ ${path} text)
  string(REPLACE "</script" "<\\/script" text "${text}")
  string(REPLACE "</SCRIPT" "<\\/SCRIPT" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${SRC}/page.html page)
file(READ ${SRC}/page.css style)
read_script(${SRC}/page.js script)
read_script(${CORE} core)
read_script(${SRC}/worker.js worker)
read_script(${FFLATE} fflate)
foreach(mark IN ITEMS STYLE SCRIPT FFLATE VERSION WORKER)
  string(FIND "${page}" "@${mark}@" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "page.html has no @${mark}@")
  endif()
endforeach()
# The core's text is large and holds '@' signs of its own: it goes in last,
# by plain replacement of its mark.
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
string(REPLACE "@FFLATE@" "${fflate}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@WORKER@" "${core}\n${worker}" page "${page}")
file(WRITE ${OUT} "${page}")
