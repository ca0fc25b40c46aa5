// The capture's time-of-flight frame sequencer: the host's frames (a bank
// configuration for the sensor) and offset frames (small changes on top
// of a bank's configuration), kept sorted by id, built into sequences of
// id ranges, programmed into the sensor one frame ahead of the read-out
// with the transmitter-bank sequence (TBC) kept in step, what was applied
// written into each frame's metadata, runtime updates swapped in while
// streaming; and around it the clocking (agile multiplier), the detector
// bias loop, the filter-driven frame sync, the compliance mode, the
// self-test metadata and the built-in sequences.
//
// The host's records are little-endian byte records; the sensor takes its
// copies in its own byte order (multi-byte fields big-endian) and, for its
// first silicon revision (0), in the compacted layout.
#pragma once

#include <cstddef>
#include <cstdint>

class CTOFSensor;
class CStrobeDriver;

#include "camera/tof_records.h"

// The host's records the sequencer reads that the sensor never takes.
#pragma pack(push, 1)
struct sCIspTofFrameSequence {
  uint16_t first, last, repeat;
};
struct sCIspTofFrameSequences {
  uint8_t count;  // 1..16
  uint8_t tbc;    // frames a transmitter-bank sequence (at most 4 programmed)
  sCIspTofFrameSequence seq[16];
};
struct sCIspTofAgileClockingParams {
  uint32_t multiplier;   // the low 16 bits are used
  uint32_t period[4][2]; // per bank: period 0, period 1 (clock cycles)
};
// The host's frame configuration (2048 bytes) as a byte record: the bank
// image from its frame id (+4) to the global configuration (+0x668).
struct sCIspTofFrameConfig {
  uint8_t b[2048];
};
#pragma pack(pop)
static_assert(sizeof(sCIspTofFrameSequences) == 98, "sequences");
static_assert(sizeof(sCIspTofBankConfig) == 0x668 - 4, "the bank image runs from the frame id to the global configuration");
static_assert(sizeof(sCIspTofAgileClockingParams) == 36, "agile clocking");

// Offsets of the host's frame configuration.
struct ICTofAt {
  static constexpr uint32_t kV = 0x000, kOM = 0x002, kId = 0x004, kSpx = 0x006, kSpy = 0x096, kPair = 0x1b6,
                            kTables = 0x1ba, kTableStep = 0x120, kTE = 0x63c, kTP = 0x640, kGlobal = 0x668,
                            kLaser = 0x6ea, kReps = 0x6f1;
  static constexpr uint32_t kSpots = 144;
  // Within a global configuration.
  static constexpr uint32_t kGLaser = 0x82, kGReps = 0x89;
  // The frame's metadata record.
  static constexpr uint32_t kMetaSize = 0x80E, kFrameBufferMin = 0xF698;
};

// What the sequencer asks of the filter.
class CICTofHost {
 public:
  virtual ~CICTofHost() = default;
  virtual char const* Name() const = 0;
  virtual int DbgLevel() const { return 0; }
  // The sensor's streaming, revision and multi-sync mode (4: the filter
  // drives the frame sync).
  virtual bool Streaming() = 0;
  virtual uint8_t Revision() = 0;
  virtual uint32_t MultiSyncMode() = 0;
  virtual void MultiSyncModeSet(uint32_t mode) = 0;
  // The sensor's special functions (2, 5, 6, 7, 10, 11): the answer.
  virtual uint32_t SensorSpecial(uint32_t fn, uint32_t value, void* data) {
    (void)fn;
    (void)value;
    (void)data;
    return 0;
  }
  // Streaming stop and start of the sensor, the link training and a delay.
  virtual void StreamingStop() {}
  virtual void StreamingStart() {}
  virtual void LinkTraining() {}
  virtual void DelayMs(uint32_t ms) { (void)ms; }
  // The power supply's output (5: the detector bias, millivolts; 4: the
  // projector supply).
  virtual void MiscOutputSet(uint32_t output, float value) {
    (void)output;
    (void)value;
  }
  // The frame-sync timer: start one-shot for `ns` (0: its shortest
  // period), stop; the ISP time code (6 a microsecond).
  virtual int TimerStart(uint64_t ns) {
    (void)ns;
    return -1;
  }
  virtual void TimerStop() {}
  virtual uint64_t TimeCode() { return 0; }
  // The main machine is idle or stopping (no agile programming then).
  virtual bool MainIdleOrStopping() { return false; }
  // The projector metadata section of the current frame (null: none) and
  // the filter's error flags.
  virtual uint8_t* ProjectorSection(uint32_t* bytes) {
    *bytes = 0;
    return nullptr;
  }
  virtual void ErrorFlagsSet(uint32_t bits) { (void)bits; }
  // The projector's standby (the compliance one-shot end).
  virtual void ProjectorStandby() {}
  // The module's memory read whole from its NV storage into `out` (at most
  // `capacity` bytes): the bytes read, 0 without a memory.
  virtual uint32_t ModuleMemoryRead(uint8_t* out, uint32_t capacity) {
    (void)out;
    (void)capacity;
    return 0;
  }
};

