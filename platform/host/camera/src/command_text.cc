/*
 * Builds readable text for a command record: the id with its looked-up name, then channel and
 * group when the command is not global, then the status on request. Headers are copied out of the
 * bytes, so the record needs no alignment.
 */
#include "host/camera/command_text.h"

#include <cstdio>
#include <cstring>

#include "camera/cisp_command.h"

namespace host::camera {

std::string CommandName(uint32_t id) {
  char const* name = GetString_eCIspCmdID(id);
  // Building a std::string from a null pointer is undefined, so an id without a name gets fixed
  // text.
  return name ? name : "UNKNOWN ID";
}

char const* StatusName(uint16_t status) {
  switch (status) {
    case kCIspCmdStatusDone: return "done";
    case kCIspCmdStatusFailed: return "failed";
    case kCIspCmdStatusRejected: return "rejected";
  }
  return "unknown status";
}

std::string DescribeCommand(uint8_t const* record, uint32_t size, bool withStatus) {
  char text[160];
  if (!record || size < kCIspCmdHeaderSize) {
    std::snprintf(text, sizeof text, "record of %u bytes, shorter than its 8-byte header", size);
    return text;
  }
  uCIspCmd header;
  std::memcpy(&header, record, sizeof header);
  std::string out;
  std::snprintf(text, sizeof text, "0x%04x %s", header.id, CommandName(header.id).c_str());
  out = text;
  if (!CIspCmdIsGlobal(header.id) && size >= kCIspChannelCmdHeaderSize) {
    sCIspControllerCmdHdrCh ch;
    std::memcpy(&ch, record, sizeof ch);
    // The group appears only when bit 15 is set: 0x8001 is printed, 0x0001 is left out.
    if (ch.group & 0x8000)
      std::snprintf(text, sizeof text, " ch %u group 0x%04x", ch.channel, ch.group);
    else
      std::snprintf(text, sizeof text, " ch %u", ch.channel);
    out += text;
  }
  if (withStatus) {
    std::snprintf(text, sizeof text, ", status %u (%s)", header.status, StatusName(header.status));
    out += text;
  }
  return out;
}

}  // namespace host::camera
