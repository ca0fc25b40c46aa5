// The newest generation's local tone mapping and SBM/HPP set-ups on the
// recording drivers: the exposure compensation and its split between the
// linear filter and the first gain stage (which ends where an exposure or
// highlight gain of 0 leaves no ratio), the statistics by frame kind and
// pass, the tone-mapping data's grid layout and compensation gains, data
// the channel does not hold, a replayed raw frame's grid from the host, and
// the HPP grid kept, reused and retried.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "algo_control_wendo_world.h"
#include "camera/algo_control_sizes.h"

namespace {

using namespace wendo_testing;

// A buffer big enough for the tone-mapping data, with its fields.
struct LtmData {
  CBufferPoolStatic* pool;
  CBuffer* b;
  explicit LtmData(uint32_t bytes = 0x10000) {
    uint32_t const size[1] = {bytes}, align[1] = {64}, start[1] = {0};
    pool = new CBufferPoolStatic("LtmData", nullptr, 2, 1, size, align, start);
    b = pool->Get(0);
    std::memset(b->Data(0), 0, bytes);
  }
  ~LtmData() {
    if (b) b->Release(false, false);
    delete pool;
  }
  template <class T>
  void Put(uint32_t at, T v) {
    std::memcpy(static_cast<uint8_t*>(b->Data(0)) + at, &v, sizeof v);
  }
};

TEST_F(AlgoWendo, TheCompensationRatioSplitsIntoTheLinearFilterAndTheFirstGainStage) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    struct Case {
      char const* what;
      uint32_t time;
      uint8_t hr;
      uint16_t hg;
      uint64_t ref;
      uint16_t goc;
      int16_t lin;
      uint16_t maxY;
    } const cases[] = {
        {"ratio 20", 100, 0, 0, 2000, 1024, 20480, 40960},
        {"ratio 1", 100, 0, 0, 100, 256, 4096, 2048},
        {"ratio 8", 100, 0, 0, 800, 512, 16384, 16384},
        {"ratio 7.9", 100, 0, 0, 790, 256, 32358, 16179},
        {"ratio 0.5", 100, 0, 0, 50, 256, 2048, 1024},
        {"exposure 0", 0, 0, 0, 2000, 256, 4096, 2048},
        {"highlight gain 0", 100, 1, 0, 2000, 256, 4096, 2048},
        {"highlight gain 2.0", 100, 1, 8192, 1000, 1024, 20480, 40960},
        {"ratio 10^6", 100, 0, 0, 100000000, 4096, 32767, 65535},
    };
    clr.ltc = true;
    f.m->mdGainA = f.m->mdGainB = 1;
    for (Case const& c : cases) {
      f.m->mdExposureTime = c.time;
      f.m->mdHighlightRecovery = c.hr;
      f.m->mdHighlightGainQ12 = c.hg;
      w.ltmRefExposure = c.ref;
      w.ltmInit = 1;  // no full update: only the compensation
      clr.log.clear();
      r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
      EXPECT_EQ(w.gocGain, c.goc) << c.what;
      EXPECT_EQ(clr.linFilt[0], c.lin) << c.what;
      EXPECT_EQ(clr.maxY[0], c.maxY) << c.what;
      clr.ltc = true;
    }
    // Ratio 20: the luma weights 0.213, 0.715, 0.072 of 40960, the grid and
    // the luma shift.
    f.m->mdExposureTime = 100;
    f.m->mdHighlightRecovery = 0;
    w.ltmRefExposure = 2000;
    clr.log.clear();
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(clr.Only("AvgY"), "AvgY(8724,29286,2949) ");
    EXPECT_EQ(clr.Only("GridSize"), "GridSize(11,9) ");
    EXPECT_EQ(clr.Only("LumaShift"), "LumaShift(11) ");
    // The tone mapping's curve path off: ratio 1.0, the frame the reference.
    clr.ltc = false;
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.gocGain, 256);
    EXPECT_EQ(w.ltmRefExposure, 100u);
    auto const* back = MetaDataStage<sAlgoFrameMetaWendo>(f.meta);
    EXPECT_FLOAT_EQ(back->mdLTMRatio, 1.0f);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheToneMappingStatisticsRunByFrameKindPassAndDecimation) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    // The thumbnails the channel has on (the thumbnail commands), the
    // frame's statistics geometry, the local histograms on (component 40).
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    d.clr.thumbEnable[0] = d.clr.thumbEnable[3] = 1;
    d.sizes.hithRect[0] = {4, 2, 44, 32};
    d.sizes.thumbDownsample[0] = 10, d.sizes.thumbDownsample[1] = 8;
    d.sizes.localHistBlock[0] = 16, d.sizes.localHistBlock[1] = 12;
    d.sizes.localHistConfig[2] = 8, d.sizes.localHistConfig[3] = 6;
    d.sizes.hithShift = 3;
    w.hithConfig.localEnable = 1;
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      clr.log.clear();
      r.algo->LTMSetup(0, f.meta, nullptr, x);
      return w.hithSize;
    };
    EXPECT_EQ(run(), 24u);  // two thumbnails of 4 x 3 samples (40 x 30 in cells of 10 x 8)
    EXPECT_EQ(w.hithGlobalSize, 3072u);
    EXPECT_EQ(clr.Only("Thumb("), "Thumb(0,1) Thumb(1,0) Thumb(2,0) Thumb(3,1) Thumb(4,0) Thumb(5,0) ");
    EXPECT_EQ(clr.Only("LocalHistBlocks"), "LocalHistBlocks(16,12,8,6) ");
    EXPECT_EQ(clr.Only("LocalHistConfig"), "LocalHistConfig(2) ");
    EXPECT_EQ(clr.Only("ThumbDown"), "ThumbDown(10,8) ");
    EXPECT_EQ(w.hithOut, 1);
    // Both outputs' DMA enables (the colour block's 4 and 5) follow them.
    EXPECT_EQ(w.dmaEnable[9], 1);
    EXPECT_EQ(w.dmaEnable[10], 1);
    // Kinds 2 and 3, the tone flag and the statistics-off byte: off.
    for (uint8_t kind : {2, 3}) {
      sFrameExtraInfo x{};
      x.flowType = kind;
      EXPECT_EQ(run(&x), 0u) << int(kind);
      EXPECT_EQ(clr.Only("Thumb(3"), "Thumb(3,0) ");
    }
    f.m->mdLTMStatsOff = 1;
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(w.dmaEnable[9], 0);
    EXPECT_EQ(w.dmaEnable[10], 0);
    f.m->mdLTMStatsOff = 0;
    // Multi-pass: pass 1 of pass modes 2 and 3 only.
    w.multiPass = 1;
    w.passMode = 2, w.passIndex = 2;
    EXPECT_EQ(run(), 0u);
    w.passIndex = 1;
    EXPECT_EQ(run(), 24u);
    EXPECT_EQ(w.ltmMode2FirstPass, 1);
    w.passMode = 1;
    EXPECT_EQ(run(), 0u);
    w.multiPass = 0;
    // The start delay: from the fourth frame after the start on.
    w.ltmStartDelay = 1;
    w.ltmStartFrame = 10;
    f.m->base.tm.frame = 13;
    EXPECT_EQ(run(), 0u);
    f.m->base.tm.frame = 14;
    EXPECT_EQ(run(), 24u);
    r.Destroy();
  });
}

