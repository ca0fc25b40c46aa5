// Logical DMA: the register values of DMAs 179 and 181 against a table
// worked out by hand, and on into bank 1 with their job's section; the
// disabled DMA's one pair, the 1-D size shift, the compression block, the
// companding curve written once, the patch DMA, disabling by destination,
// and a register action too small for a group.
#include <cstring>
#include <string>
#include <vector>

#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_logical_dma.h"
#include "camera/isp_register_map.h"
#include "capture.h"
#include "dumpbundle_check.h"
#include "engine_fixture.h"
#include "soc/access.h"

namespace {

using camera_engine_testing::EngineTest;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

class CameraLogicalDma : public EngineTest {
 protected:
  template <typename F>
  void WithManager(F body) {
    WithEngine([body] {
      CISPLogicalDMAManagerWendo manager("OpWendo", nullptr);
      body(manager);
    }, 2, 3);
  }
  static Pairs Taken(CISPRegAction const& a, uint32_t from = 0) {
    Pairs out;
    for (uint32_t k = from; k < a.actionCount; ++k) out.emplace_back(a.actions[k].offset, a.actions[k].value);
    return out;
  }
};

TEST_F(CameraLogicalDma, DmasOneSeventyNineAndOneEightyOneMatchTheTableByHand) {
  // Distinctive reset words of the two windows, read into the default image.
  hw.pipe0.Poke<uint32_t>(0x78468, 0x0D0001F1);
  hw.pipe0.Poke<uint32_t>(0x7846C, 0xFFFFFFFF);
  hw.pipe0.Poke<uint32_t>(0x78470, 0xFFFFFFFF);
  hw.pipe0.Poke<uint32_t>(0x790C0, 0x0D0002E0);
  hw.pipe0.Poke<uint32_t>(0x790C4, 0x12345678);
  hw.pipe0.Poke<uint32_t>(0x790C8, 0x9ABCDEF0);
  hw.pipe0.Poke<uint32_t>(0x790E8, 0x7);
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    ASSERT_TRUE(m.DisableAllDMABySection(30));
    CISPLogicalDMAWendo* read = m.GetDma(179, false);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->type, 0u);
    read->width = 256, read->height = 64, read->stride = 320, read->x = 1, read->y = 2;
    read->address = 0x40100040, read->format = 2, read->flagByte1 = 1, read->tailLow = 5, read->tailHigh = 0x13;
    read->SetEnable(true);
    CISPLogicalDMAWendo* write = m.GetDma(181, false);
    EXPECT_EQ(write->type, 4u);
    write->width = 128, write->height = 32, write->stride = 256, write->address = 0x40200000, write->format = 4;
    write->mode0 = 1, write->mode1 = 1, write->x2 = 8, write->y2 = 4, write->width2 = 64, write->height2 = 16;
    write->burst = 0;
    write->SetEnable(true);
    ASSERT_TRUE(m.Convert2HWActionForSection(30));
    Pairs const expected = {
        {0x78468, 0x0D0001F1}, {0x7846C, 0x07FF07FF}, {0x78470, 0x01FF00FF}, {0x78474, 0x00040202},
        {0x78478, 0x40100040}, {0x7847C, 0x00000140}, {0x78480, 0x00020001}, {0x78484, 0x00400100},
        {0x78488, 0x00130005},                                                  // 179: a 2-D read
        {0x7848C, 0x00000000},                                                  // 180: disabled, one pair
        {0x790C0, 0x0D0002E1}, {0x790C4, 0x02340678}, {0x790C8, 0x00BC00F0}, {0x790CC, 0x00000003},
        {0x790D0, 0x00000402}, {0x790D4, 0x40200000}, {0x790D8, 0x00000100}, {0x790DC, 0x00000000},
        {0x790E0, 0x00200080}, {0x790E4, 0x00000000}, {0x790E8, 0x00000003}, {0x790EC, 0x00040008},
        {0x790F0, 0x00100040},                                                  // 181: a 2-D write
    };
    EXPECT_EQ(Taken(*m.action), expected);
    uint32_t reg = 0, isRead = 0;
    read->GetDmaInfo(reg, isRead);
    EXPECT_EQ(reg, 0x78468u + 16);
    EXPECT_EQ(isRead, 1u);
    write->GetDmaInfo(reg, isRead);
    EXPECT_EQ(reg, 0x790C0u + 20);
    EXPECT_EQ(isRead, 0u);
    // Into a job's shadow, and with section 30 into bank 1.
    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    for (auto const& [offset, value] : expected) job.WriteRegValue(offset, value);
    ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&job, 30, true, false, false), 0u);
    for (auto const& [offset, value] : expected) EXPECT_EQ(hw.pipe1.Peek<uint32_t>(offset), value) << std::hex << offset;
    EXPECT_TRUE(hw.pio0.Violations().empty());
  });
}

