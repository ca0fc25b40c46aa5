// The focus filters as the channel controller's commands call them: the
// contrast focus filter (the channel's own, `afFilter`, and the flow
// graph's for the channel, `CImageFlow::AFGet`) and the phase-detection
// filter (the controller's `pdafFilter` and the flow graph's).
//
// Each is an object the controller holds a pointer to; a null pointer is
// a filter the channel does not have. Every operation names the channel
// first, posts one command to the filter's task and waits until the task
// has taken it (so a pointer into the host's record stays valid for the
// whole call), and returns 0 or the status the filter answered. Setters
// end with the run-now flag. The phase-detection filter's `control` and
// `focusHint` post without waiting: their status is only whether the post
// was taken.
//
// The filters themselves implement these classes (a filter adapts its own
// command wrappers to them); until one is built the camera's fakes stand
// in (camera/fakes/focus_filters.h).
#pragma once

#include <cstdint>

// The small parameter records of the focus filter, named by the command
// number of their setter; the getter is the next number.
enum eAFParams : uint8_t {
  kAFEarlyOutParams = 9,            // 4 bytes
  kAFFocusNowHintFWParams = 14,     // 1 byte
  kAFNewCBAFStatsParams = 16,       // 1 byte
  kAFNewCBAFSearchParams = 18,      // u32, u8
  kAFQuolbinParams = 20,            // 1 byte
  kAFFocusRangeRestrictionMode = 22 // 1 byte
};

// Search positions: `count` one-byte positions at `positions`, which has
// room for `capacity` of them (at most kMax).
struct sAFSearchPositions {
  static constexpr uint16_t kMax = 256;
  uint8_t* positions = nullptr;
  uint16_t count = 0;
  uint16_t capacity = 0;
};

class CAFFilterPort {
 public:
  // The filter's properties used by the commands: 0x72B the group focus
  // flag, 0x736/0x737 the flash request, 0x741 the firmware's own focus
  // hints (non-zero: the host's hint commands do nothing), 0x718/0x719
  // focus tracking, 0x749 the torch.
  static constexpr uint32_t kGroupFocusFlag = 0x72B, kFlashHint = 0x736, kFlashHintRead = 0x737,
                            kFwFocusHintMode = 0x741, kTrackingA = 0x718, kTrackingB = 0x719, kTorchOn = 0x749;

  virtual ~CAFFilterPort() = default;
  virtual int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) = 0;
  // `timeout` -1 waits for the filter.
  virtual int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value, int timeout) = 0;
  // `size` bytes of the record `which` (see eAFParams).
  virtual int ParamsSet(unsigned long channel, eAFParams which, uint8_t const* data, uint32_t size, bool runNow) = 0;
  virtual int ParamsGet(unsigned long channel, eAFParams which, uint8_t* data, uint32_t size) = 0;
  // Fills at most pos->capacity positions and sets pos->count.
  virtual int SearchPositionGet(unsigned long channel, sAFSearchPositions* pos) = 0;
  virtual int SearchPositionSet(unsigned long channel, sAFSearchPositions const* pos, bool runNow) = 0;
  virtual int OneShot(unsigned long channel, bool runNow) = 0;
  virtual int UpdateSuspend(unsigned long channel, bool runNow) = 0;
  virtual int UpdateResume(unsigned long channel, bool runNow) = 0;
  virtual int WindowWeightGet(unsigned long channel, uint8_t weights[16]) = 0;
  virtual int PeakPredictEnable(unsigned long channel, bool on, bool runNow) = 0;
  // The host's manual lens position.
  virtual int ManualPositionSet(unsigned long channel, uint32_t value, uint16_t position, bool runNow) = 0;
  // The pre-flash hint: two bytes, the second preset by the caller.
  virtual int FocusNowHintPreFlashFWGet(unsigned long channel, uint8_t hint[2]) = 0;

  // The flow graph's filter (also): peak tracking, focus modes, matrix
  // mode, history, continuous focus, phase-detection use, the hint.
  virtual int FocusPosOverride(unsigned long channel, uint16_t position, bool runNow) = 0;
  virtual int PeakTrackingEnable(unsigned long channel, bool on, bool runNow) = 0;
  virtual int PeakTrackingStart(unsigned long channel, uint32_t a, uint32_t b, bool runNow) = 0;
  virtual int FocusModeSet(unsigned long channel, uint16_t mode, bool runNow) = 0;
  virtual int FocusModeGet(unsigned long channel, uint16_t* mode) = 0;
  // The matrix-mode configuration: u32, u32, u16.
  virtual int MatrixModeConfigSet(unsigned long channel, uint32_t a, uint32_t b, uint16_t c, bool runNow) = 0;
  virtual int MatrixModeConfigGet(unsigned long channel, uint32_t* a, uint32_t* b, uint16_t* c) = 0;
  // The matrix-mode debug record: the host's record (`length` bytes) whose
  // areas the filter fills in place, then the u32 and u16 of its answer.
  virtual int MatrixModeDebugGet(unsigned long channel, uint8_t* record, uint32_t length, uint32_t* word,
                                 uint16_t* half) = 0;
  // The scan history: a count, at most `positionCapacity` u16 positions
  // and a score history of at most `historyCapacity` bytes.
  virtual int ScanHistoryGet(unsigned long channel, uint32_t* count, uint16_t* positions, uint32_t positionCapacity,
                             uint8_t* history, uint32_t historyCapacity) = 0;
  // `mode` 0, 1 or 2.
  virtual int ContinuousFocusEnable(unsigned long channel, uint8_t enable, uint8_t mode) = 0;
  virtual int PDAFEnable(unsigned long channel, bool on) = 0;
  virtual int FocusHint(unsigned long channel) = 0;
};

// The blur measure of a channel: the controller's property group 0x6700
// (write count 0x6701, log flags 0x6702, remote-call mode 0x6703). Each
// answers the filter's status: 0, or -1 for an unknown id or a refused
// value (nothing changes).
class CBlurMPort {
 public:
  virtual ~CBlurMPort() = default;
  virtual int PropertyWrite(uint32_t property, uint32_t value) = 0;
  virtual int PropertyRead(uint32_t property, uint32_t* value) = 0;
};

class CPDAFPort {
 public:
  static constexpr uint32_t kTracking = 0x717;
  // Channels the filter keeps: isEnabled answers for 0..3, control and
  // focusHint serve 0..4.
  static constexpr unsigned long kEnabledChannels = 4, kChannels = 5;
  static constexpr uint32_t kControlBytes = 36;

  virtual ~CPDAFPort() = default;
  virtual bool isEnabled(unsigned long channel) = 0;
  // Copies the 36 bytes before it returns; posted without waiting.
  virtual int control(unsigned long channel, uint32_t value, uint8_t const data[kControlBytes]) = 0;
  virtual int focusHint(unsigned long channel) = 0;
  virtual int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value, int timeout) = 0;
  // The channel's debug mask bits set or cleared (bit 0: the debug record
  // kept with each result).
  virtual int setDebug(unsigned long channel, uint32_t mask, bool set) = 0;
};
