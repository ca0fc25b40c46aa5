// The newest generation's warp mesh on the recording scaler and
// stabilisation drivers: which mesh a frame gets, the second pass's buffer
// and strips, an empty pool and a failed mesh letting every buffer go, and
// the zoom of the outputs in the host's frame information.
#include <gtest/gtest.h>

#include <vector>

#include "algo_control_wendo_world.h"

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
    run();
    EXPECT_EQ(w.meshValid, 0);
    for (CBuffer* b : held) b->Release(false, false);
    held.clear();
    // The channel's stop lets its meshes go.
    r.algo->ChannelStop(0, -1);
    EXPECT_EQ(pool->BufferInPoolGet(), whole);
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
    w.fsclOn = 1;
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
    EXPECT_EQ(u16(0x2C2), 512);
    EXPECT_EQ(u16(0x2F2), 512);
    EXPECT_EQ(u16(0x2C4), 1920);
    EXPECT_EQ(u16(0x2C8), 0);  // output 1 off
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

}  // namespace
