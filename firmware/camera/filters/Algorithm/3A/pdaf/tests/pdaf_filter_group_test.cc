// The phase-detection filter on two channels of a multi-camera group: which
// channels run by the behaviour (command 3, property 1924 over it), flash
// groups suspending both, the outputs of ALL and WIDE_MASTER when channel 0
// has none, channel 1's muted hints and the hint counts; then the region
// intake: AF windows, the visible rectangle, detections with their age,
// the partner camera's, the ten-object limit and the category states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera/fakes/recorder.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "pdaf_filter_fixture.h"

namespace {

using namespace pdaf_testing;
using camera::fakes::Recorder;

PDAF::Rect const kNone{0, 0, 0, 0};

// A frame that measures nothing (no valid window) on `ch`: the group
// decision and the posts still happen.
void Idle(FilterWorld& w, unsigned long ch, uint8_t master, uint8_t flash = 1) {
  w.Frame(ch, [&](PDAF::FrameMeta& m) {
    m.afeWindow[0] = kNone;
    m.master = master, m.flashSequence = flash;
  });
  unsigned int v;
  ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
}

void ConfigureBoth(FilterWorld& w) {
  ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
  ASSERT_EQ(w.f->configure(1, w.sensor), 0u);
}

TEST(PdafFilterGroup, WhichChannelsRunByBehaviour) {
  OnKernel([] {
    struct {
      int32_t command, override;  // override: property 1924's value, 99 = not written
      bool run0, run1;
    } const cases[] = {
        {PDAF_MULTICAM_MASTER_ONLY, 99, true, false},  // channel 0 is the master
        {PDAF_MULTICAM_WIDE_ONLY, 99, true, false},   {PDAF_MULTICAM_TELE_ONLY, 99, false, true},
        {PDAF_MULTICAM_NONE, 99, false, false},        {PDAF_MULTICAM_ANY, 99, true, true},
        {PDAF_MULTICAM_ALL, 99, true, true},           {PDAF_MULTICAM_WIDE_MASTER, 99, true, true},
        {PDAF_MULTICAM_MASTER_ONLY, 2, false, true},   // the override wins: TELE_ONLY
        {PDAF_MULTICAM_TELE_ONLY, -1, false, true},    // -1 hands it back to the command
        {PDAF_MULTICAM_ANY, 3, false, false},          // NONE
    };
    for (auto const& c : cases) {
      FilterWorld w;
      ConfigureBoth(w);
      ASSERT_EQ(w.f->setMultiCamBehavior(static_cast<PDAFMultiCamBehavior>(c.command)), 0u);
      if (c.override != 99) {
        ASSERT_EQ(w.f->PropertyWrite(0, 1924, static_cast<uint32_t>(c.override), -1), 0u);
      }
      Idle(w, 0, 1);
      Idle(w, 1, 0);
      EXPECT_EQ(!w.f->ChannelGet(0)->suspended, c.run0) << c.command << "/" << c.override;
      EXPECT_EQ(!w.f->ChannelGet(1)->suspended, c.run1) << c.command << "/" << c.override;
      EXPECT_TRUE(w.AllHome());
    }
  });
}

TEST(PdafFilterGroup, FlashFramesOfTheMasterSuspendEveryChannel) {
  OnKernel([] {
    struct {
      uint8_t flash, state;
      bool suspended;
    } const steps[] = {{1, 0, false}, {0, 2, true}, {3, 0, false}, {2, 2, true}, {4, 2, true},
                       {6, 3, true},  {5, 0, false}, {9, 0, false}};
    FilterWorld w;
    ConfigureBoth(w);
    ASSERT_EQ(w.f->setMultiCamBehavior(PDAF_MULTICAM_ANY), 0u);
    for (auto const& s : steps) {
      Idle(w, 0, 1, s.flash);
      Idle(w, 1, 0, 1);  // a slave's flash value changes nothing
      EXPECT_EQ(w.f->GroupState(), s.state) << int{s.flash};
      EXPECT_EQ(w.f->ChannelGet(0)->suspended != 0, s.suspended) << int{s.flash};
      EXPECT_EQ(w.f->ChannelGet(1)->suspended != 0, s.suspended) << int{s.flash};
    }
  });
}

// Scripts a channel's output as its controller would leave it.
void Script(FilterWorld& w, unsigned long ch, int32_t flow, bool stable, bool available) {
  PDAF::Output& o = w.f->ChannelGet(ch)->output;
  o.flow = flow, o.focusStable = stable, o.available = available;
  o.focusPos = 80 + static_cast<int32_t>(ch), o.focusPosGoal = 120, o.validPercent = 60;
  o.region.rects[1] = {10, 10, 100, 100};
}

TEST(PdafFilterGroup, AllAndWideMasterFallBackToContrastWhenChannelZeroHasNoOutput) {
  OnKernel([] {
    for (int32_t behaviour : {PDAF_MULTICAM_ALL, PDAF_MULTICAM_WIDE_MASTER}) {
      FilterWorld w;
      ConfigureBoth(w);
      ASSERT_EQ(w.f->setMultiCamBehavior(static_cast<PDAFMultiCamBehavior>(behaviour)), 0u);
      // Channel 0 tracks and has had two hints; channel 1 has nothing.
      ASSERT_EQ(w.f->focusHint(0), 0u);
      ASSERT_EQ(w.f->focusHint(0), 0u);
      ASSERT_EQ(w.f->focusHint(1), 0u);
      Script(w, 0, PDAF::FLOW_TRACKING, true, true);
      Script(w, 1, PDAF::FLOW_TRACKING, false, false);
      size_t const before = w.sink->seen.size();
      Idle(w, 0, 1);
      ASSERT_EQ(w.sink->seen.size() - before, 2u) << "both channels' outputs, in channel order";
      Seen const a = w.sink->seen[before], b = w.sink->seen[before + 1];
      EXPECT_EQ(a.channel, 0u);
      EXPECT_EQ(a.flow, static_cast<uint32_t>(PDAF::FLOW_TRACKING));
      EXPECT_EQ(a.muteFocusHint, 0);
      EXPECT_EQ(b.channel, 1u);
      EXPECT_EQ(b.muteFocusHint, 1) << "channel 0 tracks with two hints and channel 1 has no output";
      EXPECT_EQ(w.f->HintCount(0), 2u);
      EXPECT_EQ(w.f->HintCount(1), 0u) << "channel 1 is not stable: its count restarts";
      EXPECT_FALSE(w.f->HintChannels() & 2u);
      EXPECT_FALSE(w.f->ChannelGet(0)->controller.forced);
      // Now channel 0 has no output: both become NO_DATA and the controllers
      // are told to fall back.
      Script(w, 0, PDAF::FLOW_TRACKING, true, false);
      Idle(w, 0, 1);
      ASSERT_EQ(w.sink->seen.size() - before, 4u);
      for (size_t k = 2; k < 4; ++k) {
        Seen const& s = w.sink->seen[before + k];
        EXPECT_EQ(s.channel, k - 2);
        EXPECT_EQ(s.flow, static_cast<uint32_t>(PDAF::FLOW_NO_DATA)) << k;
        EXPECT_EQ(s.validPercent, 0) << k;
        EXPECT_EQ(s.focusPosGoal, s.focusPos) << k;
        EXPECT_EQ(s.focusStable, 0) << k;
      }
      EXPECT_TRUE(w.f->ChannelGet(0)->controller.forced);
      EXPECT_TRUE(w.f->ChannelGet(1)->controller.forced);
      // A hint on a channel that is not counting starts at 0 again.
      ASSERT_EQ(w.f->focusHint(1), 0u);
      unsigned int v;
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
      EXPECT_EQ(w.f->HintCount(1), 0u);
      EXPECT_TRUE(w.f->HintChannels() & 2u);
      EXPECT_TRUE(w.AllHome());
    }
  });
}

TEST(PdafFilterGroup, AMissingChannelZeroLetsEveryOtherChannelPostItsOwn) {
  OnKernel([] {
    FilterWorld w;
    ASSERT_EQ(w.f->configure(1, w.sensor), 0u);
    ASSERT_EQ(w.f->setMultiCamBehavior(PDAF_MULTICAM_ALL), 0u);
    Script(w, 1, PDAF::FLOW_TRACKING, true, true);
    size_t const before = w.sink->seen.size();
    Idle(w, 1, 1);
    ASSERT_EQ(w.sink->seen.size() - before, 1u);
    EXPECT_EQ(w.sink->seen.back().channel, 1u);
    EXPECT_EQ(w.sink->seen.back().flow, static_cast<uint32_t>(PDAF::FLOW_TRACKING));
  });
}

// --- region intake ---------------------------------------------------------------------

TEST(PdafFilterRegions, AFWindowsAreTapOrDefault) {
  OnKernel([] {
    FilterWorld w;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1923, 8, -1), 0u);
    struct {
      char const* what;
      unsigned weighted;
      bool tap;
    } const cases[] = {{"one window", 1, true}, {"two windows", 2, false}, {"fifteen", 15, false}, {"all 16", 16, true}};
    for (auto const& c : cases) {
      sCIspRectNormalized win[16] = {};
      uint8_t weights[16] = {};
      for (unsigned k = 0; k < 16; ++k) win[k] = {100 + 40 * (k % 4), 100 + 40 * (k / 4), 40, 40};
      for (unsigned k = 0; k < c.weighted; ++k) weights[k] = 1;
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      ASSERT_EQ(w.f->setUserDefinedROI(0, win, weights, true), 0u) << c.what;
      PDAF::ROIManager const& m = w.f->RoiManager(0);
      PDAF::ROIManager::Roi const& set = c.tap ? m.userRoi : m.defaultRoi;
      PDAF::ROIManager::Roi const& empty = c.tap ? m.defaultRoi : m.userRoi;
      EXPECT_EQ(m.userRoi.type, PDAF::ROI_TAP);
      EXPECT_EQ(m.defaultRoi.type, PDAF::ROI_DEFAULT);
      EXPECT_EQ(set.x, (100 * 4224 + 500) / 1000) << c.what;
      EXPECT_EQ(set.y, (100 * 3176 + 500) / 1000) << c.what;
      EXPECT_GT(set.width, 0) << c.what;
      EXPECT_EQ(empty.width, 0) << c.what;
      float one;
      std::memcpy(&one, &set.value, sizeof one);
      EXPECT_EQ(one, 1.0f);
      EXPECT_TRUE(set.usable);
      std::string const log = yomble::testing::Captured();
      EXPECT_NE(log.find("PDAF:CH0 AFWIN00    [   40 x   40 @ ( +100,  +100) ] WEIGHT = 1\n"), std::string::npos) << log;
      EXPECT_NE(log.find(std::string("] TYPE = ") + (c.tap ? "TAP\n" : "DEFAULT\n")), std::string::npos) << log;
    }
    // Windows reaching past the frame are cut at its edge.
    sCIspRectNormalized win[16] = {};
    uint8_t weights[16] = {};
    win[0] = {900, 950, 500, 4000000000u};
    weights[0] = 1;
    ASSERT_EQ(w.f->setUserDefinedROI(0, win, weights, true), 0u);
    PDAF::ROIManager const& m = w.f->RoiManager(0);
    EXPECT_LE(int64_t{m.userRoi.x} + m.userRoi.width, 4224);
    EXPECT_LE(int64_t{m.userRoi.y} + m.userRoi.height, 3176);
    EXPECT_GT(m.userRoi.width, 0);
    // A channel that is not configured takes none.
    EXPECT_EQ(w.f->setUserDefinedROI(1, win, weights, true), CPDAF::kRefused);
  });
}

