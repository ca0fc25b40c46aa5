// The capture's infrared projector: the channel's strobe when it is a flood
// or dot projector (LED types 4 and 5). The capture keeps a table of 64
// projector modes, turns the host's pattern of modes into a per-frame
// control table, programs the projector once a frame in step with the
// sensor's exposure, writes the projector section (28) of every frame's
// host metadata, and watches over it: a history of the last 16 pulses
// checked against the exposure and the frame clock, the driver's faults
// filtered and reported to the host, a pulse budget while the device is
// in a pocket or an object is too close, flood duty-cycle and pulse-count
// limits, and the presence-sensing windows announced around each pulse
// with a one-shot timer.
//
// Everything here runs in the capture's task, except the timer callback
// (interrupt context: it stores a time and signals the capture). What the
// capture provides (sensor, clocks, host notifications, the presence-
// sensing processor, the timer) comes through `CICProjectorHost`. With
// any other strobe, or none, every operation returns at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/projector_records.h"

class CISPTimer;
class CStrobeDriver;
struct sHeskerState;

// One step of the mode table or of a control table (92 bytes).
struct IRProjectorControl {
  static constexpr uint32_t kFired = 0x1, kFlood = 0x2, kValid = 0x10;
  static constexpr uint32_t kEndless = 0xFFFFFFFF;
  uint32_t flags = 0;
  uint32_t count = 0;
  uint32_t index = 0;
  uint32_t pulseWidth = 0;
  uint32_t frameCounter = 0;
  ProjectorMode mode;
};
static_assert(sizeof(IRProjectorControl) == 92, "a control step is 92 bytes");

// One pulse as the history keeps it.
struct ProjectorPulseRecord {
  uint64_t start = 0;  // frame sync minus pulse width
  uint64_t previousSync = 0;
  uint32_t pulseWidth = 0;
  uint32_t framePeriod = 0;
  uint32_t sensorExposure = 0;
  uint16_t current[5] = {};
  uint16_t frameCounter = 0;
  uint16_t kind = 0;  // 0x1000 flood, 0 none
};

// What the capture gives the projector.
class CICProjectorHost {
 public:
  virtual ~CICProjectorHost() = default;
  // The ISP time code (6 a microsecond) and the system time (microseconds).
  virtual uint64_t IspTimeCode() = 0;
  virtual uint64_t SystemTimeUs() = 0;
  virtual void DelayMs(uint32_t ms) = 0;
  // The image sensor: an exposure (0 = accepted), its line rate (lines a
  // second), its exposure as it reports it, frame rate (8.8; the rate it
  // took) and analog gain; the configuration's highest rate.
  virtual uint32_t ExposureTimeUpdate(uint32_t us) = 0;
  virtual uint32_t SensorLineRate() { return 0; }
  virtual uint32_t SensorExposureUs() { return 0; }
  virtual uint32_t FrameRateSet(uint32_t rate) { return rate; }
  virtual void AnalogGainUpdate(uint32_t) {}
  virtual uint32_t MaxFrameRate() { return 0xFFFFFFFF; }
  // A flood exposure update (flags 0x402, exposure lines, unity gains)
  // queued to the exposure path.
  virtual void FloodFrameQueue(uint32_t lines) { (void)lines; }
  // Error notification to the host ("IO_T2H").
  virtual void ErrorNotify(uint32_t code, uint32_t value) = 0;
  // The always-on presence-sensing processor: whether it can be reached,
  // the projector's start and stop, a window message; its latest state (0
  // = read).
  virtual bool PresenceAvailable() { return false; }
  virtual void PresenceProjectorRun(bool start) { (void)start; }
  virtual int PresenceSignal(uint32_t window, uint32_t state, uint32_t value) = 0;
  virtual int PresenceStateRead(sHeskerState* out) = 0;
  // The hardware timer lent while the projector runs.
  virtual CISPTimer* TimerBorrow() { return nullptr; }
  virtual void TimerReturn(CISPTimer* timer) { (void)timer; }
  // Interrupt context: the timer expired; the capture runs `TimerEvent`.
  virtual void ProjectorSignal() {}
  // The projector lock (nests on the capture's task).
  virtual void Lock() {}
  virtual void Unlock() {}
};

