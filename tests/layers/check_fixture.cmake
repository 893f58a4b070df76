# The layer check run on a small tree with one include of each kind it must
# refuse, beside includes it must let pass: it has to fail and report exactly
# the refused ones.  Then on copies of that tree with build folders in it,
# each holding a source that breaks the layers, which must change nothing:
#   plain  no git: build folders (a CMakeCache.txt in them, at any depth, or an
#          in-source build's CMakeFiles) are skipped;
#   git    a git work tree: untracked folders and files are skipped, even
#          ones that do not look like a build folder.
#   cmake -DCHECKER=... -DFIXTURE=... -DEXPECTED=... -DWORK=<scratch dir>
#         -DGIT=<git> -P check_fixture.cmake
file(STRINGS ${EXPECTED} expected)
list(SORT expected)

function(check_tree root)
  set(report ${WORK}/findings.txt)
  file(REMOVE ${report})
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DREPORT=${report} -P ${CHECKER}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${root}: the layer check passed a tree with includes across the layers")
  endif()
  file(STRINGS ${report} found)
  list(SORT found)
  if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " f "${found}")
    string(REPLACE ";" "\n  " e "${expected}")
    message(FATAL_ERROR "${root}: findings differ.\nexpected:\n  ${e}\nfound:\n  ${f}")
  endif()
endfunction()

# A source that breaks the rules in its folder's place, and what makes a
# folder a CMake build folder.
function(add_build_folder dir cache)
  file(WRITE ${dir}/src/gen.cpp "#include \"api/x.h\"\n#include \"bare.h\"\n")
  if(cache)
    file(WRITE ${dir}/CMakeCache.txt "")
  endif()
endfunction()

check_tree(${FIXTURE})

file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${WORK}/plain)
foreach(dir _b cmake-build-debug out/build/x64-debug engine/build platform/_b)
  add_build_folder(${WORK}/plain/${dir} YES)
endforeach()
# An in-source build: the cache at the top, CMake's own folders beside the sources.
file(WRITE ${WORK}/plain/CMakeCache.txt "")
file(WRITE ${WORK}/plain/CMakeFiles/3.25.1/CompilerIdCXX/CMakeCXXCompilerId.cpp "#include \"x.h\"\n")
file(WRITE ${WORK}/plain/engine/CMakeFiles/gen.cpp "#include \"io/bfile.h\"\n")
check_tree(${WORK}/plain)

file(COPY ${FIXTURE}/ DESTINATION ${WORK}/git)
execute_process(COMMAND ${GIT} init -q COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${WORK}/git)
execute_process(COMMAND ${GIT} add -A COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${WORK}/git)
foreach(dir _b out cmake-build-debug)
  add_build_folder(${WORK}/git/${dir} NO)
endforeach()
file(WRITE ${WORK}/git/engine/scratch.cpp "#include \"io/bfile.h\"\n")
check_tree(${WORK}/git)
