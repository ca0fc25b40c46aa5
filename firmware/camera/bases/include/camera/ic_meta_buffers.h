// The capture's per-frame metadata buffers: every frame's metadata record
// (`sICFrameMeta`) lies at the start of plane 0 of a buffer of the
// capture's metadata pool (its output pool 4). `MetaBufferGet` prepares the
// next frame's record: the first one after a start is initialised from
// the sensor's configuration, every later one is a copy of the previous
// frame's record (the frame-to-frame state carries over), and the
// per-frame fields are refreshed in both cases.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/ae_capture_records.h"
#include "camera/awb_frame_record.h"
#include "camera/ic_base.h"

class CBuffer;
class CBufferPool;
namespace PDAF::ISP {
struct PDP;
}

// Releases a buffer the capture holds (both flags false) and forgets it.
void ICBufferDrop(CBuffer*& buffer);

// The frame's inputs of the vision resizer, part of the capture's record:
// the vision input size (`pdpWindow`), the infrared input size (height,
// width), the sensor's output size and 16-bit black level, the frame's
// data source, the six raw-format bytes (the fourth is the first-pixel
// type), `rsclPrescaleMode`, `pdpParams` (a ready phase-detection pixel
// record for the frame, null when there is none) and a word the resizer
// carries in its frame descriptor. The capture's hand-off to the resizer
// writes the size, the first-pixel type and the data source of a sensor
// frame (those not already set); the rest stay 0.
struct sICVisionInputs {
  uint32_t pdpWindow[2];  // width, height
  uint32_t irSize[2];     // height, width
  uint32_t sensorOutputSize[2];
  uint32_t sensorBlackLevel;
  uint32_t dataSource;
  uint8_t rawFormat[6];
  uint8_t rsclPrescaleMode;
  PDAF::ISP::PDP const* pdpParams;
  uint32_t tag;
};

// The fields of the frame metadata the capture initialises; the later
// stages of the frame read and extend it. It opens with its auto-exposure
// part, which the exposure filter reads at the start of the plane.
struct sICFrameMeta {
  static constexpr uint64_t kGuard = 0xDEADBEEFDEADBEEFull;
  static constexpr uint32_t kFocusUnknown = 0xDEADBEEF;
  static constexpr uint32_t kNoDepthRequest = 0xFFFFFFFF;

  sAEFrameRecord ae;
  // The white-balance part, which the white-balance filter reads here.
  sAWBFrameRecord awb;

