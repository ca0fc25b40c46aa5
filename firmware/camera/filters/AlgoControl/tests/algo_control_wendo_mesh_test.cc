// The newest generation's warp mesh on the recording scaler and
// stabilisation drivers: which mesh a frame gets, the second pass's buffer
// and strips, an empty pool and a failed mesh letting every buffer go, the
// zoom of the outputs in the host's frame information, and the frame's
// distortion geometry with the strength the scaler allows for it.
#include <gtest/gtest.h>

#include <vector>

#include "algo_control_wendo_world.h"
#include "camera/motion_service.h"
#include "camera/proc_window_service.h"

namespace {

using namespace wendo_testing;

TEST_F(AlgoWendo, TheWarpMeshOfAFrameByStabilisationAndDistortion) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    BESRec& bes = r.engine[0].bes;
    sAlgoWendoCh& w = r.W(0);
    VisCtrlRec vis;
    Frame f(r.store, 1);
    CBufferPoolStatic* pool = r.algo->mWarperPool;
    int const whole = pool->BufferInPoolGet();
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      bes.log.clear();
      vis.log.clear();
      r.flow[0].log.clear();
      w.meshValid = 0;  // as the scaler set-up leaves it
      r.algo->BESMeshSetup(0, f.meta, nullptr, x);
      std::string s;
      for (std::string const& l : bes.log) s += l + " ";
      for (std::string const& l : vis.log) s += l + " ";
      return s;
    };
    // Nothing asked: no mesh.
    EXPECT_EQ(run(), "");
    EXPECT_EQ(w.meshValid, 0);
    // The distortion mesh in one pass when its geometry changed.
    w.frameTileGDC = 1;
    w.gdcM3Mode = 1;
    w.gdcMetaChanged = 1;
    EXPECT_EQ(run(), "EnableGDC(1,0) M3Params(1) CpuBuffer(0,h1,1728) ");
    EXPECT_EQ(w.meshValid, 1);
    EXPECT_EQ(w.gdcOut.word, 600u);
    EXPECT_EQ(w.gdcMetaChanged, 0);
    EXPECT_EQ(pool->BufferInPoolGet(), whole - 1);
    // Unchanged: the mesh stays as it is (nothing rebuilt, not marked).
    EXPECT_EQ(run(), "");
    // Two passes with no buffer left for the second: the mesh is not
    // whole, every buffer of it goes back.
    std::vector<CBuffer*> held;
    while (CBuffer* b = pool->Get(0)) held.push_back(b);
    w.gdcMetaChanged = 1;
    w.gdcTwoPass = 1;
    run();
    EXPECT_TRUE(Has("can not get mesh buffer"));
    EXPECT_TRUE(Has("failed to generate buffer for M3"));
    EXPECT_EQ(w.meshValid, 0);
    EXPECT_EQ(w.gdcOut.buffer, nullptr);
    EXPECT_EQ(w.mesh2Buf, nullptr);
    for (CBuffer* b : held) b->Release(false, false);
    held.clear();
    EXPECT_EQ(pool->BufferInPoolGet(), whole);
    // Two passes: the second into a second buffer, the strips to the flow.
    w.gdcMetaChanged = 1;
    EXPECT_EQ(run(), "EnableGDC(1,0) M3Params(2) CpuBuffer(0,h1,1728) CpuBuffer(1,h2,1728) ");
    EXPECT_EQ(r.flow[0].Joined(), "Strips(2,16,24);");
    EXPECT_EQ(w.mesh2Size, 400u);
    EXPECT_EQ(pool->BufferInPoolGet(), whole - 2);
    w.gdcTwoPass = 0;
    // Stabilisation with the distortion mesh combined; alone it sets the
    // warp line up itself.
    r.algo->VisCtrlSet(0, &vis);
    w.stabRequest = 1;
    w.besInWidth = 4000, w.besInHeight = 3000, w.besOutWidth[0] = 1920, w.besOutHeight[0] = 1080;
    EXPECT_EQ(run(), "EnableGDC(1,0) M3Params(1) Process(4000x3000->1920x1080,m3) ");
    EXPECT_EQ(w.gdcOut.word, 800u);
    w.frameTileGDC = 0;
    EXPECT_EQ(run(), "WarpLine(7,0,0,1,3,1) Process(4000x3000->1920x1080,plain) ");
    // A camera that is not stabilised: the distortion mesh only when its
    // geometry changed.
    r.algo->orientation = 1;
    w.frameTileGDC = 1;
    w.gdcMetaChanged = 0;
    EXPECT_EQ(run(), "");
    w.gdcMetaChanged = 1;
    EXPECT_EQ(run(), "EnableGDC(1,0) M3Params(1) CpuBuffer(0,h1,1728) ");
    r.algo->orientation = 0;
    // A mesh of size 0 or larger than its buffer is a failure.
    vis.size = 0;
    w.frameTileGDC = 0;
    run();
    EXPECT_EQ(w.meshValid, 0);
    vis.size = 5000;
    run();
    EXPECT_EQ(w.meshValid, 0);
    EXPECT_EQ(w.gdcOut.buffer, nullptr);
    // An empty pool: no mesh, reported.
    while (CBuffer* b = pool->Get(0)) held.push_back(b);
    vis.size = 800;
    yomble::testing::Clear();
    run();
    EXPECT_EQ(w.meshValid, 0);
    EXPECT_TRUE(Has("can not get mesh buffer"));
    for (CBuffer* b : held) b->Release(false, false);
    held.clear();
    // The channel's stop lets its meshes go.
    r.algo->ChannelStop(0, -1);
    EXPECT_EQ(pool->BufferInPoolGet(), whole);
    r.Destroy();
  });
}

