// The AI-camera filter over the client and the program server's stand-in:
// frames through programs 4 to 7 into the host block, the schedule, a late
// network completion, frames after a link loss, properties and messages the
// filter cannot take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/debug_utility.h"
#include "camera/roi_service.h"
#include "camera/rpc_client.h"
#include "capture.h"
#include "yomble/logger.h"
#include "zeraz_world.h"

namespace {

using camera::fakes::Recorder;
using namespace zerazworld;

template <typename T>
T At(std::vector<uint8_t> const& v, uint32_t off) {
  T x;
  std::memcpy(&x, v.data() + off, sizeof x);
  return x;
}

class ZerazTest : public ::testing::Test {
 protected:
  ZerazTest() : h(true, ZerazWorld::Counts()), rig(h), w(h, rig) { Recorder::Instance().Reset(); }
  ~ZerazTest() override { Recorder::Instance().Reset(); }

  yomble::testing::KernelHarness h;
  Rig rig;
  ZerazWorld w;
};

// The host's files through the back channel's stand-in, empty at the start
// and at the end of each test.
class ZerazHostFiles : public ZerazTest {
 protected:
  ZerazHostFiles() : before(CRPCClient::instance) {
    CRPCClient::instance = reinterpret_cast<CRPCClient*>(rpc);
    camera::fakes::ClearFiles();
  }
  ~ZerazHostFiles() override {
    camera::fakes::ClearFiles();
    CRPCClient::instance = before;
  }
  CRPCClient* const before;
  alignas(8) uint8_t rpc[64] = {};
};

// 0x1B0C sets up programs 4 to 7; frame 0 runs the detector (program 4),
// the exemplar network on the new track's template (program 5, batch of
// one) and the attribute network (program 7); the block carries the object
// at (158.54, 78.54) of the detector's 597 x 447 image scaled by 3.2161.
TEST_F(ZerazTest, FramesThroughTheNetworksIntoTheHostBlock) {
  w.Make();
  w.Property(0x1B14, 1);
  w.Property(0x1B0C, 1, 2000);
  ASSERT_TRUE(w.ai->Ready());
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(w.ai->Model(k).id, (4u + k) | 0x20000u);
  w.Frame(5, 4, 600);
  ASSERT_EQ(w.sink->got.size(), 1u);
  auto const& g = w.sink->got[0];
  EXPECT_EQ(g.frame, 5u);
  EXPECT_EQ(g.width, 1920u);
  EXPECT_EQ(g.height, 1080u);
  EXPECT_EQ(g.count, 1u);
  EXPECT_EQ(At<uint32_t>(g.block, 0), 0x10080000u);
  EXPECT_EQ(At<uint32_t>(g.block, 24), 1u);
  EXPECT_EQ(At<int32_t>(g.block, 52), 509);  // 158.54 x 3.2161
  EXPECT_EQ(At<int32_t>(g.block, 56), 252);
  EXPECT_EQ(At<uint32_t>(g.block, 52 + 100), 1u);  // the track's identifier
  EXPECT_EQ(g.block[6840], 3);                     // det, trk, attr
  ASSERT_EQ(w.Calls(4).size(), 1u);
  EXPECT_EQ(w.Calls(4)[0].tag, CAICamProcAnfd1::kTag);
  EXPECT_EQ(w.Calls(4)[0].frameContext, 5u);
  EXPECT_EQ(w.Calls(5).size(), 1u);
  EXPECT_EQ(w.Calls(6).size(), 0u);
  EXPECT_EQ(w.Calls(7).size(), 1u);
  EXPECT_TRUE(w.AllHome());
  // Frame 6: no detector; the track searched (program 6), still one object.
  w.Frame(6, 4, 600);
  ASSERT_EQ(w.sink->got.size(), 2u);
  EXPECT_EQ(w.sink->got[1].count, 1u);
  EXPECT_EQ(w.Calls(4).size(), 1u);
  EXPECT_EQ(w.Calls(6).size(), 1u);
  EXPECT_EQ(w.sink->got[1].block[6840], 2);  // trk, attr
  EXPECT_TRUE(w.AllHome());
}

// The stages' profiler: the set-up times its network set-up and its IPC
// block once; frame 5 (detector, a new track, attributes) counts every
// stage once, the detector's node its time from call to completion, frame
// 6 (no detector) the tracker's and the attributes' again; 0x1B0A and a
// channel stop clear every node.
// The block the filter wrote reaches the host marked for cleaning from the
// data cache (its pool is cacheable).
TEST_F(ZerazTest, TheHostBlockGoesOutMarkedForCleaning) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Frame(1, 4, 600);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_TRUE(w.sink->got[0].cleanPending);
  EXPECT_TRUE(w.AllHome());
}

