// Finger-occlusion detection on the kernel: scripted frame pairs through
// the filter (disabled, first of a pair, identical statistics, an occluded
// camera, exposure mismatch, the same pairing index twice, unusable
// divisors, malformed statistics), the enable command round trip, and the
// resampling and detector on their own.
#include "camera/fod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/analysis_frame_meta.h"
#include "capture.h"
#include "isp/front_end.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using yomble::testing::KernelHarness;

class ResultSink : public CFilter {
 public:
  ResultSink() : CFilter("FOD2Algo", nullptr, 30, 2, 0, 0) {}
  std::vector<sFODResult> got;

 protected:
  void DataProcessor(unsigned long, unsigned long length, void* data) override {
    sFODResult r{};
    if (length == sizeof r) std::memcpy(&r, data, sizeof r);
    got.push_back(r);
  }
};

// The statistics record with room for its cells behind it.
constexpr uint32_t kStatsBytes = 24576, kCellsAt = 16384;

template <class T>
void Wr(uint8_t* p, uint32_t at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}

// A 64 x 64 window of 16 x 16 cells (4 x 4 cells of four values).
struct Frame {
  uint8_t channel = 0;
  int8_t pairing = 0;
  uint32_t counter = 1;
  uint32_t kind = 2;
  uint32_t integration = 1000;
  uint16_t gain = 256;
  uint32_t stride = 4;
  uint32_t areaOffset = kCellsAt, areaSize = 16 * 8;
  // Set: the area given by its address in the record rather than by its
  // offset (`areaAddressShift` moves the address from the area's place).
  bool byAddress = false;
  int64_t areaAddressShift = 0;
  uint16_t cell = 16;       // cell width and height
  uint16_t cellHeight = 0;  // 0: `cell`
  uint16_t winWidth = 64, winHeight = 64;
  uint8_t statsDomain = 0;  // 1: the window in domain 1 at scale 1.0
  float crossScale = 1.0f;
  std::vector<uint16_t> cells = std::vector<uint16_t>(16 * 4, 20000);
};

struct World {
  FOD* fod = nullptr;
  ResultSink* sink = nullptr;
  CPipe *in[2] = {nullptr, nullptr}, *out[2] = {nullptr, nullptr};
  CBufferPoolStatic *stats = nullptr, *metas = nullptr;
  bool recordIntact = true;  // no frame changed its record's capture or focus part