// The two HITH sizes count 16-bit values: on the frame's own LTM geometry
// the enabled thumbnails' samples, and the 3,072 counts of 48 blocks' 64
// bins; twice each fits the channel's HITH section it is written to (the
// block histograms' exactly). A thumbnail region counted in pixels gave
// sizes far past the sections.
TEST_F(AlgoWendo, TheHITHSizesCountTheOutputsSixteenBitValuesOnTheFramesGeometry) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    ASSERT_EQ(GetHITHStatSize(&d.hith), 19584u);
    struct Case {
      char const* what;
      uint32_t width, height;
      unsigned thumbs;
      bool noDownsample;
      uint32_t size;  // 16-bit values
    } const cases[] = {
        {"1920 x 1080, six thumbnails", 1920, 1080, 6, false, 6 * 32 * 24},
        {"1920 x 1080, five thumbnails", 1920, 1080, 5, false, 5 * 32 * 24},
        {"the smallest front end with thumbnails", 544, 416, 5, false, 5 * 32 * 24},
        {"4160 x 2808, one thumbnail", 4160, 2808, 1, false, 32 * 24},
        {"no down-sampling factors", 1920, 1080, 5, true, 0},
    };
    for (Case const& c : cases) {
      d.sizes = {};
      AlgoLTMGeometry(c.width, c.height, d.sizes);
      if (c.noDownsample) d.sizes.thumbDownsample[0] = d.sizes.thumbDownsample[1] = 0;
      for (unsigned i = 0; i < 6; ++i) d.clr.thumbEnable[i] = i < c.thumbs;
      w.hithConfig.localEnable = 1;
      r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
      EXPECT_EQ(w.hithSize, c.size) << c.what;
      EXPECT_LE(2 * w.hithSize, d.hith.size[0]) << c.what;
      EXPECT_EQ(2 * w.hithGlobalSize, d.hith.size[1]) << c.what;
    }
    r.Destroy();
  });
}

// The processed frame's HITH enables: the thumbnails the channel has on,
// bit 6 while the frame programs the global histograms (component 41 on
// and the statistics running), bit 7 the first HITH parameter.
TEST_F(AlgoWendo, TheProcessedFramesHITHEnablesFollowTheThumbnailsAndTheGlobalHistograms) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    struct Case {
      char const* what;
      uint16_t thumbs[6];
      uint16_t paramA;
      uint16_t global;
      uint8_t statsOff;
      uint8_t enables;
    } const cases[] = {
        {"nothing on", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0x00},
        {"thumbnails 0, 2 and 5", {1, 0, 1, 0, 0, 1}, 0, 0, 0, 0x25},
        {"five thumbnails and the first parameter", {1, 1, 1, 1, 1, 0}, 1, 0, 0, 0x9F},
        {"the global histograms", {1, 1, 1, 1, 1, 0}, 0, 1, 0, 0x5F},
        {"the global histograms with the statistics off", {1, 1, 1, 1, 1, 0}, 0, 1, 1, 0x1F},
    };
    for (Case const& c : cases) {
      std::memcpy(d.clr.thumbEnable, c.thumbs, sizeof c.thumbs);
      d.clr.hithParamA = c.paramA;
      w.hithConfig.globalEnable = c.global;
      f.m->mdLTMStatsOff = c.statsOff;
      r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
      sAlgoControlProcessedFrame proc{};
      r.algo->FillHITHInfo(0, &proc);
      EXPECT_EQ(proc.hith[23], c.enables) << c.what;
      EXPECT_EQ(d.sizes.hithEnables, c.enables) << c.what;
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheToneMappingDataGiveTheGridLayoutCurvesAndCompensationGain) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    NoiRec& noi = r.engine[0].noi;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    LtmData data;
    data.Put<uint8_t>(0xF781, 1);          // curve valid
    data.Put<uint16_t>(0xF49A, 0x1000);    // compensation 1.0 (4.12) -> x 4
    data.Put<uint64_t>(0xF458, 0x1234000);  // dynamic grid
    data.Put<uint64_t>(0xF468, 0x5678000);  // static grid
    data.Put<uint32_t>(0xF488, 20);         // entries per row
    data.Put<uint16_t>(0xF746, 8);
    data.Put<uint16_t>(0xF748, 6);
    data.Put<uint16_t>(0xF49E + 2 * 80, 777);
    data.Put<uint16_t>(0xF000 + 2 * 5, 555);
    r.algo->LTMDataReceived(0, data.b);
    EXPECT_EQ(w.ltmDataNew, data.b);
    w.ltmGridStart = {3 << 16, -(1 << 16), 100, 100};
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      clr.log.clear();
      noi.log.clear();
      r.algo->LTMSetup(0, f.meta, nullptr, x);
    };
    run();  // the first frame is a full update
    EXPECT_EQ(w.ltmData, data.b);
    EXPECT_EQ(w.ltmGrid, 0x1234000u);
    EXPECT_EQ(w.ltmGridValid, 1);
    EXPECT_EQ(w.ltmActive, 1);
    EXPECT_EQ(w.ltmGridBlockBytes, 20);
    EXPECT_EQ(w.ltmGridSize, 9u * 20);     // (rows + 3) x entries
    EXPECT_EQ(w.ltmGridStride, 11 * 33);   // (columns + 3) x 33 bytes
    EXPECT_EQ(w.ltmGridRows, 9);
    EXPECT_EQ(w.ltmGridStartCol, 3 * 33);  // three whole blocks
    EXPECT_EQ(w.ltmGridStartRow, 0);       // a negative start counts as 0
    EXPECT_EQ(clr.compGain[80], 777);
    EXPECT_EQ(clr.goc2[0], 16384u);
    EXPECT_EQ(r.engine[0].tables[98], 257u);
    EXPECT_EQ(clr.Only("CLUTBypass"), "CLUTBypass(1) ");  // not an identity compensation, no half matrix
    EXPECT_EQ(clr.Only("LTC"), "LTC(1) ");
    EXPECT_EQ(clr.Only("GTC"), "GTC(1) ");
    // The colour-matrix grid (60-byte entries), the identity compensation,
    // a saturating gain field.
    data.Put<uint8_t>(0xF782, 1);
    data.Put<uint32_t>(0xF48C, 3);
    data.Put<uint16_t>(0xF49A, 0x4000);
    f.m->mdToneFlag = 1;
    run();
    EXPECT_EQ(w.ltmGridStride, 11 * 60);
    EXPECT_EQ(w.ltmGridStartCol, 3 * 60);
    EXPECT_EQ(clr.goc2[0], 65535u);
    EXPECT_EQ(noi.Only("CSCOffset(7"), "CSCOffset(7,0,0,0/4096,4096,4096) ");
    EXPECT_EQ(clr.Only("CLUTBypass"), "CLUTBypass(0) ");
    // Static data: the static grid, no global curve.
    w.ltmStatic = 1;
    run();
    EXPECT_EQ(w.ltmGrid, 0x5678000u);
    EXPECT_EQ(clr.Only("GTC"), "GTC(0) ");
    w.ltmStatic = 0;
    // A curve that is not valid: the curve path off, the plain curve.
    data.Put<uint8_t>(0xF781, 0);
    run();
    EXPECT_EQ(w.ltmActive, 0);
    EXPECT_EQ(clr.Only("LTC"), "LTC(0) ");
    EXPECT_EQ(clr.goc2[0], 4096u);  // no compensation gain
    data.Put<uint8_t>(0xF781, 1);
    // A keep-sizes frame's data pointer the channel does not hold: none.
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    f.m->mdLTMBuf = f.host;
    run(&keep);
    EXPECT_EQ(w.ltmData, nullptr);
    EXPECT_EQ(w.ltmGrid, 0u);
    EXPECT_TRUE(Has("the frame's tone-mapping data are not the channel's"));
    f.m->mdLTMBuf = data.b;
    run(&keep);
    EXPECT_EQ(w.ltmData, data.b);
    // No data: the curve path and the matrix off, the look-up bypassed
    // unless the matrix is halved.
    w.ltmDataNew->Release(false, false);
    w.ltmDataNew = nullptr;
    run();
    EXPECT_EQ(clr.Only("LTMCCM"), "LTMCCM(0) ");
    EXPECT_EQ(clr.Only("CLUTBypass"), "CLUTBypass(1) ");
    w.ccmHalf = 1;
    run();
    EXPECT_EQ(clr.Only("CLUTBypass"), "CLUTBypass(0) ");
    EXPECT_EQ(clr.Only("LumaShift"), "LumaShift(10) ");
    r.Destroy();
  });
}

