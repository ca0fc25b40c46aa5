// A video job through the engine with the back end's drivers: the block
// drivers made over a job's shadow as the algorithm control makes them for
// a pipe, the channel's scaler path set (1920 x 1080 to 960 x 540, planar
// 4:2:0, the scaler's two output DMAs 158 and 159), the job started on
// data source 38 (the scaler's section 26) and run from a bank, its outputs
// written, its done routed back to the client.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/isp_bes_proc_drv.h"
#include "camera/isp_block_drivers.h"
#include "camera/isp_clr_proc_drv.h"
#include "engine_server_fixture.h"
#include "capture.h"
#include "isp/bes.h"

namespace {

using camera_engine_testing::Client;

class CameraBackendVideoJob : public camera_engine_testing::CameraEngineServer {
 protected:
  CameraBackendVideoJob() {
    // The scaler's job writes a line of each plane where its DMAs point.
    hw.sources.SetJobHook([this](unsigned source, unsigned, uint32_t go) {
      isp::PipeBank& b = (go >> 1 & 1) ? hw.pipe1 : hw.pipe0;
      ran.push_back({source, go >> 1 & 1, h.core.Now()});
      if (source != 38) return;
      seen.config = b.Peek<uint32_t>(0x4C000);
      seen.output = b.Peek<uint32_t>(0x4C008);
      seen.step = b.Peek<uint32_t>(0x4C4D8);
      seen.input = b.Peek<uint32_t>(0x5E0);
      for (int k = 0; k < 2; ++k) {
        seen.address[k] = b.Peek<uint32_t>(addressRegister[k]);
        if (uint8_t* p = static_cast<uint8_t*>(arena->HostAddress(seen.address[k], 960)))
          std::memset(p, k ? 0x80 : 0x10, 960);
      }
    });
  }
  isp::BesCores cores{hw};
  uint32_t addressRegister[2] = {};
  struct {
    uint32_t config = 0, output = 0, step = 0, input = 0, address[2] = {};
  } seen;
};

TEST_F(CameraBackendVideoJob, TheScalersOutputsReachSourceDone) {
  WithServer(
      [this](CIspEngineServerWendo&, Client& client) {
        uint32_t const slot = Client::TakeSlot();
        CIspHWRegConfigWendo* job = Client::ppReqList[slot];
        CISPLogicalDMAManagerWendo* manager = client.Manager(0);
        ASSERT_NE(manager, nullptr);
        // The pipe's drivers over the job's shadow.
        auto beif = std::make_unique<CISPBEIFDrvWendo>("AlgoCtrl0BEIFDrv", nullptr, job);
        auto bes = std::make_unique<CISPBESProcDrvWendo>("AlgoCtrl0BesProcDrv", nullptr, job, manager);
        auto clr = std::make_unique<CISPCLRProcDrvWendo>("AlgoCtrl0ClrProcDrv", nullptr, job);
        EXPECT_TRUE(cores.Running(isp::BesCores::kWarp));
        // The channel's video path.
        beif->SrcFrameSizeSet(1920, 1080);
        bes->SetSrcSize(1920, 1080, 0);
        bes->SetOutputPictureSizeFormat(1920, 1080, 960, 540, 0, 5, false, false, 0, true, 0, 20, false);
        bes->ConfigInputSource(0, 3);  // 28: what the routing of source 38 selects too
        EXPECT_EQ(job->pipeSelect(15), 28u);
        bes->EnableScaler(true, 0);
        auto* luma = static_cast<uint8_t*>(Alloc(960 * 540, 0));
        auto* chroma = static_cast<uint8_t*>(Alloc(960 * 270, 0));
        ASSERT_NE(luma, nullptr);
        ASSERT_NE(chroma, nullptr);
        std::memset(luma, 0, 960 * 540);
        std::memset(chroma, 0, 960 * 270);
        bes->SetDMATransferAddress(reinterpret_cast<uintptr_t>(luma), reinterpret_cast<uintptr_t>(chroma), 960, 960,
                                   0);
        bes->EnableDMAOutput(true, true, 0);
        uint32_t isRead = 0;
        bes->Dma(5)->GetDmaInfo(addressRegister[0], isRead);
        EXPECT_EQ(isRead, 0u);
        bes->Dma(6)->GetDmaInfo(addressRegister[1], isRead);
        // The job on the scaler's source with the pipe's DMAs.
        ASSERT_EQ(client.SourceGo(38, slot, 0, 7, 0, 0, false), 0u);
        WaitFor(1);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].source, 57u);
        EXPECT_EQ(done[0].value, 1u << (38 - 14));
        EXPECT_EQ(done[0].a, 7u);
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran[0].source, 38u);
        // The bank held the scaler's registers and DMAs while it ran.
        EXPECT_EQ(seen.config & 1, 0u);  // enabled
        EXPECT_EQ(seen.output, 960u | 540u << 16);
        EXPECT_EQ(seen.step & 0xFFFFFF, 0x20000u);
        EXPECT_EQ(seen.input, 28u);
        EXPECT_EQ(seen.address[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(luma)));
        EXPECT_EQ(seen.address[1], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(chroma)));
        EXPECT_EQ(luma[0], 0x10);
        EXPECT_EQ(chroma[959], 0x80);
        EXPECT_EQ(luma[960], 0);
        EXPECT_TRUE(hw.pio0.Violations().empty());
        clr.reset();
        bes.reset();
        beif.reset();
        Client::ReturnSlot(slot);
      },
      10);
}

