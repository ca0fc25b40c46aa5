// The newest generation's face-detection commands on the recording face
// detector and back-end interface (the half-width crop, the PRE sizes, the
// map-size read and a query that changes nothing, commands a caller got
// wrong), and the super-wide camera's distortion calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
    fd.log.clear();
    size.width = 0x4140;  // bit 14 is kept: 0x8280
    EXPECT_EQ(r.algo->Post(kAlgoCmdSetFDOutputSize, &size, sizeof size), 0u);
    EXPECT_EQ(fd.Joined(), "PRE(16704,240,33408,480) ");
    size.width = 0x8140;
    EXPECT_EQ(r.algo->Post(kAlgoCmdSetFDOutputSize, &size, sizeof size), 0u);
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

namespace {

TEST_F(AlgoWendo, TheFaceDetectorsMapsAreConfiguredOnlyForTheTunedSize) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FDRec& fd = r.engine[0].fd;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    w.fdSrc[0] = 4000, w.fdSrc[1] = 3000;
    w.fdBinning = 1;
    f.m->mdFDInputValid = 1;
    int32_t const rect[4] = {101, 7, 301, 201};
    std::memcpy(f.m->mdFDInputRect, rect, sizeof rect);
    f.m->mdFDMapRequest[0] = 160, f.m->mdFDMapRequest[1] = 120;
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      fd.log.clear();
      r.algo->RealFDSetup(0, f.meta, x);
      return fd.Joined();
    };
    // The input with the binning halving x, width and the source width;
    // detection off: sizes only.
    EXPECT_EQ(run(), "Input(2000,3000,50,7,150,201) PRE(160,120,320,240) ");
    EXPECT_EQ(r.engine[0].beif.Joined(), "Src(2000,3000) ");
    // On with a tuning for another size: the tuning applied, no maps, the
    // metadata's map information cleared.
    w.fdEnable = 1;
    w.fdPreTuned = 1;
    w.fdPreTuningId = 5;
    w.fdPreTuningMap[0] = 320, w.fdPreTuningMap[1] = 240;
    w.fdPreTuning[0] = 9;
    w.fdCoefK = 3;
    f.m->mdFDMapsInfo[0] = 0xDEAD;
    f.m->mdFDMapRequest[0] = 100;
    EXPECT_EQ(run(), "Input(2000,3000,50,7,150,201) PRE(100,120,200,240) AXICache(2) PREInit(9) CoefK(3) ");
    EXPECT_EQ(w.fdMapsValid, 0);
    EXPECT_EQ(f.m->mdFDMapsInfo[0], 0u);
    EXPECT_EQ(w.fdPreId, 5);
    // The tuned size: the maps and their record in the metadata.
    f.m->mdFDMapRequest[0] = 320, f.m->mdFDMapRequest[1] = 240;
    EXPECT_EQ(run(),
              "Input(2000,3000,50,7,150,201) PRE(320,240,640,480) AXICache(2) PREInit(9) CoefK(3) MapsInfo "
              "ConfigInput ConfigPRE Format(0) ");
    EXPECT_EQ(w.fdMapsValid, 1);
    EXPECT_EQ(f.m->mdFDMapsInfo[6], 0x7000u);
    EXPECT_EQ(f.m->mdFDPreOut[0], 4000);
    EXPECT_EQ(f.m->mdFDPreOut[2], 320);
    EXPECT_EQ(f.m->mdFDMapW, 640u);
    EXPECT_EQ(f.m->mdFDPreId, 5);
    EXPECT_EQ(f.m->mdFDMapBytes, 4096u);
    // A still frame and a suspended detector: sizes only.
    sFrameExtraInfo still{};
    still.flowType = 2;
    EXPECT_EQ(run(&still), "Input(2000,3000,50,7,150,201) PRE(320,240,640,480) ");
    EXPECT_EQ(f.m->mdFDMapsInfo[0], 0u);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheVisionRawResizeKeepsTheAspectWithItsPreScaleSteps) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    VisionRec& v = r.engine[0].vision;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    auto run = [&](uint32_t W, uint32_t H) {
      v.log.clear();
      f.m->mdFrameWidth2 = W, f.m->mdFrameHeight2 = H;
      r.algo->RealVisionSetup(0, f.meta);
      return v.Joined();
    };
    EXPECT_EQ(run(4000, 3000), "");  // the raw-resize path off
    w.visRawResizeOn = 1;
    w.visRawOut[0] = 640, w.visRawOut[1] = 480;
    w.visLumaCoeff[0] = 77, w.visLumaCoeff[1] = 150, w.visLumaCoeff[2] = 29;
    EXPECT_EQ(run(4000, 3000),
              "Input(4000,3000,0) PDP(0) GLut(0) VNF(0) MMS(0) PreConfig(0,0,0) Luma(77,150,29) Scale(0,0) "
              "ResEnable(1) ResMode(1,1) ResSrc(4000,3000) Res(0,0,4000,3000,640,480) ");
    EXPECT_EQ(w.visOn, 1);
    EXPECT_EQ(w.visOutPipe0[0], 640u);
    // A wider frame: the centred crop of the output's aspect, on even
    // pixels (2000 / 480 x 480 is 1999.99 in single precision: 1998).
    run(4000, 2000);
    EXPECT_EQ(v.Only("Res("), "Res(666,0,2666,1998,640,480) ");
    // 4096 wide is not halved, 4097 is (and the reduction halves with it).
    w.visRawOut[0] = 256, w.visRawOut[1] = 192;
    run(4096, 3072);
    EXPECT_EQ(v.Only("Scale"), "Scale(1,1) ");  // 16: two steps each
    EXPECT_EQ(v.Only("ResSrc"), "ResSrc(1024,768) ");
    run(4097, 3072);
    EXPECT_EQ(v.Only("PreConfig"), "PreConfig(0,1,1) ");
    EXPECT_EQ(v.Only("Scale"), "Scale(0,1) ");  // 16 halved: one step across
    EXPECT_EQ(v.Only("ResSrc"), "ResSrc(1024,768) ");
    EXPECT_EQ(v.Only("Res("), "Res(0,0,1024,768,256,192) ");
    // Exactly 8 gives one step, 7.9 none unless forced.
    run(2048, 1536);
    EXPECT_EQ(v.Only("Scale"), "Scale(0,0) ");
    EXPECT_EQ(v.Only("ResSrc"), "ResSrc(1024,768) ");
    run(2022, 1517);
    EXPECT_EQ(v.Only("ResSrc"), "ResSrc(2022,1517) ");
    w.visForcePrescale = 1;
    run(2022, 1517);
    EXPECT_EQ(v.Only("ResSrc"), "ResSrc(1011,758) ");
    // A size near 2^32 (the frame's word as it came): the crop stays
    // within the input, no conversion past the word.
    w.visForcePrescale = 0;
    w.visRawOut[0] = 640, w.visRawOut[1] = 480;
    run(0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(w.visOn, 1);
    // No output size: the vision output stays off.
    w.visRawOut[0] = 0;
    EXPECT_EQ(run(4000, 3000), "");
    EXPECT_EQ(w.visOn, 0);
    // The fixed mode for a 1104 x 1312 input.
    w.visRawResizeMode = 1;
    EXPECT_EQ(run(1104, 1312),
              "Input(1104,1312,0) PDP(0) GLut(0) VNF(0) MMS(0) PreConfig(2,2,0) Luma(0,0,0) Scale(2,2) ResEnable(1) "
              "ResMode(0,0) ResSrc(276,328) ResFixed(0,0,83968,83968,51150,51150,216,256) ");
    EXPECT_EQ(w.visOutPipe0[1], 256u);
    r.Destroy();
  });
}

