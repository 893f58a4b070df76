# Shared by the two Windows toolchains: Debian's mingw-w64 cross compilers,
# their POSIX thread model (std::thread and std::mutex over winpthreads), the
# runtimes linked in so that the DLL and the tests need no other DLL, and
# wine to run what is built.  VOND_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VOND_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOND_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOND_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VOND_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
find_program(VOND_WINE wine)
if(VOND_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOND_WINE})
endif()
