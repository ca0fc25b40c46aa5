/*
 * Decides the coded type of a submitted frame, together with two layer numbers, its position and a
 * refresh mark. FrameTypeQuery unpacks the raw frame record, hands the timestamp to the rate
 * controller, copies the smoothed frame rate into the CFrameType object and then calls FrameType.
 * Frame number 0 starts a sequence through FirstFrame; later frames go to ModeZero, a countdown of
 * B frames, or to Grouped, which places them in groups of up to eight. Two passes can keep
 * separate Sequence records, but intervals, frame rate and last type are shared between them. init
 * must come first, as it fills the parameters.
 */
#include "videoencoder/frame_type.h"

#include <cmath>
#include <cstring>

namespace davev_rc {
namespace {

// The row is the level, the column the place within eight frames. Row n repeats after 2^n frames:
// level 2 at place 3 gives 2, at place 4 gives 0 again.
constexpr uint8_t kLayerA[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 2, 1, 2, 0, 2, 1, 2}, {0, 3, 2, 3, 1, 3, 2, 3}};
// Equal to the level 3 row above, but used whatever the level is.
constexpr uint8_t kLayerB[8] = {0, 3, 2, 3, 1, 3, 2, 3};

bool Known(uint32_t rate) { return rate != 0 && rate != kUnknownRate; }

// The last test keeps Grouped from dividing by a zero duration; a stamp of 0 counts as no stamp.
bool byTimeAllowed(bool fpsKnown, uint32_t scale, uint64_t t, double duration) {
  return fpsKnown && scale != 0 && t != 0 && duration > 0;
}

}  // namespace

// Out-of-range values are refused before anything changes, so a failed call keeps the earlier
// state. The level limit also keeps the row index of kLayerA in range.
uint32_t CFrameType::init(const sCFrameTypeInitParams& p) {
  if (p.grouping > 3 || p.level > 3) return kRcBadParameter;
  *this = CFrameType();
  // Must follow the assignment above, which puts the whole object back to its defaults.
  params_ = p;
  // Working copies: GroupKeyFrame may later switch them to P only, while params_ keeps what was
  // configured.
  grouping_ = p.grouping;
  refBCount_ = p.refBCount;
  bEnabled_ = p.bFrames != 0;
  fpsKnown_ = Known(p.frameRate);
  fps_ = fpsKnown_ ? double(p.frameRate) : 0.0;
  return kRcOk;
}

// Leaves fpsKnown_ alone, so a measured rate does not turn on placement by time when no rate was
// configured.
void CFrameType::UpdateFpsAndDuration(float fps, float duration) {
  fps_ = fps;
  duration_ = duration;
}

// The interval is in units of 1/10000 s: 20000 at a scale of 90000 gives 180000 ticks, two
// seconds.
void CFrameType::SetTicks(uint32_t scale) {
  keyTicks_ = params_.keyIntervalTime * scale / 10000;
  idrTicks_ = keyTicks_;
  // The tolerance is the interval less 1/2000 of it (180000 - 90 = 179910), so a stamp that falls
  // a few ticks short still counts as due.
  keyTolerance_ = idrTolerance_ = keyTicks_ - params_.keyIntervalTime * scale / 20000000;
  timeSet_ = params_.keyIntervalTime != 0;
}

void CFrameType::LayersAt(Sequence& s, uint32_t p) {
  s.layerA = kLayerA[params_.level][p & 7];
  s.layerB = kLayerB[p & 7];
}

uint32_t CFrameType::FirstFrame(RCFrameInfo& info, Sequence& s) {
  s = Sequence{};
  const uint32_t scale = info.timeScale;
  SetTicks(scale);
  // Frames between key frames from the time interval: needs a frame rate
  // (an unknown one leaves the count-based interval off).
  if (!params_.keyIsIdr && params_.keyInterval == kDeriveInterval && fpsKnown_ && scale != 0) {
    const float d = float(scale) / float(fps_);
    if (d > 0) {
      // m is truncated in float: a long interval's m and 4m + 1 pass any
      // 32-bit count; a tolerance past 64 bits keeps the exact one.
      const float m = std::trunc((float(keyTolerance_) / d + 3) * 0.25f);
      // Rounds the interval to 4m + 1 frames less half a frame, which absorbs stamp jitter. With d
      // = 3000 and a tolerance of 179910, m is 15 and the result is 61 x 3000 - 1500 = 181500.
      const float tolerance = d * (4 * m + 1) - d / 2;
      if (tolerance < 18446744073709551616.0f) keyTolerance_ = idrTolerance_ = uint64_t(tolerance);
    }
  }
  lastScale_ = scale;
  keyInterval_ = idrInterval_ = params_.keyInterval;
  s.idrTime = s.keyTime = s.refreshTime = firstTime_ = info.pts;
  s.bCountdown = params_.bFrames;
  info.position = 0;
  return kFrameIdr;
}

