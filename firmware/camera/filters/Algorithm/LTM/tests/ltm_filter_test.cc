// The LTM filter on the kernel: the algorithm control's statistics through
// the driver and core into a pool buffer that reaches "TimeMachineLTM"
// through the frame history; drop mode 2; properties and commands with
// their malformed forms; statistics outside their areas; the capture's
// statistics on input 0.
#include "camera/ltm_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/frame_meta.h"
#include "camera/lsc_types.h"
#include "camera/roi_service.h"
#include "camera/rpc_client.h"
#include "camera/time_machine_filter.h"
#include "capture.h"
#include "isp/front_end.h"
#include "kernel_harness.h"
#include "ltm_fixture.h"
#include "ltm_model_statistics.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;
namespace tmx = timemachine;

struct Seen {
  std::vector<uint8_t> data;
};

class Sink : public CFilter {
 public:
  Sink() : CFilter("LTMSink", nullptr, 30, 1, 0, 0) {}
  std::vector<Seen> seen;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long extraLength,
                       void* extra) override {
    if (count && b[0]) {
      auto const* p = static_cast<uint8_t const*>(b[0]->Data(0));
      seen.push_back({std::vector<uint8_t>(p, p + b[0]->Size(0))});
    }
    CIOObject::BufferProcessor(pin, count, b, extraLength, extra);
  }
};

template <typename T>
T At(std::vector<uint8_t> const& d, uint32_t at) {
  T v;
  std::memcpy(&v, d.data() + at, sizeof v);
  return v;
}

constexpr uint16_t kW = 1920, kH = 1080;

// The statistics the algorithm control points its descriptor at.
struct Areas {
  sLTMBlockGrid grid = CLTMCoreLTM51::GetLTMBlockSize(kW, kH);
  std::vector<uint16_t> thumb = ltmtest::Flat(grid).thumb;
  std::vector<uint16_t> blocks = std::vector<uint16_t>(48 * 64, 0);
  std::vector<uint32_t> image = std::vector<uint32_t>(4 * 256, 0);
  Areas() {
    uint32_t const unit = (grid.blockWidth * grid.blockHeight) >> 3;  // shift 2
    for (int b = 0; b < 48; ++b) blocks[b * 64 + 16] = static_cast<uint16_t>(unit);
    for (int h = 0; h < 4; ++h) image[h * 256 + 64] = kW * kH / 2;
  }
  sLTMStatsDescriptor Descriptor() const {
    sLTMStatsDescriptor d{};
    d.thumbAddress = reinterpret_cast<uintptr_t>(thumb.data());
    d.thumbSize = static_cast<uint32_t>(thumb.size() * 2);
    d.thumbStride = 5;
    d.blockAddress = reinterpret_cast<uintptr_t>(blocks.data());
    d.blockSize = static_cast<uint32_t>(blocks.size() * 2);
    d.binsPerBlock = 64;
    d.blockWidth = static_cast<uint16_t>(grid.blockWidth), d.blockHeight = static_cast<uint16_t>(grid.blockHeight);
    d.blocksX = grid.blocksX, d.blocksY = grid.blocksY;
    d.shift = 2;
    d.imageHistAddress = reinterpret_cast<uintptr_t>(image.data());
    d.imageHistSize = static_cast<uint32_t>(image.size() * 4);
    d.imageWidth = kW, d.imageHeight = kH;
    return d;
  }
};

sLTMFrameMeta Meta(uint32_t frame) {
  sLTMFrameMeta m{};
  m.frame = frame;
  m.sequenceState = 2;
  m.luxLevel = 300;
  m.luminance2 = 300;
  m.integration = 1000;
  m.thumbBaseGain = m.thumbMaxGain = m.thumbLumaGain = 1.0f;
  m.adaptationGain = 1.0f;
  m.hdrRatio = m.exposureBias = m.sensorGain = m.digitalGain = 256;
  m.gainField0 = m.gainField1 = 256;
  for (uint16_t& w : m.wbGain) w = 256;
  m.channel = 0;
  return m;
}

// Writes a frame's fields where the filter reads them in its record (the
// rest of the record zero): the capture's part (the exposure loop's bias
// with it) and the analysis filters' tone-mapping fields.
void WriteRecord(sLTMFrameMeta const& v, CBuffer* b) {
  ASSERT_GE(b->Size(0), sizeof(sMetaData));
  std::memset(b->Data(0), 0, sizeof(sMetaData));
  auto* r = static_cast<sMetaData*>(b->Data(0));
  r->capture.frameNumber = v.frame;
  r->capture.channel = v.channel;
  r->capture.awb.meta.lux[0] = static_cast<uint16_t>(v.luxLevel);
  r->capture.exposureUs = v.integration;
  r->capture.analogGain = v.sensorGain;
  r->capture.digitalGain = v.digitalGain;
  r->capture.sensorDigitalGain = v.digitalGain2;
  r->capture.hdr = v.hdrRatio != 256;
  r->capture.hdrRatio = v.hdrRatio;
  r->capture.ae.applied.exposureBias = v.exposureBias;
  MetaDataAnalysis(r)->ltm = v;
}

struct World {
  CLTMWendo* ltm = nullptr;
  CTimeMachineFilter* tm = nullptr;
  Sink* sink = nullptr;
  Sink* holder = nullptr;
  CPipe *in0 = nullptr, *in1 = nullptr, *ltmOut = nullptr, *tmLtm = nullptr;
  CBufferPoolStatic *pool = nullptr, *descPool = nullptr, *metaPool = nullptr, *lscPool = nullptr, *capPool = nullptr,
                    *smallPool = nullptr;
  Areas areas;
  bool withLsc = true;
  uint8_t dropMode = 0;

