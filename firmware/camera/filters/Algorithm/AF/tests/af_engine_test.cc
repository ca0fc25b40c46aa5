// The engine's life cycle, settings, manual and follow positions and the
// focus record its getters write.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "af_fixture.h"
#include "camera/af_engine.h"
#include "camera/fakes/recorder.h"

namespace {

using M = sAFMetaData;

struct Engine : CAFAFETovra {
  Engine() : CAFAFETovra("AFDev00", nullptr) {}
};

TEST(CameraAFEngine, ResetDefaults) {
  Engine e;
  uint8_t pos[256];
  uint16_t n = 0;
  e.GetSearchPosition(pos, 256, &n);
  ASSERT_EQ(n, 9);
  uint8_t const plan[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  EXPECT_EQ(std::memcmp(pos, plan, 9), 0);
  uint8_t w[16];
  e.GetWindowWeight(w);
  for (uint8_t v : w) EXPECT_EQ(v, 255);
  EXPECT_EQ(e.FocusPosOverrideGet(), 256);
  EXPECT_EQ(e.SlaveWindowID(0), -1);
  EXPECT_EQ(e.SlaveWindowID(1), -1);
  EXPECT_EQ(e.HistoryBuffersEnabled(), 0u);
  EXPECT_EQ(e.SpeedTable().rows[0][0], 13u);
  EXPECT_EQ(e.SpeedTable().rows[9][1], 25u);
  EXPECT_EQ(e.SpeedTable().rows[10][0], 18u);
  uint16_t m[5];
  e.MatrixModeConfigGet(m);
  EXPECT_EQ(m[0], 75);
  EXPECT_EQ(m[4], 42);
}

// A start forgets every blur metric of the last step (peak tracking reads
// metrics 2 and 3 as well as 0 and 1), and a reset the estimators' chosen
// window, which the shared record then reports as -1.
TEST(CameraAFEngine, AStartForgetsTheLastStepsBlurMetricsAndAResetTheChosenWindow) {
  struct Chosen : Engine {
    void Choose(int32_t w) { mMatrixModeWindowID = w, mMatrixDebug.selectedWindow = static_cast<uint32_t>(w); }
    uint32_t Reported() {
      std::vector<uint8_t> s(sAFSharedAF::kSize, 0xEE);
      GetScanHistoryMetaData(s.data());
      return AFGet<uint32_t>(s.data(), 2792);
    }
  } e;
  EXPECT_EQ(e.Reported(), 0xFFFFFFFFu);
  for (int m = 0; m < 4; ++m) e.mPreBlurMMetric[m] = 1.5 + m;
  e.Initialize();
  for (int m = 0; m < 4; ++m) EXPECT_EQ(e.mPreBlurMMetric[m], 0.0) << m;
  EXPECT_EQ(e.MatrixModeWindowIDGet(), -1);
  e.Choose(7);
  e.Initialize();
  EXPECT_EQ(e.MatrixModeWindowIDGet(), 7);  // a start keeps it
  EXPECT_EQ(e.Reported(), 7u);
  e.Reset();
  EXPECT_EQ(e.MatrixModeWindowIDGet(), -1);
  EXPECT_EQ(e.Reported(), 0xFFFFFFFFu);
}

TEST(CameraAFEngine, SearchPositionsAndTheirLimits) {
  Engine e;
  std::vector<uint8_t> p(256);
  for (int i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(255 - i);
  ASSERT_TRUE(e.SetSearchPosition(p.data(), 256));
  std::vector<uint8_t> got(256);
  uint16_t n = 0;
  e.GetSearchPosition(got.data(), 256, &n);
  EXPECT_EQ(n, 256);
  EXPECT_EQ(got, p);
  // A smaller room gets what fits and the true count.
  uint8_t small[4] = {};
  uint8_t guard = 0x5A;
  e.GetSearchPosition(small, 3, &n);
  EXPECT_EQ(n, 256);
  EXPECT_EQ(small[2], 253);
  EXPECT_EQ(small[3], 0);
  (void)guard;
  // More than 256, or a null array, changes nothing.
  EXPECT_FALSE(e.SetSearchPosition(p.data(), 257));
  EXPECT_FALSE(e.SetSearchPosition(nullptr, 3));
  EXPECT_EQ(e.NumScanPositions(), 256);
  EXPECT_TRUE(e.CanSetOneShotSearchPositions());
  e.mOneShotState = kAFOneShotRequested;
  EXPECT_TRUE(e.CanSetOneShotSearchPositions());
  e.mOneShotState = kAFOneShotScanning;
  EXPECT_FALSE(e.CanSetOneShotSearchPositions());
}

TEST(CameraAFEngine, JitterWeightsNeedAFewAtMostSixteen) {
  Engine e;
  float a[17], b[17];
  for (int i = 0; i < 17; ++i) a[i] = 2.0f, b[i] = 3.0f;
  EXPECT_TRUE(e.SetOneShotJitterWinWeights(a, b, 0));
  EXPECT_FALSE(e.SetOneShotJitterWinWeights(a, b, 17));
  EXPECT_TRUE(e.SetOneShotJitterWinWeights(a, b, 16));
}

TEST(CameraAFEngine, ManualTakesTwoFramesFollowEndsInThree) {
  camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 6000);
  Engine e;
  e.mCurScore[0] = 4242;
  e.ManualPositionSet(77, 140, false);
  EXPECT_EQ(e.ManualState(), 1u);
  EXPECT_TRUE(e.IsManualPositionInProcess());
  // An abort leaves a manual move running.
  EXPECT_EQ(e.AbortFocus(), 1);
  EXPECT_EQ(e.ManualState(), 1u);
  std::vector<uint8_t> m(M::kSize), s(sAFSharedAF::kSize);
  e.ProcessManualPosition(false);
  e.GetManualPositionMetaData(m.data(), s.data());
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kRequest), 3);
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kTarget), 140);
  EXPECT_EQ(m[M::kDone], 1);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), M::kManualId), 77u);
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kManualRunning), 1);
  EXPECT_EQ(AFGet<uint16_t>(s.data(), sAFSharedAF::kPosition), 140);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), M::kEnd), 0xFFFFFFFFu);
  e.ProcessManualPosition(false);
  EXPECT_EQ(e.ManualState(), 0u);
  e.GetManualPositionMetaData(m.data(), s.data());
  EXPECT_EQ(m[M::kDone], 0);
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kOldTarget), 140);
  EXPECT_EQ(AFGet<uint64_t>(s.data(), sAFSharedAF::kRefScore), 4242u);
  EXPECT_EQ(AFGet<uint16_t>(s.data(), sAFSharedAF::kRefPos), 140);

  e.FollowPositionSet(30, false);
  EXPECT_TRUE(e.IsFollowPositionInProcess());
  e.ProcessFollowPosition(false);
  EXPECT_EQ(e.BestScanPos(), 30);
  e.ProcessFollowPosition(false);
  EXPECT_EQ(e.FollowState(), 3u);
  EXPECT_FALSE(e.IsFollowPositionInProcess());
}

