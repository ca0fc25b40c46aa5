// The raw scalers' phase-detection outputs at the end of a job: FPC phase
// records with the scaler's scripted disparity and AFE pairs, where each
// output's DMA points, in the bank the go chose; nothing without the
// output's bit, at size 0 or past the memory; the done bit only after the
// memory is written.
#include "isp/raw_scaler_pdaf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "isp/isp_hardware.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kMemory = 0x50000000ull;
constexpr uint32_t kFpc[2] = {0x50000000u, 0x50004000u}, kAfe[2] = {0x50008000u, 0x5000C000u};

class RsclPdaf : public ::testing::Test {
 protected:
  RsclPdaf() : memory(0x10000, 0xEE) {
    EXPECT_TRUE(hw.Attach(bus));
    hw.SetDmaMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      if (address < kMemory || address - kMemory > memory.size() || length > memory.size() - (address - kMemory))
        return nullptr;
      return memory.data() + (address - kMemory);
    });
  }
  void Output(isp::PipeBank& b, uint64_t dma, bool on, uint32_t address, uint32_t bytes) {
    b.Poke<uint32_t>(dma, on ? 1 : 0);
    b.Poke<uint32_t>(dma + 0x10, address);
    b.Poke<uint32_t>(dma + 0x14, bytes);
  }
  void Go(unsigned source, uint32_t bank) {
    uint32_t const v = 1 | bank << 1;
    bus.Write(isp::kPipe0 + isp::IspSources::kGo + 4 * (source - isp::IspSources::kFirst), 4, &v);
  }
  uint16_t Half(uint32_t address) {
    uint16_t v;
    std::memcpy(&v, &memory[address - kMemory], 2);
    return v;
  }
  uint8_t Byte(uint32_t address) { return memory[address - kMemory]; }

  soc::Bus bus;
  isp::IspHardware hw{[](unsigned, bool) {}};
  std::vector<uint8_t> memory;
};

TEST_F(RsclPdaf, AJobWritesEachScalersPhaseRecordsAndPairs) {
  hw.sources.SetRsclPhase([](unsigned s, double) { return s == 0 ? -64 : 32; });
  for (uint32_t bank = 0; bank < 2; ++bank) {
    SCOPED_TRACE(bank);
    std::fill(memory.begin(), memory.end(), 0xEE);
    isp::PipeBank& b = bank ? hw.pipe1 : hw.pipe0;
    for (unsigned s = 0; s < 2; ++s) {
      Output(b, isp::kRsclFpcDma[s], true, kFpc[s], 6 * 10 + 3);  // ten records and a short tail
      Output(b, isp::kRsclAfeDma[s], true, kAfe[s], 4 * 6);
    }
    Go(18, bank);
    int32_t const phase[2] = {-64, 32};
    for (unsigned s = 0; s < 2; ++s) {
      SCOPED_TRACE(s);
      // With the AFE output on, the records carry no phase pixel.
      for (uint32_t k = 0; k < 10; ++k) {
        uint32_t const e = kFpc[s] + 6 * k;
        EXPECT_EQ(Half(e), static_cast<uint16_t>(phase[s] * 8)) << k;
        EXPECT_EQ(Half(e + 2), 256u << 3);
        EXPECT_EQ(Half(e + 4), 2048u << 4 | 15u);
      }
      for (uint32_t t = 60; t < 63; ++t) EXPECT_EQ(Byte(kFpc[s] + t), 0u) << "the tail";
      EXPECT_EQ(Byte(kFpc[s] + 63), 0xEEu) << "nothing past the output";
      for (uint32_t k = 0; k < 6; ++k) {
        uint16_t const v = static_cast<uint16_t>(16 * ((k / 3) % 2 ? 3500 : 2000));
        EXPECT_EQ(Half(kAfe[s] + 4 * k), v);
        EXPECT_EQ(Half(kAfe[s] + 4 * k + 2), v);
      }
      EXPECT_EQ(Byte(kAfe[s] + 24), 0xEEu);
    }
  }
}