TEST(PdafFilterRegions, TheVisibleRectangleIsHeldToTheFrame) {
  OnKernel([] {
    FilterWorld w;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    ASSERT_EQ(w.f->setVisibleRect(0, {250, 0, 5000, 500}, true), 0u);
    sCIspRectNormalized const v = w.f->VisibleRect(0);
    EXPECT_EQ(v.x, 250u);
    EXPECT_EQ(v.width, 750u);
    EXPECT_EQ(v.height, 500u);
    Idle(w, 0, 1);
    PDAF::Rect const& r = w.f->RoiManager(0).visible;
    EXPECT_EQ(r.x, 250 * 4224 / 1000);
    EXPECT_EQ(int64_t{r.x} + r.width, 4224);
    EXPECT_EQ(r.height, 3176 / 2);
    // A channel's stop forgets it.
    w.f->ChannelStop(0, -1);
    EXPECT_EQ(w.f->VisibleRect(0).width, 0u);
  });
}

_sROIInfoNode Detections(uint64_t stamp, uint32_t n, unsigned channel) {
  _sROIInfoNode node{};
  node.timeStamp = stamp;
  node.count = n;
  node.channel = channel;
  for (uint32_t k = 0; k < n && k < 16; ++k) {
    node.regions[k].rect[0] = 0.05f * static_cast<float>(k % 8);
    node.regions[k].rect[1] = 0.1f;
    node.regions[k].rect[2] = 0.04f;
    node.regions[k].rect[3] = 0.05f;
    node.regions[k].score = 0.9f;
    node.regions[k].valid = 1;
  }
  return node;
}

