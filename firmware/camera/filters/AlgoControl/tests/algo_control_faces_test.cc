// Face results on the algorithm control's face input: forwarded on the
// channel's face sink; a group's preview master makes each other member's
// paired result (its field of view, its pixels), posts it on the member's
// sink from the member's paired-face pool and publishes it to the
// region-of-interest service. Malformed results and short buffers are
// refused without losing a buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algo_world.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"

namespace {

using algo_testing::KernelTest;
using algo_testing::World;
namespace pins = algo_testing::pins;

class CameraAlgoControlFaces : public KernelTest {};

// A face entry as the detector gives it: rectangles A (the face), B and C
// in thousandths, the valid flag, a half word and seven values.
struct FaceIn {
  uint16_t a[4], b[4], c[4];
  uint16_t valid, half;
  uint32_t values[7];
};

std::vector<uint8_t> FaceRecord(uint32_t frame, uint64_t stamp, std::vector<FaceIn> const& faces,
                                uint32_t count = 0xFFFFFFFF) {
  std::vector<uint8_t> r(CAlgoControl::kFaceHead + faces.size() * CAlgoControl::kFaceEntry, 0);
  auto put = [&](size_t at, auto v) { std::memcpy(r.data() + at, &v, sizeof v); };
  put(0, uint32_t{0xA1});
  put(4, frame);
  put(8, stamp);
  put(24, count == 0xFFFFFFFF ? static_cast<uint32_t>(faces.size()) : count);
  put(28, uint32_t{0xA7});
  put(36, uint32_t{0xA9}), put(40, uint32_t{0xAA}), put(44, uint32_t{0xAB});
  for (size_t k = 0; k < faces.size(); ++k) {
    size_t const e = CAlgoControl::kFaceHead + k * CAlgoControl::kFaceEntry;
    FaceIn const& f = faces[k];
    for (unsigned i = 0; i < 4; ++i) put(e + 2 * i, f.a[i]), put(e + 8 + 2 * i, f.b[i]), put(e + 16 + 2 * i, f.c[i]);
    put(e + 24, f.valid);
    put(e + 26, f.half);
    for (unsigned i = 0; i < 7; ++i) put(e + 28 + 4 * i, f.values[i]);
  }
  return r;
}

template <class T>
T At(uint8_t const* p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

// Four channels: 0 the group's preview master, 1 and 3 members, 2 not in
// the group; the sinks of 0, 1 and 2 hold what they get; channel 1 has a
// pool of paired results; its field of view is half the master's (zoom
// 0.5) and its processing window 4000 x 3000 (kind 0), 1920 x 1080
// (kind 1), with domain 6 a 2000 x 1500 output of the whole frame.
struct FacesRig {
  World w;
  CROIService roi{"ROI", nullptr};
  CProcWindowService windows{4, 4};
  CObject consumer{"Sinks", nullptr};
  CPipe* sink[4] = {};
  CBufferPoolStatic* paired = nullptr;
  void Make(uint32_t pairedBytes = 1200) {
    ASSERT_NO_FATAL_FAILURE(w.Make(4));
    for (unsigned long c = 0; c < 4; ++c) {
      w.StartChannel(c);
      sink[c] = new CPipe("Sink", nullptr, 8);
      sink[c]->AttachFilter(&consumer);
      ASSERT_EQ(w.algo->BindOutput(c, 0, pins::kOutFDSink, sink[c]), 0u);
    }
    uint32_t const sizes[1] = {pairedBytes}, align[1] = {64}, stride[1] = {0};
    paired = new CBufferPoolStatic("Paired", nullptr, 2, 1, sizes, align, stride);
    ASSERT_EQ(w.algo->BindBufferPool(1, 0, pins::kPoolPairedFaces, paired), 0u);
    uint8_t const member[4] = {1, 1, 0, 1}, master[4] = {1, 0, 0, 0};
    for (unsigned long c = 0; c < 4; ++c) w.D(c)->groupMember = member[c], w.D(c)->previewMaster = master[c];
    w.D(1)->fovRatio[1] = 0.5f;
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes2[CProcWindowService::kSizes] = {};
    for (unsigned k = 0; k < 5; ++k) crops[k] = {0, 0, 4000, 3000};
    sizes2[0] = {4000, 3000}, sizes2[1] = {1920, 1080}, sizes2[2] = {2000, 1500};
    windows.ProcWindowSet(1, 0, crops, sizes2, false, 0x1F, 0x7, 0, 0, false, false, false, false);
  }
  void Face(std::vector<uint8_t> const& record, uint32_t const (&extra)[4]) {
    w.SideRecord(0, pins::kFD, record.data(), record.size(), extra, sizeof extra);
  }
  // The messages a sink holds: each message's first buffer's bytes and its
  // extra words; the buffers go back.
  struct Got {
    std::vector<uint8_t> data;
    uint32_t extra[4];
  };
  std::vector<Got> Take(unsigned long c) {
    std::vector<Got> got;
    yombleMsg msg;
    while (sink[c]->Pend(&msg, 0) == 0) {
      Got g{};
      CBuffer* b = msg.ref.count ? msg.ref.buffers[0] : nullptr;
      if (b) {
        auto const* p = static_cast<uint8_t const*>(b->Data(0));
        g.data.assign(p, p + b->Payload(0));
      }
      std::memcpy(g.extra, msg.ref.extra, sizeof g.extra);
      for (unsigned long k = 0; k < msg.ref.count; ++k)
        if (msg.ref.buffers[k]) msg.ref.buffers[k]->Release(false, false);
      got.push_back(g);
    }
    return got;
  }
  bool Newest(unsigned channel, _sROIInfoNode* node) {
    uint64_t lower = 0, upper = 0;
    bool beyond = false;
    return roi.GetIndexByTs(1, 0, lower, upper, beyond, channel) == 0 &&
           roi.GetByIndex(1, lower, node, channel, false) == 0;
  }
  void Destroy() {
    for (unsigned long c = 0; c < 4; ++c) Take(c);
    ASSERT_EQ(w.algo->BindBufferPool(1, 0, pins::kPoolPairedFaces, nullptr), 0u);
    for (unsigned long c = 0; c < 4; ++c) ASSERT_EQ(w.algo->BindOutput(c, 0, pins::kOutFDSink, nullptr), 0u);
    w.Destroy();
    for (CPipe* p : sink) delete p;
    delete paired;
  }
};

TEST_F(CameraAlgoControlFaces, TheMastersFacesReachEveryOtherMemberInItsFieldOfViewAndPixels) {
  h.Run([] {
    FacesRig r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    uint32_t const extra[4] = {0x51, 0x52, 0x53, 0x54};
    std::vector<FaceIn> const faces = {
        // Outside the member's picture on the left: left out.
        {{0, 0, 125, 125}, {0, 0, 125, 125}, {0, 0, 125, 125}, 1, 0x11, {1, 2, 3, 4, 5, 6, 7}},
        // Not valid: written and published as kind 13, never the largest.
        {{375, 375, 125, 125}, {250, 250, 500, 500}, {500, 500, 250, 250}, 0, 0x12, {11, 12, 13, 14, 15, 16, 17}},
        // The largest valid face.
        {{500, 500, 125, 125}, {500, 500, 125, 125}, {500, 500, 125, 125}, 1, 0x13, {21, 22, 23, 24, 25, 26, 27}},
        // As large: the first stays the largest.
        {{625, 250, 125, 125}, {625, 250, 125, 125}, {625, 250, 125, 125}, 1, 0x14, {31, 32, 33, 34, 35, 36, 37}},
        // Outside on the right: left out.
        {{875, 875, 125, 125}, {875, 875, 125, 125}, {875, 875, 125, 125}, 1, 0x15, {41, 42, 43, 44, 45, 46, 47}},
    };
    r.Face(FaceRecord(7, 7000, faces), extra);

    // The master's sink gets the result itself with its extra data.
    std::vector<FacesRig::Got> own = r.Take(0);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].data, FaceRecord(7, 7000, faces));
    EXPECT_EQ(std::vector<uint32_t>(own[0].extra, own[0].extra + 4), std::vector<uint32_t>(extra, extra + 4));
    EXPECT_EQ(r.w.D(0)->latestFaceCount, 5u);

    std::vector<FacesRig::Got> got = r.Take(1);
    ASSERT_EQ(got.size(), 1u);
    std::vector<uint8_t> const& p = got[0].data;
    ASSERT_EQ(p.size(), 52u + 3 * 104u);
    uint8_t const* d = p.data();
    EXPECT_EQ(At<uint32_t>(d, 0), 0xA1u);
    EXPECT_EQ(At<uint32_t>(d, 4), 7u);
    EXPECT_EQ(At<uint64_t>(d, 8), 7000u);
    EXPECT_EQ(At<uint32_t>(d, 16), 1920u);
    EXPECT_EQ(At<uint32_t>(d, 20), 1080u);
    EXPECT_EQ(At<uint32_t>(d, 24), 3u) << "two faces outside the member's picture left out";
    EXPECT_EQ(At<uint32_t>(d, 28), 0xA7u);
    EXPECT_EQ(At<uint32_t>(d, 32), 1u) << "the first of the two largest valid faces";
    EXPECT_EQ(At<uint32_t>(d, 36), 0xA9u);
    EXPECT_EQ(At<uint32_t>(d, 44), 0xABu);
    EXPECT_EQ(std::vector<uint32_t>(got[0].extra, got[0].extra + 4), (std::vector<uint32_t>{0x51, 1920, 1080, 3}));
    struct Entry {
      uint16_t a[4], b[4];  // mapped, thousandths
      uint32_t pixelsA[4];  // domain 6
      uint16_t valid, half;
      uint32_t first, last;
    } const want[] = {
        {{250, 250, 250, 250}, {0, 0, 1000, 1000}, {500, 375, 500, 375}, 0, 0x12, 11, 17},
        {{500, 500, 250, 250}, {500, 500, 250, 250}, {1000, 750, 500, 375}, 1, 0x13, 21, 27},
        {{750, 0, 250, 250}, {750, 0, 250, 250}, {1500, 0, 500, 375}, 1, 0x14, 31, 37},
    };
    for (size_t k = 0; k < 3; ++k) {
      uint8_t const* e = d + 52 + 104 * k;
      Entry const& x = want[k];
      for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(At<uint16_t>(e, 48 + 2 * i), x.a[i]) << "entry " << k << " A " << i;
        EXPECT_EQ(At<uint16_t>(e, 56 + 2 * i), x.b[i]) << "entry " << k << " B " << i;
        EXPECT_EQ(At<uint32_t>(e, 4 * i), x.pixelsA[i]) << "entry " << k << " A in pixels " << i;
      }
      EXPECT_EQ(At<uint16_t>(e, 72), x.valid) << k;
      EXPECT_EQ(At<uint16_t>(e, 74), x.half) << k;
      EXPECT_EQ(At<uint32_t>(e, 76), x.first) << k;
      EXPECT_EQ(At<uint32_t>(e, 100), x.last) << k;
    }
    EXPECT_EQ(r.w.D(1)->latestFaceCount, 3u);

    // The region service holds the member's record.
    _sROIInfoNode node{};
    ASSERT_TRUE(r.Newest(1, &node));
    EXPECT_EQ(node.channelCheck, 0u);
    EXPECT_EQ(node.channel, 1u);
    EXPECT_EQ(node.timeStamp, 7000u);
    EXPECT_EQ(node.frame, 7u);
    EXPECT_EQ(node.count, 3u);
    EXPECT_EQ(node.mainFace, 1u);
    struct Region {
      float rect[4];
      uint32_t label;
      float score;
      int32_t cls;
      uint8_t valid;
    } const regions[] = {
        {{0.25f, 0.25f, 0.25f, 0.25f}, 17, 16.0f, 13, 0},
        {{0.5f, 0.5f, 0.25f, 0.25f}, 27, 26.0f, 2, 1},
        {{0.75f, 0.0f, 0.25f, 0.25f}, 37, 36.0f, 2, 1},
    };
    for (size_t k = 0; k < 3; ++k) {
      for (unsigned i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(node.regions[k].rect[i], regions[k].rect[i]) << k << " " << i;
      EXPECT_EQ(node.regions[k].label, regions[k].label) << k;
      EXPECT_FLOAT_EQ(node.regions[k].score, regions[k].score) << k;
      EXPECT_EQ(node.regions[k].cls, regions[k].cls) << k;
      EXPECT_EQ(node.regions[k].valid, regions[k].valid) << k;
    }
    // Neither the channel outside the group nor channel 3 gets a result.
    EXPECT_TRUE(r.Take(2).empty());
    EXPECT_TRUE(r.Take(3).empty());
    EXPECT_FALSE(r.Newest(3, &node));
    EXPECT_EQ(r.paired->BufferInPoolGet(), 2);
    EXPECT_EQ(r.w.records->BufferInPoolGet(), 16);
    r.Destroy();
  });
}

