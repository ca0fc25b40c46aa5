// The LTM driver: the settings that commands and properties change
// (temporal filter strength, weights, RGB tone curve, HLG, update
// controls, faces), the frame's record for the core, and the fields of the
// output buffer around the core's tables.
#pragma once

#include <cstdint>

#include "camera/ltm_core.h"
#include "camera/ltm_types.h"
#include "yomble/object.h"

struct sLensShadingMeta;

// Properties of the driver (512-525) and the filter's own (514).
enum eLTMProperty : uint32_t {
  kLTMPropFullStrength = 512,
  kLTMPropIirStrength = 513,
  kLTMPropDriverType = 514,
  kLTMPropFixedWeight = 515,
  kLTMPropWeightMode = 516,
  kLTMPropManualWeight = 517,
  kLTMPropStored518 = 518,
  kLTMPropRgbToneCurve = 519,
  kLTMPropHlg = 520,
  kLTMPropUpdateStart = 521,
  kLTMPropUpdateStop = 522,
  kLTMPropUpdateSuspend = 523,
  kLTMPropUpdateResume = 524,
  kLTMPropNShot = 525,
};

// A face slot of the filter: the rectangle, then what the region entry
// gives (valid byte, confidence, identifier).
struct sLTMFaceSlot {
  sLTMFaceRect rect;
  uint8_t valid;
  uint8_t pad[3];
  uint32_t confidence;
  uint32_t id;
  uint8_t rest[76];
};
static_assert(sizeof(sLTMFaceSlot) == 104, "face slot");

class CLTMDrv : public CObject {
 public:
  CLTMDrv(char const* name, CObject* parent, CLTMCoreLTM51* core);
  ~CLTMDrv() override;

  int DbgLevelSet(int level) override;
  using CObject::Info;
  int Info() const override;
  // 0, or 0xFFFFFFFF for a size the grid cannot cover (below 48 pixels).
  virtual unsigned int InitParamsSet(uint16_t width, uint16_t height, eLTMMode mode);
  virtual unsigned int ResetParams(uint16_t width, uint16_t height);
  virtual unsigned int DeInit();
  virtual void Reset();
  virtual void setFOVCoordinates(float const corners[4][2]);
  // One frame into `buffer` (sLTMOutput::kSize bytes): the base has no
  // core to run, marks the record failed and returns 0xFFFFFFFF.
  virtual unsigned int Process(sLTMFrameMeta const* meta, void const* thumbnail, void const* blockHistograms,
                               void const* imageHistograms, uint32_t thumbnailStride,
                               sLensShadingMeta const* lensShading, void* shared, uint8_t* buffer, bool statsInvalid);
  void SetMode(eLTMMode mode);
  unsigned int Configure(sLTMConfigureParams const* params);
  void SetIIRStrength(uint32_t value) { mIirStrength = static_cast<uint16_t>(value > 256 ? 256 : value); }
  uint16_t GetIIRStrength() const { return mIirStrength; }
  void SetFaceData(sCIspFDProcDescr const* descr, sLTMFaceSlot const* faces);
  // Unknown numbers are ignored; a read of a property that is not readable
  // leaves *value untouched (false).
  void PropertyWrite(uint32_t property, uint32_t value);
  bool PropertyRead(uint32_t property, uint32_t* value) const;

  CLTMCoreLTM51* Core() const { return mpCore; }
  fdLTMMetaData const& FaceData() const { return mFdData; }
  bool RgbToneCurveEnabled() const { return bRgbToneCurveEnable; }
  uint32_t RgbToneCurveState() const { return mRgbToneCurveState; }
  void RgbToneCurveStateSet(uint32_t s) { mRgbToneCurveState = s; }
  uint16_t LastWeight() const { return mLastWeight; }

  static constexpr uint16_t kMinSize = 48;

 protected:
  void ResetTable(uint16_t iir);

  CLTMCoreLTM51* mpCore = nullptr;
  uint16_t mIirStrength = 192, mSavedIirStrength = 192;
  bool bFixedWeight = false;
  uint16_t mManualWeight = 0, mLastWeight = 0;
  uint32_t mWeightMode = 0;
  uint32_t mProperty518 = 9;
  bool bRgbToneCurveEnable = false;
  uint32_t mRgbToneCurveState = 0;
  bool bHlgEnable = false;
  bool bUpdateStarted = true;
  uint8_t bLtmUpdateSuspended[2] = {0, 0};
  uint32_t mNShotCount = 0;
  fdLTMMetaData mFdData{};
  uint16_t mFdWindow[2] = {0, 0};
};

class CLTMDrvLTM51 : public CLTMDrv {
 public:
  CLTMDrvLTM51(char const* name, CObject* parent);
  ~CLTMDrvLTM51() override;

  unsigned int InitParamsSet(uint16_t width, uint16_t height, eLTMMode mode) override;
  unsigned int ResetParams(uint16_t width, uint16_t height) override;
  void Reset() override;

  // One frame: the core's record, the core, the fields around its tables
  // in `buffer` (sLTMOutput::kSize bytes). 0, or 0xFFFFFFFF when the
  // record was marked failed (no lens-shading record, or a core that is
  // not initialised). With `statsInvalid` the core outputs neutral curves.
  unsigned int Process(sLTMFrameMeta const* meta, void const* thumbnail, void const* blockHistograms,
                       void const* imageHistograms, uint32_t thumbnailStride, sLensShadingMeta const* lensShading,
                       void* shared, uint8_t* buffer, bool statsInvalid) override;
  static float computeExposureRatio(sLTMFrameMeta const* meta);

  sImageMetaData const& LastRecord() const { return mRecord; }
  uint32_t SceneLuminance() const { return mSceneLum; }
  uint32_t RefLux() const { return mRefLux; }

 private:
  uint32_t mFrameCounter = 0;
  bool bHeldSeq = false, bPrevHeldSeq = false;
  uint32_t mRefLux = 0, mSceneLum = 0;
  float mDigitalGain = 1.0f, mAdaptGain = 1.0f;
  sImageMetaData mRecord{};
  // The gain table the core wrote last (it writes it on the first frame
  // after a reset only), which every output buffer carries: the buffers
  // cycle through the filter's pool, and one the write did not reach would
  // give the algorithm control whatever that buffer held before.
  uint16_t mGainLut[kLTMLutEntries] = {};
};