int Objects(PDAF::ROIManager const& m) {
  int n = 0;
  for (auto const& o : m.objects) n += o.roi.type == PDAF::ROI_HUMAN_FACE;
  return n;
}

TEST(PdafFilterRegions, DetectionsByAgeAndSource) {
  OnKernel([] {
    Recorder::Instance().Default("IspTimestampFrequency", 1000);  // ticks are milliseconds
    Recorder::Instance().Default("IspTimeCodeGet", 10000);
    CROIService roi("ROI", nullptr);
    FilterWorld w;
    ConfigureBoth(w);
    ASSERT_EQ(w.f->setMultiCamBehavior(PDAF_MULTICAM_ANY), 0u);
    struct {
      char const* what;
      uint64_t ownStamp, partnerStamp;  // 0: no record
      bool partnerAllowed;
      int objects;
      float x;  // the first object's left edge as a fraction (the source's)
    } const cases[] = {
        {"own record 300 ms old", 9700, 0, false, 3, 0.0f},
        {"own record 600 ms old", 9400, 0, false, 0, 0.0f},
        {"own record stamped ahead", 10400, 0, false, 3, 0.0f},
        {"stale own, fresh partner, not paired", 9400, 9900, false, 0, 0.0f},
        {"stale own, fresh partner, paired", 9400, 9900, true, 5, 0.0f},
        {"fresh own and partner: own", 9800, 9900, true, 3, 0.0f},
        {"twelve detections", 9900, 0, false, 10, 0.0f},
    };
    uint64_t stamp = 1;
    for (auto const& c : cases) {
      roi.ResetROIByChannel(0);
      roi.ResetROIByChannel(1);
      (void)stamp;
      if (c.ownStamp) {
        _sROIInfoNode n = Detections(c.ownStamp, std::string(c.what) == "twelve detections" ? 12 : 3, 0);
        ASSERT_EQ(roi.AddROI(1, &n), 0) << c.what;
      }
      if (c.partnerStamp) {
        _sROIInfoNode n = Detections(c.partnerStamp, 5, 1);
        ASSERT_EQ(roi.AddROI(1, &n), 0) << c.what;
      }
      w.f->MultiCamMaskSet(c.partnerAllowed ? 1u : 0u);
      w.f->RoiManager(0).setObjects(0, nullptr);
      Idle(w, 0, 1);
      EXPECT_EQ(Objects(w.f->RoiManager(0)), c.objects) << c.what;
    }
    // Each object carries its detector's flag: an unflagged one is kept
    // but suppressed, a flagged one is not.
    roi.ResetROIByChannel(0);
    roi.ResetROIByChannel(1);
    _sROIInfoNode n = Detections(9900, 2, 0);
    n.regions[1].valid = 0;
    ASSERT_EQ(roi.AddROI(1, &n), 0);
    w.f->RoiManager(0).setObjects(0, nullptr);
    Idle(w, 0, 1);
    PDAF::ROIManager const& m = w.f->RoiManager(0);
    ASSERT_EQ(Objects(m), 2);
    EXPECT_TRUE(m.objects[0].roi.usable);
    EXPECT_FALSE(m.objects[0].suppressed);
    EXPECT_FALSE(m.objects[1].roi.usable);
    EXPECT_TRUE(m.objects[1].suppressed);
  });
}