TEST(CameraAFEngine, OneShotRecordReportsTheEndOnceAndTheOverride) {
  Engine e;
  std::vector<uint8_t> m(M::kSize), s(sAFSharedAF::kSize);
  e.SetInitialPosition(90);
  e.GetMetaData(m.data(), s.data(), false, false);
  EXPECT_EQ(AFGet<uint16_t>(s.data(), sAFSharedAF::kPosition), 0xFFFF);  // no scan step
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kTarget), 90);
  e.FocusPosOverride(12);
  e.GetMetaData(m.data(), s.data(), false, false);
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kTarget), 12);
  e.FocusPosOverride(256);
  e.mOneShotState = kAFOneShotDone;
  e.GetMetaData(m.data(), s.data(), false, false);
  EXPECT_EQ(m[M::kDone], 1);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), M::kOneShotState), 0u);
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kTarget), 90);
  e.GetMetaData(m.data(), s.data(), false, false);
  EXPECT_EQ(m[M::kDone], 0);
  // The direction search with both flags reports the search's target.
  e.mOneShotState = kAFOneShotDirection;
  e.mJitterTargetPos = 61;
  e.GetMetaData(m.data(), s.data(), true, true);
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kTarget), 61);
  EXPECT_EQ(AFGet<uint16_t>(s.data(), sAFSharedAF::kPosition), 61);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), M::kActivity), 1u);
  e.GetMetaData(m.data(), s.data(), true, false);
  EXPECT_EQ(AFGet<uint16_t>(s.data(), sAFSharedAF::kPosition), 0xFFFF);
}

