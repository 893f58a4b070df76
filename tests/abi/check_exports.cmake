# Compares the dynamic symbols that libvondapi.so.1 defines with the list
# of exports: nothing missing, nothing extra.
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  # The sanitizer runtimes add symbols of their own to instrumented builds.
  if(NOT name MATCHES "^__(asan|ubsan|sanitizer|lsan)")
    list(APPEND names "${name}")
  endif()
endforeach()
list(SORT names)
file(STRINGS ${EXPECTED} expected)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports differ.\n  expected: ${expected}\n  found:    ${names}")
endif()
