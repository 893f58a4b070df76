# vondapi.dll: the old module's six exports by name and by their old
# ordinals, and VondVersion as the seventh, nothing else (the .def made
# here decides).  On x86 the functions are __stdcall: the .def and the
# import libraries carry the decorated names (CompressData@8), the DLL
# exports the plain ones.  Import libraries, both from dlltool and from the
# .def (the linker's own would lose the decoration): libvondapi.dll.a for
# MinGW, in the place of the linker's, and vondapi.lib for MSVC.
set(vond_exports "WEP 1 4" "CompressData 2 8" "ExpandData 3 8" "CompressFile 4 8" "ExpandFile 5 8"
                 "Vond 6 12" "VondVersion 7 0")
if(VOND_WINDOWS_ARCH STREQUAL "x86")
  set(vond_stdcall YES)
  set(vond_dlltool_machine i386)
else()
  set(vond_stdcall NO)
  set(vond_dlltool_machine i386:x86-64)
endif()
set(vond_def "LIBRARY vondapi.dll\nEXPORTS\n")
foreach(entry IN LISTS vond_exports)
  string(REPLACE " " ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 ordinal)
  list(GET parts 2 bytes)
  if(vond_stdcall)
    string(APPEND vond_def "  ${name}@${bytes} @${ordinal}\n")
  else()
    string(APPEND vond_def "  ${name} @${ordinal}\n")
  endif()
endforeach()
set(VOND_DEF_FILE ${PROJECT_BINARY_DIR}/vondapi.def)
file(WRITE ${VOND_DEF_FILE}.new "${vond_def}")
file(COPY_FILE ${VOND_DEF_FILE}.new ${VOND_DEF_FILE} ONLY_IF_DIFFERENT)

add_library(vondapi SHARED vondapi_exports.cpp vondapi_win32.cpp ${VOND_DEF_FILE})
set_target_properties(vondapi PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_options(vondapi PRIVATE -Wl,--no-undefined)
if(vond_stdcall)
  target_link_options(vondapi PRIVATE -Wl,--kill-at)
endif()

find_program(VOND_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool ${VOND_MINGW_TRIPLE}-dlltool dlltool
             REQUIRED)
set(vond_kill_at "")
if(vond_stdcall)
  set(vond_kill_at -k)
endif()
add_custom_command(TARGET vondapi POST_BUILD
                   COMMAND ${VOND_DLLTOOL} -m ${vond_dlltool_machine} -D vondapi.dll -d ${VOND_DEF_FILE}
                           -l $<TARGET_LINKER_FILE:vondapi> ${vond_kill_at}
                   COMMAND ${VOND_DLLTOOL} -m ${vond_dlltool_machine} -D vondapi.dll -d ${VOND_DEF_FILE}
                           -l $<TARGET_FILE_DIR:vondapi>/vondapi.lib ${vond_kill_at}
                   COMMENT "Import libraries libvondapi.dll.a and vondapi.lib" VERBATIM)