// A frame sync as the capture saw it.
struct sICProjectorFrame {
  uint64_t syncUs = 0;  // ISP time of the frame sync
  uint32_t periodUs = 0;
  uint32_t rate = 0;  // 8.8 frames a second
  uint32_t counter = 0;
  bool streaming = true;
};

// The projector's part of the frame's exposure record, which the host
// and the other filters see.
struct sICProjectorAE {
  ProjectorMode mode;
  uint32_t exposure = 0;
  uint32_t projectorType = 0;
  uint32_t windowId = 0xFF;
  uint32_t windowState = 0;
  float temperature = 0;
};

// The safety record (64 bytes with its padding).
struct sICProjectorSafety {
  static constexpr uint64_t kNone = ~0ull;
  uint64_t lastOff = 0;
  uint64_t lastOffDetection = 0;
  uint64_t episodeDetection = 0;
  uint64_t earliestDetection = kNone;
  uint8_t state = 0;  // 0 clear, 1 counting, 3 held off
  uint8_t closeObject = 0, inPocket = 0;
  uint16_t patternBudget = 0xFFFF, floodBudget = 0xFFFF;
  uint16_t counted = 0;
  uint8_t failedReads = 0;
  uint32_t depthValue = 0, depthKind = 0;
  uint32_t closeChecks = 0, pocketChecks = 0, shutOffs = 0;
};

class CICProjector {
 public:
  static constexpr uint32_t kModes = 64, kPatternSteps = 64, kHistory = 16;
  // The longest control table a pattern or script may build.
  static constexpr uint64_t kMaxSteps = 4096;
  // Options (`ProjectorOptions`).
  static constexpr uint32_t kOptPrintProgram = 1u << 0, kOptPrintLut = 1u << 1, kOptPrintTables = 1u << 2,
                            kOptNoPresenceMessages = 1u << 3, kOptPrintMeta = 1u << 4, kOptPrintTemperature = 1u << 5,
                            kOptPrintSafety = 1u << 6, kOptPrintQuery = 1u << 7, kOptRecoveryValue = 1u << 8,
                            kOptRecoveryApply = 1u << 9, kOptFloodChecks = 1u << 10, kOptWindowOff = 1u << 16,
                            kOptPresenceOff = 1u << 17, kOptNoWindowSignals = 1u << 18, kOptNoLatchCode = 1u << 19,
                            kOptCapacitanceMode = 1u << 28;
  static constexpr uint32_t kOptionsReset = 0x400;
  // Run states.
  static constexpr uint32_t kOff = 0, kRunning = 1, kStopAtPulse = 2, kPowerOffAtPulse = 4;
  static constexpr uint32_t kWindowDisabled = 0x70000000, kWindowWordReset = 0x7E4;
  // The error-flag bits this part sets in the capture's error flags.
  static constexpr uint16_t kFlagFault = 0x20, kFlagCapacitance = 0x40, kFlagTemperature = 0x80,
                            kFlagThrottle = 0x100, kFlagTemperatureLow = 0x200, kFlagTemperatureHigh = 0x400,
                            kFlagTemperatureExtra = 0x800, kFlagUnsafePulse = 0x1000, kFlagHeldOff = 0x2000,
                            kFlagFloodDuty = 0x4000, kFlagFloodCount = 0x8000;

  CICProjector(CICProjectorHost* host, char const* name);
  ~CICProjector();
  // In the framework heap, as the filter that owns it.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  CICProjector(CICProjector const&) = delete;
  CICProjector& operator=(CICProjector const&) = delete;

