// The HEVC decoded picture buffer: the lists it keeps frame by frame in
// index and POC mode, its outputs, its searches, save and restore, and the
// requests it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "hevc_stream.h"
#include "videoencoder/hevc_dpb.h"
#include "videoencoder/hevc_rps.h"

using namespace davev_hevc;

namespace {

davev_dpb::PassBuffers Buffers() {
  davev_dpb::PassBuffers b{};
  for (uint32_t i = 0; i < davev_dpb::kBuffers; ++i) {
    b.msb[i] = 0x10000000u + 0x100000u * i;
    b.lsb[i] = 0x20000000u + 0x100000u * i;
    b.word[i] = 0x100 + i;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    b.sets[0][i] = i;
    b.sets[1][i] = 100 + i;
  }
  return b;
}

struct Harness {
  H265VideoEncoderDPB dpb;
  HevcFrameSettings f{};
  HevcReferenceInfo info{};
  uint32_t frameNumberOut = 0;
  uint32_t refNumber[8] = {};
  int droppable = 0;
  int32_t firstDistance = -99;
  uint8_t rcUpdate[kRcUpdateBytes] = {};
  H265ManageDPBBufferParams p{};

  explicit Harness(uint32_t numRef, bool pocMode = false, bool pingPong = false)
      : dpb(128, 96, 0, 3, pingPong, false, 8, pocMode) {
    const davev_dpb::PassBuffers b = Buffers();
    EXPECT_EQ(dpb.ProvideReferenceFrames(numRef, &b, 0), 0u);
    p.CurrentFrameSettings = &f;
    p.referenceInfo = &info;
    p.frameNumberOut = &frameNumberOut;
    for (uint32_t k = 0; k < 8; ++k) p.refNumber[k] = &refNumber[k];
    p.droppable = &droppable;
    p.firstReferenceDistance = &firstDistance;
    p.idrPeriod = 0;
    for (int k = 0; k < 4; ++k) p.pocL0[k] = p.pocL1[k] = p.pocKeep[k] = -1;
  }
  uint32_t Frame(uint32_t number, uint32_t type, uint32_t poc, std::vector<int32_t> l0 = {},
                 std::vector<int32_t> l1 = {}, std::vector<int32_t> keep = {}, bool lowRes = false) {
    f.frameNumber = number;
    f.frameType = type;
    p.poc = poc;
    for (int k = 0; k < 4; ++k) {
      p.pocL0[k] = k < int(l0.size()) ? l0[k] : -1;
      p.pocL1[k] = k < int(l1.size()) ? l1[k] : -1;
      p.pocKeep[k] = k < int(keep.size()) ? keep[k] : -1;
    }
    return dpb.ManageDPBBuffer(&p, lowRes, nullptr);
  }
  // The POCs from the head, -1 for an entry without a picture kept.
  std::vector<int32_t> List() const {
    std::vector<int32_t> out;
    for (uint32_t i = 0; const HevcDpbEntry* e = dpb.Walk(i); ++i)
      out.push_back(e->referenceType == davev_dpb::kRefShortTerm ? e->poc : -1);
    return out;
  }
};

using Pocs = std::vector<int32_t>;

}  // namespace

TEST(HevcDpb, PlaneSizesUnpackedAndPacked) {
  H265VideoEncoderDPB unpacked(1920, 1080, 0, 0, false, false, 8, false);
  EXPECT_EQ(unpacked.MsbLumaSize(), 2088960u);
  EXPECT_EQ(unpacked.LsbLumaSize(), 522240u);
  H265VideoEncoderDPB packed(1920, 1080, 0, 0, false, true, 10, false);
  EXPECT_EQ(packed.MsbLumaSize(), 2630656u);
  EXPECT_EQ(packed.LsbLumaSize(), 69120u);
  EXPECT_EQ(unpacked.MaxFrames(), 4u);
  // Sizes that are not whole bands and blocks round up: 1921 x 1089.
  H265VideoEncoderDPB odd(1921, 1089, 0, 0, false, false, 8, false);
  EXPECT_EQ(odd.MsbLumaSize(), 2186240u);
  EXPECT_EQ(odd.LsbLumaSize(), 546816u);
  H265VideoEncoderDPB oddPacked(1920, 1089, 0, 0, false, true, 10, false);
  EXPECT_EQ(oddPacked.MsbLumaSize(), 2707456u);
  // The packed size keeps 25 bits of the product before it is scaled.
  H265VideoEncoderDPB large(16384, 8192, 0, 0, false, true, 16, false);
  EXPECT_EQ(large.MsbLumaSize(), 268697600u);
}

