// Host cost of the PIO DMA engine model a register: one command of
// classic packets (16 packets of 64 words each, into consecutive
// registers of pipe 0's bank, as the camera firmware's register sets
// write them), the same read back into memory, and one generic packet of
// 1,024 words from memory into the bank; the write log keeps nothing, as
// in the camera image. Reported: registers a second and ns a register.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "isp/isp_hardware.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kMemory = 0x80000000ull;
constexpr uint64_t kPackets = 0, kReadBack = 0x8000;
constexpr uint32_t kPacketCount = 16, kPacketWords = 64, kGenericWords = 1024;

class Engine {
 public:
  Engine() : memory_(0x10000, 0), hw_([](unsigned, bool) {}) {
    hw_.Attach(bus_);
    hw_.log().Keep(false);  // as the camera image streams
    hw_.SetDmaMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      if (address < kMemory || address - kMemory > memory_.size() || length > memory_.size() - (address - kMemory))
        return nullptr;
      return memory_.data() + (address - kMemory);
    });
    uint32_t const windows[8] = {0x22B80000, 0x22B90000, 0x22BA0000, 0x22B40000, 0, 0, 0, 0};
    for (unsigned k = 0; k < 8; ++k) Write(isp::PioDma::kWindows + 4 * k, windows[k]);
  }
  // 16 classic packets, each 64 words from register 0x1000 + 0x100 * k.
  uint32_t ClassicStream() {
    std::vector<uint32_t> words;
    for (uint32_t k = 0; k < kPacketCount; ++k) {
      words.push_back(1u | (kPacketWords - 1) << 18 | (0x1000 + 0x100 * k));
      for (uint32_t i = 0; i < kPacketWords; ++i) words.push_back(k << 8 | i);
    }
    Put(kPackets, words);
    return static_cast<uint32_t>(words.size());
  }
  // One generic packet: kGenericWords words from memory (advancing) into
  // bank 0's registers from 0x4000 (advancing).
  uint32_t GenericStream() {
    uint64_t const src = kMemory + 0x100, dst = 0x4000;
    uint64_t const w0 = 7 | 1ull << 14 | 1ull << 15 | 1ull << 17 | 1ull << 20 | (src & 0xFFFFFFFFFull) << 24 |
                        (dst & 0xF) << 60;
    uint64_t const w1 = (dst >> 4 & 0xFFFFFFFF) | uint64_t{4 * kGenericWords} << 32;
    Put(kPackets, {static_cast<uint32_t>(w0), static_cast<uint32_t>(w0 >> 32), static_cast<uint32_t>(w1),
                   static_cast<uint32_t>(w1 >> 32)});
    return 4;
  }
  // Runs the stream (op 0 writes, op 1 reads back); false on a violation.
  bool Go(uint32_t op, uint32_t words) {
    Write(isp::PioDma::kSrcLow, static_cast<uint32_t>(kMemory + kPackets));
    Write(isp::PioDma::kSrcHigh, 0);
    Write(isp::PioDma::kDstLow, static_cast<uint32_t>(kMemory + kReadBack));
    Write(isp::PioDma::kDstHigh, 0);
    Write(isp::PioDma::kCommand, 1 | op << 1 | 16u | words << 8);
    return hw_.pio0.Violations().empty();
  }

 private:
  void Write(uint64_t offset, uint32_t v) { bus_.Write(isp::kPio0 + offset, 4, &v); }
  void Put(uint64_t at, std::vector<uint32_t> const& words) {
    std::memcpy(memory_.data() + at, words.data(), words.size() * 4);
  }

  std::vector<uint8_t> memory_;
  soc::Bus bus_;
  isp::IspHardware hw_;
};

void Run(benchmark::State& state, uint32_t op, bool generic) {
  Engine engine;
  uint32_t const words = generic ? engine.GenericStream() : engine.ClassicStream();
  for (auto _ : state)
    if (!engine.Go(op, words)) return state.SkipWithError("violation");
  uint64_t const registers = generic ? kGenericWords : kPacketCount * kPacketWords;
  state.counters["registers_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * registers), benchmark::Counter::kIsRate);
  state.counters["ns_per_register"] = benchmark::Counter(
      static_cast<double>(state.iterations() * registers), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

void BM_PioDmaClassicPackets(benchmark::State& state) { Run(state, 0, false); }
BENCHMARK(BM_PioDmaClassicPackets);
void BM_PioDmaClassicReadBack(benchmark::State& state) { Run(state, 1, false); }
BENCHMARK(BM_PioDmaClassicReadBack);
void BM_PioDmaGenericPacket(benchmark::State& state) { Run(state, 0, true); }
BENCHMARK(BM_PioDmaGenericPacket);

}  // namespace

BENCHMARK_MAIN();
