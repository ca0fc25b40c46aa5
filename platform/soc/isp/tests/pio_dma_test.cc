// The PIO DMA engine model: classic and generic packets into both register
// banks and their table ports, read-back, memory copies, the completion
// count and line, held completions, and every memory range checked against
// the buffer the model was given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "isp/isp_hardware.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kMemory = 0x80000000ull;  // where the test's buffer lies
constexpr uint64_t kRegs = isp::PioDma::kRegisterBase;

class PioDmaModel : public ::testing::Test {
 protected:
  PioDmaModel() : memory(0x10000, 0), hw([this](unsigned line, bool level) { lines.emplace_back(line, level); }) {
    EXPECT_TRUE(hw.Attach(bus));
    hw.SetDmaMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      if (address < kMemory || address - kMemory > memory.size() || length > memory.size() - (address - kMemory))
        return nullptr;
      return memory.data() + (address - kMemory);
    });
    // The windows as the driver sets them.
    uint32_t const windows[8] = {0x22B80000, 0x22B90000, 0x22BA0000, 0x22B40000, 0, 0, 0, 0};
    for (unsigned k = 0; k < 8; ++k) Write(isp::PioDma::kWindows + 4 * k, windows[k]);
    Write(isp::PioDma::kIntEnable, 0x3F);
  }
  void Write(uint64_t offset, uint32_t v) { bus.Write(isp::kPio0 + offset, 4, &v); }
  uint32_t Read(uint64_t offset) {
    uint32_t v = 0;
    bus.Read(isp::kPio0 + offset, 4, &v);
    return v;
  }
  void Put(uint64_t at, std::vector<uint32_t> const& words) {
    std::memcpy(memory.data() + (at - kMemory), words.data(), words.size() * 4);
  }
  uint32_t Word(uint64_t at) {
    uint32_t v;
    std::memcpy(&v, memory.data() + (at - kMemory), 4);
    return v;
  }
  void Go(uint32_t op, uint64_t source, uint64_t destination, uint32_t words, bool interrupt = true) {
    Write(isp::PioDma::kSrcLow, static_cast<uint32_t>(source));
    Write(isp::PioDma::kSrcHigh, static_cast<uint32_t>(source >> 32));
    Write(isp::PioDma::kDstLow, static_cast<uint32_t>(destination));
    Write(isp::PioDma::kDstHigh, 0);
    uint32_t const length = op == 2 ? words << 10 : words << 8;
    Write(isp::PioDma::kCommand, 1 | op << 1 | (interrupt ? 16u : 0u) | length);
  }
  // A generic packet as the driver builds it.
  static std::vector<uint32_t> Generic(bool srcAdv, bool dstAdv, bool srcReg, bool dstReg, uint64_t src, uint64_t dst,
                                       uint32_t bytes) {
    uint64_t w0 = 7 | uint64_t{srcAdv} << 14 | uint64_t{dstAdv} << 15 | uint64_t{srcReg} << 16 |
                  uint64_t{dstReg} << 17;
    if (srcReg && src >= 0x100000) src -= 0x100000, w0 |= 1ull << 18;
    if (!srcReg) w0 |= 1ull << 20;
    if (dstReg && dst >= 0x100000) dst -= 0x100000, w0 |= 1ull << 21;
    if (!dstReg) w0 |= 1ull << 23;
    w0 |= (src & 0xFFFFFFFFFull) << 24 | (dst & 0xF) << 60;
    uint64_t const w1 = (dst >> 4 & 0xFFFFFFFF) | uint64_t{bytes} << 32;
    return {static_cast<uint32_t>(w0), static_cast<uint32_t>(w0 >> 32), static_cast<uint32_t>(w1),
            static_cast<uint32_t>(w1 >> 32)};
  }

  std::vector<uint8_t> memory;
  std::vector<std::pair<unsigned, bool>> lines;
  soc::Bus bus;
  isp::IspHardware hw;
};