TEST_F(ZerazTest, TheProfilerCountsEachStageAFrameRanAndIsClearedOnRequest) {
  w.Make();
  w.Property(0x1B14, 1);
  w.Property(0x1B0C, 1, 2000);
  ASSERT_TRUE(w.ai->Ready());
  CProfileUtility const& p = w.ai->Profiler();
  auto count = [&p](uint32_t node) { return p.Node(node)->count; };
  EXPECT_EQ(count(3), 1u);
  EXPECT_STREQ(p.Node(3)->name, "NetInit");
  EXPECT_EQ(count(2), 1u);
  EXPECT_STREQ(p.Node(2)->name, "IpcMalloc");
  struct Node {
    uint32_t node;
    char const* name;
    uint32_t afterFrame5, afterFrame6;
  } const nodes[] = {
      {0, "DetPre", 1, 1},   {4, "CVPipeOp", 1, 1},  {6, "SSD Net Full", 1, 1}, {7, "Det Post", 1, 1},
      {8, "TrkPre", 1, 2},   {9, "TrkCrop", 1, 2},   {10, "TrkNet", 1, 2},      {11, "TrkPost", 1, 2},
      {12, "AttrNet", 1, 2}, {13, "AttrPre", 1, 2},  {14, "AttrCrop", 1, 2},    {15, "AttrPost", 1, 2},
      {17, "MetaWrite", 1, 2}, {16, "", 0, 0},
  };
  // The detector answers 7 ms after its call, its reply reaching the
  // client at the tick after: its node holds those 8 ticks.
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 7000);
  w.Frame(5, 4, 600);
  for (Node const& n : nodes) {
    EXPECT_EQ(count(n.node), n.afterFrame5) << n.node;
    EXPECT_STREQ(p.Node(n.node)->name, n.name) << n.node;
  }
  EXPECT_EQ(p.Node(6)->accumulated, 8u);
  w.Frame(6, 4, 600);
  for (Node const& n : nodes) EXPECT_EQ(count(n.node), n.afterFrame6) << n.node;
  ASSERT_EQ(w.sink->got.size(), 2u);
  w.Property(0x1B0A, 0);
  for (uint32_t k = 0; k < CProfileUtility::kNodes; ++k) EXPECT_EQ(count(k), 0u) << k;
  // A frame, then the channel's stop clears them too.
  w.Frame(7, 4, 600);
  EXPECT_GT(count(17), 0u);
  h.Do([&] { w.ai->ChannelStop(0, -1); });
  h.Tick(50);
  for (uint32_t k = 0; k < CProfileUtility::kNodes; ++k) EXPECT_EQ(count(k), 0u) << k;
  h.Do([&] { EXPECT_EQ(w.ai->ChannelStart(0), 0u); });
  h.Tick(50);
}

// Settled here: a completion later than 1000 ticks sends error
// notification 10, drops the frame and marks the resources down; the next
// frame sets them up again. No assertion.
TEST_F(ZerazTest, ALateCompletionDropsTheFrameAndTheNextFrameSetsUpAgain) {
  w.Make();
  w.Property(0x1B0F, 1);
  w.Property(0x1B0C, 1, 2000);
  ASSERT_TRUE(w.ai->Ready());
  CRPCClient* const before = CRPCClient::instance;
  static uint8_t rpc[64];
  CRPCClient::instance = reinterpret_cast<CRPCClient*>(rpc);
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 3000000);
  w.Frame(1, 4, 1300);
  EXPECT_EQ(w.ai->Timeouts(), 1u);
  EXPECT_FALSE(w.ai->Ready());
  EXPECT_TRUE(w.sink->got.empty());
  EXPECT_TRUE(w.AllHome());
  EXPECT_EQ(Recorder::Instance().Count("ErrorNotification"), 1u);
  EXPECT_NE(rig.Log().find("detNet timeout 1"), std::string::npos);
  EXPECT_FALSE(gCLoggerAsserted);
  w.Frame(2, 4, 2500);
  EXPECT_TRUE(w.ai->Ready());
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_EQ(w.sink->got[0].frame, 2u);
  EXPECT_TRUE(w.AllHome());
  // The accelerator may still write into the arena of the late call: it is
  // kept until the late completion comes (3 s after the call), and freed
  // by the next frame.
  EXPECT_TRUE(w.ai->HoldsLateArena());
  rig.Step(2000);
  w.Frame(3, 4, 600);
  EXPECT_FALSE(w.ai->HoldsLateArena());
  EXPECT_EQ(w.sink->got.size(), 2u);
  EXPECT_TRUE(w.AllHome());
  CRPCClient::instance = before;
}

// A network answered 150 ms after its call is waited for (the filter
// waits up to 1000 ticks, the client 200 ms); one not answered in time is
// named by its stage: the tracker's exemplar (program 5), its search
// (program 6) and the attributes (program 7).
struct StageCase {
  char const* name;
  std::vector<ProgramPeer::Fault> faults;  // for the frame's replies in order
  uint32_t value;                          // of the last fault
  bool second;                             // on the second frame (no detector)
  char const* line;
};
StageCase const kStageCases[] = {
    {"LateDetector", {ProgramPeer::Fault::kDelay}, 150000, false, nullptr},
    {"LateExemplar", {ProgramPeer::Fault::kNone, ProgramPeer::Fault::kDelay}, 150000, false, nullptr},
    {"ExemplarLost", {ProgramPeer::Fault::kNone, ProgramPeer::Fault::kDrop}, 0, false, "trkNet timeout Ex 1"},
    {"AttributesLost", {ProgramPeer::Fault::kNone, ProgramPeer::Fault::kNone, ProgramPeer::Fault::kDrop}, 0, false,
     "attrNet timeout Ex 1"},
    {"SearchLost", {ProgramPeer::Fault::kDrop}, 0, true, "trkNet timeout xcorr 2"},
};
class ZerazStageWait : public ZerazTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(ZerazStageWait, EachStageWaitsForItsNetworkAndNamesTheOneNotAnswered) {
  StageCase const& c = GetParam();
  w.Make();
  w.Property(0x1B14, 1);
  w.Property(0x1B0C, 1, 2000);
  ASSERT_TRUE(w.ai->Ready());
  if (c.second) w.Frame(1, 4, 600);
  yomble::testing::Clear();
  for (size_t k = 0; k < c.faults.size(); ++k) rig.peer->Inject(c.faults[k], k + 1 == c.faults.size() ? c.value : 0);
  w.Frame(c.second ? 2 : 1, 4, 600);
  if (c.line) {
    EXPECT_NE(rig.Log().find(c.line), std::string::npos) << rig.Log();
    EXPECT_EQ(w.ai->Timeouts(), 1u);
  } else {
    EXPECT_EQ(w.ai->Timeouts(), 0u);
    EXPECT_EQ(w.sink->got.size(), c.second ? 2u : 1u);
  }
  EXPECT_TRUE(w.AllHome());
}

