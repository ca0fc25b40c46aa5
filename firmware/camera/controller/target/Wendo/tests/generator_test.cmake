# The board-table generator stops on a malformed data file and turns the
# real one into its tables. Run by ctest.
include(${CMAKE_CURRENT_LIST_DIR}/../../../../common/generator_checks.cmake)
set(head "array sensorArray IMX343\nsmb A 1 2 3 4 1 2 3 4 1 2 3 4 1 2 3 4\n")
set(maps "  maps A 1 2 3 4 5 6 7 8 400 3100\n")
set(vc0 "  vc 0 - 0 0 0 0 0 0 0 0 0 0 1 0 1 - - - - - - 0 1 2 3 0 0 0 sensorArray 400 0 0 0 0 0 0\n")
set(vc1 "  vc 1 - 0 0 0 0 0 0 0 0 0 0 1 0 1 - - - - - - 0 1 2 3 0 0 0 sensorArray 400 0 0 0 0 0 0\n")
set(good_set "${maps}${vc0}${vc1}  group 2 0 1 0\n")
set(cases
    # a board id in two sets
    "${head}board 5\n${good_set}board 4-6\n${good_set}board default\n${good_set}"
    # no default set
    "${head}board 5\n${good_set}"
    # two default sets
    "${head}board default\n${good_set}board default\n${good_set}"
    # a channel row short of a field
    "${head}board default\n${maps}  vc 0 - 0 0 0 0 0 0 0 0 0 0 1\n  group 1 0 0 0\n"
    # channels out of order
    "${head}board default\n${maps}${vc1}  group 1 0 0 0\n"
    # an unknown sensor array
    "${head}board default\n${maps}  vc 0 - 0 0 0 0 0 0 0 0 0 0 1 0 1 - - - - - - 0 1 2 3 0 0 0 nowhere 400 0 0 0 0 0 0\n  group 1 0 0 0\n"
    # a group naming a channel the set does not have, and one of four
    "${head}board default\n${maps}${vc0}  group 2 0 3 0\n"
    "${head}board default\n${maps}${vc0}  group 4 0 0 0\n"
    # a field that is not a number, an unknown bus set-up, no maps
    "${head}board default\n${maps}  vc 0 - x 0 0 0 0 0 0 0 0 0 1 0 1 - - - - - - 0 1 2 3 0 0 0 sensorArray 400 0 0 0 0 0 0\n  group 1 0 0 0\n"
    "${head}board default\n  maps Q 1 2 3 4 5 6 7 8 400 3100\n${vc0}  group 1 0 0 0\n"
    "${head}board default\n${vc0}  group 1 0 0 0\n"
    # GPIO lines out of order, an unknown driver, a shared line past the
    # map, a board set after a map
    "${head}board default\n${good_set}gpiomap M\n  gpioline 1 ISP 0 net\n"
    "${head}board default\n${good_set}gpiomap M\n  gpioline 0 GPU 0 net\n"
    "${head}board default\n${good_set}gpiomap M\n  gpioline 0 ISP 0 net\n  gpioshared 0 1\n"
    "${head}board default\n${good_set}gpiomap M\n  gpioline 0 ISP 0 net\nboard 5\n${good_set}")
expect_refused(${cases})
expect_generated(${GOOD} "kBoardSets" "\"BackSWide\"" "Wobrey_PP1V8_IO")
