// The lens controller: the one filter that owns every lens actuator of the
// camera channels. It is a multi-channel filter with its own task; the
// camera controller's channel commands and the capture filter call its
// command wrappers, each of which posts a command record to the task and
// (all but command 62) waits for the task to carry it out. The task also
// takes each channel's frame buffers on its input pins, and semaphores
// signalled by the sensor interface's interrupts, the drivers and a 1 kHz
// ISP timer.
//
// Per channel (0-3) it owns a lens control driver "LensDrv%zu" and, unless
// the capture filter moves the focus itself, a focus movement driver
// "LensAfDrv%zu", both made by command 1. A command for a channel without
// its driver does nothing and answers 0; a channel of 4 or more is refused
// with 1 and an "ERR:" line. Command 62 (focus steps from the capture) is
// not waited for: each channel has one pending move that the task takes,
// and a newer move replaces one not yet taken (counted), so that no
// record is ever rewritten while the task reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/message.h"

class CAutoFocusDevice;
class COisDevice;
class CImageSensor;
class CISPTimer;
class CLensCtrlDrv;
class CLensCtrlAfDrv;
class CICCmdView;
enum eRivuInterruptSource : int;

// The three currents of one channel's actuator (raw 2048 = 0.3 A).
struct sDynamicVoltageCurrent {
  int16_t current[3];
};

// The actuator supply model of a platform (volts, ohms).
struct sDynamicVoltageModel {
  float RA[3] = {14.0f, 14.0f, 16.0f};
  float RB[3] = {};
  float PA[4] = {}, PB[4] = {};
  float RS = 0, RA5 = 0, RB5 = 0;
  float Vmin1 = 1.8f, Vmax1 = 3.0f, Vmin2 = 1.7f, Vmax2 = 3.6f;
  float K1 = 0.1f, K2 = 0.2f;
};

// The regulator code (0-255) for the larger of the two channels' coil
// voltages plus the margin, held to the regulator's range.
int DynamicVoltageCode(sDynamicVoltageModel const& model, sDynamicVoltageCurrent const& a,
                       sDynamicVoltageCurrent const& b, float temperature, float margin);
// The model of a platform id: false (and the default model) for an id
// without one.
bool DynamicVoltageModelOf(uint32_t platform, sDynamicVoltageModel* model);

class CLensController : public CMultiFilter {
 public:
  static constexpr unsigned long kChannels = 4;
  static constexpr unsigned long kInputPins = 4;
  static constexpr unsigned long kTickTrace = 128;
  static constexpr unsigned long kStack = 4608;
  // The longest a channel's stop waits for its lens's park: lens ticks
  // (1 ms each at 1 kHz).
  static constexpr uint32_t kParkWaitTicks = 1000;
  enum eSema : unsigned long { kI2CEvent, kReadoutSync, kFrameSync, kOisSettle, kFocusStep, kPark, kSemasPerChannel };
  enum eCmd : uint32_t {
    kCmdRestart = 0,
    kCmdSetup = 1,
    kCmdPropertyWrite = 2,
    kCmdPropertyRead = 3,
    kCmdOisModeSet = 10,
    kCmdOisModeGet = 11,
    kCmdOisPositionSet = 12,
    kCmdOisPositionGet = 13,
    kCmdOisActuatorSet = 14,
    kCmdOisActuatorGet = 15,
    kCmdOisTemperatureGet = 19,
    kCmdOisEndstopGet = 20,
    kCmdOisBoostModeSet = 16,
    kCmdOisBoostModeGet = 17,
    kCmdOisAfeOn = 18,
    kCmdOisActivePreviewLimit = 21,
    kCmdLensTemperatureGet = 22,
    kCmdApsModeSet = 23,
    kCmdApsRequestedModeGet = 24,
    kCmdApsModeGet = 25,
    kCmdApsPositionSet = 26,
    kCmdApsPositionGet = 27,
    kCmdApsActuatorSet = 28,
    kCmdApsActuatorGet = 29,
    kCmdApsDistanceSet = 32,
    kCmdApsDistanceGet = 33,
    kCmdApsGetEFL = 34,
    kCmdApsFocusOffsetOverwrite = 35,
    kCmdApsReCalSet = 36,
    kCmdApsRawOffset = 37,
    kCmdPWMModeSet = 30,
    kCmdApsAfeOn = 31,
    kCmdAFSearchLimitsSet = 38,
    kCmdApsFieldCalibration = 39,
    kCmdApsFieldCalibrationSet = 40,
    kCmdAPSClampingModeSet = 41,
    kCmdAPSClampingModeGet = 42,
    kCmdApsOffsetEstCalibrationSet = 43,
    kCmdApsOffsetEstCalibrationGet = 44,
    kCmdApsStartupCalibrationGet = 45,
    kCmdApsOffsetCorrectionSchemeSet = 46,
    kCmdVuskIdentCalibration = 49,
    kCmdVuskIdentCalibrationSet = 50,
    kCmdAfIdentCalibration = 51,
    kCmdAfIdentCalibrationSet = 52,
    kCmdApsVuskIntrCalibration = 53,
    kCmdApsVuskIntrCalibrationSet = 54,
    kCmdVuskEndStopCalibration = 55,
    kCmdVuskEndStopCalibrationSet = 56,
    kCmdDynamicVoltageEnable = 47,
    kCmdDynamicVoltageMargin = 48,
    kCmdPrepareToStop = 59,
    kCmdApsMotion = 60,
    kCmdOisMotion = 61,
    kCmdMoveToPosition = 62,
    kCmdPflDacFitGet = 63,
    kCmdRingingSet = 64,
    kCmdRingingGet = 65,
    kCmdRecover = 66,
    kCmdFocusPositionSet = 67,
    kCmdSuspend = 68,
    kCmdGravityOverride = 69,
    kCmdLast = 71,
  };
  static constexpr uint32_t kTraceCreated = 0x112, kTraceFrameInput = 0x113;

