// The frame-type decider of one client: key frames by count and by time, B
// runs between reference frames, hierarchical groups placed by each frame's
// position in time, refresh P frames. Frames are decided in submission order.
//
// Units: key intervals in 1/10,000 s, time stamps in ticks of the frame's
// time scale (ticks per second), frame and refresh rates per second.
#pragma once

#include <cstdint>

#include "videoencoder/rate_control.h"

namespace davev_rc {

// Encoder frame types (not the rate control's).
enum EncFrameType : uint32_t {
  kFrameI = 0,
  kFrameP = 1,
  kFrameB = 2,
  kFrameIdr = 3,
  kFrameDropped = 4,  // a frame the rate control dropped (its CODED_DATA_HDR type)
  kFrameRefB = 11,
  kFrameNone = 13,
};

// One rule for both type sets: intra is encoder I/IDR or rate-control
// I/IDR, key is IDR in either.
inline bool IsIntra(uint32_t encType) { return encType == kFrameI || encType == kFrameIdr; }
inline bool IsKey(uint32_t encType) { return encType == kFrameIdr; }
inline uint32_t ToRcFrameType(uint32_t encType) {
  switch (encType) {
    case kFrameI: return kRcI;
    case kFrameIdr: return kRcIdr;
    case kFrameB:
    case kFrameRefB: return kRcB;
    default: return kRcP;
  }
}

inline constexpr uint32_t kUnknownRate = 0xCDCDCDCD;
inline constexpr uint32_t kDeriveInterval = 0xFFFFFFFF;

struct sCFrameTypeInitParams {
  uint64_t keyIntervalTime;  // 1/10,000 s; 0: no time-based key frames
  uint32_t keyInterval;      // frames; kDeriveInterval: from the time interval
  uint32_t keyIntervalCopy;
  uint32_t bFrames;  // between reference frames
  uint8_t keyIsIdr;
  uint32_t lowDelayB;
  uint32_t level;  // log2 of the group size in grouping mode 2, 0 to 3
  uint32_t refBCount;
  uint32_t frameRate;    // kUnknownRate or 0: not known
  uint32_t refreshRate;  // kUnknownRate or 0: none
  uint32_t grouping;     // 0 key frames with B runs; 1, 3 groups of 8; 2 groups of 2^level
  uint32_t unused[2];
};

struct FrameTypeResult {
  uint32_t type;
  uint16_t layerA;
  uint16_t layerB;
  bool refresh;
};

class CFrameType {
 public:
  // Clears the state and takes the parameters; a grouping mode above 3 or a
  // level above 3 is refused (kRcBadParameter) and nothing changes.
  uint32_t init(const sCFrameTypeInitParams& params);
  void UpdateFpsAndDuration(float fps, float duration);
  void SetTransitionToPOnly(bool on) { seq_[selector_].toPOnly = on; }
  // The parameters it was initialised with.
  const sCFrameTypeInitParams& Params() const { return params_; }
  // 0 the first sequence state, 1 the second (fixed-QP clients).
  void SelectSequence(uint32_t which) { selector_ = which ? 1 : 0; }
  // Decides the frame and writes its position into info; null: kFrameNone
  // and the current layers.
  FrameTypeResult FrameType(RCFrameInfo* info, uint32_t* gopInfo);

 private:
  struct Sequence {
    uint32_t idrNumber;
    uint64_t idrTime;
    uint32_t keyNumber;
    uint64_t keyTime;
    uint32_t anchor;
    uint64_t refreshTime;
    uint32_t bCountdown;
    bool inBRun, refresh, refreshDone;
    uint16_t layerA, layerB;
    uint32_t groupPosition, lastPosition, positionBase;
    bool toPOnly;
  };

  void SetTicks(uint32_t scale);
  uint32_t FirstFrame(RCFrameInfo& info, Sequence& s);
  uint32_t ModeZero(const RCFrameInfo& info, Sequence& s, bool timeCheck);
  uint32_t Grouped(RCFrameInfo& info, Sequence& s, bool timeCheck);
  uint32_t KeyFrame(const RCFrameInfo& info, Sequence& s, bool timeCheck, bool idrDue);
  uint32_t GroupKeyFrame(RCFrameInfo& info, Sequence& s, uint32_t& position, uint32_t& p, bool idr);
  void LayersAt(Sequence& s, uint32_t p);

  sCFrameTypeInitParams params_{};
  uint32_t grouping_ = 0, refBCount_ = 0;
  uint32_t keyInterval_ = 0, idrInterval_ = 0;
  uint64_t keyTicks_ = 0, idrTicks_ = 0, keyTolerance_ = 0, idrTolerance_ = 0;
  bool timeSet_ = false;
  uint32_t lastScale_ = 0;
  uint32_t lastType_ = kFrameNone;
  bool bEnabled_ = false;
  uint64_t firstTime_ = 0;
  uint64_t refreshPeriod_ = 0;
  double duration_ = 0, fps_ = 0;
  bool fpsKnown_ = false;
  bool pNext_ = false;  // kept per decider
  uint32_t selector_ = 0;
  Sequence seq_[2]{};
};

// The time stamp (u64 at +8) and the time scale (ticks per second at
// +0x18) of a frame-information block.
void FrameTiming(const uint8_t* frameInfo, uint64_t* pts, uint32_t* timeScale);

// The codec controllers' frame-type query for a frame the host leaves to
// the encoder (frame type 5): `frameInfo` is the encode command's
// frame-information block (frame number +0, type +4, time stamp +8, time
// scale +0x18, position +0x1C), `rcUpdate` its rate-control update block
// (requested bit rate +0, forced type +0x48, droppable-P byte +0x4C,
// quality-reset byte +0x6F8, rate-control reset byte +0x6F9, pass +0x70C,
// transition-to-P-only byte +0x711). With rate control (`rc` not null):
// the transition to P frames only in hierarchical modes 1 and 3, the time
// stamp handed over, frame rate and duration from it for a timed frame,
// and its reset when the reset byte asks. The decider's second sequence
// state serves pass 2. The type goes to +4, the decider's position to
// +0x1C, the two layer values and the refresh flag to the outputs. Without
// a decider (a client not initialised): an IDR for frame 0, else a P
// frame, in one layer.
void FrameTypeQuery(CFrameType* decider, CRateControl* rc, uint8_t* frameInfo, const uint8_t* rcUpdate,
                    uint32_t* gopInfo, uint16_t* layerA, uint16_t* layerB, uint32_t* flag);
// The type FrameTypeQuery gives frame `frameNumber` with no other inputs.
uint32_t DecideFrameType(CFrameType* decider, CRateControl* rc, uint32_t frameNumber);

}  // namespace davev_rc