// How each full update with data leaves the curve path and the weight-mix
// look-up the set-up's start switched on: the first pass of pass mode 2
// switches the curve path and the colour matrix off but keeps the look-up;
// a curve that is not valid switches all three off; a valid curve keeps
// them on. The first pass switched the look-up off as well.
TEST_F(AlgoWendo, TheFirstPassOfPassModeTwoKeepsTheWeightMixLookUp) {
  struct Case {
    char const* what;
    uint8_t multiPass, curveValid;
    char const* wMix;
    char const* ltc;
    uint8_t active;
  } const cases[] = {
      {"the first pass of pass mode 2", 1, 1, "wMixLUT(1) ", "LTC(0) ", 0},
      {"a curve that is not valid", 0, 0, "wMixLUT(1) wMixLUT(0) ", "LTC(0) ", 0},
      {"a valid curve", 0, 1, "wMixLUT(1) wMixLUT(1) ", "LTC(1) ", 1},
  };
  h.Run([&cases] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    LtmData data;
    data.Put<uint64_t>(0xF458, 0x1234000);  // dynamic grid
    r.algo->LTMDataReceived(0, data.b);
    w.passMode = 2, w.passIndex = 1;
    for (Case const& c : cases) {
      ClrRec& clr = r.engine[0].clr;
      NoiRec& noi = r.engine[0].noi;
      w.multiPass = c.multiPass;
      data.Put<uint8_t>(0xF781, c.curveValid);
      w.ltmInit = 0;  // a full update
      clr.log.clear();
      noi.log.clear();
      r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
      EXPECT_EQ(w.ltmMode2FirstPass, c.multiPass) << c.what;
      EXPECT_EQ(clr.Only("wMixLUT"), c.wMix) << c.what;
      EXPECT_EQ(clr.Only("LTC("), c.ltc) << c.what;
      EXPECT_EQ(w.ltmActive, c.active) << c.what;
      // Each gives the plain curve: the colour matrix off, the look-up
      // table bypassed without the halved matrix, no offsets.
      EXPECT_EQ(clr.Only("LTMCCM"), "LTMCCM(0) ") << c.what;
      EXPECT_EQ(clr.Only("CLUTBypass"), "CLUTBypass(1) ") << c.what;
      EXPECT_EQ(noi.Only("CSCOffset(7"), "CSCOffset(7,0,0,0/0,0,0) ") << c.what;
    }
    r.Destroy();
  });
}

// The tone mapping's data come back from the LTM filter through the frame
// history ("TimeMachineLTM", the control's port 1, pin 0): the newest is
// the channel's, the one before it its previous, and the next frame's
// set-up programs the newest data's compensation gains and global curve.
TEST_F(AlgoWendo, TheFiltersDataThroughTheFrameHistoryReachTheNextFramesSetUp) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    LtmData first, second;
    uint16_t k = 0;
    for (LtmData* d : {&first, &second}) {
      ++k;
      d->Put<uint8_t>(0xF781, 1);  // curve valid
      d->Put<uint16_t>(0xF49A, 0x1000);
      d->Put<uint64_t>(0xF458, 0x1234000);
      d->Put<uint32_t>(0xF488, 20);
      d->Put<uint16_t>(0xF746, 8);
      d->Put<uint16_t>(0xF748, 6);
      d->Put<uint16_t>(0xF49E + 2 * 80, static_cast<uint16_t>(100 * k));
      for (uint16_t i = 0; i < 257; ++i) d->Put<uint16_t>(0xF000 + 2 * i, static_cast<uint16_t>(i * 16 * k));
    }
    auto deliver = [&](CBuffer* b) {
      b->Retain(false, false);  // the message's reference
      CBuffer* msg[1] = {b};
      r.algo->BufferProcessor(r.algo->InputIndexGet(0, 1, CALGOCONTROL_INPUT_LTM), 1, msg, 0, nullptr);
    };
    deliver(first.b);
    EXPECT_EQ(w.ltmDataNew, first.b);
    EXPECT_EQ(w.ltmDataPrev, nullptr);
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.ltmData, first.b);
    EXPECT_EQ(w.ltmActive, 1);
    EXPECT_EQ(w.dmaEnable[11], 1);  // the colour block reads the data's grid
    EXPECT_EQ(clr.compGain[80], 100);
    std::vector<uint32_t> const& curve = r.engine[0].tableWords[98];
    ASSERT_EQ(curve.size(), 257u);
    EXPECT_EQ(curve[256], 4096u);
    deliver(second.b);
    EXPECT_EQ(w.ltmDataNew, second.b);
    EXPECT_EQ(w.ltmDataPrev, first.b);
    f.m->mdToneFlag = 1;  // a full update
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.ltmData, second.b);
    EXPECT_EQ(clr.compGain[80], 200);
    EXPECT_EQ(r.engine[0].tableWords[98][256], 8192u);
    // Data whose curve is not valid: no grid, and its read off.
    second.Put<uint8_t>(0xF781, 0);
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.ltmGridValid, 0);
    EXPECT_EQ(w.dmaEnable[11], 0);
    r.Destroy();
  });
}

// Cameras of a held sequence sharing one tone mapping: the second camera
// takes the reference channel's newest data on a preview when it may share
// the preview's, on a still when it may share the still's; a frozen tone
// curve or no sharing leaves it its own (none here). What it takes it keeps
// a reference to, so the data outlive the reference channel's newer ones.
TEST_F(AlgoWendo, CamerasSharingAToneMappingTakeTheReferenceChannelsDataAsFarAsTheyMay) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    LtmData first, second, third;
    for (LtmData* d : {&first, &second, &third}) {
      d->Put<uint8_t>(0xF781, 1);
      d->Put<uint16_t>(0xF49A, 0x1000);
      d->Put<uint64_t>(0xF458, 0x1234000);
      d->Put<uint32_t>(0xF488, 20);
      d->Put<uint16_t>(0xF746, 8);
      d->Put<uint16_t>(0xF748, 6);
    }
    auto deliver = [&](CBuffer* b) { r.algo->LTMDataReceived(0, b); };
    deliver(first.b);
    sAlgoWendoCh& w = r.W(1);
    w.holdSequence = 1;
    r.algo->mLTMRefChannel = 0;
    uint8_t* share = r.algo->Descr(1)->sizes.ltmSlaveValid;
    Frame f(r.store, 1);
    struct Case {
      char const* what;
      uint8_t shared, previewShare, stillShare, freeze;
      bool still;
      bool takesReference;
    } const cases[] = {
        {"a preview that may share the preview's", 1, 1, 0, 0, false, true},
        {"a preview that may not", 1, 0, 1, 0, false, false},
        {"a still that may share the still's", 1, 0, 1, 0, true, true},
        {"a still that may not", 1, 1, 0, 0, true, false},
        {"a frozen tone curve: its own", 1, 1, 1, 1, false, false},
        {"no sharing: its own", 0, 1, 1, 0, false, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      r.algo->mLTMShared = c.shared;
      share[0] = c.previewShare, share[1] = c.stillShare;
      f.m->mdToneCurveFreeze = c.freeze;
      sFrameExtraInfo still{};
      still.flowType = 2;
      r.algo->LTMSetup(1, f.meta, nullptr, c.still ? &still : nullptr);
      EXPECT_EQ(w.ltmData, c.takesReference ? first.b : nullptr);
      EXPECT_EQ(w.ltmActive, c.takesReference ? 1 : 0);
    }
    // Taken once more, then the reference channel moves on twice (letting
    // the first data go): the second camera still holds them, and lets
    // them go when it takes the newest.
    r.algo->mLTMShared = 1;
    share[0] = 1;
    f.m->mdToneCurveFreeze = 0;
    r.algo->LTMSetup(1, f.meta, nullptr, nullptr);
    ASSERT_EQ(w.ltmData, first.b);
    int32_t const held = first.b->GetRetain();
    deliver(second.b);
    deliver(third.b);
    EXPECT_EQ(first.b->GetRetain(), held - 1);
    EXPECT_GT(first.b->GetRetain(), 0);
    r.algo->LTMSetup(1, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.ltmData, third.b);
    EXPECT_EQ(first.b->GetRetain(), held - 2);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ToneMappingDataShorterThanTheirFieldsAreNotRead) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    LtmData shortData(0x1000);
    r.algo->LTMDataReceived(0, shortData.b);
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.ltmGrid, 0u);
    EXPECT_EQ(w.ltmActive, 0);
    EXPECT_EQ(clr.Only("LTC"), "LTC(0) ");
    EXPECT_TRUE(Has("tone-mapping data of 4096 bytes, 63376 needed: none taken"));
    // A short metadata buffer reads as zero and the set-up writes nothing past it.
    uint32_t const size[1] = {64}, align[1] = {64}, start[1] = {0};
    CBufferPoolStatic small("Small", nullptr, 2, 1, size, align, start);
    CBuffer* a = small.Get(0);
    CBuffer* b = small.Get(0);
    std::memset(b->Data(0), 0x5A, 64);
    r.algo->LTMSetup(0, a, nullptr, nullptr);
    r.algo->SBMSetup(0, a, nullptr, nullptr);
    for (unsigned i = 0; i < 64; ++i) ASSERT_EQ(static_cast<uint8_t*>(b->Data(0))[i], 0x5A);
    a->Release(false, false);
    b->Release(false, false);
    r.Destroy();
  });
}