  CLensController(char const* name, CObject* parent, int priority, uint64_t value, unsigned long channels);
  ~CLensController() override;

  // The timer, the semaphores (six per channel, then the tick), the task.
  // 0, or 0xFFFFFFFF when a kernel object is missing.
  unsigned int Initialization(long const* extra, unsigned int count, unsigned int stack);
  void TearDownDrivers();

  // Posts a command and waits (all but 62): the handler's status.
  unsigned int Post(uint32_t id, unsigned long channel, void const* args, unsigned long length, void* reply = nullptr,
                    unsigned long replyLength = 0);
  unsigned int SetupLensDeviceByChannel(unsigned int channel, CAutoFocusDevice* af, COisDevice* ois,
                                        CImageSensor* sensor, void* captureFocusFsm);
  // The wide (channel 0) and tele (channel 1) modules' extrinsic
  // calibration, once both channels have drivers: a wide module with its
  // own record keeps it; a blank one takes the tele module's, and its
  // stabiliser calibration, read back from its sensor, goes to channel 0's
  // stabilisation device. 0 when the wide module ends with a record (its own or
  // the tele's), 1 when neither has one, a channel lacks a driver or
  // sensor, or the heap is short.
  unsigned int NVMDataExchange();
  unsigned int PropertyWrite(unsigned long channel, uint32_t id, uint32_t value);
  unsigned int PropertyRead(unsigned long channel, uint32_t id, uint32_t* value);
  unsigned int OisBoostModeSet(unsigned long channel, uint32_t mode);
  // The stabiliser's mode (above 9 refused with 1), target (1/256 um) and
  // raw drive; 0 and nothing done without a stabiliser.
  unsigned int OisModeSet(unsigned long channel, uint32_t mode);
  unsigned int OisModeGet(unsigned long channel, uint32_t* mode);
  unsigned int OisPositionSet(unsigned long channel, int32_t x, int32_t y);
  unsigned int OisActuatorSet(unsigned long channel, int16_t x, int16_t y);
  // The last step's position x, y and Hall readings (two i16 in the third
  // word); the stops (X upper, X lower, Y upper, Y lower). Left alone
  // without a stabiliser.
  unsigned int OisPositionGet(unsigned long channel, int32_t (*words)[3]);
  unsigned int OisEndstopGet(unsigned long channel, int32_t (*stops)[4]);
  // The stabiliser's raw drive (x, y), temperature, boost mode, bias and
  // active-preview limit; nothing done and the values left without one.
  unsigned int OisActuatorGet(unsigned long channel, int16_t (*raw)[2]);
  unsigned int OisTemperatureGet(unsigned long channel, int16_t* temperature);
  unsigned int OisBoostModeGet(unsigned long channel, uint32_t* mode);
  unsigned int OisAfeOn(unsigned long channel, bool on);
  unsigned int OisActivePreviewLimit(unsigned long channel, int32_t limit);
  // The focus actuator's PWM modes (stabiliser, focus) and its position
  // sensing's bias; nothing done without an actuator.
  unsigned int PWMModeSet(unsigned long channel, int8_t ois, int8_t focus);
  unsigned int ApsAfeOn(unsigned long channel, bool on);
  unsigned int LensTemperatureGet(unsigned long channel, int32_t* hundredths);
  // The channel's image sensor's fit of focus drive code against image
  // distance (three words); left alone without a lens driver or sensor.
  unsigned int PflDacFitGet(unsigned long channel, uint32_t (*words)[3]);
  // The focus servo: run mode (0-9), requested and in-use mode, target
  // (1/256 um, clamped), raw drive, object distance.
  unsigned int ApsModeSet(unsigned long channel, uint32_t mode);
  unsigned int ApsRequestedModeGet(unsigned long channel, uint32_t* mode);
  unsigned int ApsModeGet(unsigned long channel, uint32_t* mode);
  unsigned int ApsPositionSet(unsigned long channel, int32_t position);
  unsigned int ApsActuatorSet(unsigned long channel, int16_t raw);
  unsigned int ApsActuatorGet(unsigned long channel, int16_t* raw);
  // The focus servo's readback (nine words, `CLensCtrlApsDrv::sLCApsPosition`);
  // zeros without a servo.
  unsigned int ApsPositionGet(unsigned long channel, uint32_t words[9]);
  unsigned int ApsDistanceSet(unsigned long channel, int32_t distance);
  // The last step's object distance and optical focus position; the
  // actuator's focal length (16.16); a focus offset overwritten; the raw
  // offsets of a recalibration (W, E, temperature x 256, DAC, stabiliser
  // X, Y); the closed-loop search limits. Without a servo (or an actuator
  // that can) 0 and nothing done; the focal length and the offset and
  // limit commands answer 1 for an actuator without APS or GCOL, the raw
  // offsets for one without APS.
  unsigned int ApsDistanceGet(unsigned long channel, int32_t* distance, int32_t* optical);
  unsigned int ApsGetEFL(unsigned long channel, uint32_t* efl);
  unsigned int ApsFocusOffsetOverwrite(unsigned long channel, int32_t offset, bool flag);
  unsigned int ApsRawOffset(unsigned long channel, int16_t w, int16_t e, int16_t temperature256, int16_t dac,
                            int32_t oisX, int32_t oisY);
  unsigned int AFSearchLimitsSet(unsigned long channel, uint32_t nearLimit, uint32_t farLimit);
  // The host's recalibration record (command 36: its address and size):
  // read only where all of it lies in the memory shared with the host; 1
  // (nothing read) otherwise, 0 without a driver, else the driver's answer
  // on its first kRecalBytes bytes (the layouts end at 50).
  static constexpr size_t kRecalBytes = 64;
  unsigned int ApsReCalSet(unsigned long channel, void const* data, unsigned long size);
  // The offset estimation's 44-byte record set and read back, the 60-byte
  // start-up statistics, the offset correction scheme (1 without a
  // position system; a record shorter than its size is refused).
  unsigned int ApsOffsetEstCalibrationSet(unsigned long channel, uint8_t const (&record)[44]);
  unsigned int ApsOffsetEstCalibrationGet(unsigned long channel, uint8_t (*record)[44]);
  unsigned int ApsStartupCalibrationGet(unsigned long channel, uint8_t (*record)[60]);
  unsigned int ApsOffsetCorrectionSchemeSet(unsigned long channel, uint32_t scheme);
  // The field end-stop calibration: run (the 120-byte record back; on
  // channel 1 with channel 0's stabiliser position as the adjacent lens's;
  // the camera rails powered around it on chip 9), the host's record set
  // back, the end-stop clamping mode passed through and read.
  unsigned int ApsFieldCalibration(unsigned long channel, uint8_t (*record)[120]);
  unsigned int ApsFieldCalibrationSet(unsigned long channel, uint8_t const (&record)[120]);
  unsigned int APSClampingModeSet(unsigned long channel, uint32_t mode);
  unsigned int APSClampingModeGet(unsigned long channel, uint32_t* mode);
  // The focus actuator's plant identification: run (the 64-byte record
  // back) and the host's record taken back (nothing applied).
  unsigned int AfIdentCalibration(unsigned long channel, uint8_t (*record)[64]);
  unsigned int AfIdentCalibrationSet(unsigned long channel, uint8_t const (&record)[64]);
  // The stabilisation stage's plant identification and end stops: run
  // (the record back) and the host's record taken back (nothing applied).
  unsigned int VuskIdentCalibration(unsigned long channel, uint8_t (*record)[68]);
  unsigned int VuskIdentCalibrationSet(unsigned long channel, uint8_t const (&record)[68]);
  unsigned int ApsVuskIntrCalibration(unsigned long channel, uint8_t (*record)[84]);
  unsigned int ApsVuskIntrCalibrationSet(unsigned long channel, uint8_t const (&record)[84]);
  unsigned int VuskEndStopCalibration(unsigned long channel, uint8_t (*record)[60]);
  unsigned int VuskEndStopCalibrationSet(unsigned long channel, uint8_t const (&record)[60]);
  unsigned int DynamicVoltageEnable(bool on);
  unsigned int DynamicVoltageMarginSet(short volts256);
  unsigned int ChannelPrepareToStop(unsigned long channel);
  unsigned int ApsMotionProcessStart(unsigned long channel, bool on);
  unsigned int OisMotionProcessStart(unsigned long channel, bool on);
  unsigned int MoveToPosition(unsigned long channel, uint16_t position);
  unsigned int MoveToPosition(unsigned long channel, uint16_t position, uint16_t fraction);
  // A capture's focus move (the captures' lens mover while this controller
  // is the one installed).
  static unsigned int CaptureMove(void* context, unsigned long channel, uint16_t position, uint16_t fraction,
                                  bool withFraction);
  // Whether the controller has a driver for the channel (it parks that
  // channel's lens at the stop).
  static bool CaptureDrives(void* context, unsigned long channel);
  unsigned int EnableAFRingingControlSet(unsigned long channel, uint8_t on);
  unsigned int EnableAFRingingControlGet(unsigned long channel, uint8_t* on);
  unsigned int Recover(unsigned long channel);
  unsigned int FocusPositionSet(unsigned long channel, uint32_t tag, uint16_t position);
  unsigned int Suspend(unsigned long channel);
  unsigned int FocusGravityZOverride(unsigned long channel, uint8_t enable, short value);