// The layouts the first test does not reach, worked out by hand: a 2-D
// read with 20-bit offsets (DMA 188), a 2-D write with 20-bit offsets and
// its second window (189), a 1-D read with word A and the companding words
// (102, size shift 2) and a 1-D write with words B (83, shift 1), with
// their address registers and directions.
TEST_F(CameraLogicalDma, TheTwentyBitAndOneDimensionalLayoutsMatchTheirWordsByHand) {
  auto window = [](uint32_t id) { return isp_map::kSegments[isp_map::kDmaSegment[id]].first; };
  uint32_t const w188 = window(188), w189 = window(189), w102 = window(102), w83 = window(83);
  hw.pipe0.Poke<uint32_t>(w188, 0x0D0001F0);
  hw.pipe0.Poke<uint32_t>(w188 + 4, 0xFFFFFFFF);
  hw.pipe0.Poke<uint32_t>(w188 + 8, 0xFFFFFFFF);
  for (uint32_t w : {w189, w102, w83})
    for (uint32_t at : {0u, 4u, 8u, 24u}) hw.pipe0.Poke<uint32_t>(w + at, 0);
  hw.pipe0.Poke<uint32_t>(w189, 0x00000100);
  hw.pipe0.Poke<uint32_t>(w189 + 48, 0x6);
  hw.pipe0.Poke<uint32_t>(w102 + 24, 0x3);
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    CISPLogicalDMAWendo* read = m.GetDma(188, false);
    EXPECT_EQ(read->type, 2u);
    read->width = 300, read->height = 200, read->stride = 0x1234, read->x = 0x1A2345, read->y = 0xFABCDE;
    read->address = 0x140100070ull, read->format = 3, read->flagByte2 = 1, read->tailLow = 7, read->tailHigh = 0x1F;
    read->SetEnable(true);
    CISPLogicalDMAWendo* write = m.GetDma(189, false);
    EXPECT_EQ(write->type, 6u);
    write->width = 0x140, write->height = 0xF0, write->stride = 0x280, write->x = 0x100001, write->y = 0x200002;
    write->x2 = 3, write->y2 = 4, write->width2 = 0x50, write->height2 = 0x3C, write->address = 0x40300000;
    write->format = 4, write->formatFlag = 1, write->burst = 0, write->tailLow = 9, write->mode0 = 1;
    write->SetEnable(true);
    CISPLogicalDMAWendo* a = m.GetDma(102, false);
    EXPECT_EQ(a->type, 1u);
    a->size = 4096, a->address = 0x40400000;
    a->SetEnable(true);
    _sCmpnDmaParameterCmpn const cmpn{1, 0, 3, 0x2ABC, {1, 2, 3, 4}};
    _sCmpnDmaParameterComp const compA{0x5A, 1}, compB{0x33, 0};
    a->DMACmpnConfig(&cmpn, &compA);
    CISPLogicalDMAWendo* b = m.GetDma(83, false);
    EXPECT_EQ(b->type, 5u);
    b->size = 4096, b->address = 0x40500000;
    b->SetEnable(true);
    _sCmpnDmaParameterCmpn const cmpnB{0, 1, 0, 0, {0, 0, 0, 0}};
    b->DMACmpnConfig(&cmpnB, &compB);
    m.action->Reset();
    ASSERT_TRUE(read->Convert2HWAction(m.action));
    ASSERT_TRUE(write->Convert2HWAction(m.action));
    ASSERT_TRUE(a->Convert2HWAction(m.action));
    ASSERT_TRUE(b->Convert2HWAction(m.action));
    Pairs const expected = {
        // 188: a 2-D read, 20-bit offsets.
        {w188, 0x0D0001F1}, {w188 + 4, 0x07FF07FF}, {w188 + 8, 0x01FF00FF}, {w188 + 12, 0x00080302},
        {w188 + 16, 0x40100040}, {w188 + 20, 0x1200}, {w188 + 24, 0xA2345}, {w188 + 28, 0xABCDE},
        {w188 + 32, 300}, {w188 + 36, 200}, {w188 + 40, 0x001F0007},
        // 189: a 2-D write, 20-bit offsets, second x, width, y, height.
        {w189, 0x101}, {w189 + 4, 0}, {w189 + 8, 0}, {w189 + 12, 0}, {w189 + 16, 0x00010402},
        {w189 + 20, 0x40300000}, {w189 + 24, 0x280}, {w189 + 28, 1}, {w189 + 32, 2}, {w189 + 36, 0x140},
        {w189 + 40, 0xF0}, {w189 + 44, 9}, {w189 + 48, 2}, {w189 + 52, 3}, {w189 + 56, 0x50}, {w189 + 60, 4},
        {w189 + 64, 0x3C},
        // 102: 4096 bytes >> 2, word 6 the default's bit 0; word A, the
        // companding words and the new curve.
        {w102, 1}, {w102 + 4, 0}, {w102 + 8, 0}, {w102 + 12, 0}, {w102 + 16, 0x40400000}, {w102 + 20, 1024},
        {w102 + 24, 1}, {w102 + 28, 0x5A01}, {w102 + 32, 2}, {w102 + 36, 0xC0}, {w102 + 40, 0xABC},
        {w102 + 44, 0x40}, {w102 + 48, 0x80}, {w102 + 52, 0xC0}, {w102 + 56, 0x100}, {w102 + 60, 0},
        // 83: 4096 bytes >> 1; the first word of B, then the companding
        // words 8 bytes on, the curve (marked by the parameters) after them.
        {w83, 1}, {w83 + 4, 0}, {w83 + 8, 0}, {w83 + 12, 0}, {w83 + 16, 0x40500000}, {w83 + 20, 2048},
        {w83 + 24, 0}, {w83 + 28, 0x3300}, {w83 + 36, 1}, {w83 + 40, 0}, {w83 + 44, 0}, {w83 + 48, 0},
        {w83 + 52, 0}, {w83 + 56, 0}, {w83 + 60, 0}, {w83 + 64, 0},
    };
    EXPECT_EQ(Taken(*m.action), expected);
    // Only 83's first companding word has bit 0: one companding request.
    ASSERT_EQ(m.action->compandingCount, 1u);
    EXPECT_EQ(m.action->companding[0].offset, w83 + 36);
    EXPECT_EQ(m.action->companding[0].value, 1u);
    struct Info {
      CISPLogicalDMAWendo const* dma;
      uint32_t addressRegister, isRead;
    } const infos[] = {
        {read, w188 + 16, 1}, {write, w189 + 20, 0}, {a, w102 + 16, 1}, {b, w83 + 16, 0},
        {m.GetDma(2, false), window(2), 1},  // the compression block of DMA 1
    };
    for (Info const& i : infos) {
      uint32_t reg = 0, isRead = 2;
      i.dma->GetDmaInfo(reg, isRead);
      EXPECT_EQ(reg, i.addressRegister) << i.dma->id;
      EXPECT_EQ(isRead, i.isRead) << i.dma->id;
    }
    // The face detector's: their window field (0), read for 0-2 only.
    for (uint32_t fd : {2u, 3u}) {
      uint32_t reg = 1, isRead = 2;
      ASSERT_NE(m.GetFDDma(fd), nullptr);
      m.GetFDDma(fd)->GetDmaInfo(reg, isRead);
      EXPECT_EQ(reg, 0u) << fd;
      EXPECT_EQ(isRead, fd <= 2 ? 1u : 0u) << fd;
    }
    EXPECT_EQ(m.GetFDDma(10), nullptr);
  });
}

