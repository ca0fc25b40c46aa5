// The supply of the boards whose camera rails come from the power chip at
// I2C address 0x40: initialisation, the fixed switch-on and switch-off
// orders of the chip's regulators with the cameras' shutdown and clock
// pins, the converter (camera 1's core-supply check, measurements) and the
// output levels of lens control and the sensors.
//
// Where the supply is stricter than a plain sequence: a chip register
// that cannot be written or read (a read is tried twice), camera 1's core
// supply below 0.85 V (a short) or the camera bus's clock line still low
// after camera 1 came up abort that camera's switch-on: an "ERR:" line and
// a trace, its rails switched off again, its device bit and rail flags
// left clear (IsPowerOn false); the request still returns 1 and the other
// cameras of the request come up.
#pragma once

#include <array>
#include <cstdint>

#include "camera/gpio_drivers.h"
#include "camera/power_supply.h"

class CSMBusController;

class CPowerSupplyTolvar : public CPowerSupply {
 public:
  static constexpr uint16_t kAddress = 0x40;
  static constexpr uint32_t kDriverId = 0x2462;
  static constexpr double kShortVolts = 0.85;

  // Reads the chip's identity (two bytes at 0x0360, 'B' first) on `bus`:
  // the supply made, initialised and returned, or null (the bus's error
  // count lowered by one) when nothing or another chip answers.
  static CPowerSupply* IsAttached(CSMBusController* bus, char const* name, CObject* parent);

  CPowerSupplyTolvar(char const* name, CObject* parent, CSMBusController* bus);
  ~CPowerSupplyTolvar() override;

  int Standby(bool) override { return 1; }
  uint32_t ConvertPowerRailBitfields(uint64_t channel, uint32_t rail) const override;
  uint32_t ManualConversionRead(uint16_t channel, uint16_t) override;
  int MeasurementsReadGet(void* measurements) override;
  int MiscOutputSet(ePowerOutputSrc source, float, int p, unsigned long q) override;
  int Info() const override;
  using CObject::Info;
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;

  // The chip's test-mode access code (a setting from the chip's
  // documentation; all zeros until set).
  static void TestModeCodeSet(std::array<uint8_t, 4> code) { testModeCode = code; }
  // Tests: the board the sequences are chosen for (the environment's by
  // default).
  void BoardIdSet(uint32_t board) { boardId = board; }
  uint8_t ReadOneByte(uint16_t reg);
  using CPowerSupply::Seconds;
  CGPIODriverTolvar& GpioDriver() { return gpio; }

 protected:
  void sendInit(uint32_t count, void const* entries) override;
  void readInit(uint32_t count, uint16_t const* registers) override;
  void deinit() override;
  bool setCameraEnable(uint32_t bitfield, bool) override { return (bitfield & 3) || bitfield == 0x7F; }
  void CmdInit(bool init) override;
  int CmdTurnOnDevicePower(uint32_t bitfield) override;
  void CmdTurnOffDevicePower(uint32_t bitfield) override;
  int SpecialFnSupply(int a, uint64_t b, uint64_t c, uint64_t d) override;
  void ScriptChipWrite(uint16_t reg, uint8_t value) override { W(reg, value); }
  char const* ScriptOwner() const override { return "Tolvar"; }

  // A chip register write followed by a trigger; a failure is remembered.
  void W(uint16_t reg, uint8_t value);
  static void Tick(int n);
  uint32_t Release() const;
  bool InP() const { return boardId == 164 || boardId == 194 || boardId == 195 || boardId == 196; }
  bool InQ() const { return boardId == 164 || boardId == 194 || boardId == 195; }
  // Camera 1's core supply: the mean of three conversions of channel 0x16.
  double CoreVolts();
  bool Abort(unsigned camera, char const* why, double volts);
  // CmdTurnOnDevicePower's cameras: true when switched on.
  bool WideOn(uint32_t bitfield, uint32_t release);
  bool TeleOn(uint32_t bitfield, uint32_t release);
  bool FrontOn(uint32_t bitfield, uint32_t release);

  // The camera-module supply dump (SpecialFn 2780): the Ostrel supplies'
  // converter channels through the chip's GPIO driver, the Ostrel camera's
  // shutdown and clock pins.
  virtual void OstrelDump();
  uint32_t OstrelClock() const;

  CSMBusController* bus;
  uint32_t boardId = 0;
  uint8_t strap = 0;
  bool busFault = false;
  // The chip's GPIO and converter driver ("GPIODrvTolvar"), the supply's
  // for its life.
  CGPIODriverTolvar gpio;

 private:
  static std::array<uint8_t, 4> testModeCode;
};
