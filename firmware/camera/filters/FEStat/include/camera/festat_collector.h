// The statistics collection of one front-end statistics unit per frame:
// which interrupt and DMA bits each statistics event (AE, AWB, AF, LTM,
// HR) waits for, the interrupt routines that turn the unit's completion
// bits into the events' signals, and the move of the window statistics
// into the statistics frame's slots (read through the driver, or in bank
// mode 1 copied from the packed records the DMA wrote).
//
// Masks are kept per frame: the frame being collected and the frame
// programmed next (bank mode 1). A bit that arrives for an event the
// current frame has already completed counts for the next frame, so an
// early bit of frame N + 1 never completes frame N's event.
#pragma once

#include <cstdint>

#include "camera/config_drv.h"
#include "camera/fe_stats_drv.h"
#include "camera/fe_stats_header.h"

enum eFEStatEvent : unsigned { kFEStatAE = 0, kFEStatAWB = 1, kFEStatAF = 2, kFEStatLTM = 3, kFEStatHR = 4 };
// The filter's signals: the two raw DMA signals (status bits 30 and 27),
// the five events, all statistics (the pipe), the stop time-out.
enum eFEStatSignal : unsigned {
  kFEStatSigDma30 = 0,
  kFEStatSigDma27 = 1,
  kFEStatSigAE = 2,
  kFEStatSigAWB = 3,
  kFEStatSigAF = 4,
  kFEStatSigLTM = 5,
  kFEStatSigHR = 6,
  kFEStatSigAll = 7,
  kFEStatSigStopTimeout = 8,
};

class CFEStatCollector {
 public:
  static constexpr unsigned kEvents = 5, kSources = 8;
  // Signals are raised from interrupt context.
  using Signal = void (*)(void* context, unsigned signal);

  CFEStatCollector(unsigned unit, Signal signal, void* context);
  ~CFEStatCollector();

  unsigned Unit() const { return unit; }
  // The unit's sources with the configuration driver, in their order
  // (first the eight statistics sources, then the pipe source); false when
  // one was refused (those registered stay until Unregister).
  bool Register(CConfigDrv* driver);
  void Unregister();
  void InterruptsMask();
  // Unmasking in two steps: the statistics sources, then the pipe source
  // (unit 1 clears a pipe bit left pending first) and the last DMA source.
  void InterruptsUnmask() {
    StatisticsUnmask();
    PipeUnmask();
  }
  void StatisticsUnmask();
  void PipeUnmask();
  uint32_t Handle(unsigned i) const { return i < kSources ? handles[i] : pipeHandle; }

  // The masks of a frame from its header (active windows: enabled with a
  // non-zero size; the any-window bytes written), `bankOpMode` 1 adding
  // the packed-records bit 27; `denseTiles` adds bit 14 to AF. For the
  // frame about to be collected, or (`next`) for the one after it.
  void StatInterruptSelect(_FE_3A_Stats_Wendo* h, uint32_t bankOpMode, bool denseTiles, bool next = false);
  // The current frame is done: the next frame's masks (and the bits that
  // arrived for it) become current; an event already complete signals.
  void Advance();

  static int ISRStatIRQ(void* context, unsigned int status, eRivuInterruptSource source);
  static int ISRStatDMAIRQ(void* context, unsigned int status, eRivuInterruptSource source);
  static int ISRPipeIRQ(void* context, unsigned int status, eRivuInterruptSource source);

  uint64_t Mask(eFEStatEvent e) const { return cur.mask[e]; }
  uint64_t Accum(eFEStatEvent e) const { return cur.accum[e]; }
  uint32_t Expected() const { return cur.expected; }
  uint32_t Collected() const { return cur.collected; }
  void SetCollected(unsigned bit) { cur.collected |= 1u << bit; }
  bool AllCollected() const { return cur.expected && (cur.collected & cur.expected) == cur.expected; }
  // Frames selected since the start (cleared by each start).
  uint32_t FrameCount() const { return frameCount; }
  void FrameCountClear() { frameCount = 0; }

  // The slots of the statistics frame (`stats`, `size` bytes, header at
  // its start): AE/AWB slot i at P + V + 4864 + 96 i, AF slot i 768 bytes
  // further at 252 i, with P the miscellaneous offset and V its variable
  // part. False (nothing copied) when the slots or the packed records lie
  // outside the memory.
  bool FillAEAWBSlots(eFEStatEvent e, uint8_t* stats, uint64_t size, _FE_3A_Stats_Wendo const& h,
                      CFEStatsProgram const* driver, uint32_t bankOpMode) const;
  bool FillAFSlots(uint8_t* stats, uint64_t size, _FE_3A_Stats_Wendo const& h, CFEStatsProgram const* driver,
                   uint32_t bankOpMode) const;
  static uint32_t SlotsOffset(_FE_3A_Stats_Wendo const& h);

 private:
  struct sFrame {
    uint64_t mask[kEvents] = {};
    uint64_t accum[kEvents] = {};
    uint32_t expected = 0, collected = 0;
    uint32_t signalled = 0;  // events whose signal was raised
    bool set = false;
  };
  void Take(unsigned e, uint64_t bits);
  void Check(unsigned e);
  unsigned unit;
  Signal signal;
  void* context;
  CConfigDrv* config = nullptr;
  uint32_t handles[kSources] = {};
  uint32_t pipeHandle = 0;
  sFrame cur, next;
  uint32_t frameCount = 0;
};
