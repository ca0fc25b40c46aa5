// The statistics filter on the kernel and the ISP model: its commands
// through its operations (and refused ones), then frames of the pattern
// sensor from a capture stand-in on input pin 0, programmed, collected and
// handed to AE, AF and AWB on pins 0, 1 and 2 with their slots filled, in
// both bank modes; a stop while collecting waits for the frame, and a
// silent pipe stops after the time-out.
#include "camera/festat_filter.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "camera/camera_services.h"
#include "camera/fakes/recorder.h"
#include "camera/festat_frame.h"
#include "camera/festat_layout.h"
#include "camera/frame_meta.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/rpc_client.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "camera/tm_types.h"
#include "fe_fixture.h"
#include "fe_stats_pattern.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera_fe_testing::FrontEndTest;

// What a consumer saw of one message.
struct Seen {
  unsigned long pin;
  uint32_t aeRed, aeCount, awbCount;
  uint64_t afLuma;
  uint32_t total;
  bool hostMeta;
};

class StatsSink : public CFilter {
 public:
  StatsSink() : CFilter("StatsSink", nullptr, 30, 3, 0, 0) {}
  std::vector<Seen> seen;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long, void*) override {
    Seen s{pin, 0, 0, 0, 0, 0, count > 2 && b[2]};
    if (s.hostMeta) {
      auto* meta = static_cast<uint8_t*>(b[2]->Data(0));
      uint8_t* stats = meta + FEStatRd32(meta + 0x40);
      _FE_3A_Stats_Wendo h;
      std::memcpy(&h, stats, sizeof h);
      uint32_t const slots = h.firstSectionOffset + h.miscBasePlusReserve - 5248 + 4864;
      _AEAWB_Stat_Elem ae, awb;
      std::memcpy(&ae, stats + slots, sizeof ae);
      std::memcpy(&awb, stats + slots + 96, sizeof awb);
      _AF_Stat_Elem_Tovra af;
      std::memcpy(&af, stats + slots + 768, sizeof af);
      s.aeRed = ae.word[1];
      s.aeCount = ae.word[13];
      s.awbCount = awb.word[13];
      s.afLuma = af.sum[0];
      s.total = h.totalSize;
    }
    seen.push_back(s);
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
};

class CameraFEStatFilter : public FrontEndTest {
 protected:
  static constexpr size_t kLow = 1 << 20;
  void SetUp() override {
    FrontEndTest::SetUp();
    // Host-metadata buffers the statistics DMA can reach: 32-bit addresses.
    low = static_cast<uint8_t*>(mmap(nullptr, kLow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(low, MAP_FAILED);
    fe.SetMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      uint64_t const base = reinterpret_cast<uintptr_t>(low);
      if (address < base || address - base > kLow || length > kLow - (address - base)) return nullptr;
      return low + (address - base);
    });
    fe.SetFrameSource(camera_fe_testing::StatsPattern(false));
    fe.SetTiming(TicksPerMs(), TicksPerMs());
  }
  void TearDown() override {
    CRPCClient::instance = nullptr;
    munmap(low, kLow);
    FrontEndTest::TearDown();
  }
  uint8_t* low = nullptr;
  // The pixel-output DMA of pipe 0 as a frame programmed it: its format,
  // its size and the buffer it writes.
  void ExpectPixelOutput(std::string const& what, uint32_t format, uint32_t size, CBuffer const* into) {
    constexpr uint64_t kOut = 0x78AE0;
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kOut + 0x10) >> 8 & 0xFF, format) << what;
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kOut + 0x20), size) << what;
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kOut + 0x14), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(into->Data(0))))
        << what;
  }
  // The frame's size and AE window 0 over it, then the start.
  static void StartWithAEWindow(CFEStatWendo& f) {
    ASSERT_EQ(f.InputSizeConfig(640, 480), 0u);
    sBTRect const all{0, 0, 640, 480};
    ASSERT_EQ(f.AEWindowSet(0, &all, true), 0u);
    ASSERT_EQ(f.AEWindowEnable(0, true, true), 0u);
    ASSERT_EQ(f.Start(), 0u);
  }

  // The world of one test on the kernel: the registry, the filter, the
  // consumer on pins 0-2, the capture's pipe and the host-metadata pool.
  struct World {
    CFSM registry{"FSMMan", nullptr};
    CFEStatWendo* f = nullptr;
    StatsSink* sink = nullptr;
    CPipe* in = nullptr;
    CPipe* out[3] = {};
    CBufferPoolStatic* host = nullptr;
    // The host's bypass byte in an input section at 0x400 of the next
    // frames' metadata; 0: no input section unless `inputSection` (its
    // offset, past the statistics memory) gives one.
    uint8_t hostBypass = 0;
    uint32_t inputSection = 0;
    // The local-histogram section's offset in the next frames' metadata
    // (0: none).
    uint32_t localHistSection = 0;
    // The AF-window section's offset in the next frames' metadata (0:
    // none), and the metadata of the last frame posted.
    uint32_t afSection = 0;
    uint8_t* lastMeta = nullptr;
    void Make(uint8_t* memory, size_t size, unsigned long channel = 0) {
      char name[8] = "FEStat0";
      name[6] = static_cast<char>('0' + channel);
      f = new CFEStatWendo(name, nullptr, 40, 96, channel);
      ASSERT_TRUE(f->Ready());
      sink = new StatsSink;
      long sema = CSemaphorePool::instance->ObjectAcquire();
      CSignalPool::instance->Acquire();
      ASSERT_EQ(sink->Spawn(2048, 1, &sema, false), 0u);
      in = new CPipe("StatIn", nullptr, 8);
      ASSERT_EQ(f->BindInput(0, in), 0u);
      for (unsigned p = 0; p < 3; ++p) {
        out[p] = new CPipe("StatOut", nullptr, 8);
        ASSERT_EQ(sink->BindInput(p, out[p]), 0u);
        ASSERT_EQ(f->BindOutput(p, out[p]), 0u);
      }
      sink->Start();
      uint32_t const sizes[1] = {128 * 1024}, aligns[1] = {64}, strides[1] = {0};
      host = new CBufferPoolStatic("HostMeta", nullptr, memory, size, 3, 1, sizes, aligns, strides);
    }
    // A frame of the capture: its host metadata with the statistics area
    // at 300, the frame's information, posted on pin 0.
    // `record`: the frame's record in the metadata's place (the host
    // metadata buffer stands in for it otherwise).
    void Frame(uint32_t bank = 0, CBufferPoolStatic* from = nullptr, CBuffer* record = nullptr,
               CBuffer* pixel = nullptr, CBuffer* five = nullptr, CBuffer* raw = nullptr, CBuffer* lsc = nullptr) {
      CBuffer* meta = (from ? from : host)->Get(0);
      ASSERT_NE(meta, nullptr);
      auto* m = static_cast<uint8_t*>(meta->Data(0));
      std::memset(m, 0, 512);
      uint32_t const count = 30, area = 300;
      std::memcpy(m + 16, &count, 4);
      std::memcpy(m + 0x40, &area, 4);
      std::memcpy(m + 0x50, &localHistSection, 4);
      std::memcpy(m + 0x20, &afSection, 4);
      lastMeta = m;
      if (hostBypass || inputSection) {
        uint32_t const input = hostBypass ? 0x400 : inputSection;
        std::memcpy(m + 0x14, &input, 4);
        m[input + 0x49] = hostBypass;
      }
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFEStatFrameInfo));
      msg.ref.count = 7;
      msg.ref.buffers[1] = record ? record : meta;  // the metadata's place, so the frame is not a dump request
      msg.ref.buffers[2] = meta;
      msg.ref.buffers[0] = raw;
      msg.ref.buffers[4] = lsc;
      msg.ref.buffers[5] = five;
      msg.ref.buffers[6] = pixel;
      sFEStatFrameInfo const info{640, 480, bank, 0, 0, 14, 0};
      std::memcpy(msg.ref.extra, &info, sizeof info);
      // The pipe holds the buffer for the filter; the capture lets its own go.
      ASSERT_EQ(in->Post(&msg, 0), 0u);
      meta->Release(false, false);
    }
    // A frame with a record of its own from `records`, cleared, then set by
    // `fill`.
    template <typename Fill>
    void FrameWithRecord(CBufferPoolStatic& records, Fill fill) {
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr);
      std::memset(record->Data(0), 0, record->Size(0));
      fill(*MetaDataOf(record));
      Frame(0, nullptr, record);
      record->Release(false, false);
    }
    void Destroy() {
      if (f) f->Stop();
      delete f;
      if (sink) sink->Stop();
      delete sink;
      delete in;
      for (CPipe* p : out) delete p;
      delete host;
      // The configuration driver goes with the kernel of this test.
      delete CConfigDrv::Instance(nullptr);
    }
  };
};

// Drives the capture's go for the frame the filter programmed.
void Go(uint32_t bank = 0) {
  CConfigDrv* cfg = CConfigDrv::Instance(nullptr);
  EXPECT_EQ(cfg->SourceGo(static_cast<eDataSource>(14), static_cast<eRegisterBank>(bank),
                          static_cast<eRegisterBank>(bank)),
            1u);
}

// The configuration driver of this generation, marking each unmask in the
// captured log so that a test sees it among the lines.
struct UnmaskMarkingConfig : CConfigDrvWendo {
  UnmaskMarkingConfig() : CConfigDrvWendo("WendoConfigDrv", nullptr, reinterpret_cast<void*>(CConfigDrv::kBase)) {}
  void Unmask(eRivuInterruptSource source) override {
    yomble::testing::Captured() += "[unmask " + std::to_string(static_cast<int>(source)) + "]";
    CConfigDrvWendo::Unmask(source);
  }
};

// Unit 0's start warns from debug level 20 on, between unmasking its
// statistics sources and its pipe source; unit 1's never does.
TEST_F(CameraFEStatFilter, UnitZerosStartWarnsAtDebugLevelTwenty) {
  OnKernel([this] {
    struct Case {
      unsigned long channel;
      int level;
      bool shown;
    } const cases[] = {{0, 19, false}, {0, 20, true}, {1, 20, false}, {1, 30, false}};
    for (Case const& c : cases) {
      new UnmaskMarkingConfig;  // the driver the filter takes; the world deletes it
      World w;
      w.Make(low, kLow / 2, c.channel);
      CFEStatWendo& f = *w.f;
      f.DbgLevelSet(c.level);
      yomble::testing::Captured().clear();
      ASSERT_EQ(f.Start(), 0u);
      std::string const& log = yomble::testing::Captured();
      size_t const at = log.find(std::string(f.Name()) + ", need some delay ?");
      EXPECT_EQ(at != std::string::npos, c.shown) << "channel " << c.channel << " at level " << c.level;
      if (at != std::string::npos) {
        size_t const line = log.rfind('\n', at), start = line == std::string::npos ? 0 : line + 1;
        EXPECT_NE(log.substr(start, at - start).find("WRN: "), std::string::npos) << "a warning: " << log;
        EXPECT_LT(log.find("[unmask 46]"), at) << "after the statistics sources";
        EXPECT_GT(log.find("[unmask 51]"), at) << "before the pipe source";
        EXPECT_GT(log.find("[unmask 24]"), at) << "before the last DMA source";
      }
      w.Destroy();
    }
  });
}

