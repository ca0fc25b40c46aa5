// The per-frame metadata record (`sMetaData`): it lies at the start of
// plane 0 of every buffer of the capture's metadata pool. The capture makes
// it for each frame and fills its own part; every later stage of the frame
// reads the capture's part and fills a part of its own, each at a fixed
// place so that no stage writes over another's:
//  - bytes 0 to 4,095: the capture's part (`sICFrameMeta`), with the
//    exposure filter's part at byte 0 and the white-balance filter's at
//    byte 2,464 (the 3A filters and the host metadata read them there),
//    then the statistics filter's inputs of the frame (`sFEStatFrameMeta`);
//  - bytes 4,096 to 5,631: the focus part (`sAFFrameMeta`), the record the
//    capture applied last, which the focus filter reads, and behind it at
//    byte 5,400 the phase-detection view (camera/pdaf_frame_meta.h);
//  - bytes 5,632 to the end: the later stages' part. The frame history's
//    fields (`timemachine::sTMFrameMeta`) come first; the algorithm control
//    extends them (`sAlgoFrameMeta`, which opens with the history's fields,
//    and the newest generation's `sAlgoFrameMetaWendo` behind it), so every
//    stage's fields follow those of the stage before it. The analysis
//    filters' fields (tone mapping, finger occlusion, keypoints:
//    camera/analysis_frame_meta.h) lie at byte 9,984, behind the algorithm
//    control's, and the lens controller's (`sLensFrameMeta`) at byte
//    10,632, behind the analysis filters'.
// The capture clears the later stages' part whenever it prepares a frame's
// record: nothing of an earlier frame that used the same buffer survives.
//
// Every field has one writer; every other stage only reads it. The
// per-frame inputs of the focus and analysis filters that none of those
// filters computes, with their writer (none: the value's source is not in
// the image, and the reader takes 0 as not given), when, and their readers:
//
//  field                          writer, when                        readers
//  -----------------------------  ----------------------------------  --------------------------------
//  statistics.afFrameGain,        the capture, as it prepares the     the statistics filter's AF
//   sensorModeIndex, gainCapMin,  next frame's record, after its      set-up (gain, sensor mode,
//   tuningId, afClipMode,         focus part (`MetaDataAFStatsFill`)  tuning, clip thresholds)
//   afClipKeep
//  statistics.afConfigEnable      the statistics filter itself, once  the statistics filter
//                                 a focus window is configured
//  statistics.faceAFAllowed,      none: no stage decides face AF per  the statistics filter's and the
//   faceSizeMode                  frame (0: no face AF tile region,   algorithm control's face AF
//                                 the small-face hysteresis)          windows
//  statistics.floatValid,         none: the host gives no per-frame   the statistics filter's floating
//   floatRect                     focus region (0: the floating       AF window (the algorithm control
//                                 window the host's command 0x8412    places the command's window
//                                 configured)                         alone)
//  statistics.afConfigHold,       none: no stage holds the AF set-up  the statistics filter's AF set-up
//   afQuolbinOverride             or asks for pass-through band-pass
//                                 filters (0: set up every frame
//                                 from the tuning)
//  statistics.frameBlackLevel     none: no stage gives a per-frame    the statistics filter's
//                                 black level (0: the offsets of the  black-level offsets
//                                 black-level command alone)
//  PDAF view lux                  the algorithm control, as it posts  the phase-detection filter and
//   (camera/pdaf_frame_meta.h)    the frame's phase-detection planes  channel (the controller's
//                                 (the capture's lux, `awb.meta`)     parameters, the scene, the trace)
//  PDAF view sceneLevel           none: no stage measures it (0)      the phase-detection channel
//  the tone curve's fields        none: no stage holds a sequence,    the tone curve and its HDR ratio
//   (sToneCurveFrameFields,       kinds a frame or sizes its          search
//   camera/analysis_frame_meta.h) statistics (0: not held, no answer
//                                 owed, the ratio score skipped)
//  the tone mapping's thumbnail   none: no stage scales the           the local tone mapping (its
//   gains (sLTMFrameFields        statistics thumbnail (0: the        thumbnail colour, exposure
//   thumbBaseGain, thumbMaxGain,  exposure gain is the ratio alone)   product and gain, the host's
//   thumbLumaGain)                                                    tone-mapping record)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/af_records.h"
#include "camera/ic_meta_buffers.h"
#include "yomble/rtxc/buffer.h"

