// The per-channel lens drivers the lens controller owns.
//
// `CLensCtrlDrv` ("LensDrv" + channel) holds the channel's focus actuator,
// stabilisation actuator and image sensor: start, stop, suspend and
// safe-mode recovery, the 1 kHz timer event, the frame hooks, the focus
// move, temperature, and the device-independent part of each frame's lens
// metadata (the lens values' status word, the stabiliser status, the
// safe-mode byte reported once, the metadata log counters).
//
// `CLensCtrlAfDrv` ("LensAfDrv" + channel) moves the focus lens to the
// positions auto focus or the host asks for, in soft-landing steps timed
// by an ISP timer, parks it before a stream stops and tells each frame how
// many frames the lens still needs to settle. Its steps are the capture's
// focus control (`CICFocusControl`), moved through `CLensCtrlDrv::
// MoveToPosition`.
//
// Everything runs on the lens controller's task; only the step timer's
// callback runs in interrupt context and it only signals the task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/ic_focus_control.h"
#include "camera/lens_ois_stats.h"
#include "camera/lens_aps_recal.h"
#include "camera/lens_test_script.h"
#include "yomble/object.h"

class CAutoFocusDevice;
class COisDevice;
class CImageSensor;
class CISPTimer;
class CLensCtrlApsDrv;
class CLensCtrlOisDrv;
class COisModelDrv;
class DegradedOISMode;
struct sMotionDataMeta;
struct sCIspMotionDataSample;
struct sMetaData;
class CBuffer;
struct sCImageSensorInfo;

// The lens controller's command 62 record (the fields after the channel
// and flag).
struct sLCCmdMoveToPosition {
  uint16_t position;
  uint16_t second;
  uint8_t secondPresent;
};

// A stabiliser position (x, y).
struct sLCOISPosition {
  int32_t x, y;
};

// Where the lens sections lie in a frame's host metadata: u32 offset words
// at the start of the record (0 = the section is absent).
struct sLCHostSections {
  static constexpr size_t kLensValuesWord = 0x14, kFocusWord = 0x20;
  static constexpr size_t kLensValuesSize = 760, kFocusSize = 3652;
  static constexpr size_t kOisWord = 0x48, kApsWord = 0x78;
  static constexpr size_t kOisSize = 54888, kApsSize = 61208;
  static constexpr size_t kOisStatsWord = 0xe0;
  // The frame lens values' fields (offsets in the section).
  static constexpr size_t kStatus = 0x1a4, kDorvane = 0x1a8, kOisMode = 0x1ac, kCopied = 0x1d0,
                          kDorvaneCurrent = 0x1c8, kFocusOffset = 0x21c, kApsRequested = 0x250, kApsRunMode = 0x27c,
                          kZOffset0 = 0x298, kZOffset1 = 0x2ac, kApsValid = 0x2f4;
  static constexpr size_t kFocusPosition = 0x1a, kFocusMoving = 0x1a8, kFocusTag = 0xaa4, kOpenLoopPosition = 0xd3e,
                          kSafeMode = 0xd40;
  // The section's offset when it lies wholly inside a host record of
  // `length` bytes and is 4-aligned, else 0.
  static size_t Section(uint8_t const* host, size_t length, size_t word, size_t size);
};

class CLensCtrlDrv : public CObject {
 public:
  enum eSystemKind : uint32_t { kNone = 0, kOisOnly = 1, kApsFocus = 2, kApsOis = 3, kGcol = 4 };
  static constexpr uint32_t kOisOff = 4;

  struct Semaphores {
    long i2cEvent;
    long oisSettle;
  };

  CLensCtrlDrv(char const* name, CObject* parent, CAutoFocusDevice* af, COisDevice* ois, CImageSensor* sensor,
               void* captureFocusFsm, Semaphores semaphores, unsigned int channel, unsigned int rate, void* handler);
  ~CLensCtrlDrv() override;