TEST(HevcDpb, TypeNineResetsLikeAnIdrAndTypeEightTakesTheIntraPosition) {
  Harness h(2);
  h.Frame(0, 3, 0);
  h.Frame(1, 1, 1);
  h.Frame(2, 1, 2);
  // The sliding window left the IDR's entry at the tail without a picture.
  const HevcDpbEntry* tail = h.dpb.Walk(2);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->poc, -1);
  EXPECT_EQ(tail->frameType, 13u);
  EXPECT_EQ(h.Frame(3, 9, 3), 0u);
  EXPECT_EQ(h.List(), (Pocs{3, -1, -1}));
  for (uint32_t i = 1; i < 3; ++i) {
    const HevcDpbEntry* e = h.dpb.Walk(i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->poc, -1) << i;
    EXPECT_EQ(e->temporalId, 0xFFFFu) << i;
    EXPECT_EQ(e->virtualTemporalId, 0xFFFFu) << i;
    EXPECT_EQ(e->frameType, 13u) << i;
  }
  // In POC mode type 8 names no list, and takes the intra frame's list-0
  // position: the most recent picture.
  Harness q(2, true);
  q.Frame(0, 3, 0);
  q.Frame(1, 1, 1, {0});
  EXPECT_EQ(q.Frame(2, 8, 2), 0u);
  EXPECT_EQ(q.info.identity[0], 1u);
}

TEST(HevcDpb, DataRateWindowsFromTheUpdateBlock) {
  // Window 1: 1,000 bytes over 2 s lowers the bit rate of 10,000 to 4,000;
  // window 2: 100,000 bytes over 8.5 s is cut to 8 s and does not.
  Harness h(2);
  h.p.rcUpdate = h.rcUpdate;
  const uint32_t words[][2] = {{0x0, 10000}, {0x8, 1000}, {0xC, 100000}, {0x28, 20000}, {0x2C, 85000}};
  for (const auto& w : words) std::memcpy(h.rcUpdate + w[0], &w[1], 4);
  h.Frame(0, 3, 0);
  EXPECT_FLOAT_EQ(h.f.windowSeconds[0], 2.0f);
  EXPECT_FLOAT_EQ(h.f.windowBits[0], 8000.0f);
  EXPECT_FLOAT_EQ(h.f.windowSeconds[1], 8.0f);
  EXPECT_FLOAT_EQ(h.f.windowBits[1], 800000.0f * (8.0f / 8.5f));
  uint32_t rate = 0;
  std::memcpy(&rate, h.rcUpdate, 4);
  EXPECT_EQ(rate, 4000u);
}

// A limit of 2^29 bytes is 2^32 bits: as the core converts it, saturated,
// it is no zero limit, so its 16 s are cut to 8 s and the limit halved.
TEST(HevcDpb, AWindowLimitOf2To32BitsIsStillAWindow) {
  Harness h(2);
  h.p.rcUpdate = h.rcUpdate;
  const uint32_t words[][2] = {{0x0, 10000}, {0x8, 0x20000000}, {0x28, 160000}};
  for (const auto& w : words) std::memcpy(h.rcUpdate + w[0], &w[1], 4);
  h.Frame(0, 3, 0);
  EXPECT_FLOAT_EQ(h.f.windowSeconds[0], 8.0f);
  EXPECT_FLOAT_EQ(h.f.windowBits[0], 2147483648.0f);
  uint32_t rate = 0;
  std::memcpy(&rate, h.rcUpdate, 4);
  EXPECT_EQ(rate, 10000u);
}