TEST_F(CameraFEStatFilter, CommandsGoThroughTheFilterAndMalformedOnesAreRefused) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    EXPECT_EQ(f.State(), CFEStatWendo::kReset);
    EXPECT_EQ(f.InputSizeConfig(640, 480), 0u);
    sBTRect const r{0, 0, 640, 480};
    EXPECT_EQ(f.AEWindowSet(0, &r, true), 0u);
    EXPECT_EQ(f.AEWindowEnable(0, true, true), 0u);
    EXPECT_EQ(f.State(), CFEStatWendo::kReset);
    sBTRect back{};
    EXPECT_EQ(f.AEWindowGet(0, &back), 0u);
    EXPECT_EQ(back.width, 640u);
    sCFEStatConfig c{};
    EXPECT_EQ(f.ConfigGet(&c), 0u);
    EXPECT_EQ(c.alignment, 64u);
    EXPECT_EQ(c.totalSize, f.Header()->totalSize);
    EXPECT_EQ(f.AEWindowSet(8, &r, true), kFEStatRefused);
    EXPECT_EQ(f.AFWindowEnable(16, true, true), kFEStatRefused);
    EXPECT_EQ(f.AEWindowSet(0, nullptr, true), kFEStatRefused);
    EXPECT_EQ(f.Post(99, true, nullptr, 0), kFEStatRefused);
    EXPECT_EQ(f.Post(kFEStatModeSet, true, nullptr, 0), kFEStatRefused);
    uint8_t big[200] = {};
    EXPECT_EQ(f.Post(kFEStatModeSet, true, big, sizeof big), kFEStatRefused);
    EXPECT_EQ(f.RegisterBankOpModeSet(static_cast<eBankOpMode>(3)), kFEStatRefused);
    // No pixel thresholds in this generation: refused, not taken.
    EXPECT_EQ(f.AEPixelThresholdSet(1, 2, true), kFEStatRefused);
    EXPECT_EQ(f.AFPixelThresholdSet(1, 2, true), kFEStatRefused);
    // Tables by address: copied while the caller waits; bounded.
    {
      sCFEStatAFWindowsSet set{};
      for (unsigned i = 0; i < 16; ++i) set.window[i] = {32 * i, 32, 32, 32};
      EXPECT_EQ(f.AFWindowsSet(&set, true), 0u);
      EXPECT_EQ(f.AFWindowGet(2, &back), 0u);
      EXPECT_EQ(back.x, 64u);
      uint16_t gamma[258] = {};
      uint32_t slin[257] = {};
      EXPECT_EQ(f.CSCGammaSet(gamma, 257), 0u);
      EXPECT_EQ(f.SlinMemSet(slin, 7, 250), 0u);
      EXPECT_EQ(f.AFWindowsSet(nullptr, true), kFEStatRefused);
      EXPECT_EQ(f.CSCGammaSet(gamma, 258), kFEStatRefused);
      EXPECT_EQ(f.CSCGammaSet(nullptr, 1), kFEStatRefused);
      EXPECT_EQ(f.SlinMemSet(slin, 8, 250), kFEStatRefused);
    }
    // The typed operations: records packed field by field, read back
    // whole; out-of-range values and missing records refused.
    {
      sCFEStatHist0Config const h0{{0x10000, 0x8000, 0x1FFFF}, {1, 2, 3}, 5};
      sCFEStatHist0Config h0back{};
      EXPECT_EQ(f.Hist0ConfigSet(&h0), 0u);
      EXPECT_EQ(f.Hist0ConfigGet(&h0back), 0u);
      EXPECT_EQ(h0back.scale[1], 0x8000u);
      EXPECT_EQ(h0back.offset[2], 3u);
      EXPECT_EQ(h0back.colour, 5u);
      sFEStatCSCConfig csc{};
      for (unsigned i = 0; i < 9; ++i) csc.first[i] = static_cast<uint16_t>(0x100 + i);
      csc.flag = 1;
      sFEStatCSCConfig cscBack{};
      EXPECT_EQ(f.CSCConfigSet(&csc), 0u);
      EXPECT_EQ(f.CSCConfigGet(&cscBack), 0u);
      EXPECT_EQ(cscBack.first[8], 0x108u);
      EXPECT_EQ(cscBack.flag, 1u);
      sFEStatColorHistConfig ch{};
      ch.lumaThreshold[14] = 777;
      ch.zoomPan3 = 0x10001;
      sFEStatColorHistConfig chBack{};
      EXPECT_EQ(f.ColorHistConfigSet(&ch), 0u);
      EXPECT_EQ(f.ColorHistConfigGet(&chBack), 0u);
      EXPECT_EQ(chBack.lumaThreshold[14], 777u);
      EXPECT_EQ(chBack.zoomPan3, 0x10001u);
      int16_t const k[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
      int16_t kBack[9] = {};
      EXPECT_EQ(f.AF2DFilterCoefSet(static_cast<eFEAF2DFitlerColorSpace>(0), 1, k), 0u);
      EXPECT_EQ(f.AF2DFilterCoefGet(static_cast<eFEAF2DFitlerColorSpace>(0), 1, kBack), 0u);
      EXPECT_EQ(kBack[8], 9);
      uint64_t source = 9;
      EXPECT_EQ(f.AF4FDSourceSet(true, 2, true), 0u);
      EXPECT_EQ(f.AF4FDSourceGet(&source, true), 0u);
      EXPECT_EQ(source, 2u);
      sCFEStatLocalhistConfig const lh{2, 64, 32};
      EXPECT_EQ(f.LocalhistConfigSet(&lh, true), 0u);
      EXPECT_EQ(f.Header()->localHistBlockW, 64u);
      sCFEStatThumbnailConfig const t6{6, 1, 0, 0}, t1{1, 1, 1, 2};
      EXPECT_EQ(f.ThumbnailConfigSet(&t1, true), 0u);
      EXPECT_EQ(f.Header()->thumbnailCount, 1u);
      EXPECT_EQ(f.ThumbnailConfigSet(&t6, true), kFEStatRefused);
      EXPECT_EQ(f.BLCConfig(static_cast<eColorChannel>(0), 0x1000, 64, 0, 0, 100, 1023, 7), kFEStatRefused);
      EXPECT_EQ(f.BLCConfig(static_cast<eColorChannel>(0), 0x1000, 64, 0, 0, 100, 1023, 10), 0u);
      EXPECT_EQ(f.DPRConfig(static_cast<eFEStatsChannel>(4), 1, 1, true), kFEStatRefused);
      EXPECT_EQ(f.Hist0ConfigSet(nullptr), kFEStatRefused);
      EXPECT_EQ(f.CSCConfigGet(nullptr), kFEStatRefused);
      EXPECT_EQ(f.LSCConfig(nullptr, true), kFEStatRefused);
      EXPECT_EQ(f.AF2DFilterCoefSet(static_cast<eFEAF2DFitlerColorSpace>(2), 0, k), kFEStatRefused);
      // Arguments past what a message carries are not posted.
      CFEStatArgs big;
      for (int i = 0; i < 40; ++i) big.U32(1);
      EXPECT_GT(big.Size(), CFEStatArgs::kMax);
      EXPECT_EQ(f.Post(kFEStatModeSet, true, big.Data(), big.Size()), kFEStatRefused);
    }
    EXPECT_EQ(f.ModeSet(static_cast<eStreamingMode>(2), true), 0u);
    eStreamingMode mode{};
    EXPECT_EQ(f.ModeGet(&mode), 0u);
    EXPECT_EQ(static_cast<uint32_t>(mode), 2u);
    w.Destroy();
  });
}

// Bank modes 0 and 1, on channel 0 (unit 0, pipe 0) and channel 1 (unit 1,
// pipe 1).
class CameraFEStatFilterModes : public CameraFEStatFilter,
                                public ::testing::WithParamInterface<std::tuple<uint32_t, unsigned long>> {};

TEST_P(CameraFEStatFilterModes, FramesReachAEAFAndAWBWithTheirSlots) {
  uint32_t const mode = std::get<0>(GetParam());
  unsigned long const channel = std::get<1>(GetParam());
  OnKernel([this, mode, channel] {
    World w;
    w.Make(low, kLow, channel);
    CFEStatWendo& f = *w.f;
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    camera::fakes::Recorder::Instance().Reset();
    ASSERT_EQ(f.RegisterBankOpModeSet(static_cast<eBankOpMode>(mode)), 0u);
    ASSERT_EQ(f.InputSizeConfig(640, 480), 0u);
    sBTRect const all{0, 0, 640, 480}, part{64, 64, 256, 256}, focus{64, 16, 512, 448};
    ASSERT_EQ(f.AEWindowSet(0, &all, true), 0u);
    ASSERT_EQ(f.AEWindowEnable(0, true, true), 0u);
    ASSERT_EQ(f.AWBWindowSet(1, &part, true), 0u);
    ASSERT_EQ(f.AWBWindowEnable(1, true, true), 0u);
    ASSERT_EQ(f.AFWindowSet(0, &focus, true), 0u);
    ASSERT_EQ(f.AFWindowEnable(0, true, true), 0u);
    ASSERT_EQ(f.Start(), 0u);
    EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    for (int frame = 0; frame < 2; ++frame) {
      w.Frame();
      KS_delay(0, 2);
      EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
      // Channel 1's go is in bank B, the frame's bank 0 there.
      Go(channel == 1 ? 1 : 0);
      KS_delay(0, 10);
      EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    }
    EXPECT_EQ(f.FramesCompleted(), 2u);
    ASSERT_EQ(w.sink->seen.size(), 6u);
    unsigned pins = 0;
    for (Seen const& s : w.sink->seen) {
      pins |= 1u << s.pin;
      ASSERT_TRUE(s.hostMeta);
      EXPECT_EQ(s.total, f.Header()->totalSize);
      if (s.pin == 0) {
        // The whole-frame window as the first frame's geometry programmed
        // it: nine tenths of the height through the AE/AWB window path.
        EXPECT_EQ(s.aeCount, 320u * 216);
        EXPECT_EQ(s.aeRed / s.aeCount, 400u);
      }
      if (s.pin == 2) {
        EXPECT_EQ(s.awbCount, 128u * 128);
      }
      if (s.pin == 1) {
        EXPECT_GT(s.afLuma, 0u);
      }
    }
    EXPECT_EQ(pins, 7u);
    // The trace points: in, programmed, AE, AF, AWB collected, per frame.
    for (uint32_t id : {302u, 305u, 309u, 310u, 311u}) {
      size_t n = 0;
      for (std::string const& call : camera::fakes::Recorder::Instance().Calls())
        if (call.rfind("TracePost2Host(8, 8, " + std::to_string(id) + ",", 0) == 0) ++n;
      EXPECT_EQ(n, 2u) << id;
    }
    CRPCClient::instance = nullptr;
    // Every buffer came back.
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    w.Destroy();
  });
}

INSTANTIATE_TEST_SUITE_P(BankModesAndUnits, CameraFEStatFilterModes,
                         ::testing::Combine(::testing::Values(0u, 1u), ::testing::Values(0ul, 1ul)),
                         [](auto const& info) {
                           return "BankMode" + std::to_string(std::get<0>(info.param)) + "Channel" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Bank mode 1: a frame that comes while one is collected is programmed at
// once into the other bank; each completes on its own go, in order.
TEST_F(CameraFEStatFilter, InBankModeOneTheNextFrameIsProgrammedIntoTheOtherBank) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    ASSERT_EQ(f.RegisterBankOpModeSet(kBankOpBoth), 0u);
    ASSERT_EQ(f.InputSizeConfig(640, 480), 0u);
    sBTRect const all{0, 0, 640, 480};
    ASSERT_EQ(f.AEWindowSet(0, &all, true), 0u);
    ASSERT_EQ(f.AEWindowEnable(0, true, true), 0u);
    ASSERT_EQ(f.Start(), 0u);
    w.Frame(0);
    KS_delay(0, 2);
    ASSERT_EQ(f.State(), CFEStatWendo::kCollecting);
    w.Frame(1);
    KS_delay(0, 2);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollectingNext);
    // Both banks hold the frame's statistics programming.
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78968 + 0x108) & 1, 1u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x78968 + 0x108) & 1, 1u);
    // A window command while streaming reaches both banks over two frames.
    sBTRect const half{0, 0, 320, 240};
    ASSERT_EQ(f.AEWindowSet(0, &half, true), 0u);
    Go(0);
    KS_delay(0, 10);
    EXPECT_EQ(f.FramesCompleted(), 1u);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
    Go(1);
    KS_delay(0, 10);
    EXPECT_EQ(f.FramesCompleted(), 2u);
    EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    ASSERT_EQ(w.sink->seen.size(), 6u);  // AE, AF (the default window) and AWB per frame
    // The first frame's geometry (decimation and crop) programmed the
    // windows again through the shared AE/AWB window path, which takes
    // nine tenths of the crop's height: 640 x 432, 320 x 216 quads.
    for (Seen const& s : w.sink->seen)
      if (s.pin == 0) {
        EXPECT_EQ(s.aeCount, 320u * 216);
      }
    // The command was applied with the next frame's programming (none came
    // yet), so both banks still have the whole-frame window.
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x1C000 + 0x445C), 640u | 432u << 16);
    w.Frame(0);
    KS_delay(0, 2);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x1C000 + 0x445C), 320u | 240u << 16);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x1C000 + 0x445C), 640u | 432u << 16);
    Go(0);
    KS_delay(0, 10);
    w.Frame(1);
    KS_delay(0, 2);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x1C000 + 0x445C), 320u | 240u << 16);
    Go(1);
    KS_delay(0, 10);
    EXPECT_EQ(f.FramesCompleted(), 4u);
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    w.Destroy();
  });
}

// A frame whose host metadata cannot hold the statistics layout is dropped
// with a line saying so, its buffers back; the filter goes on and the good
// frame after it is collected and handed on. In bank mode 1 the dropped
// frame is the one programmed next, while another is collected.
TEST_F(CameraFEStatFilter, AFrameWithTooSmallStatisticsMemoryIsDroppedAndTheNextIsProcessed) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    // Buffers of 8 KiB: the layout (tens of KiB) does not fit.
    uint32_t const sizes[1] = {8 * 1024}, aligns[1] = {64}, strides[1] = {0};
    auto* small = new CBufferPoolStatic("SmallMeta", nullptr, low + kLow / 2, kLow / 2, 2, 1, sizes, aligns, strides);
    StartWithAEWindow(f);
    yomble::testing::Captured().clear();
    w.Frame(0, small);
    KS_delay(0, 2);
    EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    EXPECT_EQ(f.FramesDropped(), 1u);
    EXPECT_GT(f.Header()->totalSize, sizes[0]);
    EXPECT_NE(yomble::testing::Captured().find("FEStat0: frame dropped: statistics memory of 0 bytes for a layout of"),
              std::string::npos);
    EXPECT_EQ(small->BufferInPoolGet(), 2);
    EXPECT_TRUE(w.sink->seen.empty());
    w.Frame();
    KS_delay(0, 2);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
    Go();
    KS_delay(0, 10);
    EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    EXPECT_EQ(f.FramesCompleted(), 1u);
    EXPECT_EQ(w.sink->seen.size(), 3u);

    // Bank mode 1: frame A collected, frame B too small (dropped as the
    // next), frame C programmed next in its place.
    ASSERT_EQ(f.Stop(), 0u);
    ASSERT_EQ(f.RegisterBankOpModeSet(kBankOpBoth), 0u);
    ASSERT_EQ(f.Start(), 0u);
    w.Frame(0);
    KS_delay(0, 2);
    ASSERT_EQ(f.State(), CFEStatWendo::kCollecting);
    w.Frame(1, small);
    KS_delay(0, 2);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
    EXPECT_EQ(f.FramesDropped(), 2u);
    EXPECT_EQ(small->BufferInPoolGet(), 2);
    w.Frame(1);
    KS_delay(0, 2);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollectingNext);
    Go(0);
    KS_delay(0, 10);
    Go(1);
    KS_delay(0, 10);
    EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    EXPECT_EQ(f.FramesCompleted(), 3u);
    EXPECT_EQ(w.sink->seen.size(), 9u);
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    w.Destroy();
    delete small;
  });
}

