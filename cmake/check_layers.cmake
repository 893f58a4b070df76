# Who may include whom: reads every #include of every source file under ROOT
# and fails on an include of one of our folders that the including folder's
# layer may not see.
#   cmake -DROOT=<source dir> [-DREPORT=<file>] -P check_layers.cmake
# Each finding is printed as "<file>: <include> (<folder> may include:
# <folders>)".  A quoted include must name its folder ("engine/comp.h"), since
# a bare name found beside the includer would pass by the table unseen; ".."
# in an include is refused for the same reason.  A top-level folder that holds
# sources but is in neither list below fails too, so a new module must be
# given its place here first.  REPORT: a file that receives the findings, one
# a line, for the checker's own test.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -P check_layers.cmake")
endif()

# Layered folders and what each may include besides itself.  include/ holds the
# public C header, which anyone may include and which includes nothing of ours.
set(layer_platform "")
set(layer_engine "")
set(layer_io platform engine)
set(layer_library io engine platform)
set(layer_api library io engine platform)
set(layer_cli library io platform)
set(layer_include "")
set(layered platform engine io library api cli include)
# Folders free to include anything; folders that hold no sources of ours.
set(free tests fuzz bench examples)
set(ignored cmake scripts samples corpus .git .ci)

set(ours ${layered})
set(source_globs *.h *.hh *.hpp *.c *.cc *.cpp *.cxx *.inc *.ipp)

set(findings "")
file(GLOB tops RELATIVE ${ROOT} ${ROOT}/*)
foreach(top IN LISTS tops)
  if(NOT IS_DIRECTORY ${ROOT}/${top} OR top IN_LIST ignored OR top IN_LIST free OR top MATCHES "^build")
    continue()
  endif()
  set(globs "")
  foreach(g IN LISTS source_globs)
    list(APPEND globs ${ROOT}/${top}/${g})
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${globs})
  if(NOT files)
    continue()
  endif()
  if(NOT top IN_LIST layered)
    list(APPEND findings "${top}/: a folder with sources that has no place in the layers")
    continue()
  endif()
  set(allowed ${top} include ${layer_${top}})
  string(REPLACE ";" " " allowed_text "${allowed}")
  foreach(f IN LISTS files)
    file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
        continue()
      endif()
      set(quote "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      string(REGEX MATCH "^[^/]+" first "${path}")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND findings "${f}: ${path} (a path with ..)")
      elseif(quote STREQUAL "\"" AND NOT path MATCHES "/")
        list(APPEND findings "${f}: ${path} (no folder named)")
      elseif(first IN_LIST ours AND NOT first IN_LIST allowed)
        list(APPEND findings "${f}: ${path} (${top} may include: ${allowed_text})")
      elseif(quote STREQUAL "\"" AND NOT first IN_LIST ours)
        list(APPEND findings "${f}: ${path} (not a folder of ours)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(DEFINED REPORT)
  string(REPLACE ";" "\n" text "${findings}")
  file(WRITE ${REPORT} "${text}\n")
endif()
if(findings)
  list(LENGTH findings count)
  string(REPLACE ";" "\n  " text "${findings}")
  message(FATAL_ERROR "${count} include(s) across the layers:\n  ${text}")
endif()
