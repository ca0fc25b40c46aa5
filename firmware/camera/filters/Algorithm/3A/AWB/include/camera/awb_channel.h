// One white-balance channel of the filter: its engine, its state machine
// that follows the frame's flash sequence (normal frames, pre-flash 1,
// pre-flash 2, main flash, bracketing) and the frame road that drives the
// engine and posts the frame's record.
//
// The filter hands each complete input set over as an `sAWBFrame`: the
// statistics buffer, the frame's metadata fields, the optional HR data
// buffer of the host metadata (its white-balance section and statistics
// block are used only when they lie wholly inside it).
#pragma once

#include <cstdint>

#include "camera/awb_engine.h"
#include "camera/awb_flash.h"
#include "camera/awb_frame_record.h"
#include "camera/awb_records.h"
#include "yomble/rtxc/fsm.h"


// A complete input set as the channel takes it: the frame's record and
// where its statistics and HR data buffer lie.
struct sAWBFrame : sAWBFrameRecord {
  _FE_3A_Stats_Wendo const* stats;
  uint32_t statsSize;
  _FE_3A_Stats_Wendo const* stats2;
  uint8_t* hr;  // the HR data buffer (shared host metadata), or null
  uint64_t hrSize;
};

class CBuffer;

// The input sets of a channel's two pins: up to 14 buffers a set. A new
// set on a pin replaces (and releases) the one it holds; a set of more
// than 14 buffers keeps 14 and releases the others at once. A set waits
// for its partner until the expected pins have arrived; then both are
// handed over and released together.
class CAWBInputSets {
 public:
  static constexpr unsigned kPins = 2, kMaxBuffers = 14;
  void Expect(uint16_t pins) { expected = pins > kPins ? kPins : pins; }
  uint16_t Expected() const { return expected; }
  // True when the arrival completes the expected set.
  bool Arrive(unsigned pin, unsigned long count, CBuffer* const* buffers);
  // The buffers held on a pin.
  unsigned long Count(unsigned pin) const { return pin < kPins ? pins[pin].count : 0; }
  CBuffer* Buffer(unsigned pin, unsigned long i) const {
    return pin < kPins && i < pins[pin].count && i < kMaxBuffers ? pins[pin].buffers[i] : nullptr;
  }
  void ReleaseAll();

 private:
  struct {
    unsigned long count = 0;
    CBuffer* buffers[kMaxBuffers] = {};
    uint16_t arrived = 0;
  } pins[kPins];
  uint16_t expected = 1;
  void Release(unsigned pin);
};

class CAWBChannel {
 public:
  enum eState : int {
    kIdle = 0, kRunning, kPreflash1, kPreflash1Done, kPreflash2, kPreflash2Done, kMainFlash, kBracketing
  };
  enum eEvent : int {
    kEvStart = 0, kEvStop, kEvPreflash1Done, kEvPreflash1Frame, kEvPreflash2Done, kEvPreflash2Frame,
    kEvMainFlashFrame, kEvNormalFrame, kEvBracketingStart, kEvBracketingEnd
  };
  // Where the record of the frame goes: output pin 0 ("AWB2IC") or 1
  // ("AWB2Algo").
  using tPost = void (*)(void* context, unsigned pin, sAWBMetaData const* record);
  // The frame head in the record: frame number, capture sequence (low 24
  // bits), its end bit, a zero byte, the two multi-pass bytes.
  static constexpr unsigned kFrameNumber = sAWBMetaData::kFrameNumber, kSequence = 628, kSequenceEnd = 632, kMultiPass = 634;
  static constexpr uint32_t kStatsBlockEntry = 0x40;
  // The trace events of the white balance: a filter made, then each
  // processed frame's step begun and ended.
  static constexpr uint32_t kTraceCreated = 291, kTraceBegin = 292, kTraceEnd = 293;
  // Where the trace events go (the profiler and the host's trace), or
  // nowhere (null).
  static void (*traceMark)(uint32_t event);

  // `name` is the filter's; the engine is named with "Dev" and the machine
  // with "FSM" and the two-digit channel appended. Needs the machines'
  // registry.
  CAWBChannel(char const* name, CObject* parent, unsigned channel, tPost post, void* postContext);
  // The secondary cameras' matching, run after each frame's record is
  // made (with the shared section, or null), when the frame ran its 3A.
  using tMatch = void (*)(void* context, unsigned channel, sAWBMetaData* record, sCIspMetaDataSharedAWB* shared);
  void MatchingSet(tMatch m, void* context) { match = m, matchContext = context; }
  bool ThreeARun() const { return threeARun != 0; }
  ~CAWBChannel();

  void Started();  // event 0 after the engine's unlock and the counters' clear
  void Stopped();  // event 1
  // A complete input set. False when the frame posts no event (3A-run flag
  // clear, an unknown flash phase).
  bool Frame(sAWBFrame const& f);
  void BracketingStart(uint32_t frames);
  void PreflashRunCounts(uint8_t preflash1, uint8_t preflash2) { runCount[0] = preflash1, runCount[1] = preflash2; }
  void UpdatesSuspend(bool on) { updatesSuspended = on; }
  void SuspendUponAEStable(bool on) { suspendUponAEStable = on; }
  bool SuspendsUponAEStable() const { return suspendUponAEStable != 0; }

  int State() const;
  // The machine's log through `out`.
  int MachineLog(int (*out)(char const*, ...)) const;
  CAWBAFEWendo& Engine() { return engine; }
  sAWBMetaData const& Record() const { return record; }
  sAWBMetaData const& LastPublished() const { return lastPublished; }
  uint8_t const* SavedShared() const { return savedShared; }
  sCIspMetaDataSharedAWB* Shared() const { return shared; }

  // The machine's actions (table entries).
  struct Actions;

 private:
  void Process();
  void ProcessPreflash();
  void Post(unsigned pin) { if (post) post(postContext, pin, &record); }
  void StatsIn();

  CAWBAFEWendo engine;
  void* fsm = nullptr;
  unsigned channel;
  tPost post;
  void* postContext;
  sAWBFrame const* frame = nullptr;
  sAWBMetaData record{};
  sAWBMetaData lastPublished{};
  uint8_t havePublished = 0;
  uint8_t savedShared[sCIspMetaDataSharedAWB::kSize]{};
  sCIspMetaDataSharedAWB* shared = nullptr;
  uint8_t updatesSuspended = 0, suspendUponAEStable = 0, threeARun = 0;
  uint8_t preflashCounter = 0, runCount[2] = {1, 1};
  uint32_t bracketingFrames = 0;
  uint32_t lastFrameNumber = 0;
  tMatch match = nullptr;
  void* matchContext = nullptr;
};

extern sCFSMElem const kAWBFSMDefinition[];