// The unit's bits held back by the model and raised by the test later, in
// the reverse order, a tick apart: the frame completes only once the last
// comes; a bit dropped for good leaves the stop to the time-out.
TEST_F(CameraFEStatFilter, BitsInAnyOrderAndDelaysCompleteTheFrameAndADropTimesOut) {
  uint32_t held[3] = {};
  bool drop30 = false;
  fe.SetStatisticsBitsFilter([&held, &drop30](unsigned, uint32_t* windows, uint32_t* outputs, uint32_t* pipe) {
    held[0] = *windows;
    held[1] = *outputs & ~(drop30 ? 1u << 30 : 0u);
    held[2] = *pipe;
    *windows = *outputs = *pipe = 0;
  });
  OnKernel([this, &held, &drop30] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    w.Frame();
    KS_delay(0, 2);
    Go();
    KS_delay(0, 10);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
    ASSERT_NE(held[0] & 1u << 16, 0u);  // AE window 0
    ASSERT_NE(held[1] & 1u << 30, 0u);
    fe.InjectStatus(0x068, held[2]);
    KS_delay(0, 2);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
    fe.InjectStatus(0x374, held[1]);
    KS_delay(0, 2);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
    // AE, AWB (the same hardware window) and AF all wait for the window
    // bits.
    EXPECT_TRUE(w.sink->seen.empty());
    fe.InjectStatus(0x36C, held[0]);
    KS_delay(0, 5);
    EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    EXPECT_EQ(f.FramesCompleted(), 1u);
    EXPECT_EQ(w.sink->seen.size(), 3u);
    // Bit 30 dropped: AE and AWB never complete; the stop times out.
    drop30 = true;
    w.Frame();
    KS_delay(0, 2);
    Go();
    KS_delay(0, 10);
    fe.InjectStatus(0x068, held[2]);
    fe.InjectStatus(0x374, held[1]);
    fe.InjectStatus(0x36C, held[0]);
    KS_delay(0, 10);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
    yomble::testing::Captured().clear();
    EXPECT_EQ(f.Stop(), 0u);
    EXPECT_NE(yomble::testing::Captured().find("FEStat HW timeout, forcing stop"), std::string::npos);
    KS_delay(0, 2);
    EXPECT_EQ(f.FramesCompleted(), 2u);
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    f.Start();
    w.Destroy();
  });
}

// A frame taken in two passes is measured at its two-pass size and
// completes only after its second all-statistics event (the pipe's done
// bit); a two-pass size that is no frame's (0, or past 16 bits) is refused
// with a line and the frame's own size is kept. A frame of one pass after
// it completes on its first event.
TEST_F(CameraFEStatFilter, AFrameTakenInTwoPassesCompletesAfterItsSecondAllStatisticsEvent) {
  uint32_t pipeBit = 0;
  fe.SetStatisticsBitsFilter([&pipeBit](unsigned, uint32_t*, uint32_t*, uint32_t* pipe) { pipeBit |= *pipe; });
  OnKernel([this, &pipeBit] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    struct Case {
      char const* what;
      uint8_t twoPass;
      uint32_t width, height;
      uint16_t measured;  // the width the statistics are programmed at
      bool refused;
    } const cases[] = {
        {"two passes at 320x240", 1, 320, 240, 320, false},
        {"two passes of no width", 1, 0, 240, 640, true},
        {"two passes wider than 16 bits", 1, 0x10000, 240, 640, true},
        {"one pass", 0, 320, 240, 640, false},
    };
    uint32_t done = 0;
    for (Case const& c : cases) {
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr) << c.what;
      std::memset(record->Data(0), 0, record->Size(0));
      sMetaData& m = *MetaDataOf(record);
      m.statistics.twoPass = c.twoPass;
      m.statistics.twoPassWidth = c.width;
      m.statistics.twoPassHeight = c.height;
      yomble::testing::Captured().clear();
      pipeBit = 0;
      w.Frame(0, nullptr, record);
      record->Release(false, false);
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      EXPECT_EQ(f.Driver()->Width(), c.measured) << c.what;
      EXPECT_EQ(yomble::testing::Captured().find("two-pass size") != std::string::npos, c.refused) << c.what;
      Go();
      KS_delay(0, 10);
      if (c.twoPass) {
        // The first pass's statistics are all in, handed on once; the frame
        // waits for the second pass.
        EXPECT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
        EXPECT_EQ(f.FramesCompleted(), done) << c.what;
        ASSERT_NE(pipeBit, 0u) << c.what;
        fe.InjectStatus(0x068, pipeBit);
        KS_delay(0, 5);
      }
      EXPECT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      EXPECT_EQ(f.FramesCompleted(), ++done) << c.what;
    }
    EXPECT_EQ(records.BufferInPoolGet(), 1) << "the record back";
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    f.Stop();
    w.Destroy();
  });
}

// A frame taken in two passes whose second pass never comes: the stop's
// time-out completes it and the stop returns. The time-out's line counts
// the frames since the start it follows, not since the filter was made.
TEST_F(CameraFEStatFilter, AStopTimesOutAFrameWaitingForItsSecondPassAndCountsFramesSinceTheStart) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    // Two frames of one pass in the first start.
    for (int i = 0; i < 2; ++i) {
      w.Frame();
      KS_delay(0, 2);
      Go();
      KS_delay(0, 10);
    }
    ASSERT_EQ(f.FramesCompleted(), 2u);
    ASSERT_EQ(f.Stop(), 0u);
    ASSERT_EQ(f.Start(), 0u);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    CBuffer* record = records.Get(0);
    ASSERT_NE(record, nullptr);
    std::memset(record->Data(0), 0, record->Size(0));
    MetaDataOf(record)->statistics.twoPass = 1;
    w.Frame(0, nullptr, record);
    record->Release(false, false);
    KS_delay(0, 2);
    Go();
    KS_delay(0, 10);
    ASSERT_EQ(f.State(), CFEStatWendo::kCollecting);
    yomble::testing::Captured().clear();
    EXPECT_EQ(f.Stop(), 0u);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("FEStat HW timeout, forcing stop 6 fc 1"), std::string::npos) << log;
    KS_delay(0, 2);
    EXPECT_EQ(f.FramesCompleted(), 3u);
    EXPECT_EQ(records.BufferInPoolGet(), 1);
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    f.Start();
    w.Destroy();
  });
}

// The configuration driver's go word of a data source (its destinations
// in bits 4 and up), read through a pointer to the base's member.
struct GoWordOf : CConfigDrv {
  static uint32_t Of(CConfigDrv* c, int source) { return (c->*&GoWordOf::goWord)[source]; }
};

// The streaming input mode: 2 until the host sets one; in mode 1 a stop
// leaves the raw input source (18 on unit 0) feeding nothing, in mode 2 it
// stays as the frames set it. A mode other than 1 or 2 is ignored.
TEST_F(CameraFEStatFilter, AStopInInputModeOneClearsTheRawInputSourcesDestination) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    eStreamingMode mode{};
    ASSERT_EQ(f.ModeGet(&mode), 0u);
    EXPECT_EQ(static_cast<uint32_t>(mode), 2u) << "mode 2 until the host sets one";
    EXPECT_EQ(f.ModeSet(static_cast<eStreamingMode>(3), true), kFEStatRefused);
    ASSERT_EQ(f.ModeGet(&mode), 0u);
    EXPECT_EQ(static_cast<uint32_t>(mode), 2u) << "mode 3 ignored";
    CConfigDrv* cfg = CConfigDrv::Instance(nullptr);
    for (uint32_t m : {2u, 1u}) {
      ASSERT_EQ(f.ModeSet(static_cast<eStreamingMode>(m), true), 0u);
      StartWithAEWindow(f);
      // A raw frame's set-up: the raw input source feeds unit 0.
      cfg->DataDestinationConfig(static_cast<eDataSource>(18), static_cast<eDataDestination>(4),
                                 static_cast<eRegisterBank>(0));
      ASSERT_NE(GoWordOf::Of(cfg, 18) >> 4, 0u);
      ASSERT_EQ(f.Stop(), 0u);
      EXPECT_EQ(GoWordOf::Of(cfg, 18) >> 4 == 0, m == 1) << "mode " << m;
    }
    w.Destroy();
  });
}

// Once a frame's statistics are all in, its local histogram goes into its
// host metadata's section (the six fields, then the statistics), only when
// the host asked for it there; a section that does not hold it all is not
// written.
TEST_F(CameraFEStatFilter, AFramesLocalHistogramGoesIntoItsHostMetadataWhenTheHostAsksForIt) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    sCFEStatLocalhistConfig const lh{0, 64, 48};
    ASSERT_EQ(f.LocalhistConfigSet(&lh, true), 0u);
    sBTRect const all{0, 0, 640, 480};
    ASSERT_EQ(f.ComponentRegionSet(static_cast<eCFEStatComponent>(10), &all, true), 0u);
    ASSERT_EQ(f.ComponentEnable(static_cast<eCFEStatComponent>(10), true, true), 0u);
    StartWithAEWindow(f);
    constexpr uint32_t kSection = 0x1C000;
    struct Case {
      char const* what;
      bool option;
      uint32_t section;
      bool written;
    } const cases[] = {
        {"the option off", false, kSection, false},
        {"a section too near the buffer's end", true, 128 * 1024 - 64, false},
        {"the option on", true, kSection, true},
    };
    for (Case const& c : cases) {
      ASSERT_EQ(f.LocalHistMetaDataEnable(c.option), 0u) << c.what;
      // Every host buffer's section place cleared.
      CBuffer* b[3] = {w.host->Get(0), w.host->Get(0), w.host->Get(0)};
      for (CBuffer* x : b) {
        ASSERT_NE(x, nullptr);
        std::memset(static_cast<uint8_t*>(x->Data(0)) + 512, 0, x->Size(0) - 512);
      }
      for (CBuffer* x : b) x->Release(false, false);
      w.localHistSection = c.section;
      uint32_t const done = f.FramesCompleted();
      w.Frame();
      KS_delay(0, 2);
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.FramesCompleted(), done + 1) << c.what;
      ASSERT_NE(f.Header()->localHistSize, 0u) << c.what;
      unsigned written = 0;
      for (CBuffer*& x : b) x = w.host->Get(0);
      for (CBuffer* x : b) {
        auto const* m = static_cast<uint8_t const*>(x->Data(0));
        uint16_t fields[6];
        std::memcpy(fields, m + kSection, sizeof fields);
        if (!fields[0]) continue;
        ++written;
        EXPECT_EQ(fields[1], 64u) << c.what << ": bins";
        EXPECT_EQ(fields[2], 64u) << c.what << ": block width";
        EXPECT_EQ(fields[3], 48u) << c.what << ": block height";
        EXPECT_EQ(fields[4], 10u) << c.what << ": columns";
        EXPECT_EQ(fields[5], 10u) << c.what << ": rows";
        uint32_t area = 0;
        std::memcpy(&area, m + 0x40, 4);
        EXPECT_EQ(std::memcmp(m + kSection + 12, m + area + f.Header()->localHistOffset, f.Header()->localHistSize), 0)
            << c.what << ": the statistics copied";
      }
      for (CBuffer* x : b) x->Release(false, false);
      EXPECT_EQ(written, c.written ? 1u : 0u) << c.what;
    }
    f.Stop();
    w.Destroy();
  });
}

// Each frame's host metadata carries the decimation shifts and scale
// factors its statistics are taken at (input section: u8 at 500 and 501,
// u32 at 0x244 and 0x248) and the face window (face-AF section: 0xFFFF
// while the face rectangle is empty, then the rectangle), the values in
// force for the frame, not fixed ones.
TEST_F(CameraFEStatFilter, AFramesHostMetadataCarriesItsDecimationScaleAndFaceWindow) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    // Both sections past the statistics memory, which the header and the
    // statistics fill.
    constexpr uint32_t kInput = 0x1A000, kFace = 0x1B000;
    w.inputSection = kInput;
    w.afSection = kFace;
    struct Case {
      char const* what;
      uint8_t decimX, decimY;
      uint32_t scaleX, scaleY;
    } const cases[] = {
        {"the start's", 0, 0, 0x10000, 0x10000},
        {"decimated and pre-scaled", 1, 2, 0x8000, 0xC000},
    };
    for (Case const& c : cases) {
      if (c.decimX || c.decimY) {
        ASSERT_EQ(f.DecimationConfig(c.decimX, c.decimY), 0u) << c.what;
      }
      if (c.scaleX != 0x10000) {
        ASSERT_EQ(f.PreScaleSet(c.scaleX, c.scaleY, 640, 480), 0u) << c.what;
      }
      w.Frame();
      KS_delay(0, 2);
      Go();
      KS_delay(0, 10);
      uint8_t const* m = w.lastMeta;
      ASSERT_NE(m, nullptr) << c.what;
      ASSERT_LT(f.Header()->totalSize + 320, kInput) << c.what;
      EXPECT_EQ(m[kInput + 500], c.decimX) << c.what;
      EXPECT_EQ(m[kInput + 501], c.decimY) << c.what;
      EXPECT_EQ(FEStatRd32(m + kInput + 0x244), c.scaleX) << c.what;
      EXPECT_EQ(FEStatRd32(m + kInput + 0x248), c.scaleY) << c.what;
      EXPECT_EQ(FEStatRd32(m + kFace + 0x9C), 0xFFFFu) << c.what << ": no face";
      EXPECT_EQ(FEStatRd32(m + kFace + 0xA4), 0u) << c.what << ": no face";
    }
    f.Stop();
    w.Destroy();
  });
}

