// The audio clock generator (PMGRCLKGEN) as the firmware sees it: one
// 32-bit register per divided clock, bit 31 enable, bit 30 busy, bit 12
// gate, bits 24-27 the source select. A write sets busy, which clears
// after the next read (the change has settled) unless the test side has
// made it stick. The test side counts the reads of each register.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "soc/device.h"

namespace sensorhub {

// The audio blocks' writes in the order the firmware made them, across
// every block given the same journal (for tests of register sequences).
struct AudioWrite {
  std::string block;
  uint64_t offset;
  uint32_t value;
};
using AudioJournal = std::vector<AudioWrite>;

class AudioClockGen : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x80000;
  static constexpr uint32_t kBusy = 1u << 30;

  // Clocks at the given register offsets.
  explicit AudioClockGen(std::initializer_list<uint64_t> clocks);
  ~AudioClockGen() override;

  void StickBusy(bool stuck) { stuck_ = stuck; }
  uint32_t reads(uint64_t offset) const;
  uint32_t writes(uint64_t offset) const;
  // Every later write is appended to the journal (null: none).
  void SetJournal(AudioJournal* journal);

 private:
  AudioJournal* journal_ = nullptr;
  bool stuck_ = false;
  std::map<uint64_t, uint32_t> reads_, writes_;
};

// A plain audio register window (the DSP's miscellaneous block, a DMA
// FIFO's block): words keep what is written, except the ones named
// write-1-to-clear, whose set bits a write clears; the test side sets
// their bits (an interrupt cause) with Raise.
class AudioRegisters : public soc::Device {
 public:
  AudioRegisters(const char* name, uint64_t size, std::initializer_list<uint64_t> write_one_to_clear);
  ~AudioRegisters() override;
  void Raise(uint64_t offset, uint32_t bits);
  // The word's masked bits clear themselves once written (a request done).
  void SelfClear(uint64_t offset, uint32_t mask);
  void SetJournal(AudioJournal* journal);

 private:
  AudioJournal* journal_ = nullptr;
};

}  // namespace sensorhub