// The data's reference (gain at 0xF758, exposure product at 0xF760, ratio
// at 0xF768) and tone byte (0xF74A); the smoothed gain the frame's record
// gets (at most 25 % toward the frame's ISP gain, only with the smoothing
// word 256); the histograms' scales at the compensation ratio; no
// statistics while decimation slot 8 holds them; a manual grid's layout.
TEST_F(AlgoWendo, TheToneMappingReferenceSmoothingHistogramScalesAndManualGrid) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    LtmData data;
    data.Put<uint8_t>(0xF781, 1);
    data.Put<uint64_t>(0xF458, 0x1234000);
    data.Put<uint8_t>(0xF74A, 7);
    data.Put<float>(0xF758, 2.0f);
    data.Put<uint64_t>(0xF760, 600000);
    data.Put<float>(0xF768, 1.5f);
    r.algo->LTMDataReceived(0, data.b);
    clr.ltc = true;
    w.ltmHoldRef = 1;
    w.gtcSource = 2;  // every frame a full update (the tone flag would stop the statistics)
    f.m->mdExposureTime = 1000, f.m->mdGainA = 1, f.m->mdGainB = 300;  // 300000: the data's ratio is 2.0
    f.m->mdIspGain = 256;                                              // 1.0
    f.m->mdLTMExposureRatio = 3.0f;
    f.m->mdLTMSmoothing = 256;
    auto run = [&] {
      clr.log.clear();
      r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
      std::string const s = clr.Only("LocalHistScale");
      return s.substr(s.rfind("LocalHist") == std::string::npos ? 0 : s.rfind("LocalHist"));
    };
    EXPECT_EQ(run(), "LocalHistScale(0,1024) ");  // record ratio 1.0 over 2.0
    EXPECT_EQ(w.ltmRefGain, 2.0f);
    EXPECT_EQ(w.ltmRefExposure, 600000u);
    EXPECT_EQ(w.ltmRefRatio, 1.5f);
    EXPECT_EQ(w.ltmToneByte, 7);
    EXPECT_FLOAT_EQ(f.m->mdLTMGain, 1.5f);  // 2.0 down to 0.75 x 2.0, not yet the frame's 1.0
    std::string const global = clr.Only("GlobalHistScale");
    ASSERT_NE(global.rfind("Global"), std::string::npos);
    EXPECT_EQ(global.substr(global.rfind("Global")), "GlobalHistScale(768,768,768,384/0) ");
    w.ccmHalf = 1;
    run();
    std::string const half = clr.Only("GlobalHistScale");
    ASSERT_NE(half.rfind("Global"), std::string::npos);
    EXPECT_EQ(half.substr(half.rfind("Global")), "GlobalHistScale(512,512,512,256/0) ");
    w.ccmHalf = 0;
    // Toward a larger frame gain at most 1.25 x; without the smoothing word
    // the reference's gain as it is.
    data.Put<float>(0xF758, 1.0f);
    f.m->mdIspGain = 512;
    run();
    EXPECT_FLOAT_EQ(f.m->mdLTMGain, 1.25f);
    f.m->mdLTMSmoothing = 255;
    run();
    EXPECT_FLOAT_EQ(f.m->mdLTMGain, 1.0f);
    // Decimation slot 8 closed: no statistics, no histogram scales.
    r.algo->slotsClosed = 1u << 8;
    EXPECT_EQ(run(), "");
    EXPECT_EQ(w.hithGlobalSize, 0u);
    r.algo->slotsClosed = 0;
    // The host's manual grid: its entries per row, 9 rows, 11 entries a row.
    w.ltmSource = 2;
    w.ltmManualGrid.address = 0xC000;
    w.ltmManualGrid.rowEntries = 20;
    w.ltmManualGrid.ccm = 0;
    run();
    EXPECT_EQ(w.ltmGrid, 0xC000u);
    EXPECT_EQ(w.ltmGridBlockBytes, 20);
    EXPECT_EQ(w.ltmGridSize, 180u);
    EXPECT_EQ(w.ltmGridRows, 9);
    EXPECT_EQ(w.ltmGridStride, 11 * 33);
    r.Destroy();
  });
}

// The previous data serve a frame again while the exposure has not moved
// since the frame before (its time, ISP, extra and two sensor gains), the
// channel holds the exposure reference, neither special byte is set and the
// reference's statistics count is between 1 and the previous data's count;
// never on a pass, with the temporal filter's bit 3 or on a reprocessed
// frame, which leave the exposure key as it was.
TEST_F(AlgoWendo, ThePreviousToneMappingDataServeAgainWhileTheExposureHolds) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    LtmData prev, next;
    prev.Put<uint8_t>(0xF781, 1);
    prev.Put<uint64_t>(0xF458, 0xA000);
    prev.Put<uint32_t>(0xF78C, 10);  // statistics count
    next.Put<uint8_t>(0xF781, 1);
    next.Put<uint64_t>(0xF458, 0xB000);
    next.Put<uint32_t>(0xF78C, 6);
    r.algo->LTMDataReceived(0, prev.b);
    r.algo->LTMDataReceived(0, next.b);
    ASSERT_EQ(w.ltmDataPrev, prev.b);
    f.m->mdExposureTime = 1000, f.m->mdIspGain = 256, f.m->mdExtraGain = 3, f.m->mdGainA = 300, f.m->mdGainB = 400;
    f.m->mdToneFlag = 1;  // every frame a full update
    w.ltmHoldRef = 1;
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.ltmGrid, 0xB000u);  // the key was not this exposure yet
    EXPECT_EQ(w.ltmRefCount, 6u);
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.ltmGrid, 0xA000u);
    EXPECT_EQ(w.ltmRefCount, 10u);
    r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(w.ltmGrid, 0xA000u);  // a count equal to the previous data's

    using W = sAlgoWendoCh;
    using M = sAlgoFrameMetaWendo;
    using D = sAlgoControlChDescr;
    struct Case {
      char const* what;
      void (*change)(W&, M&, D&);
      bool keyKept;
    } const cases[] = {
        {"the exposure time moved", [](W&, M& m, D&) { m.mdExposureTime = 1001; }, false},
        {"the ISP gain moved", [](W&, M& m, D&) { m.mdIspGain = 257; }, false},
        {"the extra gain moved", [](W&, M& m, D&) { m.mdExtraGain = 4; }, false},
        {"gain A moved", [](W&, M& m, D&) { m.mdGainA = 301; }, false},
        {"gain B moved", [](W&, M& m, D&) { m.mdGainB = 401; }, false},
        {"not the reference", [](W& w, M&, D&) { w.ltmHoldRef = 0; }, false},
        {"special byte A", [](W&, M& m, D&) { m.mdLTMSpecialA = 1; }, false},
        {"special byte B", [](W&, M& m, D&) { m.mdLTMSpecialB = 1; }, false},
        {"no statistics count", [](W& w, M&, D&) { w.ltmRefCount = 0; }, false},
        {"a count past the previous data's", [](W& w, M&, D&) { w.ltmRefCount = 11; }, false},
        {"a pass", [](W& w, M&, D&) { w.inPass = 1; }, true},
        {"the temporal filter's bit 3", [](W& w, M&, D&) { w.tfFlag = 8; }, true},
        {"a reprocessed frame", [](W&, M&, D& d) { d.curReprocess = 1; }, true},
    };
    sAlgoFrameMetaWendo const base = *f.m;
    for (Case const& c : cases) {
      *f.m = base;
      w.ltmExposureKey = {1000, 256, 3, 300, 400};
      w.ltmHoldRef = 1;
      w.ltmRefCount = 6;
      w.inPass = 0;
      w.tfFlag = 0;
      r.algo->Descr(0)->curReprocess = 0;
      c.change(w, *f.m, *r.algo->Descr(0));
      if (c.keyKept) f.m->mdExposureTime = 2000;
      r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
      EXPECT_EQ(w.ltmGrid, 0xB000u) << c.what;
      EXPECT_EQ(w.ltmExposureKey.time, c.keyKept ? 1000u : f.m->mdExposureTime) << c.what;
    }
    r.Destroy();
  });
}