// What the front-end statistics filter reads of a frame for its windows
// and colour path, before the frame history and the algorithm control see
// the frame. No stage before it writes these fields yet, but for the AF
// inputs the capture owns (`MetaDataAFStatsFill`): the others stay 0, which the
// filter reads as "not given" (its own channel is the master, no floating
// rectangle, no face AF, and a frame gain of 0 leaves the colour path as
// the commands set it). A bracketed capture's marks are the capture's own
// (its part's bracketing hold and last-frame mark).
struct sFEStatFrameMeta {
  // The frame's kind (1: a raw frame, 5: a composite frame), the composite
  // descriptor (valid, sub-type), the packing type of the pixel output and
  // the raw input, a raw frame's replay flag (the statistics read it from
  // memory) and raw pixel-format code, and the data source the statistics
  // take the frame from (written for a raw frame: 18 or 19).
  uint8_t frameKind;
  uint8_t compositeValid, compositeSubType;
  uint32_t packType;
  uint8_t replay, rawFormat;
  uint32_t dataSource;
  // The group's master channel, when given.
  uint8_t masterValid;
  uint32_t masterChannel;
  // The floating AF rectangle, when given: thousandths of the processing
  // window (x, y, width, height). A host's per-frame focus region; the
  // host interface carries none, so nothing writes it and `floatValid`
  // stays 0: the statistics filter then places the floating window the
  // host's command configured (or none).
  uint8_t floatValid;
  uint16_t floatRect[4];
  // Face AF: allowed for the frame; the face-size mode (0, 1 or 2). The
  // statistics filter and the algorithm control's face step read both
  // here. Nothing in the image decides them per frame: 0 reads as face AF
  // not allowed (no face AF tile region is worked out) and the small-face
  // hysteresis (mode 0).
  uint8_t faceAFAllowed;
  uint32_t faceSizeMode;
  // The colour path: the frame gain G0 (0: not given), the secondary gain
  // (written back), the digital gain and its factor (1/256), the local
  // statistics' white-balance gains (4096 = 1.0), the correction gains
  // (red, blue; 16384 = 1.0), the colour matrix, the linearisation flags
  // (this record carries no tables: a flag set disables linearisation),
  // the built-in table's request, the own-processing flag, the AF skip
  // flags and the AF filter mode.
  uint16_t frameGain, secondaryGain;
  uint32_t digitalGain;
  uint16_t gainFactor;
  uint16_t statWBGain[3];
  uint16_t correctionGain[2];
  int16_t ccm[9];
  uint8_t slinFlag[2];
  uint8_t builtInSlin;
  uint32_t builtInSlinWord;
  uint8_t ownProcessing;
  uint8_t afSkip[2];
  uint32_t afFilterMode;
  // How the frame is processed: modes 1, 2 and 4 keep the unit's
  // statistics DMAs in the real-time reservations, any other (0 when not
  // given) takes them out.
  uint32_t processMode;
  // Whether the frame's AE, AF and AWB statistics are handed on when the
  // pipeline decimation service skips them: AE when `aeForceRun` is 1 or
  // both `aeRunPair` bytes are set, AF when any `afForceRun` byte is set;
  // AWB asks no service when `awbAlwaysRun` is set, and with any of bits
  // 1-3 of `awbGateMode` goes on only with `awbLock` set. The statistics
  // filter sets `awbLockOnMark` in the record whose AWB statistics follow
  // a change of `awbLock` while streaming, when the lock is set.
  uint8_t aeForceRun;
  uint8_t aeRunPair[2];
  uint8_t afForceRun[3];
  uint8_t awbAlwaysRun;
  uint8_t awbGateMode;
  uint8_t awbLock;
  uint8_t awbLockOnMark;
  // The frame's raw crop and its origin, the alternative crop when valid,
  // the sensor's read-out mode (2: the phase-detection window is the
  // sensor's whole output) and whether the sensor's black level is left
  // out of the phase-detection block (0 taken).
  uint8_t cropAltValid;
  sBTRect cropAlt, rawCrop;
  uint32_t rawCropOrigin[2];
  uint32_t readoutMode;
  uint8_t blackLevelBypass;
  // The frame's black level per colour channel, which the statistics'
  // black-level stage takes off with the first offset its command set. No
  // stage gives it per frame yet: 0, the command's offsets alone.
  int32_t frameBlackLevel[4];
  // The AF set-up of the frame: run it from the sensor's AF-statistics
  // record (`afConfigEnable`; the statistics filter sets it itself once a
  // focus window is configured), keep the previous frame's (`afConfigHold`),
  // make the band-pass filters a pass-through (`afQuolbinOverride`), take
  // the record's clip thresholds (`afClipMode` 1 and `afClipKeep` clear).
  // No stage asks for the hold or the pass-through: both stay 0, and the
  // set-up runs every frame with the tuning's band-pass filters.
  // The tuning object is the sensor's of `tuningId`; the AF gain the
  // product of the three 16-bit `afFrameGain` >> 16, at most the sensor
  // mode's gain cap (at least `gainCapMin`).
  uint8_t afConfigEnable, afConfigHold, afQuolbinOverride, afClipMode, afClipKeep;
  uint16_t afFrameGain[3];
  uint16_t sensorModeIndex;
  uint32_t gainCapMin;
  uint32_t tuningId;
  // A frame taken in two passes (`twoPass`): the statistics run over the
  // two-pass size (`twoPassWidth` x `twoPassHeight`) and the frame is done
  // after its second all-statistics event. No stage takes a frame in two
  // passes yet: 0, one pass at the frame's own size.
  uint8_t twoPass;
  uint32_t twoPassWidth, twoPassHeight;
};

