// The attention filter on channel 3 over the client and the program
// server's stand-in, its crops on a software vision pipe: a frame with a
// face runs programs 2 and 3 and becomes node 40 with its checksum, the
// face's region and the host metadata at output pin 1; the occlusion road
// on the boards that take it; depth frames fill the biometric image; what
// the filter cannot take goes back with a clear status and nothing lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "attn_world.h"
#include "camera/debug_utility.h"
#include "camera/fakes/files.h"
#include "camera/rpc_client.h"
#include "camera/shared_block.h"
#include "capture.h"

namespace {

using namespace attnworld;
using host::neural::ProgramPeer;
using nuvotest::Rig;

class AttnDcnTest : public ::testing::Test {
 protected:
  AttnDcnTest() : h(true, AttnWorld::Counts()), rig(h), w(h, rig) {}
  void Make(uint32_t board = 172) { w.Make(board); }
  void Property(uint32_t id, uint32_t value) { w.Property(id, value); }
  void Frame(int pin, uint32_t frame, FaceBox face = kLargeFace) { w.Frame(pin, frame, face); }
  bool Logged(char const* text) { return rig.Log().find(text) != std::string::npos; }
  uint8_t const* Attn(size_t k) { return w.sink->Attn(k); }

  yomble::testing::KernelHarness h;
  Rig rig;
  AttnWorld w;
};

// 0x1908 describes and loads programs 2, 3 and 8; a frame with a large
// face is cropped from the image (the crop's statistics give the
// normalisation: a flat crop becomes 128 everywhere), programs 2 and 3 run
// on it, and node 40 carries the result: version 20, written, status
// 1 | 8, the checksum entry, the face's region, the host metadata alone at
// output pin 1.
TEST_F(AttnDcnTest, AFaceFrameBecomesNodeForty) {
  Make();
  Property(0x1908, 1);
  ASSERT_TRUE(w.ad->Initialised());
  EXPECT_TRUE(Logged("AD: enabled models\n"));
  EXPECT_EQ(w.vis.acquired, 1);
  Frame(0, 6);
  EXPECT_EQ(w.Calls(2), 1u);
  EXPECT_EQ(w.Calls(3), 1u);
  EXPECT_EQ(w.Calls(8), 0u);
  // The crop came from the 216 x 256 image into 128 x 128.
  EXPECT_EQ(w.vis.lastIn.width, 216u);
  EXPECT_EQ(w.vis.lastIn.height, 256u);
  EXPECT_EQ(w.vis.lastOut.stride, 256u);
  for (auto const& r : rig.peer->Requests())
    if (r.cmd == kCall) {
      ASSERT_EQ(r.input.size(), 16u);
      EXPECT_EQ(r.input[0], 128) << r.programId;
      EXPECT_EQ(r.input[15], 128) << r.programId;
    }
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->got[0].count, 1u);
  uint8_t const* a = Attn(0);
  EXPECT_EQ(Read<uint16_t>(a, 0), 20u);
  EXPECT_EQ(Read<uint16_t>(a, 2) & 1, 1u);
  EXPECT_EQ(w.sink->Status(0), 1u | 8u);
  EXPECT_EQ(Read<uint32_t>(a, 4), 1u);  // the eyes stage ran
  EXPECT_EQ(Read<uint32_t>(a, 596), 0u);
  EXPECT_EQ(std::memcmp(a + 724, "ADEYEOC", 7), 0);
  uint8_t const* crc = w.sink->got[0].meta.data() + kAt47;
  EXPECT_EQ(Read<uint16_t>(crc, 4 * 40 + 2), 512u);
  EXPECT_EQ(Read<uint16_t>(w.sink->got[0].meta.data() + kAt41, 0), 10u);
  _sROIInfoNode node{};
  ASSERT_EQ(w.roi->GetByIndex(2, 0, &node, 3, true), 0);
  EXPECT_EQ(node.count, 1u);
  EXPECT_EQ(node.frame, 6u);
  EXPECT_EQ(node.mainFace, 0xFFFFFFFFu);
  EXPECT_EQ(node.regions[0].valid, 1u);
  EXPECT_EQ(node.regions[0].label, 6u);
  EXPECT_FLOAT_EQ(node.regions[0].rect[0], 300.0f / 1104.0f);
  EXPECT_EQ(node.timeStamp, 1006u);
  EXPECT_TRUE(Logged("scores flag 0 attn"));
  EXPECT_TRUE(w.AllHome());
  EXPECT_EQ(w.ad->ContextsOut(), 0);
  // A frame without a face still gives the service its record, empty.
  Frame(0, 7, kNoFace);
  ASSERT_EQ(w.roi->GetByIndex(2, 1, &node, 3, true), 0);
  EXPECT_EQ(node.count, 0u);
  EXPECT_EQ(node.frame, 7u);
}