  uint8_t valid;
  uint8_t second;            // the second flag byte (1)
  uint8_t strobeExposure;    // an initial exposure came with a strobe type other than 0 and 3
  uint8_t countdownPositive; // the frame countdown is still running
  uint32_t channel;
  uint32_t configWord;  // the configuration record's first word
  uint32_t strobeMode;
  uint32_t exposureUs, exposureCounts;
  uint32_t frameLength;  // lines
  uint32_t frameRate;    // 8.8
  uint16_t analogGain, digitalGain, sensorDigitalGain, ispGain;  // 8.8
  float scale;
  uint64_t guard;
  uint32_t hdrRatio;
  uint32_t binningMode;
  uint8_t hdr, nonQuad;
  uint16_t readoutX, readoutY;
  uint32_t sensorConfigMode;
  uint32_t modeWord;  // the fifth word of the mode table row
  uint32_t focusPosition;
  uint32_t focusTarget;  // unknown until the focus control sets it
  int32_t focusDistance;
  float decimationStep;
  uint64_t outputDescriptor;
  sBTRect windows[4];
  uint32_t rawPixelBits;
  uint32_t paramWords[2];
  uint32_t frameNumber;
  // Set at each start of frame: the frame's start on the ISP time code
  // (the stamp of its host metadata) and the sensor's id.
  uint32_t sensorId;
  uint64_t startOfFrame;
  // The frame's raw geometry as the capture sets the frame up: the raw
  // window in the raw buffer (origin and size: the frame the front end
  // writes) and the sensor's read-out window the frame comes from (the
  // configuration's read-out origin and output size). Refreshed for every
  // record; zero without a sensor configuration.
  sBTRect rawWindow;
  sBTRect sensorWindow;
  // The black level and range expansion each start of frame prepares for
  // the front end (16-bit domain, gains 8.8). The four sets of the four
  // Bayer channels' black levels: averaged first series, averaged second
  // series, latest first, latest second (zero without readings).
  uint32_t blackLevels[4][4];
  // Per range-expansion curve: its 16-bit black level, unit gain and curve
  // gain (the curve gains are 256 unless an HDR mode's curves were built);
  // for the first curve the second white level expanded by it, and the
  // first white level (sensor bits). The curves themselves are the
  // capture's (`CImageCaptureOska::RangeCurves`).
  uint32_t curveBlack16[2];
  uint16_t curveUnitGain[2];
  uint16_t curveGain[2];
  uint32_t expandedSecondWhite;
  uint32_t firstWhite;
  // What the range left above the black is stretched by (8.8).
  uint16_t rangeGain;
  // A bracketed capture's frame: its index in the capture; whether the
  // strobe fires in it (set by the strobe part of the frame's update).
  uint8_t bracketIndex;
  uint8_t strobeFire;
  // What the vision resizer reads of the frame (with `frameNumber`).
  sICVisionInputs vision;
  // The frame's interface captures a secondary readout.
  uint8_t secondaryReadout;
  // Binning was switched off for this frame.
  uint8_t binChange;
  // A camera pair's flash flag and white-balance word of the frame (0
  // outside a pair).
  uint8_t pairFlash;
  // 1 while face detection is enabled on the channel: the frame history
  // hands the frame's vision input on to face detection (0: it does not).
  uint8_t visionRequest;
  // 1 when the frame's camera is the preview master of a camera pair set
  // up as master and slave (the frame history hands it on as the frame's
  // preview-master mark); 0 for a camera on its own and for the slave.
  uint8_t previewMaster;
  uint32_t pairAwbWord;
  // 1 when the capture's own vision resizer took the frame (its raw resize
  // on): the resizer programmed vision unit 0 for the sensor frame, so the
  // back end leaves that unit to it.
  uint8_t visionResized;
  // 1 when the resizer takes the frame after this one (written as the
  // frame is sent; the next frame is armed in the same turn): the back
  // end's job for this frame runs while that sensor frame comes in, so it
  // leaves the unit to the resizer as well. Without it the first frame
  // after the raw resize is switched on mid-stream is ended by the
  // previous frame's job and reaches face detection without its picture.
  uint8_t visionResizedNext;
  // The strobe the frame is lit with, as its update's record gave it (the
  // record's strobe parameters, or strobe type 3 for a projector mode the
  // record carried whole): the strobe type (0: not lit), its parameter,
  // target and extra word, and the projector's frame counter (0xFFFFFFFF:
  // no projector frame). The host metadata's AE section reports them.
  uint32_t strobeType, strobeParam, strobeTarget, strobeExtra;
  uint32_t projectorCounter;
  // The projector's sub-mode of the frame, as the update's strobe
  // parameters that land in it give it (`CICProjectorModeConvert` of the
  // strobe type: 0 off, 0x1000 flood only, 1 to 4 a dot pattern), and the
  // probe mode beside it (the strobe parameter). Face detection takes an
  // infrared frame only without a dot pattern; the depth path takes the
  // others.
  uint32_t projectorSubMode;
  int32_t probeMode;
  // 1 on the last frame the main flash lights when a strobe lights it (the
  // flash record's final frame): the frame history takes the frame as the
  // flash still. 0 on every other frame, and on every frame of a flash
  // sequence run without a strobe, which lights nothing.
  uint8_t flashStill;
  // The projector at the frame's start: its temperature (degrees, the
  // third value of its read; 0 without a projector) and the type of the
  // pattern it projects (5, 4, 6, 7 for dot patterns 1 to 4, 3 for the
  // flood, 0 for none). The depth path picks its reference frame by the
  // temperature, and by the type the group of a frame whose own update
  // leaves the dot pattern off.
  float projectorTemperature;
  uint32_t referenceGroupSelector;
  // 1 when the projector lights the frame with a dot pattern (its start
  // found the projector running with a mode its driver classes as one the
  // depth engine takes): a depth frame, which the frame history hands to
  // the depth filter when the channel's depth output is on. 0 for the
  // flood alone, a dark or held-off frame and a channel without a
  // projector.
  uint8_t pdeFrame;
  // The depth path's per-frame inputs nothing in the capture sets beyond
  // their start values: the depth-request word (none), the colour camera's
  // temperature (0: the colour camera does not run), the depth engine's
  // crop offsets (none), the four face-source flags (clear) and the
  // crop-applied flag (clear); and for a rear pair's frame the multi-pass
  // byte, the focus word, the four crop values (x, y, width, height) and
  // the line-fit counter (all 0).
  uint32_t depthRequest = kNoDepthRequest;
  int16_t colourTemperature;
  uint8_t faceSource[4];
  uint8_t cropApplied;
  uint32_t depthCrop[2];  // x, y
  uint8_t multiPass;
  uint16_t pairCrop[4];
  uint16_t gmsCounter;
  uint32_t focusWord;
};
static_assert(offsetof(sICFrameMeta, ae) == 0, "the exposure filter reads the frame's auto-exposure part first");

