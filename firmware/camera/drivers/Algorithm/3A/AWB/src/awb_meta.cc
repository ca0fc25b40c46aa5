// Results out: the white-balance record of the frame, the white-balance
// section of the host metadata, the write-back of a reprocessed frame and
// the flicker result in.
#include <algorithm>
#include <cmath>

#include "camera/awb_log.h"
#include "camera/awb_engine.h"
#include "camera/festat_layout.h"

using awb::Saturate;

namespace {

// Publishes the white-balance state that the engine holds for a frame and takes in the flicker
// result. GetMetaData applies the calibration gains, stores the result in mWBGainOut, then fills
// the frame record and, when the caller has one, the shared host section.
// GetHostMetaData4Reprocess later copies gains, matrix and calibration from such a record into a
// host metadata block, so the record has to be filled first. SetFlickerDetectionResult keeps the
// status and three values that GetMetaData writes out, and feeds the photometer ring whose
// statistics go into the same section. Calibration gains are 2.14 fixed point: 16384 leaves a gain
// unchanged, and a product stops at 65535.
uint32_t Scaled(uint32_t gain, uint32_t cal) { return std::min<uint32_t>(65535, (gain * cal) >> 14); }

}  // namespace

// Not a pure getter: it also refreshes mWBGainOut and, without a manual override,
// mManualColorCalGain. A null rec returns before any of that, so the shared section is then left
// unwritten too.
void CAWBAFEWendo::GetMetaData(sAWBMetaData* rec, sCIspMetaDataSharedAWB* shared) {
  if (!rec) return;
  uint16_t calR, calB;
  // With the flag set, the stored pair is used as it is. Otherwise the pair is worked out from the
  // current temperature and the sensor bias and stored back, so mManualColorCalGain holds the pair
  // last applied in both cases.
  if (mColorCalGainChanged) {
    calR = mManualColorCalGain[0], calB = mManualColorCalGain[1];
  } else {
    GetNewCSensorCalGains(&calR, &calB, newCCTEstimate, mSensorCalBias);
    mManualColorCalGain[0] = calR, mManualColorCalGain[1] = calB;
  }
  mWBGainOut[0] = Scaled(mWBGain[0], calR), mWBGainOut[1] = mWBGain[1], mWBGainOut[2] = Scaled(mWBGain[2], calB);
  uint32_t const lo = std::min({mWBGainOut[0], mWBGainOut[1], mWBGainOut[2]});
  uint32_t const hi = std::max({mWBGainOut[0], mWBGainOut[1], mWBGainOut[2]});
  // The ratio of largest to smallest calibrated gain, with 4096 as one. norm divides by it, which
  // brings the largest gain down to about the smallest and keeps the proportions. Gains 8192,
  // 4096, 6144 give q = 8192 and normalised gains 4096, 2048, 3072. A zero gain makes q 0, and
  // norm then returns 0 instead of dividing by it.
  uint32_t const q = lo ? static_cast<uint32_t>((uint64_t{hi} * 4096) / lo) : 0;
  auto norm = [&](uint32_t g) { return q ? static_cast<uint32_t>((uint64_t{g} * 4096) / q) : 0u; };

  rec->Put16(sAWBMetaData::kUpdate, 5);
  // The record holds four channels, so green is written twice, at indices 1 and 2, and blue lands
  // at index 3. GetHostMetaData4Reprocess relies on this order.
  uint32_t const gains[4] = {mWBGain[0], mWBGain[1], mWBGain[1], mWBGain[2]};
  uint32_t const cal[4] = {mWBGainOut[0], mWBGainOut[1], mWBGainOut[1], mWBGainOut[2]};
  for (unsigned i = 0; i < 4; ++i) {
    rec->Put16(sAWBMetaData::kGains + 2 * i, gains[i]);
    rec->Put16(sAWBMetaData::kCalGains + 2 * i, cal[i]);
    rec->Put16(sAWBMetaData::kNormGains + 2 * i, norm(cal[i]));
    rec->Put16(sAWBMetaData::kCalGainWords + 2 * i, cal[i]);
  }
  rec->Put16(sAWBMetaData::kQ, q);
  rec->Put16(sAWBMetaData::kUnity, 16384);
  rec->Put32(sAWBMetaData::kWBTag, mManualWBGainTag);
  rec->Put32(sAWBMetaData::kCCTTag, mManualCCTTag);
  rec->Put32(sAWBMetaData::kColorspace, mRgbColorspace);
  // This byte serves two conditions: it is 1 when the spatial matrix is on, whatever the flash
  // state. The next byte carries the flash match alone.
  rec->bytes[sAWBMetaData::kFlashOrSpatial] = mSpatialCCMOn ? 1 : static_cast<uint8_t>(mFlashFrameMatched);
  rec->bytes[sAWBMetaData::kFlashMatched] = static_cast<uint8_t>(mFlashFrameMatched);
  // Without a matched flash frame these fields are not touched and keep what the caller's record
  // held.
  if (mFlashFrameMatched) {
    rec->Put32(sAWBMetaData::kFlashWord, mFlashWord);
    // Green gets 16384 here, so Scaled passes it through while red and blue take the same
    // calibration as the main gains.
    uint32_t const fc[4] = {calR, 16384, 16384, calB};
    uint32_t const fg[4] = {mFlashWBGain[0], mFlashWBGain[1], mFlashWBGain[1], mFlashWBGain[2]};
    for (unsigned i = 0; i < 4; ++i) rec->Put16(sAWBMetaData::kFlashGains + 2 * i, Scaled(fg[i], fc[i]));
  }
  rec->bytes[sAWBMetaData::kHostPresent] = shared != nullptr;
  // The conversion works on a copy so that mCCM stays in its own space. The record thus gets the
  // converted matrix, while the shared section further down gets mCCM unconverted.
  int32_t ccm[9];
  std::copy(mCCM, mCCM + 9, ccm);
  RGBColorSpaceConversion(mRgbColorspace, ccm);
  for (unsigned i = 0; i < 9; ++i) rec->Put16(sAWBMetaData::kCCM + 2 * i, static_cast<uint32_t>(ccm[i]));
  rec->Put32(sAWBMetaData::kCCT, newCCTEstimate);
  rec->Put16(sAWBMetaData::kCCTForRGB, mCCTForRGB);
  rec->Put16(sAWBMetaData::kCalR, calR);
  rec->Put16(sAWBMetaData::kCalB, calB);
  rec->Put16(sAWBMetaData::kStable, stable);
  // heldWP is a u32 at 696 whose upper half is the u16 at 698: written in
  // that order (the value is 0 or 1, so the bytes agree).
  rec->Put32(sAWBMetaData::kHeldWP, mInternalParams.heldWP);
  rec->Put16(sAWBMetaData::kTileChromaHist, mUseTileChromaHist);
  for (unsigned i = 0; i < 3; ++i) {
    rec->Put16(sAWBMetaData::kWBGain + 2 * i, mWBGain[i]);
    rec->Put32(sAWBMetaData::kSceneLux + 4 * i, mSceneLux[i]);
    rec->Put32(sAWBMetaData::kFlashParam + 4 * i, mFlashParam[i]);
    rec->Put16(sAWBMetaData::kGrayWorld + 2 * i, mGrayWorldGain[i]);
  }
  for (unsigned i = 0; i < 4; ++i) {
    rec->Put32(sAWBMetaData::kRawHistMean + 4 * i, mRawHistMean[i]);
    // Reciprocal of a 2.14 value, again in 2.14, since 2^28 is 16384 squared: a bias of 8192 (0.5)
    // gives 32768 (2.0). A zero bias is written as 0 to avoid the division.
    rec->Put16(sAWBMetaData::kInvBias + 2 * i, mSensorCalBias[i] ? (1u << 28) / mSensorCalBias[i] : 0);
  }
  rec->Put16(sAWBMetaData::kHistValid, mInternalParams.histValid);
  rec->Put32(sAWBMetaData::kMetaBits, 0);
  rec->Put32(sAWBMetaData::kCentroid, Saturate<uint32_t>(mInternalParams.centroid[0] * 4096.0));
  rec->Put32(sAWBMetaData::kCentroid + 4, Saturate<uint32_t>(mInternalParams.centroid[1] * 4096.0));
  rec->Put32(sAWBMetaData::kZero804, 0);
  rec->Put32(sAWBMetaData::kMetaWord, mMetaCopyWord);

  // The host section is optional. The record is complete at this point, so a caller without one
  // loses nothing from it.
  if (!shared) return;
  using S = sCIspMetaDataSharedAWB;
  shared->Put16(S::kValid, 1);
  shared->Put16(S::kTileChromaHist, mUseTileChromaHist);
  shared->Put16(S::kStable, stable);
  shared->Put32(S::kCCT, newCCTEstimate);
  for (unsigned i = 0; i < 3; ++i) {
    shared->Put16(S::kWBGain + 2 * i, mWBGain[i]);
    shared->Put16(S::k2ndGain + 2 * i, m2ndGain[i]);
    shared->Put16(S::kGrayWorld + 2 * i, mGrayWorldGain[i]);
    shared->Put16(S::kCCTRGB + 2 * i, mCCTRGB[i]);
  }
  for (unsigned i = 0; i < 9; ++i) shared->Put16(S::kCCM + 2 * i, static_cast<uint32_t>(mCCM[i]));
  shared->Put16(S::kCalR, calR);
  shared->Put16(S::kCalB, calB);
  shared->Put16(S::kSnow, mSnowScene);
  shared->Put32(S::kZero48, 0);
  shared->Put32(S::kEntropy, mTemporalEntropy);
  shared->Put32(S::kSceneLux, mSceneLux[0]);
  shared->Put32(S::kHeldWP, mInternalParams.heldWP);
  shared->Put32(S::kFlashParam0, mFlashParam[0]);
  for (unsigned i = 0; i < 4; ++i) shared->Put32(S::kRawHistMean + 4 * i, mRawHistMean[i]);
  shared->Put16(S::kHistValid, mInternalParams.histValid);
  // Fractions go out with 256 as one, so a blend of 0.5 is written as 128.
  shared->Put16(S::kPFBlend, Saturate<uint16_t>(mPixelFilterBlend * 256.0));
  shared->Put16(S::kDesat, Saturate<uint16_t>(mCCMDesatFactor * 256.0));
  shared->Put16(S::kFaceState, mFace.state);
  shared->Put32(S::kFaceStrength, Saturate<uint32_t>(static_cast<double>(mFDAssist.applied) * 256.0));
  // The primary face of the frame's face result (zeros without one).
  uint32_t const faces = std::min<uint32_t>(mFDAssist.descr.words[sCIspFDProcDescr::kCount], kFDProcMaxFaces),
                 primary = mFDAssist.descr.words[8];
  // An index outside the capped count binds f to entry 0 only so that the reference is valid. The
  // face flag below then selects zeros, and entry 0 is not reported in place of a missing primary
  // face.
  auto const& f = mFDAssist.faces[primary < faces ? primary : 0];
  bool const face = primary < faces;
  uint32_t const record[4] = {face ? static_cast<uint32_t>(f.x) : 0, face ? static_cast<uint32_t>(f.y) : 0,
                              face ? f.width : 0, face ? f.height : 0};
  for (unsigned i = 0; i < 4; ++i) shared->Put32(S::kFaceRecord + 4 * i, record[i]);
  shared->Put16(S::kOne146, 1);
  // The shared section splits the lux and flash arrays: element 0 went to kSceneLux and
  // kFlashParam0 above, elements 1 and 2 go here. The record keeps all three together.
  shared->Put32(S::kSceneLux1, mSceneLux[1]);
  shared->Put32(S::kSceneLux1 + 4, mSceneLux[2]);
  shared->Put32(S::kFlashParam1, mFlashParam[1]);
  shared->Put32(S::kFlashParam1 + 4, mFlashParam[2]);
  shared->bytes[S::kColorspace] = static_cast<uint8_t>(mRgbColorspace);
  shared->Put32(S::kCentroid, Saturate<uint32_t>(mInternalParams.centroid[0] * 4096.0));
  shared->Put32(S::kCentroid + 4, Saturate<uint32_t>(mInternalParams.centroid[1] * 4096.0));
  for (unsigned i = 0; i < 32; ++i) shared->Put16(S::kSceneHintLog + 2 * i, mSceneHintLog[i]);
  shared->Put16(S::kSceneHintIndex, mSceneHintIndex);
  shared->bytes[S::kFlickerStatus] = static_cast<uint8_t>(mFlickerStatus);
  for (unsigned i = 0; i < 3; ++i) {
    // Back to 16.16 with rounding to nearest, so 1.5 becomes 98304. The limits are tested before
    // the cast because converting an out-of-range double to int32_t is undefined.
    double const v = std::floor(static_cast<double>(mFlickerValue[i]) * 65536.0 + 0.5);
    int32_t const w = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v);
    shared->Put32(S::kFlickerValue + 4 * i, static_cast<uint32_t>(w));
  }
  // The photometer's outputs while flicker-assisted white balance is on:
  // F (its tap, mean and spread) and the three unused words x 65536, A and
  // L as they are, the daylight weights x 65536, each truncated.
  if (mFlickerAWBOn) {
    sPhotometerAWBMetadata const& p = mPhotometer;
    float const words[14] = {p.statF[0] * 65536, p.statF[1] * 65536, p.statF[2] * 65536,
                             p.unused[0] * 65536, p.unused[1] * 65536, p.unused[2] * 65536,
                             p.statA[0], p.statA[1], p.statA[2], p.statL[0], p.statL[1], p.statL[2],
                             p.daylightProb * 65536, p.daylightProbTF * 65536};
    for (unsigned i = 0; i < 14; ++i) shared->Put32(S::kPhotometer + 4 * i, Saturate<uint32_t>(words[i]));
  }
  shared->Put16(S::kFaceBlend, Saturate<uint16_t>(mInternalParams.faceBlend * 256.0));
  shared->Put16(S::kResult, Saturate<uint16_t>(mInternalParams.result[0] * 256.0));
  shared->Put16(S::kResult + 2, Saturate<uint16_t>(mInternalParams.result[1] * 256.0));
}

