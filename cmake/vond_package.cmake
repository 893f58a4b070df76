# Debian packages, one per install component (cmake/vond_install.cmake):
#   libvondapi1     the shared library, with a symbols file of its exports
#   libvondapi-dev  header, development link, vondapi.pc, CMake package
#   vond            the tool and its manual page (when the tool is built)
#   python3-vondapi the Python module (when it is built), the core linked in
#                   statically: libvondapi.so.1 exports the C interface only
# Files are named NAME_VERSION_ARCH.deb; run-time dependencies come from
# dpkg-shlibdeps.  scripts/package.sh builds, checks and installs them.
set(VOND_DEB_DOC ${PROJECT_SOURCE_DIR}/packaging)
set(VOND_DEB_OUT ${PROJECT_BINARY_DIR}/packaging)

set(VOND_DEB_COMPONENTS lib dev)
set(VOND_DEB_lib_NAME libvondapi1)
set(VOND_DEB_dev_NAME libvondapi-dev)
if(TARGET vond)
  list(APPEND VOND_DEB_COMPONENTS tool)
  set(VOND_DEB_tool_NAME vond)
endif()
if(TARGET vondapi_python)
  list(APPEND VOND_DEB_COMPONENTS python)
  set(VOND_DEB_python_NAME python3-vondapi)
endif()
set(vond_names "")
foreach(c IN LISTS VOND_DEB_COMPONENTS)
  string(APPEND vond_names "${VOND_DEB_${c}_NAME}\n")
endforeach()
file(CONFIGURE OUTPUT ${VOND_DEB_OUT}/packages.txt CONTENT "${vond_names}")  # for scripts/package.sh

# The symbols file lists every name of the export list.  Every export dates
# from the first release, 1.0.0.  An export that a later release adds needs
# that release's version here, so that the hosts that use it depend on it.
set(VOND_SYMBOLS_SINCE 1.0.0)
file(READ ${PROJECT_SOURCE_DIR}/cmake/vondapi.map vond_map)
string(REGEX REPLACE "/\\*[^*]*\\*/" "" vond_map "${vond_map}")
string(REGEX MATCH "global:([^}]*)local:" vond_map "${vond_map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" vond_exports "${CMAKE_MATCH_1}")
list(SORT vond_exports)
set(vond_symbols "libvondapi.so.1 libvondapi1 #MINVER#\n* Build-Depends-Package: libvondapi-dev\n")
foreach(name IN LISTS vond_exports)
  string(APPEND vond_symbols " ${name}@Base ${VOND_SYMBOLS_SINCE}\n")
endforeach()
file(CONFIGURE OUTPUT ${VOND_DEB_OUT}/symbols CONTENT "${vond_symbols}")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
  ${VOND_DEB_OUT}/symbols ${VOND_DEB_DOC}/triggers)
# The shlibs file too, for tools that read no symbols file.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Each package carries its copyright file and changelog where Debian looks
# for them, under its own name.
foreach(c IN LISTS VOND_DEB_COMPONENTS)
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VOND_DEB_${c}_NAME})
  install(FILES ${VOND_DEB_DOC}/copyright DESTINATION ${doc} COMPONENT ${c}
          EXCLUDE_FROM_ALL)
  install(FILES ${VOND_DEB_OUT}/changelog.gz DESTINATION ${doc} COMPONENT ${c}
          EXCLUDE_FROM_ALL)
endforeach()
add_custom_command(OUTPUT ${VOND_DEB_OUT}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${VOND_DEB_DOC}/changelog -DOUT=${VOND_DEB_OUT}/changelog.gz
          -P ${CMAKE_CURRENT_LIST_DIR}/vond_gzip.cmake
  DEPENDS ${VOND_DEB_DOC}/changelog ${CMAKE_CURRENT_LIST_DIR}/vond_gzip.cmake)
add_custom_target(vond_changelog ALL DEPENDS ${VOND_DEB_OUT}/changelog.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vondapi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VONDAPI developers <vondapi-devel@lists.vondapi.org>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VOND_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libvondapi1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION "LZW compression of streams, files and libraries of files
libvondapi.so.1 compresses byte streams that a host supplies through
callbacks into an LZW code stream and back, compresses files into the
VONDAPI compressed-file format and back, and keeps libraries: single files
that hold any number of member files, stored or compressed.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvondapi-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvondapi1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "LZW compression of streams, files and libraries of files - development files
libvondapi.so.1 compresses byte streams that a host supplies through
callbacks into an LZW code stream and back, compresses files into the
VONDAPI compressed-file format and back, and keeps libraries: single files
that hold any number of member files, stored or compressed.
.
This package holds the C header, the link for the linker, the pkg-config
file vondapi.pc and the CMake package vondapi (imported target
vondapi::vondapi).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vond)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "compress, expand and manage VONDAPI files and libraries
vond compresses and expands files in the VONDAPI compressed-file format,
and adds, deletes, lists, tests and extracts the members of VONDAPI
libraries, on every core of the machine.")

# The extension is built for one interpreter version's ABI (its file name
# says which), so the package needs that python3.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vondapi)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" vond_py "${VOND_PYTHON_VERSION}")
math(EXPR vond_py_next "${CMAKE_MATCH_2} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3 (>= ${VOND_PYTHON_VERSION}~), python3 (<< ${CMAKE_MATCH_1}.${vond_py_next})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${VOND_DEB_DOC}/python3-vondapi/postinst ${VOND_DEB_DOC}/python3-vondapi/prerm)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module for VONDAPI libraries and compressed files
The module vondapi reads, tests, extracts, adds to and deletes from VONDAPI
libraries (single files that hold any number of member files, stored or
compressed with LZW), and compresses and expands files and bytes in the
VONDAPI compressed-file format.  It follows the zipfile and gzip modules:
Library(path) as a context manager with namelist(), infolist(), read(),
open() as a stream, extractall() and testlib(); compress(), expand() and
open() for compressed data and files.")

include(CPack)