// The write layout of the compression block (DMA 1, after its 13 words at
// +52): computed from the geometry (tile mode 1, HDR modes 1, 0, 1) and
// then from the buffer parameters given, the continuation offset held to
// 28 bits.
TEST_F(CameraLogicalDma, TheWriteCompressionBlockIsComputedOrGiven) {
  uint32_t const r = isp_map::kSegments[isp_map::kDmaSegment[1]].first + 52;
  hw.pipe0.Poke<uint32_t>(r, 0xABC0000F);
  hw.pipe0.Poke<uint32_t>(r + 24, 0x11111111);
  hw.pipe0.Poke<uint32_t>(r + 28, 0x22222222);
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    CISPLogicalDMAWendo* d = m.GetDma(1, true);
    EXPECT_EQ(d->type, 4u);
    d->width = 128, d->height = 16, d->stride = 128, d->format = 0, d->address = 0x40000000;
    d->DMACompTileModeConfig(1);
    d->DMACompHdrModeConfig(1, 0, 1);
    d->SetEnable(true);
    // W 128, H 16, 8 bits: data 2048 bytes; header pitch (128 / 32 x 8 +
    // 127) & ~127 = 128; header (16 / 4) / 2 rows of it = 256 bytes.
    m.action->Reset();
    ASSERT_TRUE(d->Convert2HWAction(m.action));
    Pairs const computed = {{r, 0xABC00007},      {r + 4, 128},        {r + 8, 0x40000100},
                            {r + 12, 0x40000900}, {r + 16, 0x40000100}, {r + 20, 0},
                            {r + 24, 0x11111111}, {r + 28, 0x22222222}, {r + 32, 0}};
    EXPECT_EQ(Taken(*m.action, 13), computed);
    EXPECT_EQ(Taken(*m.action)[6].second, 0u);  // no stride when compressed
    d->DMACompBfrConfig(0x1FF, 0x300, 0x40001000, 0x500, 0xF9234567);
    m.action->Reset();
    ASSERT_TRUE(d->Convert2HWAction(m.action));
    Pairs const given = {{r, 0xABC00007},      {r + 4, 0x1FC},       {r + 8, 0x40001000},
                         {r + 12, 0x40001500}, {r + 16, 0x40000300}, {r + 20, 0},
                         {r + 24, 0x11111111}, {r + 28, 0x22222222}, {r + 32, 0x09234567}};
    EXPECT_EQ(Taken(*m.action, 13), given);
  });
}

// The face detector's ten DMAs write its registers directly: 0-2 in the
// detector's core (not banked; 1 and 2 share a stride word, each its own
// half), 3-5 their address and stride and 6-9 their address in the banked
// block, 0x100 on for bank 1.
TEST_F(CameraLogicalDma, TheFaceDetectorsDmasWriteItsRegisters) {
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    for (uint32_t k = 0; k < 10; ++k) {
      CISPLogicalFDDMAWendo* d = m.GetFDDma(k);
      ASSERT_NE(d, nullptr);
      d->address = 0x140000000ull + 0x1000 * k;  // the low 32 bits are written
      d->stride = static_cast<uint16_t>(0x100 + k);
      d->format = 0x20 + k;
    }
    soc::Write32(0x22BF1700Cull, 0xAAAABBBB);
    struct Case {
      uint32_t fd, bank;
      std::vector<std::pair<uint64_t, uint32_t>> registers;
    } const cases[] = {
        {0, 1, {{0x22BF17014, 0x40000000}, {0x22BF17008, 0x100}, {0x22BF17004, 0x20}}},
        {1, 1, {{0x22BF1700C, 0xAAAA0101}, {0x22BF17018, 0x40001000}}},
        {2, 0, {{0x22BF1700C, 0x01020101}, {0x22BF1701C, 0x40002000}}},
        {3, 0, {{0x22BF80300, 0x40003000}, {0x22BF8030C, 0x103}}},
        {5, 1, {{0x22BF80408, 0x40005000}, {0x22BF80414, 0x105}}},
        {6, 0, {{0x22BF80318, 0x40006000}}},
        {9, 1, {{0x22BF80424, 0x40009000}}},
    };
    for (Case const& c : cases) {
      m.GetFDDma(c.fd)->WriteToHW(c.bank);
      for (auto const& [reg, value] : c.registers)
        EXPECT_EQ(soc::Read32(reg), value) << c.fd << " 0x" << std::hex << reg;
    }
  });
}