// A frame without a full update works out the statistics, the exposure
// compensation, the grid replay and the exposure key, writes its record
// back, and stops there: the colour look-up's bypass, the second gain
// stage, the record's half-matrix byte and the static-pass mark are left as
// they were. A full update (the tone flag) runs to the end.
TEST_F(AlgoWendo, AFrameWithoutAFullUpdateStopsAfterTheExposureKey) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    struct Case {
      char const* what;
      uint8_t toneFlag;
      char const* clut;
      char const* goc2;
      uint8_t staticPass, ccmHalf;
    } const cases[] = {
        {"no full update", 0, "", "", 0, 0},
        {"a full update", 1, "CLUTBypass(0) CLUTBypass(1) ", "GOC2(4096) ", 1, 1},
    };
    for (Case const& c : cases) {
      w.ltmInit = 1;
      w.ltmStatic = 1;
      w.ltmStaticPass = 0;
      w.ccmHalf = 1;
      w.ltmGrid = 0x4000;
      w.ltmExposureKey = {};
      f.m->mdToneFlag = c.toneFlag;
      f.m->mdSelect = 1;
      f.m->mdExposureTime = 100, f.m->mdIspGain = 512, f.m->mdGainA = f.m->mdGainB = 1;
      f.m->mdLTMCCMHalf = 0;
      f.m->mdLTMGain = 0;
      clr.log.clear();
      r.algo->LTMSetup(0, f.meta, nullptr, nullptr);
      auto const* back = MetaDataStage<sAlgoFrameMetaWendo>(f.meta);
      EXPECT_EQ(clr.Only("CLUTBypass"), c.clut) << c.what;
      EXPECT_EQ(clr.Only("GOC2"), c.goc2) << c.what;
      EXPECT_EQ(w.ltmStaticPass, c.staticPass) << c.what;
      EXPECT_EQ(back->mdLTMCCMHalf, c.ccmHalf) << c.what;
      // What comes before the stop runs on both.
      EXPECT_EQ(w.ltmExposureKey.time, 100u) << c.what;
      EXPECT_FLOAT_EQ(back->mdLTMGain, 2.0f) << c.what;
      EXPECT_EQ(w.dmaEnable[11], w.ltmGridValid) << c.what;
    }
    r.Destroy();
  });
}

// A replayed raw frame without tone-mapping data takes the grid the host
// recorded with it (its LTM section at directory word 0x60: the mark at byte
// 0, the grid from byte 6, entries per row at 35848, rows at 35850, bytes per
// row at 35852, bytes per entry at 35854, the global curve at 35864), the
// region and grid origin of its LTM-region section (word 0x2C) and the
// colour-matrix switch at byte 0x280 of its tone-curve section (word 0x34);
// a section that does not hold them, or a grid larger than the room it
// lies in, gives no grid.
TEST_F(AlgoWendo, AReplayedRawFrameWithoutDataTakesTheHostsToneMappingGrid) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    NoiRec& noi = r.engine[0].noi;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.m->mdCaptureType = 5;
    w.captureTypeSpecial = 1;
    LtmData host(0x10000);  // a host block large enough for the LTM section
    auto word = [&](uint32_t at, uint32_t offset) { host.Put<uint32_t>(at, offset); };
    word(0x60, 0x1000);
    word(0x2C, 0x800);
    word(0x34, 0x900);
    uint32_t const s = 0x1000;
    host.Put<uint16_t>(s + 0, 1);
    host.Put<uint16_t>(s + 35848, 11);
    host.Put<uint16_t>(s + 35850, 9);
    host.Put<uint16_t>(s + 35852, 11 * 33);
    host.Put<uint16_t>(s + 35854, 33);
    for (uint32_t i = 0; i < 11 * 33 * 9; ++i) host.Put<uint8_t>(s + 6 + i, static_cast<uint8_t>(i * 7));
    for (uint32_t i = 0; i < 257; ++i) host.Put<uint16_t>(s + 35864 + 2 * i, static_cast<uint16_t>(3 * i + 1));
    uint16_t const region[6] = {10, 1000, 20, 700, 96, 80};
    for (unsigned i = 0; i < 6; ++i) host.Put<uint16_t>(0x800 + 2 * i, region[i]);
    host.Put<int32_t>(0x800 + 12, 2 << 16);
    host.Put<int32_t>(0x800 + 16, -(1 << 16));
    host.Put<uint8_t>(0x900 + 0x280, 1);
    CBufferPoolStatic* grids = r.algo->mLTMAuxPool;
    int const whole = grids->BufferInPoolGet();
    auto run = [&] {
      clr.log.clear();
      noi.log.clear();
      r.algo->LTMSetup(0, f.meta, host.b, nullptr);
    };
    run();
    ASSERT_NE(w.ltmGridBuf, nullptr);
    EXPECT_EQ(grids->BufferInPoolGet(), whole - 1);
    uint8_t const* got = static_cast<uint8_t const*>(w.ltmGridBuf->Data(0));
    bool same = true;
    for (uint32_t i = 0; i < 11 * 33 * 9; ++i) same = same && got[i] == static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(same);
    EXPECT_EQ(w.ltmGridBuf->Payload(0), 11u * 33 * 9);
    EXPECT_EQ(w.ltmGrid, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(got)));
    EXPECT_EQ(w.ltmGridValid, 1);
    EXPECT_EQ(w.ltmActive, 1);
    EXPECT_EQ(w.ltmGridBlockBytes, 11);
    EXPECT_EQ(w.ltmGridStride, 11 * 33);
    EXPECT_EQ(w.ltmGridRows, 9);
    EXPECT_EQ(w.ltmGridStartCol, 2 * 33);
    EXPECT_EQ(w.ltmGridStartRow, 0);  // a negative origin counts as 0
    EXPECT_EQ(clr.Only("PinWhite"), "PinWhite(0) ");
    EXPECT_EQ(clr.Only("LTC("), "LTC(1) ");
    EXPECT_EQ(clr.Only("LTMCCM"), "LTMCCM(1) ");
    EXPECT_EQ(clr.Only("LTMRegion"), "LTMRegion(10,20,1000,700) ");
    EXPECT_EQ(clr.Only("GridConfig"), "GridConfig(131072,-65536,96,80) ");
    ASSERT_EQ(r.engine[0].tableWords[98].size(), 257u);
    EXPECT_EQ(r.engine[0].tableWords[98][0], 1u);
    EXPECT_EQ(r.engine[0].tableWords[98][256], 769u);
    EXPECT_EQ(noi.Only("CSCOffset(7"), "CSCOffset(7,0,0,0/0,0,0) ");
    EXPECT_EQ(clr.Only("CLUTBypass"), "CLUTBypass(1) ");
    // The next replayed frame's grid replaces this one's buffer.
    host.Put<uint8_t>(0x900 + 0x280, 0);
    run();
    EXPECT_EQ(grids->BufferInPoolGet(), whole - 1);
    EXPECT_EQ(clr.Only("LTMCCM"), "LTMCCM(0) ");

    // Frames whose host sections give no grid: the curve path off.
    struct Case {
      char const* what;
      uint8_t capture;
      uint32_t at, value;
      int width;
    } const cases[] = {
        {"a replayed processed frame", 6, 0, 1, 2},
        {"no grid marked", 5, s + 0, 0, 2},
        {"no bytes per row", 5, s + 35852, 0, 2},
        {"no rows", 5, s + 35850, 0, 2},
        {"a grid past its room", 5, s + 35850, 100, 2},
        {"no region section", 5, 0x2C, 0, 4},
        {"a region section past the block", 5, 0x2C, 0xFFF0, 4},
        {"an LTM section past the block", 5, 0x60, 0x8000, 4},
    };
    for (Case const& c : cases) {
      f.m->mdCaptureType = c.capture;
      LtmData other(0x10000);
      std::memcpy(other.b->Data(0), host.b->Data(0), 0x10000);
      if (c.width == 2)
        other.Put<uint16_t>(c.at, static_cast<uint16_t>(c.value));
      else
        other.Put<uint32_t>(c.at, c.value);
      clr.log.clear();
      r.algo->LTMSetup(0, f.meta, other.b, nullptr);
      EXPECT_EQ(w.ltmGrid, 0u) << c.what;
      EXPECT_EQ(w.ltmGridValid, 0) << c.what;
      EXPECT_EQ(w.ltmActive, 0) << c.what;
      EXPECT_EQ(clr.Only("LTC("), "LTC(0) ") << c.what;
    }
    EXPECT_TRUE(Has("host tone-mapping grid of 36300 bytes, 35328 fit: none taken"));
    // No grid buffer left (the flow gave the last frame's back): none
    // taken, reported.
    f.m->mdCaptureType = 5;
    w.ltmGridBuf->Release(false, false);
    w.ltmGridBuf = nullptr;
    std::vector<CBuffer*> held;
    while (CBuffer* b = grids->Get(0)) held.push_back(b);
    run();
    EXPECT_EQ(w.ltmGrid, 0u);
    EXPECT_TRUE(Has("no tone-mapping grid buffer for the host's grid"));
    for (CBuffer* b : held) b->Release(false, false);
    // The channel's stop gives the grid buffer back.
    run();
    EXPECT_NE(w.ltmGridBuf, nullptr);
    r.algo->ChannelStop(0, -1);
    EXPECT_EQ(w.ltmGridBuf, nullptr);
    EXPECT_EQ(grids->BufferInPoolGet(), whole);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheHPPGridIsComputedOnChangeReusedAndRetriedAfterAShortage) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.m->mdIspGain = 512;
    auto run = [&] {
      clr.log.clear();
      r.algo->SBMSetup(0, f.meta, nullptr, nullptr);
      return clr.Joined();
    };
    // Without the SBS path: HPP off and both back-end paths off whatever the frame says.
    w.sbsFrame = 1;
    EXPECT_EQ(run(), "HPPBypass(1) BEConfig(0,0) ");
    w.sbsEnable = 1;
    w.processedWidth = 1920, w.processedHeight = 1080;
    uint32_t const corners[4] = {10, 20, 1910, 1060};
    std::memcpy(w.frameValid, corners, sizeof corners);
    // No pool bound: reported, HPP off, still due for the next frame.
    EXPECT_EQ(run(), "SBMBypass(0) SBMConfig(1920,1080,512,128,1,0) HPPBypass(1) BEConfig(1,0) ");
    EXPECT_TRUE(Has("Can't get HPP Gain grid buffer"));
    EXPECT_EQ(w.sbmDirty, 1);
    uint32_t const sizes[1] = {1024}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("HPPGainGrid", nullptr, 2, 1, sizes, align, stride);
    ASSERT_EQ(r.algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolHPPGrid, &pool), 0u);
    w.totalGain = 512;  // 2.0
    EXPECT_EQ(run(),
              "SBMBypass(0) SBMConfig(1920,1080,512,128,1,0) WMix(257,0) HPPConfig(8,6,20,40,3820,2120,0) "
              "SBMWMix(257,1) SBMOffset(0,0) SBMCoeffs HPPBypass(0) BEConfig(1,0) ");
    ASSERT_NE(w.hppGridBuf, nullptr);
    EXPECT_EQ(w.hppGridBuf->Payload(0), 1024u);
    EXPECT_EQ(static_cast<uint16_t*>(w.hppGridBuf->Data(0))[7], 512);  // the flat grid at 2.0
    EXPECT_EQ(w.hppGridStride, 0x108);
    EXPECT_EQ(w.hppGridRows, 6);
    EXPECT_EQ(w.hppOn, 1);
    CBuffer* grid = w.hppGridBuf;
    // Unchanged: the same grid, nothing computed.
    w.sbsFrame = 0;
    EXPECT_EQ(run(), "HPPBypass(0) BEConfig(0,1) ");
    EXPECT_EQ(w.hppGridBuf, grid);
    // A change with the wide grid: a new grid, the old one back in the pool.
    w.sbmDirty = 1;
    w.hppWide = 1;
    run();
    EXPECT_EQ(w.hppGridStride, 0x318);
    EXPECT_EQ(clr.Only("HPPConfig"), "HPPConfig(8,6,20,40,3820,2120,1) ");
    r.Destroy();
  });
}

