// The camera host's check of the replies on "IO": every record sent gets
// exactly one reply, in the order of the slots the records went in, at the
// record's own address (the reply is made in place). One look at the ring
// says whether the oldest record's reply is there, still awaited, or
// whether the image broke the rule:
//
//   - a later slot answered while an earlier one is not;
//   - a reply at another address than the record's;
//   - a slot answered a second time (its words change after its reply was
//     taken and before the host sends in it again).
//
// A reply that never comes is the caller's to time out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "host/yomble/iop_host.h"

namespace host::camera {

class IoReplyOrder {
 public:
  enum class Step { kWaiting, kReply, kFault };

  // Shared memory as the host sees it: [address, address + size), or null.
  using Memory = std::function<uint8_t*(uint64_t address, uint64_t size)>;

  IoReplyOrder(Memory memory, yomble::HostChannel& io) : memory_(std::move(memory)), io_(io) {}

  // A record at `address` went in `slot`.
  void Sent(uint32_t slot, uint32_t address, uint32_t size);
  // One look: kReply with the oldest record's reply (and its record's
  // address and size), kFault with what broke the rule, or kWaiting.
  Step Poll(yomble::SlotMessage* reply, uint32_t* address, uint32_t* size, std::string* fault);
  size_t Outstanding() const { return sent_.size(); }

 private:
  struct Record {
    uint32_t slot, address, size;
  };
  struct Words {
    uint32_t control, size, argument;
  };
  bool Read(uint32_t slot, Words* words);

  Memory memory_;
  yomble::HostChannel& io_;
  std::deque<Record> sent_;
  std::map<uint32_t, Words> answered_;  // slots answered and not yet reused
};

}  // namespace host::camera
