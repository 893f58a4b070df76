# What `cmake --install` puts in place, in three components that the Debian
# packages follow one to one:
#   lib   libvondapi.so.1.x.y and its SONAME link             -> libvondapi1
#   dev   the header, the development link, vondapi.pc, the CMake package
#         (find_package(vondapi 1), vondapi::vondapi) and the section-3
#         manual pages of the C interface                   -> libvondapi-dev
#   tool  the vond binary, its manual page and completions,
#         and the page vond.html when VOND_WEB_PAGE names it      -> vond
# Internal static libraries, tests, benchmarks, fuzzers and examples have no
# install rule, so they never leave the build tree.
include(CMakePackageConfigHelpers)

set(VOND_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vondapi)
# A host that builds this tree inside its own links the same name that
# find_package gives.
add_library(vondapi::vondapi ALIAS vondapi)

install(TARGETS vondapi EXPORT vondapiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/vondapi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT vondapiTargets NAMESPACE vondapi::
  DESTINATION ${VOND_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vondapiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vondapiConfig.cmake INSTALL_DESTINATION ${VOND_CMAKE_DIR})
# A 2.x library breaks 1.x hosts, and a host asking for 1.2 needs 1.2 or later.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vondapiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vondapiConfig.cmake
              ${PROJECT_BINARY_DIR}/vondapiConfigVersion.cmake
  DESTINATION ${VOND_CMAKE_DIR} COMPONENT dev)

# vondapi.pc names the prefix the files are installed under, which is known
# only at install time (`cmake --install --prefix`, or the packaging prefix),
# so it is written then; DESTDIR staging does not enter it.
set(VOND_PC_IN ${CMAKE_CURRENT_LIST_DIR}/vondapi.pc.in)
set(VOND_PC ${PROJECT_BINARY_DIR}/pkgconfig/vondapi.pc)
install(CODE "
  set(VOND_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(VOND_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VOND_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VOND_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${VOND_PC_IN}\" \"${VOND_PC}\" @ONLY)
" COMPONENT dev)
install(FILES ${VOND_PC} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The C interface's manual pages, compressed as Debian's man directories
# hold them (a page that is a .so link to another stays one).
file(GLOB VOND_MAN3 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man3/*.3)
set(VOND_MAN3_GZ "")
foreach(page IN LISTS VOND_MAN3)
  get_filename_component(name ${page} NAME)
  set(gz ${PROJECT_BINARY_DIR}/man/man3/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -DIN=${page} -DOUT=${gz} -P ${CMAKE_CURRENT_LIST_DIR}/vond_gzip.cmake
    DEPENDS ${page} ${CMAKE_CURRENT_LIST_DIR}/vond_gzip.cmake)
  list(APPEND VOND_MAN3_GZ ${gz})
endforeach()
add_custom_target(vond_man3 ALL DEPENDS ${VOND_MAN3_GZ})
install(FILES ${VOND_MAN3_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)

# The tool and its manual page, once the tool is part of the build.  The page
# is installed compressed, as Debian's man directories hold them.
if(TARGET vond)
  install(TARGETS vond RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  set(VOND_MAN_GZ ${PROJECT_BINARY_DIR}/man/vond.1.gz)
  add_custom_command(OUTPUT ${VOND_MAN_GZ}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/docs/vond.1 -DOUT=${VOND_MAN_GZ}
            -P ${CMAKE_CURRENT_LIST_DIR}/vond_gzip.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/vond.1 ${CMAKE_CURRENT_LIST_DIR}/vond_gzip.cmake
    COMMENT "Compressing the manual page vond.1")
  add_custom_target(vond_man ALL DEPENDS ${VOND_MAN_GZ})
  install(FILES ${VOND_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  # The completions of bash, zsh and fish, made by the tool from its command
  # table, each where its shell looks.
  set(VOND_COMPLETIONS)
  foreach(shell_dir_name IN ITEMS "bash|bash-completion/completions|vond"
                                  "zsh|zsh/vendor-completions|_vond"
                                  "fish|fish/vendor_completions.d|vond.fish")
    string(REPLACE "|" ";" parts "${shell_dir_name}")
    list(GET parts 0 shell)
    list(GET parts 1 where)
    list(GET parts 2 name)
    set(out ${PROJECT_BINARY_DIR}/completion/${shell}/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/completion/${shell}
      COMMAND $<TARGET_FILE:vond> completion ${shell} > ${out}
      DEPENDS vond
      COMMENT "Writing the ${shell} completion of vond")
    list(APPEND VOND_COMPLETIONS ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/${where} COMPONENT tool)
  endforeach()
  add_custom_target(vond_completion ALL DEPENDS ${VOND_COMPLETIONS})
  # The page, made by the browser build (emcmake cmake --preset web), where
  # one was made: it goes with the tool.
  set(VOND_WEB_PAGE "" CACHE FILEPATH "vond.html of the browser build, installed with the tool")
  if(VOND_WEB_PAGE)
    install(FILES ${VOND_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/vondapi COMPONENT tool)
  endif()
endif()