// The vision pipe's processing-window path on one channel: the service's
// windows put the processed image 10 pixels right and down of the frame
// (the ISP crop), so a frame rectangle maps to the back end's domain 10
// pixels up and left.
struct PDEWorld {
  Rig& r;
  CProcWindowService service{4, 4};
  Frame f;
  std::vector<std::string>& bes;
  VisionRec& vis;
  explicit PDEWorld(Rig& rig) : r(rig), f(rig.store, 7), bes(rig.engine[0].bes.log), vis(rig.engine[0].vision) {
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {4000, 3000};
    crops[0] = {0, 0, 4000, 3000};
    crops[1] = {10, 10, 3980, 2980};
    service.ProcWindowSet(0, 7, crops, sizes, true, 0x3, 0x1, 0, 0, false, false, false, false);
    f.Section(hostmeta::kPDE, 0x2000);
    sAlgoWendoCh& w = r.W(0);
    w.pdeMaxSize = {640, 480, 360};
    w.clrProcCrop[2] = {0, 0, 1600, 1200};
  }
  void Vis(int32_t x, int32_t y, int32_t wd, int32_t ht) {
    int32_t const v[4] = {x, y, wd, ht};
    std::memcpy(f.m->mdVisRect, v, sizeof v);
  }
  // One frame's vision set-up: the vision and scaler calls.
  std::string Run(sFrameExtraInfo* x = nullptr) {
    vis.log.clear();
    bes.clear();
    r.algo->RealVisionSetup(0, f.meta, f.host, x);
    std::string s = vis.Joined();
    for (std::string const& l : bes) s += l + " ";
    return s;
  }
  std::vector<uint16_t> Host(uint32_t at, unsigned n) {
    std::vector<uint16_t> v(n);
    std::memcpy(v.data(), f.Host(0x2000 + at), 2 * n);
    return v;
  }
  std::vector<int64_t> Crop(unsigned k) {
    sProcWindowRect const& c = service.Entry(0, 7)->crops[k];
    return {c.x, c.y, c.width, c.height};
  }
  std::vector<int64_t> Size(unsigned k) {
    sProcWindowSize const& c = service.Entry(0, 7)->sizes[k];
    return {c.width, c.height};
  }
};