  World() {
    fod = new FOD("FOD", nullptr, 20, 4);
    EXPECT_TRUE(fod->Spawned());
    fod->DbgLevelSet(10);
    sink = new ResultSink;
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    uint32_t const align[1] = {64}, stride[1] = {0}, sSize[1] = {kStatsBytes}, mSize[1] = {sizeof(sMetaData)};
    stats = new CBufferPoolStatic("Stat2FOD", nullptr, 4, 1, sSize, align, stride);
    metas = new CBufferPoolStatic("FODMeta", nullptr, 4, 1, mSize, align, stride);
    for (unsigned long c = 0; c < 2; ++c) {
      in[c] = new CPipe("Stat2FOD", nullptr, 4);
      out[c] = new CPipe("FOD2Algo", nullptr, 8);
      EXPECT_EQ(fod->BindInput(c, 0, 0, in[c]), 0u);
      EXPECT_EQ(fod->BindOutput(c, 0, 0, out[c]), 0u);
    }
    // A pair's result leaves on the channel of its second frame.
    EXPECT_EQ(sink->BindInput(0, out[0]), 0u);
    EXPECT_EQ(sink->BindInput(1, out[1]), 0u);
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(fod->Start(), 0u);
    EXPECT_EQ(fod->ChannelStart(0), 0u);
    EXPECT_EQ(fod->ChannelStart(1), 0u);
  }
  ~World() {
    fod->ChannelStop(0, -1);
    fod->ChannelStop(1, -1);
    fod->Stop();
    delete fod;
    sink->Stop();
    delete sink;
    for (int c = 0; c < 2; ++c) delete in[c], delete out[c];
    delete stats, delete metas;
  }
  void Send(Frame const& f) {
    CBuffer* sb = stats->Get(0);
    CBuffer* mb = metas->Get(0);
    ASSERT_TRUE(sb && mb);
    auto* p = static_cast<uint8_t*>(sb->Data(0));
    uint32_t const n = sb->Size(0);
    std::memset(p, 0, n);
    // The record's fields at their places; everything else 0x5A, so that a
    // field read from elsewhere shows.
    // The front-end statistics record's fields at their places (byte
    // offsets of the record); everything else 0x5A, so that a field read
    // from elsewhere shows.
    if (n >= 16328) {
      std::memset(p, 0x5A, 16328);
      p[182] = p[183] = 0;                    // scale shifts
      Wr<uint16_t>(p, 208, 0), Wr<uint16_t>(p, 210, 0);  // window origin
      Wr<uint32_t>(p, 204, uint32_t{f.winWidth} << 16 | f.winHeight);  // window size
      Wr<uint16_t>(p, 224, f.cell), Wr<uint16_t>(p, 226, f.cellHeight ? f.cellHeight : f.cell);
      Wr<uint32_t>(p, 228, f.stride);
      Wr<uint32_t>(p, 16124, 65536), Wr<uint32_t>(p, 16128, 65536);
      uint64_t const address =
          f.byAddress ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) + f.areaOffset + f.areaAddressShift : 0;
      Wr<uint64_t>(p, 16296, address);
      Wr<uint32_t>(p, 16304, f.byAddress ? 0x5A5A5A5Au : f.areaOffset);
      Wr<uint32_t>(p, 16308, f.areaSize);
      Wr<uint64_t>(p, 16312, 0), Wr<uint32_t>(p, 16320, 0), Wr<uint32_t>(p, 16324, 0);
    }
    if (uint64_t{f.areaOffset} + f.cells.size() * 2 <= n)
      std::memcpy(p + f.areaOffset, f.cells.data(), f.cells.size() * 2);
    // The capture's and focus parts a pattern but for the fields read.
    auto* r = static_cast<uint8_t*>(mb->Data(0));
    std::memset(r, 0, mb->Size(0));
    for (size_t i = 0; i < sMetaData::kStagesOffset && i < mb->Size(0); ++i) r[i] = static_cast<uint8_t>(i * 3 + 5);
    if (sMetaData* rec = MetaDataOf(mb)) {
      rec->capture.channel = f.channel;
      rec->capture.exposureUs = f.integration;
      rec->capture.analogGain = f.gain, rec->capture.sensorDigitalGain = 1, rec->capture.digitalGain = 1;
      // The pair's sync word as its capture writes it (bit 31: the pair
      // runs synchronised).
      rec->capture.ae.syncCounter = 0x80000000u | f.kind << 24 | (f.counter & 0xFFFFFF);
      sFODFrameFields& a = MetaDataAnalysis(rec)->fod;
      a.pairingIndex = f.pairing, a.crossScale = f.crossScale, a.statsDomain = f.statsDomain;
    }
    std::vector<uint8_t> const before(r, r + std::min<size_t>(sMetaData::kStagesOffset, mb->Size(0)));
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 2;
    msg.ref.buffers[0] = sb, msg.ref.buffers[1] = mb;
    ASSERT_EQ(in[f.channel]->Post(&msg, 0), 0u);
    recordIntact = recordIntact && std::equal(before.begin(), before.end(), r);
    sb->Release(false, false), mb->Release(false, false);
  }
  bool AllHome() const { return stats->BufferInPoolGet() == 4 && metas->BufferInPoolGet() == 4; }
};

// A camera covered by a finger sees a dark, flat scene; the other a lit
// one with structure.
Frame Pair(uint8_t channel, int8_t pairing, uint32_t counter) {
  Frame f;
  f.channel = channel, f.pairing = pairing, f.counter = counter;
  return f;
}
Frame Textured(uint8_t channel, int8_t pairing, uint32_t counter) {
  Frame f = Pair(channel, pairing, counter);
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) f.cells[i * 4 + k] = static_cast<uint16_t>(i % 2 ? 60000 : 500);
  return f;
}

