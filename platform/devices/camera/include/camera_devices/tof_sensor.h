// The time-of-flight sensor IMX590 as its driver sees it on I2C (16-bit
// registers): the identity 0x05 0x90 at 0x0000, the revision at 0x0008
// (2: the second silicon), the sensor's calibration memory through the
// page window (page at 0x3202, 0x3200 = 1 reads it, ready bit 0x3201,
// after a settable number of reads, 64 bytes from 0x3204), four bank images behind the bank window
// (0x0300 + k) and the load command at 0x01FC-0x01FF (high byte first):
// begin 0x01 (bank in bits 18..16), commit 0x02 (bit 16: no checksum, CRC
// in bits 15..0), shift 0x03 (x in bits 23..16, y in 7..0). A load is
// staged and taken at its commit only when its CRC (reflected 0xB400) and
// its spot pattern hold; otherwise the busy flag's load is refused with
// TBCERR (0x01E6) = 1 and the bank keeps its image. TBCBSY (0x01E4) reads
// non-zero for a few reads after every command (or for ever), a write of
// 1 to 0x01F8 is a frame trigger and 0x01D1 reads 1 once a trigger has
// been taken (then 0 again). The banks start with a valid spot pattern
// (the sensor's reset bank). Every other register reads what was written or what the
// test side set (link status 0x02C4-0x02C7 and 0x0110, thermometer code
// 0x010C, cut-off flag 0xD2A0).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "isp/i2c.h"

namespace camdev {

class TofSensor : public isp::I2cRegisterSlave {
 public:
  static constexpr uint8_t kAddress = 0x10;
  static constexpr uint32_t kBankBytes = 1636, kBanks = 4;

  explicit TofSensor(uint8_t revision = 2);
  ~TofSensor() override;

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;

  // Test side.
  std::vector<uint8_t> Bank(uint32_t bank) const;
  // TBCBSY reads non-zero this many times after each command; stuck: always.
  void BusyReads(uint32_t reads) { busyReads_ = reads; }
  void BusyStuck(bool stuck) { busyStuck_ = stuck; }
  // A trigger is taken from the n-th write of 0x01F8 = 1 on (0: never).
  void TriggerTakenAfter(uint32_t n) { takenAfter_ = n; }
  // The next byte written into a load arrives flipped (a corrupted
  // transfer: the load's CRC then fails).
  void CorruptNextBankByte() { corrupt_ = true; }
  // The next `times` writes whose first register is `reg` are refused at
  // their first data byte (nothing of them lands).
  void RefuseWritesTo(uint32_t reg, uint32_t times) {
    std::lock_guard lock(mutex_);
    refuseReg_ = reg;
    refuseTimes_ = times;
  }
  // 0x01D1 reads 1 whatever the triggers (a frame that never ends).
  void TakenStuck(bool on) { takenStuck_ = on; }
  void Memory(std::vector<uint8_t> image) { memory_ = std::move(image); }
  // A started page reads not ready this many times (0xFFFFFFFF: never ready).
  void PageReadyAfter(uint32_t reads) { readyAfter_ = reads; }
  uint32_t PageReads() const;
  uint32_t Triggers() const;
  uint32_t BusyPolls() const;
  uint32_t LoadsTaken() const;
  uint32_t LoadsRefused() const;
  // The 32-bit commands in order, and the bank-window messages (register of
  // each message's first byte, its byte count) since the last clear.
  std::vector<uint32_t> Commands() const;
  std::vector<std::pair<uint32_t, uint32_t>> BankMessages() const;
  void ClearLog();

  static uint16_t Crc(uint8_t const* data, uint32_t size);
  // The sensor's own check of a spot pattern (the bank's bytes 2-435).
  static bool SpotsValid(uint8_t const* bank);

 private:
  void OnWrite(uint32_t reg, uint8_t value);
  void Command(uint32_t command);

  mutable std::mutex mutex_;
  std::vector<uint8_t> banks_[kBanks];
  std::vector<uint8_t> staging_;
  int loading_ = -1;
  uint32_t busy_ = 0, busyReads_ = 2, busyPolls_ = 0;
  bool busyStuck_ = false, corrupt_ = false, takenStuck_ = false;
  std::vector<uint8_t> memory_;
  uint32_t pageReads_ = 0, readyAfter_ = 0, notReady_ = 0;
  uint32_t triggers_ = 0, takenAfter_ = 1;
  bool taken_ = false;
  uint32_t loadsTaken_ = 0, loadsRefused_ = 0;
  std::vector<uint32_t> commands_;
  std::vector<std::pair<uint32_t, uint32_t>> bankMessages_;
  // The register pointer of the message under way (as the base keeps it).
  uint32_t pointer_ = 0;
  unsigned written_ = 0;
  bool bankMessage_ = false;
  uint32_t refuseReg_ = 0, refuseTimes_ = 0;
};

}  // namespace camdev