TEST(CameraAFEngine, PhaseDetectionMoveFlagTable) {
  struct Case {
    uint32_t pdaf;
    uint8_t moving, continuous;
    uint32_t tracking;
    uint16_t flag;
    uint32_t code, activity;
  };
  std::vector<Case> const cases = {
      {2, 0, 1, 0, 1, 2, 4}, {2, 1, 1, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0, 0}, {4, 0, 1, 0, 0, 0, 0},
      {1, 0, 1, kAFPeakTrackingMove, 0, 1, 2}, {0, 0, 1, 5, 0, 2, 2},
  };
  for (auto const& c : cases) {
    Engine e;
    e.EnableContinuousFocus(c.continuous);
    e.mPdafState = c.pdaf, e.mPdafActive = c.moving, e.mPeakTrackingState = c.tracking;
    std::vector<uint8_t> m(M::kSize);
    e.GetPDAFMetaData(m.data(), nullptr);
    EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kPdafMove), c.flag) << c.pdaf << " " << int(c.moving);
    EXPECT_EQ(AFGet<uint32_t>(m.data(), M::kPdafCode), c.code) << c.pdaf;
    EXPECT_EQ(AFGet<uint32_t>(m.data(), M::kActivity), c.activity) << c.pdaf;
  }
  // Status 5 leaves the two fields as they were.
  Engine e;
  e.mPdafState = 5;
  std::vector<uint8_t> m(M::kSize);
  AFPut<uint16_t>(m.data(), M::kPdafMove, 7), AFPut<uint32_t>(m.data(), M::kPdafCode, 9);
  e.GetPDAFMetaData(m.data(), nullptr);
  EXPECT_EQ(AFGet<uint16_t>(m.data(), M::kPdafMove), 7);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), M::kPdafCode), 9u);
  // Peak tracking of type 1 is activity 3, of type 2 activity 2.
  for (uint32_t type : {1u, 2u}) {
    Engine t;
    t.mPeakTrackingState = 1, t.mPeakTrackingType = type;
    t.GetPeakTrackingMetaData(m.data(), nullptr);
    EXPECT_EQ(AFGet<uint32_t>(m.data(), M::kActivity), type == 1 ? 3u : 2u);
  }
}

TEST(CameraAFEngine, RegionTypeAndFaceTiles) {
  Engine e;
  aftest::Stats s;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  e.FocusModeSet(1);
  EXPECT_EQ(e.GetSingleAFRoiType(), 1u);
  uint8_t w[16];
  std::memset(w, 255, 16);
  w[7] = 0;
  e.SetWindowWeight(w);
  EXPECT_EQ(e.GetSingleAFRoiType(), 0u);
  s.H().faceWindowSize = 0x00400040;
  s.H().faceWindow = 3;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  EXPECT_EQ(e.GetSingleAFRoiType(), 2u);
  // Face tiles: only when object 1's tiles are marked valid.
  s.Window(3, 400, 300);
  AFPut<uint32_t>(s.bytes.data(), sAFStatsLayout::kTileWidth, 32);
  AFPut<uint32_t>(s.bytes.data(), sAFStatsLayout::kTileHeight, 24);
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  EXPECT_FALSE(e.decideAFTile4FD(true));
  s.Object(1, 1, 4);
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  // Diagonal 500 >= 40 x 12 x 0.9 = 432.
  EXPECT_TRUE(e.decideAFTile4FD(true));
  EXPECT_FALSE(e.decideAFTile4FD(false));
  // At the bound: a face of 306 x 306 (diagonal 432.75) counts, 305 x 305 (431.33) does not.
  for (auto [side, want] : {std::pair{306, true}, std::pair{305, false}}) {
    s.Window(3, static_cast<uint16_t>(side), static_cast<uint16_t>(side));
    ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
    EXPECT_EQ(e.decideAFTile4FD(true), want) << side;
  }
  // A face window index past the 16 windows is no face window.
  s.H().faceWindow = 16;
  ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
  EXPECT_FALSE(e.decideAFTile4FD(true));
}