// Moves the key and IDR origins. A forced key restarts the key interval at this frame, while one
// that comes late by count or time stays on the old grid.
uint32_t CFrameType::KeyFrame(const RCFrameInfo& info, Sequence& s, bool timeCheck, bool idrDue) {
  const uint32_t n = info.frameNumber;
  const uint64_t t = info.pts;
  uint32_t type = kFrameI;
  s.inBRun = false;
  if (info.forcedType == 0) {
    // With an interval of 30 and the last key at 30, a key coded at frame 62 is booked as 60, so
    // the next is due at 90 and delays do not add up.
    s.keyNumber = keyInterval_ <= n - s.keyNumber ? s.keyNumber + keyInterval_ : n;
    s.keyTime = (timeCheck && keyTolerance_ <= t - s.keyTime) ? s.keyTime + keyTicks_ : t;
  } else {
    s.keyNumber = n;
    s.keyTime = t;
  }
  if (idrDue) {
    type = kFrameIdr;
    if (info.forcedType == 2) {
      s.idrNumber = n;
      s.idrTime = t;
    } else {
      s.idrNumber = n - s.idrNumber <= idrInterval_ ? n : s.idrNumber + idrInterval_;
      s.idrTime = (!timeCheck || t - s.idrTime <= idrTolerance_) ? t : s.idrTime + idrTicks_;
    }
  }
  // Tells ModeZero that the first frame after a key must be P when it codes low-delay B frames.
  pNext_ = true;
  return type;
}

uint32_t CFrameType::ModeZero(const RCFrameInfo& info, Sequence& s, bool timeCheck) {
  const uint32_t n = info.frameNumber, f = info.forcedType;
  const uint64_t t = info.pts;
  // The differences are unsigned and count from the last booked key; reaching the count or the
  // time is enough, whichever comes first.
  const bool keyDue = f != 0 || keyInterval_ <= n - s.keyNumber || (timeCheck && keyTolerance_ <= t - s.keyTime);
  const bool idrDue = f == 2 || idrInterval_ <= n - s.idrNumber || (timeCheck && idrTolerance_ <= t - s.idrTime);
  s.layerA = s.layerB = 0;
  const uint32_t nB = params_.bFrames;
  if (nB == 0) {
    if (keyDue) {
      s.bCountdown = 0;
      return KeyFrame(info, s, timeCheck, idrDue);
    }
    // Without B runs, lowDelayB gives one P after a key frame and then B frames until the next
    // key.
    if (params_.lowDelayB == 0) return kFrameP;
    if (pNext_) {
      pNext_ = false;
      return kFrameP;
    }
    s.inBRun = true;
    return kFrameB;
  }
  // A run under way is finished before a due key is looked at. With nB = 2 the countdown goes 2,
  // 1, 0 and is then set back to 2, giving B, B, P.
  if (s.bCountdown > 0 && s.bCountdown < nB) {
    --s.bCountdown;
    s.inBRun = true;
    return kFrameB;
  }
  if (keyDue) {
    s.bCountdown = nB;
    // An IDR must not directly follow a B frame here. An interval that is due stays due, so the
    // frame after this P takes the key.
    if (lastType_ == kFrameB && (idrDue || params_.keyIsIdr)) return kFrameP;  // closes the run first
    return KeyFrame(info, s, timeCheck, idrDue);
  }
  if (s.bCountdown != 0 && bEnabled_) {
    --s.bCountdown;
    s.inBRun = true;
    return kFrameB;
  }
  s.bCountdown = nB;
  return kFrameP;
}