  // The channel's strobe (null: none). Only LED types 4 and 5 are
  // projectors. A running projector is stopped before its strobe changes
  // (nothing would reach it afterwards: its timer would stay lent).
  void StrobeSet(CStrobeDriver* strobe);
  bool IsProjector() const;

  // Life cycle.
  void Reset();
  // 0, or -1 without memory.
  int Init();
  void Release();

  // The mode table and pattern. A source whose flags have bit 29 set
  // writes pattern step `src.entry` = {index, value}.
  void ProjectorLUTUpdate(ProjectorMode const* src, uint32_t index, uint32_t value);
  void ProjectorSeqCreate(bool arm);
  void BuildCtrlTbl();
  // Installs a control table (taken over; its loop counts are reloaded
  // each pass).
  void ProjectorCtrlUpdate(IRProjectorControl* table, uint32_t n);
  void ProjectorPowerOn(bool streaming);
  void ProjectorPowerOff();
  void Start(sICProjectorFrame const& frame);
  void Stop(bool fault);
  void DeviceControl(bool on, uint32_t code);
  // Every frame sync: the safety check and the frame's programming.
  void Control(sICProjectorFrame const& frame);
  // A frame sync in the newest capture's order: the pulse record, the
  // programming, the window, the latch check.
  void FrameSync(sICProjectorFrame const& frame);
  void ProjectorAddFloodFrame();
  // An exposure update's projector lane (the capture's trigger): the
  // projector programmed with the mode given whole, its pulse the
  // exposure's `exposureUs` (kind 0), or with the strobe type and
  // parameter for that exposure (kind 1, the flood at the start's flood
  // code), then switched on. Nothing while the safety budget holds the
  // projector off.
  void UpdateFire(uint32_t kind, uint32_t strobeType, uint32_t strobeParam, ProjectorMode const& mode,
                  uint32_t exposureUs);
  // The projector section (28) of the frame's host metadata (`section`,
  // 84 bytes at least). At the frame's start it also keeps the frame's
  // pattern kind and projector type, with or without a section (null).
  void MetaUpdate(bool atFrameStart, uint8_t* section, uint32_t bytes);

  // Safety and faults.
  void ProjectorErrorFilter(uint32_t code);
  void ProjectorConfigCheck(int mode, sICProjectorFrame const& frame);
  uint32_t ProjectorSafetyCheck(sICProjectorFrame const& frame);
  // While the budget holds the projector off, the driver's protection mode
  // lets one programming in eleven fire (the first after it was entered is
  // dark). The capture keeps the same count and gives the driver a mode
  // with no current on the others, so a projector that ignores its own
  // protection fires no more: true when this programming may light.
  static constexpr uint32_t kHeldOffInterval = 11;
  bool HeldOffPulse();
  // What the projector fires: the driver's mode where it keeps one (its
  // limits and protection may have changed the mode it was given).
  ProjectorMode const& Fired() const;
  void HeskerSafetyUpdate();
  void PDESafetyUpdate(uint32_t status, uint32_t value, uint64_t timeCode);
  void ProjectorSafetyQuery(uint32_t* state, uint32_t* shutOffs, uint32_t* out) const;

  // Presence-sensing windows.
  uint32_t HeskerSignal(uint32_t window, uint32_t state, uint32_t value);
  void UpdateHeskerWindow(sICProjectorFrame const& frame);
  void TimerEvent();
  static void ProjectorTimerISRCallBack(unsigned long, void* projector);

  // Scripts: the host's text (`length` bytes) once the capture has checked
  // that it lies in the shared window. 0, 0xFFFFFFFB for bad parameters,
  // 0xFFFFFFFF without memory.
  uint32_t ScriptSet(unsigned long channel, char const* text, uint32_t length);
  void ScriptEnable();
  void TestMiscUpdate(bool reset);
  // The debug entry (the window part of it).
  unsigned long SpecialFn(uint64_t cmd, uint64_t a, uint64_t b, uint64_t c);

