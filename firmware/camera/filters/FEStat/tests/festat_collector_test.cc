// The statistics collection: the masks of a frame, the interrupt routines
// (order, drops and an early bit of the next frame scripted), and a frame
// of the pattern sensor through the ISP model's statistics pipe of unit 0
// and unit 1 into the statistics frame's slots, in both bank modes.
#include "camera/festat_collector.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bsp_port/arm_host.h"
#include "camera/festat_commands.h"
#include "camera/festat_frame.h"
#include "camera/festat_layout.h"
#include "fe_fixture.h"
#include "fe_stats_pattern.h"

namespace {

using camera_fe_testing::FrontEndTest;

uint32_t raised = 0;
void Raise(void*, unsigned signal) { raised |= 1u << signal; }
constexpr auto kSrc = eRivuInterruptSource{0};

std::unique_ptr<_FE_3A_Stats_Wendo> Header() {
  auto h = std::make_unique<_FE_3A_Stats_Wendo>();
  std::memset(h.get(), 0, sizeof *h);
  return h;
}

TEST(CameraFEStatCollector, MasksFollowTheActiveWindowsAndTheEnables) {
  auto h = Header();
  h->aeSize[0] = 480 | 640u << 16;
  h->aeEnabled[0] = 1;
  h->aeEnabled[1] = 1;  // size 0: not active
  h->awbSize[2] = 100 | 100u << 16;
  h->awbEnabled[2] = 1;
  h->afSize[15] = 10 | 10u << 16;
  h->afEnabled[15] = 1;
  h->rowSumsEnabled = 1;
  h->colorHistEnabled = 1;
  h->localHistEnabled = 1;
  CFEStatCollector c(0, &Raise, nullptr);
  c.StatInterruptSelect(h.get(), 0, true);
  EXPECT_EQ(c.Mask(kFEStatAE), 1ull << 16 | 1ull << 62 | 1ull << 63);
  EXPECT_EQ(c.Mask(kFEStatAWB), 1ull << 18 | 1ull << 62 | 1ull << 58);
  EXPECT_EQ(c.Mask(kFEStatAF), 1ull << 15 | 1ull << 46);
  EXPECT_EQ(c.Mask(kFEStatLTM), 1ull << 22);
  EXPECT_EQ(c.Mask(kFEStatHR), c.Mask(kFEStatLTM));
  EXPECT_EQ(c.Expected(), 0x3Fu);
  EXPECT_EQ(h->anyAE + h->anyAWB + h->anyAF, 3);
  // Bank mode 1 waits for the packed records too; no window at all still
  // leaves AE waiting for bit 30.
  c.StatInterruptSelect(h.get(), 1, false);
  EXPECT_EQ(c.Mask(kFEStatAF), 1ull << 15 | 1ull << 59);
  auto none = Header();
  c.StatInterruptSelect(none.get(), 1, false);
  EXPECT_EQ(c.Mask(kFEStatAE), 1ull << 62);
  EXPECT_EQ(c.Mask(kFEStatAF), 0u);
  EXPECT_EQ(c.Expected(), 0x23u);
  EXPECT_EQ(none->anyAE, 0);
}

TEST(CameraFEStatCollector, EventsSignalWhenAllTheirBitsArriveInAnyOrder) {
  auto h = Header();
  h->aeSize[0] = h->awbSize[0] = 1 | 1u << 16;
  h->aeEnabled[0] = h->awbEnabled[0] = 1;
  h->afSize[3] = 1 | 1u << 16;
  h->afEnabled[3] = 1;
  CFEStatCollector c(1, &Raise, nullptr);
  raised = 0;
  c.StatInterruptSelect(h.get(), 0, false);
  // The DMA bit first, then the window bits.
  CFEStatCollector::ISRStatDMAIRQ(&c, 1u << 30, kSrc);
  EXPECT_EQ(raised, 1u << kFEStatSigDma30);
  CFEStatCollector::ISRStatIRQ(&c, 1u << 3, kSrc);
  EXPECT_EQ(raised >> kFEStatSigAF & 1, 1u);
  CFEStatCollector::ISRStatIRQ(&c, 1u << 16, kSrc);
  EXPECT_EQ(raised >> kFEStatSigAE & 1, 1u);
  EXPECT_EQ(raised >> kFEStatSigAWB & 1, 1u);
  // Unit 1's pipe bit is 0x80; 0x40 is unit 0's.
  CFEStatCollector::ISRPipeIRQ(&c, 0x40, kSrc);
  EXPECT_EQ(raised >> kFEStatSigAll & 1, 0u);
  CFEStatCollector::ISRPipeIRQ(&c, 0x80, kSrc);
  EXPECT_EQ(raised >> kFEStatSigAll & 1, 1u);
  // A dropped DMA bit: the window bits alone never complete AE.
  raised = 0;
  c.StatInterruptSelect(h.get(), 0, false);
  CFEStatCollector::ISRStatIRQ(&c, 0xFFFFFFFF, kSrc);
  EXPECT_EQ(raised >> kFEStatSigAE & 1, 0u);
  EXPECT_EQ(c.Accum(kFEStatAE), 1ull << 16);
}

TEST(CameraFEStatCollector, AnEarlyBitOfTheNextFrameCountsForTheNextFrame) {
  auto h = Header();
  h->afSize[0] = 1 | 1u << 16;
  h->afEnabled[0] = 1;
  CFEStatCollector c(0, &Raise, nullptr);
  raised = 0;
  c.StatInterruptSelect(h.get(), 1, false);
  CFEStatCollector::ISRStatIRQ(&c, 1u, kSrc);
  CFEStatCollector::ISRStatDMAIRQ(&c, 1u << 27, kSrc);
  EXPECT_EQ(raised >> kFEStatSigAF & 1, 1u);
  // Frame N + 1 is programmed in the other bank; its AF bits come before
  // frame N is complete: they do not signal N again.
  c.StatInterruptSelect(h.get(), 1, false, true);
  raised = 0;
  CFEStatCollector::ISRStatIRQ(&c, 1u, kSrc);
  CFEStatCollector::ISRStatDMAIRQ(&c, 1u << 27, kSrc);
  EXPECT_EQ(raised >> kFEStatSigAF & 1, 0u);
  // Frame N done: N + 1 becomes current and its AF event is already in.
  c.Advance();
  EXPECT_EQ(raised >> kFEStatSigAF & 1, 1u);
  // A bit before any frame's masks waits for the frame it belongs to.
  CFEStatCollector d(0, &Raise, nullptr);
  raised = 0;
  CFEStatCollector::ISRStatIRQ(&d, 1u, kSrc);
  CFEStatCollector::ISRStatDMAIRQ(&d, 1u << 27, kSrc);
  EXPECT_EQ(raised >> kFEStatSigAF & 1, 0u);
  d.StatInterruptSelect(h.get(), 1, false);
  EXPECT_EQ(raised >> kFEStatSigAF & 1, 1u);
}

TEST(CameraFEStatCollector, SlotsOutsideTheMemoryAreNotFilled) {
  auto h = Header();
  h->firstSectionOffset = 16448;
  h->miscBasePlusReserve = 5248;
  CFEStatCollector c(0, &Raise, nullptr);
  h->aeSize[0] = 1 | 1u << 16;
  h->aeEnabled[0] = 1;
  c.StatInterruptSelect(h.get(), 1, false);
  uint32_t const slots = CFEStatCollector::SlotsOffset(*h) + 4864;
  std::vector<uint8_t> mem(slots + 768 - 1);
  EXPECT_FALSE(c.FillAEAWBSlots(kFEStatAE, mem.data(), mem.size(), *h, nullptr, 1));
  mem.resize(slots + 768 + 16 * 252);
  EXPECT_TRUE(c.FillAEAWBSlots(kFEStatAE, mem.data(), mem.size(), *h, nullptr, 1));
  EXPECT_FALSE(c.FillAEAWBSlots(kFEStatAE, mem.data(), mem.size(), *h, nullptr, 0));  // no driver
  EXPECT_FALSE(c.FillAEAWBSlots(kFEStatLTM, mem.data(), mem.size(), *h, nullptr, 1));
  EXPECT_FALSE(c.FillAFSlots(nullptr, 0, *h, nullptr, 1));
}

// A frame of the pattern sensor through unit `unit`'s pipe (channel 0 or
// 1), the statistics memory in the model's memory, in bank mode `mode`.
class CameraFEStatFrame : public FrontEndTest, public ::testing::WithParamInterface<std::tuple<unsigned, uint32_t>> {};

TEST_P(CameraFEStatFrame, AFrameCompletesItsEventsAndFillsTheSlots) {
  auto const [unit, mode] = GetParam();
  fe.SetFrameSource(camera_fe_testing::StatsPattern(false));
  fe.SetTiming(TicksPerMs(), TicksPerMs());
  OnKernel([this, unit = unit, mode = mode] {
    unsigned long const channel = unit;  // channel 0: unit 0, channel 1: unit 1
    auto h = Header();
    CConfigDrv* cfg = CConfigDrv::Instance(nullptr);
    CFEStatsDrvWendo drv("Driver", nullptr, static_cast<int>(channel), static_cast<int>(unit));
    CFEStatCommands cmds(&drv, h.get(), channel);
    auto run = [&cmds](uint32_t id, std::vector<uint8_t> p) {
      return cmds.Process(id, p.data(), static_cast<uint32_t>(p.size()), CFEStatCommands::kIdle);
    };
    auto u32 = [](std::vector<uint8_t>& p, uint32_t v) {
      for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto cmd = [&](uint32_t id, std::initializer_list<uint32_t> words) {
      std::vector<uint8_t> p{1};
      for (uint32_t w : words) u32(p, w);
      return run(id, p);
    };
    ASSERT_EQ(cmd(kFEStatRegisterBankOpModeSet, {mode}), 0u);
    ASSERT_EQ(cmd(kFEStatInputSizeConfig, {640, 480}), 0u);
    ASSERT_EQ(cmd(kFEStatAEWindowSet, {0, 0, 0, 640, 480}), 0u);
    ASSERT_EQ(cmd(kFEStatAEWindowEnable, {0, 1}), 0u);
    ASSERT_EQ(cmd(kFEStatAWBWindowSet, {1, 64, 64, 256, 256}), 0u);
    ASSERT_EQ(cmd(kFEStatAWBWindowEnable, {1, 1}), 0u);
    ASSERT_EQ(cmd(kFEStatAFWindowSet, {0, 64, 16, 512, 448}), 0u);
    ASSERT_EQ(cmd(kFEStatAFWindowEnable, {0, 1}), 0u);
    // The layout, and the frame's statistics memory in its host metadata
    // (the area at 300 moves up to 320).
    uint32_t const total = cmds.StatHdrBufferFill();
    ASSERT_GT(total, 0u);
    uint8_t* meta = frames.data() + 0x10000;
    uint64_t const metaSize = 320 + total;
    uint32_t const count = 30, area = 300;
    std::memcpy(meta + 16, &count, 4);
    std::memcpy(meta + 0x40, &area, 4);
    uint8_t* stats = FEStatStatsMemoryPlace(meta, metaSize, total);
    ASSERT_EQ(stats, meta + 320);
    uint64_t const at = kFrameMemory + 0x10000 + 320;
    drv.RegisterBankSelect(kRegisterBank0);
    sFEStatFrameGeometry const g{640, 480, eFEFirstPixelType{0}, 0x10000, 0x10000, 0, 0};
    ASSERT_TRUE(FEStatProgramFrame(&drv, h.get(), at, total, g));
    EXPECT_FALSE(FEStatProgramFrame(&drv, h.get(), at, total - 64 * 100, g));
    // Interrupts and masks before the frame starts.
    raised = 0;
    CFEStatCollector c(unit, &Raise, nullptr);
    ASSERT_TRUE(c.Register(cfg));
    c.InterruptsUnmask();
    c.StatInterruptSelect(h.get(), mode, false);
    EXPECT_EQ(c.Expected(), 0x27u);
    // The capture's go: bank 0 for channel 0, bank 1 for channel 1, which
    // is the driver's bank 0 there.
    auto const bank = static_cast<eRegisterBank>(channel == 1 ? 1 : 0);
    cfg->DataDestinationConfig(static_cast<eDataSource>(14), static_cast<eDataDestination>(unit ? 8 : 4), bank);
    EXPECT_EQ(cfg->SourceGo(static_cast<eDataSource>(14), bank, bank), 1u);
    KS_delay(0, 5);
    uint32_t const events = 1u << kFEStatSigAE | 1u << kFEStatSigAWB | 1u << kFEStatSigAF | 1u << kFEStatSigAll;
    EXPECT_EQ(raised & events, events);
    // The model writes the packed records in both modes; only bank mode 1
    // waits for them.
    EXPECT_EQ(raised >> kFEStatSigDma27 & 1, 1u);
    EXPECT_EQ(c.Mask(kFEStatAE) >> 59 & 1, mode == 1 ? 1u : 0u);
    // The slots, against the driver's records and the pattern; a slot read
    // from the driver is written back from the data cache.
    std::vector<uintptr_t> cleaned;
    bsp::host::SetCacheObserver(
        [](bsp::host::CacheOp op, uintptr_t line, void* to) {
          if (op == bsp::host::CacheOp::kClean) static_cast<std::vector<uintptr_t>*>(to)->push_back(line);
        },
        &cleaned);
    ASSERT_TRUE(c.FillAEAWBSlots(kFEStatAE, stats, total, *h, &drv, mode));
    ASSERT_TRUE(c.FillAEAWBSlots(kFEStatAWB, stats, total, *h, &drv, mode));
    ASSERT_TRUE(c.FillAFSlots(stats, total, *h, &drv, mode));
    bsp::host::SetCacheObserver(nullptr, nullptr);
    uint32_t const slots = CFEStatCollector::SlotsOffset(*h) + 4864;
    if (mode != 1) {
      struct Slot {
        char const* what;
        uint32_t at, length;
      } const read[] = {{"AE window 0", slots, 96}, {"AWB window 1", slots + 96, 96}, {"AF window 0", slots + 768, 252}};
      for (Slot const& r : read) {
        uintptr_t const from = reinterpret_cast<uintptr_t>(stats + r.at);
        for (uintptr_t line = from & ~uintptr_t{63}; line < from + r.length; line += 64)
          EXPECT_NE(std::find(cleaned.begin(), cleaned.end(), line), cleaned.end()) << r.what << " line " << line;
      }
    }
    _AEAWB_Stat_Elem ae, awb;
    std::memcpy(&ae, stats + slots, sizeof ae);
    std::memcpy(&awb, stats + slots + 96, sizeof awb);
    ASSERT_EQ(ae.word[13], 320u * 240);
    EXPECT_EQ(ae.word[1] / ae.word[13], 400u);
    EXPECT_EQ(ae.word[5] / ae.word[13], 800u);
    EXPECT_EQ(ae.word[9] / ae.word[13], 200u);
    EXPECT_EQ(awb.word[13], 128u * 128);
    _AEAWB_Stat_Elem want;
    drv.AWBAEStatsGet(&want, 1);
    EXPECT_EQ(std::memcmp(&awb, &want, mode == 1 ? 64 : 96), 0);
    _AF_Stat_Elem_Tovra af, afWant;
    std::memcpy(&af, stats + slots + 768, sizeof af);
    drv.AFStatsGet(&afWant, 0);
    EXPECT_GT(af.sum[0], 0u);
    EXPECT_EQ(af.sum[0], afWant.sum[0]);
    EXPECT_EQ(af.sum[4], 0u);
    EXPECT_EQ(af.sumC[0], afWant.sumC[0]);
    FEStatFrameDone(&drv);
    isp::PipeBank& bankRegs = channel == 1 ? hw.pipe1 : hw.pipe0;  // the driver's bank 0
    EXPECT_EQ(bankRegs.Peek<uint32_t>((unit ? 0x78BC8 : 0x78968) + 0x108) & 1, 0u);
    c.InterruptsMask();
    c.Unregister();
    delete cfg;
  });
}

INSTANTIATE_TEST_SUITE_P(UnitsAndBankModes, CameraFEStatFrame,
                         ::testing::Combine(::testing::Values(0u, 1u), ::testing::Values(0u, 1u)),
                         [](auto const& info) {
                           return std::string("Unit") + std::to_string(std::get<0>(info.param)) + "BankMode" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