TEST_F(AlgoWendo, ThePDEPathsPipelineZeroResizesTheVisionRectangleToTheLimits) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    PDEWorld p(r);
    sAlgoWendoCh& w = r.W(0);
    using V16 = std::vector<uint16_t>;
    using V = std::vector<int64_t>;
    // Off until the host enables the path.
    p.Vis(490, 250, 3200, 2400);
    EXPECT_EQ(p.Run(), "");
    ASSERT_EQ(r.algo->PDEEnable(0, true, false), 0u);
    EXPECT_EQ(w.pdePathEnable[0], 1);
    // No output streamed: the vision rectangle in the back end's domain,
    // a quarter of it the PDE input the main scaler makes from the colour
    // block's crop; 800 x 600 onto 640 x 480 needs no pre-scale step.
    EXPECT_EQ(p.Run(),
              "Pipe0Src(800,600) PDP(0) Scale(0,0) PreConfig(2,0,0) GLut(0) ResEnable(1) ResMode(1,1) "
              "ResSrc(800,600) Res(120,60,800,600,640,480) EnableScaler(1,0) VertTaps(8,0) Crop(0,0,0) "
              "Size(1600,1200->800,600,x0,f4,s0,d16,r0) ");
    EXPECT_EQ(w.pdePipeline, 0);
    EXPECT_EQ(w.visOn, 1);
    EXPECT_EQ(w.visOutPipe0[0], 640u);
    EXPECT_EQ(w.visOutPipe0[1], 480u);
    EXPECT_EQ(V16(p.f.m->mdPDERect, p.f.m->mdPDERect + 4), (V16{120, 60, 800, 600}));
    EXPECT_EQ(V16(p.f.m->mdPDEVisRect, p.f.m->mdPDEVisRect + 4), (V16{490, 250, 3200, 2400}));
    // The host's section: the eight values from byte 4, bit 0 of the
    // second half-word set (its other bits kept).
    EXPECT_EQ(p.Host(4, 8), (V16{120, 60, 800, 600, 490, 250, 3200, 2400}));
    EXPECT_EQ(p.Host(2, 1), (V16{1}));
    // The frame's windows: the resizer's input and pipe-0 output, the PDE
    // output over all of it; pipe-0 configuration 1, pipeline 0.
    EXPECT_EQ(p.Crop(10), (V{120, 60, 800, 600}));
    EXPECT_EQ(p.Size(9), (V{640, 480}));
    EXPECT_EQ(p.Crop(11), (V{0, 0, 640, 480}));
    EXPECT_EQ(p.Size(10), (V{640, 480}));
    EXPECT_EQ(p.service.Entry(0, 7)->visionConfig, 1u);
    EXPECT_EQ(p.service.Entry(0, 7)->pdeConfig, 0u);

    // Pre-scale steps and the rectangle shifted by them: 2600 wide is base
    // 1, (2600 >> 1) / 640 = 2.03 adds none; 1950 / 480 = 4.06 is one step.
    p.Vis(10, 10, 10400, 7800);
    p.Run();
    EXPECT_EQ(p.vis.Only("Scale"), "Scale(1,1) ");
    EXPECT_EQ(p.vis.Only("PreConfig"), "PreConfig(2,1,0) ");
    EXPECT_EQ(p.vis.Only("ResSrc"), "ResSrc(1300,975) ");
    EXPECT_EQ(p.vis.Only("Res("), "Res(0,0,1300,975,640,480) ");
    EXPECT_EQ(w.visResIn.width, 1300u);
    EXPECT_EQ(w.visResOut.width, 640u);

    // Output 0 streamed: the PDE input is output 0 with its extra lines;
    // the rectangle maps into output 0 (half the back end's size: not
    // quartered) and the main scaler is left to the back end.
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    crops[3] = {0, 0, 3980, 2980}, sizes[2] = {1990, 1490};
    p.service.ProcWindowSet(0, 7, crops, sizes, true, 0x8, 0x4, 0, 0, false, false, false, false);
    w.outputEnable[0] = 1, w.besOutWidth[0] = 1990, w.besOutHeight[0] = 1480, w.besOutExtraLines[0] = 10;
    p.Vis(410, 210, 1600, 1200);
    EXPECT_EQ(p.Run(),
              "Pipe0Src(1990,1490) PDP(0) Scale(0,0) PreConfig(2,0,0) GLut(0) ResEnable(1) ResMode(1,1) "
              "ResSrc(1990,1490) Res(200,100,800,600,640,480) ");
    w.outputEnable[0] = 0;

    // The channel's own image (a pass): the back end's input, pipe-0
    // configuration 0, no scaler programmed for it.
    w.inPass = 1;
    w.besInWidth = 1280, w.besInHeight = 960;
    p.Vis(10, 10, 1280, 960);
    EXPECT_EQ(p.Run(),
              "Pipe0Src(1280,960) PDP(0) Scale(0,0) PreConfig(2,0,0) GLut(0) ResEnable(1) ResMode(1,1) "
              "ResSrc(1280,960) Res(0,0,1280,960,640,480) ");
    EXPECT_EQ(w.pdeSelfInput, 1);
    EXPECT_EQ(p.service.Entry(0, 7)->visionConfig, 0u);
    w.inPass = 0;
    r.Destroy();
  });
}