TEST_F(PioDmaModel, ClassicPacketsWriteEitherBankAndStayOnATablePortWhenNotAdvancing) {
  ASSERT_TRUE(hw.pipe1.AddTable(0x20300, 8, 2));
  // Bank 0 at 0x100 (advancing, 2 words); bank 1 at 0x10 (1 word); the
  // table's access register then 3 words into its data port.
  Put(kMemory, {1u | 1u << 18 | 0x100, 0xA, 0xB,        //
                1u << 30 | 0x10, 0xC,                     //
                1u << 30 | 0x20300, 0x02010005,           // component 2, auto-increment, item 5
                1u << 30 | 2u << 18 | 0x20304, 7, 8, 9});
  Go(0, kMemory, 0, 11);
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x100), 0xAu);
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x104), 0xBu);
  EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x10), 0xCu);
  EXPECT_EQ(hw.pipe1.TableWord(0x20300, 1, 5), 7u);
  EXPECT_EQ(hw.pipe1.TableWord(0x20300, 1, 6), 8u);
  EXPECT_EQ(hw.pipe1.TableWord(0x20300, 1, 7), 9u);
  EXPECT_EQ(hw.pipe1.TableWord(0x20300, 0, 5), 0u);
  uint32_t access = 0;
  ASSERT_TRUE(hw.RegisterAccess(kRegs + 0x100000 + 0x20300, &access, false));
  EXPECT_EQ(access, 0x02010000u);  // wrapped to 0 after item 7 of 8
  EXPECT_EQ(Read(isp::PioDma::kStatus), 2u | 1u << 16);
  EXPECT_TRUE(hw.pio0.Violations().empty());
}

TEST_F(PioDmaModel, GenericPacketsMoveRangesAndTableComponentsAndReadBack) {
  ASSERT_TRUE(hw.pipe1.AddTable(0x20300, 4, 1));
  Put(kMemory + 0x1000, {1, 2, 3, 4});
  auto p = Generic(true, true, false, true, kMemory + 0x1000, 0x100000 + 0x60000, 16);
  auto q = Generic(true, false, false, true, kMemory + 0x1000, 0x100000 + 0x20304, 16);
  std::vector<uint32_t> stream = p;
  stream.insert(stream.end(), {1u << 30 | 0x20300, 0x10000});  // select component 0, auto-increment
  stream.insert(stream.end(), q.begin(), q.end());
  Put(kMemory, stream);
  Go(0, kMemory, 0, static_cast<uint32_t>(stream.size()));
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x60000 + 4 * k), k + 1);
    EXPECT_EQ(hw.pipe1.TableWord(0x20300, 0, k), k + 1);
  }
  auto const trace = hw.pio0.Trace();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[1].kind, isp::PioTrace::kGeneric);
  EXPECT_EQ(trace[1].c, 0x160000u);  // at +0x100000: bank 1
  EXPECT_EQ(trace[3].c, 0x120304u);
  // Read the table back into memory through the same packet.
  hw.pipe1.SetTableWord(0x20300, 0, 2, 0x33);
  uint32_t select = 0x10000;
  ASSERT_TRUE(hw.RegisterAccess(kRegs + 0x100000 + 0x20300, &select, true));
  Put(kMemory + 0x1000, {0, 0, 0, 0});
  Put(kMemory + 0x200, q);
  Go(1, kMemory + 0x200, kMemory + 0x300, 4);
  EXPECT_EQ(Word(kMemory + 0x1000), 1u);
  EXPECT_EQ(Word(kMemory + 0x1008), 0x33u);
  EXPECT_TRUE(hw.pio0.Violations().empty());
}

// A long stream keeps only the newest commands in the trace, oldest
// first: the first commands drop out, the last are all there in order.
TEST_F(PioDmaModel, TheTraceKeepsTheNewestCommandsOfALongStream) {
  Put(kMemory + 0x100, {5});
  size_t const commands = isp::PioDma::kTraceLimit + 10;
  for (size_t k = 0; k < commands; ++k) Go(2, kMemory + 0x100, kMemory + 0x400 + 4 * (k % 16), 1, false);
  auto const trace = hw.pio0.Trace();
  ASSERT_EQ(trace.size(), isp::PioDma::kTraceLimit);
  for (size_t k = 0; k < trace.size(); ++k) {
    size_t const command = commands - isp::PioDma::kTraceLimit + k;
    ASSERT_EQ(trace[k].kind, isp::PioTrace::kCommand) << k;
    ASSERT_EQ(trace[k].c, kMemory + 0x400 + 4 * (command % 16)) << k;
  }
  EXPECT_EQ(Word(kMemory + 0x43C), 5u);
  EXPECT_TRUE(hw.pio0.Violations().empty());
}

