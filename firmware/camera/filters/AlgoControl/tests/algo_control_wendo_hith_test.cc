// The HITH statistics of a frame to the LTM filter: the buffer's header is
// the filter's statistics descriptor over the channel's HITH sections
// (thumbnail, block histograms, the global histograms read from table 102:
// its four components of 256 entries, red, green, blue and luma, the
// 4,096 bytes of the third section), and the real LTM filter takes the ISP
// model's statistics in those sections and computes its curves from them;
// areas the buffer or the frame does not give are left out, and the filter
// runs such a frame without statistics. The LTM's buffer then gives the
// next frame's set-up its compensation gain and grid where it reads them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "algo_control_wendo_world.h"
#include "camera/algo_control_sizes.h"
#include "camera/frame_meta.h"
#include "camera/lsc_types.h"
#include "camera/ltm_filter.h"
#include "camera/ltm_types.h"
#include "ltm_model_statistics.h"

namespace {

using namespace wendo_testing;

constexpr uint32_t kW = 1920, kH = 1080;

// The pools and the LTM filter behind pin 0.
struct HithWorld {
  CBufferPoolStatic* hith = nullptr;
  CBufferPoolStatic* lsc = nullptr;
  CBufferPoolStatic* ltmPool = nullptr;
  CLTMWendo* ltm = nullptr;
  CPipe* in = nullptr;
  CPipe* out = nullptr;
  CObject holder{"Holder", nullptr};
  explicit HithWorld(uint32_t hithBytes) {
    uint32_t const a[1] = {64}, st[1] = {0}, h[1] = {hithBytes}, l[1] = {sizeof(sLensShadingMeta)},
                   o[1] = {sLTMOutput::kSize};
    hith = new CBufferPoolStatic("HITH", nullptr, 2, 1, h, a, st);
    lsc = new CBufferPoolStatic("LSC", nullptr, 1, 1, l, a, st);
    ltmPool = new CBufferPoolStatic("LTMPool", nullptr, 2, 1, o, a, st);
    ltm = new CLTMWendo("LTM0", nullptr, 20);
    in = new CPipe("AlgoOutLTM", nullptr, 2);
    out = new CPipe("ltmOut", nullptr, 4);
    out->AttachFilter(&holder);
    EXPECT_EQ(ltm->BindInput(1, in), 0u);
    EXPECT_EQ(ltm->BindOutput(0, out), 0u);
    EXPECT_EQ(ltm->BindBufferPool(0, ltmPool), 0u);
    EXPECT_EQ(ltm->InitParamsSet(kW, kH, static_cast<eLTMMode>(0)), 0u);
    EXPECT_EQ(ltm->Start(), 0u);
  }
  ~HithWorld() {
    yombleMsg m{};
    while (out->Pend(&m, 0) == 0) m.ref.buffers[0]->Release(false, false);
    ltm->Stop();
    delete ltm;
    delete in, delete out;
    delete hith, delete lsc, delete ltmPool;
  }
};

// The frame's record as the LTM reads it: capture's part and tone fields.
void ToneFields(sMetaData* r, uint32_t frame) {
  r->capture.frameNumber = frame;
  r->capture.awb.meta.lux[0] = 300;
  r->capture.exposureUs = 1000;
  r->capture.analogGain = r->capture.digitalGain = 256;
  r->capture.ae.applied.exposureBias = 256;
  sLTMFrameFields& f = MetaDataAnalysis(r)->ltm;
  f.sequenceState = 2, f.adaptationGain = 1.0f;
  f.thumbBaseGain = f.thumbMaxGain = f.thumbLumaGain = 1.0f;
  for (uint16_t& g : f.wbGain) g = 256;
}

// A started one-channel filter whose channel has its HITH layout, the LTM
// geometry of a kW x kH frame and its local histograms on.
void HITHChannel(Rig& r) {
  ASSERT_NO_FATAL_FAILURE(r.Make(1));
  sAlgoControlChDescr& d = *r.algo->Descr(0);
  GetHITHStatSize(&d.hith);
  AlgoLTMGeometry(kW, kH, d.sizes);
  r.W(0).hithConfig.localEnable = 1;
}

// The frame's processed record: its engine request and HITH enables.
void ProcessedHITH(Frame& f, uint32_t request, uint8_t enables) {
  sAlgoControlProcessedFrame proc{};
  proc.requestId = request;
  proc.hith[23] = enables;
  std::memcpy(f.box->e.ref.extra, &proc, sizeof proc);
  f.box->e.ref.extraSize = sizeof proc;
}

TEST_F(AlgoWendo, TheHITHHeaderDescribesItsSectionsAndGivesTableHundredTwosFourHistograms) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(HITHChannel(r));
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    uint32_t const bytes = GetHITHStatSize(&d.hith);
    ASSERT_EQ(bytes, 19584u);
    isp::LtmStatistics const s = ltmtest::FlatFrameStatistics(kW, kH);
    ASSERT_LE(s.thumbnail.size(), d.hith.size[0]);
    ASSERT_LE(s.blocks.size(), d.hith.size[1]);
    ASSERT_EQ(s.image.size(), 4096u);
    std::vector<uint32_t>& table = r.engine[0].tableWords[102];
    table.resize(1024);
    std::memcpy(table.data(), s.image.data(), 4096);
    HithWorld w(bytes);
    ASSERT_EQ(r.algo->BindOutput(0, 0, CALGOCONTROL_OUTPUT_LTM, w.in), 0u);
    struct Case {
      char const* what;
      uint8_t enables;  // the frame's HITH enables
      bool computed;    // curves from the statistics
    } const cases[] = {
        {"five thumbnails and the table's four histograms", 0x1F | 0x40, true},
        {"no image histograms asked for", 0x1F, false},
        {"no thumbnail", 0x40, false},
    };
    uint32_t frame = 5;
    for (Case const& c : cases) {
      Frame f(r.store, frame);
      ToneFields(MetaDataOf(f.meta), frame);
      CBuffer* lsc = w.lsc->Get(0);
      ASSERT_NE(lsc, nullptr);
      f.box->e.ref.buffers[CAlgoControlWendo::kSlotSide] = lsc;
      f.box->e.ref.count = 5;
      ProcessedHITH(f, 2, c.enables);
      CBuffer* alg = Store::Take(r.store.bundles);
      CBuffer* hb = w.hith->Get(0);
      ASSERT_TRUE(alg && hb);
      auto* p = static_cast<uint8_t*>(hb->Data(0));
      std::memset(p, 0xCD, bytes);  // the header is the filter's to write
      std::memcpy(p + d.hith.offset[0], s.thumbnail.data(), s.thumbnail.size());
      std::memcpy(p + d.hith.offset[1], s.blocks.data(), s.blocks.size());
      static_cast<CBuffer**>(alg->Data(0))[0] = hb;
      hb->Retain(false, false);  // looked at after the frame
      sAlgoStatReturn x{};
      x.frame = frame;
      CBuffer* msg[1] = {alg};
      r.engine[0].tables.erase(102);
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      // The header.
      sLTMStatsDescriptor desc;
      std::memcpy(&desc, p, sizeof desc);
      EXPECT_EQ(desc.thumbAddress, c.enables & 0x3F ? reinterpret_cast<uintptr_t>(p + 128) : 0u) << c.what;
      EXPECT_EQ(desc.thumbStride, c.enables & 0x3F ? 5u : 0u) << c.what;
      EXPECT_EQ(desc.blockAddress, reinterpret_cast<uintptr_t>(p + 9344)) << c.what;
      EXPECT_EQ(desc.blockSize, 6144u) << c.what;
      EXPECT_EQ(desc.blocksX * 10 + desc.blocksY, 86) << c.what;
      bool const image = c.enables & 0x40;
      EXPECT_EQ(desc.imageHistAddress, image ? reinterpret_cast<uintptr_t>(p + 15488) : 0u) << c.what;
      EXPECT_EQ(r.engine[0].tables.count(102), image ? 1u : 0u) << c.what;
      EXPECT_EQ(desc.imageHistSize, image ? 4096u : 0u) << c.what;
      if (image) {
        EXPECT_EQ(std::memcmp(p + 15488, s.image.data(), 4096), 0) << c.what;
      }
      for (uint32_t i = sizeof desc; i < 128; ++i) ASSERT_EQ(p[i], 0) << c.what << " header byte " << i;
      // The LTM's buffer for the frame.
      yombleMsg m{};
      ASSERT_EQ(w.out->Pend(&m, 0), 0u) << c.what;
      auto const* o = static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0));
      uint32_t got;
      std::memcpy(&got, o + sLTMOutput::kFrame, 4);
      EXPECT_EQ(got, frame) << c.what;
      EXPECT_EQ(o[sLTMOutput::kValid], 1) << c.what;
      uint16_t g1;
      std::memcpy(&g1, o + sLTMOutput::kGlobalLut + 2, 2);
      if (c.computed)
        EXPECT_NE(g1, 256) << c.what << ": curves from the statistics";
      else
        EXPECT_EQ(g1, 256) << c.what << ": neutral curves";
      // The LTM's buffer as the next frame's set-up reads it: the
      // compensation gain 1.0 (the record's scale, 1024, times 4), the
      // first frame's gains, the grid of 8 x 6 blocks.
      CBuffer* data = m.ref.buffers[0];
      r.algo->LTMDataReceived(0, data);
      ClrRec& clr = r.engine[0].clr;
      clr.compGain[0] = clr.compGain[80] = 0;
      sAlgoWendoCh& wc = r.W(0);
      wc.ltmInit = 0;  // a full update
      r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
      EXPECT_EQ(wc.ltmData, data) << c.what;
      EXPECT_EQ(wc.ltmActive, 1) << c.what;
      EXPECT_EQ(wc.ltmCompGain, 4096) << c.what;  // 0 read from the reserved byte
      EXPECT_EQ(clr.goc2[0], 4096u) << c.what;
      if (o[sLTMOutput::kRecord + offsetof(sLTMMetaData, gainLutWritten)]) {
        EXPECT_EQ(clr.compGain[0], 0x4000) << c.what;
        EXPECT_EQ(clr.compGain[80], 0x4000) << c.what;
      }
      EXPECT_EQ(wc.ltmGridBlockBytes, 768) << c.what;  // the record's row bytes
      EXPECT_EQ(wc.ltmGridStride, (8 + 3) * 33) << c.what;
      EXPECT_EQ(wc.ltmGridRows, 6 + 3) << c.what;
      // The set-up's hold on the data goes, so the LTM's pool keeps its two.
      for (CBuffer** kept : {&wc.ltmDataNew, &wc.ltmDataPrev}) {
        if (*kept) (*kept)->Release(false, false);
        *kept = nullptr;
      }
      wc.ltmData = nullptr;
      m.ref.buffers[0]->Release(false, false);
      r.algo->StatsBuffFree(1, msg);
      hb->Release(false, false);
      lsc->Release(false, false);
      ++frame;
    }
    EXPECT_EQ(w.hith->BufferInPoolGet(), 2);
    EXPECT_EQ(w.lsc->BufferInPoolGet(), 1);
    EXPECT_EQ(w.ltmPool->BufferInPoolGet(), 2);
    r.Destroy();
  });
}