  // `throughHistory`: output 0 feeds the frame history, whose
  // "TimeMachineLTM" goes to the sink; otherwise output 0 is a pipe of
  // `depth` that nobody reads.
  explicit World(bool throughHistory = true, int depth = 8) {
    ltm = new CLTMWendo("LTM0", nullptr, 20);
    in0 = new CPipe("ICLTMOut", nullptr, 8);
    in1 = new CPipe("AlgoOutLTM", nullptr, 8);
    ltmOut = new CPipe("LTM2TM", nullptr, depth);
    uint32_t const align[1] = {64}, stride[1] = {0};
    uint32_t const oSize[1] = {sLTMOutput::kSize}, dSize[1] = {sizeof(sLTMStatsDescriptor)},
                   mSize[1] = {sizeof(sMetaData)}, lSize[1] = {sizeof(sLensShadingMeta)}, cSize[1] = {16384};
    pool = new CBufferPoolStatic("LTMPool", nullptr, 4, 1, oSize, align, stride);
    descPool = new CBufferPoolStatic("LTMDesc", nullptr, 4, 1, dSize, align, stride);
    metaPool = new CBufferPoolStatic("LTMMeta", nullptr, 4, 1, mSize, align, stride);
    lscPool = new CBufferPoolStatic("LSCPool", nullptr, 2, 1, lSize, align, stride);
    capPool = new CBufferPoolStatic("ICLTM", nullptr, 4, 1, cSize, align, stride);
    uint32_t const sSize[1] = {16};
    smallPool = new CBufferPoolStatic("Small", nullptr, 1, 1, sSize, align, stride);
    EXPECT_EQ(ltm->BindInput(0, in0), 0u);
    EXPECT_EQ(ltm->BindInput(1, in1), 0u);
    EXPECT_EQ(ltm->BindOutput(0, ltmOut), 0u);
    EXPECT_EQ(ltm->BindBufferPool(0, pool), 0u);
    ltm->DbgLevelSet(10);  // its errors shown
    if (!throughHistory) {
      // A consumer that never reads: the pipe keeps what comes.
      holder = new Sink;
      ltmOut->AttachFilter(holder);
    }
    if (throughHistory) {
      tm = new CTimeMachineFilter("TM", nullptr, 40, 4, 2);
      sink = new Sink;
      EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
      tmLtm = new CPipe("TimeMachineLTM", nullptr, 8);
      EXPECT_EQ(tm->BindInput(0, 0, tmx::kInLtm, ltmOut), 0u);
      EXPECT_EQ(tm->BindOutput(0, 0, tmx::kOutLtm, tmLtm), 0u);
      EXPECT_EQ(sink->BindInput(0, tmLtm), 0u);
      EXPECT_EQ(tm->Start(), 0u);
      EXPECT_EQ(tm->ChannelStart(0), 0u);
      EXPECT_EQ(sink->Start(), 0u);
    }
  }
  ~World() {
    ltm->Stop();
    delete ltm;
    if (tm) {
      tm->ChannelStop(0, -1);
      tm->Stop();
      delete tm;
      sink->Stop();
      delete sink;
      delete tmLtm;
    }
    delete holder;
    delete in0, delete in1, delete ltmOut;
    delete pool, delete descPool, delete metaPool, delete lscPool, delete capPool, delete smallPool;
  }

  void Frame(sLTMFrameMeta const& meta, sLTMStatsDescriptor const& d, uint32_t descSize = sizeof(sLTMStatsDescriptor)) {
    CBuffer* db = descPool->Get(0);
    CBuffer* mb = metaPool->Get(0);
    CBuffer* lb = withLsc ? lscPool->Get(0) : nullptr;
    ASSERT_TRUE(db && mb);
    std::memcpy(db->Data(0), &d, sizeof d);
    WriteRecord(meta, mb);
    if (lb) static_cast<sLensShadingMeta*>(lb->Data(0))->settingCounter = 7;
    // A descriptor buffer too small to hold the descriptor.
    CBuffer* shortDesc = descSize < sizeof d ? smallPool->Get(0) : nullptr;
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 40);
    m.ref.count = 4;
    m.ref.buffers[0] = shortDesc ? shortDesc : db, m.ref.buffers[1] = mb, m.ref.buffers[3] = lb;
    m.ref.extra[kLTMDropModeAt] = dropMode;
    ASSERT_EQ(in1->Post(&m, 0), 0u);
    db->Release(false, false), mb->Release(false, false);
    if (lb) lb->Release(false, false);
    if (shortDesc) shortDesc->Release(false, false);
  }
  void Frame(uint32_t frame) { Frame(Meta(frame), areas.Descriptor()); }
  bool AllHome() const {
    return pool->BufferInPoolGet() == 4 && descPool->BufferInPoolGet() == 4 && metaPool->BufferInPoolGet() == 4 &&
           lscPool->BufferInPoolGet() == 2;
  }
};

class CameraLTMFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
};

TEST_F(CameraLTMFilter, StartThenStatisticsReachTheFrameHistoryValid) {
  h.Run([] {
    Recorder::Instance().Reset();
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    {
      World w;
      ASSERT_TRUE(w.ltm->Spawned());
      EXPECT_EQ(Recorder::Instance().Count("TracePost2Host"), 1u);
      EXPECT_EQ(Recorder::Instance().Calls().front().rfind("TracePost2Host(8, 8, 284,", 0), 0u);
      EXPECT_EQ(w.ltm->DriverTypeWord(), 1u);
      ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
      ASSERT_EQ(w.ltm->Start(), 0u);  // LTM_START
      for (uint32_t f = 10; f < 12; ++f) w.Frame(f);
      ASSERT_EQ(w.sink->seen.size(), 2u);
      for (size_t i = 0; i < 2; ++i) {
        std::vector<uint8_t> const& d = w.sink->seen[i].data;
        EXPECT_EQ(d[sLTMOutput::kValid], 1) << i;
        EXPECT_EQ(At<uint32_t>(d, sLTMOutput::kFrame), 10 + i);
        EXPECT_EQ(At<uint32_t>(d, sLTMOutput::kLscCounter), 7u);
        sLTMMetaData rec;
        std::memcpy(&rec, d.data() + sLTMOutput::kRecord, sizeof rec);
        EXPECT_EQ(rec.gainLutWritten, i == 0 ? 1 : 0);
        if (i == 0) {
          for (uint16_t g : rec.gainLut) ASSERT_EQ(g, 0x4000);
        }
        EXPECT_EQ(rec.blocksX, 8);
        EXPECT_EQ(rec.rowBytes, 768u);
        // The fields at the byte positions the algorithm control reads them
        // at: entries per row, the compensation gain (the scale, 1.0 =
        // 1024) and its first gains, the grid's columns and rows.
        EXPECT_EQ(At<uint32_t>(d, 0xF488), 768u) << i;
        EXPECT_EQ(At<uint16_t>(d, 0xF49A), 1024) << i;
        if (i == 0) {
          EXPECT_EQ(At<uint16_t>(d, 0xF49E + 2 * 80), 0x4000) << i;
        }
        EXPECT_EQ(At<uint16_t>(d, 0xF746), 8) << i;
        EXPECT_EQ(At<uint16_t>(d, 0xF748), 6) << i;
        EXPECT_EQ(At<uint16_t>(d, sLTMOutput::kGlobalLut + 2 * 256), 65535);
      }
      // The first frames rebuild the state: weight 0.
      EXPECT_EQ(At<uint16_t>(w.sink->seen[0].data, sLTMOutput::kTemporalWeight), 0);
      // Begin and end traces for each frame.
      EXPECT_EQ(Recorder::Instance().Count("TracePost2Host"), 5u);
      // The frame history keeps the newest LTM buffer for its stills.
      EXPECT_EQ(w.pool->BufferInPoolGet(), 3u);
    }
    CRPCClient::instance = nullptr;
  });
}

