# The trace-name generator stops on a malformed data file: an id given
# twice, a gap in the ids, a name given twice, a row that is not id and
# name. Run by ctest.
include(${CMAKE_CURRENT_LIST_DIR}/../../generator_checks.cmake)
expect_refused("0x100 A\n0x100 B\n" "0x100 A\n0x102 B\n" "0x100 A\n0x101 A\n" "0x10 A\n" "0x100\n" "0x101 A\n")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/good.txt "# comment\n\n0x100 B_FD\n0x101 E_fd\n")
expect_generated(${WORK}/good.txt "KTRACE_EVENT\\(0x101, E_fd\\)" "COUNT 2")