// The face's region carries the face's box as fractions of the 1104 x
// 1312 frame (twice), its roll, its two pose angles and its distance from
// node 35's record (+12, +4, +8, +16).
TEST_F(AttnDcnTest, TheFaceRegionCarriesRollPoseAndDistance) {
  Make();
  Property(0x1908, 1);
  FaceBox face = kLargeFace;
  face.pose0 = 12.5f, face.pose1 = -7.25f, face.roll = 31.0f, face.z = 450.0f;
  Frame(0, 6, face);
  _sROIInfoNode node{};
  ASSERT_EQ(w.roi->GetByIndex(2, 0, &node, 3, true), 0);
  ASSERT_EQ(node.count, 1u);
  float const rect[4] = {300.0f / 1104.0f, 300.0f / 1312.0f, 552.0f / 1104.0f, 656.0f / 1312.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(node.regions[0].rect[k], rect[k]) << k;
    EXPECT_FLOAT_EQ(node.regions[0].rect2[k], rect[k]) << k;
  }
  EXPECT_EQ(node.regions[0].roll, 31.0f);
  EXPECT_EQ(node.regions[0].pose[0], 12.5f);
  EXPECT_EQ(node.regions[0].pose[1], -7.25f);
  EXPECT_EQ(node.regions[0].z, 450.0f);
  EXPECT_FLOAT_EQ(node.regions[0].score, 0.99f);
  EXPECT_TRUE(w.AllHome());
}

// A frame that finds the filter not ready is released at once; once the
// link is up the next frame initialises the filter and says which frame.
TEST_F(AttnDcnTest, AFrameThatFindsTheFilterNotReadyIsReleased) {
  w.Make(172, false);
  Frame(0, 4);
  EXPECT_TRUE(w.sink->got.empty());
  EXPECT_TRUE(Logged("AD: not ready, frame released\n"));
  EXPECT_FALSE(w.ad->Initialised());
  EXPECT_TRUE(w.AllHome());
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
  rig.Step(2);
  Frame(0, 5);
  rig.Step(50);
  EXPECT_TRUE(w.ad->Initialised());
  EXPECT_TRUE(Logged("ADDCN: initialize at first frame 5\n"));
  EXPECT_EQ(w.sink->got.size(), 1u);
  EXPECT_TRUE(w.AllHome());
}

// The frames' stage times: a face frame times its pre-processing and the
// crop inside it once each; an occlusion frame (board 80, no face) its
// pre-processing with the crop and the shift inside it, and its
// post-processing; the channel's stop clears every node.
TEST_F(AttnDcnTest, TheProfilerTimesEachStageAFrameRanAndTheStopClearsIt) {
  Make(80);
  Property(0x1908, 1);
  ASSERT_TRUE(w.ad->Initialised());
  CProfileUtility const& p = w.ad->Profiler();
  struct Node {
    uint32_t node;
    char const* name;
    uint32_t afterFace, afterOcclusion;
  } const nodes[] = {
      {0, "AD PRE", 1, 1}, {1, "AD Crop", 1, 1}, {6, "OD PRE", 0, 1},
      {7, "OD CROP", 0, 1}, {10, "OD SHIFT", 0, 1}, {9, "OD POST", 0, 1},
  };
  Frame(0, 2, kLargeFace);
  ASSERT_EQ(w.sink->got.size(), 1u);
  for (Node const& n : nodes) {
    EXPECT_EQ(p.Node(n.node)->count, n.afterFace) << n.node;
    if (n.afterFace) {
      EXPECT_STREQ(p.Node(n.node)->name, n.name) << n.node;
    }
  }
  Frame(0, 3, kNoFace);
  ASSERT_EQ(w.sink->got.size(), 2u);
  EXPECT_EQ(w.Calls(8), 1u);
  for (Node const& n : nodes) {
    EXPECT_EQ(p.Node(n.node)->count, n.afterOcclusion) << n.node;
    EXPECT_STREQ(p.Node(n.node)->name, n.name) << n.node;
  }
  EXPECT_TRUE(rig.DoAndWait([&] { w.ad->ChannelStop(3, -1); }));
  for (uint32_t k = 0; k < CProfileUtility::kNodes; ++k) EXPECT_EQ(p.Node(k)->count, 0u) << k;
  EXPECT_TRUE(rig.DoAndWait([&] { w.ad->ChannelStart(3); }));
  EXPECT_TRUE(w.AllHome());
}

