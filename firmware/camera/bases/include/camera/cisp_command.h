// The host command record and the command-id table of the camera image.
//
// A command is a record in memory the host shares with the image: 4 bytes
// the firmware neither reads nor writes, the u16 command id, the u16 status
// and the command's parameters, which the results overwrite. The record
// goes back to the host in place, at the same address and on the channel it
// came from. The same header opens every message the image sends the host
// on its own ("IO_T2H").
//
// The id table (854 rows) is generated at build time from
// cisp_command_ids.txt; the enum below and the table both come from it.
#pragma once

#include <cstdint>

// Every command id, by its name.
enum eCIspCmdID : uint16_t {
#define CISP_COMMAND_ID(id, name) name = id,
#include "cisp_command_ids.inc"
#undef CISP_COMMAND_ID
};

struct sCIspCmdIdName {
  uint64_t id;
  char const* name;
};

// The table's rows, unsorted; looked up linearly.
extern sCIspCmdIdName const kCIspCmdIdTable[];
extern unsigned long const kCIspCmdIdCount;

// The name of a command id, or null when the table has no row for it.
char const* GetString_eCIspCmdID(uint64_t id);

// The record's header, little-endian as the host writes it.
struct uCIspCmd {
  uint32_t reserved;
  uint16_t id;
  uint16_t status;
};
static_assert(sizeof(uCIspCmd) == 8, "the command header is 8 bytes");

// The header of every channel command: the camera channel and the group
// selector (bit 15: the multi-camera group of `channel`; bits 0-14 an
// explicit member mask).
struct sCIspControllerCmdHdrCh {
  uCIspCmd header;
  uint16_t channel;
  uint16_t group;
};
static_assert(sizeof(sCIspControllerCmdHdrCh) == 12, "the channel command header is 12 bytes");

constexpr uint32_t kCIspCmdHeaderSize = sizeof(uCIspCmd);
constexpr uint32_t kCIspChannelCmdHeaderSize = sizeof(sCIspControllerCmdHdrCh);

// Statuses the controller writes into a returned record.
enum eCIspCmdStatus : uint16_t {
  kCIspCmdStatusDone = 0,
  kCIspCmdStatusFailed = 1,    // the handler or a state-machine step failed
  kCIspCmdStatusRejected = 2,  // not accepted in the current state
};

// The status a handler's (or a state machine's) result gives the record: 0
// stays done, 1 (no transition for the event) is a rejection, anything else
// a failure.
constexpr uint16_t CIspCmdStatusFromResult(int result) {
  return result == 0 ? kCIspCmdStatusDone : result == 1 ? kCIspCmdStatusRejected : kCIspCmdStatusFailed;
}

// The status of a channel command: its result's, except that a command
// that succeeded but could not be applied as the channel is says so
// through its disposition word (2: not applicable as the channel is, 1:
// not streaming or nothing to do), and that is the host's status.
constexpr uint16_t CIspCmdStatusFromResult(int result, uint32_t disposition) {
  return result == 0 && disposition
             ? static_cast<uint16_t>(disposition == kCIspCmdStatusRejected ? kCIspCmdStatusRejected : kCIspCmdStatusFailed)
             : CIspCmdStatusFromResult(result);
}

// Whether the controller runs `id` itself (a global command) rather than
// on the channel path: the table's 0x00xx ids but 0x0005, 0x0017 and
// 0x0018, the media-bus endpoint commands, 0x4601-0x4605, the SPMI
// commands and the multi-camera session commands 0x3400-0x3403. An id the
// table does not have always takes the channel path.
bool CIspCmdIsGlobal(uint32_t id);
