// The newest generation's face-detection commands on the recording face
// detector and back-end interface (the half-width crop, the PRE sizes, the
// map-size read and a query that changes nothing, commands a caller got
// wrong), and the super-wide camera's distortion calibration.
#include <gtest/gtest.h>

#include "algo_control_wendo_world.h"

namespace {

using namespace wendo_testing;

TEST_F(AlgoWendo, TheFaceDetectorsCommandsProgramItsSizesAndCrop) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    FDRec& fd = r.engine[1].fd;
    sAlgoWendoCh& w = r.W(1);
    // 178: on with the newer detector; forced off without it.
    EXPECT_EQ(r.algo->FDEnable(1, true), 1u);
    EXPECT_EQ(w.fdEnable, 1);
    r.engine[1].newerFD = false;
    EXPECT_EQ(r.algo->FDEnable(1, true), 0u);
    EXPECT_EQ(w.fdEnable, 0);
    // 179: the map twice the low 15 bits of the size.
    sAlgoCmdFDSize size{{1, 0}, 0x8140, 240};
    EXPECT_EQ(r.algo->Post(kAlgoCmdSetFDOutputSize, &size, sizeof size), 0u);
    EXPECT_EQ(fd.Joined(), "PRE(33088,240,640,480) ");
    EXPECT_EQ(w.fdMapBytes, 4096u);
    // 180: a half-width crop of x 101, width 301 programs 50 and 150, the
    // source width halved.
    sAlgoCmdFDCrop crop{};
    crop.head.channel = 1;
    crop.srcWidth = 4000, crop.srcHeight = 3000;
    crop.crop.x = 101, crop.crop.y = 7, crop.crop.width = 301, crop.crop.height = 201;
    crop.halfWidth = 1;
    fd.log.clear();
    EXPECT_EQ(r.algo->Post(kAlgoCmdSetFDCropRegion, &crop, sizeof crop), 0u);
    EXPECT_EQ(fd.Joined(), "Input(2000,3000,50,7,150,201) ");
    EXPECT_EQ(r.engine[1].beif.Joined(), "Src(2000,3000) ");
    // 181 through the wrapper; 182 answers without changing the kept sizes.
    uint16_t four[4] = {};
    EXPECT_EQ(r.algo->GetFDMapSize(1, four), 0u);
    EXPECT_EQ(four[0], 33088);
    EXPECT_EQ(four[3], 480);
    sBTRect q;
    q.width = 100, q.height = 100;
    EXPECT_EQ(r.algo->QueryFDMapSize(1, 640, 480, q, 160, 120, four), 0u);
    EXPECT_EQ(four[2], 320);
    EXPECT_EQ(w.fdPreOut[0], 33088);
    EXPECT_EQ(w.fdMap[1], 480);
    // 183.
    sAlgoCmdBEIFFormat f{{1, 0}, 7, 2};
    EXPECT_EQ(r.algo->Post(kAlgoCmdBEIFPixelFormatSet, &f, sizeof f), 0u);
    EXPECT_EQ(w.beifPixelFormat[0], 7u);
    EXPECT_EQ(w.beifPixelFormat[1], 2u);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, FaceDetectionCommandsACallerGotWrongAreRefusedAndChangeNothing) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    sAlgoWendoCh& w = r.W(1);
    w.fdPreOut[0] = 11;
    uint16_t outside[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    sAlgoCmdFDMapSize foreign{};
    foreign.head.channel = 1;
    for (unsigned i = 0; i < 4; ++i) foreign.answer[i] = reinterpret_cast<uintptr_t>(&outside[i]);
    sAlgoCmdFDQuery query{};
    query.head.channel = 1;
    for (unsigned i = 0; i < 4; ++i) query.answer[i] = reinterpret_cast<uintptr_t>(&outside[i]);
    sAlgoCmdFDSize far{{9, 0}, 64, 64};
    sAlgoCmdFDCrop crop{};
    crop.head.channel = 1;
    crop.srcWidth = 77;
    struct Case {
      char const* what;
      uint32_t id;
      void* block;
      uint32_t length;
    } const cases[] = {
        {"map size into the caller's memory", kAlgoCmdGetFDMapSize, &foreign, sizeof foreign},
        {"query into the caller's memory", kAlgoCmdQueryFDMapSize, &query, sizeof query},
        {"channel past the last", kAlgoCmdSetFDOutputSize, &far, sizeof far},
        {"short crop block", kAlgoCmdSetFDCropRegion, &crop, sizeof crop - 8},
        {"no block", kAlgoCmdFDEnable, nullptr, 0},
        {"short format block", kAlgoCmdBEIFPixelFormatSet, &far, 16},
    };
    for (Case const& c : cases) {
      EXPECT_EQ(r.algo->Post(c.id, c.block, c.length), kAlgoControlRefused) << c.what;
      for (uint16_t v : outside) EXPECT_EQ(v, 0xAAAA) << c.what;
    }
    EXPECT_EQ(w.fdPreOut[0], 11);
    EXPECT_EQ(w.fdSrc[0], 0);
    EXPECT_TRUE(Has("answer locations are not the filter's, refused"));
    r.Destroy();
  });
}

