# The tunable-table generator stops on a malformed data file: a row outside
# a table, a table short of its rows or past them, a table given twice, a
# width other than 32 and 64, a row that is not three numbers, a number too
# wide for its words. Run by ctest.
include(${CMAKE_CURRENT_LIST_DIR}/../../generator_checks.cmake)
expect_refused("0x0 0x1 0x2\n" "table T 32 2\n0x0 0x1 0x2\n" "table T 32 1\n0x0 0x1 0x2\n0x4 0x1 0x2\n"
               "table T 32 1\n0x0 0x1 0x2\ntable T 32 1\n0x0 0x1 0x2\n" "table T 16 1\n0x0 0x1 0x2\n"
               "table T 32 1\n0x0 0x1\n" "table T 32 1\n0x0 0x1 zero\n" "table T 32 1\n0x0 0x100000000 0x2\n"
               "table T 32 0\n")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/good.txt "# comment\n\ntable A 32 1\n0x38 0x0FFF03A0 0x044403A0\ntable B 64 1\n0x8 0xFFFFFFFFFFFFFFFF 0x0\n")
expect_generated(${WORK}/good.txt "uint32_t A\\[\\] = {\n    0x38u, 0xFFF03A0u, 0x44403A0u,\n}" "uint64_t B\\[\\]"
                 "0xFFFFFFFFFFFFFFFFull" "uint32_t ASize = sizeof\\(A\\)")