// What later stages read of the frame's update and output: the bracket
// mode of a bracketed capture's frame (255 for a frame outside one), and
// the front end's pixel format and packing of the frame's output
// descriptor (bits 16-23 and 32-35).
inline uint32_t ICFrameBracketMode(sICFrameMeta const& m) { return m.ae.bracketingHold ? m.ae.bracketingMode : 255; }
inline uint32_t ICFramePixelFormat(sICFrameMeta const& m) {
  return static_cast<uint32_t>(m.outputDescriptor >> 16) & 0xFF;
}
inline uint32_t ICFramePackType(sICFrameMeta const& m) {
  return static_cast<uint32_t>(m.outputDescriptor >> 32) & 0xF;
}

// The frame's auto-exposure part from the capture's own fields (frame
// number, exposure, gains, frame lines) and the output size; the applied
// update counter is the capture's (written when a decision's record lands
// in the frame).
void ICFrameMetaAEFill(sICFrameMeta* meta, uint32_t width, uint32_t height);
// The frame's white-balance part from the same fields: the frame number,
// rate, exposure and gains, the lux of the last exposure result; a frame
// without flash (phase 1; the flash sequence writes its own) on which the
// camera runs its 3A.
void ICFrameMetaAWBFill(sICFrameMeta* meta);

// What the capture knows of its sensor, actuator and settings when it
// prepares a record.
struct sICMetaSource {
  uint32_t channel = 0;
  uint32_t strobeMode = 0;
  // The sensor and its current configuration.
  bool sensor = false;
  bool config = false;
  uint32_t configWord = 0;
  uint64_t mainClock = 0;       // clock counts per second
  uint32_t minFrameLength = 0;  // lines
  uint32_t lineCounts = 0;      // the configuration's counts per line (MinEITGet's word)
  uint64_t pixelRate = 0;
  uint16_t minFrameRate = 0, maxFrameRate = 0;  // 8.8
  uint32_t hdrRatio = 0x800;
  uint32_t binningMode = 0;
  bool hdr = false, nonQuad = false;
  uint16_t modeFlags[2] = {};
  uint8_t modeByte = 0;
  uint8_t binningShift = 0;
  uint16_t readout[2] = {};
  uint16_t outputSize[2] = {};  // the configuration's width and height
  // The raw frame of the next go: the size the raw buffer is asked for.
  uint16_t rawSize[2] = {};
  // The initial exposure of the next start (a type-2 exposure message).
  bool initialExposure = false;
  uint8_t strobeType = 0;
  uint32_t exposureUs = 0;
  uint16_t frameRateOverride = 0;  // 0: the configuration's maximum
  // The focus actuator.
  bool actuator = false;
  uint32_t focusPosition = 0;
  // Per frame.
  uint32_t decimationWord = 0;  // the pipeline decimation service's word; 0 without the service
  uint64_t outputDescriptor = 0;
  bool countdownPositive = false;
  uint32_t windowCount = 0;
  sBTRect windows[4] = {};
  uint32_t feFormat = 0;
  bool params = false;
  uint32_t paramWords[2] = {};
};

class CICMetaBuffers {
 public:
  static constexpr unsigned long kModeRows = 13, kModeWords = 6;

  // Rows by sensor configuration mode; a zero word means row 0's word.
  uint32_t modeTable[kModeRows][kModeWords] = {};

  // Prepares the next frame's record from the metadata pool (null: no
  // pool). `rawBuffer` and `outputMode` say whether the next buffer is
  // kept as the current one (a raw frame in mode 1 is being captured
  // into it). 0, or -1 when no record could be prepared (logged; the frame
  // then has no next metadata buffer).
  int MetaBufferGet(char const* name, CBufferPool* pool, sICMetaSource const& source, bool rawBuffer,
                    uint32_t outputMode);
  // Drops every held buffer; the next MetaBufferGet initialises again.
  void MetaBufferRelease();
  // Releases the current buffer once its frame has been sent (the next
  // one and the carried record stay).
  void CurrentRelease();

  CBuffer* Current() const { return current; }
  CBuffer* Next() const { return next; }
  sICFrameMeta* FrameMeta() const { return frameMeta; }
  // The record of the frame now exposing: the current one while a raw
  // frame is captured into it (the record being filled is then already the
  // next frame's, prepared when this one was armed), else the record being
  // filled. Null without either.
  sICFrameMeta* Exposing() const;
  // The record being filled takes the source's present values again (a
  // start sets the stream's sizes after its first record was taken).
  void FrameMetaRefresh(sICMetaSource const& source) const {
    if (frameMeta) Refresh(frameMeta, source);
  }
  // The focus block saved between frames, given its start values whenever
  // a record is initialised.
  uint32_t savedFocus[3] = {};

 private:
  void Initialise(sICFrameMeta* meta, sICMetaSource const& source);
  void Refresh(sICFrameMeta* meta, sICMetaSource const& source) const;

  CBuffer* current = nullptr;
  CBuffer* next = nullptr;
  sICFrameMeta* frameMeta = nullptr;
  sICFrameMeta carried{};  // the previous frame's record, kept across its buffer's release
};