TEST(HevcDpb, AnIdrPeriodOfTwoStillMarksTheSet) {
  Harness h(2, true);
  h.p.idrPeriod = 2;
  h.Frame(0, 3, 0);
  EXPECT_EQ(h.Frame(1, 1, 1, {0}), 0u);
  EXPECT_EQ(h.info.identity[0], 0u);
  EXPECT_EQ(h.List(), (Pocs{1, 0, -1}));
}

TEST(HevcDpb, IdrPutsItsPictureAtTheHeadAndStartsTheSerial) {
  Harness h(2);
  EXPECT_EQ(h.Frame(0, 3, 0), 0u);
  const HevcDpbEntry* head = h.dpb.Walk(0);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->index, 0u);
  EXPECT_EQ(head->referenceType, uint32_t(davev_dpb::kRefShortTerm));
  EXPECT_EQ(head->serial, 0u);
  EXPECT_EQ(h.List(), (Pocs{0, -1, -1}));
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(h.refNumber[k], 0u);
  EXPECT_EQ(h.dpb.Context().shortTermSerial, 1u);
  EXPECT_EQ(h.dpb.Context().FrameNumberFromIDR, 1u);
  EXPECT_EQ(h.info.common.recMsb, 0x10000000u);  // buffer 0
  EXPECT_EQ(h.info.common.recWord, 0x100u);
}

TEST(HevcDpb, IndexModeSlidingWindowAndRefNumbers) {
  Harness h(2);
  h.Frame(0, 3, 0);
  const struct {
    uint32_t n;
    Pocs list;
    uint32_t refNumber;
  } steps[] = {{1, {1, 0, -1}, 0}, {2, {2, 1, -1}, 1}, {3, {3, 2, -1}, 2}};
  for (const auto& s : steps) {
    EXPECT_EQ(h.Frame(s.n, 1, s.n), 0u) << s.n;
    EXPECT_EQ(h.List(), s.list) << s.n;
    EXPECT_EQ(h.refNumber[0], s.refNumber) << s.n;
    EXPECT_EQ(h.info.identity[0], s.n - 1) << s.n;  // the frame number in index mode
    EXPECT_EQ(h.firstDistance, int32_t(s.n - 1)) << s.n;
    EXPECT_EQ(h.frameNumberOut, s.n);
  }
}

TEST(HevcDpb, NonReferenceFrameKeepsTheSpareAndTheSerial) {
  Harness h(2);
  davev_rc::CRateControl rc;
  davev_rc::sCRCInitParams init{};
  init.codec = 1;
  init.width = 128;
  init.height = 96;
  init.mode = 2;
  init.iQp = init.pQp = init.bQp = 30;
  init.maxQp = 51;
  init.maxL0RefsP = init.maxL0RefsB = init.maxL1Refs = 4;
  ASSERT_EQ(rc.Init(init), 0u);
  h.p.rateControl = &rc;
  h.Frame(0, 3, 0);
  h.Frame(1, 1, 1);
  const uint32_t serial = h.dpb.Context().shortTermSerial;
  h.rcUpdate[0x4C] = 1;  // a droppable P: not a reference
  h.p.rcUpdate = h.rcUpdate;
  h.Frame(2, 1, 2);
  EXPECT_EQ(h.info.common.nonReference, 1);
  EXPECT_EQ(h.dpb.Context().shortTermSerial, serial);
  const HevcDpbEntry* spare = h.dpb.Walk(2);
  ASSERT_NE(spare, nullptr);
  EXPECT_EQ(spare->referenceType, uint32_t(davev_dpb::kRefInvalid));
  EXPECT_EQ(spare->frameNumber, 2u);
  const uint32_t spareIndex = spare->index;
  h.rcUpdate[0x4C] = 0;
  h.Frame(3, 1, 3);
  EXPECT_EQ(h.dpb.Walk(0)->index, spareIndex) << (h.dpb.LastError() ? h.dpb.LastError() : "");  // the next frame took it
  EXPECT_EQ(h.List(), (Pocs{3, 1, -1}));
  // An I frame with the request set is still filed.
  h.rcUpdate[0x4C] = 1;
  h.Frame(4, 0, 4);
  EXPECT_EQ(h.List()[0], 4);
}