class CameraFOD : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  KernelHarness h;
};

TEST_F(CameraFOD, EnableRoundTripAndCommands) {
  h.Run([] {
    World w;
    bool on = true;
    ASSERT_EQ(w.fod->EnableGet(&on), 0u);
    EXPECT_FALSE(on);
    ASSERT_EQ(w.fod->Enable(true), 0u);
    ASSERT_EQ(w.fod->EnableGet(&on), 0u);
    EXPECT_TRUE(on);
    // Malformed commands: a clear status, nothing changed.
    struct Case {
      uint32_t id;
      uint32_t length;
      uint32_t status;
    } const cases[] = {{0, 1, 0xFFFFFFFFu}, {1, 0, 0xFFFFFFFFu}, {7, 4, 0}, {0xFFFF, 8, 0}};
    for (Case const& c : cases) {
      sCIOObjectCmd r{};
      CIOObject::CmdBuild(&r, 1, static_cast<int32_t>(c.id), c.length);
      r.msg.cmd.args[0] = 1, r.msg.cmd.args[1] = 0;
      r.msg.reserved = 0x55;
      ASSERT_EQ(w.fod->Cmd(&r, -1), 0u);
      EXPECT_EQ(r.msg.reserved, c.status) << c.id << " " << c.length;
    }
    EXPECT_NE(yomble::testing::Snapshot().find("unsupported command=7"), std::string::npos);
    ASSERT_EQ(w.fod->EnableGet(&on), 0u);
    EXPECT_TRUE(on);
  });
}

TEST_F(CameraFOD, ScriptedPairs) {
  h.Run([] {
    World w;
    // Disabled: an invalid zero result for every message.
    w.Send(Pair(0, 0, 1));
    ASSERT_EQ(w.sink->got.size(), 1u);
    EXPECT_EQ(w.sink->got[0].valid, 0);
    ASSERT_EQ(w.fod->Enable(true), 0u);
    w.fod->SetSyncExposureRatio(1.0f);
    w.sink->got.clear();
    // Identical statistics: {0, 0.0, 1}, one result a pair, none for its first frame.
    w.Send(Pair(0, 0, 2));
    EXPECT_TRUE(w.sink->got.empty());
    w.Send(Pair(1, 1, 2));
    ASSERT_EQ(w.sink->got.size(), 1u);
    EXPECT_EQ(w.sink->got[0].score, 0u);
    EXPECT_EQ(w.sink->got[0].probability, 0.0f);
    EXPECT_EQ(w.sink->got[0].valid, 1);
    // The other camera sees structure channel 0 does not: occluded.
    w.Send(Pair(0, 0, 3));
    w.Send(Textured(1, 1, 3));
    ASSERT_EQ(w.sink->got.size(), 2u);
    EXPECT_EQ(w.sink->got[1].valid, 1);
    EXPECT_GT(w.sink->got[1].probability, 0.5f);
    EXPECT_EQ(w.sink->got[1].score, static_cast<uint32_t>(w.sink->got[1].probability * 255));
    // The same scene with the exposures 3 % apart: valid 0 without the detector.
    w.Send(Pair(0, 0, 4));
    Frame off = Textured(1, 1, 4);
    off.integration = 1030;
    w.Send(off);
    ASSERT_EQ(w.sink->got.size(), 3u);
    EXPECT_EQ(w.sink->got[2].probability, 0.0f);
    EXPECT_EQ(w.sink->got[2].valid, 1);
    // The same pairing index twice: {0, 0.0, 1}; later counters not above it skipped.
    w.Send(Pair(0, 0, 10));
    w.Send(Pair(0, 0, 11));
    ASSERT_EQ(w.sink->got.size(), 4u);
    EXPECT_EQ(w.sink->got[3].valid, 1);
    EXPECT_EQ(w.sink->got[3].score, 0u);
    w.Send(Pair(0, 0, 11));
    w.Send(Pair(1, 1, 9));
    EXPECT_EQ(w.sink->got.size(), 4u);
    // Another synchronisation kind: skipped.
    Frame other = Pair(0, 0, 20);
    other.kind = 1;
    w.Send(other);
    w.Send(Pair(0, 0, 21));
    w.Send(Pair(1, 1, 21));
    EXPECT_EQ(w.sink->got.size(), 5u);
    EXPECT_TRUE(w.AllHome());
    // Read from the capture's, frame history's and analysis parts, the
    // capture's and focus parts left as they were.
    EXPECT_TRUE(w.recordIntact);
  });
}

