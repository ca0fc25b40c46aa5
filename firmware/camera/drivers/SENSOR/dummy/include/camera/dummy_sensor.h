// The dummy sensors, for a channel that runs without a sensor: the
// placeholder `CImageSensorDummy` answers every query from a fixed table
// and accepts every update without bus traffic; the simulation core
// `CImageSensorDummyCore` ("fakeSensorCore", made by the base of every
// sensor built for simulation) times frames on the kernel's clock with a
// task and a one-shot timer, signalling the capture filter's start-of-frame
// semaphore and, frame period - 3 ms later, its two end-of-frame
// semaphores, then 3 ms of blanking.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"
#include "rtxc/rtxc.h"

// What the two dummies share: the chip number, the three-row table (they
// differ in row 0's output size), the fixed answers.
class CImageSensorDummyBase : public CImageSensor {
 public:
  static constexpr uint16_t kChipNumber = 0xBEEF;
  static constexpr unsigned long kConfigs = 3;

  uint32_t IDGet() const override { return kChipNumber; }
  uint32_t ConfigSet(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  uint32_t ExposureUpdate(uint32_t) override { return 0; }
  uint32_t ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
  // A gain below 1.0 counts as 1.0 (code 0).
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t DigitalGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t FrameRateSet(uint16_t) override { return 0; }
  uint32_t TotalVSizeSet(uint32_t) override { return 0; }
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 0; }
  void OutputSizeSet(uint16_t, uint16_t) override {}
  void StartPositionSet(uint16_t, uint16_t) override {}

 protected:
  CImageSensorDummyBase(char const* name, CObject* parent, bool fake, sCImageSensorConfig const* table);

 private:
  sCImageSensorConfig const* table_;
};

class CImageSensorDummy : public CImageSensorDummyBase {
 public:
  // The placeholder is built for simulation: its base makes its core.
  CImageSensorDummy(char const* name, CObject* parent);
  // The simulation probe: a placeholder for a module description marked
  // simulated that names 0xBEEF (or no chip) when 0xBEEF is asked for;
  // null otherwise. It has no bus: the bus given is not used.
  static CImageSensor* IsFakeAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sSensorModuleDeviceData const* module, uint8_t moduleConfig, uint32_t sensorId);
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override;
};

class CImageSensorDummyCore : public CImageSensorDummyBase {
 public:
  static constexpr int kPriority = 120;
  static constexpr unsigned long kStack = 1024;
  static constexpr int kBlankingMs = 3;
  static constexpr int kFirstFrameMs = 5;
  static constexpr int kStopWaitMs = 30;

  // A core with its semaphore, timer, signal and task, or null (with an
  // "ERR:" line) when a kernel pool has none left.
  static CImageSensorDummyCore* Create(char const* name, CObject* parent);
  ~CImageSensorDummyCore() override;

  uint32_t StreamingStart() override;
  // Stops the timer, waits 30 ms, then closes an open frame (both
  // end-of-frame semaphores once); in blanking it signals nothing.
  uint32_t StreamingStop() override;
  void AttachSema(long sof, long eof1, long eof2) override;
  uint32_t Phase() const { return phase_; }

 private:
  CImageSensorDummyCore(char const* name, CObject* parent);
  bool Acquire();
  static void TaskEntry();
  void Task();
  void Step();
  void Signal(long sema) const;

  SEMA sema_ = 0;
  _clkblk* timer_ = nullptr;
  bool signal_ = false;
  TASK task_ = 0;
  long sof_ = 0, eof1_ = 0, eof2_ = 0;
  uint32_t phase_ = 0;
};
