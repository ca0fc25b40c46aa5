// Rate control's set-up from an initialisation command record: the fields
// both codecs' records hold at the same offsets.
#pragma once

#include <cstdint>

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

}  // namespace davev_rc
