// VelmorKavrenFirmware with its board's devices.
#include "sensorhub_image.h"

#include <atomic>
#include <cstring>

#include "image.h"
#include "sensorhub_layout.h"

namespace sensorhub {

SensorHubImage::SensorHubImage() : host::NimbraImage("VelmorKavrenFirmware", &kSensorHubConfig) {}

// The core is stopped here, in the derived destructor, because the devices its bus refers to are
// held by this class's members, which are destroyed as soon as this body ends.
SensorHubImage::~SensorHubImage() { Stop(); }

// Builds one set of devices for the machine. The bus is given plain references, so each block is
// also stored in a member that keeps it alive. The stores are atomic because WriteRegister and
// ReadRegister load the same members and may find them still null. The clock and schedule
// callbacks capture the machine's core by address, so the machine must outlive the devices.
void SensorHubImage::AttachDevices(nimbra_port::Machine& machine) {
  auto lines = std::make_shared<ForceWakeLines>();
  machine.bus().Attach(kForceWakeBase, *lines);
  std::atomic_store(&lines_, lines);
  auto pmgr = std::make_shared<PowerManagerBlock>();
  // Each domain's state register sits 4 bytes past the offset PowerDomainOffset gives for it.
  for (uint32_t i = 0; i < sizeof kPowerDomains / sizeof kPowerDomains[0]; ++i)
    pmgr->AddStateRegister(PowerDomainOffset(i) + 4);
  machine.bus().Attach(kPowerManagerBase, *pmgr);
  std::atomic_store(&pmgr_, pmgr);
  // The windows are kept in kAonWindows order, since ReadRegister pairs entry i with
  // kAonWindows[i]. They are held by pointer so that growing the vector does not move a device the
  // bus already refers to.
  auto windows = std::make_shared<std::vector<std::unique_ptr<soc::Device>>>();
  for (const RegisterWindow& w : kAonWindows) {
    windows->push_back(std::make_unique<soc::Device>("aon", w.size));
    machine.bus().Attach(w.base, *windows->back());
  }
  std::atomic_store(&windows_, windows);
  auto doorbells = std::make_shared<soc::Device>("camera doorbells", kCameraDoorbellPageSize);
  machine.bus().Attach(kCameraDoorbellPage, *doorbells);
  std::atomic_store(&doorbells_, doorbells);
  auto i2c = std::make_shared<I2cBus>([core = &machine.core()] { return core->Now(); });
  const uint8_t id[] = {0x5A, 0x17, 0x03, 0x01};
  // The four bytes land in registers 0x20 to 0x23 in array order: 0x5A at 0x20, 0x01 at 0x23.
  for (size_t i = 0; i < sizeof id; ++i) i2c->slave.registers()[0x20 + i] = id[i];
  i2c->block.AddSlave(kI2cSlave, &i2c->slave);
  // kChannelFactor below belongs to these OTP values; change one and the other has to be derived
  // again, or the scripted scans no longer give the intended distance.
  i2c->transceiver.LoadOtp(38, 2, 5, "HX0000000000A0001");
  // The board's scene: nothing for three scans, a target at 42.5 mm (X0
  // 2000) for six, then nothing. 0.00119449478 is the factor the driver
  // derives from this OTP for its channel 3.
  constexpr double kChannelFactor = 0.00119449478;
  for (int i = 0; i < 3; ++i) i2c->transceiver.scans.push_back(Vl62l0Model::Target(kChannelFactor, 0, 0));
  for (int i = 0; i < 6; ++i) i2c->transceiver.scans.push_back(Vl62l0Model::Target(kChannelFactor, 2000, 42.5));
  i2c->transceiver.scans.push_back(Vl62l0Model::Target(kChannelFactor, 0, 0));
  i2c->block.AddSlave(Vl62l0Model::kAddress7, &i2c->transceiver);
  // The transceiver counts its oscillator's cycles over the hub's trim
  // pulse only: no pulse, no cycles.
  i2c->transceiver.trim_pulse_us = 0;
  // The receiver holds a raw pointer into the same I2cBus object that owns the trim block, so the
  // two share one lifetime.
  i2c->trim.receiver = [t = &i2c->transceiver](double us) { t->TrimPulse(us); };
  machine.bus().Attach(kTrimPulseBase, i2c->trim);
  // The light on the two colour sensors (counts per cycle at gain 1: red,
  // green, blue, clear).
  const double room[4] = {0.1, 0.2, 0.05, 0.4}, shade[4] = {0.01, 0.02, 0.005, 0.04};
  for (int c = 0; c < 4; ++c) {
    // The second sensor sees a tenth of the first one's light in every channel, for example 0.1
    // against 0.01 for red.
    i2c->light.scene[c] = room[c];
    i2c->light2.scene[c] = shade[c];
  }
  i2c->block.AddSlave(Ct720Model::kAddress7First, &i2c->light);
  i2c->block.AddSlave(Ct720Model::kAddress7Second, &i2c->light2);
  i2c->charger.features[0x10] = {0x64, 0x00, 0x01};  // a status report
  // The shift drops the low bit of an address in 8-bit form, because slaves are added by their
  // 7-bit address.
  i2c->block.AddSlave(kWirelessCharger >> 1, &i2c->charger);
  i2c->block.irq().Connect(this, kI2cLine);
  machine.bus().Attach(kI2cBase, i2c->block);
  std::atomic_store(&i2c_, i2c);
  auto sensors = std::make_shared<SensorBus>([core = &machine.core()] { return core->Now(); });
  // The three chips share one trajectory so that their readings describe the same motion. It is
  // taken here, so it has to be set before the devices are attached.
  for (MotionScript* s : {&sensors->inertial.script, &sensors->magnetometer.script, &sensors->barometer.script})
    s->trajectory = trajectory_;
  sensors->block.AddSlave(kInertialChip, &sensors->inertial);
  sensors->block.AddSlave(kMagnetometer, &sensors->magnetometer);
  sensors->block.AddSlave(kBarometer, &sensors->barometer);
  sensors->block.irq().Connect(this, kSensorI2cLine);
  machine.bus().Attach(kSensorI2cBase, sensors->block);
  std::atomic_store(&sensors_, sensors);
  auto gpio = std::make_shared<GpioController>("gpio0");
  for (uint32_t g = 0; g < GpioController::kGroups; ++g) gpio->irq(g).Connect(this, kGpioFirstLine + g);
  machine.bus().Attach(kGpioBase, *gpio);
  // The charger and the light sensors signal through GPIO pins rather than interrupt lines of
  // their own. Their callbacks hold a raw pointer to the controller, which gpio_ keeps alive.
  i2c->charger.line = [g = gpio.get()](bool level) { g->SetInput(kWirelessChargerPin, level); };
  const auto schedule = [core = &machine.core()](uint64_t t, std::function<void()> event) {
    core->ScheduleAt(t, std::move(event));
  };
  i2c->light.ConnectLine(schedule, [g = gpio.get()](bool level) { g->SetInput(kAlsPin, level); });
  i2c->light2.ConnectLine(schedule, [g = gpio.get()](bool level) { g->SetInput(kAls2Pin, level); });
  std::atomic_store(&gpio_, gpio);
  auto baseband = std::make_shared<BasebandUart>();
  baseband->irq().Connect(this, kBasebandUartLine);
  machine.bus().Attach(kBasebandUartBase, *baseband);
  auto shim = std::make_shared<DmaShimBlock>();
  shim->error_irq().Connect(this, kBasebandShimErrorLine);
  shim->tx_irq().Connect(this, kBasebandShimTxLine);
  shim->rx_irq().Connect(this, kBasebandShimRxLine);
  machine.bus().Attach(kBasebandShimBase, *shim);
  // The UART gets a raw pointer to the shim, so baseband_shim_ must hold the shim for as long as
  // the UART may use it.
  baseband->ConnectShim(shim.get(), kBasebandShimBank);
  baseband->UseWakeLine([g = gpio.get()](bool level) { g->SetInput(kBasebandWakePin, level); });
  std::atomic_store(&baseband_shim_, shim);
  // The register-sequence engines (no target on their channels).
  auto engines = std::make_shared<std::vector<std::unique_ptr<ScmEngine>>>();
  for (uint32_t e = 0; e < kScmEngines; ++e) {
    engines->push_back(std::make_unique<ScmEngine>(
        [bus = &machine.bus()](uint64_t physical, uint64_t size) {
          // Turns a physical range into a host pointer, and gives null while the bus has no memory
          // attached.
          return bus->memory() != nullptr ? bus->memory()->HostAddress(physical, size) : nullptr;
        },
        [core = &machine.core()] { return core->Now(); },
        [core = &machine.core()](uint64_t t, std::function<void()> event) { core->ScheduleAt(t, std::move(event)); }));
    ScmEngine& engine = *engines->back();
    // Engines take four consecutive lines and a 0x1000-byte stride each: engine 2 uses
    // kScmFirstLine + 8 to + 11 and registers at kScmBase + 0x2000.
    const unsigned line = kScmFirstLine + 4 * e;
    engine.type1_irq().Connect(this, line);
    engine.type0_irq().Connect(this, line + 1);
    engine.error_irq().Connect(this, line + 2);
    engine.companion_irq().Connect(this, line + 3);
    machine.bus().Attach(kScmBase + 0x1000 * e, engine);
  }
  std::atomic_store(&engines_, engines);
  std::atomic_store(&baseband_, baseband);
  auto touch = std::make_shared<TouchControllerModel>();
  touch->irq().Connect(this, kTouchUartLine);
  machine.bus().Attach(kTouchUartBase, *touch);
  std::atomic_store(&touch_, touch);
  auto audio = std::make_shared<AudioBoard>([core = &machine.core()] { return core->Now(); });
  audio->shim.script = &BoardMicrophones;
  audio->Attach(machine.bus());
  std::atomic_store(&audio_, audio);
}

// Host writes that act on the simulated board come first, then GPIO input levels, then the base
// class. A board control written before its device exists is dropped and still reports kOk.
host::LinkStatus SensorHubImage::WriteRegister(uint64_t address, uint32_t value) {
  if (address == kWalkRegister) {
    std::shared_ptr<SensorBus> sensors = std::atomic_load(&sensors_);
    if (sensors == nullptr) return host::LinkStatus::kOk;
    MotionScript& m = sensors->inertial.script;
    // The value is in thousandths, so 250 gives 0.25. The start time is the sensor clock in
    // seconds at 24 MHz: 48,000,000 ticks is 2.0 s. Writing 0 clears both.
    m.walk_g = value / 1000.0;
    m.walk_from_s = value != 0 ? double(sensors->clock()) / 24e6 : 0.0;
    return host::LinkStatus::kOk;
  }
  if (address == kTapRegister) {
    // The upper half is the first coordinate and the lower half the second: 0x00640032 becomes
    // Tap(100, 50).
    if (std::shared_ptr<TouchControllerModel> touch = std::atomic_load(&touch_))
      touch->Tap(uint16_t(value >> 16), uint16_t(value));
    return host::LinkStatus::kOk;
  }
  if (address == kChargerEventRegister) {
    std::shared_ptr<I2cBus> i2c = std::atomic_load(&i2c_);
    if (i2c == nullptr) return host::LinkStatus::kOk;
    // A charger event of 15 bytes: {0xA0, kind, u32 code, 0, u32 value, 0...}.
    std::vector<uint8_t> r(15, 0);
    // The written word packs three fields: bits 8-15 the kind, bits 0-7 the code, bits 16-31 the
    // value. 0x01F40203 gives kind 2, code 3 and value 500, stored from r[7] as F4 01 00 00 on a
    // little-endian host.
    r[0] = 0xA0;
    r[1] = uint8_t(value >> 8);
    r[2] = uint8_t(value);
    const uint32_t v = value >> 16;
    std::memcpy(&r[7], &v, 4);
    i2c->charger.SendInput(std::move(r));
    return host::LinkStatus::kOk;
  }
  if (address == kTrajectoryRegister) {
    std::shared_ptr<SensorBus> sensors = std::atomic_load(&sensors_);
    if (sensors == nullptr) return host::LinkStatus::kOk;
    // The clock is read once so that the three scripts start at the same instant. The written
    // value is ignored, and another write restarts the trajectory from the new time.
    const double now = double(sensors->clock()) / 24e6;
    for (MotionScript* s : {&sensors->inertial.script, &sensors->magnetometer.script, &sensors->barometer.script})
      s->trajectory_from_s = now;
    return host::LinkStatus::kOk;
  }
  if (address == kCompassFaultRegister) {
    if (std::shared_ptr<SensorBus> sensors = std::atomic_load(&sensors_)) sensors->magnetometer.CorruptFrames(0x7F, value);
    return host::LinkStatus::kOk;
  }
  if (address == kTurnRegister) {
    std::shared_ptr<SensorBus> sensors = std::atomic_load(&sensors_);
    // The cast keeps the sign, so a turn can go either way: 0xFFFFD8F0 is -10000 and gives -10.0
    // degrees per second.
    if (sensors != nullptr) sensors->inertial.script.rate_dps = static_cast<int32_t>(value) / 1000.0;
    return host::LinkStatus::kOk;
  }
  std::shared_ptr<GpioController> gpio = std::atomic_load(&gpio_);
  // Each pin has one 32-bit register, so offset 20 is pin 5 and a nonzero value drives it high.
  // Unaligned or out-of-range addresses go to the base class, as does everything reaching this
  // point before the controller exists.
  if (gpio == nullptr || address < kGpioInputRegister || address >= kGpioInputRegister + 4 * GpioController::kPins ||
      address % 4 != 0)
    return NimbraImage::WriteRegister(address, value);
  gpio->SetInput(uint32_t((address - kGpioInputRegister) / 4), value != 0);
  return host::LinkStatus::kOk;
}

// Tries each device in turn and leaves the rest to the base class. A match needs an aligned
// address whose whole 4-byte word lies inside the block, so the last one accepted is base + size -
// 4. The local shared pointer keeps the device alive during the read even if the member is
// replaced meanwhile.
host::LinkStatus SensorHubImage::ReadRegister(uint64_t address, uint32_t* value) {
  if (std::shared_ptr<std::vector<std::unique_ptr<soc::Device>>> windows = std::atomic_load(&windows_)) {
    for (size_t i = 0; i < windows->size(); ++i) {
      if (address >= kAonWindows[i].base && address + 4 <= kAonWindows[i].base + kAonWindows[i].size && address % 4 == 0) {
        *value = (*windows)[i]->Peek<uint32_t>(address - kAonWindows[i].base);
        return host::LinkStatus::kOk;
      }
    }
  }
  if (std::shared_ptr<soc::Device> bells = std::atomic_load(&doorbells_);
      bells != nullptr && address >= kCameraDoorbellPage && address + 4 <= kCameraDoorbellPage + kCameraDoorbellPageSize &&
      address % 4 == 0) {
    *value = bells->Peek<uint32_t>(address - kCameraDoorbellPage);
    return host::LinkStatus::kOk;
  }
  if (std::shared_ptr<PowerManagerBlock> pmgr = std::atomic_load(&pmgr_);
      pmgr != nullptr && address >= kPowerManagerBase && address + 4 <= kPowerManagerBase + PowerManagerBlock::kSize &&
      address % 4 == 0) {
    *value = pmgr->Peek<uint32_t>(address - kPowerManagerBase);
    return host::LinkStatus::kOk;
  }
  // The first GPIO controller's pin configuration registers.
  if (std::shared_ptr<GpioController> gpio = std::atomic_load(&gpio_);
      gpio != nullptr && address >= kGpioBase && address + 4 <= kGpioBase + 4 * GpioController::kPins && address % 4 == 0) {
    *value = gpio->Config(uint32_t((address - kGpioBase) / 4));
    return host::LinkStatus::kOk;
  }
  std::shared_ptr<ForceWakeLines> lines = std::atomic_load(&lines_);
  // The test is inverted compared with those above: whatever is not a force-wake word goes to the
  // base class.
  if (lines == nullptr || address < kForceWakeBase || address + 4 > kForceWakeBase + ForceWakeLines::kSize ||
      address % 4 != 0)
    return NimbraImage::ReadRegister(address, value);
  *value = lines->Peek<uint32_t>(address - kForceWakeBase);
  return host::LinkStatus::kOk;
}

}  // namespace sensorhub