// The core writes its gain table on the first frame after a reset only;
// every buffer of the pool carries it all the same (the algorithm control
// programs the compensation gains from each frame's buffer), with the
// written mark on the first frame alone. Before, a buffer the first frame
// did not use carried what it held before.
TEST_F(CameraLTMFilter, EveryBufferCarriesTheGainTableTheCoreWroteLast) {
  h.Run([] {
    World w;
    CBuffer* held[4] = {};
    for (CBuffer*& b : held) {
      b = w.pool->Get(0);
      ASSERT_NE(b, nullptr);
      std::memset(b->Data(0), 0xEE, b->Size(0));
    }
    for (CBuffer* b : held) b->Release(false, false);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    for (uint32_t f = 20; f < 24; ++f) w.Frame(f);
    ASSERT_EQ(w.sink->seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      std::vector<uint8_t> const& d = w.sink->seen[i].data;
      sLTMMetaData rec;
      std::memcpy(&rec, d.data() + sLTMOutput::kRecord, sizeof rec);
      EXPECT_EQ(rec.gainLutWritten, i == 0 ? 1 : 0) << i;
      for (uint16_t g : rec.gainLut) ASSERT_EQ(g, 0x4000) << "frame " << i;
    }
  });
}

// The filter reads frame number, channel, lux, gains and the exposure
// loop's bias from the capture's part and the tone-mapping fields from the
// analysis part; nothing of the capture's or focus parts changes. The
// exposure gain follows the bias (1.5 at a bias of 384, the other factors
// 1.0). A plane shorter than the record is not read: the frame runs
// without statistics and frame number 0.
TEST_F(CameraLTMFilter, AFrameReadsTheRecordsPartsAndLeavesThemUnchanged) {
  h.Run([] {
    World w(false, 16);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    uint32_t const align[1] = {64}, stride[1] = {0}, shortSize[1] = {sizeof(sMetaData) - 4};
    CBufferPoolStatic shortPool("Short", nullptr, 1, 1, shortSize, align, stride);
    struct Case {
      char const* what;
      bool shortPlane;
      uint32_t wantFrame;
      uint8_t wantChannel;
      uint16_t wantLuminance, wantBias;
      float wantExposureGain;
    } const cases[] = {
        {"whole record", false, 4242, 2, 640, 384, 1.5f},
        {"plane 4 bytes short of the record", true, 0, 0, 11, 0, 0.0f},
    };
    for (Case const& c : cases) {
      CBuffer* db = w.descPool->Get(0);
      CBuffer* mb = c.shortPlane ? shortPool.Get(0) : w.metaPool->Get(0);
      CBuffer* lb = w.lscPool->Get(0);
      ASSERT_TRUE(db && mb && lb) << c.what;
      sLTMStatsDescriptor const d = w.areas.Descriptor();
      std::memcpy(db->Data(0), &d, sizeof d);
      // Every byte of the capture's and focus parts a pattern, then the
      // fields the filter reads.
      auto* r = static_cast<uint8_t*>(mb->Data(0));
      std::memset(r, 0, mb->Size(0));
      for (size_t i = 0; i < sMetaData::kStagesOffset; ++i) r[i] = static_cast<uint8_t>(i * 7 + 3);
      if (!c.shortPlane) {
        auto* rec = static_cast<sMetaData*>(mb->Data(0));
        rec->capture.frameNumber = 4242, rec->capture.channel = 2, rec->capture.awb.meta.lux[0] = 640;
        rec->capture.exposureUs = 1000, rec->capture.analogGain = rec->capture.digitalGain = 256;
        rec->capture.sensorDigitalGain = 0, rec->capture.hdr = 0;
        rec->capture.ae.applied.exposureBias = 384;
        sLTMFrameFields& f = MetaDataAnalysis(rec)->ltm;
        f.sequenceState = 2, f.adaptationGain = 1.0f;
        f.thumbBaseGain = f.thumbMaxGain = f.thumbLumaGain = 1.0f;
      }
      std::vector<uint8_t> const before(r, r + sMetaData::kStagesOffset);
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 40);
      m.ref.count = 4;
      m.ref.buffers[0] = db, m.ref.buffers[1] = mb, m.ref.buffers[3] = lb;
      mb->Retain(false, false);  // kept to look at after the frame
      ASSERT_EQ(w.in1->Post(&m, 0), 0u);
      db->Release(false, false), mb->Release(false, false), lb->Release(false, false);
      yombleMsg out{};
      ASSERT_EQ(w.ltmOut->Pend(&out, 0), 0u) << c.what;
      std::vector<uint8_t> const o(static_cast<uint8_t const*>(out.ref.buffers[0]->Data(0)),
                                   static_cast<uint8_t const*>(out.ref.buffers[0]->Data(0)) + sLTMOutput::kSize);
      out.ref.buffers[0]->Release(false, false);
      EXPECT_EQ(At<uint32_t>(o, sLTMOutput::kFrame), c.wantFrame) << c.what;
      EXPECT_EQ(o[sLTMOutput::kChannel], c.wantChannel) << c.what;
      EXPECT_EQ(At<uint16_t>(o, sLTMOutput::kSceneLuminance), c.wantLuminance) << c.what;
      EXPECT_EQ(At<uint16_t>(o, sLTMOutput::kExposureBias), c.wantBias) << c.what;
      EXPECT_FLOAT_EQ(At<float>(o, sLTMOutput::kExposureGain), c.wantExposureGain) << c.what;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), r)) << c.what << ": the capture's or focus part changed";
      mb->Release(false, false);
    }
    EXPECT_TRUE(w.AllHome());
    EXPECT_EQ(shortPool.BufferInPoolGet(), 1u);
  });
}