// The channel's own stabilisation control, made with its drivers, over the
// recording scaler: the motion service's samples become the warp table of
// the frame's strips in the mesh buffer, with the distortion header when
// both are combined; a table the scaler refuses is no mesh.
TEST_F(AlgoWendo, TheChannelsStabilisationControlBuildsTheMeshThroughTheScaler) {
  h.Run([] {
    CMotionService motion;
    for (uint64_t t = 5000; t <= 200000; t += 5000) {
      sMotionDataMeta m{};
      m.kind = 2;
      m.sampleTime = m.timeStamp = t;
      m.attitude = {1, 0, 0, 0};
      motion.AddMotionData(&m);
    }
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    BESRec& bes = r.engine[0].bes;
    sAlgoWendoCh& w = r.W(0);
    ASSERT_NE(w.visCtrl, nullptr);
    Frame f(r.store, 1);
    auto run = [&] {
      bes.log.clear();
      w.meshValid = 0;
      r.algo->BESMeshSetup(0, f.meta, nullptr, nullptr);
      std::string s;
      for (std::string const& l : bes.log) s += l + " ";
      return s;
    };
    w.stabRequest = 1;
    w.besInWidth = 1920, w.besInHeight = 1080, w.besOutWidth[0] = 1920, w.besOutHeight[0] = 1080;
    // 976 output rows (1080 over 1.1, a multiple of 8) in 31 strips of 32;
    // the width code 1 (up to 2048 pixels), then the filter's own warp line.
    EXPECT_EQ(run(), "WarperM3(31,32,1920x1080->1744x976,1728) WarpLine(0,1,0,0,0,0) WarpLine(7,0,0,1,3,1) ");
    EXPECT_EQ(w.meshValid, 1);
    EXPECT_EQ(w.gdcOut.word, 700u);
    // Combined with the distortion mesh: its header goes with the strips.
    w.frameTileGDC = 1;
    w.gdcM3Mode = 1;
    EXPECT_EQ(run(), "EnableGDC(1,0) M3Params(1) WarperGDCM3(31,32,1920x1080->1744x976,h1,1728) WarpLine(0,1,0,0,0,0) ");
    EXPECT_EQ(w.meshValid, 1);
    // Refused: no mesh, its buffer back.
    bes.warperSize = 0;
    run();
    EXPECT_TRUE(Has("failed to generate buffer for M3"));
    EXPECT_EQ(w.meshValid, 0);
    EXPECT_EQ(w.gdcOut.buffer, nullptr);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheOutputsZoomGoesToTheHostsFrameInformation) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.Section(hostmeta::kFrameInfo, 0x400);
    auto u16 = [&](uint32_t at) {
      uint16_t v;
      std::memcpy(&v, f.Host(0x400 + at), 2);
      return v;
    };
    // The front-end scaler halves (512); output 0 zoomed 2x, output 1 1.5x
    // wide but 1.0 high (the smaller wins).
    w.fsclEnable = 1;
    f.m->mdFSCLOutWidth = 2000, f.m->mdFSCLInWidth = 4000, f.m->mdFSCLOutHeight = 1500, f.m->mdFSCLInHeight = 3000;
    w.besZoom1xCrop[0] = {0, 0, 4000, 3000};
    w.besScalerCrop[0] = {0, 0, 2000, 1500};
    w.besZoom1xCrop[1] = {0, 0, 3000, 2000};
    w.besScalerCrop[1] = {0, 0, 2000, 2000};
    w.outputEnable[0] = 1, w.besOutWidth[0] = 1920, w.besOutHeight[0] = 1080;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(w.besZoom[0], 1024);
    EXPECT_EQ(w.besZoom[1], 512);
    EXPECT_EQ(u16(0x1BC), 1024);
    EXPECT_EQ(u16(0x1BE), 512);
    EXPECT_EQ(u16(0x2C2), 512);
    EXPECT_EQ(u16(0x2F2), 512);
    EXPECT_EQ(u16(0x2C4), 1920);
    EXPECT_EQ(u16(0x2C6), 1080);
    EXPECT_EQ(u16(0x2C8), 0);  // output 1 off
    w.outputEnable[1] = 1, w.besOutWidth[1] = 640, w.besOutHeight[1] = 480;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(u16(0x2C8), 640);
    EXPECT_EQ(u16(0x2CA), 480);
    w.outputEnable[1] = 0;
    // The crops of outputs 1 and 0, the region origin of a held sequence.
    w.besCrop[0] = {8, 6, 3984, 2988};
    w.besCrop[1] = {100, 50, 1000, 500};
    w.holdSequence = 1;
    f.m->mdRegionOriginX = 12, f.m->mdRegionOriginY = 34;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(u16(0x1B4), 100);
    EXPECT_EQ(u16(0x1BA), 500);
    EXPECT_EQ(u16(0x34), 8);
    EXPECT_EQ(u16(0x3A), 2988);
    EXPECT_EQ(u16(0x220), 12);
    EXPECT_EQ(u16(0x222), 34);
    w.holdSequence = 0;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(u16(0x220), 0);
    EXPECT_EQ(u16(0x222), 0);
    // A keep-sizes frame rewrites none of it.
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    w.besCrop[1].x = 7;
    r.algo->BESMeshSetup(0, f.meta, f.host, &keep);
    EXPECT_EQ(u16(0x1B4), 100);
    // A zero crop gives zoom 0, no division.
    w.besScalerCrop[1] = {0, 0, 0, 0};
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(w.besZoom[1], 0);
    // A still frame publishes 1024 for both and the crop the scaler set-up used.
    sFrameExtraInfo still{};
    still.flowType = 2;
    w.besMainRect = {5, 4, 300, 200};
    r.algo->BESMeshSetup(0, f.meta, f.host, &still);
    EXPECT_EQ(u16(0x38), 300);
    EXPECT_EQ(u16(0x1BC), 1024);
    EXPECT_EQ(u16(0x1BE), 1024);
    EXPECT_EQ(u16(0x2F2), 1024);
    // The warp on the auxiliary output alone is reported.
    f.Section(hostmeta::kScalerOutput, 0x1000);
    w.tileGDCEnable[0] = 1;
    w.outputEnable[0] = 0, w.outputEnable[1] = 1;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_TRUE(Has("ch 0 streaming with Aux only, chaining is off but GDC is enable"));
    // A frame-information section past the block is not written (reported).
    f.Section(hostmeta::kFrameInfo, Store::kHost - 0x100);
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_TRUE(Has("host metadata section frame information"));
    r.Destroy();
  });
}

