// The exposure engine of the infrared camera that works with the face
// projector: the colour engine's state and frame road, with its own
// metering (tile luma straight from the infrared statistics, the first
// face's brightness, the 90 % histogram point), a per-mode rule for the
// next exposure that knows whether the projector lit the frame, the
// projector request and its pulse spacing (at least 16.5 ms apart), and
// the outputs that tell capture which projector pattern to fire: the
// per-frame output (with the coaching pair), projector bracketed captures
// (manual brackets, biometric doublets, secret probes, GMC captures,
// pattern records), repeat sequences and manual exposures.
//
// Modes (`aeMode`, set by the filter's face-capture flow): 2 no flow, 3
// face exposure, 4 hold, 5 repeat sequence, 6 and 7 coaching, 8 projector
// on with the face exposure locked, others automatic.
#pragma once

#include <cstdint>

#include "camera/ae_engine.h"

// The infrared engine's working record of metering and the next settings.
struct sCAEIRGeometry {
  uint32_t x, y, width, height;
};
struct irAEMetaData {
  uint32_t frameExposureUs;
  uint32_t maxExposureUs;
  uint32_t strobeOnFace, strobeOnAuto;
  sCAEIRGeometry aeWindow;
  uint32_t sceneBrightness;
  int32_t faceBrightness;
  uint32_t usedBrightness;
  uint32_t targetBrightness;
  int32_t histP90Bin;
  uint32_t nextExposureUs;
  uint16_t nextAnalogGain, nextDigitalGain;
  float eitUs;
  int16_t strobeFlag;
  uint32_t frameCounter;
  uint32_t projectorRequestFrame;
};

// A setting of the filter: kind 0 the flow mode and its parameter word,
// 1 the face status, 2 every pattern code 6 (low byte of the first value).
struct sAEIRMiscParam {
  uint32_t kind;
  uint32_t first;
  uint32_t second;
};

// Where the infrared engine writes into the host-shared AE section.
struct sCIspMetaDataSharedAEIR {
  static constexpr uint32_t kTileLuma = 596, kHistP90 = 1636, kFaceRect = 1800, kHedrixMode = 3128,
                            kFaceRange = 3136, kFaceStatus = 5188, kHedrixParam = 5208;
};

class CAEAFEIR : public CAEAFE {
 public:
  static constexpr uint32_t kPatternLit = 3, kPatternOff = 0;
  static constexpr uint32_t kPatternExposureUs = 2940;
  static constexpr uint16_t kFlagsIRUpdate = 0x45C;
  static constexpr uint32_t kRequestPair = 256;

  CAEAFEIR(char const* name, CObject* parent);

  void Initialize() override;
  void InitExposureModeRanges(EITModeRanges* r) override;
  using CAEAFE::SetParamsToMeetTargetEIT;
  // The next settings of the mode; the EIT and the line count are not used.
  void SetParamsToMeetTargetEIT(uint64_t eit, EITUpdateParams* p, uint32_t frameLines) override;
  void EstimateCurrentBrightness() override;
  using CAEAFE::EstimateCurrentBrightness;
  void GetIntermediateGain(sAEFrameMeta const*, sAEMetaData*) override {}
  unsigned int PropertyWrite(unsigned int id, unsigned int value) override;
  unsigned int PropertyRead(unsigned int id, unsigned int* value) override;

  // --- metering and the next settings --------------------------------------------
  virtual unsigned int fdIrAE(uint32_t (*tiles)[kCols], uint32_t (*weights)[kCols], uint32_t const* histogram,
                              irAEMetaData* m);
  unsigned int computeIRExposureParameters(uint32_t (*tiles)[kCols], uint32_t (*weights)[kCols],
                                           uint32_t const* histogram, int faceCount, sCIspFDRect const* faces,
                                           irAEMetaData* m);
  int32_t calculateFaceAverage(uint32_t (*tiles)[kCols], sCIspFDRect const* face, sCAEIRGeometry window) const;
  void calculateNextSettings(irAEMetaData* m);

  // --- conversions -------------------------------------------------------------------
  uint32_t ExposureToExpTimeUS(uint64_t ticks) const;
  uint32_t UsToTicks(uint64_t us) const;
  uint32_t VsizeToFrameRate(uint32_t lines) const;
  uint32_t FrameRateToVsize(uint32_t rate) const { return VsizeToFrameRate(rate); }

  // --- the face-capture flow's parameters -------------------------------------------
  void ResetHEDRIXAEParams() { storedValid = 0; }
  void initHEDRIXAEParams(uint32_t us, uint16_t gain, uint32_t strobeType);
  void StoreHEDRIXAEParams(bool faceAE);
  void SetMiscAEParams(sAEIRMiscParam const* p);
  // Sets the mode the flow asks for (the lock EIT is the current one).
  void SetAEMode(uint32_t mode);
  // One face result in face-detection coordinates: at most ten faces and
  // the descriptor's last word (the face's distance value).
  void SetFaceData(int count, sCIspFDRect const* faces, uint32_t faceValue, sCIspMetaDataSharedAE* host);