// The output's regions on the region-of-interest display: a rectangle that
// maps to nothing takes the previous one moved by 10 and shrunk by 20, and
// the first, which has none before it, is skipped.
TEST(PdafFilterRegions, RecordedRegionsOnTheDisplay) {
  OnKernel([] {
    Recorder::Instance().Default("IspTimeCodeGet", 777);
    CROIService roi("ROI", nullptr);
    CProcWindowService windows;
    CProcWindowService::instance = &windows;
    FilterWorld w;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1926, 1, -1), 0u);
    // No windows recorded: nothing maps, and nothing has a rectangle before it.
    Idle(w, 0, 1);
    sROIDisplayNode node{};
    ASSERT_EQ(roi.DisplayGetNode(0, 1, &node), 0);
    EXPECT_EQ(node.count, 0u);
    EXPECT_EQ(node.timeStamp, 777u);
    // The raw frame's windows, one to one: the default region maps, the two
    // empty ones take it moved and shrunk.
    sProcWindowRect crops[CProcWindowService::kCrops];
    sProcWindowSize sizes[CProcWindowService::kSizes];
    for (auto& c : crops) c = {0, 0, 4224, 3176};
    for (auto& z : sizes) z = {4224, 3176};
    windows.ProcWindowSet(0, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
    Idle(w, 0, 1);
    ASSERT_EQ(roi.DisplayGetNode(0, 1, &node), 0);
    ASSERT_EQ(node.count, 3u);
    EXPECT_GT(node.rects[0].width, 0.0f);
    EXPECT_NEAR(node.rects[1].x - node.rects[0].x, 10.0f / 4224, 1e-6);
    EXPECT_NEAR(node.rects[0].width - node.rects[1].width, 20.0f / 4224, 1e-6);
    EXPECT_NEAR(node.rects[2].y - node.rects[1].y, 10.0f / 3176, 1e-6);
    EXPECT_EQ(node.rects[0].colour, 1);
    EXPECT_EQ(node.rects[2].colour, 3);
    // Bit 0 clear: a node with no entries.
    ASSERT_EQ(w.f->PropertyWrite(0, 1926, 2, -1), 0u);
    Idle(w, 0, 1);
    ASSERT_EQ(roi.DisplayGetNode(0, 1, &node), 0);
    EXPECT_EQ(node.count, 0u);
    CProcWindowService::instance = nullptr;
  });
}