INSTANTIATE_TEST_SUITE_P(Stages, ZerazStageWait, ::testing::ValuesIn(kStageCases),
                         [](auto const& info) { return std::string(info.param.name); });

// 0x1B05 = 1: the next frame the detector runs on sends its input to the
// host and counts the dumps down; until then every frame's six pyramid
// planes go too, named by the frames' count, the level and the plane's
// stride. The detector runs on frame 1 and again on the sixth.
TEST_F(ZerazHostFiles, SaveInputCountDumpsThePyramidsOfTheNextFrames) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B05, 1);
  for (uint32_t f = 1; f <= 3; ++f) w.Frame(f, 4, 600);
  EXPECT_EQ(w.ai->ReceivedFrames(), 3u);
  std::string const* det = camera::fakes::File("anfd/fr000001-det-input.argb");
  ASSERT_NE(det, nullptr);
  EXPECT_EQ(det->size(), 2432u * 448u);
  struct File {
    char const* name;
    size_t size;
  } const files[] = {
      {"anfd/fr000001-Y0-s320.raw", 320 * 240}, {"anfd/fr000001-Y1-s160.raw", 160 * 120},
      {"anfd/fr000001-Y2-s80.raw", 80 * 60},    {"anfd/fr000001-C0-s320.raw", 320 * 120},
      {"anfd/fr000001-C1-s160.raw", 160 * 60},  {"anfd/fr000001-C2-s80.raw", 80 * 30},
  };
  for (File const& f : files) {
    std::string const* got = camera::fakes::File(f.name);
    ASSERT_NE(got, nullptr) << f.name;
    EXPECT_EQ(got->size(), f.size) << f.name;
  }
  // The count ran out with the first frame.
  EXPECT_EQ(camera::fakes::File("anfd/fr000002-Y0-s320.raw"), nullptr);
  EXPECT_EQ(camera::fakes::File("anfd/fr000002-det-input.argb"), nullptr);
  EXPECT_EQ(w.sink->got.size(), 3u);
  EXPECT_TRUE(w.AllHome());
}

// A 4:3 frame (640 x 480, aspect 1.3333 at least 597 / 448) fills the
// detector's input across its width: level 0 (320 x 240) is stepped by
// 320 / 597 (8782 / 16384) per input pixel, so input column 448 takes
// level column 240 and column 596 column 319 (stepped by the height, 240 /
// 448, column 448 would take 239).
TEST_F(ZerazHostFiles, TheDetectorInputOfAFourByThreeFrameSpansItsWidth) {
  w.Make();
  w.columnRamp = true;
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B05, 1);
  w.Frame(1, 4, 600);
  std::string const* det = camera::fakes::File("anfd/fr000001-det-input.argb");
  ASSERT_NE(det, nullptr);
  ASSERT_EQ(det->size(), 2432u * 448u);
  struct Pixel {
    uint32_t x, y;
    uint8_t luma;
  } const pixels[] = {{0, 0, 0}, {1, 0, 0}, {2, 5, 1}, {448, 0, 240}, {448, 447, 240}, {596, 0, 319 % 256}};
  for (Pixel const& p : pixels) {
    size_t const at = size_t{p.y} * 2432 + 4 * p.x;
    // Neutral chroma: the three colour bytes are the luma, the fourth 0.
    EXPECT_EQ(static_cast<uint8_t>((*det)[at]), p.luma) << p.x << "," << p.y;
    EXPECT_EQ(static_cast<uint8_t>((*det)[at + 1]), p.luma) << p.x << "," << p.y;
    EXPECT_EQ(static_cast<uint8_t>((*det)[at + 3]), 0) << p.x << "," << p.y;
  }
  EXPECT_TRUE(w.AllHome());
}

// 0x1B20: the detector's input comes from the host's file named by the
// frame's number instead of the pyramid.
TEST_F(ZerazHostFiles, TheDetectorInputFromTheHostsFile) {
  std::string image(2432 * 448, '\0');
  for (size_t i = 0; i < 16; ++i) image[i] = static_cast<char>(0xA0 + i);
  camera::fakes::SetFile("Replay/ac-net-input-1.argb", image);
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B20, 1);
  w.Frame(1, 4, 600);
  ASSERT_EQ(w.Calls(4).size(), 1u);
  ASSERT_EQ(w.Calls(4)[0].input.size(), 16u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(w.Calls(4)[0].input[i], 0xA0 + i) << i;
  EXPECT_TRUE(w.AllHome());
}

// 0x1B11: each of the detector's 26 output symbols goes to the host file
// named by the frame and the symbol's name, with "/" made "_", and each
// crop to one named by its size and a running count.
TEST_F(ZerazHostFiles, TheDetectorsOutputSymbolsToTheHostsFiles) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B11, 1);
  w.Frame(1, 4, 600);
  w.Frame(2, 4, 600);
  struct Symbol {
    uint32_t index, size;
  } const symbols[] = {{0, 14080}, {1, 56320}, {2, 3328}, {6, 1280}, {14, 168960}, {25, 960}};
  AcV1AlgorithmContainer const* con = w.ai->Container(0);
  ASSERT_NE(con, nullptr);
  for (Symbol const& sym : symbols) {
    std::string name(con->DetParams().name[sym.index], strnlen(con->DetParams().name[sym.index], 32));
    for (char& ch : name)
      if (ch == '/') ch = '_';
    std::string const path = "anfd/fr000001-" + name + ".output";
    std::string const* file = camera::fakes::File(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->size(), sym.size) << path;
    EXPECT_EQ(path.find('/', 5), std::string::npos) << path;
  }
  // The frames' crops too, numbered from 0: the new track's 64 x 64
  // template on frame 1, its 128 x 128 search region on frame 2, rows at a
  // stride of width x 4.
  std::string const* crop = camera::fakes::File("anfd/crop-64-64/000000.raw");
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->size(), 256u * 64u);
  crop = camera::fakes::File("anfd/crop-128-128/000001.raw");
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->size(), 512u * 128u);
  EXPECT_TRUE(w.AllHome());
}