TEST_F(PioDmaModel, MemoryCopiesAndTheStateThatTakesNoCommand) {
  Put(kMemory + 0x100, {5, 6, 7});
  Go(2, kMemory + 0x100, kMemory + 0x400, 3);
  EXPECT_EQ(Word(kMemory + 0x408), 7u);
  hw.pio0.SetState(0);
  Put(kMemory + 0x100, {9});
  Go(2, kMemory + 0x100, kMemory + 0x400, 1);
  EXPECT_EQ(Word(kMemory + 0x400), 5u);  // nothing moved
  EXPECT_EQ(hw.pio0.Count(), 1u);
}

TEST_F(PioDmaModel, EveryRangeOutsideTheGivenMemoryIsAViolationAndMovesNothing) {
  struct Case {
    char const* name;
    uint32_t op;
    uint64_t source, destination;
    uint32_t words;
    std::vector<uint32_t> stream;
  } const cases[] = {
      {"stream past the buffer", 0, kMemory + 0xFFF8, 0, 4, {}},
      {"stream below the buffer", 0, kMemory - 4, 0, 2, {}},
      {"cached alias", 2, kMemory | 1ull << 32, kMemory + 0x400, 1, {}},
      {"copy destination past the end", 2, kMemory, kMemory + 0xFFFC, 2, {}},
      {"generic source past the end", 0, kMemory, 0, 4, Generic(true, true, false, true, kMemory + 0xFFF0, 0x100, 32)},
      {"generic memory destination past the end", 0, kMemory, 0, 4,
       Generic(true, true, true, false, 0x100, kMemory + 0xFFFC, 8)},
      {"classic packet longer than the stream", 0, kMemory, 0, 2, {1u | 3u << 18 | 0x200, 1}},
      {"generic packet cut short", 0, kMemory, 0, 2, Generic(true, true, false, true, kMemory + 0x800, 0x200, 4)},
      {"register outside the ISP", 0, kMemory, 0, 2, {3u << 30 | 0x3FFFC, 1}},
  };
  for (auto const& c : cases) {
    hw.pio0.ClearTrace();
    hw.pipe0.Poke<uint32_t>(0x100, 0xFEED);
    hw.pipe0.Poke<uint32_t>(0x200, 0xFEED);
    if (!c.stream.empty()) Put(kMemory, c.stream);
    uint32_t const before = Word(kMemory + 0xFFFC);
    Go(c.op, c.source, c.destination, c.words);
    EXPECT_EQ(hw.pio0.Violations().size(), 1u) << c.name;
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x100), 0xFEEDu) << c.name;
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x200), 0xFEEDu) << c.name;
    EXPECT_EQ(Word(kMemory + 0xFFFC), before) << c.name;
    EXPECT_EQ(Read(isp::PioDma::kIntStatus) & 3u, 3u) << c.name;  // completed, with the violation bit
    Write(isp::PioDma::kIntStatus, 3);
  }
  EXPECT_EQ(Read(isp::PioDma::kIntStatus), 0u);
}

TEST_F(PioDmaModel, TheCountWrapsAtSixtyFourAndOnlyInterruptingCommandsAdvanceIt) {
  Put(kMemory, {0x100, 1});
  for (int k = 0; k < 70; ++k) Go(0, kMemory, 0, 2);
  Go(0, kMemory, 0, 2, false);
  EXPECT_EQ(hw.pio0.Count(), 70u % 64);
  EXPECT_EQ(Read(isp::PioDma::kStatus) >> 16 & 0x3F, 6u);
  // The line follows the unacknowledged status.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::make_pair(isp::kPio0Line, true));
  Write(isp::PioDma::kIntStatus, Read(isp::PioDma::kIntStatus));
  EXPECT_EQ(lines.back(), std::make_pair(isp::kPio0Line, false));
}