// A HITH buffer too short for its sections: the sections it cannot hold are
// left out; one too short for the header is sent as it is. Neither writes
// past its buffer.
TEST_F(AlgoWendo, AShortHITHBufferLeavesOutWhatItCannotHold) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(HITHChannel(r));
    r.engine[0].tableWords[102].assign(1024, 7);
    CPipe* pin = r.Pin(0, CALGOCONTROL_OUTPUT_LTM);
    (void)pin;
    struct Case {
      char const* what;
      uint32_t bytes;
      bool header, thumb, blocks, image;
    } const cases[] = {
        {"ends inside the image histograms", 15488 + 100, true, true, true, false},
        {"ends inside the block histograms", 9344 + 64, true, true, false, false},
        {"header only", 128, true, false, false, false},
        {"shorter than the header", 100, false, false, false, false},
    };
    for (Case const& c : cases) {
      uint32_t const a[1] = {64}, st[1] = {0}, sz[1] = {c.bytes};
      CBufferPoolStatic pool("HITH", nullptr, 1, 1, sz, a, st);
      Frame f(r.store, 3);
      ProcessedHITH(f, 1, 0x1F | 0x40);
      CBuffer* alg = Store::Take(r.store.bundles);
      CBuffer* hb = pool.Get(0);
      auto* p = static_cast<uint8_t*>(hb->Data(0));
      std::memset(p, 0xCD, c.bytes);
      static_cast<CBuffer**>(alg->Data(0))[0] = hb;
      sAlgoStatReturn x{};
      CBuffer* msg[1] = {alg};
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      yombleMsg m{};
      ASSERT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_LTM, &m), 1u) << c.what;
      EXPECT_EQ(m.ref.buffers[0], hb) << c.what;
      if (c.header) {
        sLTMStatsDescriptor desc;
        std::memcpy(&desc, p, sizeof desc);
        EXPECT_EQ(desc.thumbAddress != 0, c.thumb) << c.what;
        EXPECT_EQ(desc.blockAddress != 0, c.blocks) << c.what;
        EXPECT_EQ(desc.imageHistAddress != 0, c.image) << c.what;
      } else {
        EXPECT_EQ(p[0], 0xCD) << c.what;
        EXPECT_TRUE(Has("HITH buffer without room for its header")) << c.what;
      }
      r.algo->StatsBuffFree(1, msg);
      EXPECT_EQ(pool.BufferInPoolGet(), 1) << c.what;
    }
    r.Destroy();
  });
}

