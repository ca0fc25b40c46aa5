// The white-balance records: `sAWBMetaData` (912 bytes), posted per frame
// to image capture and algorithm control, and `sCIspMetaDataSharedAWB`
// (876 bytes), the white-balance section of the host's frame metadata.
// Both are little-endian byte images; the offsets below are the fields'.
#pragma once

#include <cstdint>
#include <cstring>

// A little-endian byte image of N bytes with its field accessors.
template <unsigned N>
struct sAWBRecordBytes {
  uint8_t bytes[N];
  uint16_t U16(unsigned at) const {
    uint16_t v;
    std::memcpy(&v, bytes + at, 2);
    return v;
  }
  uint32_t U32(unsigned at) const {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  }
  void Put16(unsigned at, uint32_t v) {
    uint16_t const w = static_cast<uint16_t>(v);
    std::memcpy(bytes + at, &w, 2);
  }
  void Put32(unsigned at, uint32_t v) { std::memcpy(bytes + at, &v, 4); }
};

struct sAWBMetaData : sAWBRecordBytes<912> {
  static constexpr unsigned kSize = 912;
  // The filter's bytes.
  static constexpr unsigned kValid = 0, kSuspended = 1, kUpdate = 2;
  static constexpr unsigned kGains = 6, kCalGains = 14, kNormGains = 22, kQ = 36, kUnity = 38, kWBTag = 40,
                            kCCTTag = 44, kSecondary = 48, kSecondarySize = 96, kColorspace = 636,
                            kFlashOrSpatial = 640, kCalGainWords = 641, kFlashMatched = 649, kFlashWord = 652,
                            kFlashGains = 656, kHostPresent = 664, kCCM = 665, kCCT = 684, kCCTForRGB = 688,
                            kCalR = 690, kCalB = 692, kStable = 694, kHeldWP = 696, kTileChromaHist = 698,
                            kWBGain = 700, kSceneLux = 708, kFlashParam = 724, kRawHistMean = 736,
                            kHistValid = 752, kGrayWorld = 780, kMetaBits = 792, kCentroid = 796, kZero804 = 804,
                            kMetaWord = 808, kInvBias = 820;
  // The frame the record was made on (the frame record's number).
  static constexpr unsigned kFrameNumber = 624;
};
static_assert(sizeof(sAWBMetaData) == 912);

struct sCIspMetaDataSharedAWB : sAWBRecordBytes<876> {
  static constexpr unsigned kSize = 876;
  // The byte of the host metadata header holding the section's offset
  // (section 4's word).
  static constexpr unsigned kEntry = 36;
  static constexpr unsigned kValid = 0, kTileChromaHist = 2, kStable = 4, kCCT = 8, kWBGain = 12, k2ndGain = 18,
                            kCCM = 24, kCalR = 42, kCalB = 44, kSnow = 46, kZero48 = 48, kEntropy = 52,
                            kSceneLux = 56, kHeldWP = 68, kHold = 72, kFlashParam0 = 92, kRawHistMean = 96,
                            kHistValid = 112, kPFBlend = 114, kDesat = 116, kFaceState = 118, kFaceStrength = 120,
                            kFaceRecord = 124, kGrayWorld = 140,
                            kOne146 = 146, kSceneLux1 = 156, kFlashParam1 = 164, kCCTRGB = 172, kColorspace = 179,
                            kCentroid = 200, kSceneHintLog = 348, kSceneHintIndex = 412, kFlickerStatus = 415,
                            kFlickerValue = 416, kPhotometer = 428, kFaceBlend = 548, kResult = 550, kSecondaryValid = 607;
  // Written back for a reprocessed frame.
  static constexpr unsigned kReGains = 88, kReCCM = 94, kReCal = 112, kReCalGains = 116, kReNormGains = 122;
};
static_assert(sizeof(sCIspMetaDataSharedAWB) == 876);