  int Start(bool resume);
  int Stop();
  int Suspend();
  int RecoverFromSafeMode();
  // One lens timer tick (1 kHz).
  virtual void TimerEvent(void* context, unsigned int value);
  virtual void I2CEvent(void* context, unsigned int value);
  virtual int PropertyAccess(unsigned int id, unsigned int value, bool write);
  int ProcessRVSync();
  int ProcessFVSync();
  // The frame's lens record: status word 1, stabiliser status 0.
  void NewFrame();
  // The lens sections of a host record of `length` bytes: written only
  // where they lie wholly inside it; a null record is counted and logged.
  // 0, or 1 without a record.
  int UpdateHostMetaData(uint8_t* host, size_t length, uint64_t frameSyncTime);
  // The lens values (field by field), the safe-mode byte and, under the
  // enables and devices of the delivery, the sample and statistics sections
  // (whole) from one host record into another, where both hold the
  // section: 0, or 1 (logged) for a null record.
  int CopyHostMetaData(uint8_t* destination, size_t destinationLength, uint8_t const* source, size_t sourceLength);
  // The lens fields of the frame's record (`sMetaData::lens`) from the
  // frame's lens values as the last close left them; nothing for a null
  // record.
  void UpdateInternalMetaData(sMetaData* meta);
  // The focus servo's last object distance (16.8 mm; 0 without a servo)
  // and its logical focus position on this channel's lens in the run mode
  // in use (0 without a focus actuator).
  int32_t ObjectDistanceGet() const;
  int32_t LogicalFocusPosFromObjectDist(int32_t distance);
  // The metadata enables (the controller's host metadata fields).
  void EnableOisMetaData(bool on) { oisMetaEnable = on ? 1 : 0; }
  bool ApsMetaDataEnabled() const { return apsMetaEnable != 0; }
  void EnableApsMetaData(bool on) {
    apsMetaEnable = on ? 1 : 0;
    ServoEnables();
  }
  void EnableApsReducedMetaData(bool on) {
    apsReducedEnable = on ? 1 : 0;
    ServoEnables();
  }
  void EnableStatsMetaData(bool on) {
    statsEnable = on ? 1 : 0;
    ServoEnables();
  }
  // The focus servo of an actuator with a position system or GCOL (null
  // otherwise); the lens commands of the position system reach it.
  CLensCtrlApsDrv* Aps() const { return aps; }
  // The stabilisation servo and its law (null without a stabiliser).
  CLensCtrlOisDrv* Ois() const { return oisServo; }
  COisModelDrv* OisModel() const { return oisModel; }
  DegradedOISMode* OisDegraded() const { return oisDegraded; }
  // Times the stabiliser's motion data stopped (more than 30 ms).
  uint32_t OisMotionStops() const { return oisMotionStops; }
  // The stabiliser's mode: 0 or 1 (refused above 9, as the servo says).
  int OisModeSet(uint32_t mode);
  // The stabiliser's target (1/256 um, clamped into its stops); in mode 0
  // the stabiliser moves there at once.
  void OisPositionSet(int32_t x, int32_t y);
  // The readbacks for the host: the last step's position and Hall
  // readings (marks the frame's stabiliser status with 8), the raw drive,
  // the temperature, the stops (X upper, X lower, Y upper, Y lower). Each
  // 1 (the output left alone) without a stabiliser.
  struct sOisPositionReadback {
    int32_t x, y;
    int16_t hallX, hallY;
  };
  int OisPositionGet(sOisPositionReadback* out);
  int OisActuatorGet(int16_t* x, int16_t* y);
  int OisTemperatureGet(int16_t* t);
  int OisEndstopGet(int32_t out[4]);
  // The stabiliser moved to a raw drive: mode 0, oscillation detection
  // reset.
  void OisActuatorSet(int16_t x, int16_t y);
  // Boost (the device's boost supply follows it), the stabiliser's bias,
  // the active-preview limit the host sets. Boost reads 0 without a
  // stabiliser; the setters change nothing then.
  void OisBoostModeSet(uint32_t mode);
  uint32_t OisBoostModeGet() const;
  void OisAfeBiasOn(bool on);
  void OisActivePreviewLimitSet(int32_t limit) { oisPreviewLimit = limit; }
  int32_t OisActivePreviewLimit() const { return oisPreviewLimit; }
  // The law's controller by version (0-25; 26 and above refused with 1 and
  // logged); a new version resets both axes and the oscillation detector.
  int OisSelectController(uint32_t version);
  // A temporary mode switch (property 0x522 with 8 or 1): the mode settles
  // for kOisSwitchSettleTicks lens ticks (50 ms at the 1 kHz tick) after
  // entering or leaving it; the exit returns to the mode before, a device
  // going back to 0 or 4 to standby.
  static constexpr uint32_t kOisSwitchSettleTicks = 50;
  // The trace events of a motion sample's way through the driver (its
  // arrival and its end), to the profiler and the host.
  static constexpr uint32_t kTraceMotionIn = 0x15f, kTraceMotionOut = 0x160;
  void OisModeSwitchEnter(uint32_t mode);
  // The stabiliser's inner-loop machine (made when the calibration enables
  // both axes' inner loops; the states of lensinner). Set: 0, or
  // 0xFFFFFFFF when the machine's queue is full; on is ignored in the safe
  // state, and everything without a machine. State 0x7fffffff without one.
  uint32_t OisInnerLoopSet(bool on);
  uint32_t OisInnerLoopState() const;
  // The machine's actions (log and answer 0xFFFFFFFF when the device fails).
  uint32_t OisInnerLoopEnable();
  uint32_t OisInnerLoopDisable();
  uint32_t OisInnerLoopClose();
  void OisModeSwitchExit();
  uint32_t OisSwitchSettleTicksLeft() const { return oisSettleTicks; }
  // The channel's test script (property 0x730 starts, stops and clears
  // it; it runs one command per servo sample): the text of `size` bytes,
  // as the data file's kind says, loaded or appended.
  int TestScriptLoad(char const* text, size_t size, bool append);
  // The data file's script (kind 16 loads, 512 to 544 append) at the host's
  // `address`: read only when all `size` bytes lie in the shared window and
  // are at most a script's length. The loader's result; -5 for an address
  // or size of 0 and a text refused.
  int CmdAFTestScriptSet(uint32_t size, uint32_t address, bool append);
  CLensTestScript const& TestScript() const { return script; }
  // The host's recalibration record of `size` bytes (command 36; the
  // controller maps and checks its window): parsed by the sensor's
  // project and applied by its type. 0; 1 without a sensor or focus
  // actuator, or for a record shorter than its layout (nothing changes).
  int ApsRecalibrationDataSet(uint8_t const* record, size_t size);
  // The field end-stop calibration (command 39): the focus drive swept
  // open loop into the bottom stop (199 samples of 5 codes), the stop's
  // sample found by the edge finder, the raw offsets re-based there and
  // the gravity model of the rest position refined on the stored prior;
  // the 120-byte record written. 1 with `out` untouched without a
  // position system; 1 with a zero record when the edge finder's sample
  // lies beyond the sweep (nothing re-based). Runs on the lens task and
  // sleeps there (about 1.3 s).
  static constexpr size_t kFieldCalSize = 120, kSerialSize = 18;
  int ApsFieldCalibration(uint8_t* out);
  // The host's record back (command 40): version 2 from this module (its
  // 18-byte serial) applied to the actuator and kept as the next run's
  // prior. 1 (nothing applied or kept) without a sensor or actuator, for
  // another version or another module's record.
  int ApsFieldCalibrationSet(uint8_t const* record);
  uint8_t const* FieldCalRecord() const { return fieldCal; }
  // The actuator's end-stop clamping mode, passed through (commands 41,
  // 42); without a position system nothing is set and the read is 1.
  int APSClampingModeSet(uint32_t mode);
  int APSClampingModeGet(uint32_t* mode);
  // The field calibration's edge finder over n samples: the index of the
  // stop's sample (10 when no crossing is found); sleeps a tick a sample.
  static int Convolution(float const* data, int n, float scale);
  // The focus actuator's plant identification (command 51): settle, a
  // 50-code step (400 samples), the peaks' damping and period, the
  // spectrum around the estimate, a 10 Hz sine; the 64-byte record
  // (frequency, quality factor, sensitivity x 256, their differences to the
  // factory values, the serial, flags). Motion during the run (a motion
  // sample's acceleration beyond 1.2 g) stops it with the record all zero
  // but its flag word 0x80. 1 with `out` untouched without a position
  // system. Runs on the lens task and sleeps there (about 1 s).
  static constexpr size_t kAfIdentSize = 64;
  int AfIdentCalibration(uint8_t* out);
  int AfIdentCalibrationSet(uint8_t const* record);
  // The stabilisation stage's plant identification (command 49): per axis
  // frequency, quality factor and gain from a 50 um step on both axes, its
  // spectrum and a 10 Hz circle; the 68-byte record. And its end stops
  // (command 55): each axis ramped 5 um a millisecond each way until the
  // drive saturates, held 150 ms; the 60-byte record with the differences
  // to the factory stops. Both need a focus actuator with a position
  // system (1 with `out` untouched otherwise); without a stabiliser the
  // record carries zeros, the serial and the temperature flag; motion
  // stops a run with the record all zero but 0x80. The set commands (50,
  // 56) take a record and apply nothing.
  static constexpr size_t kVuskIdentSize = 68, kVuskEndStopSize = 60;
  // The focus reading's dependence on the stage (command 53): at two
  // heights near the actuator's reference heights N and M the stage visits
  // nine points; the temperature-corrected reading is fitted as a
  // quadratic surface in the stage position (least squares by singular
  // values) and the two surfaces are extrapolated to N and M; the 84-byte
  // record. A fit with a vanishing singular value, or surfaces at one
  // height, gives coefficients 0 and 1. The set (54) applies nothing.
  static constexpr size_t kApsVuskIntrSize = 84;
  int ApsVuskIntrCalibration(uint8_t* out);
  int ApsVuskIntrCalibrationSet(uint8_t const* record);
  // The surface z = c0 + c1 x + c2 x^2 + c3 y + c4 x y + c5 y^2 through
  // nine points by least squares: 0, or 1 with c 0 for a rank below six.
  static int SurfaceFit(double const (&x)[9], double const (&y)[9], double const (&z)[9], double (&c)[6]);
  int VuskIdentCalibration(uint8_t* out);
  int VuskIdentCalibrationSet(uint8_t const* record);
  int VuskEndStopCalibration(uint8_t* out);
  int VuskEndStopCalibrationSet(uint8_t const* record);
  // The gel module's fit: the four estimates (9999 each: the fit has no
  // defined estimates) and 1.
  int AFPlantGelCal(int32_t const* response, int count, float p0, float p1, float f0, float q0, float* estimates);
  CApsRecalibration const& Recalibration() const { return recal; }
  // A motion sample for the stabilisation targets.
  void OisMotionDataProcess(sMotionDataMeta const* sample);
  // Every motion sample that reaches the lens controller, with the
  // channel's focus and stabiliser motion flags: the servos' motion
  // processing; for a parsed sample the actuator's gravity (while the
  // capture's focus machine is idle and the run mode allows it), the
  // stabiliser law's feed-forward override (byte 54 of 10) and motion
  // rate bit, each passed on when it changes; the frame's lens status
  // word (bit 0 cleared; bits 2 and 3 for a sample whose first word is
  // 4, bit 2 for 1). A null sample is logged.
  void MotionDataProcess(sMotionDataMeta const* sample, bool aps, bool ois);
  uint64_t MotionSamples() const { return motionSamples; }
  // One motion sample as the host's 100-byte motion row.
  static void MotionMetaDataUpdate(sMotionDataMeta const* sample, sCIspMotionDataSample* row);
  // The stabiliser's per-frame statistics: the stabilisation servo adds
  // each step, the frame close makes the 100-byte record (with what the
  // servo reports of its settling), delivery hands it to the host.
  CLensOisFrameStats& OisStats() { return oisStats; }
  sLCOisSettleStats oisSettle{};
  uint8_t const* OisStatsRecord() const { return oisStatsRecord; }
  // The metadata log: per kind (APS, OIS) a word of four byte counters
  // (frames delivered, with the metadata disabled, without its section,
  // without a host record) and a total of delivered rows.
  uint32_t MetaLogWord(bool ois) const { return metaLog[ois ? 2 : 0]; }
  uint32_t MetaLogRows(bool ois) const { return metaLog[ois ? 3 : 1]; }
  uint8_t const* LensValues() const { return lensValues; }
  // The focus move: with a closed-loop run mode (1, 3, 6, 7) the servo's
  // targets (the position as a share of 255 of the actuator's range),
  // with 9 the velocity-limited open loop, else the actuator moved (with
  // the fraction when one is given). 1 without an actuator.
  int MoveToPosition(sLCCmdMoveToPosition const* cmd);
  void SetAdjacentLensPosition(sLCOISPosition const& position);
  sLCOISPosition AdjacentLensPosition() const { return adjacent; }
  // The idle stabiliser's position read once (reset, bias on, started, 5 ms,
  // read, reset, bias off), x in the low and y in the high 32 bits; 0
  // without a stabiliser. Runs on the kernel (it waits).
  uint64_t GetLensPosition() const;
  int32_t closedLoopTarget = 0, openLoopTarget = 0;
  uint8_t clToOlMapping = 0;
  // The factory focus sync flag (property 0x5c4, read back by it).
  uint8_t afSyncForFactory = 0;
  int LensTemperatureGet(int* hundredths);
  int EnableAFRingingControlSet(uint8_t on);
  int EnableAFRingingControlGet(uint8_t* on);
  void PWMModeset(int8_t a, int8_t b);
  // The focus actuator's position-sensing bias (nothing without one).
  void ApsAfeBiasOn(bool on);
  void SetPowerRegOffset(unsigned int offset) { powerRegOffset = offset; }
  // The two stored stabiliser coil currents and the third value, packed in
  // 48 bits (the first current in bits 0-15).
  uint64_t getCurret() const;
  static uint32_t InnerLoopState(void* fsm);
  // The lens temperature from the image sensor's reading at the readout
  // sync (25.0 until one arrives).
  void TemperatureReadout();
  bool TemperatureSeen() const { return temperatureSeen; }
  // a 2 (b = c = 0): the stabiliser's dynamic electrostatic buffer, d 1 on
  // and 0 off; a 1 (b = c = 0): its ESD recovery mode. Anything else
  // changes nothing.
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  // On also clears the counters.
  void MetaLogCollectSet(bool on);
  void SafeModeEnter();  // the I2C sequencing's entry into safe mode

