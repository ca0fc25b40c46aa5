# Turns the command-id data file into the X-macro list the controller's id
# table is built from:
#   cmake -DIN=cisp_command_ids.txt -DOUT=cisp_command_ids.inc -P cisp_command_ids.cmake
# Each row of the data file is "0xNNNN NAME" (see ../../common/id_table.cmake).
set(MACRO CISP_COMMAND_ID)
set(DIGITS 4)
include(${CMAKE_CURRENT_LIST_DIR}/../../common/id_table.cmake)