// The next frame's colour histogram into the caller's table: the caller
// waits until the frame's AWB statistics are in; refused while stopped or
// with the histogram off.
TEST_F(CameraFEStatFilter, AColourHistogramCaptureWaitsForTheNextFrame) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    std::vector<uint32_t> table(4096, 0xEEEEEEEE);
    EXPECT_EQ(f.ColorHistCapture(table.data()), kFEStatRefused);  // not streaming
    EXPECT_EQ(f.ColorHistCapture(nullptr), kFEStatRefused);
    sBTRect const all{0, 0, 640, 480};
    ASSERT_EQ(f.ComponentRegionSet(static_cast<eCFEStatComponent>(3), &all, true), 0u);
    StartWithAEWindow(f);
    w.Frame();
    KS_delay(0, 2);
    // The go first; the frame ends while the caller waits.
    Go();
    EXPECT_EQ(f.ColorHistCapture(table.data()), 0u);
    uint64_t sum = 0;
    for (uint32_t v : table) sum += v;
    EXPECT_EQ(sum, 320u * 240);
    // The colour registers unset (no zoom): the card's quads all in bin 0.
    EXPECT_EQ(table[0], 320u * 240);
    KS_delay(0, 5);
    EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    ASSERT_EQ(f.ComponentEnable(static_cast<eCFEStatComponent>(3), false, true), 0u);
    w.Frame();
    KS_delay(0, 2);
    Go();
    KS_delay(0, 10);
    EXPECT_EQ(f.ColorHistCapture(table.data()), kFEStatRefused);  // the histogram is off
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    w.Destroy();
  });
}

TEST_F(CameraFEStatFilter, AStopWhileCollectingWaitsAndASilentPipeTimesOut) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    w.Frame();
    KS_delay(0, 2);
    ASSERT_EQ(f.State(), CFEStatWendo::kCollecting);
    // No go: the pipe never reports. The stop returns after the time-out
    // with the frame completed and its buffers back.
    yomble::testing::Captured().clear();
    uint64_t const before = KS_inqtime();
    EXPECT_EQ(f.Stop(), 0u);
    EXPECT_GE(KS_inqtime() - before, 250u);
    EXPECT_NE(yomble::testing::Captured().find("FEStat HW timeout, forcing stop"), std::string::npos);
    KS_delay(0, 2);
    EXPECT_EQ(f.FramesCompleted(), 1u);
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    EXPECT_TRUE(w.sink->seen.empty());
    w.f->Start();
    w.Destroy();
  });
}

// Bank mode 1 with two frames in flight (the second programmed into the
// other bank) and a pipe that never reports: the stop's time-out completes
// both frames, every buffer comes back and the stop returns.
TEST_F(CameraFEStatFilter, InBankModeOneASilentPipeWithTwoFramesInFlightStopsAfterTheTimeOut) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    ASSERT_EQ(f.RegisterBankOpModeSet(kBankOpBoth), 0u);
    StartWithAEWindow(f);
    w.Frame(0);
    KS_delay(0, 2);
    w.Frame(1);
    KS_delay(0, 2);
    ASSERT_EQ(f.State(), CFEStatWendo::kCollectingNext);
    yomble::testing::Captured().clear();
    uint64_t const before = KS_inqtime();
    EXPECT_EQ(f.Stop(), 0u);
    EXPECT_GE(KS_inqtime() - before, 250u);
    EXPECT_NE(yomble::testing::Captured().find("FEStat HW timeout, forcing stop"), std::string::npos);
    KS_delay(0, 5);
    EXPECT_EQ(f.FramesCompleted(), 2u);
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    EXPECT_TRUE(w.sink->seen.empty());
    w.f->Start();
    w.Destroy();
  });
}

// The LTM event hands the statistics to the lens shading on output 5
// (statistics, metadata, and the host metadata as the frames here have no
// statistics buffer) and
// the HR event the four buffers on output 3, each with its trace point;
// once the frame is complete, a companion frame of a synchronised pair on a
// channel in sync goes on output 6 with statistics and metadata. Output 4
// carries nothing. A frame whose record names no pair, a channel not in
// sync and a record shorter than the whole record give nothing on 6.
TEST_F(CameraFEStatFilter, LTMHRAndCompanionStatisticsGoToOutputsFiveThreeAndSix) {
  uint32_t held[3] = {};
  fe.SetStatisticsBitsFilter([&held](unsigned, uint32_t* windows, uint32_t* outputs, uint32_t* pipe) {
    held[0] = *windows, held[1] = *outputs, held[2] = *pipe;
    *windows = *outputs = *pipe = 0;
  });
  OnKernel([this, &held] {
    camera::fakes::Recorder::Instance().Reset();
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    auto* cfg = new CSystemConfigurator;
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    StatsSink more;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    ASSERT_EQ(more.Spawn(2048, 1, &sema, false), 0u);
    CPipe* pins[4] = {};
    unsigned long const outs[4] = {CFEStatWendo::kOutHR, CFEStatWendo::kOutLSC, CFEStatWendo::kOutCompanion, 4};
    for (unsigned i = 0; i < 3; ++i) {
      pins[i] = new CPipe("StatOut", nullptr, 8);
      ASSERT_EQ(more.BindInput(i, pins[i]), 0u);
      ASSERT_EQ(f.BindOutput(outs[i], pins[i]), 0u);
    }
    // Output 4 bound to a pipe nobody reads: it must stay empty.
    pins[3] = new CPipe("StatOut4", nullptr, 8);
    ASSERT_EQ(f.BindOutput(4, pins[3]), 0u);
    more.Start();
    // A thumbnail: the frame expects LTM and HR statistics too.
    uint8_t thumb[11] = {};
    thumb[2] = 1;  // thumbnail 0 on
    ASSERT_EQ(f.Post(kFEStatThumbnailConfigSet, true, thumb, sizeof thumb), 0u);
    StartWithAEWindow(f);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0}, ss[1] = {sizeof(sMetaData) - 8};
    CBufferPoolStatic records("Records", nullptr, 2, 1, rs, ra, rst);
    CBufferPoolStatic shortRecords("Short", nullptr, 1, 1, ss, ra, rst);
    // The sync word the pair's capture wrote (bit 31: synchronised), and
    // the frame history's own tag, which the filter does not read.
    struct Case {
      char const* what;
      uint32_t sync, historyTag;
      bool inSync, shortRecord;
      bool companion;
    } const cases[] = {
        {"a synchronised pair, in sync", 0x80000000u | 2u << 24 | 7, 0, true, false, true},
        {"another kind of synchronisation", 0x80000000u | 1u << 24 | 8, 2u << 24 | 8, true, false, false},
        {"the channel not in sync", 0x80000000u | 2u << 24 | 9, 0, false, false, false},
        {"a record shorter than the whole record", 0x80000000u | 2u << 24 | 10, 0, true, true, false},
    };
    for (Case const& c : cases) {
      more.seen.clear();
      cfg->SysConfigGet()->channelsInSync = c.inSync ? 1u : 0u;
      CBuffer* record = (c.shortRecord ? shortRecords : records).Get(0);
      ASSERT_NE(record, nullptr);
      std::memset(record->Data(0), 0, record->Size(0));
      if (sMetaData* r = MetaDataOf(record)) {
        r->capture.ae.syncCounter = c.sync;
        MetaDataStage<timemachine::sTMFrameMeta>(r)->syncTag = c.historyTag;
      }
      camera::fakes::Recorder::Instance().Reset();
      w.Frame(0, nullptr, record);
      record->Release(false, false);
      KS_delay(0, 2);
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      fe.InjectStatus(0x068, held[2]);
      fe.InjectStatus(0x374, held[1] | 1u << 23);  // with the thumbnail's bit
      fe.InjectStatus(0x36C, held[0]);
      KS_delay(0, 10);
      EXPECT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      unsigned hr = 0, lsc = 0, companion = 0;
      for (Seen const& s : more.seen) {
        hr += s.pin == 0;
        lsc += s.pin == 1;
        companion += s.pin == 2;
        if (s.pin == 0) {
          EXPECT_TRUE(s.hostMeta) << c.what << ": HR has the host metadata";
        }
        // The frames' statistics lie in their host metadata (no statistics
        // buffer): the lens shading gets the host metadata in its place.
        if (s.pin == 1) {
          EXPECT_TRUE(s.hostMeta) << c.what << ": LSC has the host metadata";
        }
      }
      EXPECT_EQ(hr, 1u) << c.what;
      EXPECT_EQ(lsc, 1u) << c.what;
      EXPECT_EQ(companion, c.companion ? 1u : 0u) << c.what;
      // COLLECTED_LSC (307) and COLLECTED_HR (308), once each.
      for (uint32_t id : {307u, 308u}) {
        size_t n = 0;
        for (std::string const& call : camera::fakes::Recorder::Instance().Calls())
          if (call.rfind("TracePost2Host(8, 8, " + std::to_string(id) + ",", 0) == 0) ++n;
        EXPECT_EQ(n, 1u) << c.what << " " << id;
      }
      yombleMsg m{};
      EXPECT_NE(pins[3]->Pend(&m, 0), 0u) << c.what << ": output 4 carries nothing";
    }
    EXPECT_EQ(records.BufferInPoolGet(), 2) << "every record back";
    EXPECT_EQ(shortRecords.BufferInPoolGet(), 1);
    f.Stop();
    more.Stop();
    w.Destroy();
    for (CPipe* p : pins) delete p;
    delete cfg;
    CRPCClient::instance = nullptr;
  });
}

std::string gInfo;
int CollectInfo(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gInfo += line;
  return n;
}

// The filter's information: the frame in flight with its buffers, the
// statistics types, the windows with a size and the tiles; once the frame
// is done, no buffer in use.
TEST_F(CameraFEStatFilter, InformationShowsTheFrameInFlightItsWindowsAndBuffers) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    ASSERT_EQ(f.InputSizeConfig(640, 480), 0u);
    sBTRect const all{0, 0, 640, 480};
    ASSERT_EQ(f.AEWindowSet(0, &all, true), 0u);
    ASSERT_EQ(f.AEWindowEnable(0, true, true), 0u);
    ASSERT_EQ(f.Start(), 0u);
    w.Frame();
    KS_delay(0, 2);
    ASSERT_EQ(f.State(), CFEStatWendo::kCollecting);
    gInfo.clear();
    f.Info(&CollectInfo);
    for (char const* line : {"  Frame 0, Mode = ", "  inputMode ", "  completedControl 0x0, control 0x",
                             "  Collected AE: 0000000000000000, expected 0x", "  Collected AF: ", "  Collected AWB: ",
                             "  Collected LTM: ", "  Collected HR: ", "  AE window [0]: w(640), h(432), enable (YES)\n",
                             "  Tile window: w(", "  In use Buffers:\n", "    stats: NONE\n", "    Input buffers: 2\n",
                             "      [1]: 0x", "      [2]: 0x", ", BP = HostMeta ["})
      EXPECT_NE(gInfo.find(line), std::string::npos) << line << "\n" << gInfo;
    // A window without a size is not listed.
    EXPECT_EQ(gInfo.find("AE window [3]"), std::string::npos);
    Go();
    KS_delay(0, 10);
    ASSERT_EQ(f.State(), CFEStatWendo::kReady);
    gInfo.clear();
    f.Info(&CollectInfo);
    EXPECT_EQ(gInfo.find("  Frame "), std::string::npos);
    EXPECT_NE(gInfo.find("    Input buffers: NONE\n"), std::string::npos) << gInfo;
    w.Destroy();
  });
}

// The pixel output: with a source set, the frame's pixel-output buffer is
// written at the source's format and size while the frame runs and given
// back when it completes; a buffer too small for the output, or no source,
// starts no pixel output.
TEST_F(CameraFEStatFilter, ThePixelOutputWritesTheFramesBufferAtItsSourcesFormatAndSize) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    constexpr uint64_t kOut = 0x78AE0;  // pipe 0's output DMA
    auto enabled = [this] { return (hw.pipe0.Peek<uint32_t>(kOut) & 1) != 0; };
    uint32_t const sizes[1] = {1280 * 240}, aligns[1] = {64}, strides[1] = {1280};
    CBufferPoolStatic pixels("Pixels", nullptr, low + kLow / 2, kLow / 2, 1, 1, sizes, aligns, strides);
    uint32_t const small[1] = {1280 * 239};
    CBufferPoolStatic shorter("Short", nullptr, low + kLow / 2 + 320 * 1024, 320 * 1024, 1, 1, small, aligns, strides);
    struct Case {
      char const* what;
      uint32_t source;
      CBufferPoolStatic* pool;
      bool on;
      uint32_t format, size;
    } const cases[] = {
        {"source 5: half size", 5, &pixels, true, 0x25, 320u | 240u << 16},
        {"source 2: a quarter", 2, &pixels, true, 0x22, 160u | 120u << 16},
        {"source 8: a quarter", 8, &pixels, true, 0x28, 160u | 120u << 16},
        {"a buffer a line short", 5, &shorter, false, 0, 0},
        {"no source", 0xFFFFFFFF, &pixels, false, 0, 0},
    };
    EXPECT_NE(f.StatPixelOutputConfig(0, 9), 0u);  // no source past 8
    for (Case const& c : cases) {
      ASSERT_EQ(f.StatPixelOutputConfig(0, c.source), 0u) << c.what;
      CBuffer* b = c.pool->Get(0);
      ASSERT_NE(b, nullptr) << c.what;
      hw.pipe0.Poke<uint32_t>(kOut, 0);
      w.Frame(0, nullptr, nullptr, b);
      b->Release(false, false);  // the pipe holds it for the filter
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      EXPECT_EQ(enabled(), c.on) << c.what;
      if (c.on) {
        ExpectPixelOutput(c.what, c.format, c.size, b);
        EXPECT_EQ(c.pool->BufferInPoolGet(), 0) << c.what << ": held while the frame runs";
      }
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      EXPECT_FALSE(enabled()) << c.what;
      EXPECT_EQ(c.pool->BufferInPoolGet(), 1) << c.what << ": given back";
    }
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    w.Destroy();
  });
}

}  // namespace

