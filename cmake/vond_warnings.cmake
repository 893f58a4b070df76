# Warnings live in one place: every target of the project calls vond_set_warnings().
function(vond_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
                         $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
  if(VOND_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