// The expected exposure ratio after construction is 2.8286: the other
// camera's exposure product just inside 3 % of it runs the detector (the
// other camera sees structure channel 0 does not), just outside gives the
// valid result 0.
TEST_F(CameraFOD, TheStartRatioAndItsThreePercent) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.fod->Enable(true), 0u);
    struct Case {
      char const* what;
      uint32_t integration;  // channel 1's at gain 1 (channel 0: 10000 at 256)
      bool detected;
    } const cases[] = {
        {"2.99999 % off", 7023980, true},
        {"3.00000 % off", 7023979, false},
    };
    uint32_t counter = 1;
    for (Case const& c : cases) {
      Frame a = Pair(0, 0, counter);
      a.gain = 256, a.integration = 10000;
      Frame b = Textured(1, 1, counter++);
      b.gain = 1, b.integration = c.integration;
      w.Send(a);
      w.Send(b);
      ASSERT_FALSE(w.sink->got.empty()) << c.what;
      EXPECT_EQ(w.sink->got.back().valid, 1) << c.what;
      EXPECT_EQ(w.sink->got.back().probability > 0, c.detected) << c.what;
    }
  });
}

TEST_F(CameraFOD, UnusableDivisorsGiveAnInvalidResult) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.fod->Enable(true), 0u);
    // Ratio 0 from the host.
    w.fod->SetSyncExposureRatio(0.0f);
    w.Send(Pair(0, 0, 1));
    w.Send(Pair(1, 1, 1));
    // Channel 0 without exposure.
    w.fod->SetSyncExposureRatio(1.0f);
    Frame dark = Pair(0, 0, 2);
    dark.gain = 0;
    w.Send(dark);
    w.Send(Pair(1, 1, 2));
    ASSERT_EQ(w.sink->got.size(), 2u);
    for (sFODResult const& r : w.sink->got) {
      EXPECT_EQ(r.valid, 0);
      EXPECT_EQ(r.score, 0u);
    }
  });
}

TEST_F(CameraFOD, MalformedStatisticsAreSkipped) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.fod->Enable(true), 0u);
    w.fod->SetSyncExposureRatio(1.0f);
    struct Case {
      char const* what;
      uint32_t stride, offset, size;
      bool byAddress;
      int64_t shift;
    } const cases[] = {
        {"stride 0", 0, kCellsAt, 128, false, 0},
        {"stride 3", 3, kCellsAt, 128, false, 0},
        {"area past the buffer", 4, kStatsBytes - 64, 128, false, 0},
        {"offset past the buffer", 4, 0xFFFFFFF0u, 128, false, 0},
        {"an address past the buffer", 4, kCellsAt, 128, true, kStatsBytes},
        {"an address before the record", 4, kCellsAt, 128, true, -int64_t{kCellsAt} - 64},
    };
    uint32_t counter = 1;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f = Pair(0, 0, counter++);
      f.stride = c.stride, f.areaOffset = c.offset, f.areaSize = c.size;
      f.byAddress = c.byAddress, f.areaAddressShift = c.shift;
      w.Send(f);
    }
    // Nothing was paired: the next two frames make one pair, the second
    // with its cells given by their address in the record.
    EXPECT_TRUE(w.sink->got.empty());
    w.Send(Pair(0, 0, counter));
    Frame addressed = Pair(1, 1, counter);
    addressed.byAddress = true;
    w.Send(addressed);
    ASSERT_EQ(w.sink->got.size(), 1u);
    EXPECT_EQ(w.sink->got[0].valid, 1);
    // An area larger than 768 cells is read up to 768.
    Frame big = Pair(0, 0, counter + 1);
    big.areaSize = 3900;
    w.Send(big);
    EXPECT_TRUE(w.AllHome());
  });
}