// The 1-D words: the size, held to 26 bits, shifted by the DMA's own shift
// (2 for 32, 1 for 52, 0 for 4); the companions as made, before any
// parameters: word A (134) and the first word of B (118) 0x4001, the
// companding words 0, 0x40 and 0, no curve.
TEST_F(CameraLogicalDma, EachOneDimensionalDmaShiftsItsSizeAndStartsItsCompanions) {
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    struct Case {
      uint32_t id, size, word5;
    } const cases[] = {{32, 4096, 1024}, {52, 4096, 2048}, {4, 0xF2345678, 0x2345678}, {99, 4096, 512}};
    for (Case const& c : cases) {
      CISPLogicalDMAWendo* d = m.GetDma(c.id, false);
      d->size = c.size;
      d->SetEnable(true);
      m.action->Reset();
      ASSERT_TRUE(d->Convert2HWAction(m.action));
      Pairs const words = Taken(*m.action);
      ASSERT_GE(words.size(), 7u) << c.id;
      EXPECT_EQ(words[5], std::make_pair(d->window + 20, c.word5)) << c.id;
    }
    struct Companions {
      uint32_t id;
      Pairs words;  // from +28
    };
    for (Companions const& c : {Companions{134, {{28, 0x4001}, {32, 0}, {36, 0x40}, {40, 0}}},
                                Companions{118, {{28, 0x4001}, {36, 0}, {40, 0x40}, {44, 0}}}}) {
      CISPLogicalDMAWendo* d = m.GetDma(c.id, false);
      d->SetEnable(true);
      m.action->Reset();
      ASSERT_TRUE(d->Convert2HWAction(m.action));
      Pairs expected;
      for (auto const& [at, value] : c.words) expected.emplace_back(d->window + at, value);
      EXPECT_EQ(Taken(*m.action, 7), expected) << c.id;
    }
  });
}

// A compressed read's block computed from its geometry with tile mode 0
// (128 x 1 tiles) and HDR mode A 2: DMA 22, 1024 x 8 pixels of 8 bits at
// 0x40000040. Header pitch (1024 / 128 x 16 + 127) & ~127 = 128, header
// 8 / 4 = 2 rows of it, data (8192 + 127) & ~127 = 8192 bytes after it.
TEST_F(CameraLogicalDma, AReadCompressionBlockFromItsGeometry) {
  uint32_t const r = isp_map::kSegments[isp_map::kDmaSegment[22]].first + 36;
  hw.pipe0.Poke<uint32_t>(r + 12, 0);
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    CISPLogicalDMAWendo* d = m.GetDma(22, true);
    EXPECT_EQ(d->type, 0u);
    d->width = 1024, d->height = 8, d->format = 0, d->address = 0x40000040;
    d->DMACompTileModeConfig(0);
    d->DMACompHdrModeConfig(2, 0, 0);
    d->SetEnable(true);
    m.action->Reset();
    ASSERT_TRUE(d->Convert2HWAction(m.action));
    Pairs const expected = {{r, 0x40000100},     {r + 4, 0x40002100}, {r + 8, 0x40000100},
                            {r + 12, 0x9},       {r + 16, 128},       {r + 20, 0},
                            {r + 24, 0},         {r + 28, 0},         {r + 32, 0}};
    EXPECT_EQ(Taken(*m.action, 9), expected);
  });
}

// The manager's patch memory is shared memory tagged 'PDMA' of the size a
// write of register table 124 can take, given back with its tag; its
// register action takes 13,312 pairs and drops the group past them.
namespace patch_memory {
std::vector<std::pair<uint64_t, uint32_t>> taken;
std::vector<uint32_t> given;
void* Alloc(uint64_t bytes, uint32_t tag) {
  taken.emplace_back(bytes, tag);
  return camera_engine_testing::EngineWorld::Alloc(bytes, tag);
}
void Free(void* memory, uint32_t tag) {
  given.push_back(tag);
  camera_engine_testing::EngineWorld::Free(memory, tag);
}
}  // namespace patch_memory

TEST_F(CameraLogicalDma, ThePatchMemoryIsTaggedAndTheActionHoldsItsPairs) {
  WithEngine([] {
    patch_memory::taken.clear();
    patch_memory::given.clear();
    IspSetSharedMemory(&patch_memory::Alloc, &patch_memory::Free);
    {
      CISPLogicalDMAManagerWendo m("OpWendo", nullptr);
      ASSERT_EQ(patch_memory::taken.size(), 1u);
      EXPECT_EQ(patch_memory::taken[0],
                std::make_pair(uint64_t{CPIODMA::GenPIOTableWriteMaximumSize(124)}, 0x50444D41u));
      _sRegActionPair const pair{0x14568, 0x8010};
      for (uint32_t k = 0; k < 13312; ++k) ASSERT_TRUE(m.action->AddGroup(&pair, 1)) << k;
      EXPECT_FALSE(m.action->dropped);
      EXPECT_FALSE(m.action->AddGroup(&pair, 1));
      EXPECT_TRUE(m.action->dropped);
    }
    EXPECT_EQ(patch_memory::given, (std::vector<uint32_t>{0x50444D41u}));
    IspSetSharedMemory(&camera_engine_testing::EngineWorld::Alloc, &camera_engine_testing::EngineWorld::Free);
  }, 2, 3);
}