// A request the buffer corrects is warned: the client's and the frame's
// head, the correction, a blank line. Low-resolution calls count no
// frame, so a first list-0 position of 1 lies beyond the frames since the
// IDR and becomes 0.
TEST(HevcDpb, ACorrectedRequestIsWarnedWithTheClient) {
  Harness h(2, true);
  h.Frame(0, 3, 0);
  h.Frame(1, 1, 1, {0}, {}, {}, true);
  EXPECT_STREQ(h.dpb.Messages(), "");
  EXPECT_EQ(h.Frame(4, 1, 2, {0}, {}, {1}, true), 0u);
  EXPECT_STREQ(h.dpb.Messages(),
               "DPBBuffer (3) ####### WARNING (frame 4) #######: frame index out of bound "
               "(IndexReferenceFrameToBeUsedL0a 1 FrameNumberFromIDR 0 num_ref_frame 2) -> default to 0.\n\n");
}

TEST(HevcDpb, LowResolutionCallsDoNotCountAFrameNorCopyWords) {
  Harness h(2);
  h.Frame(0, 3, 0);
  h.Frame(1, 1, 1);
  const uint32_t before = h.dpb.Context().FrameNumberFromIDR;
  h.Frame(2, 1, 2, {}, {}, {}, true);
  EXPECT_EQ(h.dpb.Context().FrameNumberFromIDR, before);
  EXPECT_EQ(h.info.common.word[0], 0u);
  EXPECT_NE(h.info.common.msb[0], 0u);
}

TEST(HevcDpb, IdrPeriodOneSkipsTheRequests) {
  Harness h(2);
  h.p.idrPeriod = 1;
  EXPECT_EQ(h.Frame(0, 3, 0), 0u);
  EXPECT_EQ(h.Frame(1, 3, 1), 0u);
  EXPECT_EQ(h.List(), (Pocs{1, -1, -1}));
}

TEST(HevcDpb, PocModeKeepsWhatTheSetNamesAndDropsTheRest) {
  Harness h(3, true);
  h.Frame(0, 3, 0);
  h.Frame(1, 1, 4, {0});
  h.Frame(2, 1, 8, {4}, {}, {0});  // keeps 0 without referring to it
  EXPECT_EQ(h.List(), (Pocs{8, 4, 0, -1}));
  EXPECT_EQ(h.info.identity[0], 4u);  // the POC in POC mode
  EXPECT_EQ(h.firstDistance, 4);
  // B at 6 between 4 and 8: list 0 = 4, list 1 = 8; 0 named by no list leaves.
  EXPECT_EQ(h.Frame(3, 11, 6, {4, 8}, {8, 4}), 1u);  // 4 is one step from the head
  EXPECT_EQ(h.List(), (Pocs{6, 8, 4, -1}));
  EXPECT_EQ(h.info.identity[4], 8u);
  EXPECT_EQ(h.refNumber[4], h.dpb.Walk(1)->serial);
  // A reference the buffer does not hold is reported and fails the frame
  // with the list unchanged; a kept POC it does not hold is only reported.
  EXPECT_EQ(h.Frame(4, 1, 12, {10}), kInvalid);
  EXPECT_NE(std::string(h.dpb.Messages()).find("DPBFindEntryFromPOC ERROR: finding entry for poc = 10 temp == NULL\n"),
            std::string::npos);
  EXPECT_STREQ(h.dpb.LastError(), "DPBBuffer ERROR: ref == NULL 2\n");
  EXPECT_EQ(h.List(), (Pocs{6, 8, 4, -1}));
  EXPECT_EQ(h.Frame(5, 1, 12, {6}, {}, {3}), 0u);
  EXPECT_NE(std::string(h.dpb.Messages()).find("poc = 3 temp"), std::string::npos);
  EXPECT_EQ(h.List(), (Pocs{12, 6, -1, -1}));
}

