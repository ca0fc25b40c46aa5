/*
 * Runs pushed lists of TDs to their end inside a register access and reports them through two
 * event FIFOs. Push turns the submission registers into a Pending entry, RunPending takes entries
 * in push order, Run walks the TDs and posts events, and Finish frees the slot. While held_ is
 * set, entries stay in pending_; clearing it runs nothing by itself, the next push or read of the
 * event count or interrupt status does.
 */
#include "soc_neural/task_manager.h"

namespace soc::neural {
namespace {

constexpr uint32_t kNotFirst = 1u << 24, kLast = 1u << 25;
constexpr unsigned kDbgKinds[] = {3, 5, 6, 10, 11, 12};

uint32_t Word(uint8_t const* p, uint64_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}

}  // namespace

TaskManager::TaskManager() : Device("neural-accelerator", 3u << 20) {
  SetReg<uint32_t>(kTMStatus, 1);  // idle: lists run when pushed
  OnWrite(kTDListPush, [this](Access& a) {
    Store(a);
    Push(static_cast<uint32_t>(a.Value()));
  });
  OnRead(kEventCount, [this](Access& a) {
    // Lists released from a hold run first, so their events are already in this count; the extra
    // of a miscount is reported once.
    RunPending();
    a.SetValue(events_.size() + miscount_);
    miscount_ = 0;
  });
  OnRead(kEventIntStatus, [this](Access& a) {
    RunPending();
    a.SetValue(Reg<uint32_t>(kEventIntStatus));
  });
  OnRead(kEventFifo, [this](Access& a) {
    uint32_t word = 0;
    if (!events_.empty()) {
      word = events_.front();
      events_.pop_front();
    }
    a.SetValue(word);
  });
  OnRead(kDbgEventCount, [this](Access& a) { a.SetValue(dbg_.size()); });
  OnRead(kDbgEventFifo0, [this](Access& a) {
    // This read pops the event and keeps its timestamp for the next two registers, so a reader
    // takes this one first. An empty FIFO clears popped_, and all three then give zero.
    popped_ = {};
    if (!dbg_.empty()) {
      popped_ = dbg_.front();
      dbg_.pop_front();
    }
    a.SetValue(popped_.word);
  });
  OnRead(kDbgEventFifo1, [this](Access& a) { a.SetValue(static_cast<uint32_t>(popped_.ts)); });
  OnRead(kDbgEventFifo2, [this](Access& a) { a.SetValue(static_cast<uint32_t>(popped_.ts >> 32)); });
  // Status bits stay set while their FIFO holds events; a one clears the rest.
  OnWrite(kEventIntStatus, [this](Access& a) {
    uint32_t v = Reg<uint32_t>(kEventIntStatus) & ~static_cast<uint32_t>(a.Value());
    if (!events_.empty()) v |= 2;
    if (!dbg_.empty()) v |= 4;
    SetReg<uint32_t>(kEventIntStatus, v);
  });
  // A queue abort drops the lists that wait in the queue (a held task
  // manager); lists that ran are over already.
  OnWrite(kTQAbort, [this](Access& a) {
    const uint32_t v = static_cast<uint32_t>(a.Value());
    SetReg<uint32_t>(kTQAbort, v & 7);
    if (!(v & 0x10)) return;
    // The index stays put after an erase because the next entry moves into its place. Writing 0x12
    // drops what waits in queue 2.
    for (size_t i = 0; i < pending_.size();) {
      if (pending_[i].queue != (v & 7)) {
        ++i;
        continue;
      }
      Finish(pending_[i].queue, pending_[i].slot);
      pending_.erase(pending_.begin() + static_cast<long>(i));
      ++aborted_;
    }
  });
}

TaskManager::~TaskManager() = default;

uint64_t TaskManager::Now() { return now_ ? now_() : ++ticks_; }

void TaskManager::Post(uint32_t word) {
  // A full FIFO keeps its older events and loses the new one; dropped_ counts the losses of both
  // FIFOs.
  if (events_.size() >= kEventFifoDepth) {
    ++dropped_;
    return;
  }
  events_.push_back(word);
  SetReg<uint32_t>(kEventIntStatus, Reg<uint32_t>(kEventIntStatus) | 2);
}

void TaskManager::PostDbg(uint32_t word) {
  if (dbg_.size() >= kDbgFifoDepth) {
    ++dropped_;
    return;
  }
  dbg_.push_back({word, Now()});
  SetReg<uint32_t>(kEventIntStatus, Reg<uint32_t>(kEventIntStatus) | 4);
}

void TaskManager::Push(uint32_t value) {
  const unsigned queue = (value >> 8) & 7;
  const uint64_t q = Queue(queue);
  // A push into slot 0 fills H2, into slot 1 H1; a slot whose list waits
  // is not filled again.
  bool slot0Waits = false;
  for (Pending const& p : pending_) slot0Waits |= p.queue == queue && p.slot == 0;
  const unsigned slot = Reg<uint32_t>(q + kH2 + 4) != 0 && !slot0Waits ? 0 : 1;
  const uint32_t info = Reg<uint32_t>(kTDListInfo);
  // Info 0x000A0002 means two TDs, the first (10 + 1) * 4 = 44 bytes long. The values are copied
  // now, so a waiting list keeps them when the registers are written for the next one.
  const Pending p{queue, slot, Reg<uint32_t>(kTDListAddr), info & 0xFFFF, (((info >> 16) & 0xFF) + 1) * 4};
  SetReg<uint32_t>(q + kTqStatus, (Reg<uint32_t>(q + kTqStatus) & 0xFFFF) + p.count);
  pending_.push_back(p);
  if (!held_) {
    RunPending();
    return;
  }
  // Held: the engine took this list and hangs in it.
  const uint32_t nid = (Reg<uint32_t>(q + (slot == 0 ? kSlot0Nid : kSlot1Nid)) >> 8) & 0xFF;
  // The first TD is read only for its TaskID. If it is too short or out of reach, the NID stands
  // alone: 0x00030000 for NID 3.
  uint8_t const* first = reach_ && p.firstSize >= 28 ? reach_(p.address, p.firstSize) : nullptr;
  SetReg<uint32_t>(kLastCommitted, nid << 16 | (first != nullptr ? Word(first, 0) & 0xFFFF : 0));
}

void TaskManager::Finish(unsigned queue, unsigned slot) {
  const uint64_t q = Queue(queue);
  uint32_t waiting = 0;
  for (Pending const& p : pending_) {
    // The slot test leaves out the finished list itself, which an abort still has in pending_ at
    // this point.
    if (p.queue == queue && p.slot != slot) waiting += p.count;
  }
  SetReg<uint32_t>(q + kTqStatus, waiting);
  SetReg<uint32_t>(q + (slot == 0 ? kH2 : kH1), 0);
  SetReg<uint32_t>(q + (slot == 0 ? kH2 : kH1) + 4, 0);
  // The slot's NID register stays valid until the firmware clears it.
}

void TaskManager::RunPending() {
  if (held_) return;
  while (!pending_.empty()) {
    const Pending p = pending_.front();
    if (Run(p.queue, p.slot, p.address, p.count, p.firstSize)) {
      ++run_;
    } else {
      ++refused_;
    }
    // The entry goes before Finish, which counts the lists that remain; p is a copy and stays
    // valid.
    pending_.erase(pending_.begin());
    Finish(p.queue, p.slot);
    prevQueue_ = p.queue;
  }
}

// Returns false for a refused list. Each TD is checked only when the walk reaches it, so register
// writes and events of the TDs before a refused one remain.
bool TaskManager::Run(unsigned queue, unsigned slot, uint32_t address, uint32_t count, uint32_t firstSize) {
  const uint64_t q = Queue(queue);
  const uint32_t nidReg = Reg<uint32_t>(q + (slot == 0 ? kSlot0Nid : kSlot1Nid));
  const uint32_t nid = (nidReg >> 8) & 0xFF;
  const uint32_t bar0 = Reg<uint32_t>(q + (slot == 0 ? kSlot0Bar : kSlot1Bar));
  if (count == 0 || (address & 0xFF) != 0 || !(nidReg & 1) || !reach_) return false;
  uint64_t at = address;
  uint32_t size = firstSize;
  uint32_t lastTid = 0;
  bool debug = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t const* td = size >= 28 ? reach_(at, size) : nullptr;
    if (td == nullptr) return false;
    const uint32_t hdr0 = Word(td, 0);
    const bool last = i + 1 == count;
    // Both flags must match the position: in a list of three, the first TD has neither, the second
    // kNotFirst, the third both. A single TD has kLast alone.
    if (((hdr0 & kLast) != 0) != last || ((hdr0 & kNotFirst) != 0) != (i != 0)) return false;
    const uint32_t tid = hdr0 & 0xFFFF;
    lastTid = tid;
    // For TaskID 5 and NID 2 this posts 0x01020005, and the end event below is 0x05020005.
    if (last) Post(tid | nid << 16 | 1u << 24);
    // The body: command words with their values, applied to the registers
    // (the submission and event registers excepted).
    uint64_t body = (Word(td, 16) >> 24 & 1) ? 32 : 28;
    while (body + 4 <= size) {
      // The low 26 bits hold the register's byte offset and the top six the number of values less
      // one: 0x04004000 writes two values, to 0x4000 and 0x4004.
      const uint32_t command = Word(td, body);
      const uint64_t index = (command >> 2) & 0xFFFFFF;
      const uint64_t n = (command >> 26) + 1;
      // A command that would read past the TD or write past the block ends the body, but the TD's
      // debug events still follow.
      if (body + 4 + 4 * n > size || (index + n) * 4 > this->size()) break;
      bool test = false;
      for (uint64_t k = 0; k < n; ++k) {
        const uint64_t reg = (index + k) * 4;
        if (reg < 0x1D000 || reg >= 0x1F000) SetReg<uint32_t>(reg, Word(td, body + 4 + 4 * k));
        test |= reg == kTestEngine;
      }
      body += 4 + 4 * n;
      // The engine starts after the whole command is stored, because its parameters lie behind the
      // op word and arrive later in the same command.
      if (test) TestEngine(queue, slot);
    }
    const uint32_t enables = Word(td, 12);
    for (unsigned kind : kDbgKinds) {
      if (!(enables >> kind & 1)) continue;
      uint32_t word = tid | nid << 16 | kind << 24;
      // Kind 6 also carries the queue of the list handled before this one, in the bits from 28 up.
      if (kind == 6) word |= prevQueue_ << 28;
      PostDbg(word);
      debug = true;
    }
    // The sum is made in 64 bits, so a BAR near the top of the 32-bit range doesn't wrap.
    at = uint64_t{bar0} + Word(td, 20);
    size = ((Word(td, 4) >> 16 & 0xFF) + 1) * 4;
  }
  // A lost end event changes only the FIFO: the lines are still raised and kLastCommitted still
  // advances.
  if (lose_ != 0) {
    --lose_;
    ++lost_;
  } else {
    Post(lastTid | nid << 16 | 5u << 24);
  }
  SetReg<uint32_t>(kLastCommitted, nid << 16 | lastTid);
  // The lines come after all events are posted, so a handler that reads the FIFOs finds the whole
  // run.
  if (raise_) {
    raise_(kCompletionLine);
    if (debug) raise_(kDebugLine);
  }
  return true;
}

void TaskManager::TestEngine(unsigned queue, unsigned slot) {
  const uint32_t op = Reg<uint32_t>(kTestEngine), dstBar = Reg<uint32_t>(kTestEngine + 4) & 7,
                 length = Reg<uint32_t>(kTestEngine + 8), arg = Reg<uint32_t>(kTestEngine + 12);
  const uint64_t bars = Queue(queue) + (slot == 0 ? kSlot0Bar : kSlot1Bar);
  if (!write_ || length == 0 || length > (1u << 20)) return;
  uint8_t* dst = write_(Reg<uint32_t>(bars + 4 * dstBar), length);
  if (dst == nullptr) return;
  if (op == kTestFill) {
    std::memset(dst, static_cast<int>(arg & 0xFF), length);
  } else if (op == kTestCopy) {
    // The source is reached through write_ as well, so a copy needs both ranges in writable
    // memory; memmove allows them to overlap.
    uint8_t* src = write_(Reg<uint32_t>(bars + 4 * (arg & 7)), length);
    if (src == nullptr) return;
    std::memmove(dst, src, length);
  } else {
    return;
  }
  ++testOps_;
}

}  // namespace soc::neural
