// The video stabilisation control of one camera channel: once per video
// frame, before the back-end scaler is programmed, `Process` collects the
// attitude samples of `CMotionService` (waiting for the ones that cover the
// frame), the lens positions of `CLensService`, fills the frame record of
// the stabilisation pipeline, runs it, writes its state and transform
// records into the host's metadata and hands the strip transforms to the
// back-end warper. It has no task of its own: it runs on the algorithm
// control's task and sleeps in kernel delays while it waits.
#pragma once

#include <cstdint>

#include "camera/gvs_pipeline.h"
#include "camera/vis_ctrl_math.h"
#include "yomble/object.h"

// What the control reads of a frame's metadata.
struct sVisFrameMeta {
  uint64_t frameTimeUs;  // frame time on the ISP clock
  uint32_t exposureUs, readoutUs;
  uint16_t firstRow, rows;  // first row used, rows in the frame
  uint32_t sensorMode;      // mode word: its high byte selects the slice geometry
  int32_t oisMode;
  uint8_t verticalBinning;
  uint32_t sensorOutputHeight;
  uint32_t orientation;  // camera orientation: 1 mirrors and fixes the focal length
};

// The host's metadata buffer and the offsets of the two records in it (0:
// the record is absent).
struct sVisHostMeta {
  uint8_t* base;
  uint64_t length;
  uint32_t stateOffset, transformOffset;
};

// The frame's sizes (the picture stabilisation crops its output from, the
// back end's input and its scaled output) and what the back-end calls pass
// through: the output format fields, a 32-bit value and a shift.
struct _sVisProcessFrameInfo {
  uint16_t frameWidth, frameHeight, inputWidth, inputHeight, scaledWidth, scaledHeight;
  uint32_t format, chromaH, chromaV;
  uint32_t value;
  uint32_t shift;
};

// The geometric distortion correction of the frame: the warper's header
// and table (its own types) and the size its description allows.
struct sVisGdc {
  void const* header;
  void const* table;
  uint32_t width, height;
};

// The back-end warper as the control programs it (status 0 on success).
class IVisWarper {
 public:
  virtual ~IVisWarper() = default;
  virtual uint32_t SetWarperM3DmaBuffer(float const (*h)[9], uint32_t strips, uint32_t stripStep, uint32_t inW,
                                        uint32_t inH, uint32_t outW, uint32_t outH) = 0;
  virtual uint32_t SetWarperGDCM3DmaBuffer(float const (*h)[9], uint32_t strips, uint32_t stripStep, uint32_t inW,
                                           uint32_t inH, uint32_t outW, uint32_t outH, sVisGdc const& gdc) = 0;
  // True when the output's size and format were taken.
  virtual bool SetOutputPictureSizeFormat(uint32_t outW, uint32_t outH, uint32_t inW, uint32_t inH, uint32_t value,
                                          uint32_t format, uint32_t chromaH, uint32_t chromaV) = 0;
  // The width code (2 up to 1024 pixels, 1 up to 2048, 0 above) and the
  // strip-height code (0 without the active flag).
  virtual uint32_t SetupWarpConfig(uint32_t widthCode, uint32_t stripHeightCode) = 0;
};

class CVisCtrlDrv : public CObject {
 public:
  static constexpr uint32_t kRing = 128;
  // The state record's debug dump, by its offsets in the record.
  static constexpr uint32_t kDumpFrameRecord = 0x4c, kDumpTransforms = 0x1f6c, kDumpWarp0 = 0x436c,
                            kDumpWarp1 = 0x5274, kDumpWarpStatus = 0x5ff4, kDumpPicInBefore = 0x5ff8,
                            kDumpCore = 0x8018, kDumpPicInAfter = 0xc018, kDumpEnd = 0xe038;

  CVisCtrlDrv(char const* name, CObject* parent, unsigned channel);
  ~CVisCtrlDrv() override;

  // One frame. *result is 0 first, then the warper's status. Without `gdc`
  // the plain warp table is written; `status` and `option` pass through.
  void Process(sVisHostMeta const* host, sVisFrameMeta const* frame, IVisWarper* bes, _sVisProcessFrameInfo* info,
               int* status, uint32_t option, uint32_t* result, sVisGdc const* gdc);

