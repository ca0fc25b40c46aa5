// How an auto-exposure decision becomes sensor writes that land in the
// right frame: the decision is split into per-frame update units (one
// lane per kind of write), placed so that writes with different sensor
// latencies take effect in the same frame, and queued; at every frame
// sync the capture writes the unit at the head of the queue.
#pragma once

#include <cstdint>

#include "camera/ae_capture_records.h"
#include "camera/projector_records.h"

// The lanes of a unit (the lane number is the record's type).
enum eICUpdateLane : uint32_t {
  eICLaneHdr = 0,
  eICLaneExposure = 1,
  eICLaneFrameLength = 2,
  eICLaneGain = 3,
  eICLaneMeta = 4,
  eICLaneStrobe = 5,
  eICLaneFocus = 6,
  eICLaneProjector = 7,
  eICLaneControl = 8,
  eICLanes = 9,
};

// One frame's writes; a lane whose type is kEmpty carries nothing.
struct sICUpdateUnit {
  static constexpr uint32_t kEmpty = 65535;
  struct {
    uint32_t type = kEmpty;
    uint16_t ratio = 0;
  } hdr;
  struct {
    uint32_t type = kEmpty;
    uint32_t exposure = 0, exposure2 = 0;
    uint8_t splitPd = 0;
  } exposure;
  struct {
    uint32_t type = kEmpty;
    uint32_t lines = 0, offset = 0;
  } frameLength;
  struct {
    uint32_t type = kEmpty;
    uint16_t gain = 0, gain2 = 0;
    uint32_t skip = 0;
  } gain;
  // What describes the frame in which the unit's writes take effect.
  struct Meta {
    uint32_t type = kEmpty;
    uint16_t analog = 0, sensorDigital = 0, pipelineDigital = 0, binningGain = 0, hdrRatio = 0, flags = 0;
    uint32_t lines = 0, offset = 0, exposure = 0, exposure2 = 0;
    uint16_t frameNumber = 0;
    uint8_t bracketMode = 0, bracketLast = 0, bracketHold = 0;
    uint8_t bracketIndex = 0;  // the frame's place in its bracketed capture
    // The strobe the frame is lit with (an infrared cycle's frames, and a
    // decision's strobe parameters): type, parameter, extra word, target and
    // the projector's frame counter.
    uint32_t strobeType = 0, strobeParam = 0, strobeExtra = 0, projectorCounter = 0;
    uint32_t strobeTarget = 0;
  } meta;
  // The strobe's part of a bracketed frame: the bracket's type and
  // sub-type, whether the strobe fires in this frame, the enable, the
  // first-frame byte of the bracket and the marker of the types that take
  // one (1 and 6).
  struct {
    uint32_t type = kEmpty;
    uint8_t bracketType = 0, subType = 0, fire = 0, enable = 0, first = 0, marker = 0;
  } strobe;
  struct {
    uint32_t type = kEmpty;
    uint16_t position = 0;
  } focus;
  // Kind 1: the projector fires `strobeType` with `strobeParam` for an
  // exposure of `exposure` pixel clocks; kind 0: it fires `mode` (a mode
  // given whole) for that exposure.
  struct {
    uint32_t type = kEmpty;
    uint32_t kind = 0, exposure = 0, strobeType = 0, strobeParam = 0;
    ProjectorMode mode{};
  } projector;
  struct {
    uint32_t type = kEmpty;
    uint8_t secondEdge = 0, keep = 0;
    uint32_t id = 0;
  } control;
};

// The update queue: rows of nine lanes, 64 deep.
class CICUpdateQueue {
 public:
  static constexpr unsigned long kDepth = 64;
  unsigned long Size() const { return count; }
  unsigned long Room() const { return kDepth - count; }
  // The head row (null when empty), a row by position (0 = head).
  sICUpdateUnit* Peek() { return At(0); }
  sICUpdateUnit* At(unsigned long position) { return position < count ? &rows[(head + position) % kDepth] : nullptr; }
  // false (nothing queued) when full.
  bool Put(sICUpdateUnit const& unit);
  // Takes the head row off; false when empty.
  bool Get(sICUpdateUnit* out = nullptr);
  void Flush() { head = count = 0; }
  // Overwrites lane `lane` of the queued row at `position` with the
  // source's (and the row's control record for the exposure, gain and
  // projector lanes); a position past the queued rows does nothing.
  // Overwriting a lane that already carries a setting (other than a frame
  // length or the frame's record) says so.
  bool Insert(sICUpdateUnit const& source, unsigned long position, eICUpdateLane lane);
  // The type a lane of the row carries (kEmpty: nothing).
  static uint32_t LaneType(sICUpdateUnit const& row, eICUpdateLane lane);

 private:
  sICUpdateUnit rows[kDepth];
  unsigned long head = 0, count = 0;
};