// A record plane shorter than the whole record, or a statistics plane too
// short for the statistics record: the frame is skipped and pairs nothing;
// a plane of just the statistics record is read.
TEST_F(CameraFOD, AShortRecordIsSkipped) {
  struct Case {
    char const* what;
    bool shortMeta;
    uint32_t statsBytes;
    bool pairs;
  } const cases[] = {
      {"a short frame record", true, kStatsBytes, false},
      {"a statistics plane one byte short of its record", false, 16327, false},
      {"a statistics plane of just its record (its areas empty)", false, 16328, true},
  };
  h.Run([&cases] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      yomble::testing::Clear();
      World w;
      ASSERT_EQ(w.fod->Enable(true), 0u);
      w.fod->SetSyncExposureRatio(1.0f);
      uint32_t const align[1] = {64}, stride[1] = {0}, shortSize[1] = {sizeof(sMetaData) - 8},
                     statsSize[1] = {c.statsBytes};
      if (c.shortMeta) {
        delete w.metas;
        w.metas = new CBufferPoolStatic("Short", nullptr, 4, 1, shortSize, align, stride);
      } else {
        delete w.stats;
        w.stats = new CBufferPoolStatic("Short", nullptr, 4, 1, statsSize, align, stride);
      }
      Frame a = Pair(0, 0, 1), b = Pair(1, 1, 1);
      a.areaOffset = b.areaOffset = c.shortMeta ? 0 : c.statsBytes, a.areaSize = b.areaSize = 0;
      w.Send(a);
      w.Send(b);
      EXPECT_EQ(w.sink->got.size(), c.pairs ? 1u : 0u);
      EXPECT_EQ(yomble::testing::Snapshot().find("without its statistics or metadata") != std::string::npos, !c.pairs);
      EXPECT_TRUE(w.recordIntact);
      EXPECT_TRUE(w.AllHome());
    }
  });
}

TEST_F(CameraFOD, WindowsThroughTheProcessingWindowsPlaceTheCutOut) {
  h.Run([] {
    // Channel 0's statistics window covers the top-left quarter of its
    // 128 x 128 raw frame; channel 1 sees its whole 64 x 64 frame, at half
    // channel 0's scale (centred): the cut-out is the window's
    // bottom-right quarter.
    auto* pw = new CProcWindowService(4, 1);
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    crops[0] = {0, 0, 128, 128}, sizes[0] = {128, 128};
    pw->ProcWindowSet(0, 0, crops, sizes, false, 1, 1, 0, 0, false, false, false, false);
    crops[0] = {0, 0, 64, 64}, sizes[0] = {64, 64};
    pw->ProcWindowSet(1, 0, crops, sizes, false, 1, 1, 0, 0, false, false, false, false);
    {
      World w;
      ASSERT_EQ(w.fod->Enable(true), 0u);
      w.fod->SetSyncExposureRatio(1.0f);
      Frame a = Pair(0, 0, 6);
      a.statsDomain = 1, a.crossScale = 0.5f, a.cell = 4;
      a.areaSize = 256 * 8;
      a.cells.resize(256 * 4);
      for (uint32_t i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k) a.cells[i * 4 + k] = static_cast<uint16_t>(1000 + 100 * i + k);
      w.Send(a);
      EXPECT_FLOAT_EQ(w.fod->Window(0).w, 0.5f);
      // (channel 1's window is still the whole frame it will report)
      float src[256], want[16] = {};
      for (int i = 0; i < 256; ++i) src[i] = static_cast<float>(1000 + 100 * i);
      float quad[4][2] = {{0.5f, 0.5f}, {1, 0.5f}, {0.5f, 1}, {1, 1}};
      ASSERT_EQ(FOD::Resize2(src, 16, 16, 4, 4, want, quad), 1);
      for (int i = 0; i < 16; ++i) {
        double const log = std::log2(std::fmax((want[i] + 10000.0) / 65536.0, 0.0015)) * 22465.6520106863 + 60933;
        EXPECT_NEAR(w.fod->GridA(0)[i], log, 1.0) << i;
      }
      Frame b = Pair(1, 1, 6);
      b.statsDomain = 1;
      w.Send(b);
      EXPECT_FLOAT_EQ(w.fod->Window(1).w, 1.0f);
      ASSERT_EQ(w.sink->got.size(), 1u);
      EXPECT_EQ(w.sink->got[0].valid, 1);
    }
    delete pw;
  });
}

