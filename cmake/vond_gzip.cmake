# cmake -DIN=FILE -DOUT=FILE.gz -P vond_gzip.cmake
# Compresses IN the way Debian expects of documentation: best compression,
# and no name or time stamp in the header, so the output depends on IN only.
# OUT's folder is made here: Ninja makes the folders of a rule's outputs
# before running it, but the Makefile generators do not.
find_program(GZIP gzip REQUIRED)
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
execute_process(COMMAND ${GZIP} -9nc ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip failed on ${IN}")
endif()
