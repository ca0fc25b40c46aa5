# The id-table generator stops on a malformed data file: an id given twice,
# a name given twice, a row that is not id and name. Run by ctest.
file(MAKE_DIRECTORY ${WORK})
set(cases "0x0001 CISP_A\n0x0001 CISP_B\n" "0x0001 CISP_A\n0x0002 CISP_A\n" "0x01 CISP_A\n" "0x0001\n")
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
file(WRITE ${WORK}/good.txt "# comment\n\n0x0000 CISP_CMD_START\n0x00ff CISP_X\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${WORK}/good.txt -DOUT=${WORK}/good.inc -P ${GENERATOR}
                RESULT_VARIABLE result)
file(READ ${WORK}/good.inc out)
if(NOT result EQUAL 0 OR NOT out MATCHES "CISP_COMMAND_ID\\(0x00ff, CISP_X\\)" OR NOT out MATCHES "COUNT 2")
  message(FATAL_ERROR "the generator did not turn a good data file into its list")
endif()