// A frame's own windows come from the region service's newest face record
// of the channel and from its record's statistics inputs: the face's
// white-balance windows 2 and 3 (40 and 60 % of it) and face AF window 4,
// parked and back to the default without a main face; the record's
// floating rectangle in thousandths of the processing window; a frame
// that gives its gain gets its colour path (the secondary gain written
// back), one that does not keeps the commands' colour path.
TEST_F(CameraFEStatFilter, AFramesWindowsFollowTheNewestFaceAndItsRecordsInputs) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    CROIService roi{"ROI", nullptr};
    CProcWindowService windows{4, 4};
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {640, 480};
    windows.ProcWindowSet(0, 0, crops, sizes, false, 0, 1, 0, 0, false, false, false, false);
    sBTRect const afDefault{100, 100, 80, 80};
    ASSERT_EQ(f.AFWindowSet(4, &afDefault, true), 0u);
    ASSERT_EQ(f.AFWindowEnable(4, true, true), 0u);
    ASSERT_EQ(f.AF4FDWindowSet(4, 4096, true), 0u);
    ASSERT_EQ(f.AF4FDEnableSet(true, true), 0u);
    ASSERT_EQ(f.AFFloatingWindowSet(1u << 6, true), 0u);
    sBTRect const all{0, 0, 640, 480};
    ASSERT_EQ(f.CropScaleWindowSet(0, 0, &all, true), 0u);
    StartWithAEWindow(f);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    struct Case {
      char const* what;
      uint32_t count, main;  // the face record (count 0: no record added)
      float face[4];
      uint8_t floatValid;
      uint16_t floatRect[4];
      uint16_t frameGain;
      sBTRect awb2, af4;
      bool float6;          // floating window 6 from the record
      uint16_t secondary;   // the record's secondary gain afterwards
      // The face window the frame's host metadata carries: the one in
      // force when its statistics memory is placed, the previous frame's.
      uint32_t hostFaceIndex;
      uint16_t hostFace[4];
    } const cases[] = {
        {"no record: the windows as commanded", 0, 0, {}, 0, {}, 0, {}, {}, false, 300, 0xFFFF, {}},
        {"a face: white balance and focus on it",
         1, 0, {0.25f, 0.25f, 0.5f, 0.5f}, 0, {}, 0, {256, 192, 128, 96}, {160, 120, 320, 240}, false, 300, 0xFFFF, {}},
        {"no main face: parked and the default focus window",
         1, 0xFFFFFFFF, {0.25f, 0.25f, 0.5f, 0.5f}, 0, {}, 0, {0, 0, 100, 100}, {100, 100, 80, 80}, false, 300,
         4, {250, 250, 500, 500}},
        {"the record's floating rectangle",
         1, 0xFFFFFFFF, {}, 1, {500, 500, 250, 250}, 0, {0, 0, 100, 100}, {100, 100, 80, 80}, true, 300, 0xFFFF, {}},
        {"a frame that gives its gain: the secondary gain rescaled",
         1, 0xFFFFFFFF, {}, 0, {}, 5000, {0, 0, 100, 100}, {100, 100, 80, 80}, false, 323, 0xFFFF, {}},
    };
    constexpr uint32_t kFace = 0x1B000;  // past the statistics memory
    w.afSection = kFace;
    uint64_t stamp = 0;
    for (Case const& c : cases) {
      if (c.count) {
        _sROIInfoNode n{};
        n.channelCheck = n.channel = 0;
        n.timeStamp = ++stamp;
        n.count = c.count;
        n.mainFace = c.main;
        for (unsigned i = 0; i < 4; ++i) n.regions[0].rect[i] = c.face[i];
        ASSERT_EQ(roi.AddROI(1, &n), 0) << c.what;
      }
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr);
      std::memset(record->Data(0), 0, record->Size(0));
      sFEStatFrameMeta& in = MetaDataOf(record)->statistics;
      in.floatValid = c.floatValid;
      std::memcpy(in.floatRect, c.floatRect, sizeof in.floatRect);
      in.frameGain = c.frameGain;
      in.faceAFAllowed = 1;
      in.secondaryGain = 300;
      in.gainFactor = 256;
      in.digitalGain = 8192;
      in.statWBGain[0] = in.statWBGain[1] = in.statWBGain[2] = 4096;
      in.correctionGain[0] = in.correctionGain[1] = 16384;
      in.ccm[0] = in.ccm[4] = in.ccm[8] = 4096;
      w.Frame(0, nullptr, record);
      KS_delay(0, 2);
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      EXPECT_EQ(in.secondaryGain, c.secondary) << c.what;
      EXPECT_EQ(FEStatRd32(w.lastMeta + kFace + 0x9C), c.hostFaceIndex) << c.what;
      uint16_t hostFace[4];
      std::memcpy(hostFace, w.lastMeta + kFace + 0xA0, sizeof hostFace);
      EXPECT_EQ((std::vector<uint16_t>(hostFace, hostFace + 4)), (std::vector<uint16_t>(c.hostFace, c.hostFace + 4)))
          << c.what;
      record->Release(false, false);
      sBTRect awb{}, af{};
      ASSERT_EQ(f.AWBWindowGet(2, &awb), 0u);
      ASSERT_EQ(f.AFWindowGet(4, &af), 0u);
      if (c.count) {
        EXPECT_EQ((std::vector<uint32_t>{awb.x, awb.y, awb.width, awb.height}),
                  (std::vector<uint32_t>{c.awb2.x, c.awb2.y, c.awb2.width, c.awb2.height}))
            << c.what;
        EXPECT_EQ((std::vector<uint32_t>{af.x, af.y, af.width, af.height}),
                  (std::vector<uint32_t>{c.af4.x, c.af4.y, c.af4.width, c.af4.height}))
            << c.what;
      }
      if (c.float6) {
        sBTRect fl{};
        ASSERT_EQ(f.AFWindowGet(6, &fl), 0u);
        EXPECT_EQ((std::vector<uint32_t>{fl.x, fl.y, fl.width, fl.height}),
                  (std::vector<uint32_t>{320, 240, 160, 120}))
            << c.what;
      }
    }
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    w.Destroy();
  });
}

// A composite frame (kind 5) whose host metadata's input section carries
// the bypass byte 1 is measured raw: the lens shading and the black level
// off, the local statistics' white balance at 0x1000 and the AF luma
// coefficients at the digital gain 0x2000 and unit correction gains,
// whatever the record says. Another kind, another byte or no section: the record's
// gains.
TEST_F(CameraFEStatFilter, ACompositeFrameTheHostPassesRawIsMeasuredAtUnitGains) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    constexpr uint64_t kStat = 0x1C000;
    struct Case {
      char const* what;
      uint8_t kind, byte;
      bool raw;
    } const cases[] = {
        {"composite, bypass byte 1", 5, 1, true},
        {"composite, byte 2", 5, 2, false},
        {"composite, no input section", 5, 0, false},
        {"raw kind, byte 1", 1, 1, false},
    };
    for (Case const& c : cases) {
      // Shading and black level on, as a previous frame may leave them.
      if (CLSCDrvWendo* l = drv.LSCDrvGet()) l->Enable(true);
      if (CGOCDrvWendo* b = drv.BLCDrvGet()) b->Enable(true);
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr);
      std::memset(record->Data(0), 0, record->Size(0));
      sFEStatFrameMeta& in = MetaDataOf(record)->statistics;
      in.frameKind = c.kind;
      in.frameGain = 4623;
      in.gainFactor = 256;
      in.digitalGain = 0x4000;
      in.statWBGain[0] = in.statWBGain[1] = in.statWBGain[2] = 8192;
      in.correctionGain[0] = in.correctionGain[1] = 32768;
      in.ccm[0] = in.ccm[4] = in.ccm[8] = 4096;
      w.hostBypass = c.byte;
      w.Frame(0, nullptr, record);
      KS_delay(0, 2);
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      record->Release(false, false);
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kStat + CFEStatsProgram::kLSC) & 1, c.raw ? 1u : 0u) << c.what;
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kStat + CFEStatsProgram::kBLC) & 1, c.raw ? 1u : 0u) << c.what;
      // 0x1000 or 0x2000 with the head-room of 289/256.
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kStat + 0x4858), c.raw ? 4624u : 9248u) << c.what;
      // The AF luma coefficients (4899, 9617 after the reset) at half the
      // channel gains: green 18,496 at G = 9,248 (0x2000) or 36,992 at
      // 18,496 (0x4000); red the same, or twice that at a correction gain
      // of 2.0.
      int16_t y[3];
      drv.AFbayerYCSCCoeffGet(y);
      EXPECT_EQ(y[0], c.raw ? 2765 : 11061) << c.what;
      EXPECT_EQ(y[1], c.raw ? 5428 : 10856) << c.what;
    }
    w.hostBypass = 0;
    w.Destroy();
  });
}

// A bracketed capture's frames are those the capture marks in its part of
// the record (the burst's exposure held, the last one marked): on them the
// burst's windows alone are on, where the burst placed them; the face
// window (4, also one of the burst's) stays on the burst's rectangle and
// the floating window (6) stays off. From the frame after the last, the
// windows before the burst come back, the face window on the face again.
TEST_F(CameraFEStatFilter, ABracketsFramesMeasureItsWindowsAloneAndTheFrameAfterItsLastGivesTheOthersBack) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    CROIService roi{"ROI", nullptr};
    CProcWindowService windows{4, 4};
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {640, 480};
    windows.ProcWindowSet(0, 0, crops, sizes, false, 0, 1, 0, 0, false, false, false, false);
    sBTRect const afDefault{100, 100, 80, 80}, floating{300, 200, 40, 40};
    ASSERT_EQ(f.AFWindowSet(4, &afDefault, true), 0u);
    ASSERT_EQ(f.AFWindowEnable(4, true, true), 0u);
    ASSERT_EQ(f.AFWindowSet(6, &floating, true), 0u);
    ASSERT_EQ(f.AFWindowEnable(6, true, true), 0u);
    ASSERT_EQ(f.AF4FDWindowSet(4, 4096, true), 0u);
    ASSERT_EQ(f.AF4FDEnableSet(true, true), 0u);
    ASSERT_EQ(f.AFFloatingWindowSet(1u << 6, true), 0u);
    sBTRect const all{0, 0, 640, 480};
    ASSERT_EQ(f.CropScaleWindowSet(0, 0, &all, true), 0u);
    StartWithAEWindow(f);
    sBTRect const burst2{200, 148, 64, 64}, burst4{40, 40, 64, 64}, face{160, 120, 320, 240};
    ASSERT_EQ(f.AFWindow4BracketCaptureSet(2, &burst2, true), 0u);
    ASSERT_EQ(f.AFWindow4BracketCaptureSet(4, &burst4, true), 0u);
    ASSERT_EQ(f.AFWindow4BracketCaptureConfigured(true), 0u);
    _sROIInfoNode n{};
    n.channelCheck = n.channel = 0;
    n.timeStamp = 1;
    n.count = 1;
    n.mainFace = 0;
    float const box[4] = {0.25f, 0.25f, 0.5f, 0.5f};
    for (unsigned i = 0; i < 4; ++i) n.regions[0].rect[i] = box[i];
    ASSERT_EQ(roi.AddROI(1, &n), 0);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    struct Case {
      char const* what;
      uint8_t hold, last;  // the capture's marks
      bool on2, on6;       // windows 2 and 6 on (4 always is)
      sBTRect at4;         // where window 4 is
    } const cases[] = {
        {"before the burst", 0, 0, false, true, face},
        {"the burst's first frame", 1, 0, true, false, burst4},
        {"its second", 1, 0, true, false, burst4},
        {"its last", 1, 1, true, false, burst4},
        {"the frame after", 0, 0, false, true, face},
        {"the next", 0, 0, false, true, face},
    };
    auto rect = [](sBTRect const& r) { return std::vector<uint32_t>{r.x, r.y, r.width, r.height}; };
    for (Case const& c : cases) {
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr);
      std::memset(record->Data(0), 0, record->Size(0));
      sMetaData* m = MetaDataOf(record);
      m->statistics.faceAFAllowed = 1;
      m->capture.ae.bracketingHold = c.hold;
      m->capture.ae.bracketingCaptureLast = c.last;
      w.Frame(0, nullptr, record);
      KS_delay(0, 2);
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      record->Release(false, false);
      _FE_3A_Stats_Wendo const* h = f.Header();
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->afEnabled[2] != 0, c.on2) << c.what;
      EXPECT_EQ(h->afEnabled[4] != 0, true) << c.what;
      EXPECT_EQ(h->afEnabled[6] != 0, c.on6) << c.what;
      sBTRect got{};
      ASSERT_EQ(f.AFWindowGet(4, &got), 0u);
      EXPECT_EQ(rect(got), rect(c.at4)) << c.what;
      if (c.on2) {
        ASSERT_EQ(f.AFWindowGet(2, &got), 0u);
        EXPECT_EQ(rect(got), rect(burst2)) << c.what;
      }
      if (c.on6) {
        ASSERT_EQ(f.AFWindowGet(6, &got), 0u);
        EXPECT_EQ(rect(got), rect(floating)) << c.what;
      }
    }
    w.Destroy();
  });
}