TEST(PdafFilterRegions, CategoryStates) {
  OnKernel([] {
    FilterWorld w;
    ConfigureBoth(w);
    auto mask = [&](unsigned long ch) { return w.f->RoiManager(ch).categoryMask & 0xFu; };
    EXPECT_EQ(mask(0), 0x7u) << "configure turns categories 0-2 on";
    ASSERT_EQ(w.f->PropertyWrite(0, 1936, 0x01FF, -1), 0u);  // category 1 forced off
    EXPECT_EQ(mask(0), 0x5u);
    EXPECT_EQ(mask(1), 0x5u) << "every region manager";
    ASSERT_EQ(w.f->PropertyWrite(0, 1936, 0x0301, -1), 0u);  // category 3 forced on
    EXPECT_EQ(mask(0), 0xDu);
    ASSERT_EQ(w.f->PropertyWrite(0, 1936, 0x0500, -1), 0u);  // category 5: none set
    EXPECT_EQ(mask(0), 0xDu);
    // A focus-now: object level 2 turns 0-2 on, then the states apply.
    sCIspCmdVelmorChAFFocusNow r{};
    r.bytes[sCIspCmdVelmorChAFFocusNow::kObjectLevel] = 2;
    r.bytes[sCIspCmdVelmorChAFFocusNow::kCaptureType] = 3;
    ASSERT_EQ(w.f->focusNow(0, &r), 0u);
    unsigned int v;
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(mask(0), 0xDu) << "1 off, 3 on";
    // Level 1: categories 0-2 off, a state of 0 leaves them so.
    ASSERT_EQ(w.f->PropertyWrite(0, 1936, 0xFF00, -1), 0u);  // every state AUTO
    r.bytes[sCIspCmdVelmorChAFFocusNow::kObjectLevel] = 1;
    ASSERT_EQ(w.f->focusNow(0, &r), 0u);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(mask(0), 0x0u);
    // Category 0 off takes category 3 with it, unless 3 is forced on.
    ASSERT_EQ(w.f->PropertyWrite(0, 1936, 0x00FF, -1), 0u);
    r.bytes[sCIspCmdVelmorChAFFocusNow::kObjectLevel] = 2;
    ASSERT_EQ(w.f->focusNow(0, &r), 0u);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(mask(0), 0x6u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1936, 0x0301, -1), 0u);
    ASSERT_EQ(w.f->focusNow(0, &r), 0u);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(mask(0), 0xEu);
    // Capture types: 0 PHOTO, 1 and 2 VIDEO, 3 leaves it; the intent
    // property replaces it.
    r.bytes[sCIspCmdVelmorChAFFocusNow::kCaptureType] = 1;
    ASSERT_EQ(w.f->focusNow(0, &r), 0u);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(w.f->RoiManager(0).intent, static_cast<uint32_t>(PDAF::INTENT_VIDEO));
    ASSERT_EQ(w.f->PropertyWrite(0, 1937, 2, -1), 0u);
    ASSERT_EQ(w.f->focusNow(0, &r), 0u);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(w.f->RoiManager(0).intent, static_cast<uint32_t>(PDAF::INTENT_PHOTO));
    EXPECT_EQ(w.f->ChannelGet(0)->intent, PDAF::INTENT_PHOTO);
  });
}

}  // namespace
