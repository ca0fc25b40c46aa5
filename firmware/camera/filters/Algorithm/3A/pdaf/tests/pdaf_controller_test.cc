// The focus controller: its parameter rows, flows from confident and weak
// estimates, on-target time, locks (scan coverage, time limit, forced),
// the correlation history's search request, and the focus-now print.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/pdaf_controller.h"
#include "camera/pdaf_sensor.h"
#include "capture.h"

namespace {

using namespace PDAF;

// Shared fixture. The tuning is copied to the heap, so a test can rewrite its controls without
// touching the table behind SensorDescr::Get. The controller keeps its state between Run calls, so
// frames within one Rig form a sequence, and a fresh Rig starts a new one.
struct Rig {
  std::unique_ptr<FocusTuning> tuning = std::make_unique<FocusTuning>(SensorDescr::Get(3)->focusTuning);
  FrameInfo frame{};
  Controller c;
  Rig() {
    // The lens is at rest on its goal, and 30 << 8 is 30.0 in the 8.8 scene level. Lux 200 selects
    // the photo row that enters at confidence 10000 and aborts at 20000.
    frame.lensPos = 100, frame.lensGoal = 100, frame.lux = 200, frame.sceneLevel = 30 << 8;
    frame.noise[2] = 1, frame.sensorGain = 1, frame.extraGain = 1;
    frame.method = METHOD_PDAF;
    c.reset();
  }
  // The region has 40 tiles, so 30 valid ones give 30 * 100 / 40 = 75 percent. A test that needs
  // another region size overwrites s.tiles afterwards.
  static SceneDefocus Scene(float defocus, int32_t confidence, int32_t valid, RoiType type = ROI_DEFAULT) {
    SceneDefocus s{};
    s.type = type, s.tiles = 40, s.validTiles = valid, s.confidence = confidence, s.defocus = defocus;
    return s;
  }
  // Without a separate correlation estimate the scene serves as both. tiles is the work done in
  // this frame: it counts down a lock's scan goal and counts up the duty cycle, independently of
  // s.tiles.
  Output Run(SceneDefocus const& s, uint64_t now, int tiles = 40, bool pending = false,
             SceneDefocus const* corr = nullptr, int32_t intent = INTENT_PHOTO) {
    return c.run(*tuning, pending, intent, 0, frame, s, corr ? *corr : s, tiles, now);
  }
  // The method order matters: phase detection comes first and contrast second, as the fallback a
  // lock can yield to. Value initialisation leaves the other fields zero, which the print test
  // relies on.
  static PDAFCommandFocusNow Lock(uint32_t timeLimit, uint32_t coverage, uint32_t stable) {
    PDAFCommandFocusNow f{};
    f.commandTag = 7, f.focusingMode = PDAFCommandFocusNow::LOCK_WHEN_DONE;
    f.focusMethods[0] = METHOD_PDAF, f.focusMethods[1] = METHOD_CBAF_ONESHOT;
    f.lock.timeLimit = timeLimit, f.lock.minScanCoverage = coverage, f.lock.minOnTargetDurationToBeStable = stable;
    return f;
  }
};

TEST(PdafController, ParamsByIntentAndLux) {
  // A row applies from its minLux upward, inclusive: lux 35 still takes the 35 row and 34 drops to
  // the -1 row. The -1 lets that last row match even lux 0.
  struct {
    int32_t intent, lux, minLux, enter, abort, tilesAbort;
  } const cases[] = {
      {INTENT_VIDEO, 100, 35, 5000, 20000, 6}, {INTENT_VIDEO, 35, 35, 5000, 20000, 6},
      {INTENT_VIDEO, 34, -1, 5000, 20000, 6},  {INTENT_PHOTO, 500, 35, 10000, 20000, 8},
      {INTENT_PHOTO, 0, -1, 10000, 20000, 8},
  };
  for (auto const& k : cases) {
    Controller::Params const& p = Controller::GetParams(k.intent, k.lux);
    EXPECT_EQ(p.minLux, k.minLux) << k.intent << " " << k.lux;
    EXPECT_EQ(p.confidenceEnter, k.enter);
    EXPECT_EQ(p.confidenceAbort, k.abort);
    EXPECT_EQ(p.tilesAbort, k.tilesAbort);
  }
}

TEST(PdafController, ScanGoalOfALock) {
  // The goals fit a percentage of 128 tiles, rounded down and held between 16 and 1280. 13 gives
  // 16.64, so 16; 50 gives 64; 0 and 12 (15.36) are raised to 16. The largest coverage value must
  // neither overflow nor ask for an endless scan.
  struct {
    uint32_t coverage;
    int32_t goal;
  } const cases[] = {{0, 16}, {12, 16}, {13, 16}, {50, 64}, {100, 128}, {0xFFFFFFFF, 1280}};
  for (auto const& k : cases) {
    Controller c;
    c.focusNow(5, Rig::Lock(1000, k.coverage, 0));
    EXPECT_EQ(c.lockScanGoal, k.goal) << k.coverage;
    EXPECT_EQ(c.lockScanRemaining, k.goal);
    EXPECT_EQ(c.lockRequestTime, 5u);
  }
  // A continuous request arms no lock: goal and request time stay zero although the call passes
  // time 9.
  Controller c;
  PDAFCommandFocusNow f{};
  f.focusingMode = PDAFCommandFocusNow::CONTINUOUS;
  c.focusNow(9, f);
  EXPECT_EQ(c.lockScanGoal, 0);
  EXPECT_EQ(c.lockRequestTime, 0u);
}

TEST(PdafController, TrackingAndNoData) {
  Rig r;
  // Confident: TRACKING with the target lens + defocus.
  Output o = r.Run(Rig::Scene(12.5f, 30000, 30), 1000);
  EXPECT_EQ(o.flow, FLOW_TRACKING);
  // Lens position 100 plus defocus 12.5. The target keeps its fraction, while focusPos stays the
  // integer position of the lens.
  EXPECT_FLOAT_EQ(o.targetPos, 112.5f);
  EXPECT_EQ(o.focusPos, 100);
  EXPECT_TRUE(o.available);
  EXPECT_EQ(o.validPercent, 75);
  // Too weak or too few tiles: NO_DATA with the lens as goal.
  struct {
    // The first two rows each fail on one count by equality: confidence 10000 is the enter value
    // and 4 tiles is the enter count, and both must be exceeded. The frame before was tracking, so
    // these rows also show that earlier tracking does not carry a weak estimate over.
    int32_t confidence, valid;
  } const weak[] = {{10000, 30}, {30000, 4}, {0, 0}};
  for (auto const& w : weak) {
    o = r.Run(Rig::Scene(12.5f, w.confidence, w.valid), 1033);
    EXPECT_EQ(o.flow, FLOW_NO_DATA) << w.confidence << " " << w.valid;
    EXPECT_EQ(o.focusPosGoal, 100);
    EXPECT_EQ(o.controlWord, 0xFFFF);
  }
  // A forced secondary uses the fallback whatever the estimate.
  r.c.forced = 1;
  EXPECT_EQ(r.Run(Rig::Scene(12.5f, 30000, 30), 1066).flow, FLOW_NO_DATA);
  // Must be cleared again, because forced persists in the controller and would turn the
  // object-region checks below into NO_DATA as well.
  r.c.forced = 0;
  // An object region: thresholds from its tiles (40 / 3 -> 10 enter, 20 abort).
  EXPECT_EQ(r.Run(Rig::Scene(1, 30000, 10, ROI_HUMAN_FACE), 1100).flow, FLOW_NO_DATA);
  // A third of 40 is 13, capped at 10. The count must exceed the threshold, so 10 tiles fail above
  // and 11 pass here.
  EXPECT_EQ(r.Run(Rig::Scene(1, 30000, 11, ROI_HUMAN_FACE), 1133).flow, FLOW_TRACKING);
}

TEST(PdafController, OnTargetAndStable) {
  Rig r;
  struct {
    uint16_t lens;
    float defocus;
    // At an end stop, a defocus pointing further out counts as on target because the lens can go
    // no farther: 255 with +45 and 0 with -20. One step short, at 254, it does not. Elsewhere the
    // defocus itself must be small: 0.9 passes and 1.5 fails.
    bool on;
  } const cases[] = {{255, 45, true}, {254, 45, false}, {0, -20, true}, {100, 0.9f, true}, {100, 1.5f, false}};
  for (auto const& k : cases) {
    r.frame.lensPos = k.lens;
    // The start time survives from one run to the next, so it is zeroed to make sure a nonzero
    // value comes from this case alone.
    r.c.inFocusStartTime = 0;
    r.Run(Rig::Scene(k.defocus, 30000, 30), 500);
    EXPECT_EQ(r.c.inFocusStartTime != 0, k.on) << k.lens << " " << k.defocus;
  }
  // Stable after 66 ms on target.
  r.frame.lensPos = 100;
  r.c.inFocusStartTime = 0;
  // The clock starts with this first on-target frame, so the following frames stand at 33 ms and
  // 66 ms. Exactly 66 ms is already enough.
  EXPECT_FALSE(r.Run(Rig::Scene(0.2f, 30000, 30), 1000).focusStable);
  EXPECT_FALSE(r.Run(Rig::Scene(0.2f, 30000, 30), 1033).focusStable);
  EXPECT_TRUE(r.Run(Rig::Scene(0.2f, 30000, 30), 1066).focusStable);
}

TEST(PdafController, LockWhenDone) {
  {
    // Scan coverage first (PENDING), then on target: LOCKED, and it stays.
    Rig r;
    // Coverage 12 gives a goal of 16 tiles. At 8 tiles a frame the first run leaves 8, hence
    // PENDING, and the second leaves none. The required on-target time is 0, so the lock completes
    // in that same frame.
    r.c.focusNow(1000, Rig::Lock(5000, 12, 0));
    EXPECT_EQ(r.Run(Rig::Scene(0.2f, 30000, 30), 1033, 8).flow, FLOW_PENDING);
    Output o = r.Run(Rig::Scene(0.2f, 30000, 30), 1066, 8);
    EXPECT_EQ(o.flow, FLOW_LOCKED);
    EXPECT_TRUE(o.focusStable);
    EXPECT_EQ(r.Run(Rig::Scene(30, 30000, 30), 1100, 8).flow, FLOW_LOCKED) << "a completed lock stays";
    // A new focus-now drops the completed lock and arms the 16-tile scan again. 8 tiles are
    // outstanding after the next frame.
    r.c.focusNow(1200, Rig::Lock(5000, 12, 0));
    EXPECT_EQ(r.Run(Rig::Scene(30, 30000, 30), 1233, 8).flow, FLOW_PENDING) << "until the next focus-now";
  }
  {
    // The time limit passes without focus: LOCKED anyway.
    Rig r;
    // Being stable would take 1000 ms, far beyond the 100 ms limit, so only the limit can complete
    // this lock. 40 tiles cover the goal of 16 in the first frame, which is why that frame is
    // TRACKING and not PENDING. At 1101 the lock is 101 ms old.
    r.c.focusNow(1000, Rig::Lock(100, 12, 1000));
    EXPECT_EQ(r.Run(Rig::Scene(30, 30000, 30), 1033, 40).flow, FLOW_TRACKING);
    EXPECT_EQ(r.Run(Rig::Scene(30, 30000, 30), 1101, 40).flow, FLOW_LOCKED);
  }
  {
    // Forced before the lock ever completed: never LOCKED.
    Rig r;
    // Everything else a lock needs is met: the scan is covered, the defocus is on target and 200
    // ms have passed against a limit of 100. The forced flag alone keeps it from LOCKED.
    r.c.focusNow(1000, Rig::Lock(100, 12, 0));
    r.c.forced = 1;
    Output o = r.Run(Rig::Scene(0.2f, 30000, 30), 1200, 40);
    EXPECT_NE(o.flow, FLOW_LOCKED);
  }
  {
    // No data: the lock yields to the contrast fallback and asks for it once.
    Rig r;
    r.c.focusNow(1000, Rig::Lock(5000, 12, 1000));
    Output o = r.Run(Rig::Scene(0, 0, 0), 1033, 40);
    EXPECT_EQ(o.flow, FLOW_NO_DATA);
    EXPECT_TRUE(r.c.lockYieldToFallback);
    // The yield has two stages. lockYieldToFallback is set when the data fails;
    // lockDidYieldToFallback follows once a frame reports that the contrast method is running, so
    // the request is not repeated.
    r.frame.method = METHOD_CBAF_ONESHOT;
    r.Run(Rig::Scene(0, 0, 0), 1066, 40);
    EXPECT_TRUE(r.c.lockDidYieldToFallback);
  }
}

TEST(PdafController, CorrelationAsksForASearch) {
  // One lens position near each end and one between them, since the search pattern depends on
  // where the lens stands.
  for (uint16_t lens : {10, 100, 250}) {
    Rig r;
    r.c.logMask = 1u << 7;
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    r.frame.lensPos = lens;
    SceneDefocus const weak = Rig::Scene(0, 0, 0);
    // The main estimate is empty, so the flow stays NO_DATA and the correlation decides. 3000 with
    // 10 valid tiles is strong enough to enter the history, though too weak to track on.
    SceneDefocus corr = Rig::Scene(0, 3000, 10);
    corr.corrHisto = 1;
    int triggeredAt = -1;
    Output o{};
    // Stops at the first request, so o still holds the triggering result. If no request comes
    // within 14 frames, triggeredAt stays -1 and the check below fails.
    for (int f = 0; f < 14 && triggeredAt < 0; ++f) {
      // Five frames around 0 build the history, then the defocus jumps to 25. At lens 100 the
      // history's range is 16, so the jump falls outside it.
      corr.defocus = f < 5 ? 0.0f : 25.0f;
      o = r.Run(weak, 1000 + 33 * f, 40, false, &corr);
      EXPECT_EQ(o.flow, FLOW_NO_DATA);
      if (o.searchPosCount) triggeredAt = f;
    }
    EXPECT_EQ(triggeredAt, 11) << "not before the eleventh correlation frame";
    EXPECT_TRUE(o.forcedTrigger);
    EXPECT_TRUE(o.muteFocusHint);
    if (lens == 10) {
      // Near the low end the search sweeps the whole travel upward: 0 to 240 in steps of 20 makes
      // 13 positions, and the end stop 255 is added as the fourteenth.
      ASSERT_EQ(o.searchPosCount, 14);
      for (int i = 0; i < 13; ++i) EXPECT_EQ(o.searchPos[i], 20 * i);
      EXPECT_EQ(o.searchPos[13], 255);
    }
    // The mirror image from the high end: 255 down to 15 in steps of 20 is 13 positions, then 0.
    if (lens == 250) {
      ASSERT_EQ(o.searchPosCount, 14);
      EXPECT_EQ(o.searchPos[0], 255);
      EXPECT_EQ(o.searchPos[13], 0);
    }
    if (lens == 100) {
      // The defocus lies above the history's range: upward.
      EXPECT_EQ(o.searchPos[0], 100);
      EXPECT_EQ(o.searchPos[1], 120);
      EXPECT_EQ(o.searchPos[o.searchPosCount - 1], 255);
    }
  }
  // Weak correlation: the history restarts, no hint muting.
  Rig r;
  SceneDefocus corr = Rig::Scene(0, 100, 1);
  Output o = r.Run(Rig::Scene(0, 0, 0), 1000, 40, false, &corr);
  EXPECT_FALSE(o.muteFocusHint);
  EXPECT_EQ(r.c.corrCount, 0u);
  EXPECT_EQ(r.c.minConf, 2500);
  // A tap region bypasses the correlation.
  o = r.Run(Rig::Scene(0, 0, 0, 31), 1033, 40, false, &corr);
  // The minimum confidence is 1500 for a tap region, against 2500 for the default region in photo
  // mode above.
  EXPECT_EQ(r.c.minConf, 1500);
  EXPECT_EQ(o.searchPosCount, 0);
}

// The weight and limits a result carries: the curves read at the integer
// part of the 8.8 scene level (or at the noise product), the shift-map
// rules by intent, the on-target weight, and the larger limit.
TEST(PdafController, WeightAndLimits) {
  struct {
    char const* what;
    int32_t intent;
    uint16_t sceneLevel;
    uint8_t noiseIndexed;
    float noise, defocus;
    uint32_t shift0, shift1;
    int16_t baseLimit;
    float weight;
    int32_t limit;
    // Examples with the curves set below: level 30.5 reads as 30 and gives weight 60 and limit
    // 300. Indexed by noise 5 the weight is 10, but the limit still follows the level. On target
    // the weight is 10 whatever the shift map says. The shift-map rules need both parameters
    // nonzero, as the last row shows.
    bool on;
  } const cases[] = {
      {"level curve", INTENT_PHOTO, (30 << 8) | 0x80, 0, 5, 20, 0, 0, 100, 60, 300, false},
      {"noise curve", INTENT_PHOTO, 30 << 8, 1, 5, 20, 0, 0, 100, 10, 300, false},
      {"base limit above the curve", INTENT_PHOTO, 30 << 8, 0, 5, 20, 0, 0, 500, 60, 500, false},
      {"on target", INTENT_PHOTO, 30 << 8, 0, 5, 0.5f, 0, 0, 100, 10, 300, true},
      {"video shift map", INTENT_VIDEO, 30 << 8, 0, 5, 20, 1, 1, 100, 6, 300, false},
      {"video shift map, noisy: wider tolerance", INTENT_VIDEO, 30 << 8, 0, 12, 1.5f, 1, 1, 100, 10, 300, true},
      {"video shift map, quiet: usual tolerance", INTENT_VIDEO, 30 << 8, 0, 5, 1.5f, 1, 1, 100, 6, 300, false},
      {"photo shift map, noisy", INTENT_PHOTO, 30 << 8, 0, 12, 20, 2, 1, 100, 2.8f, 300, false},
      {"photo shift map, quiet", INTENT_PHOTO, 30 << 8, 0, 5, 20, 1, 3, 100, 2.3f, 300, false},
      {"one shift-map parameter only", INTENT_PHOTO, 30 << 8, 0, 5, 20, 1, 0, 100, 60, 300, false},
  };
  for (auto const& k : cases) {
    Rig r;
    // Each control is filled alike, so the result does not depend on which one the controller
    // picks for the intent and scene.
    for (auto& byKind : r.tuning->control)
      for (FocusTuning::Control& c : byKind) {
        for (int i = 0; i < 8; ++i) {
          // Straight lines make the expected values easy to derive: the weight is twice the index
          // and the limit ten times it.
          c.weightCurve[i] = {20.0f * i, 40.0f * i};
          c.limitCurve[i] = {20.0f * i, 200.0f * i};
        }
        c.noiseIndexed = k.noiseIndexed, c.baseLimit = k.baseLimit;
      }
    r.frame.sceneLevel = k.sceneLevel, r.frame.noise[2] = k.noise;
    r.frame.shiftMap.param0 = k.shift0, r.frame.shiftMap.param1 = k.shift1;
    Output const o = r.Run(Rig::Scene(k.defocus, 30000, 30), 1000, 40, false, nullptr, k.intent);
    EXPECT_FLOAT_EQ(o.weight, k.weight) << k.what;
    EXPECT_EQ(o.baseLimit, k.baseLimit) << k.what;
    EXPECT_EQ(o.limit, k.limit) << k.what;
    EXPECT_EQ(r.c.inFocusStartTime != 0, k.on) << k.what;
    // An on-target frame records its lens position, here 100. Otherwise the field keeps -1, its
    // value after reset.
    EXPECT_EQ(r.c.lastFallbackPos, k.on ? 100 : -1) << k.what;
  }
}

// The thresholds by region: a tap region's from a quarter of its tiles, an
// object region's from a third (at most 10; confidence halved, or
// quartered below 2 tiles), other regions the row's; a region of fewer than
// two tiles counts as one for the valid percentage.
TEST(PdafController, ThresholdsByRegion) {
  // Worked rows: a tap region of 7 tiles needs more than 7 / 4 = 1 valid tile, and since that is
  // below 2, more than 10000 / 4 = 2500 confidence. One of 40 tiles needs more than 10 tiles and
  // 5000. A pet region of 6 needs more than 2. The default row needs more than 4 tiles and 10000,
  // whatever the region's size.
  struct {
    RoiType type;
    int32_t tiles, valid, confidence;
    int32_t flow, validPercent;
  } const cases[] = {
      {ROI_TAP, 4, 2, 3000, FLOW_TRACKING, 50},   {ROI_TAP, 7, 2, 2501, FLOW_TRACKING, 28},
      {ROI_TAP, 12, 4, 30000, FLOW_TRACKING, 33}, {ROI_TAP, 7, 2, 2500, FLOW_NO_DATA, 28},
      {ROI_TAP, 40, 11, 3000, FLOW_NO_DATA, 27},  {ROI_TAP, 40, 11, 5001, FLOW_TRACKING, 27},
      {ROI_TAP, 80, 10, 30000, FLOW_NO_DATA, 12}, {ROI_HUMAN_FACE, 5, 2, 2501, FLOW_TRACKING, 40},
      {ROI_PET, 6, 2, 3000, FLOW_NO_DATA, 33},    {ROI_DEFAULT, 4, 5, 10001, FLOW_TRACKING, 125},
      {ROI_DEFAULT, 4, 5, 10000, FLOW_NO_DATA, 125}, {ROI_DEFAULT, 1, 5, 30000, FLOW_TRACKING, 500},
      {ROI_DEFAULT, 0, 0, 30000, FLOW_NO_DATA, 0},
  };
  for (auto const& k : cases) {
    Rig r;
    SceneDefocus s = Rig::Scene(20, k.confidence, k.valid, k.type);
    s.tiles = k.tiles;
    Output const o = r.Run(s, 1000);
    EXPECT_EQ(o.flow, k.flow) << k.type << " " << k.tiles << " " << k.valid << " " << k.confidence;
    // A NO_DATA result for a region other than a tap comes from the correlation path and reports
    // 100. A tap region bypasses that path and keeps its own percentage. The integer division
    // truncates: 2 of 7 is 28.
    EXPECT_EQ(o.validPercent, k.flow == FLOW_TRACKING || k.type == ROI_TAP ? k.validPercent : 100)
        << k.type << " " << k.tiles;
  }
}

// Tracking on marginal confidence: at most 1.1 x the abort confidence and
// 1.25 x the abort tiles, with no sudden drop below the smoothed values.
TEST(PdafController, Marginal) {
  // The photo row aborts at 20000 and 8 tiles, so the bounds are 22000 and 10, both inclusive. The
  // last case is inside both bounds, yet 11000 lies far below the smoothed 21000 and so is not
  // marginal.
  struct {
    char const* what;
    int32_t firstConfidence, confidence, valid;
    bool marginal;
  } const cases[] = {
      {"steady and weak", 15000, 15000, 9, true},
      {"strong", 30000, 30000, 9, false},
      {"at the confidence bound", 22000, 22000, 10, true},
      {"past the confidence bound", 22001, 22001, 10, false},
      {"past the tile bound", 15000, 15000, 11, false},
      {"a sudden drop", 21000, 11000, 9, false},
  };
  for (auto const& k : cases) {
    Rig r;
    // Eight equal frames let the smoothed values settle on the first confidence before the frame
    // under test.
    for (int f = 0; f < 8; ++f) r.Run(Rig::Scene(20, k.firstConfidence, k.valid), 1000 + 33 * f);
    Output const o = r.Run(Rig::Scene(20, k.confidence, k.valid), 2000);
    EXPECT_EQ(o.flow, FLOW_TRACKING) << k.what;
    EXPECT_EQ(o.marginal != 0, k.marginal) << k.what;
  }
}

// The continuous duty cycle: after a contrast run the fallback holds until
// the duty time's tiles are processed, then the counts clear.
TEST(PdafController, DutyCycle) {
  Rig r;
  // The row is built by hand and passed to begin and update directly, which keeps the duty cycle
  // independent of the built-in parameter rows.
  Controller::Params const p{INTENT_PHOTO, -1, 10000, 20000, 4, 8, 1, {}};
  SceneDefocus const s = Rig::Scene(0.2f, 30000, 30);
  float w, t;
  int base, limit;
  struct {
    int32_t method;
    int tiles;
    int32_t flow;
    // The contrast frame starts the count with its own 40 tiles. At 128 of 128 the fallback still
    // holds; one more tile exceeds the limit, releases tracking and clears both counts. The last
    // step shows that frames without a contrast run before them do not start a new count.
    uint64_t count, limit;
  } const steps[] = {
      {METHOD_CBAF_ONESHOT, 40, FLOW_NO_DATA, 40, 128}, {METHOD_PDAF, 40, FLOW_NO_DATA, 80, 128},
      {METHOD_PDAF, 48, FLOW_NO_DATA, 128, 128},       {METHOD_PDAF, 1, FLOW_TRACKING, 0, 0},
      {METHOD_PDAF, 40, FLOW_TRACKING, 0, 0},
  };
  uint64_t now = 1000;
  for (auto const& k : steps) {
    r.frame.method = k.method;
    // begin must come before update: it takes in the frame's method and tile count, and update
    // then decides on the flow.
    r.c.begin(p, r.tuning->control[0][1], false, r.frame, s, k.tiles, now, INTENT_PHOTO, &w, &t, &base, &limit);
    Output o{};
    // The flow goes in as TRACKING, so a NO_DATA afterwards can only be update's doing.
    o.flow = FLOW_TRACKING;
    r.c.update(p, r.frame, s, 0, now, o);
    EXPECT_EQ(o.flow, k.flow) << now;
    EXPECT_EQ(r.c.dutyCount, k.count) << now;
    EXPECT_EQ(r.c.dutyLimit, k.limit) << now;
    // The defocus of 0.2 would count as on target, but no in-focus time may build up while the
    // fallback holds.
    if (k.flow == FLOW_NO_DATA) {
      EXPECT_EQ(r.c.inFocusStartTime, 0u) << now;
    }
    now += 33;
  }
}

// A strobe frame and a contrast run hold the lens where it is.
TEST(PdafController, StrobeAndContrastRunHoldTheLens) {
  Rig r;
  // The goal differs from the position, 120 against 100, so the checks can tell which of the two a
  // result carries.
  r.frame.lensGoal = 120;
  EXPECT_EQ(r.Run(Rig::Scene(20, 30000, 30), 1000).focusPosGoal, 120);
  r.frame.flashState = FLASH_STROBE;
  Output o = r.Run(Rig::Scene(20, 30000, 30), 1033);
  EXPECT_EQ(o.flow, FLOW_TRACKING);
  EXPECT_EQ(o.focusPosGoal, 100);
  // A strobe frame holds the lens at 100 but does not record that position as a fallback position;
  // the contrast run below does record its own.
  EXPECT_EQ(r.c.lastFallbackPos, -1);
  r.frame.flashState = FLASH_OFF, r.frame.method = METHOD_CBAF_PEAKTRACKING, r.frame.lensPos = 140;
  r.Run(Rig::Scene(20, 30000, 30), 1066);
  EXPECT_EQ(r.c.lastFallbackPos, 140);
}

// The locks the time limit does not complete: scan coverage outstanding
// stays PENDING, a lock that yielded to the fallback stays NO_DATA; a
// pending focus-now widens the scan goal.
TEST(PdafController, LockTimeLimitExceptions) {
  {
    Rig r;
    // Coverage 100 gives a goal of 128 tiles, and 8 per frame leaves 120. At 1200 the 100 ms limit
    // is long past, but an unfinished scan outranks it. The next frame's 120 tiles finish the
    // scan, and the limit then locks despite the defocus of 20.
    r.c.focusNow(1000, Rig::Lock(100, 100, 0));
    EXPECT_EQ(r.Run(Rig::Scene(0.2f, 30000, 30), 1200, 8).flow, FLOW_PENDING);
    EXPECT_EQ(r.c.lockScanRemaining, 120);
    EXPECT_EQ(r.Run(Rig::Scene(20, 30000, 30), 1233, 120).flow, FLOW_LOCKED) << "once the scan is done";
  }
  {
    Rig r;
    r.c.focusNow(1000, Rig::Lock(100, 12, 1000));
    EXPECT_EQ(r.Run(Rig::Scene(0, 0, 0), 1033, 40).flow, FLOW_NO_DATA);
    // A good estimate past the time limit does not win the lock back after it has yielded. The
    // method is still phase detection, so the trigger for the contrast run is raised again.
    Output const o = r.Run(Rig::Scene(0.2f, 30000, 30), 1200, 40);
    EXPECT_EQ(o.flow, FLOW_NO_DATA);
    EXPECT_TRUE(o.forcedTrigger) << "the fallback not yet run";
  }
  {
    Rig r;
    r.c.focusNow(1000, Rig::Lock(5000, 12, 0));
    // The behavior is changed in place without a focusNow call. The pending flag passed to run
    // makes it take the new coverage: the goal grows from 16 to 64, this frame's 8 tiles leave 56,
    // and the request time restarts at 1300.
    r.c.behavior.lock.minScanCoverage = 50;
    EXPECT_EQ(r.Run(Rig::Scene(0.2f, 30000, 30), 1300, 8, true).flow, FLOW_PENDING);
    EXPECT_EQ(r.c.lockScanGoal, 64);
    EXPECT_EQ(r.c.lockScanRemaining, 56);
    EXPECT_EQ(r.c.lockRequestTime, 1300u);
  }
}

// The correlation's range by lens position, widened for video in the dark;
// a pre-flash bypasses the correlation; a defocus below the history's range
// searches downward, its positions logged five a line.
TEST(PdafController, CorrelationRangeBypassAndDownwardSearch) {
  struct {
    uint16_t lens, lux;
    int32_t intent;
    // The steps lie just above lens 45, 65, 100 and 150. For video the values fit a factor falling
    // from 4 at lux 5 to 1 at lux 10: at lux 6 it is 3.4, and 16 * 3.4 = 54.4 gives 54; at lux 9
    // it is 1.6 and gives 25. Photo is not widened.
    uint32_t range;
  } const ranges[] = {
      {151, 200, INTENT_PHOTO, 20}, {150, 200, INTENT_PHOTO, 18}, {101, 200, INTENT_PHOTO, 18},
      {100, 200, INTENT_PHOTO, 16}, {66, 200, INTENT_PHOTO, 16},  {65, 200, INTENT_PHOTO, 14},
      {46, 200, INTENT_PHOTO, 14},  {45, 200, INTENT_PHOTO, 12},  {100, 5, INTENT_VIDEO, 64},
      {100, 6, INTENT_VIDEO, 54},   {100, 9, INTENT_VIDEO, 25},   {100, 10, INTENT_VIDEO, 16},
      {100, 5, INTENT_PHOTO, 16},
  };
  for (auto const& k : ranges) {
    Rig r;
    r.frame.lensPos = k.lens, r.frame.lux = k.lux;
    SceneDefocus const corr = Rig::Scene(0, 4000, 10);
    for (int f = 0; f < 6; ++f) r.Run(Rig::Scene(0, 0, 0), 1000 + 33 * f, 40, false, &corr, k.intent);
    EXPECT_EQ(r.c.corrRange, k.range) << k.lens << " " << k.lux << " " << k.intent;
    EXPECT_EQ(r.c.corrCount, 6u);
  }
  {
    Rig r;
    SceneDefocus const corr = Rig::Scene(0, 4000, 10);
    // The history is filled first, so that the count of 0 checked below proves that the bypass
    // cleared it. Logging is turned on only afterwards, because the captured text is compared
    // whole.
    for (int f = 0; f < 3; ++f) r.Run(Rig::Scene(0, 0, 0), 1000 + 33 * f, 40, false, &corr, INTENT_VIDEO);
    r.c.logMask = 1u << 7;
    r.frame.flashState = FLASH_PREFLASH;
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Output const o = r.Run(Rig::Scene(0, 0, 0), 1100, 40, false, &corr, INTENT_VIDEO);
    EXPECT_EQ(o.flow, FLOW_NO_DATA);
    EXPECT_EQ(r.c.corrCount, 0u);
    EXPECT_EQ(r.c.minConf, 2250);
    EXPECT_EQ(r.c.minValid, 6);
    EXPECT_EQ(r.c.totalConf, 4000);
    EXPECT_EQ(yomble::testing::Captured(),
              "PDAF:CH0:Corr [0] bypassed  (flow != NO_DATA) = NO isTapToFocus = NO isPreFlash = YES\n");
  }
  Rig r;
  r.c.logMask = 1u << 7;
  SceneDefocus corr = Rig::Scene(0, 3000, 10);
  corr.corrHisto = 1;
  yomble::testing::CaptureLogger();
  Output o{};
  for (int f = 0; f < 12; ++f) {
    corr.defocus = f < 5 ? 0.0f : -25.0f;
    // Cleared before each frame, so the log read after the loop belongs to the last frame alone,
    // the one that makes the request.
    yomble::testing::Clear();
    o = r.Run(Rig::Scene(0, 0, 0), 1000 + 33 * f, 40, false, &corr);
  }
  ASSERT_EQ(o.searchPosCount, 6);
  // From lens 100, steps of 20 land exactly on 0, so no separate end-stop entry is added and the
  // count is 6. The sixth position wraps to a second log line.
  uint8_t const down[6] = {100, 80, 60, 40, 20, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(o.searchPos[i], down[i]) << i;
  std::string const log = yomble::testing::Captured();
  for (char const* line : {"PDAF:CH0:Corr [2] triggering contrast AF, intent = 1 pos[6] = [\n",
                           "PDAF:CH0:Corr [2]  100,  80,  60,  40,  20,\n", "PDAF:CH0:Corr [2]    0 ]\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

// What every result starts from: the tuning control's word and head on a
// tracking result, the default region, no search; a correlation result
// (no data) carries no control and targets the lens itself.
TEST(PdafController, ResultDefaults) {
  Rig r;
  for (auto& byKind : r.tuning->control)
    for (FocusTuning::Control& c : byKind) {
      c.controlWord = 0x1234, c.baseLimit = 7;
      // Distinct bytes 1, 2, 3 and so on, so that a shifted or shortened copy of the head shows up
      // at either end: byte 0 must be 1 and byte 63 must be 64.
      for (size_t k = 0; k < sizeof c.head; ++k) c.head[k] = static_cast<uint8_t>(k + 1);
    }
  Output o = r.Run(Rig::Scene(20, 30000, 30), 1000);
  ASSERT_EQ(o.flow, FLOW_TRACKING);
  EXPECT_EQ(o.controlWord, 0x1234);
  EXPECT_EQ(o.controlHead[0], 1);
  EXPECT_EQ(o.controlHead[63], 64);
  EXPECT_EQ(o.auxPercent, 100);
  EXPECT_EQ(o.workload, 0);
  EXPECT_EQ(o.searchPosCount, 0);
  EXPECT_EQ(o.region.type, 0u);
  EXPECT_EQ(o.region.index, -1);
  EXPECT_EQ(o.region.rects[0].x, 1024);
  EXPECT_EQ(o.region.rects[0].y, 768);
  EXPECT_EQ(o.region.rects[0].width, 2048);
  EXPECT_EQ(o.region.rects[0].height, 1536);
  EXPECT_EQ(o.region.rects[1].width, 0);
  EXPECT_EQ(o.region.rects[2].height, 0);
  SceneDefocus const corr = Rig::Scene(0, 4000, 10);
  // The main estimate carries a defocus of 20 but no confidence. The target must therefore stay at
  // 100 and not become 120.
  o = r.Run(Rig::Scene(20, 0, 0), 1033, 40, false, &corr);
  ASSERT_EQ(o.flow, FLOW_NO_DATA);
  EXPECT_EQ(o.controlWord, 0xFFFF);
  EXPECT_EQ(o.controlHead[0], 0);
  EXPECT_EQ(o.controlHead[63], 0);
  EXPECT_EQ(o.baseLimit, 0);
  EXPECT_EQ(o.limit, 0);
  EXPECT_FLOAT_EQ(o.targetPos, 100);
  EXPECT_EQ(o.region.rects[0].width, 2048);
}

TEST(PdafController, FocusNowPrint) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Controller c;
  c.logMask = 1u << 6;
  c.focusNow(0, Rig::Lock(800, 50, 66));
  EXPECT_EQ(yomble::testing::Captured(),
            "PDAFCommandFocusNow:\n  commandTag = 7\n  focusingBehavior =\n    focusingMode            = LOCK_WHEN_DONE\n"
            "    focusMethods =\n      [0] = PDAF\n      [1] = CBAF_ONESHOT\n    lensMotionSpeedHint     = 0\n"
            "    lockWhenDoneMode =\n      timeLimit                     = 800\n"
            "      minScanCoverage               = 50\n      minOnTargetDurationToBeStable = 66\n");
  EXPECT_STREQ(FlowName(4), "LOCKED");
  // A number without a name yields a fixed text instead of reading past the names.
  EXPECT_STREQ(FlowName(9), "UNKNOWN");
}

// The state log (logging bit 6): the decision's inputs ([0]), the state it
// starts from ([1]) and what it gave ([2]), each block closed by the
// separator; the lock's lines only under LOCK_WHEN_DONE; nothing without
// the bit.
TEST(PdafController, StateLog) {
  struct {
    char const* what;
    bool lock;
    // The lines are matched with their padding, so a change of column width fails the test. In the
    // locked case coverage 50 gives a goal of 64, and the frame's 40 tiles leave 24. That
    // outstanding scan makes the status PENDING, and at 100 ms of 800 there is no timeout.
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  } const cases[] = {
      {"continuous",
       false,
       {"PDAF:CH0 [0] confidence               =             900 (enter:010000, abort:020000)\n",
        "PDAF:CH0 [0] validTiles               =               2 (enter:000004, abort:000008)\n",
        "PDAF:CH0 [0] sensorGain               =           1.000\n",
        "PDAF:CH0 [0] isTapToFocus             =              NO\n",
        "PDAF:CH0 [0]          confidence =>                 YES\n",
        "PDAF:CH0 [0] flashState               =             OFF\n",
        "PDAF:CH0 [0] status                   =         NO_DATA\n",
        "PDAF:CH0 [0] method                   =            PDAF\n",
        "PDAF:CH0 [1] time                     =            1000\n",
        "PDAF:CH0 [1] dutyCycle                =              NO (040/000)\n",
        "PDAF:CH0 [2] focusingMode             =      CONTINUOUS\n",
        "PDAF:CH0 [2] bypass                   =              NO\n",
        "PDAF:CH0 [2] focusPos                 =             100\n",
        "PDAF:CH0 [2] status                   =         NO_DATA\n"},
       {"lockScanRemaining", "lockTimeout"}},
      {"locked",
       true,
       {"PDAF:CH0 [1] lockTimeLimit            =             800\n",
        "PDAF:CH0 [1] lockScanRemaining        =              24 (goal:000064)\n",
        "PDAF:CH0 [2] focusingMode             =  LOCK_WHEN_DONE\n",
        "PDAF:CH0 [2] lockTimeout              =              NO\n",
        "PDAF:CH0 [2] status                   =         PENDING\n"},
       {}},
  };
  for (auto const& k : cases) {
    Rig r;
    r.c.logMask = 1u << 6;
    // focusNow prints under the same bit, so it is called before the capture is cleared and its
    // text stays out of the log checked below.
    if (k.lock) r.c.focusNow(900, Rig::Lock(800, 50, 66));
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    r.Run(Rig::Scene(3.0f, 900, 2), 1000);
    std::string const log = yomble::testing::Captured();
    for (std::string const& line : k.lines) EXPECT_NE(log.find(line), std::string::npos) << k.what << ": " << line << log;
    for (std::string const& word : k.absent) EXPECT_EQ(log.find(word), std::string::npos) << k.what << ": " << word;
    size_t separators = 0;
    // The increment steps past the start of each match; without it find would return the same
    // position for ever.
    for (size_t at = 0; (at = log.find("PDAF:CH0 ------", at)) != std::string::npos; ++at) ++separators;
    EXPECT_EQ(separators, 3u) << k.what;
  }
  // This Rig leaves logMask alone, so the same frame must print none of the bracketed state lines.
  Rig quiet;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  quiet.Run(Rig::Scene(3.0f, 900, 2), 1000);
  EXPECT_EQ(yomble::testing::Captured().find("PDAF:CH0 ["), std::string::npos) << "nothing without the bit";
}

}  // namespace
