// The drivers of the accelerator's task manager and neural engine, over
// the register block (0x2_81C0_0000, as the firmware reaches it):
//
// - CDurloTMDrv (one at a time): the eight queue priorities, pushing a TD
//   list into a slot of a queue (BARs, NID register, head words, then
//   TDListAddr/Info/Push), releasing a slot's NID, the flush priority 15,
//   TQCount, the idle wait, disabling/enabling the queues, a queue abort
//   and the last committed list. The execution loop is its only caller.
// - CDurloNEDrv: the engine reset and the rewind mode after an abort.
//
// The drivers take no lock (their one caller serialises them). A first TD
// the task manager cannot take (not 256-byte aligned, crossing a 16 KiB
// page, a size not a multiple of 4) comes from the loaded program:
// AddTDList refuses it (kNuvoTmListRefused) and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "durlo/device_drv.h"
#include "durlo/td_drv.h"

constexpr int kNuvoTmListRefused = -2;

// A one-shot software timer of the OS that signals a semaphore once its
// delay has passed (AddTDList's 2 s timer); the platform supplies it.
class DurloOneShotTimer {
 public:
  virtual ~DurloOneShotTimer() = default;
  virtual void SignalAfter(void* semaphore, uint64_t microseconds) = 0;
};

class CDurloTMDrv : public CDeviceDriver {
 public:
  static constexpr uint32_t queuePriority[8] = {1, 2, 3, 4, 5, 6, 30, 31};
  static constexpr uint32_t flushQueuePriority = 15;
  // Register offsets in the block.
  static constexpr uint64_t kTDListAddr = 0x1D000, kTDListInfo = 0x1D004, kTDListPush = 0x1D008, kTMCtrl = 0x1D00C,
                            kLastCommitted = 0x1D03C, kTMStatus = 0x1D054, kResetA = 0x1D064, kResetB = 0x1D06C,
                            kTQAbort = 0x1D0F0;
  static constexpr uint64_t Queue(uint32_t q) { return 0x1E000 + 0xC0ull * q; }
  static constexpr uint64_t kTqCtrl = 0x00, kTqStatus = 0x0C, kTqPrty = 0x10, kSlot0Bar = 0x20, kSlot0Nid = 0x40,
                            kH1 = 0x44, kSlot1Bar = 0x4C, kSlot1Nid = 0x6C, kH2 = 0x70;
  static constexpr uint32_t kTQEnable = 1u << 13;

  CDurloTMDrv(char const* name, CObject* parent, uint64_t base, void (*pause)(uint64_t microseconds));
  ~CDurloTMDrv() override;
  int Reset() override;
  int Standby(bool) override { return 1; }
  int Info() const override;

  // Pushes the count TDs whose first TD (size bytes, bufSize readable) is
  // at addr, as the eight BARs' list in `slot` of queue `queueId`; 0, or
  // kNuvoTmListRefused for a first TD the task manager cannot take, -1
  // for a broken argument (nothing written either way). With a timer, it
  // is armed to signal `done` 2 s after the push. In step mode the TDs go
  // one at a time, each a list of its own 512 bytes after the one before,
  // 100 ms apart (this firmware's calls never ask for it).
  static constexpr uint64_t kListTimeout = 2000000, kStepPause = 100000, kStepStride = 512;
  int AddTDList(uint8_t const* td, uint32_t addr, uint32_t bufSize, uint32_t size, uint32_t count, uint32_t queueId,
                uint32_t const* bar, uint32_t slot, void* done = nullptr, DurloOneShotTimer* timer = nullptr,
                bool stepMode = false);
  bool ClearNID(uint32_t queueId, uint32_t slot, uint32_t nid);
  int RaiseQueuePriorityForFlush(uint32_t queueId);
  int RestoreQueuePriorityFromFlush(uint32_t queueId);
  bool isQueueFlushing(uint32_t queueId);
  unsigned getTQCount(uint32_t queueId);
  void waitTMIdle();
  void DisableTQs();
  void EnableTQs();
  void AbortTQ(uint32_t queueId);
  void GetLastCommittedTDInfo(unsigned* nid, unsigned* low);
  void SetPause(void (*pause)(uint64_t microseconds)) { pause_ = pause; }

  // Copies the header to out and applies the body's writes to regs
  // (kNuvoRegWords words). A command whose values run past tdSize, or that
  // names a word beyond the image, ends the walk unapplied. False when the
  // TD is shorter than its header.
  static bool ParseTD(uint8_t const* td, uint32_t tdSize, uint32_t* regs, nuvo_TD_HEADER_t* out, bool flag);

  static CDurloTMDrv* pInstance;

 private:
  bool PriorityConsistent(uint32_t queueId, uint32_t* priority);
  void (*pause_)(uint64_t);
};

class CDurloNEDrv : public CDeviceDriver {
 public:
  static constexpr uint64_t kKernelCfg = 0x08800;
  static constexpr uint64_t kEngineReset = 0x281840004ull;  // in the platform block
  // `chipRev` is the chip revision the creator read; `engineReset` the
  // engine reset register as the firmware reaches it.
  CDurloNEDrv(char const* name, CObject* parent, uint64_t base, uint32_t chipRev, uint64_t engineReset);
  int Reset() override;
  int Standby(bool) override { return 1; }
  bool isRewindMode();
  uint32_t chipRev;

 private:
  uint64_t engineReset_;
};
