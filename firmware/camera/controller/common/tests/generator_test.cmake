# The id-table generator stops on a malformed data file: an id given twice,
# a name given twice, a row that is not id and name. Run by ctest.
include(${CMAKE_CURRENT_LIST_DIR}/../../../common/generator_checks.cmake)
expect_refused("0x0001 CISP_A\n0x0001 CISP_B\n" "0x0001 CISP_A\n0x0002 CISP_A\n" "0x01 CISP_A\n" "0x0001\n")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/good.txt "# comment\n\n0x0000 CISP_CMD_START\n0x00ff CISP_X\n")
expect_generated(${WORK}/good.txt "CISP_COMMAND_ID\\(0x00ff, CISP_X\\)" "COUNT 2")