// The zoom of output 0 in 1/1024: the smaller of the width's and the
// height's zoom (the zoom-1x crop over the scaler crop), each times the
// front-end scaler's ratio and rounded half up; 1024 each without the
// front-end scaler, 0 for a ratio with no divisor.
TEST_F(AlgoWendo, TheOutputsZoomIsTheSmallerRoundedProductOfCropAndFrontEndRatios) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.Section(hostmeta::kFrameInfo, 0x400);
    auto u16 = [&](uint32_t at) {
      uint16_t v;
      std::memcpy(&v, f.Host(0x400 + at), 2);
      return v;
    };
    struct Case {
      char const* what;
      uint8_t fscl;
      uint32_t inW, outW, zoomW, zoomH, cropW, cropH;
      uint16_t zoom, ratio;
    } const cases[] = {
        {"the width's 1.0 without the front-end scaler", 0, 4000, 2000, 2000, 3000, 2000, 1500, 1024, 1024},
        {"the height's 1.0", 0, 4000, 2000, 4000, 1500, 2000, 1500, 1024, 1024},
        {"an odd product rounded half up", 1, 4000, 2000, 2050, 3000, 2048, 1500, 513, 512},
        {"the front-end ratio without a divisor", 1, 0, 2000, 2000, 3000, 2000, 1500, 0, 0},
    };
    for (Case const& c : cases) {
      w.fsclEnable = c.fscl;
      f.m->mdFSCLInWidth = c.inW, f.m->mdFSCLOutWidth = c.outW;
      f.m->mdFSCLInHeight = 3000, f.m->mdFSCLOutHeight = 1500;
      w.besZoom1xCrop[0] = {0, 0, c.zoomW, c.zoomH};
      w.besScalerCrop[0] = {0, 0, c.cropW, c.cropH};
      r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(u16(0x1BC), c.zoom) << c.what;
      EXPECT_EQ(u16(0x2C0), c.zoom) << c.what;
      EXPECT_EQ(u16(0x2F2), c.ratio) << c.what;
    }
    r.Destroy();
  });
}

// The front-end ratio of a frame's zoom through the frame path: a preview
// at a front-scaler size the host commanded (1920 x 1080 scaled to
// 960 x 1080, the width halved) halves output 0's zoom (512, the smaller
// of the width's and the height's), since the scaler is active for
// the frame; without a command, or for a still (one that keeps its sizes:
// a still of its own takes no zoom), which does not pass the scaler, the
// ratio is 1.0 (1024).
TEST_F(AlgoWendo, AFrontScalerSizeTheHostCommandedEntersTheOutputsZoom) {
  struct Case {
    char const* what;
    bool command;
    uint8_t kind;
    uint16_t zoom;
  } const cases[] = {
      {"a preview without a command", false, 1, 1024},
      {"a preview at a commanded size", true, 1, 512},
      {"a still that keeps its sizes, at a commanded size", true, kAlgoFlowGeneral, 1024},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      Rig r;
      ASSERT_NO_FATAL_FAILURE(r.Make(1));
      sAlgoWendoCh& w = r.W(0);
      if (c.command) {
        ASSERT_EQ(r.algo->FSCLOutputSizeSet(0, 960, 1080), 0u) << c.what;
      }
      sBTRect const crop{0, 0, 960, 1080};
      ASSERT_EQ(r.algo->ScalerCropSet(0, &crop, 0), 0u) << c.what;
      ASSERT_EQ(r.algo->Zoom1xCropSet(0, &crop, 0), 0u) << c.what;
      sFrameExtraInfo x{};
      x.flowType = c.kind;
      r.algo->Descr(0)->isStill = c.kind != 1;
      Frame f(r.store, 1, x);
      sMetaData* record = MetaDataOf(f.meta);
      ASSERT_NE(record, nullptr);
      record->capture.valid = 1;
      record->capture.guard = sICFrameMeta::kGuard;
      record->capture.rawWindow = {0, 0, 1920, 1080};
      record->capture.sensorWindow = {0, 0, 1920, 1080};
      f.m->mdSelect = 1;
      f.m->mdFrameFormat = 36;
      f.m->mdSizes.outputCrop[0] = crop;
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(w.besZoom[0], c.zoom) << c.what;
      r.Destroy();
    }
  });
}

