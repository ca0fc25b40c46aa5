/*
 * Plays a sensor that comes up in steps: a 1 at 0x1103 starts it, then a 1 at 0x1113 boots it.
 * With a uid provisioned, the boot also needs the 64-byte key block written beforehand. A reset
 * drops the boot state and a partly sent key but keeps the uid and fuse. The reset line at the end
 * records each value written and runs its callback on 0.
 */
#include "camera_devices/lpdp_boot_sensor.h"

#include <algorithm>

namespace camdev {

LpdpBootSensor::LpdpBootSensor(uint8_t chipHigh, uint8_t chipLow, uint8_t revision, uint8_t fuse, Uid uid)
    : LinkSensor(static_cast<uint16_t>(chipHigh << 8 | chipLow), revision) {
  Set(0xFFC7, chipHigh);
  Set(0xFFC8, chipLow);
  Set(0xFFCE, revision);
  for (uint32_t k = 0; k < uid.size(); ++k) Set(0x1310 + k, uid[k]);
  Set(0x1303, fuse);
  Set(0xE001, 1);
  StateClear();
}

bool LpdpBootSensor::Provisioned() const {
  for (uint32_t k = 0; k < 16; ++k)
    if (Get(0x1310 + k)) return true;
  return false;
}

void LpdpBootSensor::StateClear() {
  booted_ = started_ = false;
  key_.clear();
  Set(0x1307, 0);
  Set(0x1332, 0);
  Set(0x1333, 0);
  for (uint32_t k = 0; k < 128; ++k) Set(0x1380 + k, 0);
}

void LpdpBootSensor::HardReset() {
  ++resets_;
  StateClear();
}

void LpdpBootSensor::OnWrite(uint32_t reg, uint8_t value) {
  if (reg >= 0x1240 && reg <= 0x127F) {
    // The key block is taken in order; a byte out of place starts it over.
    if (reg - 0x1240 != key_.size()) key_.clear();
    // With 3 bytes held, 0x1243 appends the fourth. A write to 0x1245 empties the block and is
    // itself dropped, while 0x1240 begins a new one.
    if (reg - 0x1240 == key_.size()) key_.push_back(value);
    return;
  }
  if (reg == 0x1103) {
    started_ = value == 1;
    return;
  }
  if (reg == 0x1113 && value == 1 && started_ && !booted_ && !never_) {
    bool const provisioned = Provisioned();
    // The size is tested first, so a short key is refused before any byte is compared. Without a
    // uid no key is looked at.
    if (provisioned && (key_.size() != 64 || !std::equal(key_.begin(), key_.end(), expected_.begin()))) return;
    booted_ = true;
    ++boots_;
    Set(0x1307, 0x02);
    Set(0x1332, 0x02);
    Set(0x1333, provisioned ? 0x13 : 0x10);
    if (provisioned)
      for (uint32_t k = 0; k < 128; ++k) Set(0x1380 + k, public_[k]);
    return;
  }
  if (reg == 0xE000 && value == 1) {
    uint32_t const page = Get(0xE002);
    // Page 2 shows image bytes 128 to 191.
    for (uint32_t k = 0; k < 64; ++k) Set(0xE004 + k, ImageByte(page * 64 + k));
    return;
  }
  if (reg == 0xE002) {
    for (uint32_t k = 0; k < 64; ++k) Set(0xE004 + k, ImageByte(Get(0xE002) * 64 + k));
    return;
  }
  LinkSensor::OnWrite(reg, value);
}

SensorResetLine::SensorResetLine(std::function<void()> onReset)
    : soc::Device("sensor-reset", 4), onReset_(std::move(onReset)) {
  OnWrite(0, [this](soc::Access& a) {
    auto const v = static_cast<uint32_t>(a.Value());
    values_.push_back(v);
    Store(a);
    if (v == 0 && onReset_) onReset_();
  });
}

SensorResetLine::~SensorResetLine() = default;

}  // namespace camdev