// A small face is cut from the raw frame with the defect correction the
// pipe holds; 0x1913 = 0 turns that off.
TEST_F(AttnDcnTest, ASmallFaceIsCutFromTheRawFrame) {
  Make();
  Property(0x1908, 1);
  w.Frame(0, 2, kSmallFace);
  EXPECT_EQ(w.vis.lastIn.width, 1104u);
  EXPECT_EQ(w.vis.lastIn.height, 1312u);
  uint32_t const r = CIspOperationVisPipeWendo::kRecord;
  EXPECT_EQ(Read<uint32_t>(w.vis.last.bytes, r + 64) & 1, 1u);
  EXPECT_EQ(Read<uint32_t>(w.vis.last.bytes, r + 76), 0xD0u);
  EXPECT_EQ(w.ad->Control().cropFormat, 5u);
  Property(0x1913, 0);
  w.Frame(0, 4, kSmallFace);
  EXPECT_EQ(Read<uint32_t>(w.vis.last.bytes, r + 64) & 1, 0u);
  ASSERT_EQ(w.sink->got.size(), 2u);
  // Engaged by the first frame: the eyes network is skipped from then on.
  EXPECT_EQ(w.ad->Control().engaged, 1u);
  EXPECT_EQ(w.sink->Status(1), 1u | 2u | 8u);
  EXPECT_TRUE(w.AllHome());
}

// Program 2's reply comes after program 3's: post-processing waits for
// the second, and the result is the same.
TEST_F(AttnDcnTest, TheTwoCompletionsMayComeInEitherOrder) {
  Make();
  Property(0x1908, 1);
  size_t const before = rig.peer->Requests().size();
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 4000);
  w.Frame(0, 8, kLargeFace, 0x0400, 4, nullptr, nullptr, 2);
  ASSERT_EQ(rig.peer->Requests().size(), before + 2);
  EXPECT_TRUE(w.sink->got.empty());  // program 2 still out
  rig.Step(8);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->Status(0), 9u);
  EXPECT_TRUE(w.AllHome());
}

// The accelerator lost mid-frame: one of the two calls gets no answer.
// The frame waits for it 200 ms, then leaves without a verdict (0x800)
// with its line, and gives its context back; the next frame is called
// and answered as ever.
TEST_F(AttnDcnTest, AFrameWhoseCallIsNotAnsweredLeavesWithoutAVerdict) {
  Make();
  Property(0x1908, 1);
  rig.peer->Inject(ProgramPeer::Fault::kDrop);
  w.Frame(0, 8, kLargeFace, 0x0400, 4, nullptr, nullptr, 2);
  EXPECT_EQ(w.ad->ContextsOut(), 1);
  rig.Step(190);
  EXPECT_TRUE(w.sink->got.empty());
  rig.Step(20);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->Status(0), 8u | 0x800u);
  EXPECT_TRUE(Logged("AD: fr 8: network got no answer\n"));
  EXPECT_EQ(w.ad->ContextsOut(), 0);
  EXPECT_TRUE(w.AllHome());
  Frame(0, 10);
  ASSERT_EQ(w.sink->got.size(), 2u);
  EXPECT_EQ(w.sink->Status(1), 9u);
  EXPECT_TRUE(w.AllHome());
}

// Which network a frame runs, by board and face.
struct BoardCase {
  uint32_t board;
  bool face;
  size_t attention, occlusion;
  uint64_t status;
};

void PrintTo(BoardCase const& c, std::ostream* os) { *os << "board " << c.board << (c.face ? " face" : " no face"); }

class AttnBoards : public ::testing::TestWithParam<BoardCase> {
 protected:
  AttnBoards() : h(true, AttnWorld::Counts()), rig(h), w(h, rig) {}
  yomble::testing::KernelHarness h;
  Rig rig;
  AttnWorld w;
};