// A recomputed HPP grid reads back engine tables 92 and 105 unless they
// are given, and the global tone curve (98) only when it is given and the
// tone mapping's grid takes part (the colour block's tone curve on, a grid,
// no static grid); the colour block's weight-mix table goes to the SBM as
// it is read; the frame's SBS switch is copied for the flows and the two
// per-frame flags cleared; the video flow gets the grid's stride (0x108,
// 0x318 wide) and its 6 rows in one word and its start 0.
TEST_F(AlgoWendo, TheHPPGridReadsBackTheTablesItIsNotGivenAndHandsTheFlowsItsLayout) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    uint32_t const sizes[1] = {1024}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("HPPGainGrid", nullptr, 2, 1, sizes, align, stride);
    ASSERT_EQ(r.algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolHPPGrid, &pool), 0u);
    for (uint32_t t : {92u, 98u, 105u}) r.engine[0].tableWords[t].assign(257, t * 1000);
    w.sbsEnable = 1;
    w.processedWidth = 1920, w.processedHeight = 1080;
    struct Case {
      char const* what;
      uint8_t given92, given98, given105;
      bool ltc;
      uint64_t grid;
      uint8_t staticGrid;
      bool read92, read98, read105;
    } const cases[] = {
        {"nothing given, no tone-mapping grid", 0, 0, 0, false, 0, 0, true, false, true},
        {"92 given", 1, 0, 0, false, 0, 0, false, false, true},
        {"105 given", 0, 0, 1, false, 0, 0, true, false, false},
        {"the grid takes part, 98 given", 0, 1, 0, true, 0x1000, 0, true, true, true},
        {"the grid takes part, 98 not given", 0, 0, 0, true, 0x1000, 0, true, false, true},
        {"a static grid", 0, 1, 0, true, 0x1000, 1, true, false, true},
        {"no grid", 0, 1, 0, true, 0, 0, true, false, true},
        {"the tone curve off", 0, 1, 0, false, 0x1000, 0, true, false, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 1);
      r.engine[0].tables.clear();
      std::fill(std::begin(w.tableCopy92), std::end(w.tableCopy92), 0u);
      std::fill(std::begin(w.tableCopy98), std::end(w.tableCopy98), 0u);
      std::fill(std::begin(w.tableCopy105), std::end(w.tableCopy105), 0u);
      w.tableSupplied92 = c.given92, w.tableSupplied98 = c.given98, w.tableSupplied105 = c.given105;
      clr.ltc = c.ltc;
      w.ltmGrid = c.grid;
      w.ltmStatic = c.staticGrid;
      w.sbmDirty = 1;
      r.algo->SBMSetup(0, f.meta, nullptr, nullptr);
      EXPECT_EQ(r.engine[0].tables.count(92), c.read92 ? 1u : 0u);
      EXPECT_EQ(r.engine[0].tables.count(98), c.read98 ? 1u : 0u);
      EXPECT_EQ(r.engine[0].tables.count(105), c.read105 ? 1u : 0u);
      EXPECT_EQ(w.tableCopy92[256], c.read92 ? 92000u : 0u);
      EXPECT_EQ(w.tableCopy98[256], c.read98 ? 98000u : 0u);
      EXPECT_EQ(w.tableCopy105[256], c.read105 ? 105000u : 0u);
      if (c.read92 || c.read105) {
        EXPECT_EQ(r.engine[0].tables[c.read92 ? 92 : 105], 257u);
      }
    }
    // The weight-mix table as read, the switch copied and the flags cleared.
    for (unsigned i = 0; i < 257; ++i) clr.wmix[i] = static_cast<uint16_t>(3 * i + 1);
    std::fill(std::begin(clr.sbmWmix), std::end(clr.sbmWmix), uint16_t{0});
    w.sbsFrame = 1, w.sbsFrameOut = 0;
    w.sbmFlagA = w.sbmFlagB = 1;
    w.sbmDirty = 1;
    Frame f(r.store, 2);
    r.algo->SBMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(clr.sbmWmix[0], 1);
    EXPECT_EQ(clr.sbmWmix[256], 769);
    EXPECT_EQ(w.sbsFrameOut, 1);
    EXPECT_EQ(w.sbmFlagA, 0);
    EXPECT_EQ(w.sbmFlagB, 0);
    // The flows' word: stride in the low half, rows in the high half.
    for (uint8_t wide : {0, 1}) {
      SCOPED_TRACE(wide ? "wide" : "narrow");
      w.hppWide = wide;
      w.hppGridStart = 77;
      w.sbmDirty = 1;
      r.algo->SBMSetup(0, f.meta, nullptr, nullptr);
      sFlowBaseAlgDataInfo d{};
      r.algo->FrameDataBuild(0, f.E(), false, &d);
      EXPECT_EQ(d.sbmWord[0], (wide ? 0x318u : 0x108u) | 6u << 16);
      EXPECT_EQ(d.sbmWord[1], 0u);
    }
    r.Destroy();
  });
}