uint32_t CFrameType::GroupKeyFrame(RCFrameInfo& info, Sequence& s, uint32_t& position, uint32_t& p, bool idr) {
  uint32_t type = kFrameI;
  if (idr) {
    type = kFrameIdr;
    position = 0;
    s.idrNumber = info.frameNumber;
    s.idrTime = info.pts;
  }
  s.keyNumber = info.frameNumber;
  s.keyTime = info.pts;
  s.positionBase = s.lastPosition = s.anchor = position;
  s.refreshDone = false;
  s.layerA = s.layerB = 0;
  p = 0;
  pNext_ = true;
  // A requested move to P only waits for a key frame, since changing the group length inside a
  // group would break its layer pattern.
  if (s.toPOnly && (grouping_ == 1 || grouping_ == 3)) {
    grouping_ = 2;
    refBCount_ = 0;
  }
  return type;
}

uint32_t CFrameType::Grouped(RCFrameInfo& info, Sequence& s, bool timeCheck) {
  const uint32_t n = info.frameNumber, f = info.forcedType, scale = info.timeScale;
  const uint64_t t = info.pts;
  const uint32_t level = params_.level;
  // A power of two in both cases, which the mask in the untimed branch relies on.
  const uint32_t G = grouping_ == 2 ? (1u << level) : 8;
  const bool keyIdr = params_.keyIsIdr != 0;
  // 1. Frame duration in ticks; a rate or span of 0 leaves it unchanged.
  if (scale != 0 && t != 0) {
    if (fpsKnown_ && fps_ > 0) {
      duration_ = double(scale) / fps_;
    } else if (!fpsKnown_ && n < G && n != 0) {
      // With no configured rate, the mean spacing since the key frame is used, measured during the
      // first group alone.
      duration_ = double((t - s.keyTime) / n);
    }
  }
  // 2. Due.
  const uint32_t c = (grouping_ != 2 && keyIdr) ? 1 : 0;
  // Groupings 1 and 3 test one frame early, because a refresh P frame is coded before the key
  // itself.
  const double d = grouping_ == 2 ? 0.0 : duration_;
  // The time tests run in double: a tolerance shorter than one duration goes negative and is due,
  // where unsigned arithmetic would wrap.
  const bool keyDue = f != 0 || uint64_t(keyInterval_) - c <= uint64_t(n - s.keyNumber) ||
                      (timeCheck && double(keyTolerance_) - d <= double(t - s.keyTime));
  const bool idrDueTime = f == 2 || (timeCheck && double(idrTolerance_) - d <= double(t - s.idrTime));
  const bool idrDueCount = uint64_t(idrInterval_) - (grouping_ != 2 ? 1 : 0) <= uint64_t(n - s.idrNumber);
  // 3. Position: by time when the frame rate and a duration are known,
  // otherwise by count.
  uint32_t position;
  // Adding 0.5 rounds to the nearest frame: 9100 ticks after the key at 3000 per frame is 3.53, so
  // position 3. The value -1 means that time cannot be used.
  const double timed = byTimeAllowed(fpsKnown_, scale, t, duration_)
                           ? double(t - (keyIdr ? s.idrTime : s.keyTime)) / duration_ + 0.5
                           : -1.0;
  // A position beyond 32 bits (a stamp far away or a tiny duration) is
  // taken by count, as an untimed frame's.
  if (timed >= 0 && timed < 4.0e9) {
    position = uint32_t(timed) + (keyIdr ? 0 : s.positionBase);
  } else {
    position = keyIdr ? n - s.idrNumber : n - s.keyNumber + s.positionBase;
  }
  uint32_t type;
  uint32_t p;
  if (fpsKnown_ && position > s.lastPosition) {
    // 4. Timed frame.
    const uint32_t r = keyIdr ? position : position - s.positionBase;
    p = r % G;
    if (keyDue) {
      // The first due frame becomes a P with the refresh mark; refreshDone then lets the next due
      // frame through to GroupKeyFrame. A forced frame skips this step.
      if (f == 0 && grouping_ != 2 && !s.refreshDone && (idrDueTime || (idrDueCount && keyIdr))) {
        type = kFrameP;
        s.refresh = s.refreshDone = true;
        LayersAt(s, (p & 4) ? 0 : 4);
      } else {
        type = GroupKeyFrame(info, s, position, p, f == 2 || keyIdr);
      }
    } else if (position > s.lastPosition + 1 && (position - s.anchor) / 4 != 0) {
      // Stamps jumped past an anchor, so this frame replaces it as P. With the anchor at 4 and the
      // last position 5, position 9 gives k = 1 and moves the anchor to 8.
      const uint32_t k = (position - s.anchor) / 4;
      type = kFrameP;
      s.anchor += 4 * k;
      LayersAt(s, p & 4);
      if (k > 2) s.layerA = s.layerB = 0;
    } else {
      if (p & 1) {
        type = grouping_ == 2 ? kFrameP : kFrameB;
      } else if (p == 0 || p == 4) {
        type = kFrameP;
        s.anchor = position;
      } else {
        const bool refB =
            grouping_ == 3 || (level == 1 && refBCount_ != 0) || (level != 1 && refBCount_ > 1);
        type = refB ? kFrameRefB : kFrameP;
      }
      LayersAt(s, p);
    }
  } else {
    // 5. Untimed frame: from now on positions follow the count.
    fpsKnown_ = false;
    // Reached when time is unusable or the position did not advance. fpsKnown_ stays false until
    // init, for both sequences.
    position = s.lastPosition + 1;
    refreshPeriod_ = Known(params_.refreshRate) ? scale / params_.refreshRate : 0;
    // The mask wraps the place in the group: with G = 8, place 7 is followed by 0.
    p = (s.groupPosition + 1) & (G - 1);
    if (keyDue) {
      if (f == 0 && grouping_ != 2 && !s.refreshDone && keyIdr && (idrDueTime || idrDueCount)) {
        const uint32_t q = (p & 4) ? 0 : 4;
        type = kFrameP;
        s.refresh = s.refreshDone = true;
        s.layerA = kLayerA[level][q] ? 1 : 0;
        s.layerB = kLayerB[q];
      } else {
        type = GroupKeyFrame(info, s, position, p, f == 2 || keyIdr);
        s.refreshTime = t ? t : n;
      }
    } else {
      s.refreshDone = false;
      if (t != 0 && scale != 0 && refreshPeriod_ != 0 &&
          (t <= s.refreshTime || t - s.refreshTime >= refreshPeriod_)) {
        type = kFrameP;
        s.refresh = true;
        s.layerA = s.layerB = 0;
        p = 0;
        // Advances by one period rather than to t, so late frames do not shift the refresh
        // cadence.
        s.refreshTime += refreshPeriod_;
      } else {
        const bool stamped = t != 0 && scale != 0;
        if (p & 1) {
          type = grouping_ == 2 ? kFrameP : kFrameB;
          s.layerA = uint16_t(level < 3 ? level : 3);
          s.layerB = 3;
        } else if (p == 0 || p == 4) {
          type = kFrameP;
          s.layerA = level != 0 ? 1 : 0;
          s.layerB = 1;
        } else {
          type = grouping_ == 2 ? kFrameP : kFrameRefB;
          s.layerA = uint16_t(level < 2 ? level : 2);
          s.layerB = 2;
        }
        if (!stamped) {
          s.layerA = 0;
          s.layerB = kLayerB[p & 7];
        }
      }
    }
  }
  s.lastPosition = position;
  s.groupPosition = p;
  info.position = position;
  return type;
}