class CICTof {
 public:
  static constexpr unsigned kBanks = 4, kSequences = 16;
  // The pools: the longest built-in sequence is 720 offset frames (scan 2
  // on all four banks); frames: 16 ranges of a few frames each.
  static constexpr unsigned kFramePool = 64, kOffsetPool = 736;
  static constexpr double kBlankingMinMs = 0.33;
  static constexpr double kFixedTick = 1.0 / 1.2e9;

  struct sRecord {
    sRecord* next = nullptr;
    uint32_t kind = 0;  // 1 frame, 2 offset frame
    uint32_t id = 0;
    sCIspTofBankCommandParams cmd{};
  };
  struct sFrame : sRecord {
    uint8_t hw[2048];
    sCIspTofFrameConfig host;
    float te = 0, tp = 0;
  };
  struct sOffsetFrame : sRecord {
    uint32_t flags = 0;
    int8_t shift[2] = {};  // x, y
    uint8_t pair[2] = {0xFF, 0xFF};
    uint8_t hwGlobal[sCIspTofGlobalConfig::kSize];
    uint8_t host[sCIspTofGlobalConfig::kSize];  // the host's global configuration
    sCIspTofOffsetFrameInternal internal{};
  };

  CICTof(CICTofHost* host, CTOFSensor* sensor, CStrobeDriver* projector);
  ~CICTof();
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // The pools (0, or -1 without memory), the default frame configuration,
  // the sensor's revision, then the module memory (TofInitModuleNVM).
  int Init();
  // The module memory handed to the sensor, whose calibration sets the
  // projector's laser-intensity scale and, for a projector of a type below
  // 0x40 that reports its supply, the supply's output 4; otherwise the
  // frames' own laser intensities are sent (the frame-configuration laser).
  void TofInitModuleNVM();
  static constexpr uint32_t kModuleMemoryMax = 32768;

  // --- The sequencer -------------------------------------------------------
  // 0 added, 1 refused (no free record, a bank past 3, a configuration
  // that does not validate).
  uint32_t TofFrameSeqAddFrame(sCIspTofBankCommandParams const* cmd, sCIspTofFrameConfig const* cfg, uint32_t id,
                               bool scale);
  uint32_t TofFrameSeqAddOffsetFrame(sCIspTofBankCommandParams const* cmd, sCIspTofBankXyShiftParams const* shift,
                                     uint8_t const* pair, sCIspTofGlobalConfig const* global, uint32_t id,
                                     uint32_t flags);
  uint32_t PreloadFrame(sCIspTofBankCommandParams const* cmd, sCIspTofFrameConfig const* cfg, bool scale);
  uint32_t CreateSequence(sCIspTofFrameSequences const* seqs);
  void Reset(bool freeNewFrames);
  uint32_t ConfigureHW();
  // Once a frame: the frame buffer (the sensor's header: frame id u16
  // big-endian at 4, temperature code at 8, die value at 12) and the
  // frame's time-of-flight metadata record.
  void OnFrameDone(uint8_t* frame, uint64_t frameBytes, uint8_t* meta, uint64_t metaBytes);
  // At every frame sync: programs the next agile frame.
  void ApplyNextFrameConfig();

  // Frame durations (seconds) and validation (public for the built-ins).
  double TofGetFrameDuration(uint32_t cycles, uint8_t const* modulation, uint8_t reps, uint8_t rep,
                             bool fixedClock) const;
  uint32_t ValidateFrameConfig(sFrame* frame, bool scale);