// The ROI service's drawing and the debug levels the properties set:
// 0x1B02 bit 0 draws the AI camera's faces (kind 1, display 0) with the
// service at level 1, bit 1 puts the filter and the debug utility at 30;
// 0x1B03 bit 0 at 40; 0x1B04 draws at the value's level (0 does
// nothing); 0x1B60 sets the draw settings as given.
TEST_F(ZerazTest, DrawingAndDebugLevelsOfTheProperties) {
  CROIService* roi = nullptr;
  CDebugUtility* debug = nullptr;
  w.Make();
  EXPECT_TRUE(rig.DoAndWait([&] {
    roi = new CROIService("ROI", nullptr);
    debug = new CDebugUtility("DebugUtil", nullptr);
  }));
  ASSERT_EQ(CROIService::instance, roi);
  struct Case {
    uint32_t id, value;
    uint32_t settings;
    int roiLevel, debugLevel, filterLevel;
  } const cases[] = {
      {0x1B02, 1, 0x102, 1, 20, -1},
      {0x1B02, 2, 0x102, 1, 30, 30},
      {0x1B03, 1, 0x102, 1, 40, 40},
      {0x1B60, 0x1205, 0x1205, 1, 40, 40},
      {0x1B04, 0, 0x1205, 1, 40, 40},
      {0x1B04, 7, 0x1307, 7, 40, 40},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.id);
    SCOPED_TRACE(c.value);
    w.Property(c.id, c.value);
    EXPECT_EQ(roi->Settings(), c.settings);
    EXPECT_EQ(roi->DbgLevelGet(), c.roiLevel);
    EXPECT_EQ(debug->DbgLevelGet(), c.debugLevel);
    if (c.filterLevel >= 0) {
      EXPECT_EQ(w.ai->DbgLevelGet(), c.filterLevel);
    }
  }
  EXPECT_TRUE(rig.DoAndWait([&] {
    delete debug;
    delete roi;
  }));
}

// Set-up without the accelerator's client: nothing is set up, and from
// debug level 10 on the filter says why.
TEST_F(ZerazTest, ASetUpWithoutTheClientSaysSoFromLevel10) {
  w.Make(false);
  auto said = [&] {
    std::string const log = rig.Log();
    size_t n = 0;
    for (size_t at = log.find("IPC: nuvoclient not found"); at != std::string::npos;
         at = log.find("IPC: nuvoclient not found", at + 1))
      ++n;
    return n;
  };
  for (int level : {9, 10}) {
    SCOPED_TRACE(level);
    size_t const before = said();
    w.ai->DbgLevelSet(level);
    w.Property(0x1B0C, 1);
    EXPECT_FALSE(w.ai->Ready());
    EXPECT_EQ(said() - before, level >= 10 ? 1u : 0u);
  }
}

// Settled here: frames after a link loss leave as "ZERaz: model not init."
// without a call; a channel start sets the resources up again.
TEST_F(ZerazTest, FramesAfterALinkLossLeaveWithoutACall) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
  EXPECT_TRUE(w.ai->IpcDown());
  size_t const requests = rig.peer->Requests().size();
  w.Frame(3);
  EXPECT_NE(rig.Log().find("ZERaz: model not init."), std::string::npos);
  EXPECT_TRUE(w.sink->got.empty());
  EXPECT_EQ(rig.peer->Requests().size(), requests);
  EXPECT_TRUE(w.AllHome());
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
  rig.Step(2);
  EXPECT_TRUE(rig.DoAndWait([&] {
    w.ai->ChannelStop(0, -1);
    w.ai->ChannelStart(0);
  }, 2500));
  EXPECT_FALSE(w.ai->IpcDown());
  EXPECT_TRUE(w.ai->Ready());
  w.Frame(4, 4, 600);
  ASSERT_EQ(w.sink->got.size(), 1u);
  EXPECT_TRUE(w.AllHome());
}