  void SetEnabled(bool on) { enabled = on; }
  void SetActive(bool on) { active = on; }
  bool Enabled() const { return enabled; }
  bool Initialised() const { return initialised; }
  // A value in (0, 0.5) sets the margin and the crop factor.
  void SetCropRatio(double r) { cropRatio = r; }
  void SetTimeOffsetMs(int ms) { timeOffsetMs = ms; }
  // -1 follows the camera orientation; 0 or 1.
  void SetForcedLensShift(int v) { forcedLensShift = v; }
  void SetSliceOverride(int v) { sliceOverride = v; }
  void SetStripStepExponentOverride(int v) { stepExponentOverride = v; }
  // Microseconds added to a motion sample's time to put it on the ISP
  // clock (the clock-synchronisation pair; 0 without one).
  void SetClockOffsetUs(int64_t us) { clockOffsetUs = us; }
  // The delay the motion wait sleeps in (the kernel's by default).
  void SetDelay(void (*fn)(void*, uint32_t), void* context) {
    delayFn = fn;
    delayContext = context;
  }

  uint32_t LongestWaitMs() const { return longestWaitMs; }
  uint32_t LastWaitMs() const { return lastWaitMs; }
  uint32_t RingCount() const { return (ringWrite + kRing - ringRead) % kRing; }
  uint32_t Strips() const { return strips; }
  float const (*Transforms() const)[9] { return transforms; }
  _sGVSStorageCore const& Core() const { return *core; }
  _sGvsFrameRecord const& FrameRecord() const { return *record; }
  uint8_t const* OptionRecord() const { return options; }

 private:
  struct sRingEntry {
    uint8_t valid;
    double time;  // seconds
    _sQuaternion attitude;
  };
  struct sSideEntry {
    float v[3];
  };

  // The lens service's characterisation of the channel, or the default one.
  sLensCharacterizationValue const& LensCharacterisation() const;
  // The back end's larger reduction from the stabilised input to its
  // scaled output (1 when it has no size), times the crop factor.
  double Zoom(_sVisProcessFrameInfo const& info) const;
  void CollectMotion(sVisFrameMeta const& f, _sVisProcessFrameInfo const& info);
  void PushSample(sMotionDataMeta const& m);
  double SampleMs(sMotionDataMeta const& m) const;
  void BuildOptions(sVisFrameMeta const& f, _sVisProcessFrameInfo const& info);
  bool LensShift(sVisFrameMeta const& f) const;
  void FillFrameRecord(sVisFrameMeta const& f, _sVisProcessFrameInfo const& info);
  void Dump(sVisHostMeta const* host, uint32_t at, void const* data, uint32_t size, uint32_t room) const;
  uint32_t ProgramWarper(IVisWarper* bes, _sVisProcessFrameInfo const& info, sVisGdc const* gdc);

  unsigned channel;
  bool enabled = false, active = false, initialised = false;
  sRingEntry ring[kRing] = {};
  sSideEntry side[kRing] = {};
  uint32_t ringRead = 0, ringWrite = 0;
  bool copiedAny = false;
  uint64_t lastCopied = 0;
  bool lensCopiedAny = false;
  uint64_t lastLens = 0;
  _sGvsFrameRecord* record = nullptr;
  _sGVSPicInData* picIn = nullptr;
  _sGVSStorageCore* core = nullptr;
  float transforms[kVisMaxStrips][9] = {};
  uint32_t strips = 0;
  uint8_t options[kVisOptionRecord] = {};
  int lastOisMode = -1;
  int forcedLensShift = -1;
  int sliceOverride = 0, stepExponentOverride = 0;
  double cropRatio = -1.0;
  int timeOffsetMs = 0;
  int64_t clockOffsetUs = 0;
  uint32_t longestWaitMs = 0, lastWaitMs = 0;
  int slices = 0, stripStep = 0;
  bool lensShift = false;
  bool lensCharFilled = false;
  void (*delayFn)(void*, uint32_t) = nullptr;
  void* delayContext = nullptr;
};