TEST_F(PioDmaModel, HeldAndDelayedCompletionsComeInOrder) {
  Put(kMemory, {0x100, 1});
  hw.pio0.Hold(true);
  Go(0, kMemory, 0, 2);
  Go(0, kMemory, 0, 2);
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x100), 1u);  // the data moved at once
  EXPECT_EQ(hw.pio0.Count(), 0u);
  EXPECT_EQ(hw.pio0.Pending(), 2u);
  EXPECT_EQ(hw.pio0.Release(1), 1u);
  EXPECT_EQ(hw.pio0.Count(), 1u);
  hw.pio0.Hold(false);
  hw.pio0.Release();
  EXPECT_EQ(hw.pio0.Count(), 2u);

  simcore::Core core;
  hw.Connect(&core);
  hw.pio0.SetDelay(100);
  Go(0, kMemory, 0, 2);
  EXPECT_EQ(hw.pio0.Count(), 2u);
  core.AdvanceClock(100);
  EXPECT_EQ(hw.pio0.Count(), 3u);
  hw.Connect(nullptr);
}

}  // namespace

namespace {

// The engine's sources: go reads 1 while armed, a job finishes after its
// outputs are written (the hook), clears go and raises done on line 81.
TEST(IspSourcesModel, GoIsArmedUntilTheJobIsDoneAndDoneDrivesLine81) {
  std::vector<std::pair<unsigned, bool>> lines;
  isp::IspHardware hw([&](unsigned line, bool level) { lines.emplace_back(line, level); });
  soc::Bus bus;
  ASSERT_TRUE(hw.Attach(bus));
  simcore::Core core;
  hw.Connect(&core);
  auto write = [&](uint64_t offset, uint32_t v) { bus.Write(isp::kPipe0 + offset, 4, &v); };
  auto read = [&](uint64_t offset) {
    uint32_t v = 0;
    bus.Read(isp::kPipe0 + offset, 4, &v);
    return v;
  };
  std::vector<std::pair<unsigned, uint32_t>> jobs;
  hw.sources.SetJobHook([&](unsigned source, unsigned, uint32_t) {
    jobs.emplace_back(source, hw.pipe0.Peek<uint32_t>(isp::IspSources::kGo + 4 * (source - 14)));
  });
  hw.sources.SetDelay(600);
  write(isp::IspSources::kDoneEnable, 1u << (30 - 14));
  uint64_t const go30 = isp::IspSources::kGo + 4 * (30 - 14);
  write(go30, 1);
  EXPECT_EQ(read(go30), 1u);
  core.AdvanceClock(599);
  EXPECT_EQ(read(go30), 1u);
  core.AdvanceClock(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], std::make_pair(30u, 1u));  // the outputs are written while still armed
  EXPECT_EQ(read(go30), 0u);
  EXPECT_EQ(read(isp::IspSources::kDone), 1u << 16);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::make_pair(81u, true));
  write(isp::IspSources::kDone, 1u << 16);
  EXPECT_EQ(lines.back(), std::make_pair(81u, false));
  // A source that never finishes stays armed; a sensor interface too.
  hw.sources.SetNeverDone(29, true);
  write(isp::IspSources::kGo + 4 * (29 - 14), 1);
  write(isp::IspSources::kGo, 1);
  core.AdvanceClock(10000);
  EXPECT_EQ(read(isp::IspSources::kGo + 4 * (29 - 14)), 1u);
  EXPECT_EQ(read(isp::IspSources::kGo), 1u);
  EXPECT_EQ(hw.sources.Jobs(29), 1u);
  hw.Connect(nullptr);
}

}  // namespace