// Without the scaler's AFE output the FPC records carry their phase pixel
// (8 bytes: a texture of the record's place), the other scaler's records
// as its own AFE output says.
TEST_F(RsclPdaf, WithoutTheAfeOutputTheRecordsCarryTheirPhasePixel) {
  hw.sources.SetRsclPhase([](unsigned, double) { return 40; });
  Output(hw.pipe0, isp::kRsclFpcDma[0], true, kFpc[0], 8 * 10 + 3);
  Output(hw.pipe0, isp::kRsclAfeDma[0], false, kAfe[0], 4 * 6);
  Output(hw.pipe0, isp::kRsclFpcDma[1], true, kFpc[1], 6 * 4);
  Output(hw.pipe0, isp::kRsclAfeDma[1], true, kAfe[1], 4 * 6);
  Go(18, 0);
  for (uint32_t k = 0; k < 10; ++k) {
    uint32_t const e = kFpc[0] + 8 * k;
    EXPECT_EQ(Half(e), 40u * 8) << k;
    EXPECT_EQ(Half(e + 2), 256u << 3);
    EXPECT_EQ(Half(e + 4), 2048u << 4 | 15u);
    EXPECT_EQ(Half(e + 6), (k / 3) % 2 ? 3500u : 2000u);
  }
  for (uint32_t t = 80; t < 83; ++t) EXPECT_EQ(Byte(kFpc[0] + t), 0u) << "the tail";
  EXPECT_EQ(Byte(kFpc[0] + 83), 0xEEu);
  EXPECT_EQ(Byte(kAfe[0]), 0xEEu) << "the AFE output off";
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Half(kFpc[1] + 6 * k), 40u * 8) << "scaler 1's six-byte records";
}

// Each record's phase is asked at its place in the output, 0 for the
// first to 1 for the last: a scene whose depth varies across the frame
// gives its records a ramp of disparities; a single record is at 0.
TEST_F(RsclPdaf, EachRecordTakesThePhaseOfItsPlace) {
  hw.sources.SetRsclPhase([](unsigned s, double place) { return static_cast<int32_t>(std::lround(90 * place)) - 45 * s; });
  Output(hw.pipe0, isp::kRsclFpcDma[0], true, kFpc[0], 6 * 10);
  Output(hw.pipe0, isp::kRsclAfeDma[0], true, kAfe[0], 4 * 6);
  Output(hw.pipe0, isp::kRsclFpcDma[1], true, kFpc[1], 6 * 1 + 2);
  Output(hw.pipe0, isp::kRsclAfeDma[1], true, kAfe[1], 4 * 6);
  Go(18, 0);
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(Half(kFpc[0] + 6 * k), static_cast<uint16_t>(10 * k * 8)) << k;
  EXPECT_EQ(Half(kFpc[1]), static_cast<uint16_t>(-45 * 8)) << "scaler 1's one record";
}

// Outputs that are off, empty or outside the memory write nothing; a
// disparity past the phase field's 13 signed bits is held to it.
TEST_F(RsclPdaf, OutputsThatCannotBeWrittenAreLeftAlone) {
  struct {
    char const* what;
    bool on;
    uint32_t address, bytes;
    bool written;
  } const cases[] = {
      {"bit 0 clear", false, kFpc[0], 64, false},
      {"size 0", true, kFpc[0], 0, false},
      {"past the memory", true, 0x5000FFF0u, 64, false},
      {"below the memory", true, 0x40000000u, 64, false},
      {"written", true, kFpc[0], 64, true},
  };
  hw.sources.SetRsclPhase([](unsigned, double) { return 100000; });
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(memory.begin(), memory.end(), 0xEE);
    Output(hw.pipe0, isp::kRsclFpcDma[0], c.on, c.address, c.bytes);
    Go(18, 0);
    EXPECT_EQ(Byte(kFpc[0]) != 0xEE, c.written);
    if (c.written) {
      EXPECT_EQ(Half(kFpc[0]), static_cast<uint16_t>(4095 * 8));
    }
    EXPECT_EQ(Byte(0x5000FFF0u), 0xEEu);
  }
}

// Without a script the records say "in focus"; the job's done bit is set
// by the time the memory holds them (the job hook sees them written).
TEST_F(RsclPdaf, TheRecordsAreInMemoryBeforeTheJobIsDone) {
  bool seen = false;
  hw.sources.SetJobHook([&](unsigned, unsigned, uint32_t) {
    seen = Half(kFpc[0] + 2) == (256u << 3) && Half(kFpc[0]) == 0;
  });
  Output(hw.pipe0, isp::kRsclFpcDma[0], true, kFpc[0], 16);
  Go(18, 0);
  EXPECT_TRUE(seen);
}

}  // namespace