// Pipeline 0's key-point output size: the 640 x 480 limits shifted by the
// level that brings them closest to the vision parameters' target. 160 x
// 120 and 200 x 100 are nearest at level 2 (200 x 100: 581, 184, 45, then
// 126 at level 3); 40 x 30 goes to the last level, 3; 600 x 400 is nearest
// unshifted (89 against 322); a 0 x 0 target, as nothing sets it, keeps
// the limits.
TEST_F(AlgoWendo, ThePDEPathsKeyPointSizeIsTheLimitsShiftedTowardTheVisionTarget) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    PDEWorld p(r);
    sAlgoWendoCh& w = r.W(0);
    ASSERT_EQ(r.algo->PDEEnable(0, true, false), 0u);
    p.Vis(490, 250, 3200, 2400);
    struct Case {
      sAlgoCtrlVisionParam target;
      uint32_t width, height;
    };
    Case const cases[] = {{{0, 0}, 640, 480},     {{160, 120}, 160, 120}, {{200, 100}, 160, 120},
                          {{40, 30}, 80, 60},     {{600, 400}, 640, 480}, {{0, 120}, 640, 480}};
    for (Case const& c : cases) {
      w.visParam = c.target;
      w.keyOutSize[0] = w.keyOutSize[1] = 0;
      p.Run();
      EXPECT_EQ(w.keyOutSize[0], c.width) << c.target.targetWidth << "x" << c.target.targetHeight;
      EXPECT_EQ(w.keyOutSize[1], c.height) << c.target.targetWidth << "x" << c.target.targetHeight;
      EXPECT_EQ(w.visOutPipe0[0], 640u);  // the pipe's own output keeps the limits
    }
    r.Destroy();
  });
}

// Through the frame's sizes: pipeline 1 checks the frame's processed
// image against the PDE limits, so a frame larger than its output keeps the
// path and a smaller one (however large the streamed crop) turns it off.
TEST_F(AlgoWendo, ThePDEPathChecksTheFramesProcessedSize) {
  struct Case {
    char const* what;
    uint32_t rawW, rawH;
    bool on;
  } const cases[] = {
      {"4000 x 3000, larger than 640 x 480", 4000, 3000, true},
      {"exactly the limits", 640, 480, true},
      {"one column short", 639, 480, false},
      {"one row short", 640, 479, false},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Rig r;
      ASSERT_NO_FATAL_FAILURE(r.Make(1));
      PDEWorld p(r);
      sAlgoWendoCh& w = r.W(0);
      ASSERT_EQ(r.algo->PDEEnable(0, true, true), 0u);
      w.outputEnable[1] = 1, w.besOutWidth[1] = 1000, w.besOutHeight[1] = 750;
      w.besCrop[1] = {40, 20, 2000, 1500};
      p.f.m->mdSelect = 1;
      p.f.m->mdSizes.rawSize[0] = c.rawW, p.f.m->mdSizes.rawSize[1] = c.rawH;
      r.algo->ImageSizeSetup(0, p.f.E());
      std::string const calls = p.Run();
      EXPECT_EQ(w.pdePipeline, 1);
      EXPECT_EQ(w.pdePathEnable[0], c.on ? 1 : 0);
      EXPECT_EQ(w.pdeActive, c.on ? 1 : 0);
      EXPECT_EQ(calls.find("->640,480,") != std::string::npos, c.on) << calls;
      EXPECT_EQ(Has(Fmt("input size %ux%u is smaller than output size 640x480, not enable PDE", c.rawW, c.rawH)),
                !c.on);
      r.Destroy();
    }
  });
}