// The scaler-output section's valid rectangles (output coordinates): the
// frame's valid part mapped into each output, centred in its buffer and cut
// by the output's valid area, the output size and the distortion's valid
// part; a still's from the still output's valid part. Worked by hand on
// windows without scaler: domain 6 halves from crop 3 at (100, 50), domain
// 7 quarters crop 4, domain 8 quarters crop 5.
TEST_F(AlgoWendo, TheOutputsValidRectanglesGoToTheHostsScalerOutputSection) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    BESRec& bes = r.engine[0].bes;
    Frame f(r.store, 1);
    f.Section(hostmeta::kScalerOutput, 0x1000);
    auto u16 = [&](uint32_t at) {
      uint16_t v;
      std::memcpy(&v, f.Host(0x1000 + at), 2);
      return v;
    };
    auto rect = [&](unsigned j) {
      uint32_t v[4];
      std::memcpy(v, f.Host(0x1000 + 0x102C + 0x10 * j), sizeof v);
      return std::vector<uint32_t>(v, v + 4);
    };
    auto area = [&] { return std::vector<uint32_t>{u16(0x1022), u16(0x1024), u16(0x1026), u16(0x1028)}; };
    using V = std::vector<uint32_t>;
    CProcWindowService service(4, 4);
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {4000, 3000};
    crops[3] = {100, 50, 2000, 1000}, sizes[2] = {1000, 500};
    crops[4] = {0, 0, 2000, 1000}, sizes[3] = {500, 250};
    crops[5] = {0, 0, 4000, 2000}, sizes[4] = {1000, 500};
    service.ProcWindowSet(0, 1, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
    uint32_t const corners[4] = {200, 100, 2000, 1000};
    std::memcpy(w.frameValid, corners, sizeof corners);

    // Output 0 in a buffer 8 x 4 larger (centred by 4, 2); output 1 cut
    // to its size; no still rectangle on a video frame.
    w.outputEnable[0] = 1, w.besOutWidth[0] = 1000, w.besOutHeight[0] = 500;
    w.besOutBufWidth[0] = 1008, w.besOutBufHeight[0] = 504;
    w.outputEnable[1] = 1, w.besOutWidth[1] = 400, w.besOutHeight[1] = 200;
    std::memset(f.Host(0x1000 + 0x104C), 0x77, 16);
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(area(), (V{0, 0, 1000, 500}));
    EXPECT_EQ(rect(0), (V{54, 27, 900, 450}));
    EXPECT_EQ(rect(1), (V{50, 25, 400, 200}));
    EXPECT_EQ(rect(2), (V{0, 0, 0, 0}));
    // Output 1 large enough for the quarter of the frame's valid part.
    w.besOutWidth[1] = 1000, w.besOutHeight[1] = 500;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(rect(1), (V{50, 25, 450, 225}));
    w.besOutWidth[1] = 400, w.besOutHeight[1] = 200;
    // A buffer smaller than its output centres nothing (no wrap).
    w.besOutBufWidth[0] = 10, w.besOutBufHeight[0] = 0;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(rect(0), (V{50, 25, 900, 450}));
    w.besOutBufWidth[0] = 1008, w.besOutBufHeight[0] = 504;
    // The distortion's valid part cuts output 0 once the path's tile
    // distortion is on, moved by the same centring.
    bes.gdcValid = {0, 0, 800, 400};
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(rect(0), (V{54, 27, 900, 450}));
    w.tileGDCEnable[0] = 1;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(rect(0), (V{54, 27, 750, 375}));
    w.tileGDCEnable[0] = 0;
    // With bit 1 of the stabilisation request the valid area is the
    // stabilised crop's size (bit 0 alone keeps the output's), and output 0's
    // rectangle is cut by it.
    w.visOutCrop[0] = {0, 0, 800, 400};
    w.stabRequest = 2;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(area(), (V{0, 0, 800, 400}));
    EXPECT_EQ(rect(0), (V{54, 27, 746, 373}));
    w.stabRequest = 1;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(area(), (V{0, 0, 1000, 500}));
    w.stabRequest = 0;
    // A disabled output's rectangle is zero.
    w.outputEnable[1] = 0;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(rect(1), (V{0, 0, 0, 0}));

    // A still: the valid area is the still crop scaled to output 2, or the
    // whole output for a full-frame crop; the still rectangle is the still
    // output's valid part cut by the mapped frame part moved to its origin
    // (and by the distortion's part, moved likewise).
    sFrameExtraInfo still{};
    still.flowType = 2;
    f.m->mdFrameWidth = 4000, f.m->mdFrameHeight = 3000;
    f.m->mdStillCropX = 400, f.m->mdStillCropY = 300, f.m->mdStillCropW = 2000, f.m->mdStillCropH = 1500;
    w.besOutWidth[2] = 1000, w.besOutHeight[2] = 750;
    w.stillValid = {10, 20, 400, 300};
    bes.gdcValid = {0, 0, 0, 0};
    r.algo->BESMeshSetup(0, f.meta, f.host, &still);
    EXPECT_EQ(area(), (V{100, 75, 500, 375}));
    EXPECT_EQ(rect(0), (V{0, 0, 0, 0}));
    EXPECT_EQ(rect(2), (V{60, 45, 350, 225}));
    bes.gdcValid = {0, 0, 300, 200};
    w.tileGDCEnable[0] = 1;
    f.m->mdStillCropX = 0, f.m->mdStillCropY = 0, f.m->mdStillCropW = 4000, f.m->mdStillCropH = 3000;
    r.algo->BESMeshSetup(0, f.meta, f.host, &still);
    EXPECT_EQ(area(), (V{0, 0, 1000, 750}));
    EXPECT_EQ(rect(2), (V{60, 45, 250, 175}));
    // A frame cut to zero in the frame size divides nothing.
    f.m->mdFrameWidth = 0, f.m->mdStillCropW = 0, f.m->mdStillCropX = 5, f.m->mdStillCropH = 1500;
    r.algo->BESMeshSetup(0, f.meta, f.host, &still);
    EXPECT_EQ(area(), (V{0, 0, 0, 375}));

    // A keep-sizes frame keeps the section's valid area but still writes
    // the rectangles; a replayed frame's section is the host's own.
    w.tileGDCEnable[0] = 0;
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    r.algo->BESMeshSetup(0, f.meta, f.host, &keep);
    EXPECT_EQ(area(), (V{0, 0, 0, 375}));
    EXPECT_EQ(rect(0), (V{54, 27, 900, 450}));
    EXPECT_EQ(rect(2), (V{0, 0, 0, 0}));
    std::memset(f.Host(0x1000 + 0x102C), 0x77, 0x30);
    w.captureTypeSpecial = 1;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(rect(0), (V{0x77777777u, 0x77777777u, 0x77777777u, 0x77777777u}));
    w.captureTypeSpecial = 0;
    // A scaler-output section too short for the rectangles is not written.
    f.Section(hostmeta::kScalerOutput, Store::kHost - 0x1000);
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    EXPECT_TRUE(Has("host metadata section scaler output"));
    r.Destroy();
  });
}