TEST_F(CameraLTMFilter, DropModeTwoReturnsTheOldestBuffer) {
  h.Run([] {
    World w(false, 2);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    w.dropMode = 2;
    for (uint32_t f = 1; f <= 3; ++f) w.Frame(f);
    EXPECT_NE(yomble::testing::Snapshot().find("drop ltm buf from frame=1"), std::string::npos)
        << yomble::testing::Snapshot();
    EXPECT_EQ(w.ltm->Dropped(), 1u);
    EXPECT_EQ(w.pool->BufferInPoolGet(), 2u);  // the oldest went back
    // Any other drop mode: the newest goes back to its pool.
    w.dropMode = 0;
    w.Frame(4);
    EXPECT_NE(yomble::testing::Snapshot().find("failed to send LTM buffer for frame=4"), std::string::npos);
    EXPECT_EQ(w.pool->BufferInPoolGet(), 2u);
    std::vector<uint32_t> frames;
    yombleMsg m{};
    while (w.ltmOut->Pend(&m, 0) == 0) {
      frames.push_back(At<uint32_t>(
          std::vector<uint8_t>(static_cast<uint8_t*>(m.ref.buffers[0]->Data(0)),
                               static_cast<uint8_t*>(m.ref.buffers[0]->Data(0)) + sLTMOutput::kSize),
          sLTMOutput::kFrame));
      m.ref.buffers[0]->Release(false, false);
    }
    EXPECT_EQ(frames, (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraLTMFilter, PropertiesAndStrength) {
  h.Run([] {
    World w(false);
    unsigned int v = 0;
    // LTM51's reset strength is 128.
    ASSERT_EQ(w.ltm->PropertyRead(513, &v), 0u);
    EXPECT_EQ(v, 128u);
    // 512: 1 then 0 restores; 1 twice saves 256.
    w.ltm->PropertyWrite(513, 100, -1);
    w.ltm->PropertyWrite(512, 1, -1);
    w.ltm->PropertyRead(512, &v);
    EXPECT_EQ(v, 256u);
    w.ltm->PropertyWrite(512, 0, -1);
    w.ltm->PropertyRead(513, &v);
    EXPECT_EQ(v, 100u);
    w.ltm->PropertyWrite(512, 1, -1);
    w.ltm->PropertyWrite(512, 1, -1);
    w.ltm->PropertyWrite(512, 0, -1);
    w.ltm->PropertyRead(513, &v);
    EXPECT_EQ(v, 256u);
    // 525 only while 523 is set.
    w.ltm->PropertyWrite(525, 5, -1);
    w.ltm->PropertyRead(525, &v);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(w.ltm->ltmUpdateSuspend(), 0u);
    w.ltm->PropertyRead(523, &v);
    EXPECT_EQ(v, 257u);
    ASSERT_EQ(w.ltm->ltmNShotUpdate(0x1234), 0u);
    w.ltm->PropertyRead(525, &v);
    EXPECT_EQ(v, 0x1234u);
    ASSERT_EQ(w.ltm->ltmUpdateStop(), 0u);
    w.ltm->PropertyRead(525, &v);
    EXPECT_EQ(v, 0u);
    // A property that is not readable leaves the reply untouched.
    v = 0xAB;
    EXPECT_EQ(w.ltm->PropertyRead(519, &v), 0u);
    EXPECT_EQ(v, 0xABu);
    // The strength is limited to 256; each call carries its own value,
    // deferred ones run in order at the trigger.
    ASSERT_EQ(w.ltm->FilterStrengthSet(300, true), 0u);
    unsigned int s = 0;
    ASSERT_EQ(w.ltm->FilterStrengthGet(&s), 0u);
    EXPECT_EQ(s, 256u);
    ASSERT_EQ(w.ltm->FilterStrengthSet(40, false), 0u);
    ASSERT_EQ(w.ltm->FilterStrengthSet(50, false), 0u);
    EXPECT_EQ(w.ltm->Deferred(), 2u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    yombleMsg t{};
    t.header = yombleMsg::Header(eYombleMsgData, 0, 16);
    uint32_t const probe[4] = {CIOObject::kTriggerProbe, 0, 0, 0};
    std::memcpy(t.data, probe, 16);
    ASSERT_EQ(w.in0->Post(&t, 0), 0u);
    ASSERT_EQ(w.ltm->FilterStrengthGet(&s), 0u);
    EXPECT_EQ(s, 50u);
    EXPECT_EQ(w.ltm->Deferred(), 0u);
    // 514 selects an empty slot: the driver stays, the word is kept.
    CLTMDrv* const drv = w.ltm->Driver();
    ASSERT_EQ(w.ltm->PropertyWrite(514, 0, -1), 0u);
    EXPECT_EQ(w.ltm->Driver(), drv);
    ASSERT_EQ(w.ltm->PropertyRead(514, &v), 0u);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(w.ltm->PropertyWrite(514, 3, -1), 0u);
    EXPECT_EQ(w.ltm->Driver(), drv);
    w.ltm->PropertyRead(514, &v);
    EXPECT_EQ(v, 3u);
    // The filter still processes frames with its driver.
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    w.Frame(1);
    yombleMsg m{};
    ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u);
    EXPECT_EQ(static_cast<uint8_t*>(m.ref.buffers[0]->Data(0))[sLTMOutput::kValid], 1);
    m.ref.buffers[0]->Release(false, false);
  });
}

TEST_F(CameraLTMFilter, CommandsReachTheDriverAndCore) {
  h.Run([] {
    World w(false, 16);
    uint32_t v = 0;
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    EXPECT_TRUE(w.ltm->Driver()->Core()->Initialized());
    ASSERT_EQ(w.ltm->ModeSet(kLTMModeBypass), 0u);
    EXPECT_EQ(w.ltm->Driver()->Core()->State()->mode, 255u);
    ASSERT_EQ(w.ltm->ModeSet(static_cast<eLTMMode>(2)), 0u);
    sLTMConfigureParams const cfg{{1, 2}};
    EXPECT_EQ(w.ltm->ParamsConfigure(&cfg), 0u);
    ASSERT_EQ(w.ltm->MSControlEnable(true), 0u);
    EXPECT_TRUE(w.ltm->MSControl());
    ASSERT_EQ(w.ltm->EnableRGBToneCurve(true), 0u);
    EXPECT_TRUE(w.ltm->Driver()->RgbToneCurveEnabled());
    ASSERT_EQ(w.ltm->StartRGBToneCurve(), 0u);
    EXPECT_EQ(w.ltm->Driver()->RgbToneCurveState(), 1u);
    ASSERT_EQ(w.ltm->StopRGBToneCurve(), 0u);
    EXPECT_EQ(w.ltm->Driver()->RgbToneCurveState(), 0u);
    ASSERT_EQ(w.ltm->EnableHLGGammaCurve(true), 0u);
    ASSERT_EQ(w.ltm->PropertyRead(520, &v), 0u);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(w.ltm->ltmUpdateSuspend(), 0u);
    ASSERT_EQ(w.ltm->ltmUpdateResume(), 0u);
    ASSERT_EQ(w.ltm->PropertyRead(523, &v), 0u);
    EXPECT_EQ(v, 0u);
    // The info lines of the filter and its driver.
    yomble::testing::Clear();
    w.ltm->Info(&yomble::testing::Collect);
    w.ltm->Driver()->Info(&yomble::testing::Collect);
    std::string const info = yomble::testing::Snapshot();
    EXPECT_NE(info.find("[LTM0Dev]"), std::string::npos) << info;
    EXPECT_NE(info.find("\t RgbToneCurveEnabled=1\n"), std::string::npos);
    EXPECT_NE(info.find("  genRGBToneCurve = 1, rgbToneCurveState=0\n"), std::string::npos);
    // A size change resets the core; DeInit leaves it uninitialised, and
    // the next buffer is marked failed.
    ASSERT_EQ(w.ltm->ParamsReset(kW / 2, kH / 2), 0u);
    EXPECT_EQ(w.ltm->Driver()->Core()->State()->width, kW / 2);
    ASSERT_EQ(w.ltm->DeInit(), 0u);
    EXPECT_FALSE(w.ltm->Driver()->Core()->Initialized());
    ASSERT_EQ(w.ltm->Start(), 0u);
    w.Frame(1);
    yombleMsg m{};
    ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u);
    EXPECT_EQ(static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0))[sLTMOutput::kValid], 0);
    m.ref.buffers[0]->Release(false, false);
    // Reset (id 0) clears the filter's flags and resets the driver.
    ASSERT_EQ(w.ltm->Reset(true), 0u);
    EXPECT_FALSE(w.ltm->MSControl());
    EXPECT_FALSE(w.ltm->Driver()->RgbToneCurveEnabled());
  });
}

TEST_F(CameraLTMFilter, MalformedCommandsAreRefusedAndChangeNothing) {
  h.Run([] {
    World w(false);
    ASSERT_EQ(w.ltm->FilterStrengthSet(77, true), 0u);
    struct Case {
      uint32_t id;
      unsigned long length;
    } const cases[] = {
        {5, 8},    // processing frequency: not this filter's
        {23, 16},  // past the last command
        {0xFFFFu, 16},
        {6, 11},   // InitParamsSet without its mode
        {7, 7},    // ModeSet without its mode
        {9, 5},    // ParamsReset without its height
        {11, 5},   // FilterStrengthSet without its strength
        {12, 7},   // FilterStrengthGet without its reply room
        {3, 11},   // property write without its value
        {4, 11},   // property read without its reply
        {22, 3},   // n-shot without its count
        {13, 1},   // MSControlEnable without its flag
    };
    for (Case const& c : cases) {
      uint8_t a[32] = {1};
      EXPECT_EQ(w.ltm->CmdPostAF(c.id, a, c.length, -1), kAFRefused) << c.id << " " << c.length;
    }
    // Sizes the grid cannot cover.
    EXPECT_EQ(w.ltm->InitParamsSet(47, kH, static_cast<eLTMMode>(0)), kAFRefused);
    EXPECT_EQ(w.ltm->InitParamsSet(kW, 40, static_cast<eLTMMode>(0)), kAFRefused);
    EXPECT_EQ(w.ltm->ParamsReset(0, 0), kAFRefused);
    EXPECT_FALSE(w.ltm->Driver()->Core()->Initialized());
    unsigned int s = 0;
    ASSERT_EQ(w.ltm->FilterStrengthGet(&s), 0u);
    EXPECT_EQ(s, 77u);
    EXPECT_FALSE(w.ltm->MSControl());
  });
}

TEST_F(CameraLTMFilter, StatisticsOutsideTheirAreasGiveNeutralCurves) {
  h.Run([] {
    World w(false, 16);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    Areas const& a = w.areas;
    auto edit = [&](auto fn) {
      sLTMStatsDescriptor d = a.Descriptor();
      fn(d);
      return d;
    };
    struct Case {
      char const* what;
      sLTMStatsDescriptor d;
    } const cases[] = {
        {"thumbnail short", edit([](sLTMStatsDescriptor& d) { d.thumbSize -= 2; })},
        {"stride 3", edit([](sLTMStatsDescriptor& d) { d.thumbStride = 3; })},
        {"no thumbnail", edit([](sLTMStatsDescriptor& d) { d.thumbAddress = 0; })},
        {"32 bins", edit([](sLTMStatsDescriptor& d) { d.binsPerBlock = 32; })},
        {"49 blocks", edit([](sLTMStatsDescriptor& d) { d.blocksX = 7, d.blocksY = 7; })},
        {"grid mismatch", edit([](sLTMStatsDescriptor& d) { d.blocksX = 4; })},
        {"block area short", edit([](sLTMStatsDescriptor& d) { d.blockSize = 48 * 64 * 2 - 1; })},
        {"no image histograms", edit([](sLTMStatsDescriptor& d) { d.imageHistAddress = 0; })},
        {"image histograms short", edit([](sLTMStatsDescriptor& d) { d.imageHistSize = 4095; })},
        {"zero image size", edit([](sLTMStatsDescriptor& d) { d.imageWidth = 0; })},
    };
    uint32_t f = 1;
    for (Case const& c : cases) {
      w.Frame(Meta(f++), c.d);
      yombleMsg m{};
      ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u) << c.what;
      auto const* o = static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0));
      EXPECT_EQ(o[sLTMOutput::kValid], 1) << c.what;
      uint16_t g1;
      std::memcpy(&g1, o + sLTMOutput::kGlobalLut + 2, 2);
      EXPECT_EQ(g1, 256) << c.what;  // i * 256: no statistics
      m.ref.buffers[0]->Release(false, false);
    }
    // A descriptor buffer too small for the descriptor.
    w.Frame(Meta(f++), a.Descriptor(), 16);
    yombleMsg m{};
    ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u);
    m.ref.buffers[0]->Release(false, false);
    // The good descriptor computes: entry 1 of the global LUT from the curve.
    w.Frame(Meta(f++), a.Descriptor());
    ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u);
    uint16_t g1;
    std::memcpy(&g1, static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0)) + sLTMOutput::kGlobalLut + 2, 2);
    EXPECT_EQ(g1, 255);
    m.ref.buffers[0]->Release(false, false);
    // No lens-shading record: marked failed and still posted.
    w.withLsc = false;
    w.Frame(f++);
    ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u);
    EXPECT_EQ(static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0))[sLTMOutput::kValid], 0);
    m.ref.buffers[0]->Release(false, false);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraLTMFilter, NoPoolBufferSkipsTheFrame) {
  h.Run([] {
    World w(false, 16);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    std::vector<CBuffer*> held;
    while (CBuffer* b = w.pool->Get(0)) held.push_back(b);
    w.Frame(1);
    EXPECT_NE(yomble::testing::Snapshot().find("Unable to get LTM buffer!"), std::string::npos);
    EXPECT_EQ(w.ltm->NoBuffer(), 1u);
    yombleMsg m{};
    EXPECT_NE(w.ltmOut->Pend(&m, 0), 0u);
    EXPECT_EQ(w.descPool->BufferInPoolGet(), 4u);  // the inputs went back
    EXPECT_EQ(w.metaPool->BufferInPoolGet(), 4u);
    for (CBuffer* b : held) b->Release(false, false);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraLTMFilter, UninitialisedCoreMarksTheBufferFailed) {
  h.Run([] {
    World w(false);
    ASSERT_EQ(w.ltm->Start(), 0u);
    w.Frame(1);
    yombleMsg m{};
    ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u);
    EXPECT_EQ(static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0))[sLTMOutput::kValid], 0);
    m.ref.buffers[0]->Release(false, false);
    // Update-suspended: computed, nothing posted.
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->UpdateSuspend(true), 0u);
    w.Frame(2);
    EXPECT_NE(w.ltmOut->Pend(&m, 0), 0u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraLTMFilter, TemporalWeightRestartsAfterHeldSequences) {
  h.Run([] {
    World w(false, 16);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    // Frames 0-3 weight 0; then the strength; sequence state 6 gives 0 for
    // that frame and the two after it (held this frame, the last or the one before).
    struct Step {
      uint32_t frame, state;
      uint16_t weight;
      uint8_t curveMode;
    } const steps[] = {{0, 2, 0, 0}, {1, 2, 0, 0}, {3, 2, 0, 0}, {4, 2, 128, 0}, {5, 6, 0, 0},
                       {6, 2, 0, 0},  {7, 2, 0, 0}, {8, 2, 128, 0}, {9, 2, 0, 5}, {10, 2, 0, 6}, {11, 2, 128, 0}};
    for (Step const& s : steps) {
      sLTMFrameMeta m = Meta(s.frame);
      m.sequenceState = s.state;
      m.curveMode = s.curveMode;
      w.Frame(m, w.areas.Descriptor());
      yombleMsg out{};
      ASSERT_EQ(w.ltmOut->Pend(&out, 0), 0u);
      uint16_t weight;
      std::memcpy(&weight, static_cast<uint8_t const*>(out.ref.buffers[0]->Data(0)) + sLTMOutput::kTemporalWeight, 2);
      EXPECT_EQ(weight, s.weight) << s.frame;
      out.ref.buffers[0]->Release(false, false);
    }
  });
}

TEST_F(CameraLTMFilter, CaptureStatisticsRunWithoutImageHistogramsFirst) {
  h.Run([] {
    World w(false, 16);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    Areas const& a = w.areas;
    // The capture's record, its areas behind it in the same buffer.
    auto send = [&](sLTMCaptureStats const& rec, uint32_t hostOffset) {
      CBuffer* cb = w.capPool->Get(0);
      CBuffer* mb = w.metaPool->Get(0);
      CBuffer* lb = w.lscPool->Get(0);
      CBuffer* hb = hostOffset ? w.capPool->Get(0) : nullptr;
      auto* p = static_cast<uint8_t*>(cb->Data(0));
      std::memset(p, 0, 16384);
      std::memcpy(p, &rec, sizeof rec);
      std::memcpy(p + 64, a.thumb.data(), a.thumb.size() * 2);
      std::vector<uint16_t> blocks(48 * 64, 0);
      for (int b = 0; b < 48; ++b) blocks[b * 64 + 16] = 100;
      std::memcpy(p + 8192, blocks.data(), blocks.size() * 2);
      if (hb) {
        std::memset(hb->Data(0), 0, 16384);
        std::memcpy(static_cast<uint8_t*>(hb->Data(0)) + kLTMHostStatsWord, &hostOffset, 4);
      }
      sLTMFrameMeta const meta = Meta(9);
      WriteRecord(meta, mb);
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      m.ref.count = 4;
      m.ref.buffers[0] = cb, m.ref.buffers[1] = mb, m.ref.buffers[2] = hb, m.ref.buffers[3] = lb;
      ASSERT_EQ(w.in0->Post(&m, 0), 0u);
      cb->Release(false, false), mb->Release(false, false), lb->Release(false, false);
      if (hb) hb->Release(false, false);
    };
    auto globalLut1 = [&]() -> int {
      yombleMsg m{};
      if (w.ltmOut->Pend(&m, 0) != 0) return -1;
      uint16_t g1;
      std::memcpy(&g1, static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0)) + sLTMOutput::kGlobalLut + 2, 2);
      m.ref.buffers[0]->Release(false, false);
      return g1;
    };
    sLTMCaptureStats rec{};
    rec.thumbOffset = 64, rec.thumbSize = static_cast<uint32_t>(a.thumb.size() * 2), rec.thumbStride = 5;
    rec.blockOffset = 8192, rec.blockSize = 48 * 64 * 2;
    rec.imageSize = uint32_t{kW} << 16 | kH;
    rec.binsPerBlock = 64, rec.blockWidth = 224, rec.blockHeight = 160;
    send(rec, 0);
    EXPECT_EQ(globalLut1(), 256);  // no image histograms yet: neutral curves
    // Once the algorithm control's statistics have brought them, it computes.
    w.Frame(1);
    EXPECT_EQ(globalLut1(), 255);
    send(rec, 0);
    EXPECT_EQ(globalLut1(), 255);
    // The host block names a record inside itself (its word 64): that one is
    // read, here with its areas by address into buffer 0's.
    {
      CBuffer* cb = w.capPool->Get(0);
      CBuffer* hb = w.capPool->Get(0);
      CBuffer* mb = w.metaPool->Get(0);
      CBuffer* lb = w.lscPool->Get(0);
      auto* p = static_cast<uint8_t*>(cb->Data(0));
      std::memset(p, 0, 16384);
      std::memcpy(p + 64, a.thumb.data(), a.thumb.size() * 2);
      std::vector<uint16_t> blocks(48 * 64, 0);
      for (int b = 0; b < 48; ++b) blocks[b * 64 + 16] = 100;
      std::memcpy(p + 8192, blocks.data(), blocks.size() * 2);
      sLTMCaptureStats named = rec;
      named.thumbAddress = reinterpret_cast<uintptr_t>(p + 64), named.blockAddress = reinterpret_cast<uintptr_t>(p + 8192);
      auto* hp = static_cast<uint8_t*>(hb->Data(0));
      std::memset(hp, 0, 16384);
      uint32_t const at = 1024;
      std::memcpy(hp + kLTMHostStatsWord, &at, 4);
      std::memcpy(hp + at, &named, sizeof named);
      sLTMFrameMeta const meta = Meta(9);
      WriteRecord(meta, mb);
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      m.ref.count = 4;
      m.ref.buffers[0] = cb, m.ref.buffers[1] = mb, m.ref.buffers[2] = hb, m.ref.buffers[3] = lb;
      ASSERT_EQ(w.in0->Post(&m, 0), 0u);
      cb->Release(false, false), hb->Release(false, false), mb->Release(false, false), lb->Release(false, false);
      EXPECT_EQ(globalLut1(), 255);
    }
    // Records whose areas lie outside their buffer, or whose host offset
    // points past the host block: neutral curves, still posted.
    auto edit = [&](auto fn) {
      sLTMCaptureStats r = rec;
      fn(r);
      return r;
    };
    struct Case {
      char const* what;
      sLTMCaptureStats r;
      uint32_t hostOffset;
    } const cases[] = {
        {"thumbnail past the record", edit([](sLTMCaptureStats& r) { r.thumbOffset = 16000; }), 0},
        {"blocks past the record", edit([](sLTMCaptureStats& r) { r.blockOffset = 16384 - 100; }), 0},
        {"stride 0", edit([](sLTMCaptureStats& r) { r.thumbStride = 0; }), 0},
        {"thumbnail smaller than the grid", edit([](sLTMCaptureStats& r) { r.thumbSize = 100; }), 0},
        {"zero block size", edit([](sLTMCaptureStats& r) { r.blockWidth = 0; }), 0},
        {"49 blocks", edit([](sLTMCaptureStats& r) { r.blockWidth = 32, r.blockHeight = 32; }), 0},
        {"host offset past the block", rec, 16380},
    };
    for (Case const& c : cases) {
      send(c.r, c.hostOffset);
      EXPECT_EQ(globalLut1(), 256) << c.what;
    }
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraLTMFilter, BlockHistogramsNormalisedWithANonNegativeLastBin) {
  h.Run([] {
    World w(false, 16);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    // Block 0's first 62 values sum to more than one unit; block 1 to half.
    uint32_t const unit = (w.areas.grid.blockWidth * w.areas.grid.blockHeight) >> 3;
    std::fill(w.areas.blocks.begin(), w.areas.blocks.begin() + 64, 0);
    w.areas.blocks[0] = static_cast<uint16_t>(unit), w.areas.blocks[5] = static_cast<uint16_t>(unit / 2);
    std::fill(w.areas.blocks.begin() + 64, w.areas.blocks.begin() + 128, 0);
    w.areas.blocks[64 + 2] = static_cast<uint16_t>(unit / 2);
    w.Frame(1);
    yombleMsg m{};
    ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u);
    m.ref.buffers[0]->Release(false, false);
    float const* b0 = w.ltm->BlockHistogram(0);
    EXPECT_FLOAT_EQ(b0[0], 1.0f);
    EXPECT_FLOAT_EQ(b0[2], 0.5f);
    EXPECT_EQ(b0[31], 0.0f);  // never negative
    float const* b1 = w.ltm->BlockHistogram(1);
    EXPECT_FLOAT_EQ(b1[1], 0.5f);
    EXPECT_FLOAT_EQ(b1[31], 0.5f);
  });
}