TEST_P(AttnBoards, OcclusionBoardsRunProgramEightOnFramesWithoutAFace) {
  BoardCase const& c = GetParam();
  w.Make(c.board);
  w.Property(0x1908, 1);
  w.Frame(0, 2, c.face ? kLargeFace : kNoFace);
  EXPECT_EQ(w.Calls(2), c.attention);
  EXPECT_EQ(w.Calls(8), c.occlusion);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->Status(0), c.status);
  if (c.occlusion) {
    // 768 of the 1024 cells covered: score 0.75, above 0.5, occluded; no
    // face and a covered camera: engagement 1 | 0x40, feedback code 0x40.
    uint8_t const* a = w.sink->Attn(0);
    EXPECT_FLOAT_EQ(Read<float>(a, 1196), 0.75f);
    EXPECT_EQ(Read<uint16_t>(a, 2) & 4, 4u);
    EXPECT_EQ(Read<uint32_t>(a, 8), 0x41u);
    EXPECT_EQ(Read<uint32_t>(a, 1068), 0x40u);
    EXPECT_EQ(std::memcmp(a + 1244, "ODV1", 4), 0);
  }
  EXPECT_TRUE(w.AllHome());
}

INSTANTIATE_TEST_SUITE_P(Boards, AttnBoards,
                         ::testing::Values(BoardCase{80, true, 1, 0, 9},  // a face goes to attention everywhere
                                           BoardCase{80, false, 0, 1, 8 | 0x1000 | 0x10000},
                                           BoardCase{170, false, 0, 1, 8 | 0x1000 | 0x10000},
                                           // Other boards: attention, and no face to crop.
                                           BoardCase{172, false, 0, 0, 8 | 0x400 | 0x1000}),
                         [](::testing::TestParamInfo<BoardCase> const& i) {
                           return "Board" + std::to_string(i.param.board) + (i.param.face ? "Face" : "NoFace");
                         });

// The performance test skips the eyes network on odd frames but still
// writes the block (skipped, bit 5); fake output reports engagement.
TEST_F(AttnDcnTest, PerformanceTestAndFakeOutput) {
  Make();
  Property(0x1908, 1);
  Property(0x190c, 1);  // a flow that does not stop once engaged
  Property(0x1906, 1);
  Frame(0, 3);
  Frame(0, 4);
  EXPECT_EQ(w.Calls(2), 1u);
  EXPECT_EQ(w.Calls(3), 2u);
  ASSERT_EQ(w.sink->got.size(), 2u);
  EXPECT_EQ(w.sink->Status(0), 1u | 2u | 8u);
  EXPECT_EQ(Read<uint16_t>(Attn(0), 2) & 0x20, 0x20u);
  EXPECT_EQ(w.sink->Status(1), 9u);
  EXPECT_EQ(Read<uint16_t>(Attn(1), 2) & 0x20, 0u);
  Property(0x1906, 0);
  Property(0x1907, 1);
  Frame(0, 6);
  ASSERT_EQ(w.sink->got.size(), 3u);
  EXPECT_EQ(Read<uint16_t>(Attn(2), 2) & 2, 2u);  // engaged
  EXPECT_EQ(Read<uint32_t>(Attn(2), 8), 0u);
  EXPECT_FLOAT_EQ(Read<float>(Attn(2), 16), 0.99f);
  EXPECT_EQ(w.ad->Control().engaged, 1u);
  EXPECT_EQ(w.Calls(2), 2u);
  // On flow 0 (which clears the engagement) the frame after an engaged one
  // skips the eyes network while it has no bracket.
  Property(0x190c, 0);
  EXPECT_EQ(w.ad->Control().engaged, 0u);
  Frame(0, 8);
  Frame(0, 10);
  EXPECT_EQ(w.Calls(2), 3u);
  EXPECT_EQ(w.sink->Status(4), 1u | 2u | 8u);
  w.bracket = 1;
  Frame(0, 12);
  EXPECT_EQ(w.Calls(2), 4u);
  EXPECT_TRUE(w.AllHome());
}

// A depth frame with a valid biometric node fills the biometric image
// (a plane larger than the image is cut to it); the next infrared frame
// names it.
TEST_F(AttnDcnTest, DepthFramesFillTheBiometricImage) {
  Make();
  Property(0x1908, 1);
  auto bio = [](uint8_t* m, uint8_t*) {
    m[kAt44 + 448] = 1;
    uint16_t const mode = 1;
    std::memcpy(m + kAt44 + 76, &mode, 2);
  };
  w.Frame(1, 5, kLargeFace, 0x0400, 4, w.largeImage, bio);
  EXPECT_EQ(w.ad->BiometricFrame(), 5);
  EXPECT_TRUE(w.sink->got.empty());  // depth frames do not go on
  Frame(0, 6);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(Read<uint32_t>(Attn(0), 1084), 5u);
  // Without the node's valid byte, nothing is taken.
  w.Frame(1, 7, kLargeFace);
  EXPECT_EQ(w.ad->BiometricFrame(), 5);
  // Use of biometric frames off.
  Property(0x1911, 0);
  w.Frame(1, 9, kLargeFace, 0x0400, 4, nullptr, bio);
  EXPECT_EQ(w.ad->BiometricFrame(), 5);
  EXPECT_TRUE(w.AllHome());
}