  CAutoFocusDevice* AfDevice() const { return af; }
  COisDevice* OisDevice() const { return ois; }
  CImageSensor* Sensor() const { return sensor; }
  uint32_t Channel() const { return channel; }
  uint32_t SystemKind() const { return systemKind; }
  uint32_t OisMode() const;
  // The stabiliser's trace word; non-zero also prints the model's and the
  // device's information.
  void OisVerboseFlag(uint32_t word);
  // Bit 3 (8) of the frame's stabiliser status word: the host set or read
  // the stabiliser this frame.
  void OisStatusMark();
  // This lens's last stabiliser position (0, 0 without a stabiliser), as
  // the focus servo's read-back gives it.
  void OisLastPosition(int32_t* x, int32_t* y) const;
  uint32_t SafeModeCount() const { return safeModeCount; }
  bool FrameDone() const { return frameDone != 0; }
  float LensTemperature() const { return lensTemperature; }
  uint32_t powerRegOffset = 0xffffffff;
  // The metadata log counters in property order (0x566-0x569): the APS
  // word and rows, the OIS word and rows.
  uint32_t metaLog[4] = {};
  uint32_t nullHostRecords = 0;
  uint32_t sectionsSkipped = 0;
  int16_t oisCurrent[3] = {};
  uint64_t timerTicks = 0;
  uint64_t i2cEvents = 0;
  // The position system's run mode in use (the lens service's word for the
  // channel; 0 until a servo runs).
  uint32_t apsRunMode = 0;
  uint32_t oisReadPending = 0, apsReadPending = 0;
  uint16_t oisMisses = 0, apsMisses = 0;
  // The last closed frame's miss counts, reported at its delivery.
  uint16_t frameOisMisses = 0, frameApsMisses = 0;