  // --- outputs ----------------------------------------------------------------------
  // The per-frame output, with the coaching pair when the mode asks for it.
  void GetMetaDataIR(sAEFrameMeta const* meta, sAEMetaDataExt* out, sAEMetaDataIRExt* ir,
                     sCIspMetaDataSharedAE* host);
  unsigned int GetMetaDataBracketing(uint64_t eit, uint8_t first, uint8_t last, sAEBracketingParams const* req,
                                     sAEMetaDataExt* out, sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                     sAEFrameMeta const* meta, float ratio) override;
  void SetUpBktProjectorEitUpdateParam(uint32_t exposure, uint32_t vFrameSize, uint16_t gain, int index, int count,
                                       uint64_t eit, uint32_t mode);
  // A repeat sequence of up to 12 pattern codes (more are refused with
  // kAEFail, nothing written).
  unsigned int SetProjectorRepeatSequence(sAEProjectorRepeatSequenceParams const* p, sAEMetaDataExt* out,
                                          sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                          sAEFrameMeta const* meta);
  unsigned int AdjustBracketingVsizeForFocus(uint8_t first, uint8_t last, sAEBracketingParams const* req,
                                             sAEMetaDataExt* out, sAEFrameMeta const* meta) override;
  void GetMetaDataExpManual(sAEFrameMeta const* meta, sAEMetaDataExt* out, CAEManualExposureGainSet* manual,
                            sCIspMetaDataSharedAE* host, sAEManualTiming const* timing) override;
  // Seeds the order of the biometric pairs: a value from the platform's
  // random source per pair (never the time code).
  void SetRandomSource(uint32_t (*source)(void*), void* context) { randomSource = source, randomContext = context; }

  // --- views --------------------------------------------------------------------------
  irAEMetaData const& IRMeta() const { return irMeta; }
  // The record the next settings are computed from (the last metered frame).
  irAEMetaData* IRMetaRecord() { return &irMeta; }
  uint32_t AEMode() const { return aeMode; }
  uint32_t PairCounter() const { return pairCounter; }
  uint32_t PatternExposureTicks() const { return patternExposureTicks; }
  uint32_t MinExposureUs() const { return minExposureUs; }
  bool HeldValid() const { return heldValid; }
  bool StoredValid() const { return storedValid; }
  bool CoachingPair() const { return coachingPair; }
  uint32_t FaceRangeStatus() const { return faceRangeStatus; }
  uint32_t HedrixModeWord() const { return hedrixModeWord; }
  uint32_t FaceStatusWord() const { return faceStatusWord; }
  bool ForcePattern6() const { return forcePattern6; }
  uint32_t StoredExposureTicks() const { return storedExposureTicks; }
  uint16_t StoredAnalogGain() const { return storedAnalogGain; }

 protected:
  void initIRMeta(irAEMetaData* m);
  void ApplyProduct(irAEMetaData* m, float product, uint32_t cap, uint32_t* exposure, uint16_t* analog,
                    uint16_t* digital) const;
  void HostAdditions(sCIspMetaDataSharedAE* host) const;
  void LogRecord(char const* tag, EITUpdateParams const& p, uint32_t kind, int count, uint32_t ir) const;
  void LogBracket(uint32_t mode, EITUpdateParams const& p) const;
  uint32_t FrameUs(EITUpdateParams const& p) const;
  // GetMetaDataBracketing's projector modes 10 and 14, and the frame
  // length an exposure needs.
  void ProjectorCodes(sAEBracketingParams const* req, sAEMetaDataIRExt* ir, EITUpdateParams* list, unsigned first,
                      unsigned last, unsigned count, uint64_t eit);
  void ProjectorTimes(sAEBracketingParams const* req, sAEMetaDataIRExt* ir, EITUpdateParams* list, unsigned first,
                      unsigned last, unsigned count, uint64_t eit);
  uint32_t ProjectorFrameOf(uint64_t exposure) const;
  void PatternCodes(uint32_t faceValue, sAEBracketingParams const* req, uint32_t* a, uint32_t* b, uint32_t* c,
                    uint32_t* gc) const;
  void ProjectorRecord(EITUpdateParams* p, uint32_t exposure, uint32_t vFrameSize, uint16_t gain, unsigned index,
                       uint32_t mode, bool first, bool last, uint64_t eit);
  uint32_t NextRandom();

  uint8_t irExtTemplate[72];
  irAEMetaData irMeta;
  uint32_t minExposureUs, minExposureUsSetting;
  uint32_t hedrixModeWord, hedrixParamWord, faceStatusWord, faceRangeStatus;
  uint8_t forcePattern5, forcePattern6;
  uint32_t pairCounter, patternExposureTicks;
  uint8_t coachingPair, coaching3D;
  uint32_t storedExposureTicks;
  uint16_t storedAnalogGain;
  uint32_t storedStrobeWord, storedFaceValue;
  uint8_t storedValid;
  uint32_t heldExposureUs;
  uint16_t heldAnalogGain, heldDigitalGain;
  uint8_t heldValid;
  // The face result in face-detection coordinates.
  int irFaceCount;
  sCIspFDRect irFaces[10];
  uint32_t irFaceValue;
  uint32_t (*randomSource)(void*);
  void* randomContext;
  uint32_t randomState;
};