// Returns 0 on success. A null rec or a block without the section logs an error and returns
// kAWBFail with nothing written.
unsigned int CAWBAFEWendo::GetHostMetaData4Reprocess(sAWBMetaData const* rec, uint8_t* block, uint64_t size) const {
  uint8_t* at = rec ? FEStatHostSection(block, size, sCIspMetaDataSharedAWB::kEntry, sCIspMetaDataSharedAWB::kSize) : nullptr;
  if (!at) {
    AWB_ERR("%s: no white-balance section in the reprocessed frame's metadata (%u bytes)\n", Name(),
            static_cast<unsigned>(std::min<uint64_t>(size, 0xFFFFFFFFu)));
    return kAWBFail;
  }
  // The section is edited in place inside the caller's block.
  auto* s = reinterpret_cast<sCIspMetaDataSharedAWB*>(at);
  using S = sCIspMetaDataSharedAWB;
  using R = sAWBMetaData;
  // Byte offsets into the four-channel arrays: +0 is red, +2 the first green, +6 blue. The second
  // green at +4 repeats the first and is skipped.
  unsigned const gains[3] = {R::kGains, R::kGains + 2, R::kGains + 6};
  unsigned const cal[3] = {R::kCalGains, R::kCalGains + 2, R::kCalGains + 6};
  unsigned const norm[3] = {R::kNormGains, R::kNormGains + 2, R::kNormGains + 6};
  for (unsigned i = 0; i < 3; ++i) {
    s->Put16(S::kReGains + 2 * i, rec->U16(gains[i]));
    s->Put16(S::kReCalGains + 2 * i, rec->U16(cal[i]));
    s->Put16(S::kReNormGains + 2 * i, rec->U16(norm[i]));
  }
  // This is the matrix already converted to the output colour space, as GetMetaData stored it.
  for (unsigned i = 0; i < 9; ++i) s->Put16(S::kReCCM + 2 * i, rec->U16(R::kCCM + 2 * i));
  s->Put16(S::kReCal, rec->U16(R::kCalR));
  s->Put16(S::kReCal + 2, rec->U16(R::kCalB));
  return 0;
}

void CAWBAFEWendo::SetFlickerDetectionResult(uint32_t status, int const* v, int v3, uint32_t a, uint32_t b,
                                             uint32_t c) {
  mFlickerStatus = status;
  // The integers are 16.16, so 98304 becomes 1.5. A null v zeroes the first two values, while the
  // third comes from v3 either way. Float holds 24 significant bits, so larger raw values lose
  // their lowest bits before GetMetaData scales them back.
  mFlickerValue[0] = v ? v[0] / 65536.0f : 0, mFlickerValue[1] = v ? v[1] / 65536.0f : 0;
  mFlickerValue[2] = v3 / 65536.0f;
  // One photometer sample into the ring's newest slot.
  CAWBAFEPhotometerAssist::Sample(&mPhotometer, status, mFlickerValue[2], a, b, c);
}
