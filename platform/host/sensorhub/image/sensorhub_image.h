// VelmorKavrenFirmware on a Nimbra machine whose bus also carries the
// hub's force-wake lines; the host reads a line's register (its level,
// and the counts of its assertions and releases) as a host register.
#pragma once

#include <memory>
#include <vector>

#include "host/nimbra_image.h"
#include "nimbra_port/machine.h"
#include "sensorhub/audio_board.h"
#include "sensorhub/baseband_uart.h"
#include "sensorhub/force_wake.h"
#include "sensorhub/gpio.h"
#include "sensorhub/i2c.h"
#include "sensorhub/motion_sensors.h"
#include "sensorhub/power_manager.h"
#include "sensorhub/pressure_sensor.h"
#include "sensorhub/scm.h"
#include "sensorhub/prox_transceiver.h"
#include "sensorhub/trim_pulse.h"
#include "sensorhub/ct720.h"
#include "sensorhub/wireless_charger.h"
#include "sensorhub/touch_controller.h"

namespace sensorhub {

class SensorHubImage : public host::NimbraImage {
 public:
  SensorHubImage();
  ~SensorHubImage() override;

  // Also the camera side's doorbell registers (kCameraDoorbellPage).
  host::LinkStatus ReadRegister(uint64_t address, uint32_t* value) override;
  // kGpioInputRegister + 4 n: pin n's input level.
  host::LinkStatus WriteRegister(uint64_t address, uint32_t value) override;
  // The motion the chips play once the host starts it (kTrajectoryRegister)
  // instead of their script (set before the machine starts).
  void SetTrajectory(std::shared_ptr<const MotionTrajectory> trajectory) { trajectory_ = std::move(trajectory); }

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override;

 private:
  std::shared_ptr<const MotionTrajectory> trajectory_;
  std::shared_ptr<ForceWakeLines> lines_;
  std::shared_ptr<PowerManagerBlock> pmgr_;
  // The always-on register windows, plain registers.
  std::shared_ptr<std::vector<std::unique_ptr<soc::Device>>> windows_;
  // The camera side's doorbell page: plain registers holding the last
  // value each doorbell was rung with.
  std::shared_ptr<soc::Device> doorbells_;
  // Bus 0's I2C block, its register slave and the proximity transceiver
  // (one set per machine), on the machine's clock.
  struct I2cBus {
    explicit I2cBus(ModelClock clock) : transceiver(clock), trim(clock), light(clock), light2(clock) {}
    I2cBlock block{"i2c0"};
    I2cRegisterSlave slave;
    Vl62l0Model transceiver;
    TrimPulseGenerator trim;  // its line drives the transceiver's trim input
    Ct720Model light, light2;  // "als" and "als2"
    WirelessChargerModel charger;
  };
  std::shared_ptr<I2cBus> i2c_;
  // Bus 1's I2C block and the motion sensors on it, on the machine's clock.
  struct SensorBus {
    explicit SensorBus(ModelClock clock) : clock(clock), inertial(clock), magnetometer(clock), barometer(clock) {}
    ModelClock clock;
    I2cBlock block{"i2c1"};
    Bmi262Model inertial;
    Hscdtd602aModel magnetometer;
    Bmp284Model barometer;
  };
  std::shared_ptr<SensorBus> sensors_;
  std::shared_ptr<GpioController> gpio_;
  std::shared_ptr<std::vector<std::unique_ptr<ScmEngine>>> engines_;
  std::shared_ptr<DmaShimBlock> baseband_shim_;  // before the port, which points at it
  std::shared_ptr<BasebandUart> baseband_;
  std::shared_ptr<TouchControllerModel> touch_;
  // The always-on audio hardware, its microphones playing BoardMicrophones.
  std::shared_ptr<AudioBoard> audio_;
};

}  // namespace sensorhub