TEST_F(CameraAlgoControlFaces, AMemberThatTakesNoMessagesOrHasNoPoolIsStillPublished) {
  h.Run([] {
    FacesRig r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    uint32_t const extra[4] = {};
    std::vector<FaceIn> const one = {{{500, 500, 125, 125}, {}, {}, 1, 0, {0, 0, 0, 0, 0, 0, 9}}};
    struct Case {
      char const* what;
      uint32_t outputMode;
      bool pool;
      size_t posted;
    } const cases[] = {
        {"face output mode set: no message", 1, true, 0},
        {"no paired-face pool: no message", 0, false, 0},
        {"both there: the message", 0, true, 1},
    };
    uint64_t stamp = 100;
    for (Case const& c : cases) {
      r.w.D(1)->faceOutputMode = c.outputMode;
      ASSERT_EQ(r.w.algo->BindBufferPool(1, 0, pins::kPoolPairedFaces, c.pool ? r.paired : nullptr), 0u);
      r.Face(FaceRecord(1, ++stamp, one), extra);
      EXPECT_EQ(r.Take(1).size(), c.posted) << c.what;
      _sROIInfoNode node{};
      ASSERT_TRUE(r.Newest(1, &node)) << c.what;
      EXPECT_EQ(node.timeStamp, stamp) << c.what;
      EXPECT_EQ(node.count, 1u) << c.what;
      EXPECT_EQ(node.regions[0].label, 9u) << c.what;
      EXPECT_EQ(r.paired->BufferInPoolGet(), 2) << c.what;
    }
    r.Destroy();
  });
}