// A null info reports the stored layers with kFrameNone and changes nothing in the sequence.
FrameTypeResult CFrameType::FrameType(RCFrameInfo* info, uint32_t* gopInfo) {
  if (gopInfo) *gopInfo = params_.lowDelayB;
  Sequence& s = seq_[selector_];
  if (!info) return {kFrameNone, s.layerA, s.layerB, s.refresh};
  s.refresh = false;
  uint32_t type;
  if (info->frameNumber == 0) {
    type = FirstFrame(*info, s);
  } else {
    const uint32_t scale = info->timeScale;
    const bool timeCheck = timeSet_ && info->pts != 0 && scale != 0;
    if (info->frameNumber == 1) pNext_ = true;
    if (scale != lastScale_) {
      const uint32_t old = lastScale_;
      SetTicks(scale);
      // Stored stamps are converted to the new clock before they are compared: 3000 ticks at 90000
      // become 33 at 1000.
      s.keyTime = old ? s.keyTime * scale / old : 0;
      s.idrTime = old ? s.idrTime * scale / old : 0;
      firstTime_ = old ? firstTime_ * scale / old : 0;
      lastScale_ = scale;
    }
    type = grouping_ == 0 ? ModeZero(*info, s, timeCheck) : Grouped(*info, s, timeCheck);
  }
  lastType_ = type;
  return {type, s.layerA, s.layerB, s.refresh};
}