 private:
  CAutoFocusDevice* af;
  COisDevice* ois;
  CImageSensor* sensor;
  void* captureFocusFsm;
  Semaphores semas;
  uint32_t channel;
  uint32_t systemKind;
  uint32_t oisMode = kOisOff;
  int32_t oisPreviewLimit = 0;
  uint32_t oisSettleTicks = 0;
  void* oisFsm = nullptr;
  bool oisShutdownSinceStart = false;
  uint32_t oisMotionStops = 0;
  // The stabiliser's half of a thermal shutdown the focus servo detected:
  // inner loop off, the safe state from the last position.
  void OisThermalShutdown();
  uint32_t oisSettleCounter = 0;
  uint32_t OisInnerLoopPost(uint32_t event);
  // Every 20th tick while settling: asks the device, settled ends it.
  void OisInnerLoopCheckSettle();
  uint32_t safeModeCount = 0;
  uint8_t safeModeEvent = 0;
  uint8_t frameDone = 0;
  uint8_t metaLogEnable = 0;
  uint8_t oisMetaEnable = 0, apsMetaEnable = 0, apsReducedEnable = 0, statsEnable = 0;
  // The frame lens values as the section lays them out.
  uint8_t lensValues[sLCHostSections::kLensValuesSize] = {};
  sLCOISPosition adjacent = {};
  void LogCount(bool ois, unsigned byte);
  void ServoEnables();
  CLensCtrlApsDrv* aps = nullptr;
  CLensCtrlOisDrv* oisServo = nullptr;
  COisModelDrv* oisModel = nullptr;
  DegradedOISMode* oisDegraded = nullptr;
  struct sOisCalData* oisCal = nullptr;
  char oisModelName[16] = {};
  CLensTestScript script;
  long scriptLock = 0;  // held while the script is loaded, run or switched
  void ScriptLock();
  void ScriptUnlock();
  CApsRecalibration recal;
  sOisPositionReadback oisLast{};
  void RunAFTestScript();
  void OisInit();
  void OisSample(uint64_t time);
  // The frame's stabiliser status bits of one sample: 1 while fewer than 4
  // reads were missed, 2 with the target on or beyond a stop of the mode in
  // use, 4 while the actuator reports saturation.
  void OisSampleStatus();
  // ORs bits into a word of the frame's lens values.
  void LensValuesMark(size_t at, uint32_t bits);
  void PublishLensXY(uint64_t time, int32_t x, int32_t y);
  CLensOisFrameStats oisStats;
  uint8_t oisStatsRecord[CLensOisFrameStats::kSize] = {};
  void LensValuesClose();
  float lensTemperature = 25.0f;
  bool temperatureSeen = false;
  uint64_t motionSamples = 0;
  uint8_t ffwOverrideByte = 0, motionRateBit = 0;
  uint8_t fieldCal[kFieldCalSize] = {};
  int FieldEndstopCalibration(uint8_t* out);
  // Its steps, over the values they share: the sweep's set-up, the sweep
  // into the bottom stop, the re-base at the stop found (one position read
  // each), the gravity model's part of the record and the rest of it.
  struct sFieldCalRun;
  void FieldCalStart(sFieldCalRun& run);
  void FieldCalSweep(sFieldCalRun& run);
  int32_t FieldCalPosition(sFieldCalRun const& run);
  void FieldCalRebase(sFieldCalRun& run);
  void FieldCalGravityFit(sFieldCalRun& run, uint8_t* out);
  void FieldCalRecordWrite(sFieldCalRun const& run, uint8_t* out);
  // The calibrations' shared steps: the motion check since the last one
  // (true: the camera moved), the camera rails on chip 9, the sensor's
  // temperature (two reads 10 ms apart) and record, one offline position
  // read at a drive value.
  uint64_t lastMotionIndex = 0;
  bool MotionCheck();
  void CalibrationPower(bool on);
  float CalibrationSensorRead(sCImageSensorInfo* info);
  int32_t CalibrationPositionRead(int16_t drive, float temperature, int16_t* w, int16_t* e, int32_t* x = nullptr,
                                  int32_t* y = nullptr);
  int APSDOrvaneCal(uint8_t* out);
  int AFPlantCal(uint8_t* out);
  int DorvanePlantCal(uint8_t* out);
  int DorvaneEndStopCal(uint8_t* out);
  void StageRead(int32_t* x, int32_t* y, int16_t* driveX, int16_t* driveY);
  // The motion check for a stage calibration: on motion the record all
  // zero but its flag word 0x80 (at `flagsAt`), the rails off on chip 9.
  bool StageMoved(uint8_t* out, size_t size, size_t flagsAt);
};

