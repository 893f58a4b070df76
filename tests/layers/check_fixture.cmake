# The layer check run on a small tree with one include of each kind it must
# refuse, beside includes it must let pass: it has to fail and report exactly
# the refused ones.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -DREPORT=${REPORT}
                        -P ${CHECKER}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with includes across the layers")
endif()
file(STRINGS ${REPORT} found)
file(STRINGS ${EXPECTED} expected)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " f "${found}")
  string(REPLACE ";" "\n  " e "${expected}")
  message(FATAL_ERROR "findings differ.\nexpected:\n  ${e}\nfound:\n  ${f}")
endif()