// A composite frame (kind 5): its descriptor decides the pixel output,
// whatever the command's source: sub-types 4-12 are sources 0-8 into the
// frame's buffer 5 on the master channel and nothing elsewhere; 13, 3 and
// an invalid descriptor give none.
TEST_F(CameraFEStatFilter, ACompositeFramesDescriptorDecidesItsPixelOutput) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    constexpr uint64_t kOut = 0x78AE0;
    auto enabled = [this] { return (hw.pipe0.Peek<uint32_t>(kOut) & 1) != 0; };
    uint32_t const sizes[1] = {1280 * 240}, aligns[1] = {64}, strides[1] = {1280};
    CBufferPoolStatic fives("Five", nullptr, low + kLow / 2, kLow / 2, 1, 1, sizes, aligns, strides);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    StartWithAEWindow(f);
    ASSERT_EQ(f.StatPixelOutputConfig(0, 2), 0u);  // the command's source: a quarter
    struct Case {
      char const* what;
      uint8_t valid, sub, masterValid;
      uint32_t master;
      bool on;
      uint32_t format, size;
    } const cases[] = {
        {"not valid: none", 0, 9, 0, 0, false, 0, 0},
        {"sub-type 9: source 5 at half size", 1, 9, 0, 0, true, 0x25, 320u | 240u << 16},
        {"sub-type 4: source 0 at a quarter", 1, 4, 1, 0, true, 0x20, 160u | 120u << 16},
        {"another channel is the master: none", 1, 9, 1, 1, false, 0, 0},
        {"sub-type 13: none", 1, 13, 0, 0, false, 0, 0},
        {"sub-type 3: none", 1, 3, 0, 0, false, 0, 0},
    };
    auto frame = [&](Case const& c, CBuffer* five) {
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr);
      std::memset(record->Data(0), 0, record->Size(0));
      sFEStatFrameMeta& in = MetaDataOf(record)->statistics;
      in.frameKind = 5;
      in.compositeValid = c.valid;
      in.compositeSubType = c.sub;
      in.masterValid = c.masterValid;
      in.masterChannel = c.master;
      w.Frame(0, nullptr, record, nullptr, five);
      record->Release(false, false);
    };
    for (Case const& c : cases) {
      CBuffer* five = fives.Get(0);
      ASSERT_NE(five, nullptr) << c.what;
      hw.pipe0.Poke<uint32_t>(kOut, 0);
      ASSERT_NO_FATAL_FAILURE(frame(c, five));
      five->Release(false, false);
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      EXPECT_EQ(enabled(), c.on) << c.what;
      if (c.on) ExpectPixelOutput(std::string(c.what) + ": into buffer 5", c.format, c.size, five);
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      EXPECT_EQ(fives.BufferInPoolGet(), 1) << c.what << ": given back";
    }
    w.Destroy();
  });
}

// A composite frame of sub-type 14 sends its thumbnail into buffer 5: the
// master channel's at its start, another channel's after one thumbnail
// (at the next 64-byte boundary, where the transfer can start).
class CameraFEStatComposite : public CameraFEStatFilter {
 protected:
  void ThumbnailInto(uint8_t masterValid, uint32_t master, uint32_t thumbnailsBefore, uint32_t bytes = 64 * 1024) {
    OnKernel([&] {
      World w;
      w.Make(low, kLow / 2);
      CFEStatWendo& f = *w.f;
      constexpr uint64_t kOut = 0x78AE0, kThumbAddress = 0x78968 + 0x150;
      uint32_t const sizes[1] = {bytes}, aligns[1] = {64}, strides[1] = {0};
      CBufferPoolStatic fives("Five", nullptr, low + kLow / 2, kLow / 2, 1, 1, sizes, aligns, strides);
      uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
      CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
      sCFEStatThumbnailConfig const t1{1, 1, 1, 2};
      ASSERT_EQ(f.ThumbnailConfigSet(&t1, true), 0u);
      sBTRect const region{0, 0, 640, 480};
      ASSERT_EQ(f.ComponentRegionSet(static_cast<eCFEStatComponent>(9), &region, true), 0u);
      ASSERT_EQ(f.ThumbnailDownsampleSet(16, 16, true), 0u);
      StartWithAEWindow(f);
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr);
      std::memset(record->Data(0), 0, record->Size(0));
      sFEStatFrameMeta& in = MetaDataOf(record)->statistics;
      in.frameKind = 5;
      in.compositeValid = 1;
      in.compositeSubType = 14;
      in.masterValid = masterValid;
      in.masterChannel = master;
      CBuffer* five = fives.Get(0);
      ASSERT_NE(five, nullptr);
      w.Frame(0, nullptr, record, nullptr, five);
      record->Release(false, false);
      KS_delay(0, 2);
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kOut) & 1, 0u) << "no pixel output";
      uint32_t const size = f.Header()->thumbnailSize;
      EXPECT_EQ(size, 40u * 30u * 2u);
      uint32_t const at = thumbnailsBefore * ((size + 63) & ~63u);
      uint32_t const target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(five->Data(0)) + at);
      if (bytes >= at + size)
        EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kThumbAddress), target);
      else
        EXPECT_NE(hw.pipe0.Peek<uint32_t>(kThumbAddress), target) << "a buffer 5 too small is not written into";
      five->Release(false, false);
      // The thumbnail's frame waits for its further statistics: stopped here.
      w.Destroy();
    });
  }
};

TEST_F(CameraFEStatComposite, TheMastersThumbnailGoesToTheStartOfBufferFive) { ThumbnailInto(0, 0, 0); }

TEST_F(CameraFEStatComposite, AnotherChannelsThumbnailGoesAfterTheMastersOne) { ThumbnailInto(1, 1, 1); }

TEST_F(CameraFEStatComposite, ABufferFiveTooSmallForTheThumbnailIsNotWrittenInto) { ThumbnailInto(1, 1, 1, 4096); }

// A raw frame (kind 1) with its raw buffer: the raw input DMA reads it at
// the frame's size and the record's format (the code's DMA form) and the
// record's data source becomes source 18; at the frame's end the DMA is
// off. A code without a DMA form, a code past the table, a line longer
// than the buffer's stride or a buffer shorter than the frame is refused
// with the DMA off and the data source left.
// The frame's lens shading comes from the block its lens-shading buffer
// carries, and only a table inside that buffer is taken.
TEST_F(CameraFEStatFilter, AFramesLensShadingBlockIsTakenOnlyWithItsTableInsideItsBuffer) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    constexpr uint64_t kStage = 0x1C000 + 0xA30, kTable = 0x781DC;  // pipe 0's shading stage and table DMA
    constexpr uint32_t kBlock = CFEStatWendo::kLSCBlockOffset, kSize = 160 * 1024;
    uint32_t const sizes[1] = {kSize}, aligns[1] = {64}, strides[1] = {0};
    CBufferPoolStatic shading("Shading", nullptr, low + kLow / 2, kLow / 4, 1, 1, sizes, aligns, strides);
    uint32_t const cut[1] = {kBlock + 36};  // the block's last word missing
    CBufferPoolStatic shorter("Short", nullptr, low + kLow / 2 + kLow / 4, kLow / 4, 1, 1, cut, aligns, strides);
    enum Where { kStart, kPastEnd, kBefore, kLineOverEnd, kNoBuffer };
    struct Case {
      char const* what;
      CBufferPoolStatic* pool;
      Where where;
      bool taken, bypassed;
    } const cases[] = {
        {"a table at the buffer's start", &shading, kStart, true, false},
        {"a table just past the buffer", &shading, kPastEnd, false, false},
        {"a table before the buffer", &shading, kBefore, false, false},
        {"a table whose line runs over the end", &shading, kLineOverEnd, false, false},
        {"a block cut short", &shorter, kStart, false, false},
        {"no lens-shading buffer", nullptr, kStart, false, true},
    };
    for (Case const& c : cases) {
      CBuffer* b = c.pool ? c.pool->Get(0) : nullptr;
      if (c.pool) {
        ASSERT_NE(b, nullptr) << c.what;
      }
      uint64_t table = 0;
      if (b) {
        auto* base = static_cast<uint8_t*>(b->Data(0));
        uint64_t const start = reinterpret_cast<uintptr_t>(base);
        uint64_t const at[] = {start, start + b->Size(0), start - 64, start + b->Size(0) - 64};
        table = at[c.where];
        sCLSCConfig block{};
        block.firstPixel = 3;
        block.gridIntervalX = block.gridIntervalY = 32;
        block.tableAddress = table;
        block.tableSize = 128;
        std::memset(base, 0, b->Size(0));
        std::memcpy(base + kBlock, &block, std::min<size_t>(sizeof block, b->Size(0) - kBlock));
      }
      // The stage as a previous frame left it: not bypassed, no table.
      hw.pipe0.Poke<uint32_t>(kStage, 0);
      hw.pipe0.Poke<uint32_t>(kStage + 0x14, 0);
      hw.pipe0.Poke<uint32_t>(kTable, 0);
      w.Frame(0, nullptr, nullptr, nullptr, nullptr, nullptr, b);
      if (b) b->Release(false, false);  // the pipe holds it for the filter
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      EXPECT_EQ((hw.pipe0.Peek<uint32_t>(kStage) & 1) != 0, c.bypassed) << c.what;
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kStage + 0x14), c.taken ? 3u : 0u) << c.what;
      EXPECT_EQ((hw.pipe0.Peek<uint32_t>(kTable) & 1) != 0, c.taken) << c.what;
      if (c.taken) {
        EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kTable + 0x10), static_cast<uint32_t>(table)) << c.what;
      }
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      EXPECT_FALSE(hw.pipe0.Peek<uint32_t>(kTable) & 1) << c.what << ": no table after the frame";
      if (c.pool) {
        EXPECT_EQ(c.pool->BufferInPoolGet(), 1) << c.what << ": given back";
      }
    }
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    w.Destroy();
  });
}

// A frame without its lens-shading buffer bypasses the stage for that
// frame only: a later frame with its block shades again when the command
// had the stage on, and a stage the command left off stays off.
TEST_F(CameraFEStatFilter, AFrameWithoutItsLensShadingBufferBypassesTheStageForThatFrameOnly) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    constexpr uint64_t kStage = 0x1C000 + 0xA30, kTable = 0x781DC;
    constexpr uint32_t kBlock = CFEStatWendo::kLSCBlockOffset, kSize = 160 * 1024;
    uint32_t const sizes[1] = {kSize}, aligns[1] = {64}, strides[1] = {0};
    CBufferPoolStatic shading("Shading", nullptr, low + kLow / 2, kLow / 4, 1, 1, sizes, aligns, strides);
    auto runs = [this] { return (hw.pipe0.Peek<uint32_t>(kStage) & 1) == 0; };
    for (bool const commandedOn : {true, false}) {
      std::string const what = commandedOn ? "stage on by the command" : "stage off by the command";
      ASSERT_EQ(f.ComponentEnable(static_cast<eCFEStatComponent>(8), commandedOn, true), 0u) << what;
      StartWithAEWindow(f);
      for (bool const withBuffer : {true, false, true, false, false, true}) {
        CBuffer* b = withBuffer ? shading.Get(0) : nullptr;
        if (withBuffer) {
          ASSERT_NE(b, nullptr) << what;
          auto* base = static_cast<uint8_t*>(b->Data(0));
          sCLSCConfig block{};
          block.gridIntervalX = block.gridIntervalY = 32;
          block.tableAddress = reinterpret_cast<uintptr_t>(base);
          block.tableSize = 128;
          std::memset(base, 0, b->Size(0));
          std::memcpy(base + kBlock, &block, sizeof block);
        }
        w.Frame(0, nullptr, nullptr, nullptr, nullptr, nullptr, b);
        if (b) b->Release(false, false);
        KS_delay(0, 2);
        ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << what;
        EXPECT_EQ(runs(), commandedOn && withBuffer) << what << (withBuffer ? ": a frame with its block" : ": without");
        EXPECT_EQ((hw.pipe0.Peek<uint32_t>(kTable) & 1) != 0, withBuffer) << what;
        Go();
        KS_delay(0, 10);
        ASSERT_EQ(f.State(), CFEStatWendo::kReady) << what;
        EXPECT_EQ(runs(), commandedOn) << what << ": after the frame, as the command left it";
      }
      ASSERT_EQ(f.Stop(), 0u) << what;
    }
    EXPECT_EQ(shading.BufferInPoolGet(), 1);
    w.Destroy();
  });
}