// The scaler-output section as the whole back-end set-up leaves it: the
// head names the frame's output (the host's format code 0 for formats 4
// and 5, 1 for any other; version 4; size, extra lines, chroma offsets),
// a still's valid rectangle of output 2 stays as worked out, a keep-sizes
// frame keeps the head, a replayed frame the host's whole section.
TEST_F(AlgoWendo, TheScalerOutputSectionsHeadNamesTheFramesOutput) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.Section(hostmeta::kScalerOutput, 0x1000);
    auto u16 = [&](uint32_t at) {
      uint16_t v;
      std::memcpy(&v, f.Host(0x1000 + at), 2);
      return v;
    };
    auto u32 = [&](uint32_t at) {
      uint32_t v;
      std::memcpy(&v, f.Host(0x1000 + at), 4);
      return v;
    };
    w.outputEnable[0] = 1;
    w.besCrop[0] = {0, 0, 1280, 720};
    w.besOutWidth[0] = 1280, w.besOutHeight[0] = 720, w.besOutExtraLines[0] = 8;
    w.besChromaH[0] = 1, w.besChromaV[0] = 2;
    struct Case {
      uint32_t format;
      uint16_t code;
    } const cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 1}, {7, 1}};
    for (Case const& c : cases) {
      w.besOutFormat[0] = c.format;
      std::memset(f.Host(0x1000), 0x55, 8);
      r.algo->RealBESSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(u16(0), c.code) << c.format;
      EXPECT_EQ(u16(2), 4) << c.format;
    }
    EXPECT_EQ(u16(4), 1280);
    EXPECT_EQ(u16(6), 720);
    EXPECT_EQ(u16(0x1020), 8);
    EXPECT_EQ(*f.Host(0x1000 + 0x102A), 1);
    EXPECT_EQ(*f.Host(0x1000 + 0x102B), 2);

    // A still: output 2's head, and its valid rectangle (the still output's
    // valid part cut by the frame's valid part mapped into domain 8, which
    // quarters crop 5) is not overwritten by the output's size.
    CProcWindowService service(4, 4);
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {4000, 3000};
    crops[5] = {0, 0, 4000, 2000}, sizes[4] = {1000, 500};
    service.ProcWindowSet(0, 1, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
    uint32_t const corners[4] = {200, 100, 2000, 1000};
    std::memcpy(w.frameValid, corners, sizeof corners);
    sFrameExtraInfo still{};
    still.flowType = 2;
    f.m->mdFrameWidth = 4000, f.m->mdFrameHeight = 3000;
    f.m->mdStillCropW = 4000, f.m->mdStillCropH = 3000;
    w.besCrop[2] = {0, 0, 4000, 3000};
    w.besOutWidth[2] = 1000, w.besOutHeight[2] = 750, w.besOutExtraLines[2] = 16;
    w.besOutFormat[2] = 5, w.besChromaH[2] = 3, w.besChromaV[2] = 4;
    w.stillValid = {10, 20, 400, 300};
    r.algo->RealBESSetup(0, f.meta, f.host, &still);
    EXPECT_EQ(u16(0), 0);
    EXPECT_EQ(u16(4), 1000);
    EXPECT_EQ(u16(6), 750);
    EXPECT_EQ(u16(0x1020), 16);
    EXPECT_EQ(*f.Host(0x1000 + 0x102A), 3);
    EXPECT_EQ(*f.Host(0x1000 + 0x102B), 4);
    EXPECT_EQ(u32(0x104C), 60u);
    EXPECT_EQ(u32(0x1050), 45u);
    EXPECT_EQ(u32(0x1054), 350u);
    EXPECT_EQ(u32(0x1058), 225u);

    // A keep-sizes frame keeps the head as the host last read it.
    std::memset(f.Host(0x1000), 0x55, 8);
    std::memset(f.Host(0x1000 + 0x1020), 0x55, 12);
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    r.algo->RealBESSetup(0, f.meta, f.host, &keep);
    EXPECT_EQ(u16(0), 0x5555);
    EXPECT_EQ(u16(2), 0x5555);
    EXPECT_EQ(u16(4), 0x5555);
    EXPECT_EQ(u16(0x1020), 0x5555);
    EXPECT_EQ(*f.Host(0x1000 + 0x102B), 0x55);

    // A replayed frame: the host's section stays as the host wrote it.
    Frame g(r.store, 2);
    g.Section(hostmeta::kScalerOutput, 0x1000);
    g.m->mdCaptureType = 5;
    uint16_t const head[4] = {18, 4, 640, 480};
    std::memcpy(g.Host(0x1000), head, sizeof head);
    std::memset(g.Host(0x1000 + 0x104C), 0x66, 16);
    w.captureTypeSpecial = 1;
    r.algo->RealBESSetup(0, g.meta, g.host, nullptr);
    uint16_t got[4];
    std::memcpy(got, g.Host(0x1000), sizeof got);
    EXPECT_EQ(std::vector<uint16_t>(got, got + 4), std::vector<uint16_t>(head, head + 4));
    uint32_t rect;
    std::memcpy(&rect, g.Host(0x1000 + 0x1054), 4);
    EXPECT_EQ(rect, 0x66666666u);
    r.Destroy();
  });
}

