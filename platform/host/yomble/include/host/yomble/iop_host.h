// The host driver's side of a framework image's IOP channels: it reads the
// channel table the firmware laid out, opens the host's end of every ring
// (initialising the slots of the rings the host sends first on, which the
// firmware never touches), and sends, takes and answers slot messages.
//
// Each end keeps to the protocol itself and refuses what would break it: a
// second answer to one slot, an answer when nothing is held, a message the
// firmware handed over in a slot outside its ring. A refusal changes
// nothing in shared memory.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/yomble/framework_boot.h"

namespace host::yomble {

struct ChannelRow {
  std::string name;
  uint32_t type = 0;  // as the firmware sees it: 0 inbound, 1 outbound, 2 terminal
  uint32_t group = 0;
  uint32_t slots = 0;
  uint32_t ring = 0;
};

// Reads the table's rows; false with a reason when a row is malformed (no
// NUL in its name, an unknown type, a ring outside the table's region or
// overlapping another).
bool ReadChannelTable(BootPort& port, uint64_t table, std::vector<ChannelRow>* rows, std::string* error);

struct SlotMessage {
  uint32_t slot = 0;
  uint32_t address = 0;  // bits 1..0 cleared
  uint32_t size = 0;
  uint32_t argument = 0;
  bool oneWay = false;
};

class HostChannel {
 public:
  HostChannel(BootPort& port, ChannelRow row);

  // Maps the ring and takes the host's end: on an inbound ring (the host
  // sends first) every slot becomes the host's when `initialise` is set.
  // False when the ring is not shared memory.
  bool Open(bool initialise = true);
  ChannelRow const& Row() const { return row_; }

  // Inbound rings: hands a message to the firmware in the next free slot.
  // False when every slot is with the firmware.
  bool Send(uint32_t address, uint32_t size, uint32_t argument, uint32_t* slot = nullptr);
  // Inbound rings: the firmware's answer in the oldest slot it holds, once
  // it has answered; false before.
  bool Reply(SlotMessage* out);
  // Outbound and terminal rings: the next message the firmware handed over.
  bool Take(SlotMessage* out);
  // Outbound rings: answers the oldest message taken, in its own slot.
  // False when no message is waiting for an answer (it was answered
  // already).
  bool Answer(uint32_t address, uint32_t size, uint32_t argument);
  // Messages sent and not yet answered (inbound) or taken and not yet
  // answered (outbound).
  size_t Outstanding() const { return held_.size(); }

 private:
  uint32_t Control(uint32_t slot) const;
  void Write(uint32_t slot, uint32_t control, uint32_t size, uint32_t argument);

  BootPort& port_;
  ChannelRow row_;
  uint8_t* ring_ = nullptr;
  uint32_t next_ = 0;          // next slot to fill (inbound) or to take (outbound, terminal)
  std::deque<uint32_t> held_;  // slots in flight, oldest first
};

// The text records of the "TERMINAL" channel: at most 128 bytes, of type
// 0 print, 1 debug, 2 error, 3 assert, 4 log.
constexpr uint32_t kTerminalRecordSize = 128;
char const* TerminalTypeName(uint32_t type);
// The record's text up to its NUL (or its length), with control characters
// other than newline and tab shown as "\xNN"; false with a reason for a
// record of length 0 or above 128, or of an unknown type.
bool DecodeTerminalRecord(uint32_t type, uint8_t const* bytes, uint32_t length, std::string* text,
                          std::string* error);

}  // namespace host::yomble
