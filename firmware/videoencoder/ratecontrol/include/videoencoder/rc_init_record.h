// Rate control's set-up from an initialisation command record: the fields
// both codecs' records hold at the same offsets.
#pragma once

#include <cstdint>

#include "videoencoder/frame_type.h"
#include "videoencoder/host_protocol.h"
#include "videoencoder/rate_control.h"

namespace davev_rc {

// `rcFlag` 1 (average rate) or 2 (fixed QPs per type); `fixedQp` I, P, B.
inline sCRCInitParams RcParamsFromInit(const uint8_t* r, uint32_t codec, uint32_t width, uint32_t height,
                                       uint32_t rcFlag, bool perceptual, const uint32_t* fixedQp,
                                       uint32_t lookAheadDepth, bool staticArea, uint32_t maxRefs) {
  sCRCInitParams rc{};
  rc.codec = codec;
  rc.width = width;
  rc.height = height;
  rc.mode = rcFlag == 1 ? kModeAverage : kModeFixedPerType;
  rc.bitRate = davev::Get32(r, davev::kInitBitRate);
  rc.frameRate = davev::Get32(r, davev::kInitFrameRate);
  rc.targetFrameRate = davev::Get32(r, davev::kInitTargetFrameRate);
  const uint32_t minQp = davev::Get32(r, davev::kInitMinQp), maxQp = davev::Get32(r, davev::kInitMaxQp);
  rc.minQp = minQp >= 51 ? 0 : minQp;
  rc.maxQp = (maxQp >= 1 && maxQp <= 51) ? maxQp : 51;
  rc.clampMin = rc.clampMax = 1;
  rc.perceptualOff = !perceptual;
  rc.iQp = fixedQp[0];
  rc.pQp = fixedQp[1];
  rc.bQp = fixedQp[2];
  rc.constantQp = fixedQp[1];
  rc.lookAheadDepth = lookAheadDepth;
  rc.staticArea = staticArea;
  rc.maxL0RefsP = rc.maxL0RefsB = rc.maxL1Refs = maxRefs;
  return rc;
}

// The frame-type decider's set-up for frames the host leaves to the
// encoder: key frames by the IDR period (and the key interval in time at
// 0x2C00), the B frames (0x0030) and low-delay B (0x0038), key frames IDR.
inline sCFrameTypeInitParams FrameTypeParamsFromInit(const uint8_t* r, uint32_t idrPeriod) {
  sCFrameTypeInitParams ft{};
  ft.keyIntervalTime = davev::Get32(r, 0x2C00);
  ft.keyInterval = idrPeriod;
  ft.keyIntervalCopy = idrPeriod;
  ft.bFrames = davev::Get32(r, 0x0030);
  ft.keyIsIdr = 1;
  ft.lowDelayB = davev::Get32(r, 0x0038);
  // Without a key interval in time the frames are typed by count (a known
  // frame rate would make every untimed frame's time check due).
  const uint32_t fps = davev::Get32(r, davev::kInitFrameRate);
  ft.frameRate = ft.keyIntervalTime && fps ? fps : kUnknownRate;
  ft.refreshRate = kUnknownRate;
  return ft;
}

}  // namespace davev_rc
