// The frame set-up's face windows: the region service's newest face record
// of the channel becomes the face AF window and white-balance windows 2
// and 3 of each active statistics set, follows the face from frame to
// frame, and gives way to the read-back window and parked white-balance
// windows when the record names no face; the face source override takes
// another channel's faces for the AF window. A bracketed capture's focus
// windows follow the marks the capture puts in the frame's record, and hold
// off the floating and face windows while the capture runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algo_control_wendo_world.h"
#include "camera/ic_meta_buffers.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"

namespace {

using namespace wendo_testing;

_sROIInfoNode FaceNode(unsigned channel, uint64_t stamp, uint32_t count, uint32_t main,
                       std::vector<std::vector<float>> const& rects) {
  _sROIInfoNode n{};
  n.channelCheck = n.channel = channel;
  n.timeStamp = stamp;
  n.count = count;
  n.mainFace = main;
  for (size_t k = 0; k < rects.size() && k < 16; ++k)
    for (size_t i = 0; i < 4 && i < rects[k].size(); ++i) n.regions[k].rect[i] = rects[k][i];
  return n;
}

TEST_F(AlgoWendo, TheFaceWindowsOfAFrameFollowTheRegionServicesNewestFace) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    CROIService roi{"ROI", nullptr};
    CProcWindowService windows{4, 4};
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {1920, 1080};
    windows.ProcWindowSet(0, 0, crops, sizes, false, 0, 1, 0, 0, false, false, false, false);
    FEStatsRec* fe = r.engine[0].fe;
    r.W(0).statsOn = 1;
    r.W(0).feStat[0].enable = 1;
    r.W(0).feStat[1].enable = 0;
    sAlgoStatSet& s = r.algo->Descr(0)->stat[0];
    s.faceIndex = 5;
    s.cropScaleSet = 1;
    s.faceAFEnable = 1;
    auto has = [&](std::string const& call) {
      auto const& w = fe[0].windows;
      return std::find(w.begin(), w.end(), call) != w.end();
    };
    struct Step {
      char const* what;
      unsigned channel;  // whose record comes in
      uint32_t count, main;
      std::vector<std::vector<float>> faces;
      uint8_t srcOverride;
      std::vector<std::string> calls;    // made
      std::vector<std::string> notMade;  // not made
      uint8_t denseGridFace;             // the frame's flag afterwards
      uint32_t sizeMode = 0;             // the record's face-size mode (statistics part)
    } const steps[] = {
        {"a face: the AF window on it, the white-balance windows at 40 and 60 % of it",
         0,
         1,
         0,
         {{0.25f, 0.25f, 0.25f, 0.25f}},
         0,
         {"AFWindow 5 480 268 960 536", "AWBAEWindow 2 624 348 816 456", "AWBAEWindow 3 576 324 864 488"},
         {"AWBAEOn 2 0"},
         1},
        {"the face moves: the windows follow",
         0,
         2,
         1,
         {{0.25f, 0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.125f, 0.125f}},
         0,
         {"AFWindow 5 960 540 1200 672", "AWBAEWindow 2 1032 580 1128 636"},
         {"AFWindow 5 480 268 960 536"},
         1},
        {"no main face: white balance parked, the AF window as read back",
         0,
         1,
         0xFFFFFFFF,
         {{0.5f, 0.5f, 0.125f, 0.125f}},
         0,
         {"AWBAEOn 2 0", "AWBAEWindow 3 0 0 100 100"},
         {"AFWindow 5 960 540 1200 672"},
         0},
        {"a main-face index past the record's faces names no face",
         0,
         1,
         3,
         {{0.5f, 0.5f, 0.125f, 0.125f}, {}, {}, {0.25f, 0.25f, 0.25f, 0.25f}},
         0,
         {"AWBAEOn 2 0"},
         {"AFWindow 5 480 268 960 536", "AFWindow 5 960 540 1200 672"},
         0},
        {"the override: the AF window on channel 1's face, white balance still channel 0's (none)",
         1,
         1,
         0,
         {{0.5f, 0.5f, 0.125f, 0.125f}},
         1,
         {"AFWindow 5 960 540 1200 672", "AWBAEOn 2 0"},
         {},
         1},
        {"the record asks for large faces (face-size mode 1): a 480 x 270 face is too small, the window as read back",
         0,
         1,
         0,
         {{0.25f, 0.25f, 0.25f, 0.25f}},
         0,
         {"AWBAEWindow 2 624 348 816 456"},
         {"AFWindow 5 480 268 960 536"},
         0,
         1},
    };
    uint64_t stamp = 10;
    uint32_t n = 0;
    for (Step const& k : steps) {
      _sROIInfoNode const node = FaceNode(k.channel, ++stamp, k.count, k.main, k.faces);
      ASSERT_EQ(roi.AddROI(1, &node), 0) << k.what;
      s.faceSrcOverride = k.srcOverride;
      s.faceSrcChannel = 1;
      fe[0].windows.clear();
      Frame f(r.store, ++n);
      f.m->mdCropWidth = 1920;
      f.m->mdCropHeight = 1080;
      MetaDataOf(f.meta)->statistics.faceSizeMode = k.sizeMode;
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      for (std::string const& c : k.calls) EXPECT_TRUE(has(c)) << k.what << ": " << c;
      for (std::string const& c : k.notMade) EXPECT_FALSE(has(c)) << k.what << ": " << c;
      EXPECT_EQ(f.m->mdDenseGridFace, k.denseGridFace) << k.what << ": the dense grid follows the face";
    }
    r.Destroy();
  });
}