TEST_F(AlgoWendo, ThePDEPathsPipelineOneScalesTheStreamedCropAndATooSmallInputTurnsThePathOff) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    PDEWorld p(r);
    sAlgoWendoCh& w = r.W(0);
    using V = std::vector<int64_t>;
    ASSERT_EQ(r.algo->PDEEnable(0, true, true), 0u);
    // Output 1 streamed: a quarter of its crop (500 wide) is not above the
    // limit's 640, so the main scaler makes the PDE output; an image
    // smaller than the limits turns the path off with a line.
    w.outputEnable[1] = 1, w.besOutWidth[1] = 1000, w.besOutHeight[1] = 750;
    w.besCrop[1] = {40, 20, 2000, 1500};
    w.processedWidth = 600, w.processedHeight = 480;
    EXPECT_EQ(p.Run(), "");
    EXPECT_TRUE(Has("input size 600x480 is smaller than output size 640x480, not enable PDE"));
    EXPECT_EQ(w.pdePathEnable[0], 0);
    EXPECT_EQ(w.pdePipeline, 1);
    EXPECT_EQ(p.Host(2, 1), (std::vector<uint16_t>{0}));
    // Off it stays, whatever the image, until the host enables it again.
    w.processedWidth = 2000, w.processedHeight = 1500;
    EXPECT_EQ(p.Run(), "");
    ASSERT_EQ(r.algo->PDEEnable(0, true, true), 0u);
    EXPECT_EQ(p.Run(), "EnableScaler(1,0) VertTaps(8,0) Crop(30,10,0) Size(2000,1500->640,480,x0,f4,s0,d16,r0) "
                       "EnableGDC(0,0) ");
    EXPECT_EQ(w.pdeActive, 1);
    EXPECT_EQ(w.visOutPipe0[0], 640u);
    EXPECT_EQ(p.Crop(11), (V{30, 10, 2000, 1500}));
    EXPECT_EQ(p.service.Entry(0, 7)->pdeConfig, 1u);
    // Without a processed size recorded, the crop the scaler reads is
    // checked: 2000 x 1500 is large enough.
    w.processedWidth = 0, w.processedHeight = 0;
    EXPECT_EQ(p.Run(), "EnableScaler(1,0) VertTaps(8,0) Crop(30,10,0) Size(2000,1500->640,480,x0,f4,s0,d16,r0) "
                       "EnableGDC(0,0) ");
    // The still path has its own enable.
    sFrameExtraInfo still{};
    still.flowType = 2;
    ASSERT_EQ(r.algo->PDEEnable(0, true, false), 0u);
    EXPECT_EQ(p.Run(&still), "");
    // A freeze frame on channel 0: its limits (1152 x 864), and the host
    // gets the active output's crop.
    p.f.m->mdToneCurveFreeze = 1;
    w.besOutWidth[1] = 4000, w.besOutHeight[1] = 3000;
    w.besCrop[1] = {40, 20, 4000, 3000};
    w.processedWidth = 4000, w.processedHeight = 3000;
    EXPECT_EQ(p.Run(), "EnableScaler(1,0) VertTaps(8,0) Crop(30,10,0) Size(4000,3000->1152,864,x0,f4,s0,d16,r0) "
                       "EnableGDC(0,0) ");
    EXPECT_EQ(p.Host(4, 4), (std::vector<uint16_t>{40, 20, 4000, 3000}));
    // Wider than 1.4: the freeze frame's wide height, 648.
    w.besOutHeight[1] = 2250;
    EXPECT_NE(p.Run().find("->1152,648,"), std::string::npos);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ThePDEPathRefusesWhatItCannotTakeAndWritesOnlyASectionThatHoldsItsValues) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    PDEWorld p(r);
    sAlgoWendoCh& w = r.W(0);
    // The enables of a channel the filter has not: refused, nothing changed.
    EXPECT_EQ(r.algo->PDEEnable(3, true, true), kAlgoControlRefused);
    EXPECT_EQ(w.pdePathEnable[0], 0);
    ASSERT_EQ(r.algo->PDEEnable(0, true, true), 0u);
    struct Case {
      char const* what;
      uint32_t maxW, maxH;
      int32_t vis[4];
      uint8_t fullFrameWarp;
    } const cases[] = {
        {"no output limits", 0, 0, {10, 10, 3200, 2400}, 0},
        {"an empty vision rectangle", 640, 480, {10, 10, 0, 0}, 0},
        {"an input past the pipe's 14-bit width", 640, 480, {0, 0, 65600, 2400}, 0},
        {"a full-frame warp", 640, 480, {10, 10, 3200, 2400}, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      w.pdeMaxSize = {c.maxW, c.maxH, c.maxH};
      p.Vis(c.vis[0], c.vis[1], c.vis[2], c.vis[3]);
      p.f.m->mdFullFrameWarp = c.fullFrameWarp;
      w.visOn = 1;
      EXPECT_EQ(p.Run(), "");
      EXPECT_EQ(p.Host(2, 1), (std::vector<uint16_t>{0}));
      if (!c.fullFrameWarp) {
        EXPECT_EQ(w.visOn, 0);
      }
    }
    p.f.m->mdFullFrameWarp = 0;
    w.pdeMaxSize = {640, 480, 480};
    p.Vis(10, 10, 3200, 2400);
    // A section whose values would run past the plane: nothing written
    // there (the rest of the set-up goes on); a misaligned one likewise.
    for (uint32_t at : {Store::kHost - 8u, 0x2002u}) {
      SCOPED_TRACE(at);
      std::memset(p.f.Host(0x2000), 0, 32);
      p.f.Section(hostmeta::kPDE, at);
      EXPECT_NE(p.Run(), "");
      EXPECT_EQ(p.Host(2, 1), (std::vector<uint16_t>{0}));
      uint8_t tail[8];
      std::memcpy(tail, p.f.Host(Store::kHost - 8), 8);
      EXPECT_EQ(std::count(tail, tail + 8, 0), 8);
    }
    // An empty input, a channel the filter has not, no window arrays:
    // nothing set up.
    sProcWindowRect rects[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    EXPECT_EQ(r.algo->PDESetup(0, p.f.meta, p.f.host, nullptr, 0, 0, false, rects, sizes), 0u);
    EXPECT_EQ(r.algo->PDESetup(9, p.f.meta, p.f.host, nullptr, 800, 600, false, rects, sizes), 0u);
    EXPECT_EQ(r.algo->PDESetup(0, p.f.meta, p.f.host, nullptr, 800, 600, false, nullptr, sizes), 0u);
    EXPECT_EQ(rects[10].width, 0u);
    r.Destroy();
  });
}

}  // namespace

namespace {

// Lens pair 0's driver, both lenses calibrated alike (focal length 4 mm,
// 1 um pixels, centres on the sensor's middle, 2 % distortion), both
// sensors 4000 x 3000, complete when `complete` is set.
struct PairZero : IAlgoDistortion {
  CDistDrv drv{"DistDrv", nullptr, 0, 0x2C};
  explicit PairZero(bool complete) {
    sDistortionCalData d{};
    auto* b = reinterpret_cast<uint8_t*>(&d);
    uint32_t const version = 0xC305;
    double const focal = 4.0, radius = 3.0, pixel = 1.0, c1 = 2.0;
    std::memcpy(b, &version, 4);
    std::memcpy(b + 0x14, &focal, 8);
    std::memcpy(b + 0x1C, &radius, 8);
    std::memcpy(b + 0x6B4, &pixel, 8);
    std::memcpy(b + 0x124, &c1, 8);
    sExtBaseCalData e{};
    e.version = 0x9020;
    drv.SetCalibrationData(0, &d, &e);
    drv.SetCalibrationData(1, &d, &e);
    drv.SetSensorSize(0, 4000, 3000);
    if (!complete) return;
    drv.SetSensorSize(1, 4000, 3000);
    drv.SetImageSize(0, 1440, 1080);
    drv.SetImageSize(1, 4000, 3000);
  }
  uint32_t ChannelToDistCamIdx(unsigned long ch) override { return static_cast<uint32_t>(ch); }
  uint32_t GetFirstPairByCamLensType(uint32_t, uint32_t, bool) override { return kNoPair; }
  CDistDrv* PairDriver(uint32_t pair) override { return pair == 0 ? &drv : nullptr; }
  uint32_t OwnCalibration(uint32_t, double*, uint32_t) override { return 1; }
};

}  // namespace

