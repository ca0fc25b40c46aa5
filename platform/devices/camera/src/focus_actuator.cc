/*
 * Turns register writes into a timed log of lens codes. Standby forces the code to 0 while the
 * last one written is remembered, and leaving standby restores it as a new move. The constructor
 * presets its registers before hooking OnWrite, so the presets leave no log entries.
 */
#include "camera_devices/focus_actuator.h"

namespace camdev {

FocusActuator::FocusActuator(std::function<uint64_t()> clock) : I2cRegisterSlave(1), clock_(std::move(clock)) {
  Set(kIdentity, kIdentityValue);
  Set(kControl, kStandbyBit);
  OnRegisterWrite([this](uint32_t reg, uint8_t value) { OnWrite(reg, value); });
}

FocusActuator::~FocusActuator() = default;

void FocusActuator::OnWrite(uint32_t reg, uint8_t value) {
  std::lock_guard lock(mutex_);
  uint64_t const now = clock_ ? clock_() : 0;
  if (reg == kCodeHigh) {
    high_ = value;
  } else if (reg == kCodeLow) {
    // The low byte commits the pair, so the high byte has to come first: 0x01 then 0x2C gives 300.
    lastCode_ = (static_cast<uint32_t>(high_) << 8) | value;
    if (!standby_ && lastCode_ != code_) {
      code_ = lastCode_;
      moves_.push_back({now, code_});
    }
  } else if (reg == kControl) {
    bool const standby = (value & kStandbyBit) != 0;
    if (standby == standby_) return;
    standby_ = standby;
    standbyChanges_.push_back(standby);
    uint32_t const rest = standby ? 0 : lastCode_;
    if (rest != code_) {
      code_ = rest;
      moves_.push_back({now, code_});
    }
  }
}

uint32_t FocusActuator::Code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

bool FocusActuator::Standby() const {
  std::lock_guard lock(mutex_);
  return standby_;
}

std::vector<FocusActuator::Move> FocusActuator::Moves() const {
  std::lock_guard lock(mutex_);
  return moves_;
}

std::vector<bool> FocusActuator::StandbyChanges() const {
  std::lock_guard lock(mutex_);
  return standbyChanges_;
}

}  // namespace camdev