TEST(CameraAFEngine, PhaseDetectionValuesThatAreNotNumbersAreNoEstimate) {
  Engine e;
  sAFPdafResult r{};
  AFPut<float>(r.bytes, sAFPdafResult::kConfidence, std::nanf(""));
  AFPut<float>(r.bytes, sAFPdafResult::kEstimate, std::numeric_limits<float>::infinity());
  e.UpdatePDAF(r);
  std::vector<uint8_t> m(M::kSize);
  e.GetPDAFMetaData(m.data(), nullptr);
  EXPECT_FLOAT_EQ(AFGet<float>(m.data(), M::kPdafConfidence), -1.0f);
  // No estimate: the estimate and its target are the current position.
  EXPECT_FLOAT_EQ(AFGet<float>(m.data(), M::kPdafEstimate), 0.0f);
  EXPECT_EQ(e.PdafTargetPos(), 0);
  AFPut<float>(r.bytes, sAFPdafResult::kConfidence, 0.75f);
  e.UpdatePDAF(r);
  e.GetPDAFMetaData(m.data(), nullptr);
  EXPECT_FLOAT_EQ(AFGet<float>(m.data(), M::kPdafConfidence), 0.75f);
}

TEST(CameraAFEngine, TensorConfigurationAndWhatInitializeRestores) {
  Engine e;
  EXPECT_FLOAT_EQ(e.TensorConfig().minQuality, 1000.0f);
  EXPECT_EQ(e.TensorConfig().bestPosSelectMode, 1u);
  EXPECT_EQ(e.TensorConfig().scanParam, 5);
  uint8_t const table[3] = {0, 10, 30};
  ASSERT_TRUE(e.TensorModeConfigSet(2.0f, true, 0.5f, 2, 7, true, 9, table, 3, 11, true, false, 4));
  EXPECT_FLOAT_EQ(e.TensorConfig().lutSlope[1], 15.0f);
  EXPECT_EQ(e.TensorConfig().lutCount, 3u);
  e.Initialize();
  // Back to their defaults: the quality floor, the selection mode and the
  // scene threshold (the second 16-bit value); the rest as set.
  EXPECT_FLOAT_EQ(e.TensorConfig().minQuality, 1000.0f);
  EXPECT_EQ(e.TensorConfig().bestPosSelectMode, 1u);
  EXPECT_EQ(e.TensorConfig().scanParam, 5);
  EXPECT_EQ(e.TensorConfig().altQualityLimit, 7);
  EXPECT_EQ(e.TensorConfig().lut[2], 30);
  // More than 256 table bytes, or none given for a count, change nothing.
  std::vector<uint8_t> big(257, 1);
  EXPECT_FALSE(e.TensorModeConfigSet(3.0f, false, 0, 0, 0, false, 0, big.data(), 257, 0, false, false, 0));
  EXPECT_FALSE(e.TensorModeConfigSet(3.0f, false, 0, 0, 0, false, 0, nullptr, 2, 0, false, false, 0));
  EXPECT_FLOAT_EQ(e.TensorConfig().minQuality, 1000.0f);
}

}  // namespace

// Until a manual request took its own id, the record reports the id
// 0xDEADBEEF, for an engine just made and after a start; a manual
// record without a request reports the same.
TEST(CameraAFEngine, NoRequestIdIsReportedAsDeadbeef) {
  Engine e;
  std::vector<uint8_t> m(M::kSize, 0);
  e.GetMetaData(m.data(), nullptr, false, false);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), 860), 0xDEADBEEFu);
  e.GetManualPositionMetaData(m.data(), nullptr);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), 860), 0xDEADBEEFu);
  e.ManualPositionSet(9, 40, false);
  e.GetManualPositionMetaData(m.data(), nullptr);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), 860), 9u);
  e.Initialize();
  e.GetMetaData(m.data(), nullptr, false, false);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), 860), 0xDEADBEEFu);
}