TEST_F(CameraAlgoControlFaces, MalformedFaceResultsAreRefusedWithoutLosingABuffer) {
  h.Run([] {
    FacesRig r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    uint32_t const extra[4] = {0x61, 0, 0, 0};
    FaceIn const face = {{500, 500, 125, 125}, {}, {}, 1, 0, {}};
    std::vector<FaceIn> const eleven(11, face);
    struct Case {
      char const* what;
      std::vector<uint8_t> record;
      bool buffer;
      size_t forwarded, paired;
      uint32_t entries;  // in the paired result
      char const* log;
    } const cases[] = {
        {"no buffer: nothing", {}, false, 0, 0, 0, ""},
        {"a head of 40 bytes: forwarded only", std::vector<uint8_t>(40, 0), true, 1, 0, 0, "face result of 40 bytes"},
        {"a count of 1000 over two entries: the two", FaceRecord(3, 0, {face, face}, 1000), true, 1, 1, 2, ""},
        {"eleven faces: the paired result holds ten", FaceRecord(4, 0, eleven), true, 1, 1, 10, ""},
        {"no faces: an empty paired result", FaceRecord(5, 0, {}), true, 1, 1, 0, ""},
    };
    uint64_t stamp = 500;
    for (Case const& c : cases) {
      yomble::testing::Clear();
      std::vector<uint8_t> record = c.record;
      if (record.size() >= CAlgoControl::kFaceHead) std::memcpy(record.data() + 8, &++stamp, sizeof stamp);
      if (c.buffer)
        r.w.SideRecord(0, pins::kFD, record.data(), record.size(), extra, sizeof extra);
      else
        r.w.SideRecord(0, pins::kFD, nullptr, 0, extra, sizeof extra);
      EXPECT_EQ(r.Take(0).size(), c.forwarded) << c.what;
      std::vector<FacesRig::Got> got = r.Take(1);
      ASSERT_EQ(got.size(), c.paired) << c.what;
      if (c.paired) {
        EXPECT_EQ(At<uint32_t>(got[0].data.data(), 24), c.entries) << c.what;
        EXPECT_EQ(got[0].data.size(), 52u + 104u * c.entries) << c.what;
        EXPECT_EQ(At<uint32_t>(got[0].data.data(), 32), c.entries ? 0u : 0xFFFFFFFFu) << c.what;
      }
      if (*c.log) {
        EXPECT_TRUE(Has(c.log)) << c.what << ": " << Log();
      }
      EXPECT_EQ(r.w.records->BufferInPoolGet(), 16) << c.what;
      EXPECT_EQ(r.paired->BufferInPoolGet(), 2) << c.what;
    }
    r.Destroy();
  });
}

