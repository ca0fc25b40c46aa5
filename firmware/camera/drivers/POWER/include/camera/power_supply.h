// The camera power supplies: the supplies, shutdown pins and sensor-clock
// pins of up to four camera modules (0 WIDE, 1 TELE, 2 FCAM, 3 Ostrel),
// switched by one supply object whose task ("PowerSupplyDrvTask", fed by
// the pipe "PMUCmdPipe" of 8 messages) carries out every request in the
// order posted. `CPowerSupply::instance` is null on a board without a
// supply; callers check.
//
// Requests name a channel (0-3) and a rail (`ePowerRail`, 0-5, 5 = all of
// the channel's); the supplies switch device bits (0x01-0x08 the cameras,
// 0x10 rail 3 of camera 3, 0x20 the rail cameras 0 and 1 share, 0x40 the
// flash-time rail). A channel, rail or index out of range is refused with
// an "ERR:" line and nothing switched. `TurnOnPower`/`TurnOffPower` return
// 1 once their request is done; whether the hardware came up is what
// `IsPowerOn` says afterwards (a camera whose supply is shorted or whose
// bus stays stuck is left off).
#pragma once

#include <cstddef>
#include <cstdint>

#include "yomble/object.h"

struct sPowerRailInfo;
struct yombleMsg;
class CPipe;
class CSMBusController;

enum ePowerRail : uint32_t {
  ePowerRailSensor = 0,
  ePowerRailSensorAlt = 1,
  ePowerRailFocus = 2,
  ePowerRailStrobe = 3,
  ePowerRailFlash = 4,
  ePowerRailAll = 5,
};

enum ePowerOutputSrc : uint32_t {
  ePowerOutputLensDriver = 0,
  ePowerOutputOisBoost = 2,
  ePowerOutputSensor = 3,
};

// One configuration-script entry: argument (chip register, camera or board
// GPIO), value, command (0/1 chip write, 17 wait ms, 18 shutdown pin,
// 19 clock pin, 20 board GPIO, 255 end).
struct sConfigScript {
  uint16_t argument;
  uint8_t value;
  uint8_t command;
};
static_assert(sizeof(sConfigScript) == 4, "script entry");

// A rail description: {token, value} pairs ended by kEnd.
struct sPowerRailDescr {
  static constexpr uint32_t kEnd = 0xAA55FFFF;
  uint32_t token;
  uint32_t value;
};

class CPowerSupply : public CObject {
 public:
  static CPowerSupply* instance;
  static constexpr unsigned kChannels = 4, kRails = 5, kClients = 8, kTimeCodes = 32;
  static constexpr uint64_t kGpioBase = 0x22BAA4000ull;
  static constexpr uint64_t kOff = ~uint64_t{0};
  enum eCmd : uint32_t {
    kWaitHWReady = 0,
    kInit = 1,
    kReset = 2,
    kTurnOnPower = 3,
    kTurnOnDevicePower = 4,
    kTurnOffPower = 5,
    kTurnOffDevicePower = 6,
    kTurnOnAllRail = 7,
    kTurnOffSelRail = 8,
    kTurnOffAllRail = 9,
  };
  static constexpr uint32_t kWaitFlag = 0x8000;

  CPowerSupply(char const* name, CObject* parent, uint32_t driverId);
  ~CPowerSupply() override;

  // Requests (any task).
  int Init();
  int Reset();
  int WaitHWReady();
  int TurnOnAllRail();
  int TurnOffAllRail();
  int TurnOffSelRail(uint32_t mask, uint64_t count);
  int TurnOnPower(uint64_t channel, uint32_t rail);
  int TurnOffPower(uint64_t channel, uint32_t rail);
  int TurnOnDevicePower(uint32_t bitfield);
  int TurnOffDevicePower(uint32_t bitfield);

  // Direct (the caller's task).
  bool IsPowerOn(uint64_t channel, uint32_t rail) const;
  int RegisterDevice(CObject* device, uint64_t channel, uint32_t rail);
  uint64_t GetPowerOnTimeCode(uint32_t bit) const;
  // Until the task runs (at most 10 s); at once from then on.
  void WaitTaskReady();
  void Run();
  void PowerRailMapping(void const* descr, sPowerRailInfo* info) const;
  void ForceTurnOnPowerRail(bool on, sPowerRailDescr const* descr) const;
  uint32_t CameraPowerBitEnable() const { return cameraPowerBitEnable; }
  uint32_t DriverId() const { return driverId; }
  // Runs at most `count` entries, stopping at command 255 (0xFFFF: to the
  // end marker); an unknown command is logged and skipped. On the task.
  virtual void sendScript(uint32_t count, sConfigScript const* script);
  // Whether the last switch-on the task carried out came up whole.
  bool LastSwitchOnOk() const { return lastSwitchOnOk; }
  // The driver's state: 0 until initialised, 2 once the supply's chip is
  // initialised (ready), 1 after its outputs were switched off.
  uint32_t DriverState() const { return driverState; }