TEST(HevcDpb, PingPongAlternatesTheGroupsAndAnIdrDoesNotFlip) {
  Harness h(2, false, true);
  h.Frame(0, 3, 0);
  uint32_t groups[3];
  for (uint32_t n = 1; n <= 3; ++n) {
    h.Frame(n, 1, n);
    groups[n - 1] = h.info.common.sets[0];
  }
  EXPECT_EQ(groups[0], 0u);
  EXPECT_EQ(groups[1], 100u);
  EXPECT_EQ(groups[2], 0u);
  h.Frame(4, 3, 4);
  h.Frame(5, 1, 5);
  EXPECT_EQ(h.info.common.sets[0], 100u);
}

TEST(HevcDpb, SearchesByTemporalLayer) {
  Harness h(4, true);
  h.f.temporalId = 0;
  h.Frame(0, 3, 0);
  h.f.temporalId = 1;
  h.Frame(1, 1, 2, {0});
  h.f.temporalId = 2;
  h.Frame(2, 11, 1, {0, 2}, {2, 0}, {});
  // From the head: 1 (B, tid 2), 2 (P, tid 1), 0 (IDR, tid 0).
  uint32_t tid = 99;
  EXPECT_EQ(h.dpb.getValidRefPocForP(0, 4, 1, &tid, 0, 0), 2u);  // the B frame does not qualify
  EXPECT_EQ(tid, 1u);
  EXPECT_EQ(h.dpb.getValidRefPocForP(1, 4, 1, &tid, 1, 0), 0u);  // skips 4 - 1 - 1 = 2
  EXPECT_EQ(h.dpb.getValidRefPocForP(0, 4, 0, &tid, 0, 1), kNoPoc);
  uint32_t vtid = 99;
  tid = 99;
  EXPECT_EQ(h.dpb.getValidRefPoc(0, 0, 4, 0xFFFF, &vtid, 2, &tid, 0), 2u);  // tid 2 needs a limit above 2
  EXPECT_EQ(h.dpb.getValidRefPoc(0, 1, 1, 0xFFFF, &vtid, 3, &tid, 0), 2u);  // forward
  tid = 77;
  EXPECT_EQ(h.dpb.getValidRefPoc(0, 1, 5, 0xFFFF, &vtid, 3, &tid, 0), kNoPoc);
  EXPECT_EQ(tid, 77u);  // untouched
}