// With 0x1B02 bit 3 the debug area is appended (pyramid, stage results,
// tracker state); that file read back from the host drives offline
// evaluation: the frame input and the tracker's state come from it, and
// the whole metadata goes back to the host as "replay-output-%d.anfm".
TEST_F(ZerazTest, AReplayFileWrittenByTheFilterDrivesOfflineEvaluation) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B02, 1u << 3);
  w.Frame(7, 4, 800);
  ASSERT_EQ(w.sink->got.size(), 1u);
  std::vector<uint8_t> const file = w.sink->got[0].whole;
  ASSERT_EQ(file.size(), CAICamMetaAnfd1::kBlockSize + CAICamMetaAnfd1::kDebugSize);
  EXPECT_EQ(file[CAICamMetaAnfd1::kBlockSize], 1);          // replay data written
  EXPECT_EQ(file[CAICamMetaAnfd1::kBlockSize + 2588608 + 1], 1);  // stage 1 saved
  CRPCClient* const before = CRPCClient::instance;
  static uint8_t rpc[64];
  CRPCClient::instance = reinterpret_cast<CRPCClient*>(rpc);
  camera::fakes::SetFile("/Replay/ac-8.anfm", std::string(file.begin(), file.end()));
  w.Property(0x1B10, 1);
  w.Property(0x1B05, 1);
  size_t const detCalls = w.Calls(4).size();
  w.Frame(8, 4, 800);
  ASSERT_EQ(w.sink->got.size(), 2u);
  // Saved inputs of a replayed frame: the detector's input and the replay's
  // planes, named by the frame's number, each stride word its plane's size
  // over the level's height.
  EXPECT_NE(camera::fakes::File("anfd/fr000008-det-input.argb"), nullptr);
  for (char const* name : {"anfd/fr000008-Y0-s320.raw", "anfd/fr000008-Y2-s80.raw", "anfd/fr000008-C0-s160.raw"})
    EXPECT_NE(camera::fakes::File(name), nullptr) << name;
  EXPECT_EQ(camera::fakes::File("anfd/fr000002-Y0-s320.raw"), nullptr);
  // The tracker went back to the state before frame 7: the detector runs
  // again, on the replay's pyramid, and finds the object again.
  EXPECT_EQ(w.Calls(4).size(), detCalls + 1);
  EXPECT_EQ(w.sink->got[1].frame, 8u);
  EXPECT_EQ(w.sink->got[1].count, 1u);
  EXPECT_EQ(Recorder::Instance().Count("FileRead"), 1u);
  ASSERT_NE(camera::fakes::File("replay-output-8.anfm"), nullptr);
  EXPECT_EQ(camera::fakes::File("replay-output-8.anfm")->size(), 12672u + 3006592u);
  // A replay file of another version is said and replayed all the same.
  std::string other(file.begin(), file.end());
  other[2] = 0x07;
  camera::fakes::SetFile("/Replay/ac-9.anfm", other);
  w.Frame(9, 4, 800);
  ASSERT_EQ(w.sink->got.size(), 3u);
  EXPECT_EQ(w.sink->got[2].frame, 9u);
  EXPECT_NE(rig.Log().find("replay meta ver 0x10070000 vs. 0x10080000"), std::string::npos);
  // No file at all.
  w.Frame(10, 4, 800);
  EXPECT_EQ(w.sink->got.size(), 3u);
  EXPECT_NE(rig.Log().find("ZERaz: no replay file /Replay/ac-10.anfm"), std::string::npos);
  EXPECT_TRUE(w.AllHome());
  CRPCClient::instance = before;
  camera::fakes::ClearFiles();
}

// A detector call that cannot complete ends the frame at once, without
// waiting the filter's 1000 ticks: the link going down while the frame
// waits (no time-out counted), or the client giving the call up
// unanswered after its 200 ms (a time-out). Either way the frame is
// dropped and the host hears of the lost network through error
// notification 10 when the channel asked for it (0x1B0F).
// With 0x1B40 the detector's result gets five test objects after its
// first (at most five) objects, twice: the frame's one detection is
// followed by the first four test boxes and objects 5-9 hold all five, ten
// objects in all (the detector's stage result in the debug area).
TEST_F(ZerazTest, CornerFacesFollowTheDetectionsTwice) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B02, 1u << 3);
  w.Property(0x1B40, 1);
  w.Frame(7, 4, 800);
  ASSERT_EQ(w.sink->got.size(), 1u);
  std::vector<uint8_t> const& file = w.sink->got[0].whole;
  size_t const stage1 = CAICamMetaAnfd1::kBlockSize + 2588608 + 6 + CAICamMetaAnfd1::kStageSlotSize;
  ASSERT_GE(file.size(), stage1 + sizeof(zeraz::AcV1Result));
  zeraz::AcV1Result r;
  std::memcpy(&r, &file[stage1], sizeof r);
  ASSERT_EQ(r.objectCount, 10u);
  float const corners[5][2] = {{0, 0}, {547, 0}, {0, 398}, {547, 398}, {273, 199}};
  for (uint32_t i = 1; i < 10; ++i) {
    SCOPED_TRACE(i);
    uint32_t const box = i < 5 ? i - 1 : i - 5;
    zeraz::AcV1Object const& o = r.objects[i];
    EXPECT_EQ(o.id, i);
    EXPECT_EQ(o.confidence, 1000);
    EXPECT_EQ(o.x, corners[box][0]);
    EXPECT_EQ(o.y, corners[box][1]);
    EXPECT_EQ(o.width, 50.0f);
    EXPECT_EQ(o.height, 50.0f);
  }
  EXPECT_NE(r.objects[0].confidence, 1000);  // the detection stays first
  EXPECT_TRUE(w.AllHome());
}

// With no attribute batch available (0x1B0D mask 0) the attribute network
// runs its largest batch, of ten (procedure 9), whatever the objects; its
// seven outputs stand at their offsets in the attribute output.
TEST_F(ZerazTest, NoAvailableAttributeBatchTakesTheLargest) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B14, 1);
  w.Property(0x1B40, 1);
  w.Property(0x1B0D, 0);
  w.Frame(7, 4, 800);
  ASSERT_EQ(w.sink->got.size(), 1u);
  ASSERT_EQ(w.Calls(7).size(), 1u);
  EXPECT_EQ(w.Calls(7)[0].procedure, 9u);
  uint32_t const offsets[7] = {0x14000, 0x4000, 0xC000, 0x8000, 0x18000, 0x10000, 0x0};
  for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(w.ai->Container(0)->AttrPointers().outputOffset[k], offsets[k]) << k;
  EXPECT_TRUE(w.AllHome());
}