// The HITH statistics of a frame in its host metadata: the thumbnail with
// its geometry, and the histograms (the block histograms, then the image
// histograms of table 102) behind their header words, each as much as its
// section holds and the histograms at most 9216 bytes; a section that lies
// past the block is refused with a line and nothing is written there.
TEST_F(AlgoWendo, TheHITHStatisticsReachTheFramesHostMetadata) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(HITHChannel(r));
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    sAlgoRegion const& thumb = d.sizes.hithRect[0];
    ASSERT_GT(thumb.x1, thumb.x0);
    ASSERT_GT(thumb.y1, thumb.y0);
    uint32_t const bytes = GetHITHStatSize(&d.hith);
    std::vector<uint32_t>& table = r.engine[0].tableWords[102];
    table.resize(1024);
    for (uint32_t k = 0; k < 1024; ++k) table[k] = 0x01000000u + k;  // a known histogram
    r.Pin(0, CALGOCONTROL_OUTPUT_LTM);
    uint32_t const a[1] = {64}, st[1] = {0}, sz[1] = {bytes};
    CBufferPoolStatic pool("HITH", nullptr, 1, 1, sz, a, st);
    constexpr uint32_t kHost = Store::kHost, kAt = 0x200, kPast = kHost - 8;
    // The directory words the host reads the two sections at.
    constexpr uint32_t kThumbWord = 0x74, kStatsWord = 0x50;
    constexpr uint8_t kAll = 0x1F | 0x40;
    struct Case {
      char const* what;
      uint8_t enables;
      uint32_t thumbAt, statsAt;  // section offsets, 0 absent
      uint32_t thumbBytes, statsBytes;
      bool refused;
    } const cases[] = {
        {"the whole thumbnail", kAll, kAt, 0, 9216, 0, false},
        {"the block histograms and the image histograms' first 3072 bytes", kAll, 0, kAt, 0, 9216, false},
        {"both sections", kAll, kAt, kAt + 12 + 9216, 9216, kHost - (kAt + 12 + 9216) - 12, false},
        {"a section with room for 100 bytes", kAll, 0, kHost - 12 - 100, 0, 100, false},
        {"no image histograms asked for", 0x1F, 0, kAt, 0, 6144, false},
        {"no thumbnail asked for", 0x40, kAt, 0, 0, 0, false},
        {"a thumbnail section holding only its head", kAll, kHost - 12, 0, 0, 0, false},
        {"a statistics section holding only its head", kAll, 0, kHost - 12, 0, 0, false},
        {"sections past the block", kAll, kPast, kPast, 0, 0, true},
    };
    uint32_t frame = 7;
    for (Case const& c : cases) {
      yomble::testing::Clear();
      Frame f(r.store, frame);
      std::memset(f.Host(hostmeta::kDirectoryEnd), 0xEE, kHost - hostmeta::kDirectoryEnd);
      if (c.thumbAt) f.Section(kThumbWord, c.thumbAt);
      if (c.statsAt) f.Section(kStatsWord, c.statsAt);
      ProcessedHITH(f, 2, c.enables);
      CBuffer* alg = Store::Take(r.store.bundles);
      CBuffer* hb = pool.Get(0);
      ASSERT_TRUE(alg && hb) << c.what;
      auto* p = static_cast<uint8_t*>(hb->Data(0));
      for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
      static_cast<CBuffer**>(alg->Data(0))[0] = hb;
      sAlgoStatReturn x{};
      x.frame = frame;
      CBuffer* msg[1] = {alg};
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_LTM), 1u) << c.what;
      // The thumbnail section.
      if (c.thumbAt && !c.refused) {
        uint16_t head[6];
        std::memcpy(head, f.Host(c.thumbAt), sizeof head);
        uint16_t const want[6] = {static_cast<uint16_t>(thumb.x1 - thumb.x0), static_cast<uint16_t>(thumb.y1 - thumb.y0),
                                  static_cast<uint16_t>(c.thumbBytes), static_cast<uint16_t>(c.enables & 0x1F ? 5 : 0),
                                  8, 6};
        for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(head[i], want[i]) << c.what << " thumbnail head " << i;
        EXPECT_EQ(std::memcmp(f.Host(c.thumbAt + 12), p + d.hith.offset[0], c.thumbBytes), 0) << c.what;
        if (c.thumbAt + 12 + c.thumbBytes < kHost && c.thumbAt + 12 + c.thumbBytes != c.statsAt) {
          EXPECT_EQ(*f.Host(c.thumbAt + 12 + c.thumbBytes), 0xEE) << c.what << ": the byte behind the thumbnail";
        }
      }
      // The HITH statistics section.
      if (c.statsAt && !c.refused) {
        uint32_t words[3];
        std::memcpy(words, f.Host(c.statsAt), sizeof words);
        EXPECT_EQ(words[0], c.enables) << c.what;
        EXPECT_EQ(words[1], 8u | 6u << 16) << c.what;
        EXPECT_EQ(words[2], c.statsBytes) << c.what;
        uint32_t const blocks = c.statsBytes < 6144 ? c.statsBytes : 6144;
        EXPECT_EQ(std::memcmp(f.Host(c.statsAt + 12), p + d.hith.offset[1], blocks), 0) << c.what;
        // The image histograms as table 102 gave them.
        for (uint32_t k = 0; 6144 + 4 * k + 4 <= c.statsBytes; ++k) {
          uint32_t v;
          std::memcpy(&v, f.Host(c.statsAt + 12 + 6144 + 4 * k), 4);
          ASSERT_EQ(v, table[k]) << c.what << " image histogram word " << k;
        }
        if (c.statsAt + 12 + c.statsBytes < kHost) {
          EXPECT_EQ(*f.Host(c.statsAt + 12 + c.statsBytes), 0xEE) << c.what << ": the byte behind the histograms";
        }
      }
      EXPECT_EQ(Has("host metadata section HITH statistics (word 0x50) lies outside its block, ignored"), c.refused)
          << c.what;
      EXPECT_EQ(Has("host metadata section thumbnail (word 0x74) lies outside its block, ignored"), c.refused)
          << c.what;
      for (uint32_t i = kPast; c.refused && i < kHost; ++i) ASSERT_EQ(*f.Host(i), 0xEE) << c.what << " byte " << i;
      r.algo->StatsBuffFree(1, msg);
      EXPECT_EQ(pool.BufferInPoolGet(), 1) << c.what;
      r.W(0).hostRefusedLogged = 0;  // each case may report its own refusal
      ++frame;
    }
    r.Destroy();
  });
}

}  // namespace