// What the filter cannot take: each a clear line or status, no crash,
// every buffer home.
TEST_F(AttnDcnTest, MalformedFramesAndProperties) {
  Make();
  Property(0x1908, 1);
  struct Case {
    char const* name;
    unsigned count;
    CBufferPoolStatic* image;
    std::function<void(uint8_t*, uint8_t*)> spoil;
    char const* line;
    bool out;
    uint64_t status;
  } const cases[] = {
      {"three buffers", 3, nullptr, nullptr, "AD frSkip: invalid input buffers\n", false, 0},
      {"node 40 absent", 4, nullptr, [](uint8_t* m, uint8_t*) { std::memset(m + 20 + 4 * 40, 0, 4); },
       "AD: meta data not enabled\n", true, 0},
      {"node 40 past the block", 4, nullptr,
       [](uint8_t* m, uint8_t*) {
         uint32_t const at = kMetaSize - 100;
         std::memcpy(m + 20 + 4 * 40, &at, 4);
       },
       "AD: meta data not enabled\n", true, 0},
      {"an image too short for the crop", 4, w.shortImage, nullptr, "too small for the crop", true, 8 | 0x400},
      {"a face without orientation", 4, nullptr,
       [](uint8_t* m, uint8_t*) {
         uint32_t const selected = 1;
         std::memcpy(m + kAt35 + 8, &selected, 4);
       },
       "Attention: post-processing failed!\n", true, 8 | 0x800},
  };
  size_t outs = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    w.Frame(0, 10, kLargeFace, 0x0400, c.count, c.image, c.spoil);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
    if (c.out) {
      ++outs;
      ASSERT_EQ(w.sink->got.size(), outs);
      if (c.status) {
        EXPECT_EQ(w.sink->Status(outs - 1), c.status);
      }
    } else {
      EXPECT_EQ(w.sink->got.size(), outs);
    }
    EXPECT_TRUE(w.AllHome());
  }
  // Properties: a short record, another channel, unknown ids.
  auto send = [&](uint64_t channel, uint32_t length) {
    sCIOObjectCmd r;
    EXPECT_TRUE(rig.DoAndWait([&] {
      uint8_t rec[20] = {};
      uint32_t const words[3] = {1, 0x1906, 1};
      std::memcpy(rec, &channel, 8);
      std::memcpy(rec + 8, words, 12);
      CIOObject::CmdBuild(&r, 0, 1, length);
      std::memcpy(r.msg.cmd.args, rec, length < sizeof rec ? length : sizeof rec);
      w.ad->Cmd(&r, -1);
    }));
  };
  send(3, 12);  // too short
  send(2, 20);  // another channel
  EXPECT_TRUE(rig.DoAndWait([&] {
    w.ad->PropertyWrite(3, 0x18ff, 1);
    w.ad->PropertyWrite(3, 0x1903, 7);
  }));
  EXPECT_EQ(w.ad->Control().performanceTest, 0u);
  EXPECT_TRUE(Logged("property record of 12 bytes"));
  EXPECT_TRUE(Logged("DCN Propertywrite only for ch. 3 (0 as well for historial reasons\n"));
  // Wrong pins and channels are released.
  EXPECT_TRUE(w.AllHome());
}