TEST_F(CameraFEStatFilter, ARawFramesBufferIsReadByTheRawInputAtItsFormat) {
  // The model raises no statistics bits for a frame read from memory: the
  // bits of the plain frame (the first case) are given again for it.
  uint32_t held[3] = {};
  fe.SetStatisticsBitsFilter([&held](unsigned, uint32_t* windows, uint32_t* outputs, uint32_t* pipe) {
    held[0] = *windows, held[1] = *outputs, held[2] = *pipe;
  });
  OnKernel([this, &held] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    constexpr uint64_t kRawDma = 0x780E8;
    auto on = [this] { return (hw.pipe0.Peek<uint32_t>(kRawDma) & 1) != 0; };
    uint32_t const sizes[1] = {1024 * 480}, aligns[1] = {64}, strides[1] = {1024};
    CBufferPoolStatic raws("Raw", nullptr, low + kLow / 2, kLow / 2, 1, 1, sizes, aligns, strides);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    StartWithAEWindow(f);
    struct Case {
      char const* what;
      uint8_t kind, code;
      uint16_t width;   // a line of the format within the 1024-byte stride, unless the case says not
      uint32_t height;  // of the frame; 480 fits the buffer
      bool on;
      uint32_t format, source;
    } const cases[] = {
        {"not a raw frame", 0, 1, 640, 480, false, 0, 0},
        {"code 0: format 0 (8 bits)", 1, 0, 640, 480, true, 0, 18},
        {"code 1: format 1 (10 bits)", 1, 1, 640, 480, true, 1, 18},
        {"code 2: format 2 (12 bits)", 1, 2, 640, 480, true, 2, 18},
        {"code 3: format 3 (14 bits)", 1, 3, 512, 480, true, 3, 18},
        {"code 4: format 9, a line longer than the stride", 1, 4, 640, 480, false, 0, 0},
        {"code 4: format 9 (32 bits)", 1, 4, 256, 480, true, 9, 18},
        {"code 5 has no DMA form", 1, 5, 640, 480, false, 0, 0},
        {"code 6 has no DMA form", 1, 6, 256, 480, false, 0, 0},
        {"code 7: format 18", 1, 7, 512, 480, true, 18, 18},
        {"code 8 has no DMA form", 1, 8, 256, 480, false, 0, 0},
        {"code 11: format 16", 1, 11, 512, 480, true, 16, 18},
        {"code 13 has no DMA form", 1, 13, 256, 480, false, 0, 0},
        {"code 14: format 10 (64 bits)", 1, 14, 128, 480, true, 10, 18},
        {"code 15: format 4 (16 bits)", 1, 15, 512, 480, true, 4, 18},
        {"a code past the table", 1, 16, 640, 480, false, 0, 0},
        {"a frame taller than the buffer", 1, 1, 640, 481, false, 0, 0},
    };
    for (Case const& c : cases) {
      hw.pipe0.Poke<uint32_t>(kRawDma, 0);
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr);
      std::memset(record->Data(0), 0, record->Size(0));
      sFEStatFrameMeta& in = MetaDataOf(record)->statistics;
      in.frameKind = c.kind;
      in.rawFormat = c.code;
      in.replay = c.format == 2;  // one raw frame replayed: its raw input source started too
      CBuffer* raw = raws.Get(0);
      ASSERT_NE(raw, nullptr);
      CBuffer* host = w.host->Get(0);
      ASSERT_NE(host, nullptr);
      std::memset(host->Data(0), 0, 512);
      uint32_t const count = 30, area = 300;
      std::memcpy(static_cast<uint8_t*>(host->Data(0)) + 16, &count, 4);
      std::memcpy(static_cast<uint8_t*>(host->Data(0)) + 0x40, &area, 4);
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFEStatFrameInfo));
      msg.ref.count = 7;
      msg.ref.buffers[0] = raw;
      msg.ref.buffers[1] = record;
      msg.ref.buffers[2] = host;
      sFEStatFrameInfo const info{c.width, static_cast<uint16_t>(c.height), 0, 0, 0, 14, 0};
      std::memcpy(msg.ref.extra, &info, sizeof info);
      ASSERT_EQ(w.in->Post(&msg, 0), 0u);
      host->Release(false, false);
      KS_delay(0, 2);
      EXPECT_EQ(on(), c.on) << c.what;
      EXPECT_EQ(in.dataSource, c.source) << c.what;
      if (c.on) {
        EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kRawDma + 0x0C) >> 8 & 0xFF, c.format) << c.what;
        EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kRawDma + 0x10), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raw->Data(0))))
            << c.what;
      }
      raw->Release(false, false);
      record->Release(false, false);
      Go();
      KS_delay(0, 10);
      if (f.State() == CFEStatWendo::kCollecting) {
        fe.InjectStatus(0x068, held[2]);
        fe.InjectStatus(0x374, held[1]);
        fe.InjectStatus(0x36C, held[0]);
        KS_delay(0, 10);
      }
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      EXPECT_FALSE(on()) << c.what << ": off at the frame's end";
      EXPECT_EQ(raws.BufferInPoolGet(), 1) << c.what;
    }
    w.Destroy();
  });
}


// With the decimation service skipping the three statistics every frame,
// each frame's record decides what is handed on: AE forced, AF by a force
// byte, AWB always run. A change of the AWB lock while streaming is marked
// in the record of the frame whose AWB statistics follow it (the first
// frame after the start sets the lock compared with; a change on a frame
// whose AWB statistics are not handed on is marked on the next that are).
TEST_F(CameraFEStatFilter, TheDecimationServiceAndTheRecordDecideWhichStatisticsAreHandedOn) {
  OnKernel([this] {
    CPipelineDecimationService decimation;
    for (uint32_t stage : {5u, 6u, 7u}) {
      int slot = -1, pipeline = -1;
      ASSERT_EQ(decimation.AddOrModifyOneConfig(stage, 0, 0, 1, slot, pipeline), 0);
    }
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    sBTRect const part{64, 64, 256, 256}, focus{64, 16, 512, 448};
    ASSERT_EQ(f.AWBWindowSet(1, &part, true), 0u);
    ASSERT_EQ(f.AWBWindowEnable(1, true, true), 0u);
    ASSERT_EQ(f.AFWindowSet(0, &focus, true), 0u);
    ASSERT_EQ(f.AFWindowEnable(0, true, true), 0u);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    StartWithAEWindow(f);
    struct Case {
      char const* what;
      uint8_t aeForce, afForce, awbAlways, awbLock;
      char const* pins;  // handed on, in pin order
      bool marked;
    } const cases[] = {
        {"nothing forced, the lock set on the first frame", 0, 0, 0, 1, "", false},
        {"AE forced", 1, 0, 0, 1, "0", false},
        {"AF forced", 0, 1, 0, 1, "1", false},
        {"AWB always run, the lock unchanged", 0, 0, 1, 1, "2", false},
        {"the lock cleared, AWB skipped", 0, 0, 0, 0, "", false},
        {"the lock set again, AWB handed on", 1, 1, 1, 1, "012", true},
        {"the lock cleared, AWB skipped again", 0, 0, 0, 0, "", false},
        {"the lock set, AWB skipped", 0, 0, 0, 1, "", false},
        {"the lock unchanged, AWB handed on: the change owed", 0, 0, 1, 1, "2", true},
        {"AWB handed on, nothing changed", 0, 0, 1, 1, "2", false},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr) << c.what;
      std::memset(record->Data(0), 0, record->Size(0));
      sMetaData& m = *MetaDataOf(record);
      m.capture.frameNumber = frame++;
      m.capture.decimationStep = 1.0f;
      m.statistics.aeForceRun = c.aeForce;
      m.statistics.afForceRun[1] = c.afForce;
      m.statistics.awbAlwaysRun = c.awbAlways;
      m.statistics.awbLock = c.awbLock;
      size_t const before = w.sink->seen.size();
      w.Frame(0, nullptr, record);
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      std::string pins;
      for (size_t i = before; i < w.sink->seen.size(); ++i) pins += static_cast<char>('0' + w.sink->seen[i].pin);
      std::sort(pins.begin(), pins.end());
      EXPECT_EQ(pins, c.pins) << c.what;
      EXPECT_EQ(m.statistics.awbLockOnMark != 0, c.marked) << c.what;
      record->Release(false, false);
    }
    EXPECT_EQ(records.BufferInPoolGet(), 1);
    w.Destroy();
  });
}

// The unit's phase-detection block for each frame: bypassed until the
// sensor's phase-detection record is given; then made from it and the
// frame's crops (sensor read out at 2 x 2 from (16, 8); a descriptor of
// 1600 x 800 pixels: a gain grid of 100 x 50 cells) with the frame's
// signed black level, or 0 when its record bypasses it. A frame's own
// parameters move the pattern positions by the sensor's output less the
// crops (not in read-out mode 2).
TEST_F(CameraFEStatFilter, AFramesPhaseDetectionBlockIsMadeFromTheSensorsRecordAndTheFramesCrops) {
  static PDAF::SensorDescr descr;
  descr = *PDAF::SensorDescr::Get(3);
  descr.sizeX = 1600;
  descr.sizeY = 800;
  OnKernel([this] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    StartWithAEWindow(f);
    constexpr uint64_t kBlock = 0x1C000 + 0x094;  // pipe 0's phase-detection block
    auto reg = [this](uint64_t at) { return hw.pipe0.Peek<uint32_t>(kBlock + at); };
    struct Case {
      char const* what;
      bool given;  // the sensor's record given before the frame
      uint32_t readout;
      uint32_t black;
      uint8_t bypassBlack;
      bool runs;
      uint32_t origin;  // the crop on the gain grid (x | y << 16)
      uint32_t blackLow, blackHigh;
    } const cases[] = {
        {"no sensor record yet", false, 0, 64, 0, false, 0, 0, 0},
        {"the raw crop (100, 50) from (4, 6): 224, 120 in the sensor", true, 0, 64, 0, true, 4587 | 4915u << 16,
         0x1FFC0, 0x40},
        {"read-out mode 2: the window from (4, 6): 24, 20", true, 2, 64, 0, true, 491 | 819u << 16, 0x1FFC0, 0x40},
        {"a negative black level", true, 0, 0xFFC0, 0, true, 4587 | 4915u << 16, 0x40, 0x1FFC0},
        {"the black level bypassed", true, 0, 64, 1, true, 4587 | 4915u << 16, 0, 0},
    };
    for (Case const& c : cases) {
      if (c.given) {
        PDAF::Sensor sensor{};
        sensor.descr = &descr;
        sensor.x = 16;
        sensor.y = 8;
        sensor.binX = sensor.binY = 2;
        ASSERT_EQ(f.PDPInfoSet(sensor), 0u) << c.what;
      }
      hw.pipe0.Poke<uint32_t>(kBlock, 0);
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr) << c.what;
      std::memset(record->Data(0), 0, record->Size(0));
      sMetaData& m = *MetaDataOf(record);
      m.statistics.rawCrop = {100, 50, 640, 480};
      m.statistics.rawCropOrigin[0] = 4;
      m.statistics.rawCropOrigin[1] = 6;
      m.statistics.readoutMode = c.readout;
      m.statistics.blackLevelBypass = c.bypassBlack;
      m.capture.vision.pdpWindow[0] = 1000;
      m.capture.vision.pdpWindow[1] = 750;
      m.capture.vision.sensorBlackLevel = c.black;
      m.capture.ae.cameraIndex = 9;  // no such lens: no shift
      w.Frame(0, nullptr, record);
      record->Release(false, false);
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      EXPECT_EQ((reg(0x000) & 1) == 0, c.runs) << c.what;
      if (c.runs) {
        EXPECT_EQ(reg(0x000) & 0xC, 8u) << c.what << ": the binned mode";
        EXPECT_EQ(reg(0x10C), c.origin) << c.what;
        EXPECT_EQ(reg(0x104), (2u << 27) / 100) << c.what << ": step across";
        EXPECT_EQ(reg(0x108), (2u << 27) / 50) << c.what << ": step down";
        EXPECT_EQ(reg(0x024) & 0x1FFFF, c.blackLow) << c.what;
        EXPECT_EQ(reg(0x028) & 0x1FFFF, c.blackHigh) << c.what;
      }
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
    }
    // A frame's own parameters, pattern 0 at (100, 200): moved by the
    // output (4000, 3000) less the raw crop (10, 20) and the alternative
    // crop (5, 6), each field wrapping in 13 bits; given directly and
    // through a frame whose record points to them, which take the place of
    // the sensor's record the filter holds.
    static PDAF::ISP::PDP params;
    std::memset(&params, 0, sizeof params);
    params.At(PDAF::ISP::PDP::kControl) = 1;
    params.At(PDAF::ISP::PDP::kSitesB) = 100 | 200u << 16;
    for (uint32_t readout : {0u, 2u}) {
      for (bool const framed : {false, true}) {
        std::string const what =
            std::string(framed ? "a frame's record" : "given directly") + ", read-out mode " + std::to_string(readout);
        hw.pipe0.Poke<uint32_t>(kBlock, 1);
        hw.pipe0.Poke<uint32_t>(kBlock + 0x084, 0);
        if (framed) {
          CBuffer* record = records.Get(0);
          ASSERT_NE(record, nullptr) << what;
          std::memset(record->Data(0), 0, record->Size(0));
          sMetaData& m = *MetaDataOf(record);
          m.statistics.readoutMode = readout;
          m.statistics.rawCrop = {10, 20, 100, 100};
          m.statistics.cropAlt = {5, 6, 50, 50};
          m.capture.vision.sensorOutputSize[0] = 4000;
          m.capture.vision.sensorOutputSize[1] = 3000;
          m.capture.vision.sensorBlackLevel = 32;
          m.capture.vision.pdpParams = &params;
          m.capture.ae.cameraIndex = 9;
          w.Frame(0, nullptr, record);
          record->Release(false, false);
          KS_delay(0, 2);
          ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << what;
        } else {
          sFEStatPDPFrame fr{};
          fr.readoutMode = readout;
          fr.sensorOutputSize[0] = 4000;
          fr.sensorOutputSize[1] = 3000;
          fr.rawCrop = {10, 20, 100, 100};
          fr.cropAlt = {5, 6, 50, 50};
          fr.blackLevel = 32;
          FEStatPDPProgram(f.Driver()->PDPDrvGet(), &params, nullptr, fr);
        }
        uint32_t const moved =
            readout == 2 ? (100 | 200u << 16) : ((100 + 3985) & 0x1FFF) | ((200 + 2974) & 0x1FFFu) << 16;
        EXPECT_EQ(reg(0x084), moved) << what;
        EXPECT_EQ(reg(0x000) & 1, 0u) << what << ": the block runs";
        EXPECT_EQ(reg(0x024) & 0x1FFFF, 0x1FFE0u) << what;
        EXPECT_EQ(reg(0x028) & 0x1FFFF, 32u) << what;
        if (framed) {
          Go();
          KS_delay(0, 10);
          ASSERT_EQ(f.State(), CFEStatWendo::kReady) << what;
        }
      }
    }
    FEStatPDPProgram(nullptr, &params, nullptr, sFEStatPDPFrame{});  // no block: nothing
    EXPECT_EQ(records.BufferInPoolGet(), 1);
    w.Destroy();
  });
}

