// The capture's stabilisation events: the loop that reads the optical
// stabiliser's position at a fixed rate (1000 Hz after initialisation) on
// an ISP timer, the mode switches it forwards to the lens controller, the
// check for an undamped actuator (the "no-gel" check: the lens swinging
// freely around its mean) with its fallback to the safe controller, the
// actuator's boost mode and the camera-alignment calibration.
//
// The loop's machine ("FSMOis"; the aperture's "FSMAps" has the same shape
// and is never started):
//
//   0 idle       --0 start--> 2               --2 ready--> 0
//   2 wait tick  --1 stop--> 0                --3 tick--> 1 (position read)
//   1 reading    --1 stop--> 0  --3 tick--> 1 (dropped) --2 ready--> 2
//
// The timer's interrupt only raises the channel's OIS tick signal
// (`CICStabilisationHost::OisTickSignal`); the filter's task then calls
// `OisSignalProcess`. The device's position-ready signal comes back as
// `OisHallReady`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yomble/rtxc/fsm.h"

class CAutoFocusDevice;
class COisDevice;
class CISPTimer;

// What the stabilisation needs of its filter.
class CICStabilisationHost {
 public:
  virtual ~CICStabilisationHost() = default;
  // Interrupt context: the loop timer expired.
  virtual void OisTickSignal() = 0;
  // The channel streams and output pipe 9 (the lens controller) is bound:
  // mode switches are sent only then.
  virtual bool Streaming() const = 0;
  virtual bool LensControllerBound() const = 0;
  // A class-1 message of `size` bytes to the lens controller on output
  // pipe 9: 0 when posted, -1 when the pipe is not bound or the post failed.
  virtual int LensControllerPost(void const* message, uint32_t size, uint64_t sequence) = 0;
  // The channel's host metadata takes the stabilisation flag (bit 3 of
  // section 0's word at 424), when there is a buffer.
  virtual void HostMetaStabilised() {}
  // The stabiliser's model driver: whether there is one, and the fallback
  // to its safe controller (controller 0, reset).
  virtual bool ModelPresent() const { return false; }
  virtual void SafeControllerSelect() {}
  // The sensor's calibration memory from offset 0 (`bytes` of it); 0 when
  // read.
  virtual uint32_t SensorNvmRead(uint8_t* out, uint32_t bytes) {
    (void)out, (void)bytes;
    return 1;
  }
  virtual int DebugLevel() const { return 0; }
};

// The stabilisation mode message to the lens controller (8 bytes).
struct sICOisModeMessage {
  uint32_t mode;
  uint8_t enter;  // 1 enter (the mode is read), 0 exit
  uint8_t pad[3];
};
static_assert(sizeof(sICOisModeMessage) == 8, "the mode message is 8 bytes");

class CICStabilisation {
 public:
  enum eState : int { kIdle = 0, kReading = 1, kWaitTick = 2 };
  enum eEvent : int { kEventStart = 0, kEventStop = 1, kEventReady = 2, kEventTick = 3 };
  static constexpr uint32_t kRunning = 0, kStopped = 4;
  static constexpr uint32_t kDefaultRate = 1000;
  // The no-gel check's rings and limits.
  static constexpr uint32_t kRing = 250;
  static constexpr int kSwingAmplitude = 20;
  static constexpr uint32_t kSwingsMin = 23, kSwingsMax = 54, kEarlyIndex = 125, kEarlySwings = 5;

  CICStabilisation(char const* name, CICStabilisationHost* host);
  ~CICStabilisation();
  // In the framework heap, as the filter that owns it.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  CICStabilisation(CICStabilisation const&) = delete;
  CICStabilisation& operator=(CICStabilisation const&) = delete;

  // The two machines; 0, or -1 without them.
  int Init();
  void DeviceSet(COisDevice* d) { device = d; }
  COisDevice* Device() const { return device; }
  void FocusDeviceSet(CAutoFocusDevice* d) { focus = d; }
  void TimerSet(CISPTimer* t) { timer = t; }
  CISPTimer* Timer() const { return timer; }

  // The loop.
  static void OisTimerISRCallBack(unsigned long, void* stabilisation);
  void OisLoopRateAdjust(uint32_t rate);
  void OisStop();
  void OisSignalProcess();
  void OisHallReady();
  void ApsSignalProcess();
  void ApsSensorReady();
  // The actuator command (101): the raw drive of both axes (two s16 at the
  // start of the command's payload, `length` bytes of it). 0; 0xFFFFFFFF
  // for a payload too short.
  uint32_t CmdOisActuatorSet(void const* payload, uint64_t length);
  // The drive-voltage command (107): a boost request.
  void BoostRequest(uint32_t value);

  // Mode switches to the lens controller (the flash sequence calls them).
  void TriggerOisModeSwitchEnter(uint32_t mode);
  void TriggerOisModeSwitchExit();

  // Every frame start.
  void NoGelDetection();
  void DorvaneBoostModeProcess();
  // One position sample of the no-gel rings (the loop's position reads).
  void NoGelSample(int16_t x, int16_t y);
  void NoGelThresholdSet(uint32_t frames) { noGelThreshold = frames; }

  // The alignment calibration: `info` of `bytes` bytes (7 + 24 at least).
  void CameraAlignmentCalibrationDataSet(uint8_t const* info, uint64_t bytes);
  void CameraOisExtendedStrokeSet(bool on) { extendedStroke = on; }

  // State.
  int State() const;
  int ApsState() const;
  uint32_t StateWord() const { return stateWord; }
  uint32_t LoopRate() const { return loopRate; }
  uint32_t Dropped() const { return dropped; }
  uint32_t ApsDropped() const { return apsDropped; }
  uint32_t Reads() const { return reads; }
  uint32_t BoostState() const { return boostState; }
  bool ExtendedStroke() const { return extendedStroke; }
  float Angle(int i) const { return i >= 0 && i < 3 ? angles[i] : 0; }
  bool Undamped() const { return undamped; }
  uint32_t NoGelSamples() const { return noGelSamples; }
  uint32_t Swings(int axis) const { return swings[axis & 1]; }
  uint64_t Sequence() const { return sequence; }
  void* Machine() const { return fsmOis; }

 private:
  friend struct CICStabilisationMachine;
  void TimerStart(uint32_t rate);

  char const* name;
  CICStabilisationHost* host;
  COisDevice* device = nullptr;
  CAutoFocusDevice* focus = nullptr;
  CISPTimer* timer = nullptr;
  void* fsmOis = nullptr;
  void* fsmAps = nullptr;
  uint32_t stateWord = kStopped;
  uint32_t loopRate = kDefaultRate;
  uint32_t dropped = 0, apsDropped = 0, reads = 0;
  bool boostRequested = false;
  uint32_t boostValue = 0, boostState = 0;
  bool extendedStroke = false;
  float angles[3] = {};
  uint64_t sequence = 0;
  // The no-gel rings: the next write is the oldest sample.
  int16_t ring[2][kRing] = {};
  uint32_t ringCurrent = 0;
  float ringSum[2] = {1.0f, 1.0f};
  uint32_t noGelSamples = 0, noGelThreshold = kRing;
  bool undamped = false;
  uint32_t swings[2] = {};
};