class CLensCtrlAfDrv : public CObject, private CICFocusHost {
 public:
  static constexpr uint32_t kNoTag = 0xdeadbeef;
  static constexpr size_t kAfRequestSize = 1144;
  static constexpr unsigned long kUpdates = 8;
  static constexpr uint8_t kParked = 8;
  // The trace event of each focus request taken.
  static constexpr uint32_t kTraceFocusRequest = 0x13f;

  CLensCtrlAfDrv(char const* name, CObject* parent, unsigned int channel, CLensCtrlDrv* driver, long focusStepSema);
  ~CLensCtrlAfDrv() override;

  // Takes the step timer (status 1 without one), resets the tags and the
  // settings from the actuator.
  int Start();
  int Stop();
  // The lens to 0 and into standby; the position is kept for the next
  // start.
  int PrepareToStop();
  // The host's focus position (command 67): 0, or 1 without an actuator.
  int FocusPositionSet(uint32_t tag, uint16_t position);
  // A move the lens controller made for the capture (the capture's focus
  // control drives the lens through it): the lens is where it went, as the
  // frames' focus section reports it.
  void LensMovedTo(uint16_t position) { lensPosition = position; }
  uint16_t LensPosition() const { return lensPosition; }
  // A focus request from the auto-focus filter's pin: `length` bytes of its
  // record (at least 1144). 0, or 1 (refused).
  int AfControl(uint32_t word, void const* request, size_t length);
  int FocusGravityZOverride(uint8_t enable, int16_t value);
  // A parsed motion sample's gravity to the actuator, allowed while the
  // focus machine is idle and the run mode in use is 0, 2, 4, 5 or 8 and
  // above.
  void MotionDataProcess(sMotionDataMeta const* sample);
  void VBlankProcessingSet(bool inBlank, uint64_t timeUs);
  // Event 2 to the focus machine (the focus-step semaphore's handler).
  void StepTimerEvent() { focus.TimerEvent(); }
  // Debug settings: (0, 0, 0, 0) prints the help; (0, b, c, d) with b below
  // 256 sets the infinity block's soft-landing limit b, step size c,
  // settle delay d >> 32 and step delay d's low word; b of 300-311 one
  // field of the infinity (even) or macro (odd) block, 511 the step log,
  // 512 the extra frame delay; (1, ...) prints the infinity block. 0, or
  // 1 for arguments it does not take (with the help).
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  using CObject::Info;
  int Info() const override;
  // Frame start: the resume position applied once per start.
  int FocusStart();
  // The frame path's pass over the delayed list.
  unsigned long UpdateAFDelayedList();
  // The focus section of a host record (inside its length only).
  int UpdateHostMetaData(uint8_t* host, size_t length);
  // The four focus fields between the focus sections of two host records
  // (where both lie inside their records). 0, or 1 for a null record.
  int CopyHostMetaData(uint8_t* destination, size_t destinationLength, uint8_t const* source, size_t sourceLength);
  // The frame's focus record: `next` (its plane 0, a whole `sMetaData`)
  // becomes the current one, held until the next frame's; `input` must be
  // there too. A next record marked valid takes the current one's focus
  // section (`sAFMetaData`, 1,144 bytes, but for its own valid and done
  // bytes) unless both have the same request bits or the current one's
  // low three are still set; the delayed list is counted
  // down; with an actuator the sensitivity, the hyper-focal position and
  // the default focus values go into the record. 0, or 1 for a missing or
  // short buffer, or for the first record (nothing held yet).
  int UpdateInternalMetaData(CBuffer* input, CBuffer* next);
  CBuffer* CurrentMetaData() const { return currentMeta; }

