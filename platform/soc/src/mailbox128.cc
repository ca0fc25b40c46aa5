/*
 * Models a two-way mailbox of 128-bit messages: the core reads the inbox and writes the outbox
 * through register hooks, and the other side uses the Remote methods. The bus calls the hooks with
 * the device mutex held, and the Remote methods take it themselves. Whatever changes the inbox,
 * the outbox, the mask or the error bits then calls Update to bring the interrupt outputs into
 * line. The listener callbacks run inside the hooks, with the mutex held and before that Update.
 */
#include "soc/mailbox128.h"

namespace soc {
namespace {

constexpr uint32_t kIrqBits[4] = {Mailbox128::kIrqInboxSpace, Mailbox128::kIrqInboxData,
                                  Mailbox128::kIrqOutboxSpace, Mailbox128::kIrqOutboxEmpty};
constexpr uint32_t kErrorBits = Mailbox128::kStatusOverflow | Mailbox128::kStatusUnderflow;

}  // namespace

Reg128 Mailbox128::Message(uint64_t payload, uint32_t endpoint) { return Reg128{payload, endpoint}; }

Mailbox128::Mailbox128(std::string name, size_t depth)
    : Device(std::move(name), kWindowSize), depth_(depth), inbox_(depth), outbox_(depth) {
  OnRead(kMaskSet, [this](Access& a) { a.SetValue(mask_); });
  OnRead(kMaskClear, [this](Access& a) { a.SetValue(mask_); });
  OnWrite(kMaskSet, [this](Access& a) {
    mask_ |= static_cast<uint32_t>(a.Value()) & kIrqAll;
    Update();
  });
  OnWrite(kMaskClear, [this](Access& a) {
    mask_ &= ~static_cast<uint32_t>(a.Value());
    Update();
  });
  OnRead(kInboxStatus, [this](Access& a) { a.SetValue(Status(inbox_, kInboxStatus)); });
  OnRead(kOutboxStatus, [this](Access& a) { a.SetValue(Status(outbox_, kOutboxStatus)); });
  OnWrite(kInboxStatus, [this](Access& a) { WriteStatus(a, kInboxStatus); });
  OnWrite(kOutboxStatus, [this](Access& a) { WriteStatus(a, kOutboxStatus); });
  // Every access that starts inside a data register, so that the core may
  // move a message as one 128-bit access or in smaller parts.
  for (uint64_t off = 0; off < 16; ++off) {
    OnRead(kInboxData + off, [this](Access& a) { ReadInbox(a); });
    OnWrite(kOutboxData + off, [this](Access& a) { WriteOutbox(a); });
  }
  Update();
}

InterruptLine& Mailbox128::irq(uint32_t bit) {
  for (int i = 0; i < 4; ++i)
    if (kIrqBits[i] == bit) return lines_[i];
  return lines_[1];
}

uint32_t Mailbox128::Status(const Fifo& fifo, uint64_t reg) const {
  // The low 16 bits are what was last written. Full and empty are worked out from the queue on
  // each read, while error bits stay until cleared.
  uint32_t status = Reg<uint32_t>(reg) & 0xFFFF;
  if (fifo.size() >= depth_) status |= kStatusFull;
  if (fifo.empty()) status |= kStatusEmpty;
  return status | (reg == kInboxStatus ? inbox_errors_ : outbox_errors_);
}

void Mailbox128::WriteStatus(Access& a, uint64_t reg) {
  const uint32_t value = static_cast<uint32_t>(a.Value());
  SetReg<uint32_t>(reg, value & 0xFFFF);
  uint32_t& errors = reg == kInboxStatus ? inbox_errors_ : outbox_errors_;
  // Writing a 1 clears that error bit and a 0 leaves it, so writing back a status just read
  // acknowledges exactly the errors it showed.
  errors &= ~(value & kErrorBits);
  Update();
}

void Mailbox128::ReadInbox(Access& a) {
  const uint64_t start = a.offset - kInboxData;
  Reg128 head{0, 0};
  if (!inbox_.empty()) {
    head = inbox_.front();
    // Bits 53 to 55 of the high half are replaced by the number of messages behind this one. The
    // field has three bits, hence the cap: 3 queued gives 2, 10 queued gives 7.
    const uint64_t waiting = std::min<size_t>(inbox_.size() - 1, 7);
    head.high = (head.high & ~(uint64_t{7} << (32 + 21))) | (waiting << (32 + 21));
  }
  uint8_t bytes[16];
  std::memcpy(bytes, &head, sizeof bytes);
  CopyAccessBytes(a.data, bytes + start, static_cast<unsigned>(std::min<uint64_t>(a.size, 16 - start)));
  // Read as two 64-bit halves, the first ends at 8 and leaves the message queued; the second ends
  // at 16 and removes it. The half at offset 8 must therefore be read last.
  if (start + a.size < 16) return;  // the message goes once its last word is read
  if (inbox_.empty()) {
    inbox_errors_ |= kStatusUnderflow;
  } else {
    inbox_.pop_front();
    // The freed slot is refilled at once from the backlog, which keeps arrival order and the rule
    // that a backlog exists only while the inbox is full.
    if (!backlog_.empty()) {
      inbox_.push_back(backlog_.front());
      backlog_.pop_front();
    }
    if (inbox_space_) inbox_space_();
  }
  Update();
}

void Mailbox128::WriteOutbox(Access& a) {
  // Stored first, so that parts written earlier gather in the register file and the last one
  // completes the message read back below.
  Store(a);
  if (a.offset + a.size < kOutboxData + 16) return;  // sent once its last word is written
  if (outbox_.size() >= depth_) {
    // The message is dropped; the latched error bit is the only trace of it.
    outbox_errors_ |= kStatusOverflow;
  } else {
    outbox_.push_back(Reg128{Reg<uint64_t>(kOutboxData), Reg<uint64_t>(kOutboxData + 8)});
    if (outbox_ready_) outbox_ready_();
  }
  Update();
}

bool Mailbox128::RemotePush(Reg128 message) {
  std::lock_guard lock(mutex());
  // This also keeps a push from overtaking the backlog, since the inbox is full whenever messages
  // wait there.
  if (inbox_.size() >= depth_) return false;
  inbox_.push_back(message);
  Update();
  return true;
}

// True means the message was accepted, into the inbox or behind it. The limit bounds the backlog
// alone: with 0 this accepts only what fits in the inbox.
bool Mailbox128::RemoteQueue(Reg128 message, size_t backlog_limit) {
  std::lock_guard lock(mutex());
  if (backlog_.empty() && inbox_.size() < depth_) {
    inbox_.push_back(message);
    Update();
    return true;
  }
  if (backlog_.size() >= backlog_limit) return false;
  backlog_.push_back(message);
  return true;
}

size_t Mailbox128::backlog_count() const {
  std::lock_guard lock(mutex());
  return backlog_.size();
}

std::optional<Reg128> Mailbox128::RemotePop() {
  Reg128 m{};
  if (RemotePopUpTo(&m, 1) == 0) return std::nullopt;
  return m;
}

size_t Mailbox128::RemotePopUpTo(Reg128* out, size_t most) {
  std::lock_guard lock(mutex());
  size_t taken = 0;
  for (; taken < most && !outbox_.empty(); ++taken) {
    out[taken] = outbox_.front();
    outbox_.pop_front();
  }
  if (taken != 0) Update();
  return taken;
}

size_t Mailbox128::inbox_count() const {
  std::lock_guard lock(mutex());
  return inbox_.size();
}

size_t Mailbox128::outbox_count() const {
  std::lock_guard lock(mutex());
  return outbox_.size();
}

void Mailbox128::SetRemoteListener(std::function<void()> outbox_ready,
                                   std::function<void()> inbox_space) {
  std::lock_guard lock(mutex());
  outbox_ready_ = std::move(outbox_ready);
  inbox_space_ = std::move(inbox_space);
}

// The outputs as one word (the interrupt bits unmasked whose condition
// holds, and the error output), so that the usual case, nothing changed,
// is one compare.
void Mailbox128::Update() {
  uint32_t levels = 0;
  if (inbox_.size() < depth_) levels |= kIrqInboxSpace;
  if (!inbox_.empty()) levels |= kIrqInboxData;
  if (outbox_.size() < depth_) levels |= kIrqOutboxSpace;
  if (outbox_.empty()) levels |= kIrqOutboxEmpty;
  levels &= ~mask_;
  // Added after the mask is applied, so masking interrupts does not silence the error output.
  if (((inbox_errors_ | outbox_errors_) & kErrorBits) != 0) levels |= kErrorLevel;
  if (levels == driven_) return;
  driven_ = levels;
  for (int i = 0; i < 4; ++i) lines_[i].Set((levels & kIrqBits[i]) != 0);
  error_irq_.Set((levels & kErrorLevel) != 0);
}

}  // namespace soc