// The lens controller's part of a frame's record (in the later stages'
// part, at `sMetaData::kLensOffset`, so the capture clears it with them
// for every frame): the lens fields the lens control driver writes at the
// frame input from the frame's lens values (0 without a stabiliser or a
// focus actuator), the focus driver's fields of the frame it holds, the
// logical focus position of every channel's lens at the channel's object
// distance, and the semaphore the lens controller signals once it has
// written them (0: none asked for).
struct sLensFrameMeta {
  int64_t afMetaDoneSema;
  // The stabiliser mode, the lens status word, the stabiliser status, the
  // word the lens values carry at 0x1d0.
  uint32_t oisMode, lensStatus, dorvaneStatus, copiedWord;
  // With a stabiliser: the mean coil current, the mean differences from
  // the adjacent lens (x, y), the disturbance estimate (x, y), the mean
  // measured position x 256 (x, y), the latter twice.
  uint16_t meanDorvaneCurrent;
  uint16_t pad0;
  uint32_t adjacentMean[2];
  int32_t oisEstimate[2];
  int32_t oisMeanX256, oisMeanY256;
  int32_t lensX256, lensY256;
  // With a focus actuator: the mean object distance (16.8 mm).
  uint32_t meanObjectDistance;
  // The focus driver's: the actuator's sensitivity (um a code) in the run
  // mode in use, the hyper-focal distance's logical position, the three
  // default focus position values.
  float afSensitivity;
  int32_t hyperFocalPosition;
  float defaultFocus[3];
  // Each channel's logical focus position at this channel's object
  // distance (0 for a channel without a driver).
  int32_t logicalFocusPosition[4];
};

struct sMetaData {
  static constexpr size_t kFocusOffset = kAFFrameMetaOffset;
  static constexpr size_t kStagesOffset = 5632;
  // The whole record; every metadata buffer holds at least this much.
  static constexpr size_t kSize = 10744;
  static constexpr size_t kStagesSize = kSize - kStagesOffset;
  // The analysis filters' fields, inside the later stages' part.
  static constexpr size_t kAnalysisOffset = 9984;
  // The lens controller's fields, at the end of the later stages' part.
  static constexpr size_t kLensOffset = 10632;

  sICFrameMeta capture;
  sFEStatFrameMeta statistics;
  uint8_t reservedCapture[kFocusOffset - sizeof(sICFrameMeta) - sizeof(sFEStatFrameMeta)];
  sAFFrameMeta focus;
  uint8_t reservedFocus[kStagesOffset - kFocusOffset - sizeof(sAFFrameMeta)];
  alignas(8) uint8_t stages[kStagesSize];
};

static_assert(offsetof(sMetaData, capture) == 0, "the capture's part opens the record");
static_assert(offsetof(sMetaData, capture) + offsetof(sICFrameMeta, ae) == 0,
              "the exposure filter reads its part at the start of the plane");
