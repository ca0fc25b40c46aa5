// The 128-bit mailbox: two FIFOs of 16-byte messages between the core and
// the host, in one register window of 0x4000 bytes.
//
// Registers (offsets in the window):
//   0x100  interrupt mask set: writing 1s masks those interrupt bits; reads
//          the mask
//   0x104  interrupt mask clear: writing 1s unmasks; reads the mask
//   0x108  inbox control and status, 0x10c outbox control and status:
//          bits 15..0 control (kept as written), bit 16 full, bit 17 empty,
//          bit 18 overflow, bit 19 underflow (write 1 to clear either)
//   0x810  inbox data, 16 bytes: the oldest message from the host, its
//          fourth word carrying in bits 21..23 the count of further messages
//          waiting (at most 7); the read that reaches the last word (0x81c)
//          takes the message out. Reading an empty inbox sets underflow.
//   0x820  outbox data, 16 bytes: the write that reaches the last word
//          (0x82c) sends the message. Writing a full outbox sets overflow.
// Interrupt bits, each a level while its condition holds and it is not
// masked: 0x1 inbox has space, 0x10 inbox has a message (receive), 0x100
// outbox has space (send), 0x1000 outbox is empty. Overflow and underflow
// drive the error output, which no mask hides. After reset every bit is
// masked and both FIFOs are empty.
//
// The remote side (RemotePush, RemotePop) is the host's end of the FIFOs.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "soc/access.h"
#include "soc/device.h"
#include "soc/interrupt.h"

namespace soc {

class Mailbox128 : public Device {
 public:
  static constexpr uint64_t kWindowSize = 0x4000;
  static constexpr uint64_t kMaskSet = 0x100;
  static constexpr uint64_t kMaskClear = 0x104;
  static constexpr uint64_t kInboxStatus = 0x108;
  static constexpr uint64_t kOutboxStatus = 0x10c;
  static constexpr uint64_t kInboxData = 0x810;
  static constexpr uint64_t kOutboxData = 0x820;

  static constexpr uint32_t kIrqInboxSpace = 0x1;
  static constexpr uint32_t kIrqInboxData = 0x10;
  static constexpr uint32_t kIrqOutboxSpace = 0x100;
  static constexpr uint32_t kIrqOutboxEmpty = 0x1000;
  static constexpr uint32_t kIrqAll = 0x1111;

  static constexpr uint32_t kStatusFull = 1u << 16;
  static constexpr uint32_t kStatusEmpty = 1u << 17;
  static constexpr uint32_t kStatusOverflow = 1u << 18;
  static constexpr uint32_t kStatusUnderflow = 1u << 19;

  // A message as the FIFOs carry it: the payload, then the endpoint word,
  // then the word whose bits 21..23 the inbox fills with the waiting count.
  static Reg128 Message(uint64_t payload, uint32_t endpoint);
  static uint64_t PayloadOf(Reg128 m) { return m.low; }
  static uint32_t EndpointOf(Reg128 m) { return static_cast<uint32_t>(m.high); }
  static unsigned WaitingOf(Reg128 m) { return (m.high >> (32 + 21)) & 7; }

  explicit Mailbox128(std::string name, size_t depth = 8);

  // Interrupt outputs: one per interrupt bit above, and the error output.
  InterruptLine& irq(uint32_t bit);
  InterruptLine& error_irq() { return error_irq_; }

  // The host's end. RemotePush returns false when the inbox is full.
  // RemoteQueue stands for the host driver's own send queue: what does not
  // fit waits, up to backlog_limit messages, and moves into the inbox as
  // the core takes messages out; false when that queue is full too.
  bool RemotePush(Reg128 message);
  bool RemoteQueue(Reg128 message, size_t backlog_limit);
  size_t backlog_count() const;
  std::optional<Reg128> RemotePop();
  // Takes up to `most` messages out of the outbox in one go, oldest first,
  // into `out`; how many it took (fewer than `most`: the outbox is empty).
  size_t RemotePopUpTo(Reg128* out, size_t most);
  size_t inbox_count() const;
  size_t outbox_count() const;
  // Called, under the model's lock, when the core sent a message and when
  // it took one out of the inbox. Either may be empty.
  void SetRemoteListener(std::function<void()> outbox_ready, std::function<void()> inbox_space);

 private:
  // The inbox or the outbox: at most depth_ messages, in place (a message
  // moves without the allocation and the block walk of a deque).
  class Fifo {
   public:
    explicit Fifo(size_t depth) : slots_(depth) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Reg128& front() const { return slots_[head_]; }
    // The caller has checked that fewer than depth_ wait.
    void push_back(Reg128 message) {
      size_t at = head_ + count_;
      if (at >= slots_.size()) at -= slots_.size();
      slots_[at] = message;
      ++count_;
    }
    void pop_front() {
      if (++head_ == slots_.size()) head_ = 0;
      --count_;
    }

   private:
    std::vector<Reg128> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
  };

  uint32_t Status(const Fifo& fifo, uint64_t reg) const;
  void WriteStatus(Access& a, uint64_t reg);
  void ReadInbox(Access& a);
  void WriteOutbox(Access& a);
  void Update();

  const size_t depth_;
  Fifo inbox_;
  Fifo outbox_;
  std::deque<Reg128> backlog_;
  uint32_t mask_ = kIrqAll;
  uint32_t inbox_errors_ = 0;
  uint32_t outbox_errors_ = 0;
  InterruptLine lines_[4];
  InterruptLine error_irq_;
  // What Update last drove the outputs to: the interrupt bits, and the
  // error output as kErrorLevel (every output starts low).
  static constexpr uint32_t kErrorLevel = 1u << 16;
  uint32_t driven_ = 0;
  std::function<void()> outbox_ready_;
  std::function<void()> inbox_space_;
};

}  // namespace soc