  // SpecialFn(0, 0, 0, 2) posts command 70, (0, 0, 0, 1) command 71 (both
  // waited for); other arguments answer 0.
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  // Called at once (not posted), for channels 0-3: the adjacent lens's
  // stabiliser position (8 bytes) kept by the driver, and the driver's
  // lens position (0 without a driver or stabiliser).
  void SetAdjacentLensPosition(unsigned long channel, int32_t x, int32_t y);
  uint64_t GetLensPosition(unsigned long channel);
  // Called at once (not posted): a host metadata field of the channel's
  // driver on or off (13 OIS, 25 APS, 49-51 statistics, 56 reduced APS).
  void HostMetaDataEnable(unsigned long channel, uint32_t field, bool on);

  // The 1 kHz lens timer (rate in Hz, 0 = stopped).
  void LensCtrlStart(unsigned int rate);
  void LensCtrlStop();
  static void LensCtrlTimerISRCallBack(unsigned long count, void* context);
  // The sensor interface's interrupt of a channel: bit 2 readout sync,
  // bit 3 frame sync (both in one call: bit 2 first). Returns 1.
  static int SensorInterfaceISR(void* context, unsigned int status, eRivuInterruptSource source);
  void SensorInterrupt(unsigned long channel, unsigned int status);

  // State.
  CLensCtrlDrv* Driver(unsigned long channel) const { return channel < kChannels ? drv[channel] : nullptr; }
  CLensCtrlAfDrv* AfDriver(unsigned long channel) const { return channel < kChannels ? af[channel] : nullptr; }
  long Sema(unsigned long channel, eSema kind) const { return channel < kChannels ? semas[channel][kind] : 0; }
  long TickSema() const { return tickSema; }
  unsigned int TimerRate() const { return timerRate; }
  CISPTimer* Timer() const { return timer; }
  void TimerSet(CISPTimer* t) { timer = t; }
  unsigned long TickTraceCount() const { return tickTraceCount; }
  uint16_t StartedChannels() const { return startedChannels; }
  bool ChannelEnabled(unsigned long ch) const { return ch < kChannels && enabled[ch]; }
  // A channel's stop that waits for its lens's park to end.
  bool ChannelStopHeld(unsigned long ch) const { return ch < kChannels && heldStop[ch].held; }
  bool InBlank(unsigned long ch) const { return ch < kChannels && inBlank[ch]; }
  uint32_t ReadoutSyncs(unsigned long ch) const { return ch < kChannels ? blankCount[ch] : 0; }
  uint32_t MovesReplaced(unsigned long ch) const { return ch < kChannels ? pending[ch].replaced : 0; }
  uint32_t MovesTaken(unsigned long ch) const { return ch < kChannels ? pending[ch].taken : 0; }
  bool DynamicVoltageOn() const { return dvEnable != 0; }
  float DynamicVoltageMargin() const { return dvMargin; }
  int LastVoltageCode() const { return dvCode; }
  uint64_t Ticks() const { return ticks; }
  sDynamicVoltageModel const& Model() const { return dvModel; }
  uint32_t Platform() const { return platform; }
  // The platform (board word); its supply model is chosen by CommonInit.
  void PlatformSet(uint32_t id);

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long sema) override;
  // The capture's stabiliser messages on a channel's first pin: {u32 mode,
  // u8 enter}; enter non-zero switches the stabiliser to the mode for a
  // while, zero returns it. Shorter messages are ignored.
  void DataProcessor(unsigned long input, unsigned long length, void* data) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;
  virtual void CommonInit();
  virtual unsigned int InterruptSourceBase() const { return 1; }

 private:
  // The commands' table (lens_controller.cc): each id's case with the
  // shortest record it takes; an id without a case is unsupported (-1).
  friend class CLensCommands;
  unsigned long Command(CICCmdView& view);
  unsigned long PropertyWriteHandle(unsigned long ch, uint32_t id, uint32_t value);
  unsigned long PropertyReadHandle(unsigned long ch, uint32_t id, uint32_t* value);
  void FrameInput(unsigned long ch, unsigned long count, CBuffer** buffers);
  void Tick();
  void MoveTake(unsigned long ch);
  unsigned long SignalHandle(long sema);
  // A move of the channel's lens (a park, or the wake or move before it)
  // is under way and can end: its focus machine steps on its step timer
  // while the lens timer runs (which bounds the wait).
  bool LensInFlight(unsigned long ch) const;
  // The held stops whose park has ended (or waited its bound) go on.
  void HeldStopsVisit(bool tick);
  void ChannelStopFinish(unsigned long ch);
  unsigned long PostMove(unsigned long channel, uint16_t position, uint16_t second, uint8_t present);

  struct sPendingMove {
    uint8_t full;
    uint16_t position, second;
    uint8_t present;
    uint32_t replaced, taken;
  };

  uint64_t value;
  long resource = 0;  // serialises the posters
  long moveLock = 0;  // guards the pending moves
  CISPTimer* timer = nullptr;
  unsigned int timerRate = 0;
  CLensCtrlDrv* drv[kChannels] = {};
  CLensCtrlAfDrv* af[kChannels] = {};
  uint8_t enabled[kChannels] = {};
  uint8_t apsMotion[kChannels] = {}, oisMotion[kChannels] = {};
  uint8_t inBlank[kChannels] = {};
  uint32_t blankCount[kChannels] = {};
  uint64_t frameSyncTime[kChannels] = {}, readoutSyncTime[kChannels] = {};
  uint32_t interruptHandle[kChannels] = {};
  long semas[kChannels][kSemasPerChannel] = {};
  long tickSema = 0;
  uint16_t startedChannels = 0;
  // Command 62's pending move per channel, under `moveLock` (the capture's
  // task fills it, the lens task takes it).
  sPendingMove pending[kChannels] = {};
  long moveSema = 0;  // the tick-free wake of the task for a pending move
  // A channel's stop that came while its lens was still moving (parking):
  // it goes on (and its command is acknowledged) once the focus machine is
  // idle, or after kParkWaitTicks lens ticks.
  struct sHeldStop {
    uint8_t held;
    uint32_t ticks;
    sCIOObjectCmd* record;  // null for a stop nobody waits for
  } heldStop[kChannels] = {};
  // Dynamic voltage.
  uint8_t dvEnable = 0;
  float dvMargin = 0.0f;
  int dvCode = -1;
  sDynamicVoltageModel dvModel;
  uint64_t ticks = 0;
  uint32_t platform = 0;
  // The first ticks' trace.
  struct sTick {
    uint32_t zero;
    uint64_t time;
  } tickTrace[kTickTrace] = {};
  volatile unsigned long tickTraceCount = 0;
};

// The newest generation's lens controller, as its flow graph makes it
// (4 input pins a channel, no outputs, no pools): set up at once.
class CLensControllerWendo : public CLensController {
 public:
  CLensControllerWendo(char const* name, CObject* parent, int priority, uint64_t value = 96,
                       unsigned long channels = 4);
};