  // Settle accounting of one update taken from the pool of 8: the frames
  // pending, or -1 when no update is free (the request is rejected and the
  // lens stays where it is). An update that needs more than one frame
  // waits in the delayed list until the frame path counts it down.
  int ProcessAFSensitiveUpdate(uint16_t target, bool softLanding, uint32_t kind);
  unsigned long UpdatesQueued() const { return queued; }
  unsigned long UpdatesFree() const;

  bool Running() const { return running != 0; }
  bool ParkAsked() const { return parkAsked != 0; }
  CICFocusControl& Focus() { return focus; }
  CICFocusControl const& Focus() const { return focus; }
  uint16_t FramesPending() const { return framesPending; }
  uint8_t FocusState() const { return focusState; }
  CISPTimer* StepTimer() const { return timer; }
  uint32_t CurrentTag() const { return currentTag; }
  uint32_t PendingTag() const { return pendingTag; }
  uint32_t frameUs = 0;      // the frame duration (usPF)
  // The processing window's output height (the window service's when it
  // gives one).
  uint32_t windowHeight = 0;
  uint32_t focusWindowBottom = 1000;  // thousandths of the height
  uint8_t elapsedCheck = 1;
  uint8_t fractionalSteps = 1;
  uint8_t secondMotion = 0;
  uint8_t parkOnSoftLanding = 0;
  // A move that starts outside the vertical blank counts one frame more.
  uint8_t extraFrameDelay = 1;
  // With the open-loop position system (the lens service's type 2), the
  // frame's focus position is the open-loop position.
  uint8_t openLoopReport = 0;

