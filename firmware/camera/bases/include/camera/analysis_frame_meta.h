// The analysis filters' fields of a frame's record (`sMetaData`,
// camera/frame_meta.h): what the local tone mapping, finger-occlusion,
// keypoint and tone-curve filters read of a frame that no earlier stage's
// part holds.
// They lie in the later stages' part, behind the algorithm control's
// fields, at `sMetaData::kAnalysisOffset`. The capture clears them with the
// rest of the later stages' part for every new record; the stage that
// decides a value writes it there, the analysis filters only read.
//
// What the capture's part already holds (frame number, channel, exposure,
// gains, the HDR ratio, lux, the exposure loop's bias) and the frame
// history's synchronisation word are read from those parts, never copied
// here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/frame_meta.h"

// The tone-mapping fields of a frame.
struct sLTMFrameFields {
  uint32_t sequenceState;      // 0, 1, 2, 4, 6
  uint32_t luminance2;         // the second luminance field
  uint32_t overrideLuminance;  // used with the estimate-override flag
  uint32_t heldFrameGain;      // Q8
  uint32_t ccmStrength;
  uint32_t gamutRatioEnable;
  uint32_t ltmProcessingMode;  // 2: every block uses the global curve
  float thumbBaseGain, thumbMaxGain, thumbLumaGain;  // no stage gives them: 0
  float flashStrength;
  float adaptationGain;
  uint16_t highlightGain;  // Q12
  uint16_t wbGain[4];
  uint16_t ccmRefWbGainR, ccmRefWbGainB;
  uint16_t ltmCcm[9];
  uint16_t flashWbGainR, flashWbGainB;
  uint16_t fieldD;  // frame flags bits 13-15 (3 bits used)
  uint8_t curveMode;  // 5 and 6: fixed parameters
  uint8_t hold;
  uint8_t frameType;
  uint8_t highlightGainEnable;
  uint8_t estimateOverride;
  uint8_t frameFlagBit;
  uint8_t ccmEnable;
  uint8_t slowSyncFlash;
  uint8_t thumbHalfRange;
  uint8_t markFlags;  // bits 1-3: marked frame
  uint8_t markCompanion;
  uint8_t flagA, fieldB, flagC;  // frame flags bit 8, bits 9-11, bit 12
  uint16_t flashMap[256];
};
static_assert(sizeof(sLTMFrameFields) == 612, "tone-mapping fields");

// The finger-occlusion fields of a frame.
struct sFODFrameFields {
  int8_t pairingIndex;  // the two frames of a synchronised pair differ
  uint8_t statsDomain;  // non-zero: window in domain 1 with the scale factors
  uint16_t reserved;
  float crossScale;  // channel 1's window into channel 0's raw frame
};
static_assert(sizeof(sFODFrameFields) == 8, "finger-occlusion fields");

// The keypoint fields of a frame.
struct sKeypointFrameFields {
  uint8_t outputSelect;  // set: display domain 8 with output size 4
  uint8_t reserved[7];
};
static_assert(sizeof(sKeypointFrameFields) == 8, "keypoint fields");

// The tone curve's fields of a frame (its other inputs are the capture's:
// frame number, HDR mode and ratio, the exposure loop's bias, lux): the
// frame kind (bits 12-15 of the word; 2: the frame always gets an answer),
// the held sequence's state (1 starts it, 2 and 4 go on) and the held
// frame's mark, the curve mode (5 and 6: fixed parameters), the two update
// requests, the statistics size the ratio search normalises by, and the
// four flag fields the curve's frame flags word carries (bit 8, bits 9-11,
// bit 12, bits 13-15). No stage of the image writes them: every frame reads
// as an ordinary one (no held sequence, no answer owed, no update
// request), and without a statistics size the ratio search skips its
// score and keeps its ratio.
struct sToneCurveFrameFields {
  uint32_t kindWord;
  uint16_t sequenceState;
  uint8_t hold;
  uint8_t curveMode;
  uint8_t updateRequest, updateRequestAlt;
  uint16_t statsWidth, statsHeight;
  uint8_t flagA, fieldB, flagC;
  uint16_t fieldD;
};
static_assert(sizeof(sToneCurveFrameFields) == 20, "tone-curve fields");

struct sAnalysisFrameMeta {
  sLTMFrameFields ltm;
  sFODFrameFields fod;
  sKeypointFrameFields keypoint;
  sToneCurveFrameFields toneCurve;
};
static_assert(offsetof(sAnalysisFrameMeta, fod) == 612 && offsetof(sAnalysisFrameMeta, keypoint) == 620 &&
                  offsetof(sAnalysisFrameMeta, toneCurve) == 628,
              "the analysis fields' places");
inline sAnalysisFrameMeta* MetaDataAnalysis(sMetaData* m) {
  return MetaDataAt<sAnalysisFrameMeta, sMetaData::kAnalysisOffset>(m);
}
inline sAnalysisFrameMeta const* MetaDataAnalysis(sMetaData const* m) {
  return MetaDataAnalysis(const_cast<sMetaData*>(m));
}
