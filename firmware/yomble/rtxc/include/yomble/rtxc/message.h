// The messages that cross between framework tasks: `yombleMsg`, the
// 176-byte record that pipes copy by value and mailboxes carry by
// reference, and `sCIOObjectCmd`, a mailbox command record (the kernel's
// header followed by a command message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rtxc/rtxc.h"

class CBuffer;

enum eYombleMsgClass : uint32_t {
  eYombleMsgData = 1,
  eYombleMsgBufferRef = 2,
  eYombleMsgCmd = 4,
};

struct yombleMsg {
  static constexpr unsigned long kPayload = 160;
  static constexpr unsigned long kBuffers = 14;
  static constexpr unsigned long kRefLength = 120;  // count and slots, before any extra data
  static constexpr unsigned long kRefExtra = 40;
  static constexpr unsigned long kCmdArgs = 156;

  uint32_t header;  // class 31-24, sequence 23-8, payload length 7-0
  uint32_t reserved;
  uint64_t sender;  // task waiting for the acknowledgement; 0 when nobody waits
  union {
    uint8_t data[kPayload];
    struct {
      uint64_t count;
      CBuffer* buffers[kBuffers];
      uint8_t extra[kRefExtra];
    } ref;
    struct {
      uint32_t code;
      uint8_t args[kCmdArgs];
    } cmd;
  };

  static constexpr uint32_t Header(uint32_t cls, uint64_t sequence, uint32_t length) {
    return (cls << 24) | ((static_cast<uint32_t>(sequence) & 0xFFFF) << 8) | (length & 0xFF);
  }
  // A buffer-reference message of `count` slots (at most kBuffers: false
  // past that) and the extra data, cut to kRefExtra bytes.
  static bool Refs(yombleMsg* msg, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
                   void const* extra) {
    if (count > kBuffers) return false;
    if (extraLength > kRefExtra) extraLength = kRefExtra;
    *msg = yombleMsg{};
    msg->header = Header(eYombleMsgBufferRef, 0, static_cast<uint32_t>(kRefLength + extraLength));
    msg->ref.count = count;
    for (unsigned long i = 0; i < count; ++i) msg->ref.buffers[i] = buffers[i];
    if (extra && extraLength) std::memcpy(msg->ref.extra, extra, extraLength);
    return true;
  }
  uint32_t Class() const { return header >> 24; }
  uint32_t Sequence() const { return (header >> 8) & 0xFFFF; }
  uint32_t Length() const { return header & 0xFF; }
};
static_assert(sizeof(yombleMsg) == 176, "pipe entry");
static_assert(offsetof(yombleMsg, ref.buffers) == 24 && offsetof(yombleMsg, ref.extra) == 136, "buffer slots");
static_assert(offsetof(yombleMsg, cmd.args) == 20, "command arguments");

// A command record sent by reference to an IO object's mailbox: the sender
// keeps it valid until acknowledged, and the receiver replies into it.
struct sCIOObjectCmd {
  rtxcmsg header;
  yombleMsg msg;

  // Argument (or reply) word at `offset` bytes into the argument area.
  uint64_t Arg(unsigned long offset) const {
    uint64_t v = 0;
    std::memcpy(&v, msg.cmd.args + offset, sizeof v);
    return v;
  }
  void ArgSet(unsigned long offset, uint64_t v) { std::memcpy(msg.cmd.args + offset, &v, sizeof v); }
};
static_assert(sizeof(sCIOObjectCmd) == 208, "command record");

// The framework's own command codes; every other code goes to CmdProcessor.
enum eCIOObjectCmd : int32_t {
  eCIOObjectCmdEnd = -1,
  eCIOObjectCmdTearDown = -2,
  eCIOObjectCmdSetup = -3,
  eCIOObjectCmdStart = -5,
  eCIOObjectCmdStop = -6,
  eCIOObjectCmdBindInput = -7,
  eCIOObjectCmdBindPool = -8,
  eCIOObjectCmdBindOutput = -9,
  eCIOObjectCmdChannelStart = -10,
  eCIOObjectCmdChannelStop = -11,
};