TEST(CameraLTMDriver, ExposureRatioFactors) {
  struct Case {
    uint16_t hdr, gain, bias, gain2;
    uint8_t hold, type, hgEnable;
    uint32_t held;
    uint16_t hg;
    float want;
  } const cases[] = {
      {256, 256, 256, 0, 0, 0, 0, 0, 0, 1.0f},
      {512, 512, 128, 0, 0, 0, 0, 0, 0, 2.0f},
      {256, 256, 256, 384, 0, 0, 0, 0, 0, 1.5f},
      {256, 256, 256, 0, 1, 6, 0, 512, 0, 2.0f},
      {256, 256, 256, 0, 1, 2, 0, 512, 0, 1.0f},  // not a held frame type
      {256, 256, 256, 0, 0, 0, 1, 0, 8192, 2.0f},
      {256, 256, 256, 0, 0, 0, 1, 0, 2048, 1.0f},   // at least 1
      {256, 256, 256, 0, 0, 0, 1, 0, 65535, 15.999f},  // at most 15.999
  };
  for (Case const& c : cases) {
    sLTMFrameMeta m{};
    m.hdrRatio = c.hdr, m.sensorGain = c.gain, m.exposureBias = c.bias, m.digitalGain2 = c.gain2;
    m.hold = c.hold, m.frameType = c.type, m.heldFrameGain = c.held;
    m.highlightGainEnable = c.hgEnable, m.highlightGain = c.hg;
    EXPECT_FLOAT_EQ(CLTMDrvLTM51::computeExposureRatio(&m), c.want);
  }
}

