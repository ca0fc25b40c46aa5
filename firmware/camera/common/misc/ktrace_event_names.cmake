# Turns the trace-event data file into the X-macro list the names table is
# built from:
#   cmake -DIN=ktrace_event_names.txt -DOUT=ktrace_event_names.inc -P ktrace_event_names.cmake
# Each row is "0xNNN NAME"; the ids run from 0x100 without a gap (see
# ../id_table.cmake).
set(MACRO KTRACE_EVENT)
set(DIGITS 3)
set(FIRST 0x100)
include(${CMAKE_CURRENT_LIST_DIR}/../id_table.cmake)