// The frame's sizes keep its processed size (the noise and colour stages'
// image, half of it on the SBS path) before any set-up reads it, and the
// SBM gets it through the colour driver; a frame without a raw window or
// with one past 16 bits has none (0 x 0), not the previous frame's.
TEST_F(AlgoWendo, AFramesProcessedSizeReachesTheSBM) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    w.sbsEnable = 1;
    struct Case {
      char const* what;
      uint32_t rawW, rawH;
      bool sbs;
      uint16_t width, height;
    } const cases[] = {
        {"a 4000 x 3000 frame", 4000, 3000, false, 4000, 3000},
        {"no raw window", 0, 0, false, 0, 0},
        {"on the SBS path, half of it", 4000, 3000, true, 2000, 1500},
        {"a raw window past 16 bits", 70000, 3000, false, 0, 0},
        {"a raw height past 16 bits", 4000, 65536, false, 0, 0},
        {"the largest raw window", 65535, 65535, false, 65535, 65535},
    };
    uint32_t n = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sFrameExtraInfo x{};
      x.flags = c.sbs ? 8 : 0;
      Frame f(r.store, ++n, x);
      f.m->mdSelect = 1;
      f.m->mdFrameFormat = 36;
      f.m->mdIspGain = 256;
      f.m->mdSizes.rawSize[0] = c.rawW, f.m->mdSizes.rawSize[1] = c.rawH;
      f.m->mdSizes.frame = n;
      w.sbmDirty = 1;
      clr.log.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(w.processedWidth, c.width);
      EXPECT_EQ(w.processedHeight, c.height);
      EXPECT_EQ(clr.Only("SBMConfig"), Fmt("SBMConfig(%u,%u,256,128,1,0) ", c.width, c.height));
    }
    r.Destroy();
  });
}

// A paired master's cropped still: the frame's sizes re-origin the grid of
// the crop to it and make the tone mapping's rectangle the processed image;
// the layout takes the re-origined grid. Without a processed size the crop
// stays as it is.
TEST_F(AlgoWendo, APairedMastersCroppedStillReoriginsItsToneMappingGrid) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    sAlgoImageSizes const& s = r.algo->Descr(0)->sizes;
    r.algo->DualSync().active = 1;
    r.algo->DualSync().channelMask = 1;
    r.algo->Descr(0)->isStill = 1;
    auto frame = [&](uint32_t rawW, uint32_t rawH) {
      Frame f(r.store, 1);
      f.m->mdSizes.rawSize[0] = rawW, f.m->mdSizes.rawSize[1] = rawH;
      f.m->mdSizes.cropActive = 1;
      f.m->mdSizes.sensorCropRect = {40, 20, 3000, 2000};
      f.m->mdSizes.fsclCrop = {60, 30, 2000, 1500};
      w.ltmBorderRepl = 0;
      r.algo->ImageSizeSetup(0, f.E());
    };
    sAlgoLTMGrid const g = AlgoLTMGridOf(2000, 1500);
    ASSERT_GT(g.blockWidth, 0);
    ASSERT_GT(g.blockHeight, 0);
    frame(4000, 3000);
    EXPECT_EQ(s.ltmRegion.x0, 0);
    EXPECT_EQ(s.ltmRegion.y0, 0);
    EXPECT_EQ(s.ltmRegion.x1, 4000);
    EXPECT_EQ(s.ltmRegion.y1, 3000);
    // The grid's origin moved by the crop's (100, 50).
    int64_t const dx = (int64_t{g.grid0} * g.blockWidth >> 16) - 100;
    int64_t const dy = (int64_t{g.grid1} * g.blockHeight >> 16) - 50;
    EXPECT_EQ(s.ltmGridInUse.grid0, static_cast<int32_t>(static_cast<double>(dx) / g.blockWidth * 65536.0));
    EXPECT_EQ(s.ltmGridInUse.grid1, static_cast<int32_t>(static_cast<double>(dy) / g.blockHeight * 65536.0));
    EXPECT_EQ(s.ltmGridInUse.blockWidth, g.blockWidth);
    EXPECT_EQ(w.ltmBorderRepl, 1);
    EXPECT_EQ(w.ltmGridStart.x, s.ltmGridInUse.grid0);
    EXPECT_EQ(w.ltmGridStart.y, s.ltmGridInUse.grid1);
    EXPECT_EQ(w.ltmGridStart.blockHeight, g.blockHeight);
    // A raw window past 16 bits: the frame's sizes are refused and held.
    frame(70000, 3000);
    EXPECT_EQ(s.sizesValid, 0);
    EXPECT_EQ(s.ltmRegion.x1, 4000);
    EXPECT_EQ(w.processedWidth, 0);
    // No processed size (no raw window): the crop's own rectangle and grid.
    frame(0, 3000);
    EXPECT_EQ(s.ltmRegion.x0, 100);
    EXPECT_EQ(s.ltmRegion.x1, 2100);
    EXPECT_EQ(s.ltmRegion.y1, 1550);
    EXPECT_EQ(s.ltmGridInUse.grid0, g.grid0);
    EXPECT_EQ(w.ltmBorderRepl, 0);
    r.Destroy();
  });
}

// Border replication belongs to the frame whose sizes re-origined the grid:
// a paired master's cropped still replicates the borders, the uncropped
// still after it on the same channel does not.
TEST_F(AlgoWendo, BorderReplicationLastsOnlyForTheReoriginedFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    r.algo->DualSync().active = 1;
    r.algo->DualSync().channelMask = 1;
    struct Case {
      char const* what;
      uint8_t cropActive;
      bool border;
    } const cases[] = {
        {"a cropped still, re-origined", 1, true},
        {"an uncropped still after it", 0, false},
        {"a cropped still again", 1, true},
    };
    uint32_t n = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      r.algo->Descr(0)->isStill = 1;
      Frame f(r.store, ++n);
      f.m->mdSelect = 1;
      f.m->mdFrameFormat = 36;
      f.m->mdIspGain = 256;
      f.m->mdSizes.rawSize[0] = 4000, f.m->mdSizes.rawSize[1] = 3000;
      f.m->mdSizes.frame = n;
      f.m->mdSizes.cropActive = c.cropActive;
      f.m->mdSizes.sensorCropRect = {40, 20, 3000, 2000};
      f.m->mdSizes.fsclCrop = {60, 30, 2000, 1500};
      clr.log.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(r.algo->Descr(0)->sizes.masterStillAdjust, c.cropActive);
      // Every programming of the frame's coefficients carries its value.
      std::string const border = clr.Only("BorderRepl");
      EXPECT_NE(border.find(c.border ? "BorderRepl(1)" : "BorderRepl(0)"), std::string::npos) << border;
      EXPECT_EQ(border.find(c.border ? "BorderRepl(0)" : "BorderRepl(1)"), std::string::npos) << border;
    }
    r.Destroy();
  });
}