TEST_F(CameraLogicalDma, DisabledDmasOneDimensionalSizesAndTheCompressionBlock) {
  hw.pipe0.Poke<uint32_t>(0x785F8, 0x00A5A5A5);  // DMA 0's word 0
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    CISPLogicalDMAWendo* d0 = m.GetDma(0, false);
    m.action->Reset();
    ASSERT_TRUE(d0->Convert2HWAction(m.action));
    EXPECT_EQ(Taken(*m.action), (Pairs{{0x785F8, 0x00A5A5A4}}));
    // DMA 99: a 1-D read with shift 3.
    CISPLogicalDMAWendo* d99 = m.GetDma(99, false);
    EXPECT_EQ(d99->type, 1u);
    d99->size = 4096;
    d99->SetEnable(true);
    m.action->Reset();
    ASSERT_TRUE(d99->Convert2HWAction(m.action));
    Pairs const words = Taken(*m.action);
    ASSERT_GE(words.size(), 7u);
    EXPECT_EQ(words[5].second, 512u);
    // Its companding words follow at +28; the curve only after new parameters, once.
    EXPECT_EQ(words.size(), 7u + 3u);
    _sCmpnDmaParameterCmpn const cmpn{1, 1, 5, 7, {1, 2, 3, 4}};
    d99->DMACmpnConfig(&cmpn, nullptr);
    m.action->Reset();
    d99->Convert2HWAction(m.action);
    EXPECT_EQ(m.action->actionCount, 7u + 3u + 5u);
    EXPECT_EQ(m.action->compandingCount, 1u);
    m.action->Reset();
    d99->Convert2HWAction(m.action);
    EXPECT_EQ(m.action->actionCount, 7u + 3u);
    // A compressed read: 256 x 64 pixels, code 20, tile mode 0, modes 0, 0.
    CISPLogicalDMAWendo* d20 = m.GetDma(20, true);
    d20->width = 256, d20->height = 64, d20->format = 20, d20->address = 0x40000000;
    d20->SetEnable(true);
    m.action->Reset();
    ASSERT_TRUE(d20->Convert2HWAction(m.action));
    Pairs const c = Taken(*m.action, 9);
    ASSERT_EQ(c.size(), 9u);
    uint32_t const w = d20->window + 36;
    EXPECT_EQ(c[0], std::make_pair(w, 0x40000000u + 64 * 128));             // data address
    EXPECT_EQ(c[1].second, 0x40000000u + 64 * 128 + 16384);                  // data end
    EXPECT_EQ(c[4].second, 128u);                                            // header pitch
    EXPECT_EQ(Taken(*m.action)[5].second, 0u);                               // no stride when compressed
    // The flag of GetDma turns compression off again.
    m.GetDma(20, false);
    m.action->Reset();
    d20->Convert2HWAction(m.action);
    EXPECT_EQ(m.action->actionCount, 9u + 9u);  // the block is written, compression bit clear
    EXPECT_EQ(m.action->actions[9 + 3].value & 1, 0u);
    EXPECT_EQ(m.GetDma(208, false), nullptr);
  });
}

// The debugger's script of a DMA: one line per register of what a
// conversion writes, for the bank asked; the curve still to write stays
// to write, the patch step says nothing, and a file too small is told.
TEST_F(CameraLogicalDma, TheScriptDumpListsTheConvertedRegistersOfABank) {
  hw.pipe0.Poke<uint32_t>(0x785F8, 0x00A5A5A5);  // DMA 0's word 0
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    char text[2048] = {};
    CISPLogicalDMAWendo* d0 = m.GetDma(0, false);
    CFile disabled(text, sizeof text);
    ASSERT_TRUE(d0->Dump2(&disabled, true));
    EXPECT_STREQ(text, "mem -32 $ISP_BANK_1_ADDR+0x785f8  0xa5a5a4 ;\n");
    // DMA 99 with a curve still to write: the script shows it, the next
    // conversion still writes it.
    CISPLogicalDMAWendo* d99 = m.GetDma(99, false);
    d99->size = 4096;
    d99->SetEnable(true);
    _sCmpnDmaParameterCmpn const cmpn{1, 1, 5, 7, {1, 2, 3, 4}};
    d99->DMACmpnConfig(&cmpn, nullptr);
    std::memset(text, 0, sizeof text);
    CFile file(text, sizeof text);
    ASSERT_TRUE(d99->Dump2(&file, false));
    std::string const script = text;
    size_t lines = 0;
    for (char c : script) lines += c == '\n';
    EXPECT_EQ(lines, 7u + 3u + 5u);
    char word5[64];
    snprintf(word5, sizeof word5, "mem -32 $ISP_BANK_0_ADDR+0x%x  0x200 ;\n", d99->window + 20);
    EXPECT_NE(script.find(word5), std::string::npos) << script;
    m.action->Reset();
    d99->Convert2HWAction(m.action);
    EXPECT_EQ(m.action->actionCount, 7u + 3u + 5u);
    // The patch DMA with a request: the lines, no log line.
    CISPLogicalDMAWendo* p = m.GetDma(182, false);
    p->SetEnable(true);
    p->SetupPatchDma(true, 3, 5, 0x123, nullptr, 0);
    yomble::testing::Clear();
    std::memset(text, 0, sizeof text);
    CFile patch(text, sizeof text);
    ASSERT_TRUE(p->Dump2(&patch, false));
    EXPECT_NE(std::string(text).find("mem -32 $ISP_BANK_0_ADDR+0x1456c  0x123 ;\n"), std::string::npos);
    EXPECT_EQ(yomble::testing::Captured().find("Here we setup"), std::string::npos);
    char tiny[16];
    CFile small(tiny, sizeof tiny);
    EXPECT_FALSE(p->Dump2(&small, false));
    EXPECT_FALSE(p->Dump2(nullptr, false));
  });
}