// A call the peer refuses ends the frame at once with 0x800; a frame that
// finds every context out goes on with status 4; channel stop reaps the
// contexts whose completions never came, each once the client has said
// that its calls got no answer.
TEST_F(AttnDcnTest, RefusedCallsFullContextsAndChannelStop) {
  Make();
  Property(0x1908, 1);
  for (int k = 0; k < 8; ++k) rig.peer->Inject(ProgramPeer::Fault::kDrop);
  for (uint32_t f = 0; f < 4; ++f) w.Frame(0, 20 + f, kLargeFace, 0x0400, 4, nullptr, nullptr, 2);
  EXPECT_EQ(w.ad->ContextsOut(), 4);
  Frame(0, 30);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->Status(0), 4u);
  EXPECT_TRUE(Logged("AD frSkip: proc. context not avail. 4\n"));
  EXPECT_TRUE(rig.DoAndWait([&] { w.ad->ChannelStop(3, -1); }, 1000));
  rig.Step(2);
  EXPECT_TRUE(Logged("AD Outstanding Ctx 0"));
  // Each context's message is the client's word that its calls got no
  // answer in 200 ms, taken by the stop one context after another: calls
  // and completions differ until the last.
  for (char const* line : {"AD aneReq send 8 rsvd 2\n", "AD aneReq send 8 rsvd 4\n", "AD aneReq send 8 rsvd 6\n"})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_FALSE(Logged("AD aneReq send 8 rsvd 8")) << rig.Log();
  EXPECT_EQ(w.ad->ContextsOut(), 0);
  EXPECT_TRUE(w.AllHome());
  // A channel started again counts its calls and completions afresh.
  EXPECT_TRUE(rig.DoAndWait([&] { w.ad->ChannelStart(3); }));
  EXPECT_EQ(w.ad->CallsSent(), 0u);
  EXPECT_EQ(w.ad->Completions(), 0u);
  // A vision pipe that fails: the crop fails, the frame goes out with 0x400.
  w.vis.fail = true;
  Frame(0, 40);
  ASSERT_EQ(w.sink->got.size(), 2u);
  EXPECT_EQ(w.sink->Status(1), 8u | 0x400u);
  EXPECT_TRUE(w.AllHome());
}

// A channel stop takes each outstanding context's message from
// "PostProcPipe" before it reaps the context, waiting for it: completions
// 100 ticks late hold the stop that long and are taken by it, not dropped,
// and the frame does not go on. Calls and completions then agree, so the
// calls-and-completions warning is not said; a channel started again runs
// the next frame in the same context to its own end.
TEST_F(AttnDcnTest, AChannelStopTakesEachOutstandingContextsMessage) {
  Make();
  Property(0x1908, 1);
  for (int k = 0; k < 2; ++k) rig.peer->Inject(ProgramPeer::Fault::kDelay, 100000);
  Frame(0, 8);
  ASSERT_EQ(w.ad->ContextsOut(), 1);
  EXPECT_TRUE(w.sink->got.empty());
  uint32_t const dropped = w.ad->CompletionsDropped();
  auto const stopped = std::make_shared<bool>(false);
  EXPECT_FALSE(rig.DoAndWait([&, stopped] {
    w.ad->ChannelStop(3, -1);
    *stopped = true;
  }, 80));
  EXPECT_EQ(w.ad->ContextsOut(), 1);
  rig.Step(40);
  EXPECT_TRUE(*stopped);
  EXPECT_TRUE(Logged("AD Outstanding Ctx 0"));
  EXPECT_FALSE(Logged("AD aneReq")) << rig.Log();
  EXPECT_FALSE(Logged("all context should be released on ChannelStop")) << rig.Log();
  EXPECT_EQ(w.ad->CompletionsDropped(), dropped);
  EXPECT_EQ(w.ad->ContextsOut(), 0);
  EXPECT_TRUE(w.AllHome());
  rig.Step(20);
  EXPECT_TRUE(w.sink->got.empty());
  EXPECT_TRUE(rig.DoAndWait([&] { w.ad->ChannelStart(3); }));
  Frame(0, 9);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->Status(0), 1u | 8u);
  EXPECT_TRUE(w.AllHome());
}

// The occlusion road's failures reach their status bits: an image too
// short for the occlusion crop (0x20000), a call of an unloaded program
// (0x40000; attention's 0x800).
TEST_F(AttnDcnTest, ScriptedFaultsReachTheirStatusBits) {
  Make(80);
  Property(0x1908, 1);
  w.Frame(0, 2, kNoFace, 0x0400, 4, w.shortImage);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->Status(0), 8u | 0x1000u | 0x20000u);
  EXPECT_TRUE(Logged("OD: Pre-processing failed, Skip OD\n"));
  EXPECT_TRUE(rig.DoAndWait([&] {
    CNuvoClient::instance->UnloadProgram(kTagAttention, 0, 8);
    CNuvoClient::instance->UnloadProgram(kTagAttention, 0, 3);
  }, 80));
  rig.Step(4);
  w.Frame(0, 4, kNoFace);
  w.Frame(0, 6, kLargeFace);
  ASSERT_EQ(w.sink->got.size(), 3u);
  EXPECT_EQ(w.sink->Status(1), 8u | 0x1000u | 0x40000u);
  EXPECT_EQ(w.sink->Status(2), 8u | 0x800u);
  EXPECT_EQ(w.ad->ContextsOut(), 0);
  EXPECT_TRUE(w.AllHome());
}