TEST_F(CameraLTMFilter, FacesFromTheRegionService) {
  h.Run([] {
    World w(false, 16);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    auto pendAll = [&] {
      yombleMsg m{};
      while (w.ltmOut->Pend(&m, 0) == 0) m.ref.buffers[0]->Release(false, false);
    };
    // No region service: no faces.
    w.Frame(1);
    pendAll();
    EXPECT_EQ(w.ltm->Driver()->FaceData().FaceCount(), 0);
    // A face record of twelve regions: the first ten are read, the one
    // marked invalid (the largest of all) is no face, the largest of the
    // other nine is named by its slot.
    auto* roi = new CROIService("ROI", nullptr);
    _sROIInfoNode node{};
    node.timeStamp = 100, node.count = 12, node.channel = 0;
    for (uint32_t i = 0; i < 12; ++i) {
      node.regions[i].rect[2] = 0.05f + (i == 3 ? 0.2f : i == 1 ? 0.4f : 0.0f);
      node.regions[i].rect[3] = 0.05f;
      node.regions[i].label = i;
      node.regions[i].score = 90.7f;
      node.regions[i].valid = i != 1;
    }
    ASSERT_EQ(roi->AddROI(1, &node), 0);
    w.Frame(2);
    pendAll();
    EXPECT_EQ(w.ltm->FaceDescriptor().words[6], 9u);
    fdLTMMetaData const& f = w.ltm->Driver()->FaceData();
    EXPECT_EQ(f.FaceCount(), 9);
    EXPECT_EQ(f.descr.words[8], 2u);
    EXPECT_EQ(f.descr.words[2], 100u);
    // A record without regions: no faces, the largest -1.
    node.timeStamp = 200, node.count = 0;
    ASSERT_EQ(roi->AddROI(1, &node), 0);
    w.Frame(3);
    pendAll();
    EXPECT_EQ(w.ltm->FaceDescriptor().words[6], 0u);
    EXPECT_EQ(w.ltm->FaceDescriptor().words[8], 0xFFFFFFFFu);
    delete roi;
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraLTMFilter, TheModelsStatisticsThroughTheFilter) {
  h.Run([] {
    World w(false, 4);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    // A flat 1920 x 1080 frame through the ISP model's LTM statistics on
    // the core's own grid (8 x 6 blocks of 224 x 160 from (64, 60)).
    sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(kW, kH);
    isp::LtmStatistics const s = ltmtest::FlatFrameStatistics(kW, kH);
    ASSERT_EQ(s.thumbnail.size(), 32u * 24 * 5 * 2);
    ASSERT_EQ(s.blocks.size(), 48u * 64 * 2);
    ASSERT_EQ(s.image.size(), 4096u);
    Areas a;
    std::memcpy(a.thumb.data(), s.thumbnail.data(), s.thumbnail.size());
    std::memcpy(a.blocks.data(), s.blocks.data(), s.blocks.size());
    std::memcpy(a.image.data(), s.image.data(), s.image.size());
    sLTMStatsDescriptor d = a.Descriptor();
    // The model counts quads: a block's (bw x bh) >> (shift + 1) with
    // shift 1, and the image size whose half is the grid's quads.
    d.shift = 1;
    d.imageWidth = g.spanX / 2, d.imageHeight = g.spanY;
    w.Frame(Meta(5), d);
    yombleMsg m{};
    ASSERT_EQ(w.ltmOut->Pend(&m, 0), 0u);
    auto const* o = static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0));
    EXPECT_EQ(o[sLTMOutput::kValid], 1);
    uint16_t g1;
    std::memcpy(&g1, o + sLTMOutput::kGlobalLut + 2, 2);
    EXPECT_EQ(g1, 255);  // computed from the statistics
    EXPECT_TRUE(w.ltm->Driver()->Core()->AreAllFilterBuffersInitialized());
    m.ref.buffers[0]->Release(false, false);
  });
}

}  // namespace