TEST_F(CameraLogicalDma, ThePatchDmaDestinationsAndAnActionTooSmall) {
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    CISPLogicalDMAWendo* p = m.GetDma(182, false);
    p->SetEnable(true);
    m.action->Reset();
    p->Convert2HWAction(m.action);
    EXPECT_EQ(Taken(*m.action).back(), std::make_pair(0x14568u, 0x8010u));
    p->SetupPatchDma(true, 3, 5, 0x123, nullptr, 0);
    m.action->Reset();
    p->Convert2HWAction(m.action);
    Pairs const t = Taken(*m.action);
    EXPECT_EQ(t[t.size() - 2], std::make_pair(0x14568u, 1u | 3u << 1 | 5u << 12));
    EXPECT_EQ(t.back(), std::make_pair(0x1456Cu, 0x123u));
    EXPECT_NE(yomble::testing::Captured().find("Here we setup the PatchDma for id 182"), std::string::npos);
    // Destination 576 disables sections 15 and 17.
    for (uint32_t id = 28; id <= 35; ++id) m.GetDma(id, false)->SetEnable(true);
    EXPECT_TRUE(m.DisableAllDMAByDestination(576));
    for (uint32_t id = 28; id <= 35; ++id) EXPECT_EQ(m.dmas[id]->enabled, 0u) << id;
    EXPECT_FALSE(m.DisableAllDMAByDestination(590));
    EXPECT_FALSE(m.DisableAllDMABySource(43));
    EXPECT_FALSE(m.DisableAllDMABySection(42));
    EXPECT_TRUE(m.DisableAllDMABySource(42));  // the last source and destination
    EXPECT_TRUE(m.DisableAllDMAByDestination(589));
    EXPECT_TRUE(m.DisableAllDMABySource(0));  // a source without DMAs
    // A register action without room for a whole group takes none of it.
    CISPRegActionWendo small("small", nullptr, 10, 0x80000, nullptr, 0, false);
    m.GetDma(181, false)->SetEnable(true);
    EXPECT_FALSE(m.dmas[181]->Convert2HWAction(&small));
    EXPECT_EQ(small.actionCount, 0u);
    EXPECT_TRUE(small.dropped);
  });
}