// A window of 32 x 24 cells is the most the filter reads (768 cells): every
// row of it reaches the grid, the last one too.
TEST_F(CameraFOD, AWindowOfSevenHundredSixtyEightCellsIsReadWhole) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.fod->Enable(true), 0u);
    w.fod->SetSyncExposureRatio(1.0f);
    Frame a = Pair(0, 0, 4);
    a.winWidth = 64, a.winHeight = 48, a.cell = 2;
    a.areaSize = 768 * 8;
    a.cells.assign(768 * 4, 0);
    float src[768];
    for (uint32_t i = 0; i < 768; ++i) {
      // Rows brighter downwards, the last one brightest.
      uint16_t const v = static_cast<uint16_t>(i / 32 == 23 ? 60000 : 1000 + 100 * (i / 32));
      for (int k = 0; k < 4; ++k) a.cells[i * 4 + k] = v;
      src[i] = v;
    }
    w.Send(a);
    float want[16] = {};
    float quad[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    ASSERT_EQ(FOD::Resize2(src, 32, 24, 4, 4, want, quad), 1);
    for (int i = 0; i < 16; ++i) {
      double const log = std::log2(std::fmax((want[i] + 10000.0) / 65536.0, 0.0015)) * 22465.6520106863 + 60933;
      EXPECT_NEAR(w.fod->GridA(0)[i], log, 1.0) << i;
    }
  });
}

TEST_F(CameraFOD, TheModelsThumbnailCellsAsStatistics) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.fod->Enable(true), 0u);
    w.fod->SetSyncExposureRatio(1.0f);
    // The ISP model's statistics thumbnail of a 64 x 64 frame in 16 x 16
    // cells with four values each (red, green, blue, luma): the cells the
    // filter reads, one frame of each camera.
    isp::FrontEndFrame frame;
    frame.width = frame.height = 64;
    frame.pixels.resize(64 * 64);
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) frame.pixels[y * 64 + x] = static_cast<uint16_t>(200 + 50 * (x / 16) + 10 * y);
    auto reg = [](uint64_t offset) -> uint32_t {
      if (offset >= 0x6170 && offset < 0x6180) return 1 | static_cast<uint32_t>((offset - 0x6170) / 4) << 8;
      if (offset == 0x618C) return 64 | 64u << 16;
      if (offset == 0x6194) return 16 | 16u << 16;
      return 0;
    };
    std::vector<uint8_t> const cells = isp::ThumbnailCells(frame, reg);
    ASSERT_EQ(cells.size(), 16u * 8);
    for (uint8_t channel : {0, 1}) {
      Frame f = Pair(channel, static_cast<int8_t>(channel), 3);
      std::memcpy(f.cells.data(), cells.data(), cells.size());
      w.Send(f);
      if (channel == 0) {
        // The A grid holds the model's cells (4 x 4 on 4 x 4: one each) on
        // the logarithmic scale.
        double const red0 =
            std::log2(std::fmax(((cells[0] | cells[1] << 8) + 10000.0) / 65536.0, 0.0015)) * 22465.6520106863 + 60933;
        EXPECT_NEAR(w.fod->GridA(0)[0], red0, 1.0);
      }
    }
    ASSERT_EQ(w.sink->got.size(), 1u);
    EXPECT_EQ(w.sink->got[0].valid, 1);
    EXPECT_EQ(w.sink->got[0].score, 0u);
  });
}