// A P frame's own set under temporal layers, from the buffer: pictures 0
// and 2 of layer 0, 4 and 5 of layer 1. The first search allows layers
// below the frame's, the second layer 0 only; mode 2 stops after a layer-0
// picture; a second picture after a used one is kept unused when the frame
// has a virtual layer; a CRA uses none of what it keeps.
TEST(HevcDpb, AHierarchicalPFramesSetFromTheBuffer) {
  struct Case {
    const char* what;
    uint32_t mode, type;
    uint16_t tid, vtid;
    std::vector<int32_t> deltas;
    std::vector<uint8_t> used;
  } const cases[] = {
      {"layer 2: 5, then layer 0 only: 2", 1, 1, 2, 0, {-1, -4}, {1, 1}},
      {"layer 1: 2, then 0", 1, 1, 1, 0, {-4, -6}, {1, 1}},
      {"layer 1, mode 2: 2 alone", 2, 1, 1, 0, {-4}, {1}},
      {"a virtual layer: the second kept unused", 1, 1, 2, 1, {-1, -4}, {1, 0}},
      {"a CRA: one search, nothing used", 1, 0, 2, 0, {-1}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(4, true);
    h.f.temporalId = 0;
    h.Frame(0, 3, 0);
    h.Frame(1, 1, 2, {0});
    h.f.temporalId = 1;
    h.Frame(2, 1, 4, {2}, {}, {0});
    h.Frame(3, 1, 5, {4}, {}, {2, 0});
    ASSERT_EQ(h.List(), (Pocs{5, 4, 2, 0, -1}));
    davev_hevc_test::Records rec(128, 96);
    rec.rps->num_short_term_ref_pic_sets = 1;
    HevcReferenceSets::Settings s;
    s.hierarchicalMode = c.mode;
    HevcReferenceSets r(s);
    r.program_sh_rps_hierarchical({c.type, c.type == 0 ? 2u : 0u, c.tid, c.vtid, 0, false}, 6, rec.rps.get(), h.dpb);
    const HEVC_SHORT_TERM_RPS& own = rec.rps->sets[1];
    ASSERT_EQ(own.NumNegativePics, c.deltas.size());
    EXPECT_EQ(std::vector<int32_t>(own.DeltaPocS0, own.DeltaPocS0 + own.NumNegativePics), c.deltas);
    EXPECT_EQ(std::vector<uint8_t>(own.UsedByCurrPicS0, own.UsedByCurrPicS0 + own.NumNegativePics), c.used);
    EXPECT_EQ(own.NumPositivePics, 0u);
  }
}

TEST(HevcDpb, SaveThenRestoreGivesTheSameContext) {
  Harness h(2);
  h.Frame(0, 3, 0);
  h.Frame(1, 1, 1);
  h.dpb.DPBContextBookkeeping(false);
  HevcDpbContext saved;
  std::memcpy(&saved, &h.dpb.Context(), sizeof saved);
  h.Frame(2, 1, 2);
  h.Frame(3, 3, 3);
  h.dpb.DPBContextBookkeeping(true);
  EXPECT_EQ(std::memcmp(&saved, &h.dpb.Context(), sizeof saved), 0);
  EXPECT_EQ(h.List(), (Pocs{1, 0, -1}));
}

TEST(HevcDpb, RefusedUpdatesStillCountTheFrame) {
  struct Case {
    const char* what;
    const char* error;
    std::function<uint32_t(Harness*)> run;
  };
  const Case cases[] = {
      {"no frame information", "DPBBuffer ERROR: CurrentFrameSettings == NULL\n",
       [](Harness* h) {
         h->p.CurrentFrameSettings = nullptr;
         return h->dpb.ManageDPBBuffer(&h->p, false, nullptr);
       }},
      {"list-1 position beyond the list", "DPBBuffer ERROR: ref == NULL 3\n",
       [](Harness* h) { return h->Frame(2, 2, 2, {0}, {5}); }},
      {"second list-0 POC not held", "DPBBuffer ERROR: ref == NULL 2\n",
       [](Harness* h) { return h->Frame(2, 1, 2, {1, 7}); }},
  };
  yomble::testing::CaptureLogger();
  for (const Case& c : cases) {
    Harness h(2, true);
    h.Frame(0, 3, 0);
    h.Frame(1, 1, 1, {0});
    const uint32_t before = h.dpb.Context().FrameNumberFromIDR;
    yomble::testing::Clear();
    EXPECT_EQ(c.run(&h), kInvalid) << c.what;
    EXPECT_STREQ(h.dpb.LastError(), c.error) << c.what;
    // The line reaches the firmware logger, after any line before it.
    const std::string& log = yomble::testing::Captured();
    EXPECT_TRUE(log.size() >= std::strlen(c.error) && log.compare(log.size() - std::strlen(c.error), std::string::npos, c.error) == 0)
        << c.what << ": " << log;
    EXPECT_EQ(h.dpb.Context().FrameNumberFromIDR, before + 1) << c.what;
  }
  // Without references the IDR's entry is the only one: the next frame
  // finds no free spare.
  {
    Harness h(0);
    h.Frame(0, 3, 0);
    yomble::testing::Clear();
    EXPECT_EQ(h.Frame(1, 1, 1), kInvalid);
    EXPECT_EQ(yomble::testing::Captured(), "DPBBuffer ERROR: m_rec->reference_type != Invalid\n");
  }
  // More than four references cannot be set up.
  H265VideoEncoderDPB dpb(128, 96, 0, 0, false, false, 8, false);
  const davev_dpb::PassBuffers b = Buffers();
  EXPECT_EQ(dpb.ProvideReferenceFrames(5, &b, 0), davev_dpb::kLoadError);
  EXPECT_EQ(dpb.ProvideReferenceFrames(2, nullptr, 0), davev_dpb::kLoadError);
  EXPECT_EQ(dpb.ProvideReferenceFrames(2, &b, 2), davev_dpb::kLoadError);
}

namespace {

// The low-resolution references' buffer: index mode, ping-pong on.
struct LrmeHarness : Harness {
  bool found[2] = {true, true};
  LrmeHarness() : Harness(4, false, true) {}
  uint32_t Lrme(uint32_t number, uint32_t type) {
    f.frameNumber = number;
    f.frameType = type;
    p.poc = number;
    found[0] = found[1] = true;
    return dpb.ManageLrmeDPBBuffer(&p, found);
  }
  uint32_t WordOf(uint32_t frameNumber) const {
    for (uint32_t i = 0; const HevcDpbEntry* e = dpb.Walk(i); ++i)
      if (e->frameNumber == frameNumber && e->referenceType == davev_dpb::kRefShortTerm) return e->word;
    return 0;
  }
};

}  // namespace

TEST(HevcLrmeDpb, NearestEarlierAndLaterPicturesByFrameNumber) {
  LrmeHarness h;
  h.Lrme(0, 3);
  for (uint32_t n : {7u, 8u, 9u}) h.Lrme(n, 1);
  EXPECT_EQ(h.Lrme(10, 1), 0u);
  // The search ran before the frame was filed: 9 was the nearest earlier.
  EXPECT_TRUE(h.found[0]);
  EXPECT_FALSE(h.found[1]);
  EXPECT_EQ(h.info.common.word[0], h.WordOf(9));
  EXPECT_EQ(h.info.common.word[4], 0u);

  LrmeHarness b;
  b.Lrme(0, 3);
  b.Lrme(8, 1);
  b.Lrme(12, 1);
  b.Lrme(10, 2);
  EXPECT_TRUE(b.found[0] && b.found[1]);
  EXPECT_EQ(b.info.common.word[0], b.WordOf(8));
  EXPECT_EQ(b.info.common.word[4], b.WordOf(12));

  // With nothing between, a P picture 100 frames on is too far; 99 is not.
  LrmeHarness far;
  far.Lrme(0, 3);
  far.Lrme(110, 1);
  far.Lrme(10, 2);
  EXPECT_FALSE(far.found[1]);
  LrmeHarness near;
  near.Lrme(0, 3);
  near.Lrme(109, 1);
  near.Lrme(10, 2);
  EXPECT_TRUE(near.found[1]);
  // A tag near the top of its range: the bound does not wrap below it.
  LrmeHarness top;
  top.Lrme(0, 3);
  top.Lrme(0xFFFFFFF8u, 1);
  top.Lrme(0xFFFFFFF0u, 2);
  EXPECT_TRUE(top.found[1]);
  EXPECT_EQ(top.info.common.word[4], top.WordOf(0xFFFFFFF8u));
}

TEST(HevcLrmeDpb, CandidatesByFrameTypeAndEmptyWords) {
  // An earlier reference B is a candidate for a B frame (2), not for a
  // reference B (11).
  for (uint32_t t : {2u, 11u}) {
    LrmeHarness h;
    h.Lrme(0, 3);
    h.Lrme(4, 11);
    h.Lrme(6, 1);
    h.Lrme(5, t);
    EXPECT_EQ(h.info.common.word[0], t == 2 ? h.WordOf(4) : h.WordOf(0)) << t;
  }
  // So is a later one: a B frame's later picture may be a reference B, a
  // reference B's is the next P.
  for (uint32_t t : {2u, 11u}) {
    LrmeHarness h;
    h.Lrme(0, 3);
    h.Lrme(8, 1);
    h.Lrme(6, 11);
    h.Lrme(5, t);
    EXPECT_TRUE(h.found[1]) << t;
    EXPECT_EQ(h.info.common.word[4], t == 2 ? h.WordOf(6) : h.WordOf(8)) << t;
  }
  // An I frame searches nothing.
  LrmeHarness i;
  i.Lrme(0, 3);
  i.Lrme(3, 1);
  i.Lrme(4, 0);
  EXPECT_FALSE(i.found[0]);
  EXPECT_FALSE(i.found[1]);
  // A winner whose word is 0 leaves its flag at 0.
  LrmeHarness z;
  davev_dpb::PassBuffers b = Buffers();
  for (uint32_t k = 0; k < davev_dpb::kBuffers; ++k) b.word[k] = 0;
  ASSERT_EQ(z.dpb.ProvideReferenceFrames(4, &b, 0), 0u);
  z.Lrme(0, 3);
  z.Lrme(1, 1);
  z.Lrme(2, 1);
  EXPECT_FALSE(z.found[0]);
  // The low-resolution update never holds the frame count back.
  const uint32_t before = z.dpb.Context().FrameNumberFromIDR;
  z.Lrme(3, 1);
  EXPECT_EQ(z.dpb.Context().FrameNumberFromIDR, before + 1);
}

// Malformed low-resolution requests: the search runs from the picture
// management's frame tag and type before the frame settings are looked for,
// so a request without them fails with the search's words and flags
// written; without the reference record or any request nothing is found.
// A P frame takes only the first position of each list, the search's word
// kept over the entry's own.
TEST(HevcLrmeDpb, MalformedRequestsFailAfterTheSearch) {
  yomble::testing::CaptureLogger();
  LrmeHarness h;
  h.Lrme(0, 3);
  h.Lrme(4, 1);
  h.Lrme(6, 1);
  uint8_t picture[2248] = {};
  const uint32_t tag = 10, type = 2;
  std::memcpy(picture + 2240, &tag, 4);
  std::memcpy(picture + 2244, &type, 4);
  h.p.picMgmt = picture;
  h.p.picMgmtSize = sizeof picture;
  h.p.CurrentFrameSettings = nullptr;
  bool found[2] = {false, true};
  EXPECT_EQ(h.dpb.ManageLrmeDPBBuffer(&h.p, found), kInvalid);
  EXPECT_STREQ(h.dpb.LastError(), "DPBBuffer ERROR: CurrentFrameSettings == NULL\n");
  EXPECT_TRUE(found[0]);
  EXPECT_FALSE(found[1]) << "no picture after 10 is filed";
  EXPECT_EQ(h.info.common.word[0], h.WordOf(6));
  // A record too short for the frame information: the frame settings' tag
  // and type (here an I frame: no search).
  h.p.CurrentFrameSettings = &h.f;
  h.p.picMgmtSize = 2247;
  h.f.frameNumber = 11;
  h.f.frameType = 0;
  found[0] = found[1] = true;
  EXPECT_NE(h.dpb.ManageLrmeDPBBuffer(&h.p, found), kInvalid);
  EXPECT_FALSE(found[0] || found[1]);
  h.p.picMgmt = nullptr;
  h.p.picMgmtSize = 0;
  // No reference record, no request at all.
  h.p.referenceInfo = nullptr;
  found[0] = found[1] = true;
  EXPECT_EQ(h.dpb.ManageLrmeDPBBuffer(&h.p, found), kInvalid);
  EXPECT_STREQ(h.dpb.LastError(), "DPBBuffer ERROR: ReferenceFrameInfoData == NULL\n");
  EXPECT_FALSE(found[0] || found[1]);
  found[0] = found[1] = true;
  EXPECT_EQ(h.dpb.ManageLrmeDPBBuffer(nullptr, found), kInvalid);
  EXPECT_FALSE(found[0] || found[1]);
  h.p.referenceInfo = &h.info;
  // A P frame: list-0 position 0 only, with the search's word (an I
  // picture is no candidate: 6 is the nearest).
  EXPECT_EQ(h.Lrme(12, 1), 0u);
  EXPECT_EQ(h.info.common.word[0], h.WordOf(6));
  EXPECT_NE(h.info.common.msb[0], 0u);
  for (uint32_t k = 1; k < 8; ++k) EXPECT_EQ(h.info.common.msb[k], 0u) << k;
}