// Pipeline 1 on channel 0 with its warp flag: the main scaler's PDE output
// is warped with lens 1's static table of lens pair 0, centred on the
// lens's optical centre (pixels x 16), the radius shift for a 640-wide
// output; the table is taken once per new table of the driver.
TEST_F(AlgoWendo, ChannelZerosWarpedPDEOutputTakesThePairsStaticTable) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    PDEWorld p(r);
    sAlgoWendoCh& w = r.W(0);
    BESRec& bes = r.engine[0].bes;
    ASSERT_EQ(r.algo->PDEEnable(0, true, true), 0u);
    w.outputEnable[1] = 1, w.besOutWidth[1] = 1000, w.besOutHeight[1] = 750;
    w.besCrop[1] = {40, 20, 2000, 1500};
    w.processedWidth = 2000, w.processedHeight = 1500;
    w.pdeGDC = 1;
    std::string const scaler = "EnableScaler(1,0) VertTaps(8,0) Crop(30,10,0) Size(2000,1500->640,480,x0,f4,s0,d16,r0) ";
    std::string const warp = "EnableGDC(1,0) GDCM3(32000,24000,20,30,10,2000,1500,640,480,1728) "
                             "WarpLine(7,0,0,1,3,0) ";
    // Without a distortion driver, or with one not yet complete: no warp.
    EXPECT_EQ(p.Run(), scaler + "EnableGDC(0,0) ");
    PairZero early(false);
    r.algo->DistortionSet(&early);
    EXPECT_EQ(p.Run(), scaler + "EnableGDC(0,0) ");
    EXPECT_EQ(w.pdeGDCUsed, 0);
    EXPECT_EQ(w.pdeMeshBuf, nullptr);

    PairZero dist(true);
    r.algo->DistortionSet(&dist);
    ASSERT_TRUE(dist.drv.NewStaticGDCTable(1));
    EXPECT_EQ(p.Run(), scaler + warp);
    EXPECT_EQ(w.pdeGDCUsed, 1);
    EXPECT_EQ(w.pdeMeshValid, 1);
    EXPECT_EQ(w.pdeMeshSize, 500u);
    ASSERT_NE(w.pdeMeshBuf, nullptr);
    EXPECT_FALSE(dist.drv.NewStaticGDCTable(1));  // taken
    EXPECT_TRUE(dist.drv.NewStaticGDCTable(0));   // lens 0's is not channel 0's
    int16_t want[256];
    ASSERT_EQ(dist.drv.GetStaticGDCMemTable(want, 1, nullptr), 0);
    EXPECT_EQ(std::memcmp(bes.gdcM3Table, want, sizeof want), 0);
    EXPECT_NE(want[128], 0);
    // A later frame keeps the held table; a new output size gives a new one.
    EXPECT_EQ(p.Run(), scaler + warp);
    dist.drv.SetImageSize(0, 1920, 1080);
    EXPECT_TRUE(dist.drv.NewStaticGDCTable(1));
    EXPECT_EQ(p.Run(), scaler + warp);
    EXPECT_FALSE(dist.drv.NewStaticGDCTable(1));

    // The back end refuses the mesh: released, the warp off, not used.
    bes.gdcM3Size = 0;
    EXPECT_EQ(p.Run(), scaler + warp + "EnableGDC(0,0) ");
    EXPECT_EQ(w.pdeGDCUsed, 0);
    EXPECT_EQ(w.pdeMeshValid, 0);
    EXPECT_EQ(w.pdeMeshBuf, nullptr);
    // Without the warp flag the driver is not asked.
    bes.gdcM3Size = 500;
    w.pdeGDC = 0;
    EXPECT_EQ(p.Run(), scaler + "EnableGDC(0,0) ");
    r.algo->DistortionSet(nullptr);
    r.Destroy();
  });
}

