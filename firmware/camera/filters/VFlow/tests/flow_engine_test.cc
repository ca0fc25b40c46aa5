// The video flow over this generation's engine client and server on the
// ISP model: a memory-to-memory frame (source 38) becomes a job whose
// scaler DMAs point into the flow's output buffer; the model's job writes
// its planes there, the done on source 57 comes back through the flow's
// callback, and the frame leaves with that buffer.
#include <cstring>

#include "camera/flow_engine_wendo.h"
#include "camera/isp_logical_dma.h"
#include "camera/video_flow_wendo.h"
#include "engine_server_fixture.h"
#include "flow_world.h"

namespace {

using camera_engine_testing::Client;
using namespace vflow_testing;

constexpr uint16_t kOutW = 960, kOutH = 540;

class FlowOnEngine : public camera_engine_testing::CameraEngineServer {
 protected:
  FlowOnEngine() {
    // The scaler's job writes its two planes where its DMAs point: each
    // luma byte its column's value, chroma 0x80.
    hw.sources.SetJobHook([this](unsigned source, unsigned, uint32_t go) {
      isp::PipeBank& b = (go >> 1 & 1) ? hw.pipe1 : hw.pipe0;
      ran.push_back({source, go >> 1 & 1, h.core.Now()});
      if (source != 38) return;
      uint64_t const sizes[2] = {uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2};
      for (int k = 0; k < 2; ++k) {
        seen[k] = b.Peek<uint32_t>(addressRegister[k]);
        if (auto* p = static_cast<uint8_t*>(arena->HostAddress(seen[k], sizes[k])))
          for (uint64_t i = 0; i < sizes[k]; ++i) p[i] = k ? 0x80 : static_cast<uint8_t>(i % kOutW);
      }
    });
  }
  uint32_t addressRegister[2] = {};
  uint32_t seen[2] = {};
};

TEST_F(FlowOnEngine, AFrameRunsAsAnEngineJobAndLeavesWithTheScalersPlanes) {
  WithServer(
      [this](CIspEngineServerWendo&, Client& client) {
        uint32_t isRead = 0;
        {
          CISPLogicalDMAManagerWendo probe("Probe", nullptr);
          probe.GetDma(158, false)->GetDmaInfo(addressRegister[0], isRead);
          probe.GetDma(159, false)->GetDmaInfo(addressRegister[1], isRead);
        }
        World world;
        world.PoolExternal(0, CVideoFlowWendo::kPoolBes0, 2, uint64_t{kOutW} * kOutH, uint64_t{kOutW} * kOutH / 2,
                           &Alloc);
        world.Pool(0, CVideoFlowWendo::kPoolAlgData, 4, 4096);
        CFlowEngineClientWendo port(&client);
        CVideoFlowWendo flow("VFlow", 1, &world);
        flow.Started();
        uint32_t const slot = Client::TakeSlot();
        // Set-up: memory to memory (mode 1, source 38), one planar 4:2:0
        // stream to the frame output; start with the request slot.
        std::vector<uint8_t> r(16 + sizeof(sFlowBaseSetupInfo));
        sFlowBaseSetupInfo s{};
        s.input = {0, 0, 1920, 1080, 20, 0, 0xFF, 0, 0, 0, 0, 0, {}, {}, 0, 0, 0};
        s.pplMode = 1;
        s.passCount = 1;
        s.streamCount = 1;
        s.engineClient = reinterpret_cast<uintptr_t>(&port);
        s.dstEn = 1u << 7;
        s.streams[0] = {0, 0, kOutW, kOutH, 20, 0, 0, 2, 0};
        std::memcpy(r.data() + 16, &s, sizeof s);
        ASSERT_EQ(flow.CmdProcessor(kFlowCmdSetup, r.data(), r.size()), 0u);
        sFlowCmdStart const st{static_cast<uint16_t>(slot), 0, 0, 0};
        std::vector<uint8_t> r1(16 + sizeof st);
        std::memcpy(r1.data() + 16, &st, sizeof st);
        ASSERT_EQ(flow.CmdProcessor(kFlowCmdStart, r1.data(), r1.size()), 0u);

        Buf* image = world.Own(64);
        Buf* meta = world.Own(64);
        Buf* host = world.Own(64);
        CBuffer* in[3] = {C(image), C(meta), C(host)};
        sFrameExtraInfo x{};
        x.frame = 5;
        flow.BufferProcessor(0, CFlowBase::kInFrame, 3, in, sizeof x, &x);
        EXPECT_EQ(flow.Channel(0)->jobPendingCnt, 1u);
        WaitFor(1);
        // The engine's done carries the flow's job identifier; the flow
        // took it into its acknowledgement ring.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].source, 57u);
        EXPECT_EQ(done[0].a, FlowJobId(flow.FlowId(), 0, 0, 0, 0));
        EXPECT_EQ(flow.AcksQueued(), 1u);
        flow.Serve();
        auto frames = world.On(CFlowBase::kOutFrame);
        ASSERT_EQ(frames.size(), 1u);
        Buf* out = frames[0].buffers[0];
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(seen[0], static_cast<uint32_t>(out->address[0]));
        EXPECT_EQ(seen[1], static_cast<uint32_t>(out->address[1]));
        EXPECT_EQ(out->ext[0][0], 0);
        EXPECT_EQ(out->ext[0][959], 959 % 256);
        EXPECT_EQ(out->ext[0][kOutW + 5], 5);
        EXPECT_EQ(out->ext[1][kOutW * kOutH / 2 - 1], 0x80);
        EXPECT_EQ(frames[0].Extra<CVideoFlowWendo::sFrameOutExtra>().frame, 5u);
        EXPECT_EQ(world.On(CFlowBase::kOutAlgData).size(), 1u);
        EXPECT_TRUE(hw.pio0.Violations().empty());
        // Stop and exit give the engine's users and the callback back.
        uint8_t r0[16] = {};
        EXPECT_EQ(flow.CmdProcessor(kFlowCmdStop, r0, sizeof r0), 0u);
        EXPECT_EQ(flow.CmdProcessor(kFlowCmdExit, r0, sizeof r0), 0u);
        EXPECT_EQ(world.Held(), 0);
        Client::ReturnSlot(slot);
      },
      10);
}

}  // namespace
