# vond_require(PACKAGE DEBIAN-PACKAGE OPTION): finds PACKAGE or stops the
# configure step with a message that names the Debian package to install and
# the option that switches off what needs it.  A build of the library alone
# needs only a compiler and CMake, so every call stands behind an option.
macro(vond_require package debian option)
  find_package(${package} QUIET)
  if(NOT ${package}_FOUND)
    message(FATAL_ERROR
      "${package} not found, needed with ${option}=ON: install the Debian package "
      "${debian} (apt-get install ${debian}), or configure with -D${option}=OFF")
  endif()
endmacro()