struct LostCallCase {
  char const* name;
  bool linkLost;
  uint32_t errorNotify;
  char const* line;
};
LostCallCase const kLostCalls[] = {
    {"LinkLostNotAsked", true, 0, "ZERaz: link down during net 4"},
    {"LinkLostAsked", true, 1, "ZERaz: link down during net 4"},
    {"GivenUpNotAsked", false, 0, "detNet timeout 1"},
    {"GivenUpAsked", false, 1, "detNet timeout 1"},
};
class ZerazLostCall : public ZerazTest, public ::testing::WithParamInterface<LostCallCase> {};

TEST_P(ZerazLostCall, ADetectorCallThatCannotCompleteDropsTheFrameAndTellsTheHostWhenAsked) {
  LostCallCase const& k = GetParam();
  CRPCClient* const before = CRPCClient::instance;
  static uint8_t rpc[64];
  CRPCClient::instance = reinterpret_cast<CRPCClient*>(rpc);
  w.Make();
  w.Property(0x1B0F, k.errorNotify);
  w.Property(0x1B0C, 1, 2000);
  ASSERT_TRUE(w.ai->Ready());
  rig.peer->Inject(ProgramPeer::Fault::kDrop);
  if (k.linkLost) {
    w.Frame(1, 4, 20);
    ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
    rig.Step(20);
    EXPECT_EQ(w.ai->Timeouts(), 0u);
  } else {
    w.Frame(1, 4, 400);  // past the client's 200 ms, short of the 1000 ticks
    EXPECT_NE(rig.Log().find("not answered in 200 ms"), std::string::npos);
    EXPECT_EQ(w.ai->Timeouts(), 1u);
    EXPECT_FALSE(w.ai->Ready());
  }
  EXPECT_NE(rig.Log().find(k.line), std::string::npos);
  EXPECT_EQ(Recorder::Instance().Count("ErrorNotification"), k.errorNotify);
  if (k.errorNotify) {
    std::vector<std::string> const calls = Recorder::Instance().Calls();
    // Code 10, the frame, the channel.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ErrorNotification(10, 1, 0)"), calls.end());
  }
  EXPECT_TRUE(w.sink->got.empty());
  EXPECT_TRUE(w.AllHome());
  EXPECT_FALSE(gCLoggerAsserted);
  CRPCClient::instance = before;
}

INSTANTIATE_TEST_SUITE_P(Calls, ZerazLostCall, ::testing::ValuesIn(kLostCalls),
                         [](auto const& info) { return std::string(info.param.name); });

// Descriptions the filter cannot use (U4): a detector output smaller than
// the 26 outputs need, or more than seven buffers: not set up, and the
// frame goes back at once.
TEST_F(ZerazTest, ADescriptionSmallerThanTheFilterNeedsIsRefused) {
  w.Make();
  rig.peer->Script(4, Program(4, {{kIoInput, CAICamProcAnfd1::kDetInBytes},
                                  {kIoOutput, CAICamProcAnfd1::kDetOutBytes - 1}, {kIoScratch, 4096}},
                              {}));
  w.Property(0x1B0C, 1, 3000);
  EXPECT_FALSE(w.ai->Ready());
  w.Frame(1, 4, 3000);
  EXPECT_NE(rig.Log().find("ZERaz: model not init."), std::string::npos);
  EXPECT_TRUE(w.sink->got.empty());
  EXPECT_TRUE(w.AllHome());
}

// Commands: 0 writes a property (here 0x1B0B, the decimation), 1 (a
// property read) does nothing; any other code is said and changes nothing.
TEST_F(ZerazTest, CommandCodesAndTheirAnswers) {
  w.Make();
  struct Case {
    int32_t code;
    uint32_t value;
    char const* line;
  } const cases[] = {
      {0, 4, "frameDecimation = 4\n"},
      {1, 5, nullptr},
      {2, 6, "ZERaz unrecognized cmd 2\n"},
      {9, 7, "ZERaz unrecognized cmd 9\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.code);
    yomble::testing::Clear();
    unsigned int status = 1;
    EXPECT_TRUE(rig.DoAndWait([&] {
      sCIOObjectCmd record;
      CIOObject::CmdBuild(&record, w.ai->CmdSequenceNext(), c.code, 20);
      uint64_t const channel = 0;
      uint32_t const words[3] = {1, 0x1B0B, c.value};
      std::memcpy(record.msg.cmd.args, &channel, 8);
      std::memcpy(record.msg.cmd.args + 8, words, 12);
      status = w.ai->Cmd(&record, -1);
    }));
    EXPECT_EQ(status, 0u);
    if (c.line) {
      EXPECT_NE(rig.Log().find(c.line), std::string::npos) << rig.Log();
    } else {
      EXPECT_EQ(rig.Log().find("frameDecimation"), std::string::npos) << rig.Log();
    }
  }
  // The property wrapper posts command 0.
  yomble::testing::Clear();
  w.Property(0x1B0B, 8);
  EXPECT_NE(rig.Log().find("frameDecimation = 8\n"), std::string::npos);
}

TEST_F(ZerazTest, MoreThanSevenBuffersInADescriptionAreRefused) {
  w.Make();
  rig.peer->Script(4, Program(4, std::vector<ProgramPeer::Io>(8, {kIoScratch, 4096}), {}));
  w.Property(0x1B0C, 1, 3000);
  EXPECT_FALSE(w.ai->Ready());
  w.Frame(1, 4, 3000);
  EXPECT_TRUE(w.sink->got.empty());
  EXPECT_TRUE(w.AllHome());
}

TEST_F(ZerazTest, DecimationBypassAndMessagesTheFilterCannotTake) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B0B, 3);
  for (uint32_t f = 1; f <= 7; ++f) w.Frame(f, 4, 600);
  std::string frames;
  for (auto const& g : w.sink->got) frames += std::to_string(g.frame) + " ";
  EXPECT_EQ(frames, "1 2 4 5 7 ");  // the 3rd and 6th messages dropped
  EXPECT_NE(rig.Log().find("frameDecimation = 3"), std::string::npos);
  w.Property(0x1B0B, 0);
  // Bypass: frames go back without a call.
  w.Property(0x1B01, 2);
  size_t const calls = w.Calls(4).size() + w.Calls(6).size();
  w.Frame(8);
  EXPECT_EQ(w.Calls(4).size() + w.Calls(6).size(), calls);
  w.Property(0x1B01, 0);
  size_t const got = w.sink->got.size();
  // Three buffers; a frame without a width.
  w.Frame(9, 3);
  EXPECT_NE(rig.Log().find("ZERaz: wrong input 3"), std::string::npos);
  EXPECT_NE(rig.Log().find("ZERaz: fr -1 invalid inputs"), std::string::npos);
  w.Frame(10, 4, 400, 0);
  EXPECT_EQ(w.sink->got.size(), got);
  EXPECT_TRUE(w.AllHome());
  // The bit-perfect test: the networks run, nothing is posted.
  w.Property(0x1B07, 1);
  size_t const before = rig.peer->Requests().size();
  w.Frame(11, 4, 600);
  EXPECT_GT(rig.peer->Requests().size(), before);
  EXPECT_EQ(w.sink->got.size(), got);
  EXPECT_TRUE(w.AllHome());
}

