# cmake -DIN=FILE -DOUT=FILE.gz -P vond_gzip.cmake
# Compresses IN the way Debian expects of documentation: best compression,
# and no name or time stamp in the header, so the output depends on IN only.
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9nc ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip failed on ${IN}")
endif()
