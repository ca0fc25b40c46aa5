// A serial-link sensor whose processor is booted over I2C before use (the
// IMX414 and IMX514 family), on top of `LinkSensor` (its auxiliary channel
// at 0x05E0): the identity at 0xFFC7-0xFFCE (chip bytes, revision at
// 0xFFCE), the fuse type at 0x1303, the 16-byte unique id at 0x1310 (all
// zero: not provisioned), the frame counter at 0x0018, the calibration
// memory through 0xE000 (read request), 0xE001 (ready), 0xE002 (page) and
// 64 bytes at 0xE004, and the boot state read back at 0x1303, 0x1307,
// 0x130B, 0x1337 and 0x1330-0x1333.
//
// Boot: the start pairs 0x1103 = 1 then 0x1113 = 1 start the processor.
// A sensor that is not provisioned is then booted (0x1307 bit 1, 0x1332
// bit 1, 0x1333 bit 4); a provisioned one only when the 64 key bytes
// (0x1240-0x127F) arrived whole since the last reset and are the key it
// was given, and then also shows 0x1333 bits 0 and 1 and offers its public
// key at 0x1380-0x13FF. A reset (`HardReset`, the test wiring it to the
// sensor-reset line) forgets the boot.
//
// Test side: the key bytes received, a sensor that never boots, the
// number of boots.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "camera_devices/link_sensor.h"
#include "soc/device.h"

namespace camdev {

class LpdpBootSensor : public LinkSensor {
 public:
  using Key = std::array<uint8_t, 64>;
  using Uid = std::array<uint8_t, 16>;
  // `chipHigh` / `chipLow` the identity bytes (0x04 0x14 for the IMX414).
  LpdpBootSensor(uint8_t chipHigh, uint8_t chipLow, uint8_t revision, uint8_t fuse = 8, Uid uid = {});

  bool Provisioned() const;
  // The key a provisioned sensor boots with, and the public key it offers.
  void ExpectKey(Key const& key) { expected_ = key; }
  void PublicKey(std::array<uint8_t, 128> const& key) { public_ = key; }
  void NeverBoots(bool never) { never_ = never; }
  void HardReset();
  bool Booted() const { return booted_; }
  uint32_t Boots() const { return boots_; }
  uint32_t Resets() const { return resets_; }
  // The key bytes written since the last reset (64 once whole).
  std::vector<uint8_t> const& KeyReceived() const { return key_; }

 protected:
  void OnWrite(uint32_t reg, uint8_t value) override;

 private:
  void StateClear();

  Key expected_{};
  std::array<uint8_t, 128> public_{};
  std::vector<uint8_t> key_;
  std::vector<uint8_t> nvm_;
  bool never_ = false, booted_ = false, started_ = false;
  uint32_t boots_ = 0, resets_ = 0;
};

// A sensor's reset line as a 32-bit word of the sensor-reset block: 0
// holds the sensor in reset (`onReset` runs), 0x41 lets it run. Test side:
// every value written, in order.
class SensorResetLine : public soc::Device {
 public:
  explicit SensorResetLine(std::function<void()> onReset);
  ~SensorResetLine() override;
  std::vector<uint32_t> const& Values() const { return values_; }

 private:
  std::function<void()> onReset_;
  std::vector<uint32_t> values_;
};

}  // namespace camdev