// The decimation counter starts again when an idle channel starts: two
// frames, a stop and a start, then the third message after the start is
// the one dropped.
TEST_F(ZerazTest, DecimationCountsAgainFromAChannelStart) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B0B, 3);
  w.Frame(1, 4, 600);
  w.Frame(2, 4, 600);
  EXPECT_TRUE(rig.DoAndWait([&] {
    w.ai->ChannelStop(0, -1);
    w.ai->ChannelStart(0);
  }, 600));
  EXPECT_EQ(w.ai->Control(0)->framesReceived, 0u);
  for (uint32_t f = 3; f <= 5; ++f) w.Frame(f, 4, 600);
  std::string frames;
  for (auto const& g : w.sink->got) frames += std::to_string(g.frame) + " ";
  EXPECT_EQ(frames, "1 2 3 4 ");
  EXPECT_TRUE(w.AllHome());
}

// Masks written before the first frame give way to all batches (0x3FF for
// the attribute network, 0x1F for the tracker's) when that frame sets the
// networks up.
TEST_F(ZerazTest, BatchMasksWrittenBeforeTheNetworksAreSetUpAreReplaced) {
  w.Make();
  w.Property(0x1B0D, 0x12);
  w.Property(0x1B0E, 0x3);
  CAICamProcAnfd1::ControlBlock const& cb = *w.ai->Control(0);
  EXPECT_EQ(cb.attrBatchMask, 0x12);
  EXPECT_EQ(cb.trkBatchMask, 0x3);
  w.Frame(1, 4, 3000);
  EXPECT_TRUE(w.ai->Ready());
  EXPECT_EQ(cb.attrBatchMask, 0x3FF);
  EXPECT_EQ(cb.trkBatchMask, 0x1F);
  EXPECT_TRUE(w.AllHome());
}

// A message of four without its chroma pyramid is said and goes back whole.
TEST_F(ZerazTest, AMessageWithoutItsChromaPyramidGoesBack) {
  w.Make();
  w.Property(0x1B0C, 1, 2000);
  w.Property(0x1B02, 1u << 1);  // warnings shown (level 30)
  w.nullChroma = true;
  size_t const calls = w.Calls(4).size();
  w.Frame(1, 4, 600);
  EXPECT_NE(rig.Log().find("ZERaz: got a null ZERAZ_BUF_PYRUV"), std::string::npos) << rig.Log();
  EXPECT_NE(rig.Log().find("ZERaz frSkip BYPASS fr -1"), std::string::npos) << rig.Log();
  EXPECT_EQ(w.Calls(4).size(), calls);
  EXPECT_TRUE(w.sink->got.empty());
  EXPECT_TRUE(w.AllHome());
}