// A paired slave's still: the master's crop seen in the slave through the
// zoom and both processed sizes (no fusion padding), against the slave's
// still region (its frame's crop), the grid re-origined to the rectangle.
// A master without a processed size, or no zoom, gives no result.
TEST_F(AlgoWendo, APairedSlavesStillTakesTheMastersCropAgainstItsStillRegion) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    sAlgoDualSync& sync = r.algo->DualSync();
    sync.active = 1, sync.channelMask = 3, sync.masterKnown = 1, sync.masterChannel = 0;
    sAlgoImageSizes const& s = r.algo->Descr(1)->sizes;
    sAlgoWendoCh& slave = r.W(1);
    r.algo->Descr(1)->isStill = 1;
    // The master's grid: 4000 x 3000 seen at half the slave's scale and a
    // zoom of 2 gives blocks a quarter as large.
    sAlgoLTMGrid const mg = AlgoLTMGridOf(4000, 3000);
    uint16_t const bw = static_cast<uint16_t>(mg.blockWidth / 4.0), bh = static_cast<uint16_t>(mg.blockHeight / 4.0);
    ASSERT_GT(bw, 0);
    ASSERT_GT(bh, 0);
    struct Case {
      char const* what;
      uint32_t masterW;
      float zoom;
      sBTRect region;
      bool valid;
      uint32_t width, height;
      int64_t offsetX, offsetY;  // the grid's move in pixels before the re-origin
    } const cases[] = {
        // The master's crop is the slave's middle: (500, 375), 1000 x 750.
        {"a region larger than the crop", 4000, 2.0f, {0, 0, 2000, 1500}, true, 1000, 750, -500, -375},
        {"a region inside the crop", 4000, 2.0f, {600, 400, 800, 600}, true, 800, 600, 100, 25},
        {"a master without a processed size", 0, 2.0f, {0, 0, 2000, 1500}, false, 0, 0, 0, 0},
        {"no zoom", 4000, 0.0f, {0, 0, 2000, 1500}, false, 0, 0, 0, 0},
    };
    uint32_t n = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      {
        Frame f(r.store, ++n);
        f.m->mdSizes.rawSize[0] = c.masterW, f.m->mdSizes.rawSize[1] = 3000;
        r.algo->ImageSizeSetup(0, f.E());
      }
      Frame f(r.store, n);
      f.m->mdSizes.rawSize[0] = 2000, f.m->mdSizes.rawSize[1] = 1500;
      f.m->mdSizes.cropRect = c.region;
      f.m->mdSizes.pairZoom[1] = c.zoom;
      f.m->mdSizes.pairZoom[0] = 3.0f;  // the zoom of another master
      slave.ltmBorderRepl = 7;
      r.algo->ImageSizeSetup(1, f.E());
      EXPECT_EQ(s.ltmSlaveValid[1], c.valid ? 1 : 0);
      if (!c.valid) {
        EXPECT_EQ(slave.ltmBorderRepl, 0);  // no re-origin on this frame
        continue;
      }
      EXPECT_EQ(s.ltmRegion.x0, 0);
      EXPECT_EQ(s.ltmRegion.y0, 0);
      EXPECT_EQ(s.ltmRegion.x1, c.width);
      EXPECT_EQ(s.ltmRegion.y1, c.height);
      EXPECT_EQ(s.ltmGridInUse.blockWidth, bw);
      EXPECT_EQ(s.ltmGridInUse.blockHeight, bh);
      // The grid moved by the region's offset from the crop when the region
      // is smaller, then re-origined to the rectangle's place in the region.
      int32_t gx = mg.grid0, gy = mg.grid1;
      if (c.offsetX > 0) gx = static_cast<int32_t>(gx + c.offsetX * 65536.0 / bw);
      if (c.offsetY > 0) gy = static_cast<int32_t>(gy + c.offsetY * 65536.0 / bh);
      int64_t const dx = (int64_t{gx} * bw >> 16) + (c.offsetX < 0 ? c.offsetX : 0);
      int64_t const dy = (int64_t{gy} * bh >> 16) + (c.offsetY < 0 ? c.offsetY : 0);
      EXPECT_EQ(s.ltmGridInUse.grid0, static_cast<int32_t>(static_cast<double>(dx) / bw * 65536.0));
      EXPECT_EQ(s.ltmGridInUse.grid1, static_cast<int32_t>(static_cast<double>(dy) / bh * 65536.0));
      EXPECT_EQ(slave.ltmBorderRepl, dx < 1 || dy < 1 ? 1 : 0);
    }
    r.Destroy();
  });
}

// The re-origin itself: a grid origin 1.5 blocks into the crop stays inside
// it; a slave preview's rectangle and grid move only while it is valid and
// the processed image outgrew it.
TEST_F(AlgoWendo, AStillCropReoriginsTheToneMappingGrid) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    sAlgoImageSizes& s = r.algo->Descr(0)->sizes;
    sAlgoSizeMeta const m{};
    w.processedWidth = 3000, w.processedHeight = 2000;
    s.ltmGridInUse = {2 << 16, 0, 100, 100};
    sAlgoLTMRect rect{50, 10, 3100, 2100, {}};
    r.algo->AdjustMasterStillLTMSizeAndGrid(0, m, &rect);
    EXPECT_EQ(rect.x, 0u);
    EXPECT_EQ(rect.width, 3000u);
    EXPECT_EQ(rect.height, 2000u);
    EXPECT_EQ(s.ltmGridInUse.grid0, 98304);  // 150 pixels = 1.5 blocks
    EXPECT_EQ(s.ltmGridInUse.grid1, -6553);  // -10 pixels
    EXPECT_EQ(w.ltmBorderRepl, 1);
    // The slave preview's grid only when the processed image outgrew it.
    s.ltmSlaveRect = {40, 60, 3000, 2000, {3 << 16, 2 << 16, 100, 100}};
    s.ltmSlaveValid[0] = 1;
    r.algo->AdjustSlavePreviewLTMSizeAndGrid(0, m);
    EXPECT_EQ(s.ltmSlaveRect.x, 40u);  // 3000 x 2000 fits
    w.processedWidth = 3200;
    s.ltmSlaveValid[0] = 0;
    r.algo->AdjustSlavePreviewLTMSizeAndGrid(0, m);
    EXPECT_EQ(s.ltmSlaveRect.x, 40u);  // a result that is not valid stays
    s.ltmSlaveValid[0] = 1;
    w.ltmBorderRepl = 0;
    r.algo->AdjustSlavePreviewLTMSizeAndGrid(0, m);
    EXPECT_EQ(s.ltmSlaveRect.x, 0u);
    EXPECT_EQ(s.ltmSlaveRect.y, 0u);
    EXPECT_EQ(s.ltmSlaveRect.width, 3200u);
    EXPECT_EQ(s.ltmSlaveRect.height, 2000u);
    EXPECT_EQ(s.ltmSlaveRect.grid.grid0, 170393);  // 260 pixels = 2.6 blocks, truncated
    EXPECT_EQ(s.ltmSlaveRect.grid.grid1, 91750);   // 140 pixels
    EXPECT_EQ(w.ltmBorderRepl, 0);
    // Without a processed size neither moves.
    w.processedWidth = w.processedHeight = 0;
    s.ltmSlaveRect = {40, 60, 100, 100, {3 << 16, 2 << 16, 100, 100}};
    r.algo->AdjustSlavePreviewLTMSizeAndGrid(0, m);
    EXPECT_EQ(s.ltmSlaveRect.x, 40u);
    rect = {50, 10, 3100, 2100, {}};
    r.algo->AdjustMasterStillLTMSizeAndGrid(0, m, &rect);
    EXPECT_EQ(rect.width, 3100u);
    EXPECT_EQ(s.ltmGridInUse.grid0, 98304);
    r.algo->AdjustMasterStillLTMSizeAndGrid(0, m, nullptr);
    r.algo->AdjustSlavePreviewLTMSizeAndGrid(7, m);
    r.Destroy();
  });
}

}  // namespace