// A sensor whose tuning wants the statistics decimated by 2 each way in
// sensor mode 3, and not in the others.
class DecimatingTuning : public CSensorTuningParam {
 public:
  void StatDecimationGet(uint16_t mode, uint16_t, uint8_t* h, uint8_t* v, bool) override {
    *h = *v = mode == 3 ? 1 : 0;
  }
};

// Each frame's geometry from its record, before it is programmed: the
// decimation its sensor's tuning wants for its mode and its pre-ISP crop
// (the raw crop moved by its origin); a record without a crop keeps the
// one in force. AE/AWB window 0 at (200, 100) shows both: its start is
// (x - crop x, y - crop y) >> the shift, rounded down to 4.
TEST_F(CameraFEStatFilter, AFramesTuningAndCropDecideTheStatisticsDecimationAndCrop) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    CTuningParamService service;
    DecimatingTuning tuning;
    service.TuningParamRegister(0, &tuning);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    ASSERT_EQ(f.InputSizeConfig(640, 480), 0u);
    sBTRect const window{200, 100, 128, 96};
    ASSERT_EQ(f.AEWindowSet(0, &window, true), 0u);
    ASSERT_EQ(f.AEWindowEnable(0, true, true), 0u);
    ASSERT_EQ(f.Start(), 0u);
    struct Case {
      char const* what;
      uint16_t mode;
      bool crop;
      uint8_t shift;
      uint32_t start;  // window 0's x | y << 16
    } const cases[] = {
        {"mode 0, no crop", 0, false, 0, 200 | 100u << 16},
        {"mode 3: decimated by 2", 3, false, 1, 100 | 48u << 16},
        {"mode 3 with the crop (100, 50) from (4, 6)", 3, true, 1, 48 | 20u << 16},
        {"mode 0 with the crop", 0, true, 0, 96 | 44u << 16},
        {"mode 0, the record without a crop: the crop stays", 0, false, 0, 96 | 44u << 16},
    };
    for (Case const& c : cases) {
      CBuffer* record = records.Get(0);
      ASSERT_NE(record, nullptr) << c.what;
      std::memset(record->Data(0), 0, record->Size(0));
      sMetaData& m = *MetaDataOf(record);
      m.statistics.sensorModeIndex = c.mode;
      if (c.crop) {
        m.statistics.rawCrop = {100, 50, 400, 300};
        m.statistics.rawCropOrigin[0] = 4;
        m.statistics.rawCropOrigin[1] = 6;
      }
      w.Frame(0, nullptr, record);
      record->Release(false, false);
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      EXPECT_EQ(f.Header()->decimX, c.shift) << c.what;
      EXPECT_EQ(f.Header()->decimY, c.shift) << c.what;
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x1C000 + 0x443C), c.start) << c.what;
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
    }
    EXPECT_EQ(records.BufferInPoolGet(), 1);
    w.Destroy();
  });
}

// Malformed frame messages on the input: one without its raw, metadata and
// capture buffers only dumps the registers, one whose extra is shorter than
// the frame's information is refused; either way every buffer it carries
// goes back and nothing is programmed.
TEST_F(CameraFEStatFilter, MalformedFrameMessagesGiveTheirBuffersBackAndProgramNothing) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    StartWithAEWindow(f);
    struct Case {
      char const* what;
      bool withRecord;     // buffers 1 (the record's place) and 3
      uint32_t extra;      // bytes of frame information
      uint32_t dropped;    // counted as dropped
    } const cases[] = {
        {"only a register dump: buffers 0, 1 and 3 none", false, sizeof(sFEStatFrameInfo), 0},
        {"no frame information", true, 0, 1},
        {"frame information cut short", true, sizeof(sFEStatFrameInfo) - 1, 1},
    };
    for (Case const& c : cases) {
      uint32_t const droppedBefore = f.FramesDropped(), completedBefore = f.FramesCompleted();
      CBuffer* meta = w.host->Get(0);
      CBuffer* lsc = w.host->Get(0);
      CBuffer* five = w.host->Get(0);
      ASSERT_TRUE(meta && lsc && five) << c.what;
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + c.extra);
      msg.ref.count = 7;
      msg.ref.buffers[1] = c.withRecord ? meta : nullptr;
      msg.ref.buffers[2] = meta;
      msg.ref.buffers[3] = c.withRecord ? meta : nullptr;
      msg.ref.buffers[4] = lsc;
      msg.ref.buffers[5] = five;
      sFEStatFrameInfo const info{640, 480, 0, 0, 0, 14, 0};
      std::memcpy(msg.ref.extra, &info, sizeof info);
      ASSERT_EQ(w.in->Post(&msg, 0), 0u) << c.what;
      for (CBuffer* b : {meta, lsc, five}) b->Release(false, false);
      KS_delay(0, 5);
      EXPECT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      EXPECT_EQ(f.FramesDropped() - droppedBefore, c.dropped) << c.what;
      EXPECT_EQ(f.FramesCompleted(), completedBefore) << c.what;
      EXPECT_EQ(w.host->BufferInPoolGet(), 3) << c.what << ": every buffer back";
    }
    // A good frame still goes through afterwards.
    w.Frame();
    KS_delay(0, 2);
    EXPECT_EQ(f.State(), CFEStatWendo::kCollecting);
    Go();
    KS_delay(0, 10);
    EXPECT_EQ(f.State(), CFEStatWendo::kReady);
    EXPECT_EQ(w.host->BufferInPoolGet(), 3);
    w.Destroy();
  });
}

// The host's two AF window tables: the first takes every frame's windows,
// the second those of the last frame that held its AF set-up.
TEST_F(CameraFEStatFilter, AFrameThatHoldsItsAFSetUpKeepsItsWindowsInTheHostsSecondTable) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    ASSERT_EQ(f.InputSizeConfig(640, 480), 0u);
    sBTRect const left{64, 32, 256, 128}, right{320, 200, 192, 160};
    ASSERT_EQ(f.AFWindowSet(0, &left, true), 0u);
    ASSERT_EQ(f.AFWindowEnable(0, true, true), 0u);
    ASSERT_EQ(f.Start(), 0u);
    w.afSection = 0x1C000;
    using Table = std::array<uint32_t, 4>;
    auto window0 = [&](uint32_t table) {
      Table v;
      std::memcpy(v.data(), w.lastMeta + w.afSection + table, sizeof v);
      return v;
    };
    struct Case {
      char const* what;
      sBTRect window;
      bool hold;
    } const cases[] = {{"held", left, true}, {"moved, not held", right, false}, {"held again", right, true}};
    Table held{};
    for (Case const& c : cases) {
      ASSERT_EQ(f.AFWindowSet(0, &c.window, true), 0u) << c.what;
      w.FrameWithRecord(records, [&](sMetaData& m) { m.statistics.afConfigHold = c.hold; });
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      Table const first = window0(kFEStatHostAFTable);
      EXPECT_NE(first[2], 0u) << c.what << ": the window's width";
      if (c.hold) held = first;
      else EXPECT_NE(first, held) << c.what << ": the frame's own windows moved";
      EXPECT_EQ(window0(kFEStatHostAFTable2), held) << c.what;
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
    }
    w.Destroy();
  });
}

// Every frame sets the black-level stage's offsets of each colour channel,
// negated into 17 bits: the command's first offset with the frame's black
// level, the command's second offset; under raw averaging the frame's
// statistics are taken without the linearisation.
TEST_F(CameraFEStatFilter, AFramesBlackLevelAndRawAveragingSetTheStatisticsStages) {
  OnKernel([this] {
    World w;
    w.Make(low, kLow);
    CFEStatWendo& f = *w.f;
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    constexpr uint64_t kStat = 0x1C000, kBLC = kStat + CFEStatsProgram::kBLC;
    // At bit depth 16 the offsets are taken as they are.
    uint32_t const first[4] = {64, 0, 1000, 0x1FFFF}, second[4] = {8, 0, 16, 1};
    for (unsigned c = 0; c < 4; ++c)
      ASSERT_EQ(f.BLCConfig(static_cast<eColorChannel>(c), 0x1000, first[c], second[c], 0, 0xFFFF, 0xFFFF, 16), 0u);
    StartWithAEWindow(f);
    struct Case {
      char const* what;
      int32_t level[4];
      bool rawAverage;
    } const cases[] = {
        {"no black level", {0, 0, 0, 0}, false},
        {"the frame's black levels, raw averaging", {16, -20, 300, 1}, true},
        {"raw averaging off again", {2, 2, 2, 2}, false},
    };
    for (Case const& c : cases) {
      ASSERT_EQ(f.RawAvgModeEnable(c.rawAverage), 0u) << c.what;
      drv.SlinEnable(true);
      w.FrameWithRecord(records, [&](sMetaData& m) {
        std::memcpy(m.statistics.frameBlackLevel, c.level, sizeof c.level);
      });
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      for (unsigned ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kBLC + 0x24 + 4 * ch),
                  static_cast<uint32_t>(-(int64_t{first[ch]} + c.level[ch])) & 0x1FFFF)
            << c.what << ": channel " << ch;
        EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kBLC + 0x34 + 4 * ch), static_cast<uint32_t>(-int64_t{second[ch]}) & 0x1FFFF)
            << c.what << ": channel " << ch;
      }
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kStat + 0x54) & 1, c.rawAverage ? 1u : 0u) << c.what << ": linearisation";
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
    }
    w.Destroy();
  });
}

TEST_F(CameraFEStatFilter, AFramesProcessModeKeepsOrTakesOutItsUnitsRealTimeDMAs) {
  OnKernel([this] {
    TunableManager tunables;
    TunableManager::mpInstance = &tunables;
    World w;
    w.Make(low, kLow / 2);
    CFEStatWendo& f = *w.f;
    uint32_t const rs[1] = {sizeof(sMetaData)}, ra[1] = {64}, rst[1] = {0};
    CBufferPoolStatic records("Records", nullptr, 1, 1, rs, ra, rst);
    StartWithAEWindow(f);
    constexpr uint32_t kOwn[] = {9, 21, 22, 24, 23}, kOther[] = {13, 34, 35, 37, 36};
    struct Case {
      char const* what;
      uint32_t mode;
      bool kept;
    } const cases[] = {
        {"mode 0 (not given)", 0, false}, {"mode 1", 1, true},  {"mode 2", 2, true},
        {"mode 3", 3, false},             {"mode 4", 4, true},  {"mode 5", 5, false},
        {"mode 0xFFFFFFFF", 0xFFFFFFFFu, false},
    };
    for (Case const& c : cases) {
      // Every reservation as another channel left it, the other way round.
      for (uint32_t id : kOwn) tunables.rtDma[id] = {3, static_cast<uint8_t>(!c.kept), 0, {0, 0}, 77};
      for (uint32_t id : kOther) tunables.rtDma[id] = {3, 1, 0, {0, 0}, 77};
      w.FrameWithRecord(records, [&](sMetaData& m) { m.statistics.processMode = c.mode; });
      KS_delay(0, 2);
      ASSERT_EQ(f.State(), CFEStatWendo::kCollecting) << c.what;
      for (uint32_t id : kOwn) {
        EXPECT_EQ(tunables.rtDma[id].channel, 0u) << c.what << ": id " << id;
        EXPECT_EQ(tunables.rtDma[id].enabled != 0, c.kept) << c.what << ": id " << id;
        EXPECT_EQ(tunables.rtDma[id].bandwidth, 77u) << c.what << ": id " << id << " keeps its bandwidth";
      }
      for (uint32_t id : kOther) {
        EXPECT_EQ(tunables.rtDma[id].channel, 3u) << c.what << ": the other unit's id " << id;
        EXPECT_EQ(tunables.rtDma[id].enabled, 1u) << c.what << ": the other unit's id " << id;
      }
      Go();
      KS_delay(0, 10);
      ASSERT_EQ(f.State(), CFEStatWendo::kReady) << c.what;
      EXPECT_EQ(records.BufferInPoolGet(), 1) << c.what << ": given back";
    }
    w.Destroy();
    TunableManager::mpInstance = nullptr;
  });
}