// The host's format code on the way out and back: a live frame writes 0
// for output formats 4 and 5 and 1 for any other; a replayed frame reads 0
// as format 4, 1 as 0, 18 as 5 and 27 as 1 and leaves the format for any
// other code. A section replayed as it was written so gives format 4 back
// for 5, and 0 for 1, 2, 3 and 6; a host that wants 5 or 1 back writes 18
// or 27.
TEST_F(AlgoWendo, TheScalerOutputsFormatCodeGoesOutAndComesBackByTheHostsTable) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.outputEnable[0] = 1;
    w.besCrop[0] = {0, 0, 1280, 720};
    w.besOutWidth[0] = 1280, w.besOutHeight[0] = 720;
    constexpr uint32_t kInfo = 0x400, kOut = 0x1000;
    auto code = [](Frame& f) {
      uint16_t v;
      std::memcpy(&v, f.Host(kOut), 2);
      return v;
    };
    // The code the host reads replayed; `before` is the channel's format.
    auto replay = [&](uint16_t c, uint32_t before) {
      Frame g(r.store, 2);
      g.m->mdCaptureType = 5;
      g.Section(hostmeta::kFrameInfo, kInfo);
      g.Section(hostmeta::kScalerOutput, kOut);
      uint16_t const head[4] = {c, 4, 1280, 720};
      std::memcpy(g.Host(kOut), head, sizeof head);
      w.besOutFormat[0] = before;
      w.captureTypeSpecial = 1;
      r.algo->RealBESSetup(0, g.meta, g.host, nullptr);
      w.captureTypeSpecial = 0;
      return w.besOutFormat[0];
    };
    struct Trip {
      uint32_t format;
      uint16_t code;
      uint32_t back;
    } const trips[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 0, 4}, {5, 0, 4}, {6, 1, 0}};
    for (Trip const& t : trips) {
      Frame f(r.store, 1);
      f.Section(hostmeta::kScalerOutput, kOut);
      w.besOutFormat[0] = t.format;
      r.algo->RealBESSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(code(f), t.code) << "format " << t.format;
      EXPECT_EQ(replay(code(f), 3), t.back) << "format " << t.format;
    }
    struct Read {
      uint16_t code;
      uint32_t format;
    } const reads[] = {{0, 4}, {1, 0}, {18, 5}, {27, 1}, {2, 3}, {17, 3}, {19, 3}, {26, 3}, {28, 3}, {0xFFFF, 3}};
    for (Read const& c : reads) EXPECT_EQ(replay(c.code, 3), c.format) << "code " << c.code;
    r.Destroy();
  });
}

}  // namespace

