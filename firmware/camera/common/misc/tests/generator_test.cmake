# The trace-name generator stops on a malformed data file: an id given
# twice, a gap in the ids, a name given twice, a row that is not id and
# name. Run by ctest.
file(MAKE_DIRECTORY ${WORK})
set(cases "0x100 A\n0x100 B\n" "0x100 A\n0x102 B\n" "0x100 A\n0x101 A\n" "0x10 A\n" "0x100\n" "0x101 A\n")
set(k 0)
foreach(text IN LISTS cases)
  math(EXPR k "${k} + 1")
  file(WRITE ${WORK}/bad${k}.txt "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${WORK}/bad${k}.txt -DOUT=${WORK}/bad${k}.inc -P ${GENERATOR}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
  if(result EQUAL 0 OR EXISTS ${WORK}/bad${k}.inc)
    message(FATAL_ERROR "case ${k}: the generator took a malformed data file")
  endif()
endforeach()
file(WRITE ${WORK}/good.txt "# comment\n\n0x100 B_FD\n0x101 E_fd\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${WORK}/good.txt -DOUT=${WORK}/good.inc -P ${GENERATOR}
                RESULT_VARIABLE result)
file(READ ${WORK}/good.inc out)
if(NOT result EQUAL 0 OR NOT out MATCHES "KTRACE_EVENT\\(0x101, E_fd\\)" OR NOT out MATCHES "COUNT 2")
  message(FATAL_ERROR "the generator did not turn a good data file into its list")
endif()