// The focus record's engine words at the offsets the host reads: the
// scanning flag (800) for states 1, 2 and 5, the first step's state 4
// (16), the activity (844: 5 for a follow move) and the end marker (912);
// in the shared record the phase-detection code (2728, below 3) and the
// activity before the last change (2748, below 6).
TEST(CameraAFEngine, TheRecordsEngineWordsAtTheirOffsets) {
  Engine e;
  std::vector<uint8_t> m(M::kSize, 0), s(sAFSharedAF::kSize, 0xEE);
  for (uint32_t state : {1u, 2u, 5u}) {
    e.mOneShotState = state;
    e.GetMetaData(m.data(), s.data(), false, false);
    EXPECT_EQ(AFGet<uint16_t>(m.data(), 800), 1) << state;
    EXPECT_EQ(AFGet<uint16_t>(s.data(), 22), 1) << state;
    EXPECT_EQ(AFGet<uint32_t>(s.data(), 2728), 2u) << state;  // a procedure runs
  }
  e.mOneShotState = 0;
  e.FollowPositionSet(50, false);
  e.GetMetaData(m.data(), s.data(), false, false);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), 844), 5u);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), 912), 0xFFFFFFFFu);
  e.AbortFocus();
  e.GetMetaData(m.data(), s.data(), false, false);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), 844), 0u);
  EXPECT_EQ(AFGet<uint32_t>(s.data(), 2748), 5u);  // the follow move before
  // The first frame of a scan reports state 4 until its first position is
  // reached, and the face the scan started on at 926 (x, y, width,
  // height, window).
  aftest::Stats st;
  st.H().faceWindowSize = 0x00300020u, st.H().faceOriginX = 70, st.H().faceOriginY = 90, st.H().faceWindow = 3;
  ASSERT_TRUE(e.SetStats(st.bytes.data(), st.Size()));
  e.SingleAF(false, false, false, false);
  sAFFrameMeta meta{};
  e.ProcessSingleAF(false, false, false, false, false, false, false, &meta, 0);
  e.GetMetaData(m.data(), s.data(), false, false);
  EXPECT_EQ(AFGet<uint32_t>(m.data(), 16), 4u);
  uint16_t const face[5] = {70, 90, 0x30, 0x20, 3};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(AFGet<uint16_t>(m.data(), 926 + 2 * k), face[k]) << k;
}

// The scan-history command: 256 entries at most, each window's record
// 2,052 bytes (256 scores, then the valid flag at byte 2,048).
TEST(CameraAFEngine, TheScanHistoryRecordsAndTheirLimit) {
  Engine e;
  e.mNumWindows = 2;
  e.mWindowUsed[0] = e.mWindowUsed[2] = 1;  // windows 0 and 2: columns 0 and 1
  e.mScanHistoryCount = 256;
  for (int i = 0; i < 256; ++i) {
    e.mScanHistoryPos[i] = static_cast<uint16_t>(i);
    e.mpScanHistory[i * 2] = 1000 + static_cast<uint64_t>(i), e.mpScanHistory[i * 2 + 1] = 5000 + static_cast<uint64_t>(i);
  }
  uint32_t count = 0;
  std::vector<uint16_t> positions(256);
  std::vector<uint8_t> history(16 * 2052, 0xEE);
  e.ScanHistoryGet(&count, positions.data(), history.data());
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(positions[255], 255);
  EXPECT_EQ(AFGet64(history.data(), 8 * 255), 1255u);
  EXPECT_EQ(history[2048], 1);
  EXPECT_EQ(history[2052 + 2048], 0);  // window 1 is not used
  EXPECT_EQ(AFGet64(history.data(), 2 * 2052 + 8 * 3), 5003u);
  EXPECT_EQ(history[2 * 2052 + 2048], 1);
  EXPECT_EQ(history[2 * 2052 + 2049], 0xEE);  // the padding stays
}
