// Text of the camera's command records for the host driver's transcript:
// every record is shown by its command's name, from the id table the
// firmware is built with.
#pragma once

#include <cstdint>
#include <string>

namespace host::camera {

// "0x0104 CISP_CMD_CH_BUFFER_RETURN ch 0, status 0": the id and its name
// ("UNKNOWN ID" when the table has none), the channel of a channel
// command, and the status; a record too short for its header says so.
std::string DescribeCommand(uint8_t const* record, uint32_t size, bool withStatus = true);
// The name of an id, or "UNKNOWN ID".
std::string CommandName(uint32_t id);
char const* StatusName(uint16_t status);

}  // namespace host::camera