namespace {

// The raw resize's pre-scale steps end at each threshold of the reduction:
// 8 (one step), 16 (two), 32 (three), 64 and up to 128 (four), none above.
TEST_F(AlgoWendo, TheVisionRawResizesPreScaleStepsEndAtEachThreshold) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    VisionRec& v = r.engine[0].vision;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    w.visRawResizeOn = 1;
    w.visRawOut[0] = 16, w.visRawOut[1] = 16;
    struct Case {
      uint32_t reduction;
      char const* scale;
    } const cases[] = {{7, "Scale(0,0) "},  {8, "Scale(0,0) "},   {15, "Scale(0,0) "}, {16, "Scale(1,1) "},
                       {31, "Scale(1,1) "}, {32, "Scale(2,2) "},  {63, "Scale(2,2) "}, {64, "Scale(3,3) "},
                       {128, "Scale(3,3) "}, {129, "Scale(0,0) "}};
    for (Case const& c : cases) {
      v.log.clear();
      f.m->mdFrameWidth2 = f.m->mdFrameHeight2 = 16 * c.reduction;
      r.algo->RealVisionSetup(0, f.meta);
      EXPECT_EQ(v.Only("Scale"), c.scale) << c.reduction;
      uint32_t const steps = c.reduction > 128 ? 0 : c.reduction >= 64 ? 4 : c.reduction >= 32 ? 3
                             : c.reduction >= 16 ? 2 : c.reduction >= 8 ? 1 : 0;
      uint32_t const src = (16 * c.reduction) >> steps;
      EXPECT_EQ(v.Only("ResSrc"), Fmt("ResSrc(%u,%u) ", src, src)) << c.reduction;
    }
    // The fixed set-up's pipe-0 output.
    w.visRawResizeMode = 1;
    f.m->mdFrameWidth2 = 1104, f.m->mdFrameHeight2 = 1312;
    r.algo->RealVisionSetup(0, f.meta);
    EXPECT_EQ(w.visOutPipe0[0], 216u);
    EXPECT_EQ(w.visOutPipe0[1], 256u);
    r.Destroy();
  });
}

// The PDE output's limits past an aspect of 1.4, a pre-scale ratio of
// exactly 8, and the largest input the vision source takes (14 bits of
// width, 13 of height).
TEST_F(AlgoWendo, ThePDEPathsEdgesOfAspectRatioAndInputSize) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    PDEWorld p(r);
    sAlgoWendoCh& w = r.W(0);
    w.pdeMaxSize = {640, 480, 360};
    uint32_t lw = 0, lh = 0;
    w.outputEnable[1] = 1, w.besOutWidth[1] = 1401, w.besOutHeight[1] = 1000;
    r.algo->PDEOutputLimits(w, &lw, &lh);
    EXPECT_EQ(lh, 360u);
    w.besOutWidth[1] = 1500;
    r.algo->PDEOutputLimits(w, &lw, &lh);
    EXPECT_EQ(lh, 360u);
    w.outputEnable[1] = 0;
    uint32_t sx = 99, sy = 99;
    Wendo::PDEPreScaleSteps(2048, 3840, 256, 480, &sx, &sy);
    EXPECT_EQ(sx, 1u);
    EXPECT_EQ(sy, 1u);
    ASSERT_EQ(r.algo->PDEEnable(0, true, true), 0u);
    p.Vis(0, 0, 3200, 2400);
    struct Case {
      uint32_t width, height, result;
    } const cases[] = {{0x3FFF, 0x1FFF, 1}, {0x4000, 0x1FFF, 0}, {0x3FFF, 0x2000, 0}};
    for (Case const& c : cases) {
      sProcWindowRect rects[CProcWindowService::kCrops] = {};
      sProcWindowSize sizes[CProcWindowService::kSizes] = {};
      EXPECT_EQ(r.algo->PDESetup(0, p.f.meta, p.f.host, nullptr, c.width, c.height, false, rects, sizes), c.result)
          << c.width << "x" << c.height;
    }
    r.Destroy();
  });
}

// Channel 1 feeds the PDE path its own source; channel 4 with its auxiliary
// output the filter's fixed channel-4 size through pipeline 0, with its warp
// (pipe select 15 = 28).
TEST_F(AlgoWendo, ThePDEInputsOfChannelsOneAndFour) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(5));
    CProcWindowService service(5, 4);
    Frame f(r.store, 7);
    int32_t const vis[4] = {0, 0, 3200, 2400};
    std::memcpy(f.m->mdVisRect, vis, sizeof vis);
    for (unsigned long ch : {1ul, 4ul}) {
      sAlgoWendoCh& w = r.W(ch);
      ASSERT_EQ(r.algo->PDEEnable(ch, true, true), 0u);
      w.pdeMaxSize = {640, 480, 360};
      w.clrProcCrop[2] = {0, 0, 1600, 1200};
    }
    sAlgoWendoCh& one = r.W(1);
    one.besInWidth = 1920, one.besInHeight = 1080;
    r.algo->RealVisionSetup(1, f.meta, f.host);
    EXPECT_EQ(r.engine[1].vision.Only("Pipe0Src"), "Pipe0Src(1920,1080) ");
    EXPECT_EQ(one.pdeSelfInput, 1);
    sAlgoWendoCh& four = r.W(4);
    four.outputEnable[1] = 1, four.besOutWidth[1] = 1280, four.besOutHeight[1] = 960;
    four.besCrop[1] = {0, 0, 4000, 3000};
    four.pdeGDC = 1;
    r.algo->mPDEChannel4Size[0] = 800, r.algo->mPDEChannel4Size[1] = 600;
    r.algo->RealVisionSetup(4, f.meta, f.host);
    EXPECT_EQ(r.engine[4].vision.Only("Pipe0Src"), "Pipe0Src(800,600) ");
    EXPECT_EQ(four.pdePipeline, 0);
    EXPECT_EQ(r.engine[4].Only("base.pipeSel[15]"), "base.pipeSel[15]=28 ");
    r.Destroy();
  });
}