static_assert(offsetof(sMetaData, capture) + offsetof(sICFrameMeta, awb) == 2464,
              "the white-balance filter reads its part at byte 2,464");
static_assert(offsetof(sMetaData, focus) == kAFFrameMetaOffset, "the focus filter reads its part at byte 4,096");
static_assert(offsetof(sMetaData, stages) == sMetaData::kStagesOffset, "the later stages' part at byte 5,632");
static_assert(sizeof(sMetaData) == sMetaData::kSize, "the record fills the capture's metadata size");
static_assert(sMetaData::kAnalysisOffset > sMetaData::kStagesOffset && sMetaData::kAnalysisOffset < sMetaData::kSize,
              "the analysis filters' fields lie in the later stages' part");

// The frame's record in plane 0 of a metadata buffer; null without a
// buffer, without plane 0, or when the plane is shorter than the record
// (such a buffer is never written).
inline sMetaData* MetaDataOf(CBuffer const* b) {
  if (!b || b->Planes() < 1) return nullptr;
  void* p = b->Data(0);
  return p && b->Size(0) >= sizeof(sMetaData) ? static_cast<sMetaData*>(p) : nullptr;
}

// A stage's fields at a fixed byte of the later stages' part (checked to
// fit the record there and to be aligned); null without a record.
template <class Part, size_t Offset>
Part* MetaDataAt(sMetaData* m) {
  static_assert(Offset >= sMetaData::kStagesOffset && Offset + sizeof(Part) <= sMetaData::kSize &&
                    Offset % alignof(Part) == 0,
                "a stage's fields fit the later stages' part at their byte");
  return m ? reinterpret_cast<Part*>(reinterpret_cast<uint8_t*>(m) + Offset) : nullptr;
}

static_assert(sMetaData::kLensOffset > sMetaData::kAnalysisOffset,
              "the lens controller's fields lie at the end of the later stages' part");

// The lens controller's part of a frame's record.
inline sLensFrameMeta* MetaDataLens(sMetaData* m) { return MetaDataAt<sLensFrameMeta, sMetaData::kLensOffset>(m); }

// A later stage's view of its part of the record: `Part` is the stage's
// own record, which must fit the part.
template <class Part>
Part* MetaDataStage(sMetaData* m) {
  static_assert(sizeof(Part) <= sMetaData::kStagesSize, "a later stage's fields fit the record's part for them");
  static_assert(alignof(Part) <= 8, "the later stages' part is 8-byte aligned");
  return m ? reinterpret_cast<Part*>(m->stages) : nullptr;
}
template <class Part>
Part const* MetaDataStage(sMetaData const* m) {
  return MetaDataStage<Part>(const_cast<sMetaData*>(m));
}
template <class Part>
Part* MetaDataStage(CBuffer const* b) {
  return MetaDataStage<Part>(MetaDataOf(b));
}

// The statistics filter's AF inputs of a frame that the capture owns, as
// the capture writes them into each frame's record: the three gains the
// frame is taken with (analog, the sensor's digital, the pipeline's
// digital, 8.8, from the capture's part), the sensor mode (the capture's
// configuration index), the gain cap's floor (the host's gain cap, 8.8; 0:
// none) and the sensor's tuning id (0: the channel's own tuning); the
// tuning record's clip thresholds apply (clip mode 1, not kept). The AF
// set-up's enable, hold and band-pass override are not the capture's (the
// statistics filter sets its enable itself).
struct sMetaDataAFSource {
  uint16_t sensorMode = 0;
  uint32_t gainCapFloor = 0;
  uint32_t tuningId = 0;
};
inline void MetaDataAFStatsFill(sMetaData* r, sMetaDataAFSource const& s) {
  if (!r) return;
  sFEStatFrameMeta& f = r->statistics;
  f.afFrameGain[0] = r->capture.analogGain;
  f.afFrameGain[1] = r->capture.sensorDigitalGain;
  f.afFrameGain[2] = r->capture.digitalGain;
  f.sensorModeIndex = s.sensorMode;
  f.gainCapMin = s.gainCapFloor;
  f.tuningId = s.tuningId;
  f.afClipMode = 1;
  f.afClipKeep = 0;
}

// Clears the later stages' part (the capture does so for every new record).
inline void MetaDataStagesClear(sMetaData* m) {
  if (m) std::memset(m->stages, 0, sizeof m->stages);
}