// The part of an auto-exposure decision the capture reads.
struct sICAEUpdate {
  static constexpr uint16_t kExposure = 0x0002, kAnalog = 0x0004, kGainSet = 0x0008, kFrameLength = 0x0010,
                            kSensorDigital = 0x0020, kBinningGain = 0x0040, kDigitalAlways = 0x0080,
                            kFocus = 0x0100, kProjectorMode = 0x0200, kStrobeParams = 0x0400,
                            kDropBracket = 0x2000, kMetaOnly = 0x4000, kGainWithExposure = 0x8000;
  uint16_t flags = 0;
  uint16_t frameNumber = 0;
  uint32_t exposure = 0;  // pixel clocks
  uint32_t lines = 0;     // total lines of the frame
  uint16_t analog = 256, sensorDigital = 256, pipelineDigital = 256;
  uint16_t totalGain = 0;  // the requested total gain (with kGainWithExposure)
  uint32_t exposure2 = 0, offset = 0;
  uint16_t analog2 = 0;
  uint32_t skip = 0;
  uint8_t splitPd = 0;
  uint16_t hdrRatio = 256, binningGain = 256, focusPosition = 0;
  uint32_t aeMode = 0;
  uint32_t flicker = 0;  // the light's flicker (16.16 Hz), for a paired camera's flicker steps
  float maxAnalogFactor = 0;
  // A frame of a bracketed capture: its bracketing mode, whether it is the
  // capture's last frame, and the hold that keeps the exposure filters
  // from metering it; the bracket's sub-type, the frame's index in the
  // capture and whether it is the first (its strobe is asked for a frame
  // ahead).
  uint8_t bracketMode = 0, bracketLast = 0, bracketHold = 0;
  uint8_t bracketTag = 0, bracketIndex = 0, bracketFirst = 0;
  // With kStrobeParams: the strobe that lights the frame (type 0: none),
  // its parameter, target and extra word, and the projector's frame
  // counter the frame's record takes.
  uint32_t strobeType = 0, strobeParam = 0, strobeTarget = 0, strobeExtra = 0;
  uint32_t projectorCounter = 0;
  // With kProjectorMode: the projector's mode given whole.
  ProjectorMode projectorMode{};
};

// The decision the capture takes from the auto-exposure filter's output
// record: flags, the update counter (as the decision's frame number),
// exposure, frame lines, the gains, the second exposure, binning and HDR
// ratio, and the request kind as the AE mode.
sICAEUpdate CICAEDecision(sAEFilterOutput const& out);
// The infrared extension of an output of `size` bytes; null when the
// output is too short to hold one (a colour camera's).
sAEMetaDataIRExt const* CICIRExtension(sAEFilterOutput const& out, uint32_t size);
// A decision's strobe parameters (0x400) from the infrared extension of
// an output of `size` bytes: the four strobe words in the order type,
// target, parameter, extra; the projector's frame counter 0 (the capture's
// own decisions come from no projector frame record). A projector mode
// given whole (0x200, without 0x400) is the extension's first 72 bytes. An
// output too short to hold the extension has neither, and both flags are
// cleared.
void CICStrobeParamsTake(sICAEUpdate* d, sAEFilterOutput const& out, uint32_t size);
// Frame `index` of a bracketed capture (or a multi-frame request) from its
// list entry: the entry's flags, exposure, lines and gains (0 as unity, the
// pipeline's digital gain moved into the sensor's), its second exposure,
// its focus (the entry's signed offset from the base's focus position,
// within 0..255), the frame number counted on from the decision's. By the
// entry's flags, its own strobe from the output's infrared extension `ir`:
// with strobe parameters (0x400) its position's strobe type, parameter and
// extra word (as the repeating cycle's entries read them), with a whole
// projector mode (0x200) its pattern record; without an extension (null)
// its strobe words are 0 and its mode empty.
sICAEUpdate GetEitParams(EITUpdateParams const& entry, sICAEUpdate const& base, unsigned index,
                         sAEMetaDataIRExt const* ir);

struct sICFrameMeta;
// The strobe of a frame's record from the record its update carries: with
// strobe parameters (0x400) their type, parameter, target, extra word and
// the projector's frame counter; with a whole projector mode (0x200)
// strobe type 3; otherwise the frame keeps the strobe it had.
void CICFrameStrobeTake(sICFrameMeta* frame, sICUpdateUnit::Meta const& record);

// What the split needs of the sensor and the frame.
struct sICSplitContext {
  uint32_t exposureDelay = 1, gainDelay = 0, hdrDelay = 0;
  bool hdr = false;               // the configuration is HDR
  bool frame = false;             // the frame metadata exists (repeats are dropped against it)
  uint32_t frameExposure = 0;     // the frame's current exposure
  uint32_t frameStrobeType = 0;   // the frame's current strobe type
  bool projector = false;         // a projector is attached (its writes pair with the sensor's)
  uint16_t maxAnalog = 256;       // the capture's gain limits
  uint32_t maxPipelineDigital = 257;
};

// Splits one decision into units and queues them. The number of units
// queued, or -1 when the queue cannot hold them (the decision is dropped
// with an "ERR:" line, nothing queued). `*hdrRatio` is the current ratio,
// updated when an HDR write goes out. A decision with kDropBracket goes
// through `AEUpdateSplitAndEnqueDropBKT` instead.
int AEUpdateSplitAndEnque(char const* name, sICAEUpdate const& decision, sICSplitContext const& context,
                          CICUpdateQueue& queue, uint16_t* hdrRatio);
// A bracketed frame whose sensor writes are dropped: one unit, queued at
// once, with the frame's record (its ratio, lines, exposure, gains, flags,
// frame number, its index in the capture and whether it is the last) and
// a strobe part that fires (the bracket's type and sub-type, enabled, the
// first-frame byte). 1, or -1 as above when the queue is full.
int AEUpdateSplitAndEnqueDropBKT(char const* name, sICAEUpdate const& decision, CICUpdateQueue& queue);