// The biometric image feeds the user feedback: a depth plane of 400 mm
// (samples 400 << 3) inside the face box gives the distance 400 in the
// feedback state of the next infrared frame's node 40.
TEST_F(AttnDcnTest, TheBiometricImageGivesTheFeedbacksDistance) {
  Make();
  Property(0x1908, 1);
  auto bio = [](uint8_t* m, uint8_t*) { m[kAt44 + 448] = 1; };
  w.Frame(1, 5, kLargeFace, 400 << 3, 4, nullptr, bio);
  w.Frame(0, 6, kLargeFace, 400 << 3);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_FLOAT_EQ(Read<float>(Attn(0), 1096), 400.0f);
  EXPECT_TRUE(w.AllHome());
}

// The feedback codes, worked by hand: a face turned to pose 10 (past 5)
// asks to turn the head (0x400); one at z 700 (past 600) is too far (4);
// a depth image at 150 mm inside the face box is too close (2).
TEST_F(AttnDcnTest, FeedbackCodes) {
  Make();
  Property(0x1908, 1);
  Property(0x190c, 1);  // no stop once engaged
  FaceBox turned = kLargeFace, far = kLargeFace;
  turned.pose0 = 10.0f;
  far.z = 700.0f;
  w.Frame(0, 2, turned);
  w.Frame(0, 4, far);
  Property(0x190c, 0);  // biometric frames on flow 0
  auto bio = [](uint8_t* m, uint8_t*) { m[kAt44 + 448] = 1; };
  w.Frame(1, 5, kLargeFace, 150 << 3, 4, nullptr, bio);
  w.Frame(0, 6, kLargeFace, 150 << 3);
  ASSERT_EQ(w.sink->got.size(), 3u);
  EXPECT_EQ(Read<uint32_t>(Attn(0), 1068), 0x400u);
  EXPECT_EQ(Read<uint32_t>(Attn(0), 8) & 8, 8u);  // pose out of range
  EXPECT_EQ(Read<uint32_t>(Attn(1), 1068), 4u);
  EXPECT_EQ(Read<uint32_t>(Attn(1), 8) & 4, 4u);
  EXPECT_EQ(Read<uint32_t>(Attn(2), 1068), 2u);
  EXPECT_FLOAT_EQ(Read<float>(Attn(2), 1096), 150.0f);
  EXPECT_TRUE(w.AllHome());
}

// Shared memory for the test's length: blocks of the C heap.
struct SharedHeap {
  SharedHeap() { CameraSetSharedMemory(&Alloc, &Free); }
  ~SharedHeap() { CameraSetSharedMemory(nullptr, nullptr); }
  static void* Alloc(unsigned long bytes, uint32_t, CObject*, char const*) {
    return std::aligned_alloc(64, (bytes + 63) & ~63ul);
  }
  static void Free(void* memory, uint32_t) { std::free(memory); }
};