// A power domain's registers and table ports in both banks: while the
// domain is off, an access from the CPU or from a PIO DMA packet is
// recorded in the bank and changes nothing (a read returns 0); once it is
// on the same access is served; registers outside the domain are never
// refused. Going off clears the domain's registers and tables.
TEST_F(PioDmaModel, AccessesWhileThePowerDomainIsOffAreRecordedAndChangeNothing) {
  for (isp::PipeBank* b : {&hw.pipe0, &hw.pipe1}) {
    ASSERT_TRUE(b->AddTable(0x20300, 8, 2));
    b->AddDomainRange(0x24000, 0x100);
    b->AddDomainTable(0x20300);
    // Malformed declarations: a range past the bank's end is cut at the
    // end, a misaligned or outside port is ignored.
    b->AddDomainRange(0x7FFF0, 0x100);
    b->AddDomainTable(0x20302);
    b->AddDomainTable(0x7FFFC);
  }
  auto power = [this](bool on) {
    hw.pipe0.SetDomainPowered(on);
    hw.pipe1.SetDomainPowered(on);
  };
  auto violations = [this] { return hw.pipe0.DomainViolations().size() + hw.pipe1.DomainViolations().size(); };
  auto cpuAddress = [](bool bank1, uint32_t offset) { return (bank1 ? isp::kPipe1 : isp::kPipe0) + offset; };
  auto access = [&](bool pio, bool bank1, uint32_t offset, uint32_t value) {
    if (!pio) {
      bus.Write(cpuAddress(bank1, offset), 4, &value);
      return;
    }
    Put(kMemory, {(bank1 ? 1u << 30 : 0u) | offset, value});
    Go(0, kMemory, 0, 2);
  };
  // What the register (or the table's selected item) holds, read through
  // the PIO's register port.
  auto probe = [this](bool bank1, uint32_t offset) {
    uint32_t v = 0;
    EXPECT_TRUE(hw.RegisterAccess(kRegs + (bank1 ? 0x100000 : 0) + offset, &v, false));
    return v;
  };
  struct {
    char const* name;
    bool pio, bank1;
    uint32_t offset;
    bool inDomain;
    uint32_t stored;  // what the probe reads after a served write of 0x5A
  } const cases[] = {
      {"cpu register, bank 0", false, false, 0x24000, true, 0x5A},
      {"cpu last register, bank 1", false, true, 0x240FC, true, 0x5A},
      {"cpu table access register", false, false, 0x20300, true, 2},  // item 0x5A mod 8
      {"cpu table data register", false, true, 0x20304, true, 0x5A},
      {"cpu register cut at the bank's end", false, true, 0x7FFFC, true, 0x5A},
      {"pio register, bank 0", true, false, 0x24010, true, 0x5A},
      {"pio register, bank 1", true, true, 0x24080, true, 0x5A},
      {"pio table data register", true, false, 0x20304, true, 0x5A},
      {"cpu register past the range", false, false, 0x24100, false, 0x5A},
      {"cpu register below the table", false, true, 0x202FC, false, 0x5A},
      {"pio register outside", true, true, 0x100, false, 0x5A},
      {"cpu register below the cut range", false, false, 0x7FFEC, false, 0x5A},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    power(false);
    size_t const before = violations();
    access(c.pio, c.bank1, c.offset, 0x5A);
    EXPECT_EQ(violations(), before + (c.inDomain ? 1 : 0));
    uint32_t read = 0xFFFFFFFF;
    bus.Read(cpuAddress(c.bank1, c.offset), 4, &read);
    EXPECT_EQ(violations(), before + (c.inDomain ? 2 : 0));
    if (c.inDomain) {
      EXPECT_EQ(read, 0u);
      auto const last = (c.bank1 ? hw.pipe1 : hw.pipe0).DomainViolations().back();
      EXPECT_EQ(last.address, cpuAddress(c.bank1, c.offset));
      EXPECT_EQ(last.what, "register read while its power domain is off");
    }
    power(true);
    EXPECT_EQ(probe(c.bank1, c.offset), c.inDomain ? 0u : c.stored);
    // Powered: the same access is served and nothing is recorded.
    size_t const on = violations();
    access(c.pio, c.bank1, c.offset, 0x5A);
    EXPECT_EQ(probe(c.bank1, c.offset), c.stored);
    EXPECT_EQ(violations(), on);
    // Going off clears what the domain held and keeps the rest.
    power(false);
    if (c.offset != 0x20300 && c.offset != 0x20304) {
      EXPECT_EQ((c.bank1 ? hw.pipe1 : hw.pipe0).Peek<uint32_t>(c.offset), c.inDomain ? 0u : 0x5Au);
    }
    power(true);
  }
  EXPECT_TRUE(hw.pio0.Violations().empty());
  EXPECT_EQ(hw.pipe0.TableWord(0x20300, 0, 0), 0u);  // cleared by the last power-off
}