  // --- Clocking, bias loop, frame sync, compliance -------------------------
  uint32_t TofCurrAgileFreqArraySet(uint32_t const* array, uint32_t count);
  void TofAgileClockingParamsUpdate();
  void TofInitCtrlLoop();
  void SetVSet(uint32_t code);
  void SetVSPAD(float volts);
  // The property path: a magnitude in microvolts; sets the manual flag.
  void VspadPropertySet(uint32_t microvolts);
  void ProcessNewFrameTemp(uint32_t die, uint32_t raw, uint8_t code);
  static float TemperatureOfCode(uint8_t code);
  int StartInternalFSyncTimer();
  static void TofTimerISRCallBack(uint64_t timeCode, void* tof);
  void TofOnFakeFSyncTimer();
  uint32_t TofStartComplianceMode(uint32_t mode, bool oneShot);
  bool IsTofComplianceModeEnabled() const { return compliance >= 0; }
  void TofUpdateTempMeasurements(uint8_t options);
  // The built-in sequences: 0 when the id is known, 1 otherwise.
  uint32_t ConfigureBuiltinSequence(uint32_t id, uint32_t laser, uint32_t valueA, uint32_t valueB, uint32_t banks);

  // --- State -----------------------------------------------------------------
  bool Active() const { return active; }
  bool InSync() const { return inSync; }
  uint8_t TbcCount() const { return tbcCount; }
  uint8_t TbcCountdown() const { return tbcCountdown; }
  sRecord const* Current() const { return current; }
  sRecord const* Previous() const { return previous; }
  unsigned SequenceCount() const { return sequenceCount; }
  sRecord const* SequenceHead(unsigned s) const { return s < kSequences ? slots[s].head : nullptr; }
  sRecord const* NewFrames() const { return newFrames; }
  sRecord const* RuntimeUpdates() const { return runtime; }
  unsigned FreeFrames() const;
  unsigned FreeOffsetFrames() const;
  unsigned PreloadSlots() const {
    unsigned n = 0;
    for (sFrame const* p : preload) n += p != nullptr;
    return n;
  }
  uint16_t UpdateCount(unsigned bank) const { return bank < kBanks ? banks[bank].updates : 0; }
  uint8_t const* Applied(unsigned bank) const { return bank < kBanks ? banks[bank].applied.b : nullptr; }
  uint8_t const* Next(unsigned bank) const { return bank < kBanks ? banks[bank].next.b : nullptr; }
  int32_t ComplianceMode() const { return compliance; }
  bool ManualVspad() const { return manualVspad; }
  float Vspad() const { return loop.vspad; }
  float VSet() const { return loop.vset; }
  float Dac() const { return loop.dac; }
  uint16_t DacCode() const { return loop.dacCode; }
  float MeanTemperature() const;
  uint32_t HistoryCount() const { return loop.count; }
  bool AgilePending() const { return agilePending; }
  uint32_t SyncRate() const { return syncRate; }
  void SyncRateSet(uint32_t fps) { syncRate = fps; }
  bool BaseIdFlag() const { return baseIdFlag; }
  void FrameConfigLaserSet(bool on) { frameConfigLaser = on; }
  bool FrameConfigLaser() const { return frameConfigLaser; }
  uint32_t PendingLaser() const { return pendingLaser; }
  // The sequence lock (a command in progress): the frame path skips.
  void LockForTest(bool on) { seqLock = on; }
  // The default frame configuration (compliance frames).
  sCIspTofFrameConfig const& DefaultConfig() const { return defaultConfig; }

  struct sCalData {
    uint8_t projectorType = 0;
    uint16_t vsetCode = 0, dacCode = 0;
    float high[3] = {}, low[3] = {};
    uint8_t threshold = 0;
    float laserScale = 1.0f;
  };
  void CalDataSet(sCalData const& c) { cal = c; calValid = true; }

 private:
  struct sPosition {
    unsigned seq = 0, rep = 0;
    sRecord* rec = nullptr;
  };
  struct sBank {
    sCIspTofFrameConfig applied{}, next{}, current{};
    sRecord* first = nullptr;
    float te = 0, tp = 0;
    int8_t lastShift[2] = {};
    uint16_t updates = 0;
  };
  struct sSlot {
    sCIspTofFrameSequence seq{};
    sRecord* head = nullptr;
  };
  struct sLoop {
    float dac = 0, vspad = 0, vset = 0;
    uint16_t dacCode = 0;
    bool vsetGiven = false, initialised = false;
    float high[3] = {}, low[3] = {};
    uint8_t threshold = 0;
    float gain = 1.0f;
    float history[30] = {};
    float sum = 0;
    uint32_t index = 0, count = 0;
  };