struct SWideSensor : IAlgoSWideSensor {
  uint32_t status = 0;
  sAlgoSWideDistCal cal{};
  uint32_t DistCalGet(sAlgoSWideDistCal* out) override {
    *out = cal;
    return status;
  }
};

TEST_F(AlgoWendo, TheSuperWideCalibrationGoesToChannelFourInItsOrder) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(5));
    SWideSensor s;
    s.cal.f = 4.0, s.cal.t = 33.0, s.cal.centreX = 1.5, s.cal.centreY = -2.5;
    for (int i = 0; i < 8; ++i) {
      s.cal.r1[i] = 100 + i, s.cal.r2[i] = 200 + i, s.cal.r3[i] = 300 + i, s.cal.r4[i] = 400 + i;
      s.cal.r5[i] = static_cast<uint8_t>(50 + i), s.cal.r6[i] = static_cast<uint8_t>(60 + i);
    }
    s.cal.g[0] = 0.5, s.cal.g[1] = 1.5, s.cal.g[2] = 2.5, s.cal.g[3] = 3.5;
    r.algo->SetSWideDistCalFromSensor(&s);
    auto const& g = r.W(4).gdcCfg;
    EXPECT_FLOAT_EQ(g.centreX, 1.5f);
    EXPECT_FLOAT_EQ(g.centreY, -2.5f);
    int64_t const first[6] = {100, 300, 50, 200, 400, 60};  // R1, R3, R5, R2, R4, R6
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(g.r[k][0], first[k]) << k;
      EXPECT_EQ(g.r[k][7], first[k] + 7) << k;
    }
    EXPECT_FLOAT_EQ(g.g[0], 2.5f);  // g2, g0, g1, g3
    EXPECT_FLOAT_EQ(g.g[1], 0.5f);
    EXPECT_FLOAT_EQ(g.g[2], 1.5f);
    EXPECT_FLOAT_EQ(g.g[3], 3.5f);
    EXPECT_FLOAT_EQ(g.focal, 4000.0f / 996.0f);
    EXPECT_FLOAT_EQ(r.W(4).pdeGdcTableSize, 33.0f);
    EXPECT_FLOAT_EQ(r.W(3).gdcCfg.focal, 0.0f);  // other channels untouched
    // Failures leave it as it was.
    s.cal.f = 8.0;
    s.status = 5;
    r.algo->SetSWideDistCalFromSensor(&s);
    EXPECT_TRUE(Has("SetSWideDistCalFromSensor: DistCal data get fail"));
    s.status = 0;
    s.cal.f = 1000.0;
    r.algo->SetSWideDistCalFromSensor(&s);
    EXPECT_TRUE(Has("focal value 1000 out of range"));
    r.algo->SetSWideDistCalFromSensor(nullptr);
    EXPECT_TRUE(Has("AlgoCtrl: SetSWideDistCalFromSensor: SWIDE sensor handle missing!"));
    EXPECT_FLOAT_EQ(g.focal, 4000.0f / 996.0f);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, WithoutChannelFourTheSuperWideCalibrationIsNotTaken) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    SWideSensor s;
    s.cal.f = 4.0;
    r.algo->SetSWideDistCalFromSensor(&s);
    EXPECT_TRUE(Has("SetSWideDistCalFromSensor: no channel 4"));
    r.Destroy();
  });
}

}  // namespace