namespace {

using namespace wendo_testing;

// Output 1's valid rectangle is the frame's valid part mapped into domain 7
// (crop 4 quartered), not domain 6 (output 0's, from crop 3 at (300, 50)
// halved here, which lands elsewhere).
TEST_F(AlgoWendo, TheAuxiliaryOutputsValidRectangleLiesInItsOwnDomain) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.Section(hostmeta::kScalerOutput, 0x1000);
    CProcWindowService service(4, 4);
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {4000, 3000};
    crops[3] = {300, 50, 2000, 1000}, sizes[2] = {1000, 500};
    crops[4] = {0, 0, 2000, 1000}, sizes[3] = {500, 250};
    crops[5] = {0, 0, 4000, 2000}, sizes[4] = {1000, 500};
    service.ProcWindowSet(0, 1, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
    uint32_t const corners[4] = {200, 100, 2000, 1000};
    std::memcpy(w.frameValid, corners, sizeof corners);
    w.outputEnable[1] = 1, w.besOutWidth[1] = 400, w.besOutHeight[1] = 200;
    r.algo->BESMeshSetup(0, f.meta, f.host, nullptr);
    uint32_t v[4];
    std::memcpy(v, f.Host(0x1000 + 0x102C + 0x10), sizeof v);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), (std::vector<uint32_t>{50, 25, 400, 200}));
    r.Destroy();
  });
}