// The probability of a detector output u (r = u / 16000): 2.183 r - 0.4836
// below 0.6, 0.4887 r + 0.533 from there, within 0 and 1.
TEST(CameraFODSteps, TheProbabilityOfADetectorOutput) {
  struct Case {
    unsigned u;
    float p;
  } const cases[] = {
      {0, 0.0f},       {2000, 0.0f},         {4000, 0.06215f}, {8000, 0.6079f},
      {9600, 0.82622f}, {12800, 0.923960f}, {16000, 1.0f},    {40000, 1.0f},
  };
  for (Case const& c : cases) EXPECT_NEAR(FOD::Probability(c.u), c.p, 5e-6) << c.u;
}

// Two flat views at different levels: nothing is left after each view's
// mean is taken off, so the detector gives 0.4 of the largest difference
// of the means (weights 0: every value x 4).
TEST(CameraFODSteps, TwoFlatViewsDifferByTheirLevelsOnly) {
  float a[4][16], b[4][16];
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 16; ++i) a[k][i] = k == 3 ? 0.0f : 1000.0f, b[k][i] = 0.0f;
  EXPECT_EQ(FOD::OcclusionDetection(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], 4, 4), 1600u);
}

TEST(CameraFODSteps, ResizeAndDetector) {
  // The whole frame on a 16 x 16 source averages each 4 x 4 block.
  float src[256], dst[16] = {};
  for (int i = 0; i < 256; ++i) src[i] = static_cast<float>(i);
  float whole[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  ASSERT_EQ(FOD::Resize2(src, 16, 16, 4, 4, dst, whole), 1);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m) {
      double sum = 0;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) sum += src[(4 * k + r) * 16 + 4 * m + c];
      EXPECT_NEAR(dst[k * 4 + m], sum / 16, 1e-3) << k << "," << m;
    }
  // A quad that is not axis-aligned, or narrower than a source cell per
  // destination cell: nothing done.
  float skew[4][2] = {{0, 0}, {1, 0.1f}, {0, 1}, {1, 1}};
  float zero[16] = {};
  EXPECT_EQ(FOD::Resize2(src, 16, 16, 4, 4, zero, skew), 0);
  float narrow[4][2] = {{0, 0}, {0.1f, 0}, {0, 1}, {0.1f, 1}};
  EXPECT_EQ(FOD::Resize2(src, 16, 16, 4, 4, zero, narrow), 0);
  for (float v : zero) EXPECT_EQ(v, 0.0f);
  // Coordinates are clamped into [0, 1].
  float wide[4][2] = {{-1, -1}, {2, -1}, {-1, 2}, {2, 2}};
  float d2[16] = {};
  EXPECT_EQ(FOD::Resize2(src, 16, 16, 4, 4, d2, wide), 1);
  EXPECT_EQ(wide[0][0], 0.0f);
  EXPECT_NEAR(d2[5], dst[5], 1e-3);
  // Identical grids: 0.
  float a[4][16], b[4][16];
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 16; ++i) a[p][i] = b[p][i] = 40000.0f + 100 * i + p;
  EXPECT_EQ(FOD::OcclusionDetection(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], 4, 4), 0u);
  EXPECT_EQ(FOD::OcclusionDetection(nullptr, a[1], a[2], a[3], b[0], b[1], b[2], b[3], 4, 4), 0u);
  // The probability: r = 0.6 on both branches, r >= 1 clamps to 1.
  EXPECT_NEAR(FOD::Probability(9600), 0.8262f, 1e-4);
  EXPECT_NEAR(2.183f * 0.6f - 0.4836f, 0.8262f, 1e-4);
  EXPECT_EQ(FOD::Probability(16000), 1.0f);
  EXPECT_EQ(FOD::Probability(40000), 1.0f);
  EXPECT_EQ(FOD::Probability(0), 0.0f);
}

}  // namespace