namespace {

TEST_F(AlgoWendo, ThePhaseDetectPathsLimitsInputCheckAndPreScale) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.pdeMaxSize = {640, 480, 360};
    uint32_t lw = 0, lh = 0;
    // The colour block's crop at 4:3: the normal height; output 0 at 16:9
    // the wide one; output 1 wins over output 0.
    w.clrProcCrop[2].width = 4000, w.clrProcCrop[2].height = 3000;
    r.algo->PDEOutputLimits(w, &lw, &lh);
    EXPECT_EQ(lw, 640u);
    EXPECT_EQ(lh, 480u);
    w.outputEnable[0] = 1, w.besOutWidth[0] = 1920, w.besOutHeight[0] = 1080;
    r.algo->PDEOutputLimits(w, &lw, &lh);
    EXPECT_EQ(lh, 360u);
    w.outputEnable[1] = 1, w.besOutWidth[1] = 1400, w.besOutHeight[1] = 1000;  // exactly 1.4
    r.algo->PDEOutputLimits(w, &lw, &lh);
    EXPECT_EQ(lh, 480u);
    w.besOutHeight[1] = 0;  // no height: the normal limit
    r.algo->PDEOutputLimits(w, &lw, &lh);
    EXPECT_EQ(lh, 480u);
    // An input smaller than the output: reported, the path's enable cleared.
    w.pdePathEnable[0] = w.pdePathEnable[1] = 1;
    EXPECT_TRUE(r.algo->PDEInputLargeEnough(0, 640, 480, 640, 480, 0));
    EXPECT_FALSE(r.algo->PDEInputLargeEnough(0, 639, 480, 640, 480, 1));
    EXPECT_EQ(w.pdePathEnable[1], 0);
    EXPECT_EQ(w.pdePathEnable[0], 1);
    EXPECT_TRUE(Has("input size 639x480 is smaller than output size 640x480, not enable PDE"));
    // Pre-scale steps: b = (w - 1) / 2048, then one to three more by ratio.
    struct Case {
      uint32_t inW, inH, limW, limH, sx, sy;
    } const cases[] = {
        {2048, 480, 640, 480, 0, 0},   // ratio 3.2
        {2049, 480, 640, 480, 1, 0},   // b 1: 1024 / 640
        {4000, 3000, 640, 480, 1, 1},  // b 1: 2000 / 640 = 3.1; 3000 / 480 = 6.25
        {4096, 4096, 128, 128, 3, 3},  // b 1: 16 -> +2; 32 -> 3
        {8192, 100, 64, 1, 5, 0},      // b 3: 1024 / 64 = 16 -> +2; 100 past 32
        {4000, 3000, 0, 0, 0, 0},      // no output: no steps
        {0, 0, 640, 480, 0, 0},
    };
    for (Case const& c : cases) {
      uint32_t sx = 99, sy = 99;
      Wendo::PDEPreScaleSteps(c.inW, c.inH, c.limW, c.limH, &sx, &sy);
      EXPECT_EQ(sx, c.sx) << c.inW << "x" << c.inH;
      EXPECT_EQ(sy, c.sy) << c.inW << "x" << c.inH;
    }
    // The depth map's three flags go.
    w.dpmActive = w.dpmDone = w.dpmEnable = 1;
    r.algo->DPMSetup(0);
    EXPECT_EQ(w.dpmActive + w.dpmDone + w.dpmEnable, 0);
    r.Destroy();
  });
}

}  // namespace