// The distortion geometry of a frame's scaler output: the scaler's input
// mapped from the back end's domain to the frame (the service puts the
// processed image 10 pixels right and down of it), given to the scaler
// when it changed, for a still or while the mesh has not taken the last
// one; the strength the scaler allows becomes the path's tile strength
// and the host's maximum unless the host set the strengths.
TEST_F(AlgoWendo, AFramesDistortionGeometryGoesToTheScalerAndItsStrengthToThePath) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    BESRec& bes = r.engine[0].bes;
    sAlgoWendoCh& w = r.W(0);
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    CProcWindowService service{4, 4};
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[0] = {4000, 3000};
    crops[0] = {0, 0, 4000, 3000};
    crops[1] = {10, 10, 3980, 2980};
    service.ProcWindowSet(0, 7, crops, sizes, true, 0x3, 0x1, 0, 0, false, false, false, false);
    Frame f(r.store, 7);
    f.m->mdSizes.fullWidth = 4000, f.m->mdSizes.fullHeight = 3000;
    f.m->mdBinningH = 2, f.m->mdBinningV = 0;
    w.besInWidth = 1920, w.besInHeight = 1080;
    w.tileGDCStrength[0] = w.tileGDCStrength[1] = -1.0f;
    std::string const geometry = "GDCGeometry(10,10,1920,1080;2,4,1000,500;1920x1080->1280x720;4000x3000;1,0) ";
    auto update = [&](uint32_t outW = 1280) {
      bes.log.clear();
      r.algo->UpdateGDCMetaInfo(0, *f.m, sAlgoRect{2, 4, 1000, 500}, outW, 720);
      std::string s;
      for (std::string const& l : bes.log) s += l + " ";
      return s;
    };
    EXPECT_EQ(update(), geometry + "MaxGDCStrength ");
    EXPECT_EQ(w.gdcMetaChanged, 1);
    EXPECT_EQ(w.tileGDCStrength[0], 0.6f);
    EXPECT_EQ(w.tileGDCStrength[1], -1.0f);
    EXPECT_EQ(d.host.maxGdcStrength, 0.6f);
    // The mesh took it: the same geometry again is not given again, but the
    // strength is asked each frame.
    w.gdcMetaChanged = 0;
    bes.maxStrength = 0.75f;
    EXPECT_EQ(update(), "MaxGDCStrength ");
    EXPECT_EQ(w.gdcMetaChanged, 0);
    EXPECT_EQ(w.tileGDCStrength[0], 0.75f);
    EXPECT_EQ(d.host.maxGdcStrength, 0.75f);
    // Another output size is a new geometry.
    bes.log.clear();
    r.algo->UpdateGDCMetaInfo(0, *f.m, sAlgoRect{2, 4, 1000, 500}, 1280, 721);
    EXPECT_EQ(bes.log.front(), "GDCGeometry(10,10,1920,1080;2,4,1000,500;1920x1080->1280x721;4000x3000;1,0)");
    EXPECT_EQ(w.gdcMetaChanged, 1);
    w.gdcMetaChanged = 0;
    bes.log.clear();
    r.algo->UpdateGDCMetaInfo(0, *f.m, sAlgoRect{2, 4, 1000, 500}, 1281, 721);
    EXPECT_EQ(bes.log.front(), "GDCGeometry(10,10,1920,1080;2,4,1000,500;1920x1080->1281x721;4000x3000;1,0)");
    EXPECT_EQ(w.gdcMetaChanged, 1);
    // Each part of the compared geometry counts (each rectangle differs from
    // the one before it in one value).
    sAlgoRect const rects[] = {{3, 4, 1000, 500}, {3, 5, 1000, 500}, {3, 5, 1001, 500}, {3, 5, 1001, 501}};
    for (sAlgoRect const& k : rects) {
      w.gdcMetaChanged = 0;
      bes.log.clear();
      r.algo->UpdateGDCMetaInfo(0, *f.m, k, 1281, 721);
      EXPECT_EQ(w.gdcMetaChanged, 1) << k.x << "," << k.y << "," << k.width << "," << k.height;
    }
    w.gdcMetaChanged = 0;
    w.besInWidth = 1280;  // the scaler's input moves the mapped crop
    bes.log.clear();
    r.algo->UpdateGDCMetaInfo(0, *f.m, rects[3], 1281, 721);
    EXPECT_EQ(w.gdcMetaChanged, 1);
    w.besInHeight = 1088;
    w.gdcMetaChanged = 0;
    bes.log.clear();
    r.algo->UpdateGDCMetaInfo(0, *f.m, rects[3], 1281, 721);
    EXPECT_EQ(w.gdcMetaChanged, 1);
    w.besInWidth = 1920, w.besInHeight = 1080;
    EXPECT_EQ(update(), geometry + "MaxGDCStrength ");
    // Not yet taken by the mesh: given again.
    EXPECT_EQ(update(), geometry + "MaxGDCStrength ");
    // A still's is given every time (it maps through the still's ISP input
    // crop, at the frame's origin here), and its strength is the still
    // path's.
    std::string const still = "GDCGeometry(0,0,1920,1080;2,4,1000,500;1920x1080->1280x720;4000x3000;1,0) ";
    d.isStill = 1;
    bes.maxStrength = 0.5f;
    EXPECT_EQ(update(), still + "MaxGDCStrength ");
    w.gdcMetaChanged = 0;
    EXPECT_EQ(update(), still + "MaxGDCStrength ");
    EXPECT_EQ(w.tileGDCStrength[1], 0.5f);
    EXPECT_EQ(w.tileGDCStrength[0], 0.75f);
    d.isStill = 0;
    // A scaler that cannot tell leaves the strengths.
    bes.maxStrengthStatus = 0xFFFFFFFF;
    bes.maxStrength = 0.25f;
    EXPECT_EQ(update(), geometry + "MaxGDCStrength ");
    EXPECT_EQ(w.tileGDCStrength[0], 0.75f);
    EXPECT_EQ(d.host.maxGdcStrength, 0.5f);
    // Strengths the host set stand.
    bes.maxStrengthStatus = 0;
    d.bes.gdcStrengthSet = 1;
    EXPECT_EQ(update(), geometry);
    EXPECT_EQ(w.tileGDCStrength[0], 0.75f);
    EXPECT_EQ(d.host.maxGdcStrength, 0.5f);
    // A channel past the filter's changes nothing.
    bes.log.clear();
    r.algo->UpdateGDCMetaInfo(1, *f.m, sAlgoRect{2, 4, 1000, 500}, 1280, 720);
    EXPECT_TRUE(bes.log.empty());
    EXPECT_EQ(r.algo->PDEGdcStrength(), 0.0f);
    r.Destroy();
  });
}

// Channel 4's PDE path: with its PDE preview output on, the filter keeps
// the strength 0.5 for it.
TEST_F(AlgoWendo, ChannelFoursGeometryWithItsPDEOutputOnKeepsTheFiltersPDEStrength) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(5));
    Frame f(r.store, 3);
    for (unsigned long ch : {0ul, 4ul}) r.algo->Descr(ch)->general.pdeEnable2 = 1;
    r.algo->Descr(0)->general.pdeEnable = 1;
    for (unsigned long ch : {0ul, 3ul, 4ul}) r.algo->UpdateGDCMetaInfo(ch, *f.m, sAlgoRect{0, 0, 64, 48}, 64, 48);
    EXPECT_EQ(r.algo->PDEGdcStrength(), 0.0f);
    r.algo->Descr(4)->general.pdeEnable = 1;
    r.algo->Descr(4)->bes.gdcStrengthSet = 1;
    r.algo->UpdateGDCMetaInfo(4, *f.m, sAlgoRect{0, 0, 64, 48}, 64, 48);
    EXPECT_EQ(r.algo->PDEGdcStrength(), 0.0f);  // a strength the host set: not asked
    r.algo->Descr(4)->bes.gdcStrengthSet = 0;
    r.algo->UpdateGDCMetaInfo(4, *f.m, sAlgoRect{0, 0, 64, 48}, 64, 48);
    EXPECT_EQ(r.algo->PDEGdcStrength(), 0.5f);
    EXPECT_EQ(r.W(4).tileGDCStrength[0], 0.6f);
    r.Destroy();
  });
}

}  // namespace