  char const* Name() const;
  sFrame* FrameTake();
  sOffsetFrame* OffsetTake();
  void Give(sRecord* r);
  void Insert(sRecord*& list, sRecord* r);
  sRecord* Extract(sRecord*& list, sCIspTofFrameSequence const& seq);
  void HwFrameCopy(sFrame* f);
  void HwGlobalCopy(sOffsetFrame* o);
  // False when an offset frame's shift would take a spot outside the
  // projected area and was not applied.
  bool TofFrameSeqUpdateFWBankConfig(sRecord* r);
  static void TofCopyOffsetFrameFields(uint8_t const* src, uint8_t* dst, uint32_t flags);
  uint32_t SetFrame(sRecord* r);
  uint32_t SetHwTbcConfig(unsigned skip);
  void Advance(sPosition& p) const;
  void ReplaceInSequences(sRecord* old, sRecord* fresh);
  bool InSomeSequence(uint32_t id) const;
  void TofFrameSeqUpdateFramesDuration();
  void TofUpdateFrameDuration(sFrame* f);
  void TofUpdateOffsetFrameDuration(sOffsetFrame* o);
  double Tick() const;
  void MetadataWrite(uint8_t* frame, uint8_t* meta);
  void DnlMetadata(uint8_t* frame, uint64_t frameBytes, uint8_t* meta, uint64_t metaBytes);
  void ComplianceTimersReset();
  void ComplianceTimerAdd(uint32_t ms);
  uint32_t BuiltinFourFrames(uint32_t first);
  uint32_t BuiltinScan(int scan, uint32_t first, uint32_t banks, uint32_t flags);
  void SpotDataCopy(sCIspTofFrameConfig& dst, sCIspTofFrameConfig const& src);

  CICTofHost* host;
  CTOFSensor* sensor;
  CStrobeDriver* projector;
  uint8_t revision = 1;

  // Pools and lists.
  sFrame* framePool = nullptr;
  sOffsetFrame* offsetPool = nullptr;
  sRecord* freeFrames = nullptr;
  sRecord* freeOffsets = nullptr;
  sRecord* newFrames = nullptr;
  sRecord* runtime = nullptr;
  sSlot slots[kSequences];
  unsigned sequenceCount = 0;
  sPosition position;
  sRecord* current = nullptr;
  sRecord* previous = nullptr;
  uint8_t tbcCount = 0, tbcCountdown = 0;
  sBank banks[kBanks];
  sFrame* preload[kBanks] = {};
  uint8_t preloadMask = 0;
  bool firstFramePending = true, inSync = true, active = false;
  uint32_t pendingLaser = 0xFFFFFFFF;
  bool frameConfigLaser = false;
  uint8_t* moduleMemory = nullptr;  // what the sensor reads its calibration from
  bool seqLock = false, updateLock = false;
  uint32_t frameCount = 0;

  // Clocking.
  sCIspTofAgileClockingParams agile{};
  bool agilePending = false;
  // The bias loop.
  sCalData cal;
  bool calValid = false;
  sLoop loop;
  bool manualVspad = false;
  // Frame sync.
  bool timerRunning = false;
  uint64_t timerTimeCode = 0;
  uint32_t syncRate = 30;
  uint32_t latencyCorrection = 0;
  uint32_t timerPeriods[2] = {};
  unsigned timerNode = 0, timerNodes = 0;
  // Compliance.
  int32_t compliance = -1;
  bool oneShot = false;
  uint16_t oneShotLast = 0;
  sCIspTofFrameConfig defaultConfig{};
  // Self-test.
  uint8_t dnlStep = 0;
  bool dnlHold = false;
  uint32_t dnlFrames = 0;
  // Built-ins.
  bool baseIdFlag = false;
  sCIspTofFrameConfig scratch[kBanks];
  // A configuration being built (kept off the filter's task stack).
  sCIspTofFrameConfig work{};
};