// Component actions: bit 1 of each switched register alternates from job
// to job through the engine's pair table; pair 0 leads the first six pairs
// and pair 7 the last six; a register without a pair always gets bit 1.
TEST_F(CameraLogicalDma, ComponentActionsAlternateBitOneThroughThePairs) {
  WithEngine([] {
    CIspHWRegConfigWendo bank("bank", nullptr, 1, 0);
    CISPRegActionWendo a("act", nullptr, 16, 0x80000, nullptr, 0, false);
    static constexpr uint32_t kRegs[12] = {0x7C174, 0x7C1B4, 0x7C1F0, 0x7C22C, 0x7C268, 0x7C3E4,
                                           0x7C4C8, 0x7C604, 0x7C648, 0x7C684, 0x7C6C0, 0x7C6FC};
    _sRegActionPair pairs[12];
    for (uint32_t k = 0; k < 12; ++k) pairs[k] = {kRegs[k], 0};
    auto flags = [&] {
      std::vector<uint32_t> f;
      for (auto const& p : pairs) f.push_back(p.value);
      return f;
    };
    // Job 1: (R0, 5) with the pair's flag 0 writes 5 and sets the flag.
    bank.WriteRegValue(kRegs[0], 0xFFFF0000);
    ASSERT_TRUE(a.AddCompanding(kRegs[0], 5));
    a.TakeCmpnAction(&bank, pairs);
    EXPECT_EQ(bank.Word(kRegs[0]), 5u);  // the action's value, not the bank's
    EXPECT_EQ(flags(), (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    // Job 2: the same action writes 7, the flag goes back to 0.
    a.AddCompanding(kRegs[0], 5);
    a.TakeCmpnAction(&bank, pairs);
    EXPECT_EQ(bank.Word(kRegs[0]), 7u);
    EXPECT_EQ(flags(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Pair 7 leads 6 and 8-11 (pair 6's own flag does not).
    pairs[6].value = 1;
    a.AddCompanding(kRegs[7], 1);
    a.AddCompanding(0x7C000, 0x8);  // no pair: bit 1 set
    a.TakeCmpnAction(&bank, pairs);
    EXPECT_EQ(bank.Word(kRegs[7]), 1u);
    EXPECT_EQ(bank.Word(0x7C000), 0xAu);
    EXPECT_EQ(flags(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    // Nothing pending: the pairs are left as they are.
    for (uint32_t k = 0; k < 12; ++k) pairs[k].value = k & 1;
    a.TakeCmpnAction(&bank, pairs);
    for (uint32_t k = 0; k < 12; ++k) EXPECT_EQ(pairs[k].value, k & 1) << k;
    // A thirteenth action is refused with an error line; the twelve stand.
    yomble::testing::Clear();
    for (uint32_t k = 0; k < 12; ++k) ASSERT_TRUE(a.AddCompanding(0x7C000 + 4 * k, 1));
    EXPECT_FALSE(a.AddCompanding(0x7C100, 1));
    EXPECT_NE(yomble::testing::Captured().find("ERR: [act] component action 0x7c100 refused"), std::string::npos);
    EXPECT_EQ(a.compandingCount, 12u);
    a.TakeCmpnAction(&bank, pairs);
    EXPECT_EQ(a.compandingCount, 0u);
    EXPECT_EQ(bank.Word(0x7C02C), 3u);
    // No bank or no pairs: nothing taken, nothing written.
    a.AddCompanding(0x7C000, 0);
    a.TakeCmpnAction(nullptr, pairs);
    EXPECT_EQ(a.compandingCount, 1u);
  });
}

TEST(CameraLogicalDmaTypes, TypesFollowFromTheWindows) {
  struct Case {
    uint32_t id, type;
  } const cases[] = {{0, 4},   {2, 255},  {4, 5},   {20, 0},  {29, 1},   {84, 255}, {153, 1},
                     {179, 0}, {181, 4},  {183, 5}, {188, 2}, {189, 6},  {195, 2},  {207, 4}};
  for (auto const& c : cases) EXPECT_EQ(CISPLogicalDMAWendo::TypeOf(c.id), c.type) << c.id;
  EXPECT_EQ(CISPLogicalDMAWendo::TypeOf(208), 255u);
}

}  // namespace

namespace {

// The register action's dump: the pairs added so far, 8 bytes each, in a
// file "Action" of kind 6; a bundle without room gets no file and nothing
// past its block.
TEST(CameraRegisterActionDump, TheActionFileHoldsThePairsAddedSoFar) {
  struct Case {
    char const* what;
    uint32_t pairs, files, data;
    bool file;
  } const cases[] = {
      {"three pairs", 3, 1, 64, true},
      {"no pair", 0, 1, 0, true},
      {"the array full", 8, 2, 64, true},
      {"no room for the pairs", 8, 1, 0, false},
      {"no file", 2, 0, 64, false},
  };
  for (Case const& c : cases) {
    CISPRegAction action("act", nullptr, 8, 0, nullptr, 0, false);
    for (uint32_t k = 0; k < c.pairs; ++k) {
      _sRegActionPair const p{0x78468 + 4 * k, 0xA0000000u + k};
      ASSERT_TRUE(action.AddGroup(&p, 1)) << c.what;
    }
    camera_engine_testing::DumpBlock block(1, c.files, c.data);
    uint32_t const directory = block.bundle()->CreateDir("WendoDma", 8, 0);
    action.DumpAction(block.bundle(), directory);
    EXPECT_TRUE(block.GuardIntact()) << c.what;
    host::yomble::Bundle out;
    ASSERT_TRUE(block.Read(&out)) << c.what;
    ASSERT_EQ(out.files.size(), c.file ? 1u : 0u) << c.what;
    if (!c.file) continue;
    host::yomble::BundleFile const& f = out.files[0];
    EXPECT_EQ(f.path, "WendoDma/Action") << c.what;
    EXPECT_EQ(f.attribute, 6u) << c.what;
    ASSERT_EQ(f.bytes.size(), 8u * c.pairs) << c.what;
    for (uint32_t k = 0; k < c.pairs; ++k) {
      uint32_t w[2];
      std::memcpy(w, f.bytes.data() + 8 * k, 8);
      EXPECT_EQ(w[0], 0x78468 + 4 * k) << c.what;
      EXPECT_EQ(w[1], 0xA0000000u + k) << c.what;
    }
  }
  CISPRegAction action("act", nullptr, 4, 0, nullptr, 0, false);
  action.DumpAction(nullptr, 0);  // no bundle: nothing
}

}  // namespace

namespace {

// A request's dump: the used sections' DMAs (an enabled one's buffer, a
// disabled one left out), the manager's actions, the shadow's
// configuration and the source files; malformed calls write nothing.
TEST_F(CameraLogicalDma, ARequestDumpHoldsItsDmasActionsShadowAndSource) {
  WithManager([&](CISPLogicalDMAManagerWendo& m) {
    ASSERT_TRUE(m.DisableAllDMABySection(30));
    std::vector<uint8_t> picture(16 * 4);
    for (size_t k = 0; k < picture.size(); ++k) picture[k] = static_cast<uint8_t>(k * 7 + 1);
    CISPLogicalDMAWendo* read = m.GetDma(179, false);
    read->width = 16, read->height = 4, read->stride = 16;
    read->address = reinterpret_cast<uint64_t>(picture.data());
    read->SetEnable(true);
    ASSERT_TRUE(m.Convert2HWActionForSection(30));
    uint32_t addressRegister = 0, isRead = 0;
    read->GetDmaInfo(addressRegister, isRead);
    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    uint8_t const sections[] = {0, 30};  // section 0 routes nowhere, 30 to 571
    camera_engine_testing::DumpBlock block(3, 500, 0x100000 + picture.size());
    CIspEngineClientWendo::DumpRequest(block.bundle(), 29, &job, &m, sections, 2);
    EXPECT_TRUE(block.GuardIntact());
    host::yomble::Bundle out;
    ASSERT_TRUE(block.Read(&out));
    auto find = [&](std::string const& name) -> host::yomble::BundleFile const* {
      for (auto const& f : out.files)
        if (f.path.size() >= name.size() && f.path.compare(f.path.size() - name.size(), name.size(), name) == 0)
          return &f;
      return nullptr;
    };
    host::yomble::BundleFile const* dma = find("/dma_179");
    ASSERT_NE(dma, nullptr);
    EXPECT_EQ(dma->path, "WendoDma/dma_179");
    EXPECT_EQ(dma->bytes, picture);
    uint32_t const tags[5] = {179, 16, 4, addressRegister, isRead};
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(dma->tags[k], tags[k]) << k;
    EXPECT_EQ(find("/dma_181"), nullptr) << "a disabled DMA is left out";
    host::yomble::BundleFile const* action = find("/Action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->bytes.size(), 8u * m.action->actionCount);
    ASSERT_NE(find("/Bank"), nullptr);
    host::yomble::BundleFile const* py = find("/SourceGo.py");
    ASSERT_NE(py, nullptr);
    EXPECT_EQ(std::string(py->bytes.begin(), py->bytes.end()), "source = 29\ndst = [0, 571, ]\n");
    host::yomble::BundleFile const* bin = find("/SourceGo.bin");
    ASSERT_NE(bin, nullptr);
    std::vector<uint32_t> words(bin->bytes.size() / 4);
    std::memcpy(words.data(), bin->bytes.data(), words.size() * 4);
    // source - 14, then bits (571 - 535) mod 32 = 4 and (0 - 535) mod 32 = 9.
    EXPECT_EQ(words, (std::vector<uint32_t>{15, 4, 9}));

    // Malformed calls: nothing written, nothing past the block.
    struct Case {
      char const* what;
      uint32_t count;
      bool bundle;
      uint32_t data;
    } const cases[] = {
        {"too many sections", 43, true, 0x100000},
        {"no bundle", 2, false, 0x100000},
        {"a bundle with no room", 2, true, 0},
    };
    for (Case const& c : cases) {
      camera_engine_testing::DumpBlock small(3, 500, c.data);
      CIspEngineClientWendo::DumpRequest(c.bundle ? small.bundle() : nullptr, 29, &job, &m, sections, c.count);
      EXPECT_TRUE(small.GuardIntact()) << c.what;
      host::yomble::Bundle o;
      ASSERT_TRUE(small.Read(&o)) << c.what;
      for (auto const& f : o.files) EXPECT_EQ(f.bytes.size(), f.size) << c.what << ": " << f.path;
      if (c.count > 42 || !c.bundle) {
        EXPECT_TRUE(o.files.empty()) << c.what;
      }
    }
  });
}

// Every section's destination as a request's dump names it: the text lists
// them in the sections' order (0 for none), the binary file the bits
// (d - 535) mod 32 after the source's slot.
TEST(CameraLogicalDmaDump, TheSourceFilesNameEverySectionsDestination) {
  struct {
    uint8_t section;
    uint32_t destination;
  } const routes[] = {{2, 560},  {4, 561},  {6, 562},  {8, 563},  {15, 576}, {16, 577}, {18, 564},
                      {19, 565}, {20, 578}, {21, 579}, {22, 582}, {23, 580}, {24, 581}, {25, 583},
                      {26, 584}, {27, 585}, {28, 589}, {29, 570}, {30, 571}, {31, 574}, {32, 575},
                      {34, 568}, {35, 569}, {36, 586}, {37, 588}, {39, 566}, {40, 567}};
  uint8_t sections[42];
  uint32_t destination[42] = {};
  for (uint8_t s = 0; s < 42; ++s) sections[s] = s;
  for (auto const& r : routes) destination[r.section] = r.destination;
  std::string text = "source = 40\ndst = [";
  uint32_t mask = 0;
  for (uint32_t d : destination) {
    text += std::to_string(d) + ", ";
    mask |= 1u << (((static_cast<int>(d) - 535) % 32 + 32) % 32);
  }
  text += "]\n";
  std::vector<uint32_t> words{40 - 14};
  for (uint32_t bit = 0; bit < 32; ++bit)
    if (mask >> bit & 1) words.push_back(bit);
  camera_engine_testing::DumpBlock block(3, 500, 0x1000);
  CIspEngineClientWendo::DumpRequest(block.bundle(), 40, nullptr, nullptr, sections, 42);
  EXPECT_TRUE(block.GuardIntact());
  host::yomble::Bundle out;
  ASSERT_TRUE(block.Read(&out));
  std::vector<uint32_t> bin;
  std::string py;
  auto named = [](std::string const& path, std::string const& name) {
    return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
  };
  for (auto const& f : out.files) {
    if (named(f.path, "WendoSource/SourceGo.py")) py.assign(f.bytes.begin(), f.bytes.end());
    if (named(f.path, "WendoSource/SourceGo.bin")) {
      bin.resize(f.bytes.size() / 4);
      std::memcpy(bin.data(), f.bytes.data(), bin.size() * 4);
    }
  }
  EXPECT_EQ(py, text);
  EXPECT_EQ(bin, words);
}

}  // namespace
