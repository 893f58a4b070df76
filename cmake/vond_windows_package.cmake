# What a Windows build installs, and the zip that cpack makes of it:
#   vondapi-VERSION-windows-x64.zip (or -x86.zip), one folder of
#     bin/vondapi.dll
#     lib/libvondapi.dll.a   import library for MinGW
#     lib/vondapi.lib        import library for MSVC
#     include/vondapi.h
#     LICENSE.txt, README.txt (docs/README-windows.txt)
install(TARGETS vondapi RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES $<TARGET_FILE_DIR:vondapi>/vondapi.lib DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/vondapi.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${PROJECT_SOURCE_DIR}/docs/README-windows.txt DESTINATION . RENAME README.txt)

if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME vondapi)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME vondapi-${PROJECT_VERSION}-windows-${VOND_WINDOWS_ARCH})
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/zip)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
