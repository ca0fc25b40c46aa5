// The closed-loop focus actuator ROHM64303: registers at 0x0C (16-bit,
// most significant byte first; register 0 answers {0, 3}), the sensor
// block at 0x0D (3 bytes, or 5 every 1000th read: sensors West and East
// as 12-bit two's complement). Its position comes from interpolation
// tables built from the calibration record's West and East blocks; a
// reading outside a table takes the table's end value.
#pragma once

#include <cstdint>

#include "camera/auto_focus_device.h"
#include "camera/focus_sensor_curves.h"
#include "camera/nvm_records.h"

struct sCImageSensorInfo;
class CSMBusController;

class CAutoFocusROHM64303 : public CAutoFocusDevice {
 public:
  static constexpr uint8_t kRegs = 0x0C, kSensor = 0x0D;
  static constexpr uint32_t kId = 0x64303;
  static constexpr uint32_t kParkDelayNs = 33333000;
  static constexpr uint16_t kRestCode = 1024;
  static constexpr int kReadings = 411, kCorrections = 28;

  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusROHM64303(char const* name, CObject* parent, CSMBusController* bus, unsigned long address);
  ~CAutoFocusROHM64303() override;

  uint32_t IDGet() const override { return kId; }
  using CAutoFocusDevice::Info;
  // The base's lines, the two blocks' calibration words, then the drive,
  // limits, gravity and revision.
  int Info() const override;
  int Reset() override;
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  // Host limits doubled (0 gives 1, the top held at 2046); refused (old
  // limits kept, LimitsStatus() 1) when min > max.
  void FocusLimitsSet(uint16_t min, uint16_t max) override;
  void FocusLimitsGet(uint16_t* min, uint16_t* max) override;
  void NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) override;
  uint16_t NativeDacUnitsGet() override { return 11; }
  uint32_t SettlingTimeGet() override { return 30000; }
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return kParkDelayNs; }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return kParkDelayNs; }
  int UpdateZGravity(float g, bool move) override;
  int FocusEnable(bool enable, uint16_t dac) override;
  void SoftwareSlewRateControl(uint16_t) override {}
  int LimitsStatus() const { return limitsStatus; }

  void ApsGetRawSensorMeasurement(short* a, short* b, int* coil, bool read) override;
  void APSGetLastDriveValue(int* v) override { if (v) *v = lastDrive; }
  void APSGetPosition(int* z, int, int, float, bool) override;
  void APSTriggerPositionRead() override;
  void OisSemaphoreSet(long sema) override { semaphore = sema; }
  void APSCalibrationDataSet(sApsCalData const* cal) override;

  uint16_t RevisionGet() const { return revision; }
  uint16_t TargetGet() const { return targetDAC; }
  uint16_t GravityLowerGet() const { return gravityLower; }
  uint16_t GravityUpperGet() const { return gravityUpper; }
  // One table value: F of a block at reading x, G at position z.
  double ReadingTable(int block, double x) const;
  double CorrectionTable(int block, double z) const;

 private:
  int DriveWrite(uint16_t code);
  double BlockPosition(int block, short reading) const;

  uint16_t revision = 0;
  uint16_t targetDAC = kRestCode;
  uint16_t gravityLower = 0, gravityUpper = 0x7FF;
  float gravityNow = -1.0f;
  bool focusEnabled = true;
  uint16_t fixedDAC = kRestCode;
  int32_t lastDrive = 0;
  uint16_t reads = 0;
  int tracker = 0;
  int limitsStatus = 0;
  int16_t words[2][20] = {};  // West, East: C0..C5, -, A1..A5, -, k1..k5, o2, o1
  // Readings beyond a table take its end value.
  focus_common::SensorCurves curves[2] = {focus_common::SensorCurves(true), focus_common::SensorCurves(true)};
  uint8_t block[5] = {};
  uint8_t drive[2] = {};  // queued writes send from here
  long semaphore = 0;
};