TEST_F(CameraAlgoControlFaces, APairedBufferTooSmallForTheResultIsNotPosted) {
  h.Run([] {
    FacesRig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(100));
    uint32_t const extra[4] = {};
    FaceIn const face = {{500, 500, 125, 125}, {}, {}, 1, 0, {}};
    r.Face(FaceRecord(1, 900, {face}), extra);
    EXPECT_TRUE(r.Take(1).empty());
    EXPECT_TRUE(Has("paired face buffer of 100 bytes, 156 needed")) << Log();
    EXPECT_EQ(r.paired->BufferInPoolGet(), 2);
    _sROIInfoNode node{};
    ASSERT_TRUE(r.Newest(1, &node)) << "still published";
    EXPECT_EQ(node.count, 1u);
    r.Destroy();
  });
}

// The pairs of the zoom table: each names the channel whose ratios give
// the zoom; any other pair has no common picture (every face left out).
TEST_F(CameraAlgoControlFaces, ThePairsZoomComesFromTheRatiosOfTheChannelItNames) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(4));
    CROIService roi{"ROI", nullptr};
    uint32_t const sizes[1] = {4096}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic in("In", nullptr, 1, 1, sizes, align, stride);
    CBuffer* b = in.Get(0);
    ASSERT_NE(b, nullptr);
    FaceIn const face = {{500, 500, 100, 100}, {}, {}, 1, 0, {}};
    std::vector<uint8_t> const record = FaceRecord(1, 1, {face});
    std::memcpy(b->Data(0), record.data(), record.size());
    b->PayloadSet(static_cast<uint32_t>(record.size()));
    for (unsigned long c = 0; c < 4; ++c)
      for (unsigned i = 0; i < 4; ++i) w.D(c)->fovRatio[i] = 1.0f;
    w.D(0)->fovRatio[0] = 0.5f;   // master 1, slave 0
    w.D(1)->fovRatio[1] = 0.25f;  // master 0, slave 1
    struct Case {
      unsigned long master, slave;
      uint32_t width;  // of the mapped face, thousandths (0: left out)
    } const cases[] = {
        {1, 0, 200}, {0, 1, 400}, {0, 0, 100}, {1, 1, 100}, {2, 0, 0}, {0, 2, 0}, {1, 3, 0},
    };
    for (Case const& c : cases) {
      uint32_t xOut[4] = {};
      ASSERT_TRUE(w.algo->GenerateSlaveFDResult(c.master, c.slave, b, nullptr, nullptr, xOut));
      EXPECT_EQ(xOut[3], c.width ? 1u : 0u) << c.master << "->" << c.slave;
      _sROIInfoNode node{};
      uint64_t lower = 0, upper = 0;
      bool beyond = false;
      if (c.width && roi.GetIndexByTs(1, 0, lower, upper, beyond, static_cast<unsigned>(c.slave)) == 0 &&
          roi.GetByIndex(1, lower, &node, static_cast<unsigned>(c.slave), false) == 0) {
        EXPECT_NEAR(node.regions[0].rect[2], c.width / 1000.0f, 0.0015f) << c.master << "->" << c.slave;
      } else {
        EXPECT_EQ(c.width, 0u) << c.master << "->" << c.slave << ": no record";
      }
      roi.ResetROIByChannel(static_cast<unsigned>(c.slave));
    }
    EXPECT_FALSE(w.algo->GenerateSlaveFDResult(0, 4, b, nullptr, nullptr, nullptr)) << "no channel 4";
    b->Release(false, false);
    w.Destroy();
  });
}

}  // namespace