// Every field the driver writes around the tables, read at the offsets the
// algorithm control reads them, with the weight chosen by the weight-mode
// properties and the adaptation gain's smoothing.
TEST_F(CameraLTMFilter, TheDriversFieldsAtTheirOffsets) {
  h.Run([] {
    World w(false, 16);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->EnableRGBToneCurve(true), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    // Weight mode 2 takes the manual weight, even on the first frames.
    ASSERT_EQ(w.ltm->PropertyWrite(516, 2, -1), 0u);
    ASSERT_EQ(w.ltm->PropertyWrite(517, 77, -1), 0u);
    sLTMFrameMeta m = Meta(0x105);
    m.exposureBias = 300;
    m.hdrRatio = 512;
    m.flagA = 1, m.fieldB = 5, m.flagC = 1, m.fieldD = 6;
    m.thumbBaseGain = 1.5f;
    m.highlightGainEnable = 1, m.highlightGain = 8192;  // g = 2
    m.luxLevel = 777;
    m.channel = 1;
    m.ccmEnable = 1;
    m.adaptationGain = 3.0f;
    w.Frame(m, w.areas.Descriptor());
    yombleMsg out{};
    ASSERT_EQ(w.ltmOut->Pend(&out, 0), 0u);
    auto const* p = static_cast<uint8_t const*>(out.ref.buffers[0]->Data(0));
    std::vector<uint8_t> const d(p, p + sLTMOutput::kSize);
    out.ref.buffers[0]->Release(false, false);
    EXPECT_EQ(At<uint16_t>(d, 63300), 300u);
    EXPECT_EQ(At<uint16_t>(d, 63306), 512u);
    EXPECT_EQ(At<uint16_t>(d, 63308), 0x05u | 1u << 8 | 5u << 9 | 1u << 12 | 6u << 13);
    EXPECT_EQ(At<uint16_t>(d, 63310), 0u);
    EXPECT_EQ(At<uint16_t>(d, 63316), 77u);
    EXPECT_FLOAT_EQ(At<float>(d, 63320), 1.5f);
    // 1000 us x 256 x 256 over g = 2.
    EXPECT_EQ(At<uint64_t>(d, 63328), 32768000u);
    // HDR 2 x bias 300/256 x highlight 2 over a maximum gain of 1.
    EXPECT_FLOAT_EQ(At<float>(d, 63336), 2.0f * 300.0f / 256.0f * 2.0f);
    EXPECT_FLOAT_EQ(At<float>(d, 63344), 2.0f);
    EXPECT_EQ(d[63348], 1);
    EXPECT_EQ(d[63364], 1);
    EXPECT_EQ(At<uint16_t>(d, 63350), 777u);
    EXPECT_EQ(d[63352], 1);
    EXPECT_EQ(d[63353], 0);
    EXPECT_EQ(d[63360], 1);
    EXPECT_EQ(d[63361], 1);
    EXPECT_EQ(d[63362], 1);
    EXPECT_EQ(At<uint32_t>(d, 63368), 7u);
    EXPECT_EQ(At<uint32_t>(d, 63372), 0x105u);
    // The adaptation gain moves a twentieth of the way to the frame's.
    EXPECT_FLOAT_EQ(static_cast<CLTMDrvLTM51*>(w.ltm->Driver())->LastRecord().adaptationGain, 0.95f + 0.05f * 3.0f);
    // Weight mode 0 with the fixed weight: 128 and no smoothing.
    ASSERT_EQ(w.ltm->PropertyWrite(516, 0, -1), 0u);
    ASSERT_EQ(w.ltm->PropertyWrite(515, 1, -1), 0u);
    m.frame = 0x106;
    w.Frame(m, w.areas.Descriptor());
    ASSERT_EQ(w.ltmOut->Pend(&out, 0), 0u);
    uint16_t weight;
    std::memcpy(&weight, static_cast<uint8_t const*>(out.ref.buffers[0]->Data(0)) + 63316, 2);
    out.ref.buffers[0]->Release(false, false);
    EXPECT_EQ(weight, 128u);
    EXPECT_FLOAT_EQ(static_cast<CLTMDrvLTM51*>(w.ltm->Driver())->LastRecord().adaptationGain, 1.0f);
    // Another weight mode keeps the last weight.
    ASSERT_EQ(w.ltm->PropertyWrite(516, 1, -1), 0u);
    ASSERT_EQ(w.ltm->PropertyWrite(515, 0, -1), 0u);
    m.frame = 0x107;
    w.Frame(m, w.areas.Descriptor());
    ASSERT_EQ(w.ltmOut->Pend(&out, 0), 0u);
    std::memcpy(&weight, static_cast<uint8_t const*>(out.ref.buffers[0]->Data(0)) + 63316, 2);
    out.ref.buffers[0]->Release(false, false);
    EXPECT_EQ(weight, 128u);
  });
}