// The PDE rectangle of channel 4 is the vision rectangle mapped from the
// sensor's domain (0) into the colour block's (5), quartered without output
// 0; channel 2's own image (in a pass) is its scaler crop mapped from domain
// 5 back into domain 1.
TEST_F(AlgoWendo, ThePDERectanglesOfChannelsFourAndTwoAreMappedThroughTheirWindows) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(5));
    CProcWindowService service(5, 4);
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {4000, 3000};
    crops[0] = {0, 0, 4000, 3000};
    crops[1] = {40, 20, 3920, 2960};
    crops[2] = {200, 100, 3600, 2800};
    crops[3] = {100, 50, 1600, 1200};
    sizes[1] = {1800, 1400};
    sizes[2] = {800, 600};
    for (unsigned long ch : {2ul, 4ul})
      service.ProcWindowSet(ch, 7, crops, sizes, true, 0xF, 0x7, 0, 0, false, false, false, false);
    Frame f(r.store, 7);
    sProcWindowRect const vis{400, 300, 3200, 2400};
    int32_t const v[4] = {vis.x, vis.y, static_cast<int32_t>(vis.width), static_cast<int32_t>(vis.height)};
    std::memcpy(f.m->mdVisRect, v, sizeof v);
    auto pdeRect = [&] { return std::vector<uint16_t>(f.m->mdPDERect, f.m->mdPDERect + 4); };
    auto u16 = [](sProcWindowRect const& q, unsigned d) {
      return std::vector<uint16_t>{static_cast<uint16_t>(q.x / d), static_cast<uint16_t>(q.y / d),
                                   static_cast<uint16_t>(q.width / d), static_cast<uint16_t>(q.height / d)};
    };
    for (unsigned long ch : {2ul, 4ul}) {
      sAlgoWendoCh& w = r.W(ch);
      ASSERT_EQ(r.algo->PDEEnable(ch, true, true), 0u);
      w.pdeMaxSize = {640, 480, 360};
      w.clrProcCrop[2] = {0, 0, 1600, 1200};
    }
    sAlgoWendoCh& four = r.W(4);
    four.outputEnable[1] = 1, four.besOutWidth[1] = 1280, four.besOutHeight[1] = 960;
    four.besCrop[1] = {0, 0, 4000, 3000};
    r.algo->mPDEChannel4Size[0] = 800, r.algo->mPDEChannel4Size[1] = 600;
    sProcWindowRect mapped;
    service.MapAbsoluteRect(4, 0, 5, &vis, &mapped, 7, false);
    ASSERT_NE(u16(mapped, 4), u16(vis, 4));
    r.algo->RealVisionSetup(4, f.meta, f.host);
    EXPECT_EQ(pdeRect(), u16(mapped, 4));
    // Channel 2 in a pass: its own image, the main output's crop mapped back.
    sAlgoWendoCh& two = r.W(2);
    two.inPass = 1;
    two.besInWidth = 1920, two.besInHeight = 1080;
    two.outputEnable[0] = 1, two.besOutWidth[0] = 1920, two.besOutHeight[0] = 1080;
    two.besCrop[0] = {20, 10, 1500, 1000};
    sProcWindowRect const crop{20, 10, 1500, 1000};
    service.MapAbsoluteRect(2, 5, 1, &crop, &mapped, 7, false);
    sProcWindowRect other;
    service.MapAbsoluteRect(2, 5, 2, &crop, &other, 7, false);
    ASSERT_NE(u16(mapped, 1), u16(other, 1));
    r.algo->RealVisionSetup(2, f.meta, f.host);
    EXPECT_EQ(two.pdeSelfInput, 1);
    EXPECT_EQ(pdeRect(), u16(mapped, 1));
    r.Destroy();
  });
}

// Channel 0's warped PDE output: the warp's radius scale by the output
// width (below 512, 1024, 2048 and from 2048 on).
TEST_F(AlgoWendo, ThePDEWarpsRadiusScaleFollowsTheOutputWidth) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    PDEWorld p(r);
    sAlgoWendoCh& w = r.W(0);
    ASSERT_EQ(r.algo->PDEEnable(0, true, true), 0u);
    w.outputEnable[1] = 1, w.besOutWidth[1] = 1000, w.besOutHeight[1] = 750;
    w.besCrop[1] = {40, 20, 4000, 3000};
    w.processedWidth = 4000, w.processedHeight = 3000;
    w.pdeGDC = 1;
    PairZero dist(true);
    r.algo->DistortionSet(&dist);
    struct Case {
      uint32_t width;
      unsigned quib;
    } const cases[] = {{511, 3}, {512, 2}, {1023, 2}, {1024, 1}, {2047, 1}, {2048, 0}};
    for (Case const& c : cases) {
      w.pdeMaxSize = {c.width, 480, 480};
      std::string const s = p.Run();
      // The recording scaler gives ten times the radius code as its scale.
      EXPECT_NE(s.find(Fmt("GDCM3(32000,24000,%u,", c.quib * 10)), std::string::npos) << c.width << ": " << s;
    }
    r.algo->DistortionSet(nullptr);
    r.Destroy();
  });
}

}  // namespace
