# Who may include whom: reads every #include of every source file of ours
# under ROOT and fails on an include of one of our folders that the including
# folder's layer may not see.
#   cmake -DROOT=<source dir> [-DREPORT=<file>] -P check_layers.cmake
# Each finding is printed as "<file>: <include> (<folder> may include:
# <folders>)".  Code of one system belongs in platform/ (each system's
# backend there is chosen by CMake): a system's own header (<unistd.h>,
# <windows.h>...) in engine/, io/ or library/, and a test of which system
# this is (#ifdef _WIN32, __linux__...) in those or api/, fail too.  A quoted include must name its folder ("engine/comp.h"), since
# a bare name found beside the includer would pass by the table unseen; ".."
# in an include is refused for the same reason.  A top-level folder that holds
# sources but is in neither list below fails too, so a new module must be
# given its place here first.  REPORT: a file that receives the findings, one
# a line, for the checker's own test.
#
# The files of ours: where ROOT is the top of a git work tree, the files git
# tracks there, so that no build folder, whatever its name, and nothing else
# that is not part of the project is read (a new file counts once it is
# added).  Elsewhere (a source tarball, ROOT inside another project's work
# tree, no git, or a work tree that git refuses to read for its owner) every
# file under ROOT, less the CMake build folders in it: a folder that holds a
# CMakeCache.txt, and CMake's own CMakeFiles folders, which an in-source build
# puts beside the sources.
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
set(layer_python library io engine platform)
set(layer_web library io platform)
set(layer_include "")
set(layered platform engine io library api cli python web include)
# Folders free to include anything; folders that hold no sources of ours.
set(free tests fuzz bench examples)
set(ignored cmake scripts samples corpus .git .ci)

set(ours ${layered})
# Folders that hold no code of one system, and what betrays such code.
set(portable engine io library api)
set(system_headers_refused engine io library)
set(system_header_regex "^(unistd|fcntl|dirent|windows|io|direct|pthread|sched|signal)\\.h$|^sys/")
set(system_test_regex "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|__EMSCRIPTEN__|__MINGW32__|_MSC_VER)")
set(source_extensions h hh hpp c cc cpp cxx inc ipp)
list(JOIN source_extensions "|" source_regex)
set(source_regex "\\.(${source_regex})$")

# The files of ours, relative to ROOT (see the top of this file).
set(listed NO)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${ROOT} rev-parse --show-toplevel
                  RESULT_VARIABLE rc OUTPUT_VARIABLE git_top ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH ${ROOT} root_real)
  if(rc EQUAL 0 AND git_top STREQUAL root_real)
    execute_process(COMMAND ${GIT} -C ${ROOT} -c core.quotePath=false ls-files
                    RESULT_VARIABLE rc OUTPUT_VARIABLE tracked ERROR_QUIET)
    if(rc EQUAL 0)
      string(REPLACE "\n" ";" all_files "${tracked}")
      set(listed "the files git tracks")
    endif()
  endif()
endif()
if(NOT listed)
  set(globs "")
  foreach(e IN LISTS source_extensions)
    list(APPEND globs ${ROOT}/*.${e})
  endforeach()
  file(GLOB_RECURSE all_files RELATIVE ${ROOT} ${globs})
  file(GLOB_RECURSE caches RELATIVE ${ROOT} ${ROOT}/CMakeCache.txt)
  set(build_dirs "")
  foreach(c IN LISTS caches)
    get_filename_component(d ${c} DIRECTORY)
    if(d)  # a cache at ROOT itself is an in-source build: its sources stay ours
      list(APPEND build_dirs "${d}/")
    endif()
  endforeach()
  set(kept "")
  foreach(f IN LISTS all_files)
    set(in_build NO)
    foreach(d IN LISTS build_dirs)
      string(FIND "${f}" "${d}" at)
      if(at EQUAL 0)
        set(in_build YES)
        break()
      endif()
    endforeach()
    if(NOT in_build AND NOT f MATCHES "(^|/)CMakeFiles/")
      list(APPEND kept "${f}")
    endif()
  endforeach()
  set(all_files ${kept})
  set(listed "every file but the CMake build folders (git lists no work tree at ROOT)")
endif()
message(STATUS "layer check of ${ROOT}: ${listed}")

# Source files by top-level folder; a file at ROOT itself belongs to no layer.
set(tops "")
foreach(f IN LISTS all_files)
  # (the top-level test comes last: its CMAKE_MATCH_1 is the one used)
  if(f MATCHES "${source_regex}" AND EXISTS ${ROOT}/${f} AND f MATCHES "^([^/]+)/")
    set(top "${CMAKE_MATCH_1}")
    list(APPEND tops "${top}")
    list(APPEND "files_of_${top}" "${f}")
  endif()
endforeach()
list(REMOVE_DUPLICATES tops)
list(SORT tops)

set(findings "")
foreach(top IN LISTS tops)
  if(top IN_LIST ignored OR top IN_LIST free)
    continue()
  endif()
  set(files ${files_of_${top}})
  if(NOT top IN_LIST layered)
    list(APPEND findings "${top}/: a folder with sources that has no place in the layers")
    continue()
  endif()
  set(allowed ${top} include ${layer_${top}})
  string(REPLACE ";" " " allowed_text "${allowed}")
  foreach(f IN LISTS files)
    if(top IN_LIST portable)
      file(STRINGS ${ROOT}/${f} tests REGEX "${system_test_regex}")
      foreach(line IN LISTS tests)
        string(STRIP "${line}" line)
        list(APPEND findings "${f}: ${line} (a system's own code belongs in platform/)")
      endforeach()
    endif()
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
      elseif(quote STREQUAL "<" AND top IN_LIST system_headers_refused AND path MATCHES "${system_header_regex}")
        list(APPEND findings "${f}: ${path} (a system's own header belongs in platform/)")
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