  // State.
  uint32_t Options() const { return options; }
  void OptionsSet(uint32_t v) { options = v; }
  void FloodFramesPerStepSet(uint8_t n) { floodPerStep = n; }
  uint32_t RunState() const { return runState; }
  bool Armed() const { return armed; }
  IRProjectorControl const* Lut(uint32_t i) const { return lut && i < kModes + 2 ? &lut[i] : nullptr; }
  IRProjectorControl const* Table() const { return table; }
  uint32_t TableCount() const { return count; }
  uint32_t TableIndex() const { return controlIndex; }
  struct sPatternStep {
    uint16_t mode, repeat;
  };
  sPatternStep PatternStep(uint32_t i) const { return i < kPatternSteps ? pattern[i] : sPatternStep{64, 0}; }
  IRProjectorControl const& Current() const { return *current(); }
  uint32_t ProgrammedExposure() const { return programmedExposure; }
  ProjectorSpec const& Limits() const { return limits; }
  // Whether the projector lights the frame starting now with a dot
  // pattern: it runs, a pattern table's entry for the frame fired (or it
  // is driven without a table), and its driver classes the mode it fires
  // (Fired) as one the depth engine takes (a dot group with a current; the
  // flood alone or no current is not).
  bool DepthFrame() const;
  sICProjectorAE const& AE() const { return ae; }
  sICProjectorAE& AE() { return ae; }
  sICProjectorSafety const& Safety() const { return safety; }
  uint16_t ErrorFlags() const { return errorFlags; }
  void ErrorFlagsClear() { errorFlags = 0; }
  void ErrorPollingSet(bool on) { errorPolling = on; }
  uint32_t ErrorWord(int i) const { return i == 0 ? errorWord1 : errorWord2; }
  uint32_t ErrorCount() const { return errorCount; }
  uint32_t Throttle() const { return throttle; }
  // The capture's reset reports the error count and the throttle word,
  // then starts them again from 0.
  void ErrorCountersClear() { errorCount = throttle = 0; }
  uint32_t OvercurrentFrames() const { return overcurrentFrames; }
  uint32_t OvercurrentHits() const { return overcurrentHits; }
  ProjectorPulseRecord const& Pulse(uint32_t back) const { return pulses[(lastPulse + kHistory - back % kHistory) % kHistory]; }
  uint16_t PulseWriteIndex() const { return writeIndex; }
  uint8_t FloodRun() const { return floodRun; }
  uint64_t StrobeLatch() const { return strobeLatch; }
  uint64_t ProgrammingTime() const { return programmingTime; }
  uint32_t WindowWord() const { return windowWord; }
  uint32_t WindowDelay() const { return windowDelay; }
  uint32_t CurrentWindow() const { return currentWindow; }
  uint32_t PendingWindow() const { return pendingWindow; }
  void PendingWindowSet(uint32_t w) { pendingWindow = w; }
  uint16_t OutstandingStops() const { return outstandingStops; }
  void StartupFlagSet(bool on) { startupFlag = on; }
  CISPTimer* Timer() const { return timer; }
  uint32_t OnTime(int i) const { return i >= 0 && i < 7 ? onTime[i] : 0; }
  uint32_t NotFiringTime() const { return notFiringTime; }
  uint32_t FloodCode() const { return floodCode; }
  struct sStartRequest {
    uint32_t type = 8;
    uint16_t exposure = 0, frameRate = 0, gain = 0;
  };
  void StartRequestSet(sStartRequest const& r) { request = r; }
  void FloodFrameRequestSet(uint32_t v) { floodFrameRequest = v; }
  uint32_t PendingFrameRate() const { return pendingFrameRate; }
  uint32_t Gain() const { return gain; }
  uint32_t ScriptCount() const { return scriptCount; }
  uint32_t TimingCount() const { return timingCount; }
  uint32_t TimingPosition() const { return timingPosition; }
  uint16_t const* TimingEntry(uint32_t i) const { return timing && i < timingCount ? &timing[7 * i] : nullptr; }
  IRProjectorControl const* Script() const { return script; }
  uint64_t TimerIspTime() const { return timerIspTime; }
  uint32_t StateTraceCount() const { return traceCount; }

