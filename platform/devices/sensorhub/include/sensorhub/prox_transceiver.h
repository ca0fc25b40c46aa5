// The VL62L0 proximity transceiver as a slave on the hub's I2C bus (8-bit
// address 0xB0): one register address byte, then data with an
// auto-incrementing pointer.
//
// Bus side: 0 reads 0xD0 and 1 the part's version (above 16) while awake;
// 17 <- 3 puts it to sleep (0 then reads 0), 17 <- 0 wakes it. OTP: 45 the
// word index, 46 <- 0 then 1 latches that word into 47..50. 5 <- 1 runs the
// self-test (148/149 get bit 5 when it fails). A one-byte write to 112
// selects an element; 90 <- 1 then 0 measures it into 166/167. A two-byte
// write to 112 starts a scan, finished a scan time later: then 148 holds
// the scan's status, 118..147 its result words and 166/167 its level; until
// then 148 reads 0. A write to 102 (fine-tune code) sets the 4-byte
// big-endian reading at 154. 170 <- 0x40 measures the trim pulse: 171/172
// get the oscillator's cycles in the pulse (big-endian), the oscillator's
// frequency following the trim in 52; a pulse on the trim input while
// 170 holds 0x40 is measured in its place.
//
// Test side: the register file, the OTP, the scripted scans, the element
// levels, the fine-tune target, the oscillator and the log of every write.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sensorhub/i2c.h"
#include "sensorhub/motion_sensors.h"

namespace sensorhub {

class Vl62l0Model : public I2cSlave {
 public:
  static constexpr uint8_t kAddress7 = 0x58;

  // One scan's result as the part reports it.
  struct Scan {
    uint8_t status = 0x02;   // register 148 (bit 1 or 3: a result is there)
    uint32_t w[6] = {};      // result words W0..W5
    uint32_t a = 0, b = 0;   // 24-bit counts as stored (the driver adds 1)
    uint8_t level[2] = {};   // register 166/167
  };
  struct WriteRecord {
    uint8_t reg;
    std::vector<uint8_t> data;
  };

  // A scene's scan: a reflection whose scaled signal (X0, per mille of the
  // level) and distance (mm) the driver will read back with the channel's
  // factor s, averaging 2048 x 8 and count 100, at level 10.
  static Scan Target(double channel_factor, double x0, double distance_mm);

  explicit Vl62l0Model(ModelClock clock);

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;
  void Stop() override;

  std::vector<uint8_t>& registers() { return registers_; }
  std::vector<uint8_t>& otp() { return otp_; }
  // Scans in order; the last one repeats when the script runs out.
  std::deque<Scan> scans;
  uint64_t scan_ticks = 24 * 5000;  // a scan takes 5 ms
  // Element e's two level bytes at 166/167.
  uint8_t element_level[8][2] = {};
  bool self_test_fails = false;
  bool stays_asleep = false;       // a wake write does not wake it
  uint8_t fine_tune_target = 20;   // the code whose reading is 384
  // The oscillator: nominal_hz at trim nominal_trim, 0.52 % faster per
  // step below it.
  double nominal_hz = 11.91e6;
  int nominal_trim = 64;
  uint32_t trim_pulse_us = 1000;   // the trim pulse assumed at 170 <- 0x40
  // A pulse of `us` on the trim input (the hub's pulse generator).
  void TrimPulse(double us);
  bool nack = false;               // refuse every START

  const std::vector<WriteRecord>& writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  uint32_t scans_started() const { return scans_started_; }
  bool asleep() const { return asleep_; }
  double OscillatorHz() const;

  // A module's OTP: the revision control word {0x11, 0x22, revision,
  // 0x44}, the bank (map bytes 9-11 good), the number of elements to pick,
  // channel repetitions 0x1110, 0x1312, ..., fine-tune base 5 and minimum
  // 10, trims and corrections (channel 0: 64 and 20, channel 1: 40 and
  // 30; below revision 37 every channel 50 and 7) and the module's 17
  // characters (digits and capitals).
  void LoadOtp(uint8_t revision, uint8_t bank, uint8_t count, const char* text);

 private:
  void EndWrite();
  void Catch();  // a scan that has finished by now lands in the registers
  void CountCycles(double us);

  ModelClock clock_;
  std::vector<uint8_t> registers_;
  std::vector<uint8_t> otp_;
  std::vector<WriteRecord> writes_;
  uint8_t pointer_ = 0;
  bool addressed_ = false;
  bool writing_ = false;
  uint8_t first_ = 0;
  std::vector<uint8_t> data_;
  bool asleep_ = false;
  bool scanning_ = false;
  uint64_t ready_at_ = 0;
  Scan pending_;
  uint32_t scans_started_ = 0;
};

}  // namespace sensorhub