// The capture's record of each frame says whether a bracketed capture holds
// it, its index in the capture and whether it is the last; the frame set-up
// saves the host's focus windows on the first frame, programs the capture's
// window on each of its frames without touching the floating or face
// windows, and on the frame after the last restores the host's windows and
// places the floating window again.
TEST_F(AlgoWendo, ABracketedCapturesFocusWindowsFollowTheMarksTheCaptureLandsInTheRecord) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    FEStatsRec* fe = r.engine[0].fe;
    r.W(0).statsOn = 1;
    r.W(0).feStat[0].enable = 1;
    r.W(0).feStat[1].enable = 0;
    sAlgoStatSet& s = r.algo->Descr(0)->stat[0];
    s.floatIndex = 7;
    s.floatRect = {400, 400, 200, 200};
    s.bracketRect[3] = {800, 600, 64, 64};
    s.bracketConfigured = 1;
    // Left from an earlier capture: the first frame saves over it.
    s.savedAF[5].enable = 1;
    auto made = [&](std::string const& prefix) {
      for (std::string const& w : fe[0].windows)
        if (w.compare(0, prefix.size(), prefix) == 0) return true;
      return false;
    };
    struct Step {
      char const* what;
      uint8_t hold, index, last;          // the capture's marks
      std::vector<std::string> calls;     // made (prefixes; window 7 at 400, 400 is the floating one)
      std::vector<std::string> notMade;   // not made (prefixes)
      uint8_t configured, restore;        // afterwards
    } const steps[] = {
        {"the capture's first frame: its window on, the floating window left", 1, 0, 0,
         {"AFWindow 3 ", "AFOn 3 1", "AFOn 0 0"}, {"AFWindow 7 400 400 600 600"}, 1, 0},
        {"its last frame: programmed again, the restore marked", 1, 1, 1, {"AFWindow 3 ", "AFOn 3 1"},
         {"AFWindow 7 400 400 600 600"}, 1, 1},
        {"the frame after: the host's windows as saved on the first frame back, the floating window placed", 0, 0,
         0, {"AFOn 3 1", "AFOn 5 0", "AFWindow 7 400 400 600 600"}, {"AFOn 3 0", "AFOn 5 1"}, 0, 0},
        {"a frame outside a capture: only the floating window", 0, 0, 0, {"AFWindow 7 400 400 600 600"}, {"AFOn 3"}, 0, 0},
        {"a bracketed frame with no capture windows configured: the floating window as ever", 1, 0, 0,
         {"AFWindow 7 400 400 600 600"}, {"AFOn 3"}, 0, 0},
    };
    uint32_t n = 0;
    for (Step const& k : steps) {
      fe[0].windows.clear();
      Frame f(r.store, ++n);
      f.m->mdCropWidth = 1920;
      f.m->mdCropHeight = 1080;
      sICFrameMeta& c = MetaDataOf(f.meta)->capture;
      c.valid = 1, c.guard = sICFrameMeta::kGuard;
      c.ae.bracketingHold = k.hold, c.bracketIndex = k.index, c.ae.bracketingCaptureLast = k.last;
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      for (std::string const& p : k.calls) EXPECT_TRUE(made(p)) << k.what << ": " << p;
      for (std::string const& p : k.notMade) EXPECT_FALSE(made(p)) << k.what << ": " << p;
      EXPECT_EQ(s.bracketConfigured, k.configured) << k.what;
      EXPECT_EQ(s.bracketRestore, k.restore) << k.what;
      // What the first frame saved stands for the host's window 3 (on):
      // the capture's later frames must not save over it.
      if (n == 1) s.savedAF[3].enable = 1;
    }
    r.Destroy();
  });
}

}  // namespace
