#include "camera/ltm_drv.h"

#include <cmath>
#include <cstring>

#include "camera/lsc_types.h"
#include "target/arith.h"

CLTMDrv::CLTMDrv(char const* name, CObject* parent, CLTMCoreLTM51* core) : CObject(name, parent), mpCore(core) {}

CLTMDrv::~CLTMDrv() { delete mpCore; }

int CLTMDrv::DbgLevelSet(int level) { return CObject::DbgLevelSet(level); }

int CLTMDrv::Info() const {
  int n = CObject::Info();
  n += Outputter()("  core driver = %p\n", static_cast<void*>(mpCore));
  n += Outputter()("  genRGBToneCurve = %d, rgbToneCurveState=%d\n", bRgbToneCurveEnable ? 1 : 0,
                   static_cast<int>(mRgbToneCurveState));
  return n;
}

void CLTMDrv::ResetTable(uint16_t iir) {
  mIirStrength = mSavedIirStrength = iir;
  bFixedWeight = false;
  mManualWeight = mLastWeight = 0;
  mWeightMode = 0;
  mProperty518 = 9;
  bRgbToneCurveEnable = false;
  mRgbToneCurveState = 0;
  bHlgEnable = false;
  bUpdateStarted = true;
  bLtmUpdateSuspended[0] = bLtmUpdateSuspended[1] = 0;
  mNShotCount = 0;
  mFdData = fdLTMMetaData{};
  mFdWindow[0] = mFdWindow[1] = 0;
}

unsigned int CLTMDrv::InitParamsSet(uint16_t width, uint16_t height, eLTMMode mode) {
  // The grid has no block below 48 pixels in a direction.
  if (width < kMinSize || height < kMinSize || !mpCore) return 0xFFFFFFFFu;
  mpCore->Init(width, height, mode);
  bFixedWeight = false;
  return 0;
}

unsigned int CLTMDrv::ResetParams(uint16_t width, uint16_t height) {
  if (width < kMinSize || height < kMinSize || !mpCore) return 0xFFFFFFFFu;
  mpCore->Reset(width, height);
  mFdData = fdLTMMetaData{};
  bFixedWeight = false;
  return 0;
}

unsigned int CLTMDrv::DeInit() { return mpCore ? static_cast<unsigned int>(mpCore->DeInit()) : 0; }

void CLTMDrv::Reset() {
  ResetTable(192);
  if (mpCore) mpCore->Reset();
}

void CLTMDrv::setFOVCoordinates(float const corners[4][2]) {
  if (mpCore) mpCore->setFOVCoordinates(corners);
}

unsigned int CLTMDrv::Process(sLTMFrameMeta const*, void const*, void const*, void const*, uint32_t,
                              sLensShadingMeta const*, void*, uint8_t* buffer, bool) {
  if (buffer) buffer[sLTMOutput::kValid] = 0;
  return 0xFFFFFFFFu;
}

void CLTMDrv::SetMode(eLTMMode mode) {
  if (mpCore) mpCore->SetMode(mode);
}

unsigned int CLTMDrv::Configure(sLTMConfigureParams const* params) {
  return mpCore ? static_cast<unsigned int>(mpCore->Configure(params)) : 0;
}

void CLTMDrv::SetFaceData(sCIspFDProcDescr const* descr, sLTMFaceSlot const* faces) {
  std::memcpy(&mFdData.descr, descr, sizeof mFdData.descr);
  int32_t const count = static_cast<int32_t>(descr->words[6]);
  if (count == 0) return;
  mFdWindow[0] = static_cast<uint16_t>(descr->words[4]);
  mFdWindow[1] = static_cast<uint16_t>(descr->words[5]);
  int32_t const n = count < 0 ? 0 : (count > kLTMMaxFaces ? kLTMMaxFaces : count);
  for (int32_t i = 0; i < n; ++i) mFdData.faces[i] = faces[i].rect;
}