// 0x1930: three rounds of the vision pipe on its own, each taking the pipe
// up twice on shared memory of its own and resizing one 512 x 512 one-byte
// image into another at scale 1; the frames' pipe is taken up again after,
// and a frame still crops. Without shared memory, or with a failing pipe,
// each round logs why and the test still ends.
TEST_F(AttnDcnTest, TheVisionPipeSelfTestRunsThreeRoundsOnItsOwnBuffers) {
  Make();
  Property(0x1908, 1);
  struct Case {
    bool shared, fail;
    int runs, acquired, releases;
    char const* logged;
  } const cases[] = {
      {false, false, 0, 1, 0, "vision-pipe test round 2: no pipe"},
      {true, false, 3, 7, 6, nullptr},
      {true, true, 3, 7, 6, "vision-pipe test round 2: the resize failed"},
  };
  for (Case const& c : cases) {
    std::unique_ptr<SharedHeap> heap(c.shared ? new SharedHeap : nullptr);
    w.vis.fail = c.fail;
    int const acquired = w.vis.acquired, releases = w.vis.releases, runs = w.vis.runs;
    w.vis.lastIn = w.vis.lastOut = {};
    Property(0x1930, 0);
    EXPECT_TRUE(Logged("Vispipe Operation starts\n"));
    EXPECT_TRUE(Logged("Vispipe Operation ends\n"));
    EXPECT_EQ(w.vis.runs - runs, c.runs);
    EXPECT_EQ(w.vis.acquired - acquired, c.acquired);  // two a round and the frames' pipe again
    EXPECT_EQ(w.vis.releases - releases, c.releases);
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
      continue;
    }
    for (sCIspBufferPlane const& p : {w.vis.lastIn, w.vis.lastOut}) {
      EXPECT_EQ(p.width, 512u);
      EXPECT_EQ(p.height, 512u);
      EXPECT_EQ(p.stride, 512u);
      EXPECT_EQ(p.format, 71u);
    }
    EXPECT_NE(w.vis.lastIn.address, w.vis.lastOut.address);
    uint32_t const r = CIspOperationVisPipeWendo::kRecord;
    EXPECT_EQ(Read<uint32_t>(w.vis.last.bytes, r + 20), 512u);      // output width
    EXPECT_EQ(Read<uint32_t>(w.vis.last.bytes, r + 24), 512u);      // output height
    EXPECT_EQ(Read<uint32_t>(w.vis.last.bytes, r + 36), 0x10000u);  // step 1.0
  }
  w.vis.fail = false;
  Frame(0, 2, kLargeFace);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.vis.lastOut.width, 128u);
  EXPECT_TRUE(w.AllHome());
}

// 0x18b2 takes the dummy result from the host's test-value file: its
// sections replace the result's scores and landmarks and report
// engagement; a file over 1024 bytes, or none, is refused.
TEST_F(AttnDcnTest, TheDummyResultFromTheTestValueFile) {
  Make();
  CRPCClient rpc;
  CDebugUtility* debug = nullptr;
  camera::fakes::ClearFiles();
  EXPECT_TRUE(rig.DoAndWait([&] {
    debug = new CDebugUtility("DebugUtil", nullptr);
    CRPCClient::instance = &rpc;
  }));
  Property(0x1908, 1);
  Property(0x190c, 1);
  Property(0x18b2, 0);
  EXPECT_EQ(w.ad->Control().dummyValid, 0u);
  EXPECT_TRUE(Logged("Fail:Check if dummy result file is in device, or its format is correct\n"));
  camera::fakes::SetFile("fdad_test_values.txt",
                         "// ATTENTION\n0.8\n// LANDMARK\n0.25 0.5 1\n2 2 1\n3 3 1\n4 4 1\n5 5 1\n6 6 1\n7 7 1\n");
  Property(0x18b2, 0);
  EXPECT_EQ(w.ad->Control().dummyValid, 1u);
  Frame(0, 2);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(Read<uint16_t>(Attn(0), 2) & 2, 2u);  // engaged
  EXPECT_FLOAT_EQ(Read<float>(Attn(0), 16), 0.8f);
  EXPECT_FLOAT_EQ(Read<float>(Attn(0), 628), 0.25f);
  EXPECT_FLOAT_EQ(Read<float>(Attn(0), 632), 0.5f);
  camera::fakes::SetFile("fdad_test_values.txt", std::string(1025, '\n'));
  Property(0x18b2, 0);
  EXPECT_EQ(w.ad->Control().dummyValid, 0u);
  EXPECT_TRUE(Logged("fdad_test_values.txt of 1025 bytes refused (at most 1024)"));
  EXPECT_TRUE(rig.DoAndWait([&] {
    delete debug;
    CRPCClient::instance = nullptr;
  }));
  camera::fakes::ClearFiles();
  EXPECT_TRUE(w.AllHome());
}

// The link going down releases everything; the next frame sets it up again.
TEST_F(AttnDcnTest, ALinkLossReleasesAndTheNextFrameSetsUpAgain) {
  Make();
  Property(0x1908, 1);
  ASSERT_TRUE(w.ad->Initialised());
  EXPECT_TRUE(rig.DoAndWait([&] { w.ad->PropertyWrite(3, 0x18b4, 0); }));
  EXPECT_FALSE(w.ad->Initialised());
  EXPECT_GE(w.vis.releases, 1);
  Frame(0, 2);
  EXPECT_TRUE(w.ad->Initialised());
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->Status(0), 9u);
  // Bypass: frames go back untouched.
  Property(0x18b0, 0x80);
  Frame(0, 4);
  EXPECT_EQ(w.sink->got.size(), 1u);
  EXPECT_TRUE(w.AllHome());
}

}  // namespace
