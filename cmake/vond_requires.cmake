# vond_require(PACKAGE DEBIAN-PACKAGE OPTION): finds PACKAGE or stops the
# configure step with a message that names the Debian package to install and
# the option that switches off what needs it.  A build of the library alone
# needs only a compiler and CMake, so every call stands behind an option.
# vond_require_program(PROGRAM DEBIAN-PACKAGE OPTION) does the same for a
# program, found as VOND_<PROGRAM>_PROGRAM.
macro(vond_require package debian option)
  find_package(${package} QUIET)
  if(NOT ${package}_FOUND)
    vond_missing(${package} ${debian} ${option})
  endif()
endmacro()

macro(vond_require_program program debian option)
  find_program(VOND_${program}_PROGRAM ${program})
  if(NOT VOND_${program}_PROGRAM)
    vond_missing(${program} ${debian} ${option})
  endif()
endmacro()

function(vond_missing what debian option)
  message(FATAL_ERROR
    "${what} not found, needed with ${option}=ON: install the Debian package "
    "${debian} (apt-get install ${debian}), or configure with -D${option}=OFF")
endfunction()

# vond_require_python_module(MODULE DEBIAN-PACKAGE OPTION): the same for a
# module that the interpreter the Python module is built for
# (Python_EXECUTABLE) must import.
function(vond_require_python_module module debian option)
  execute_process(COMMAND ${Python_EXECUTABLE} -c "import ${module}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    vond_missing("${module} (Python, for ${Python_EXECUTABLE})" ${debian} ${option})
  endif()
endfunction()
