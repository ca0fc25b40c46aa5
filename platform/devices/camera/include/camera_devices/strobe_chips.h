// The camera's light-source chips on the ISP's I2C buses: the two LED
// flash chips, the flood and dot projector chip with its capacitance and
// temperature companions, and the time-of-flight laser driver.
//
// Every model is a register file behind an 8-bit (or 16-bit) register
// pointer sent first in a message; reads give the registers from the
// pointer on. The test side scripts the chip (registers, faults, refused
// addresses, temperatures, one-time-programmable maps) and reads back what
// the driver wrote and every firing the chip saw.
//
// The referee of the light: each model that fires (the projector chip, the
// laser driver, the flash chips) checks every firing against what the test
// declares the driver must obey: the permission word (allowed or not), the
// watchdog (a deadline on the model's clock, 0 for none) and the thermal
// state (the scripted temperature at or above the cut-off). A firing that
// breaks one of them is recorded as a violation, so a test asserts that a
// driver never fired when it must not.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "isp/i2c.h"

namespace camdev {

class RegisterChip : public isp::I2cSlave {
 public:
  explicit RegisterChip(unsigned addressBytes = 1) : addressBytes_(addressBytes) {}

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;
  void Stop() override {}

  // Test side.
  void Set(uint32_t reg, uint8_t value);
  uint8_t Get(uint32_t reg) const;
  // The next `transfers` STARTs are refused (an absent or dead chip).
  void Refuse(unsigned transfers);
  // Refused for ever (true) or answering again (false).
  void Dead(bool dead);
  // A message whose register pointer is `reg` is refused (NACK) while set.
  void RefuseRegister(uint32_t reg, bool refused);
  std::vector<std::pair<uint32_t, uint8_t>> Writes() const;
  void ClearWrites();
  // Register writes of one register, in order.
  std::vector<uint8_t> WritesOf(uint32_t reg) const;
  // Every register byte read or written, with the time `now` gave at that
  // moment (nothing is noted while no clock is set): a test reads from it
  // how long a driver left the chip between two accesses.
  struct Access {
    uint64_t at = 0;
    uint32_t reg = 0;
    uint8_t value = 0;
    bool write = false;
  };
  void AccessClock(std::function<uint64_t()> now);
  std::vector<Access> Accesses() const;
  void ClearAccesses();
  // The index of the first access from `from` on that writes (or reads)
  // `reg`, and when `value` is not negative that value; the number of
  // accesses when there is none.
  size_t FindAccess(size_t from, uint32_t reg, bool write, int value = -1) const;

 protected:
  // Under the chip's lock.
  virtual uint8_t OnRead(uint32_t reg) { return Reg(reg); }
  virtual void OnWrite(uint32_t reg, uint8_t value) { regs_[reg] = value; }
  uint8_t Reg(uint32_t reg) const;
  mutable std::recursive_mutex mutex_;
  std::map<uint32_t, uint8_t> regs_;

 private:
  unsigned addressBytes_;
  uint32_t pointer_ = 0;
  unsigned written_ = 0;
  unsigned refused_ = 0;
  bool dead_ = false;
  std::vector<uint32_t> refusedRegs_;
  std::vector<std::pair<uint32_t, uint8_t>> writes_;
  std::function<uint64_t()> accessClock_;
  std::vector<Access> accesses_;
};

// What a firing chip's driver must obey, and the firings it saw.
class FiringReferee {
 public:
  struct Firing {
    uint64_t time = 0;  // the model's clock
    uint32_t what = 0;  // the chip's own word (arm value, enable byte, codes)
    bool violation = false;
    std::string why;  // "permission", "watchdog", "thermal", or the chip's own
  };
  void Permit(bool allowed) { allowed_ = allowed; }
  // The deadline on the clock after which no firing may come (0 = none).
  void WatchdogDeadline(uint64_t at) { deadline_ = at; }
  void Clock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
  std::vector<Firing> Firings() const { return firings_; }
  size_t Violations() const;
  void ClearFirings() { firings_.clear(); }

 protected:
  // Records a firing; `hot` is the chip's thermal state at that moment,
  // `other` a chip-specific rule the firing broke (null for none).
  void Fired(uint32_t what, bool hot, char const* other = nullptr);
  bool allowed_ = true;
  uint64_t deadline_ = 0;
  std::function<uint64_t()> clock_;
  std::vector<Firing> firings_;
};

// The LED flash chips. Kind 3566: address 0x63 (a second one at 0x67),
// enable 0x01 (reads 0x80 after a power-on reset; bit 3 torch, bit 5 flash,
// bits 0-1 the LEDs), flash codes 0x03-0x04, torch codes 0x05-0x06, flags
// 0x0A-0x0B (cleared by reading), revision 0x0C. Kind 3567: address 0x65,
// 0x00 reads 0x80 after a power-on reset, enable 0x01 (bits 0-3 the LEDs;
// 0x5F fires the flash with codes 0x05-0x08, else the torch with codes
// 0x09-0x0C), flags 0x14-0x16 (cleared by reading), revision 0x1B.
// A firing is an enable write that lights an LED; it is a violation while
// the chip's thermal fault is set.
class LedFlashChip : public RegisterChip, public FiringReferee {
 public:
  enum Kind { k3566, k3567 };
  static constexpr uint8_t kAddress3566 = 0x63, kSecondAddress3566 = 0x67, kAddress3567 = 0x65;

  LedFlashChip(Kind kind, uint8_t revision);
  void PowerOnReset();
  // Latched fault flags (two bytes for 3566, three for 3567) until read.
  void SetFlags(std::array<uint8_t, 3> flags);
  // The chip's own thermal fault: firings while it is set are violations,
  // and its thermal-fault flag reads set however often it is read.
  void Hot(bool hot) { hot_ = hot; }
  // The firings so far, copied under the chip's lock: a reader on another
  // thread than the bus's sees no firing half recorded.
  std::vector<Firing> FiringsLocked() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return firings_;
  }
  // How long each firing lit its LEDs: from its enable write to the next
  // enable write (standby, another mode) or a power-on reset, on the
  // model's clock; `off` is 0 while the LEDs are still lit. `what` is the
  // firing's word.
  struct Light {
    uint64_t on = 0, off = 0;
    uint32_t what = 0;
  };
  std::vector<Light> Lights() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return lights_;
  }
  // The current its LEDs draw now (mA, both summed; 0 while dark), from
  // the lit firing's codes and the chip's current of a code in its mode.
  double LitMilliamps() const;

 protected:
  uint8_t OnRead(uint32_t reg) override;
  void OnWrite(uint32_t reg, uint8_t value) override;

 private:
  // Ends the light still lit, if any.
  void Dark();
  Kind kind_;
  bool hot_ = false;
  std::vector<Light> lights_;
};

}  // namespace camdev