// The frame's LTM processing mode word 2 gives every block of the local
// table the global curve; other words keep each block's own.
TEST_F(CameraLTMFilter, ProcessingModeTwoGivesEveryBlockTheGlobalCurve) {
  h.Run([] {
    World w(false, 16);
    // The lower half of the grid is brighter than the upper.
    uint32_t const unit = (w.areas.grid.blockWidth * w.areas.grid.blockHeight) >> 3;
    for (int b = 24; b < 48; ++b)
      w.areas.blocks[b * 64 + 16] = 0, w.areas.blocks[b * 64 + 50] = static_cast<uint16_t>(unit);
    ASSERT_EQ(w.ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    ASSERT_EQ(w.ltm->Start(), 0u);
    for (uint32_t mode : {0u, 2u}) {
      sLTMFrameMeta m = Meta(1);  // weight 0: the table is this frame's curves
      m.ltmProcessingMode = mode;
      w.Frame(m, w.areas.Descriptor());
      yombleMsg out{};
      ASSERT_EQ(w.ltmOut->Pend(&out, 0), 0u);
      auto const* p = static_cast<uint8_t const*>(out.ref.buffers[0]->Data(0));
      uint32_t rowBytes;
      std::memcpy(&rowBytes, p + 0xF488, 4);
      ASSERT_EQ(rowBytes, 768u);  // 8 blocks of 33 entries and three copies, 64-byte rows
      auto block = [&](int r, int c) {
        auto const* e = reinterpret_cast<uint16_t const*>(p + rowBytes * (r + 1) + 2 * 33 * (c + 1));
        return std::vector<uint16_t>(e, e + 33);
      };
      if (mode == 2)
        EXPECT_EQ(block(0, 0), block(5, 7));
      else
        EXPECT_NE(block(0, 0), block(5, 7));
      out.ref.buffers[0]->Release(false, false);
    }
  });
}