void CLTMDrv::PropertyWrite(uint32_t property, uint32_t value) {
  switch (property) {
    case kLTMPropFullStrength:
      if (value) {
        mSavedIirStrength = mIirStrength;
        mIirStrength = 256;
      } else {
        mIirStrength = mSavedIirStrength;
      }
      break;
    case kLTMPropIirStrength: mIirStrength = static_cast<uint16_t>(value); break;
    case kLTMPropFixedWeight: bFixedWeight = value != 0; break;
    case kLTMPropWeightMode: mWeightMode = value; break;
    case kLTMPropManualWeight: mManualWeight = static_cast<uint16_t>(value); break;
    case kLTMPropStored518: mProperty518 = value; break;
    case kLTMPropRgbToneCurve: bRgbToneCurveEnable = value != 0; break;
    case kLTMPropHlg: bHlgEnable = value != 0; break;
    case kLTMPropUpdateStart: bUpdateStarted = true; break;
    case kLTMPropUpdateStop:
      bUpdateStarted = false;
      bLtmUpdateSuspended[0] = bLtmUpdateSuspended[1] = 0;
      mNShotCount = 0;
      break;
    case kLTMPropUpdateSuspend: bLtmUpdateSuspended[0] = bLtmUpdateSuspended[1] = 1; break;
    case kLTMPropUpdateResume: bLtmUpdateSuspended[0] = bLtmUpdateSuspended[1] = 0; break;
    case kLTMPropNShot:
      if (bLtmUpdateSuspended[0]) mNShotCount = value & 0xFFFF;
      break;
    default: break;
  }
}

bool CLTMDrv::PropertyRead(uint32_t property, uint32_t* value) const {
  switch (property) {
    case kLTMPropFullStrength:
    case kLTMPropIirStrength: *value = mIirStrength; return true;
    case kLTMPropFixedWeight: *value = bFixedWeight ? 1 : 0; return true;
    case kLTMPropWeightMode: *value = mWeightMode; return true;
    case kLTMPropManualWeight: *value = mManualWeight; return true;
    case kLTMPropStored518: *value = mProperty518; return true;
    case kLTMPropHlg: *value = bHlgEnable ? 1 : 0; return true;
    case kLTMPropUpdateSuspend: *value = uint32_t{bLtmUpdateSuspended[0]} | uint32_t{bLtmUpdateSuspended[1]} << 8; return true;
    case kLTMPropNShot: *value = mNShotCount; return true;
    default: return false;
  }
}

// --- the newest generation's driver ----------------------------------------------------

CLTMDrvLTM51::CLTMDrvLTM51(char const* name, CObject* parent) : CLTMDrv(name, parent, nullptr) {
  char n[kNameSize];
  mpCore = new CLTMCoreLTM51(NameAppend(n, "CLTMCoreLTM51"));
  CLTMDrvLTM51::Reset();
}

CLTMDrvLTM51::~CLTMDrvLTM51() = default;

unsigned int CLTMDrvLTM51::InitParamsSet(uint16_t width, uint16_t height, eLTMMode mode) {
  unsigned int const r = CLTMDrv::InitParamsSet(width, height, mode);
  mFrameCounter = 0, bHeldSeq = bPrevHeldSeq = false, mDigitalGain = mAdaptGain = 1.0f;
  return r;
}

unsigned int CLTMDrvLTM51::ResetParams(uint16_t width, uint16_t height) {
  unsigned int const r = CLTMDrv::ResetParams(width, height);
  mFrameCounter = 0, bHeldSeq = bPrevHeldSeq = false, mDigitalGain = mAdaptGain = 1.0f;
  return r;
}

void CLTMDrvLTM51::Reset() {
  ResetTable(128);
  if (mpCore) mpCore->Reset();
  mFrameCounter = 0, bHeldSeq = bPrevHeldSeq = false, mDigitalGain = mAdaptGain = 1.0f;
}

bool LTMFrameMetaRead(sMetaData const* record, sLTMFrameMeta* out) {
  *out = sLTMFrameMeta{};
  if (!record) return false;
  sICFrameMeta const& c = record->capture;
  sLTMFrameMeta& m = *out;
  static_cast<sLTMFrameFields&>(m) = MetaDataAnalysis(record)->ltm;
  m.frame = c.frameNumber;
  m.channel = static_cast<uint8_t>(c.channel);
  m.luxLevel = c.awb.meta.lux[0];
  m.integration = c.exposureUs;
  m.sensorGain = c.analogGain;
  m.gainField0 = c.analogGain, m.gainField1 = c.digitalGain;
  m.digitalGain = c.digitalGain, m.digitalGain2 = c.sensorDigitalGain;
  m.hdrRatio = c.hdr && c.hdrRatio ? static_cast<uint16_t>(c.hdrRatio > 0xFFFF ? 0xFFFF : c.hdrRatio) : 256;
  m.exposureBias = c.ae.applied.exposureBias;
  return true;
}

float CLTMDrvLTM51::computeExposureRatio(sLTMFrameMeta const* m) {
  float r = m->hdrRatio / 256.0f * (m->sensorGain / 256.0f) * (m->exposureBias / 256.0f);
  if (m->digitalGain2) r *= m->digitalGain2 / 256.0f;
  uint8_t const t = m->frameType;
  if (m->hold && (t == 1 || t == 6 || t == 15 || t == 16 || t == 17)) r *= m->heldFrameGain / 256.0f;
  if (m->highlightGainEnable) r *= std::fmin(std::fmax(m->highlightGain / 4096.0f, 1.0f), 15.999f);
  return r;
}