 private:
  // The lens paths of the focus control.
  void FocusTimerSignal() override;
  void MainEventPost(int) override {}
  void ParkDone() override;
  bool LensControllerPresent() const override { return true; }
  void LensMove(uint32_t, uint16_t position) override;
  void LensMove(uint32_t, uint16_t position, uint16_t fraction) override;
  uint64_t Now() const override;
  // Each move decision as a focus sample in the lens service's ring of
  // the channel.
  void LensSample(sICLensSample const& sample, uint32_t channel) override;
  // The focus servo's run mode in use (0 without one).
  uint32_t ApsRunMode(uint32_t channel) const override;

  uint32_t channel;
  CLensCtrlDrv* driver;
  CAutoFocusDevice* actuator;
  long stepSema;
  CICFocusControl focus;
  CISPTimer* timer = nullptr;
  uint8_t running = 0;
  // Set by the park request, cleared by the next start.
  uint8_t parkAsked = 0;
  // A readout sync came since the start (the next one gives the frame
  // duration).
  uint8_t readoutSeen = 0;
  uint8_t inBlank = 0;
  uint8_t focusState = 0;
  uint16_t resumePosition = 0;
  uint16_t framesPending = 0;
  uint16_t lensPosition = 0;
  uint32_t currentTag = kNoTag, pendingTag = kNoTag;
  // The update pool and the delayed list (indices into the pool, oldest
  // first).
  struct sUpdate {
    uint8_t used;
    int16_t remaining;
    uint16_t target;
    uint64_t start;    // us
    uint32_t settle;   // us
    uint32_t rowTime;  // us
  };
  uint64_t internalUpdateUs = 0;  // the last frame metadata update
  sUpdate updates[kUpdates] = {};
  unsigned long delayed[kUpdates] = {};
  unsigned long queued = 0;
  // Every queued update back to the pool (`warn`: each with the residue
  // warning).
  void UpdatesDrop(bool warn = true);
  uint64_t readoutSyncUs = 0, frameSyncUs = 0;
  // The frame record held as the current one (retained).
  CBuffer* currentMeta = nullptr;
};
