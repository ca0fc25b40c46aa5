# Checks shared by the camera's generator tests (run with cmake -P): GENERATOR
# is the generator script under test, WORK a scratch folder.

# Each argument is the text of a malformed data file: the generator must stop
# on every one and write nothing.
function(expect_refused)
  file(MAKE_DIRECTORY ${WORK})
  set(k 0)
  foreach(text IN LISTS ARGN)
    math(EXPR k "${k} + 1")
    file(WRITE ${WORK}/bad${k}.txt "${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${WORK}/bad${k}.txt -DOUT=${WORK}/bad${k}.inc -P ${GENERATOR}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0 OR EXISTS ${WORK}/bad${k}.inc)
      message(FATAL_ERROR "case ${k}: the generator took a malformed data file")
    endif()
  endforeach()
endfunction()

# The generator turns the data file `in` into output matching every pattern
# given after it.
function(expect_generated in)
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${WORK}/good.inc -P ${GENERATOR} RESULT_VARIABLE result)
  file(READ ${WORK}/good.inc out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the generator did not turn ${in} into its output")
  endif()
  foreach(pattern IN LISTS ARGN)
    if(NOT out MATCHES "${pattern}")
      message(FATAL_ERROR "the output of ${in} does not match ${pattern}")
    endif()
  endforeach()
endfunction()