 private:
  IRProjectorControl* current() const { return lut ? &lut[kModes + 1] : nullptr; }
  uint64_t IspUs() const;
  uint32_t PulseWidthNow() const;
  bool Firing(uint32_t rate, bool* isFlood, uint32_t* budget);
  void TableFree();
  void PulseAreaClear();
  void SafetyClear();
  void StateTracePrint();
  void HistoryDump(int mode, sICProjectorFrame const& frame);
  void ResolveGroup(ProjectorMode& dst, ProjectorMode const& src, uint32_t k);
  static uint32_t PrimaryPulseWidth(ProjectorMode const& m);
  void WindowClose();

  CICProjectorHost* host;
  char const* name;
  CStrobeDriver* driver = nullptr;
  IRProjectorControl* lut = nullptr;  // 66 entries: 64 modes, the flood step, the current frame
  sPatternStep pattern[kPatternSteps] = {};
  uint8_t floodPerStep = 0;
  IRProjectorControl* table = nullptr;
  uint32_t* remaining = nullptr;  // each loop end's passes left, reloaded when it lets play go on
  uint32_t count = 0, controlIndex = 0;
  bool armed = false;
  uint32_t runState = kOff;
  CISPTimer* timer = nullptr;
  ProjectorSpec limits;
  sStartRequest request;
  uint32_t floodCode = 0xFF;
  uint32_t floodFrameRequest = 0;
  uint32_t programmedExposure = 0xFFFFFFFF;
  uint32_t pendingFrameRate = 0, gain = 0, frameRate = 0;
  uint8_t companionEnabled = 0;
  uint32_t companionStatus = 0xFFFFFFFF;
  struct sTrace {
    uint32_t state, timeUs;
  } trace[104] = {};
  uint32_t traceCount = 0;
  IRProjectorControl* script = nullptr;
  uint32_t scriptCount = 0;
  uint16_t* timing = nullptr;
  uint32_t timingCount = 0, timingPosition = 0;
  uint32_t options = kOptionsReset;
  bool errorPolling = false;
  bool stopping = false;
  bool protection = false;  // the driver was put in protection mode by the budget
  uint32_t heldCount = 0;   // programmings since then (HeldOffPulse)
  sICProjectorAE ae;
  uint16_t errorFlags = 0;
  sProjectorTemperature temperature;
  uint32_t temperatureStatus = 0;

  // Pulse monitoring.
  uint64_t lastPulseStart = 0, strobeLatch = 0, programmingTime = 0, previousSync = 0, firstPulseStart = 0;
  uint64_t stoppedFiring = 0, floodRunStart = 0, dotRunStart = 0;
  uint32_t lastPulseWidth = 0;
  uint16_t monitorFlags = 0;
  uint8_t floodRun = 0, dotRun = 0;
  ProjectorPulseRecord pulses[kHistory];
  uint16_t writeIndex = 0, lastPulse = 0;
  uint32_t onTime[7] = {};
  uint32_t notFiringTime = 0;

  // Safety.
  sICProjectorSafety safety;
  // Errors.
  uint32_t errorCount = 0, errorWord1 = 0, errorWord2 = 0, throttle = 0;
  uint32_t overcurrentHits = 0, overcurrentFrames = 0;

  // Windows.
  uint32_t windowWord = kWindowWordReset;
  uint32_t windowDelay = 0;
  uint32_t capacitanceDelay = 0;
  uint32_t announcedPeriod = 0, announcedWindow = 0xFF;
  uint32_t currentWindow = 0xFF, pendingWindow = 0xFF;
  uint64_t armDelay = 0;
  uint16_t outstandingStops = 0;
  bool presenceTold = false;
  bool startupFlag = false;
  volatile uint64_t timerIspTime = 0;
};
