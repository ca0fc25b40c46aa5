// The accelerator's task manager as a model: the register block at
// 0x2_81C0_0000 (RAM-like, every register keeps what was written) with the
// list submission and event registers hooked.
//
// A write of TDListPush runs the list at once: the model walks its TDs
// from TDListAddr (the first of TDListInfo's size, each next one at the
// slot's BAR 0 plus NextPointer with NextSize), applies each TD's register
// writes, posts one debug event per enabled kind of Hdr3 (3, 5, 6, 10, 11,
// 12, with the NID of the slot register) and the completion events (kind 1
// when the last TD is fetched, kind 5 at its end), and raises line 4 for
// completions and line 6 for debug events. A list that breaks the model's
// limits (alignment, TD flags against the count, a TD outside memory) is
// not run and is counted.
//
// A model-only test engine at 0x2FFF00 of the block makes a run's output
// visible: a TD whose body writes its op word (+0x00) runs it with the
// words that follow: +0x04 the BAR of the destination, +0x08 the length,
// +0x0C a fill byte (op 2: fill) or +0x0C the BAR of the source (op 1:
// copy), on the memory the test side makes writable.
//
// The test side can hold the task manager (a list that hangs): pushed
// lists then wait in their slots, TQCount showing their TDs, until the
// hold is released; they run at the next access of the event registers
// after that. The list pushed last while held is the one the task manager
// committed to the engine (LastCommitted: its NID and first TaskID), where
// the engine hangs. A queue abort (TQAbort with bit 4) drops the lists
// waiting in that queue without events.
//
// Faults of the event path: events no run posted (stale, duplicate, of an
// unknown network), lost end events (a run that ends without telling), an
// event count above what the FIFO holds, and FIFO overflow (events past
// the 64 the completion FIFO holds, or the debug FIFO's 4,095, are lost and
// counted).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>
#include <functional>

#include "soc/device.h"

namespace soc::neural {

class TaskManager : public Device {
 public:
  static constexpr uint64_t kBase = 0x281C00000ull;
  // Where a host simulator holds the model (not on the image's bus: the
  // image's host side takes the write and calls Hold).
  static constexpr uint64_t kHoldRegister = kBase + 0x2FFFFC;
  static constexpr uint64_t kTDListAddr = 0x1D000, kTDListInfo = 0x1D004, kTDListPush = 0x1D008;
  static constexpr uint64_t kEventCount = 0x1D014, kEventFifo = 0x1D018;
  static constexpr uint64_t kDbgEventCount = 0x1D024, kDbgEventFifo0 = 0x1D028, kDbgEventFifo1 = 0x1D02C,
                            kDbgEventFifo2 = 0x1D030;
  static constexpr uint64_t kLastCommitted = 0x1D03C, kTMStatus = 0x1D054, kEventIntStatus = 0x1D068;
  static constexpr uint64_t kTQAbort = 0x1D0F0;
  static constexpr uint64_t Queue(unsigned q) { return 0x1E000 + 0xC0ull * q; }
  static constexpr uint64_t kTqStatus = 0x0C, kSlot0Bar = 0x20, kSlot0Nid = 0x40, kH1 = 0x44, kSlot1Bar = 0x4C,
                            kSlot1Nid = 0x6C, kH2 = 0x70;
  static constexpr unsigned kCompletionLine = 4, kDebugLine = 6;
  static constexpr unsigned kEventFifoDepth = 64, kDbgFifoDepth = 0xFFF;
  static constexpr uint64_t kTestEngine = 0x2FFF00;
  static constexpr uint32_t kTestCopy = 1, kTestFill = 2;

  TaskManager();
  ~TaskManager() override;

  // Test side. Memory the TDs are read from (null: not reachable), the
  // interrupt lines, and the clock the timestamps come from (24 MHz ticks;
  // without one each event advances an internal counter by one tick).
  void SetMemory(std::function<uint8_t const*(uint64_t address, uint64_t size)> reach) { reach_ = std::move(reach); }
  // Memory the test engine writes (null: not writable; no output).
  void SetWritableMemory(std::function<uint8_t*(uint64_t address, uint64_t size)> reach) { write_ = std::move(reach); }
  unsigned TestOps() const { return testOps_; }
  void SetLine(std::function<void(unsigned line)> raise) { raise_ = std::move(raise); }
  void SetClock(std::function<uint64_t()> now) { now_ = std::move(now); }
  unsigned ListsRun() const { return run_; }
  unsigned ListsRefused() const { return refused_; }
  unsigned EventsDropped() const { return dropped_; }
  unsigned ListsAborted() const { return aborted_; }
  // Safe from any thread: the lists run on the next access of the firmware.
  void Hold(bool on) { held_ = on; }
  // Faults of the hardware's event path (call from the firmware's thread):
  // an event word in the completion or the debug FIFO that no run posted
  // (stale, duplicate or of an unknown network).
  void InjectEvent(uint32_t word) { Post(word); }
  void InjectDebugEvent(uint32_t word) { PostDbg(word); }
  // The next `count` end events (kind 5) of runs are lost.
  void LoseEndEvents(unsigned count) { lose_ = count; }
  // The next read of EventCount reports `extra` events more than the FIFO
  // holds (a register fault); reads of the empty FIFO give 0.
  void MiscountEvents(unsigned extra) { miscount_ = extra; }
  unsigned EventsLost() const { return lost_; }

 private:
  struct DbgEvent {
    uint32_t word;
    uint64_t ts;
  };
  struct Pending {
    unsigned queue, slot;
    uint32_t address, count, firstSize;
  };
  void Push(uint32_t value);
  void RunPending();
  void Finish(unsigned queue, unsigned slot);
  bool Run(unsigned queue, unsigned slot, uint32_t address, uint32_t count, uint32_t firstSize);
  uint64_t Now();
  void Post(uint32_t word);
  void PostDbg(uint32_t word);

  std::function<uint8_t const*(uint64_t, uint64_t)> reach_;
  std::function<uint8_t*(uint64_t, uint64_t)> write_;
  unsigned testOps_ = 0;
  void TestEngine(unsigned queue, unsigned slot);
  std::function<void(unsigned)> raise_;
  std::function<uint64_t()> now_;
  uint64_t ticks_ = 0;
  std::deque<uint32_t> events_;
  std::deque<DbgEvent> dbg_;
  DbgEvent popped_{};
  unsigned run_ = 0, refused_ = 0, dropped_ = 0, aborted_ = 0, lose_ = 0, lost_ = 0, miscount_ = 0;
  std::atomic<bool> held_{false};
  std::vector<Pending> pending_;
  unsigned prevQueue_ = 0;
};

}  // namespace soc::neural