TEST_F(ZerazTest, Properties) {
  w.Make();
  yomble::testing::Clear();
  w.Property(0x1B02, (1u << 6) | (1u << 9));
  std::string const log = rig.Log();
  EXPECT_NE(log.find("\t enableTrk 1 DaOnly 0 Restart 0\n"), std::string::npos);
  EXPECT_NE(log.find("\t enableTrk 1 DaOnly 1 Restart 1\n"), std::string::npos);
  CAICamProcAnfd1::ControlBlock const& cb = *w.ai->Control(0);
  EXPECT_EQ(cb.enableTrk, 1);
  EXPECT_EQ(cb.enableDaOnly, 1);
  EXPECT_EQ(cb.restart, 1);
  EXPECT_EQ(w.ai->MetaDataSize(), 12672u);
  w.Property(0x1B02, 1u << 3);
  EXPECT_EQ(cb.metaEnableReplay, 1);
  EXPECT_EQ(w.ai->MetaDataSize(), 12672u + 3006592u);
  // The attribute switch is locked during the offline test.
  w.Property(0x1B08, 4 | 2);
  EXPECT_EQ(cb.enableAttr, 1);
  w.Property(0x1B14, 0);
  EXPECT_EQ(cb.enableAttr, 1);
  EXPECT_NE(rig.Log().find("enableAttr ignored during offline testing"), std::string::npos);
  w.Property(0x1B08, 0);
  w.Property(0x1B14, 0);
  EXPECT_EQ(cb.enableAttr, 0);
  struct Case {
    uint32_t id, value;
    char const* print;
  } const cases[] = {
      {0x1B05, 2, "saveInputCount = 2"},    {0x1B07, 1, "testBitPerfect = 1"},
      {0x1B0D, 0x1F3, "AnfdAttr MpEn 1f3"}, {0x1B10, 1, "offlineEvalMode = 1"},
      {0x1B12, 5, "NOT SUPPORTED: originalImageWidth"}, {0x1B15, 0, "enableTrk = 0"},
      {0x1B40, 1, "appendCornerFaces = 1"}, {0x1B50, 0, "Trigger anfd one shot bitperfect test"},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    w.Property(c.id, c.value);
    EXPECT_NE(rig.Log().find(c.print), std::string::npos) << std::hex << c.id;
  }
  EXPECT_EQ(cb.trkBatchMask, 0);
  EXPECT_EQ(cb.attrBatchMask, 0x1F3);
  // Another channel, and ids outside the range, change nothing.
  EXPECT_TRUE(rig.DoAndWait([&] { w.ai->PropertyWrite(4, 0x1B15, 1); }));
  EXPECT_TRUE(rig.DoAndWait([&] { w.ai->PropertyWrite(0, 0x1C15, 1); }));
  EXPECT_EQ(cb.enableTrk, 0);
}

// Each property's line and the switch it sets, written to channel 1; bit 4
// of 0x1B02 turns channel 0's replay area on as well.
TEST_F(ZerazTest, EachPropertysLineAndTheSwitchItSets) {
  w.Make();
  using Flag = uint8_t CAICamProcAnfd1::ControlBlock::*;
  using CB = CAICamProcAnfd1::ControlBlock;
  struct Case {
    uint32_t id, value;
    std::vector<char const*> prints;
    Flag flag;
    uint8_t expected;
  } const cases[] = {
      {0x1B02, 1u << 2, {"\t Draw Face 0\n", "\t Bypass ZeRaz 1\n", "\t metaEnableReplay 0\n"}, &CB::bypass, 1},
      {0x1B02, 1u << 4, {"\t metaEnableReplay 1\n", "\t metaEnableDebug 1\n"}, &CB::metaEnableDebug, 1},
      {0x1B02, 0, {"\t Bypass ZeRaz 0\n", "\t metaEnableDebug 0\n"}, &CB::bypass, 0},
      {0x1B03, 2, {"\t Priv Debug 1\n"}, &CB::privDebug, 1},
      {0x1B06, 3, {"unitTestInput = 3\n"}, &CB::unitTestInput, 3},
      {0x1B08, 4 | 2, {"\t enableAttrOfflineTest attrEn 1\n", "\t enableAttr 1\n"}, &CB::enableAttrOfflineTest, 1},
      {0x1B08, 4, {"\t enableAttrOfflineTest attrEn 1\n", "\t enableAttr 0\n"}, &CB::enableAttr, 0},
      {0x1B08, 2, {"\t enableAttrOfflineTest attrEn 0\n", "\t enableAttr 0\n"}, &CB::enableAttr, 0},
      {0x1B11, 0x100, {"saveIntermediateOutput = 0\n"}, &CB::saveIntermediateOutput, 0},
      {0x1B13, 1, {"NOT SUPPORTED: originalImageHeight \n"}, &CB::unitTestInput, 3},
      {0x1B14, 1, {"CISP_CMD_CH_FACE_DETECTION_CONFIG_SET enableAttr = 1\n"}, &CB::enableAttr, 1},
      {0x1B16, 1, {"enableDaOnly = 1\n"}, &CB::enableDaOnly, 1},
      {0x1B17, 1, {"skipTrkRestoreExtState = 1\n"}, &CB::skipTrkRestoreExtState, 1},
      {0x1B20, 0, {"loadExternalArgb = 0\n"}, &CB::loadExternalArgb, 0},
  };
  CB const& cb = *w.ai->Control(1);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.prints.front());
    yomble::testing::Clear();
    EXPECT_TRUE(rig.DoAndWait([&] { w.ai->PropertyWrite(1, c.id, c.value); }));
    for (char const* p : c.prints) EXPECT_NE(rig.Log().find(p), std::string::npos) << rig.Log();
    EXPECT_EQ(cb.*c.flag, c.expected);
    if (c.id == 0x1B02 && (c.value & (1u << 4))) {
      EXPECT_EQ(cb.metaEnableReplay, 1);
      EXPECT_EQ(w.ai->Control(0)->metaEnableReplay, 1);
    }
  }
  // 0x1B0E sets the tracker's batches from the value's low 16 bits.
  w.Property(0x1B0E, 0x11F05);
  EXPECT_EQ(w.ai->Control(0)->trkBatchMask, 0x1F05);
}

TEST(ZerazBatch, TheSmallestAvailableBatchThatHoldsTheObjects) {
  struct Case {
    uint32_t count, mask, most, procedure;
  } const cases[] = {
      {3, 0b00000, 5, 4},  {3, 0b00100, 5, 2}, {3, 0b10011, 5, 4}, {3, 0b11000, 5, 3},
      {3, 0b00011, 5, 1},  {12, 0x3FF, 10, 9}, {1, 0x3FF, 10, 0},  {7, 0x001, 10, 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(CAICamProcAnfd1::BatchChoice(c.count, c.mask, c.most), c.procedure) << c.count << " " << c.mask;
}

}  // namespace