namespace {
template <typename T>
void Put(uint8_t* buffer, uint32_t at, T v) {
  std::memcpy(buffer + at, &v, sizeof v);
}
}  // namespace

unsigned int CLTMDrvLTM51::Process(sLTMFrameMeta const* m, void const* thumbnail, void const* blockHistograms,
                                   void const* imageHistograms, uint32_t thumbnailStride,
                                   sLensShadingMeta const* lensShading, void* /*shared*/, uint8_t* buffer,
                                   bool statsInvalid) {
  // 1. Light levels.
  uint32_t const L = m->luxLevel;
  bool flareLimit = false;
  mSceneLum = L > 1 ? L : 1;
  if ((m->sequenceState == 1 && !bHeldSeq) || m->frame < 4) mRefLux = L > 1 ? L : 1;
  if (m->sequenceState == 0 || m->sequenceState == 6 || bHeldSeq) {
    uint32_t const E = m->luminance2;
    float const root = std::sqrt(static_cast<float>(E > mRefLux ? E - mRefLux : 0));
    mSceneLum = mRefLux + static_cast<uint32_t>(root > 10 ? root : 10);
    if (m->estimateOverride && m->frameFlagBit && m->overrideLuminance) mSceneLum = m->overrideLuminance;
    flareLimit = true;
  }
  // 2.
  if (!lensShading) {
    buffer[sLTMOutput::kValid] = 0;
    return 0xFFFFFFFFu;
  }
  // 3-5. Gains and the exposure product.
  float const g = m->highlightGainEnable ? m->highlightGain / 4096.0f : 1.0f;
  if (m->sequenceState == 1) mDigitalGain = m->digitalGain / 256.0f;
  // The cap is 12 over the sensor gain, at most 1 (a zero gain: 1).
  float const gainCap = m->sensorGain ? std::fmin(1.0f, 12 / (m->sensorGain / 256.0f)) : 1.0f;
  float const product =
      m->thumbMaxGain * static_cast<float>(m->integration) * m->gainField0 * m->gainField1 / (g > 0 ? g : 1.0f);
  uint64_t const exposureProduct = target::SatCast<uint64_t>(product);
  float const ratio = computeExposureRatio(m);
  // A zero maximum gain would make the exposure gain infinite.
  float const exposureGain = m->thumbMaxGain > 0 ? ratio / m->thumbMaxGain : ratio;
  // 6. Slow-sync flash map.
  sImageMetaData& r = mRecord;
  r = sImageMetaData{};
  if (m->slowSyncFlash) {
    uint16_t largest = 1;
    for (uint16_t v : m->flashMap) largest = v > largest ? v : largest;
    for (int i = 0; i < 256; ++i)
      r.flashWeightMap[i] = target::SatCast<uint16_t>(m->flashStrength * 1024 * m->flashMap[i] / largest + 0.5f);
  }
  // 7. Temporal weight: 0 while the state is being rebuilt.
  uint16_t weight;
  if (mWeightMode == 2) {
    weight = mManualWeight;
  } else if (mWeightMode == 0) {
    bool const restart = m->curveMode == 5 || m->curveMode == 6 || !mpCore->AreAllFilterBuffersInitialized() ||
                         m->sequenceState == 6 || bHeldSeq || bPrevHeldSeq ||
                         ((m->markFlags & 0x0E) && !m->markCompanion) || m->frame < 4;
    weight = restart ? 0 : (bFixedWeight ? 128 : mIirStrength);
  } else {
    weight = mLastWeight;
  }
  mLastWeight = weight;
  bPrevHeldSeq = bHeldSeq;
  bHeldSeq = m->sequenceState == 6;
  // 8.
  mAdaptGain = bFixedWeight ? 1.0f : 0.95f * mAdaptGain + 0.05f * std::fmax(m->adaptationGain, 1.0f);
  // 9. The core's record.
  r.bracketParam = m->exposureBias;
  std::memcpy(r.wbGain, m->wbGain, sizeof r.wbGain);
  r.sceneLuminance = static_cast<uint16_t>(mSceneLum > 65535 ? 65535 : mSceneLum);
  r.exposureGain = exposureGain;
  r.temporalWeight = weight;
  r.digitalGain = mDigitalGain;
  r.isolatedFrame = m->hold;
  r.binGainEnable = m->highlightGainEnable;
  r.thumbHalfRange = m->thumbHalfRange;
  r.ccmRefWbGainR = m->ccmRefWbGainR, r.ccmRefWbGainB = m->ccmRefWbGainB;
  std::memcpy(r.ltmCcm, m->ltmCcm, sizeof r.ltmCcm);
  r.ccmStrength = m->ccmStrength;
  r.ccmEnable = m->ccmEnable;
  r.slowSyncFlash = m->slowSyncFlash;
  r.flashWbGainR = m->flashWbGainR, r.flashWbGainB = m->flashWbGainB;
  r.exposureProduct = exposureProduct;
  r.gamutRatioEnable = m->gamutRatioEnable;
  r.statsInvalid = statsInvalid ? 1 : 0;
  r.thumbMaxGain = target::SatCast<uint16_t>(256 * m->thumbMaxGain);
  r.thumbLumaGain = target::SatCast<uint16_t>(256 * m->thumbLumaGain);
  r.rgbToneCurveEnable = bRgbToneCurveEnable;
  r.rgbToneCurveState = mRgbToneCurveState;
  r.gainCap = gainCap;
  r.adaptationGain = mAdaptGain;
  r.flareStrengthRef = static_cast<uint16_t>(mRefLux > 65535 ? 65535 : mRefLux);
  r.flareStrengthLimit = flareLimit;
  r.hlgEnable = bHlgEnable;
  r.globalOnly = m->ltmProcessingMode == 2;
  r.frameCounter = mFrameCounter++;
  // 10. The tables in the buffer, then the core.
  sLTMMetaData out{};
  out.localLut = reinterpret_cast<uint16_t*>(buffer + sLTMOutput::kLocalLut);
  out.bracketLut = reinterpret_cast<uint16_t*>(buffer + sLTMOutput::kBracketLut);
  out.globalLtc = reinterpret_cast<uint16_t*>(buffer + sLTMOutput::kGlobalLtc);
  out.globalLut = reinterpret_cast<uint16_t*>(buffer + sLTMOutput::kGlobalLut);
  out.rgbToneCurve = reinterpret_cast<uint16_t*>(buffer + sLTMOutput::kRgbToneCurve);
  std::memcpy(out.gainLut, mGainLut, sizeof out.gainLut);
  Put<uint16_t>(buffer, sLTMOutput::kExposureBias, m->exposureBias);
  Put<uint16_t>(buffer, sLTMOutput::kTemporalWeight, weight);
  bool const computed = mpCore->Process(&r, &mFdData, thumbnail, blockHistograms, imageHistograms, thumbnailStride,
                                        lensShading, &out);
  std::memcpy(mGainLut, out.gainLut, sizeof mGainLut);
  // 11. The fields around the tables.
  out.bracketParam = m->exposureBias;
  out.temporalWeight = weight;
  out.frameGain = m->thumbBaseGain;
  out.exposureProduct = exposureProduct;
  float const heldGain = m->hold ? exposureGain * gainCap : exposureGain;
  out.exposureGain = heldGain;
  out.driverGain = g;
  if (!bRgbToneCurveEnable) out.rgbToneCurveWritten = 0;
  std::memcpy(buffer + sLTMOutput::kRecord, &out, sizeof out);
  Put<uint16_t>(buffer, sLTMOutput::kSceneLuminance, r.sceneLuminance);
  Put<uint64_t>(buffer, sLTMOutput::kExposureProduct, exposureProduct);
  Put<float>(buffer, sLTMOutput::kExposureGain, heldGain);
  Put<float>(buffer, sLTMOutput::kThumbBaseGain, m->thumbBaseGain);
  Put<float>(buffer, sLTMOutput::kHighlightGain, g);
  uint16_t const flags = static_cast<uint16_t>((m->frame & 0xFF) | (m->flagA & 1) << 8 | (m->fieldB & 7) << 9 |
                                               (m->flagC & 1) << 12 | (m->fieldD & 7) << 13);
  Put<uint16_t>(buffer, sLTMOutput::kFrameFlags, flags);
  Put<uint16_t>(buffer, sLTMOutput::kFrameFlags + 2, 0);
  buffer[sLTMOutput::kRgbWritten] = buffer[sLTMOutput::kRgbWrittenCopy] = out.rgbToneCurveWritten;
  buffer[sLTMOutput::kValid] = computed ? 1 : 0;
  Put<uint16_t>(buffer, sLTMOutput::kHdrRatio, m->hdrRatio);
  buffer[sLTMOutput::kHighlightEnable] = m->highlightGainEnable;
  buffer[sLTMOutput::kCcmEnable] = m->ccmEnable;
  Put<uint32_t>(buffer, sLTMOutput::kFrame, m->frame);
  buffer[sLTMOutput::kChannel] = m->channel;
  buffer[sLTMOutput::kChannel + 1] = 0;
  return computed ? 0 : 0xFFFFFFFFu;
}