namespace {
// The record is plain bytes, so words are copied out rather than read through a cast pointer that
// might be misaligned.
uint32_t Word(const uint8_t* p, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
}  // namespace

void FrameTiming(const uint8_t* frameInfo, uint64_t* pts, uint32_t* timeScale) {
  std::memcpy(pts, frameInfo + 8, 8);
  *timeScale = Word(frameInfo, 0x18);
}

void FrameTypeQuery(CFrameType* decider, CRateControl* rc, uint8_t* frameInfo, const uint8_t* rcUpdate,
                    uint32_t* gopInfo, uint16_t* layerA, uint16_t* layerB, uint32_t* flag) {
  // Without a decider, frame 0 is IDR and the rest are P, with both layers 0.
  if (!decider) {
    const uint32_t type = Word(frameInfo, 0) == 0 ? kFrameIdr : kFrameP;
    std::memcpy(frameInfo + 4, &type, 4);
    if (layerA) *layerA = 0;
    if (layerB) *layerB = 0;
    if (flag) *flag = 0;
    return;
  }
  RCFrameInfo info{};
  info.frameNumber = Word(frameInfo, 0);
  info.frameType = Word(frameInfo, 4);
  FrameTiming(frameInfo, &info.pts, &info.timeScale);
  uint32_t pass = 0;
  if (rcUpdate) {
    info.forcedType = Word(rcUpdate, 0x48);
    info.droppableP = rcUpdate[0x4C];
    info.requestedBitRate = Word(rcUpdate, 0);
    pass = Word(rcUpdate, 0x70C);
    // Pass 1 selects the second rate-control context, while pass 2 selects the second sequence
    // further down.
    info.rcContext = pass == 1;
    info.qualityReset = rcUpdate[0x6F8];
    info.updateByte = rcUpdate[0x6F9];
  }
  info.position = 0;
  if (rc) {
    const uint32_t mode = rc->getHierarchicalMode();
    if ((mode == 1 || mode == 3) && rcUpdate && rcUpdate[0x711]) decider->SetTransitionToPOnly(true);
    rc->updatePTS(info);
  }
  decider->SelectSequence(pass == 2 ? 1 : 0);
  // updatePTS merely stores the stamp; the rate read here comes from earlier timing calls.
  if (info.pts != 0 && rc) {
    float fps = 0, duration = 0;
    rc->getFpsAndDuration(&fps, &duration);
    decider->UpdateFpsAndDuration(fps, duration);
  }
  const FrameTypeResult r = decider->FrameType(&info, gopInfo);
  std::memcpy(frameInfo + 4, &r.type, 4);
  std::memcpy(frameInfo + 0x1C, &info.position, 4);
  if (layerA) *layerA = r.layerA;
  if (layerB) *layerB = r.layerB;
  if (flag) *flag = r.refresh ? 1 : 0;
  // Resetting comes last, so this frame's type is still decided from the old timing.
  if (rc && rcUpdate && rcUpdate[0x6F9]) rc->Reset(info);
}

uint32_t DecideFrameType(CFrameType* decider, CRateControl* rc, uint32_t frameNumber) {
  // The record just reaches the end of the position word at 0x1C. Its zero stamp and scale make
  // the decision go by count.
  uint8_t info[32] = {};
  std::memcpy(info, &frameNumber, 4);
  uint32_t gop = 0, flag = 0, type = 0;
  uint16_t a = 0, b = 0;
  FrameTypeQuery(decider, rc, info, nullptr, &gop, &a, &b, &flag);
  std::memcpy(&type, info + 4, 4);
  return type;
}

}  // namespace davev_rc