  virtual int Standby(bool on) = 0;
  virtual uint32_t ConvertPowerRailBitfields(uint64_t channel, uint32_t rail) const = 0;
  virtual int MeasurementsReadGet(void* measurements);
  virtual int GetState();
  virtual int GetBoardInfo(uint32_t* platformId, uint32_t* revision);
  virtual int MiscOutputSet(ePowerOutputSrc source, float, int p, unsigned long q);
  virtual int MiscOutputParamGet();
  virtual uint32_t ManualConversionRead(uint16_t channel, uint16_t);
  // The rail description of a channel's device of `kind` (0 the sensor,
  // 2 the focus actuator, 3 the projector) into `descr` for
  // PowerRailMapping; 0 when there is none. No supply of this system
  // describes one: the base logs "Not Supported" and answers 0.
  virtual int GetPowerRail(uint64_t channel, uint32_t kind, void const** descr);
  virtual uint32_t FaultStatusGet() { return 0; }
  int Info() const override;
  using CObject::Info;

  // The conversion both supply families share (rails 0-3 of each channel,
  // -1 for none; rail 4 the flash rail; 5 and empty entries the OR).
  static uint32_t ConvertWithTable(int32_t const table[kChannels][4], uint64_t channel, uint32_t rail);
  static int32_t const kRailTable[kChannels][4];

 protected:
  // Task side; the derived supplies switch.
  virtual void sendInit(uint32_t, void const*) {}
  virtual void readInit(uint32_t, uint16_t const*) {}
  virtual void deinit() {}
  virtual bool setCameraEnable(uint32_t, bool) { return true; }
  virtual void CmdInit(bool) {}
  virtual int CmdTurnOnPower(uint64_t channel, uint32_t rail);
  virtual void CmdTurnOffPower(uint64_t channel, uint32_t rail);
  virtual int CmdTurnOnAllRail();
  virtual void CmdTurnOffAllRail();
  virtual void CmdTurnOffSelRail(uint32_t mask, uint64_t count);
  // 1 when every camera in the bitfield came up, 0 when one was left off.
  virtual int CmdTurnOnDevicePower(uint32_t) { return 1; }
  virtual void CmdTurnOffDevicePower(uint32_t bitfield) = 0;
  virtual int SpecialFnSupply(int, uint64_t, uint64_t, uint64_t) { return 0; }

  // Finishes what is queued and ends the task (a derived supply's
  // destructor calls it before it switches its hardware off).
  void StopTask();
  // Script and pin helpers.
  virtual void ScriptChipWrite(uint16_t, uint8_t) {}
  // The name a script's error line starts with.
  virtual char const* ScriptOwner() const { return Name(); }
  void ShutdownPin(unsigned camera, uint32_t value) const;
  void ClockPin(unsigned camera, uint32_t value) const;
  uint32_t ShutdownPinRead(unsigned camera) const;
  // The time stamp of the supply's messages: seconds since the request
  // being carried out began (kernel ticks: the same from run to run, where
  // the time since boot depends on when the host asked).
  double Seconds() const;
  static void Trace(uint32_t id);
  bool On(unsigned bit) const { return (cameraPowerBitEnable >> bit) & 1; }
  void StampOn(uint32_t bitfield, uint32_t bits);
  void StampOff(uint32_t bitfield, uint32_t bits);
  void ChannelFlags(uint64_t channel, uint32_t rail, bool on);

  uint32_t driverId;
  CPipe* pipe = nullptr;
  long task = 0;
  long clients[kClients] = {};
  long ready = 0;
  uint64_t powerOnTimeCode[kTimeCodes];
  uint32_t cameraPowerBitEnable = 0;
  uint8_t railOn[kChannels][kRails] = {};
  CObject* devices[kChannels][kRails] = {};
  bool lastSwitchOnOk = true;
  uint32_t driverState = 0;
  uint64_t epoch = 0;

 private:
  static void TaskEntry();
  void Task();
  void Dispatch(yombleMsg const& msg);
  // Posts the request; with wait, on a free client semaphore, until done
  // or for at most 10 s (-1 then: the semaphore is owed its late signal).
  int Cmd(uint32_t code, uint64_t a, uint64_t b, bool wait);
  // Posts a request, waiting up to the same bound for room; 0 or -1.
  int Post(yombleMsg const& msg);
  // The client semaphores whose request was given up on: each is owed its
  // late signal and is not chosen until it has come.
  bool owed[kClients] = {};
};

// Probes buses 0-3 (bus 1 skipped on board 160) for a supply: the power
// chip's (its driver made and initialised) or, on the boards without the
// chip, the pin-only supply. Prints "PowerDiscoverSMB: %p, TS: %f" and,
// when none answers, "ERROR: Power Supply Driver not found!".
CPowerSupply* PowerDiscoverSMB(char const* name, CObject* parent);

