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