// The drivers as the algorithm control's hardware-driver step makes them
// for a channel (its names; the scaler without a logical DMA manager), then
// the back end's part of its channel start (both scalers enabled, the
// colour look-up's three default tables): the words reach bank 1 with
// their sections' loads.
TEST_F(CameraBackendVideoJob, DriversMadeOverAShadowAndTheirChannelStartReachTheBank) {
  WithServer(
      [this](CIspEngineServerWendo&, Client&) {
        uint32_t const slot = Client::TakeSlot();
        CIspHWRegConfigWendo* job = Client::ppReqList[slot];
        yomble::testing::Captured().clear();
        auto clr = std::make_unique<CISPCLRProcDrvWendo>("ClrProcDrv", nullptr, job);
        auto bes = std::make_unique<CISPBESProcDrvWendo>("BESProcDrv", nullptr, job, nullptr);
        auto beif = std::make_unique<CISPBEIFDrvWendo>("BEIFProcDrv", nullptr, job);
        EXPECT_NE(yomble::testing::Captured().find("no logical DMA manager"), std::string::npos);
        // Channel start: the scalers, the colour look-up's tables.
        bes->EnableScaler(true, 0);
        bes->EnableScalerOutput(true, 0);
        bes->EnableScaler(true, 1);
        bes->EnableScalerOutput(true, 1);
        std::vector<uint16_t> lut(4913);
        for (uint32_t c = 1; c <= 3; ++c) {
          for (uint32_t n = 0; n < 4913; ++n) {
            uint32_t const axis[3] = {n % 17, n / 17 % 17, n / 289};
            uint32_t const v = axis[c - 1] * 8192;
            lut[n] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
          }
          ASSERT_EQ(job->AccessTable(103, lut.data(), 4913, 0, c, true), 0u);
        }
        beif->SrcFrameSizeSet(1920, 1080);
        // A DMA setter without a manager says so and does nothing.
        bes->EnableDMAOutput(true, true, 0);
        EXPECT_NE(yomble::testing::Captured().find("EnableDMAOutput(): no DMA in slot 5"), std::string::npos);
        for (uint32_t section : {25u, 26u, 27u, 28u}) {
          job->UpdatePartVer(section);
          ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(job, section, true, false, true), 0u) << section;
        }
        EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x4C000) & 1, 0u);
        EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x58000) & 1, 0u);
        EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x4C4D8), 0x10000u);  // the reset image's unity step
        EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x50030), job->Word(0x50030));
        EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x70000), 1920u | 1080u << 16);
        EXPECT_EQ(hw.pipe1.TableWord(0x50338, 0, 16), 65535u);  // first output, last node on its axis
        EXPECT_EQ(hw.pipe1.TableWord(0x50338, 1, 17 * 3), 3u * 8192);  // second output
        EXPECT_EQ(hw.pipe1.TableWord(0x50338, 2, 289 * 2), 2u * 8192);  // third output
        EXPECT_TRUE(hw.pio0.Violations().empty());
        beif.reset();
        bes.reset();
        clr.reset();
        Client::ReturnSlot(slot);
      },
      10);
}

}  // namespace
