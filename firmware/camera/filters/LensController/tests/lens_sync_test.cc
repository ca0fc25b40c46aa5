// The lens controller on the front end's model: a started channel's sensor
// interface (source 1 + channel) reaches it through the configuration
// driver, readout sync (frame start, bit 2) and frame sync (bit 3) as the
// model raises them for the frames it clocks in.
#include <gtest/gtest.h>

#include <memory>

#include "camera/config_drv.h"
#include "camera/lens_controller.h"
#include "camera/lens_ctrl_drv.h"
#include "fe_fixture.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/fsm.h"

namespace {

class CameraLensSync : public camera_fe_testing::FrontEndTest {};

TEST_F(CameraLensSync, TheSensorInterfacesSyncsReachTheChannelsLensDriver) {
  OnKernel([&] {
    auto* fsmMan = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
    CConfigDrv* config = CConfigDrv::Instance(nullptr);
    ASSERT_NE(config, nullptr);
    {
      auto lens = std::make_unique<CLensController>("WendoLensController", nullptr, 30, 96, 4);
      ASSERT_EQ(lens->Initialization(nullptr, 0, 0), 0u);
      ASSERT_EQ(lens->Start(), 0u);
      // The dummy sensor's channel: no actuator.
      ASSERT_EQ(lens->SetupLensDeviceByChannel(0, nullptr, nullptr, nullptr, nullptr), 0u);
      ASSERT_EQ(lens->ChannelStart(0), 0u);
      config->IRQEnable(static_cast<eRivuInterruptSource>(1), ~0u);
      isp::FrontEndFrame const frame{8, 4, std::vector<uint16_t>(32, 100)};
      for (uint32_t n = 1; n <= 3; ++n) {
        config->SourceGo(static_cast<eDataSource>(14), static_cast<eRegisterBank>(0), static_cast<eRegisterBank>(0));
        fe.FrameStart(0);
        KS_delay(0, 1);
        EXPECT_EQ(lens->ReadoutSyncs(0), n);
        EXPECT_FALSE(lens->InBlank(0));
        EXPECT_FALSE(lens->Driver(0)->FrameDone()) << n;  // cleared at readout sync
        fe.FrameEnd(0, frame);
        KS_delay(0, 1);
        EXPECT_TRUE(lens->InBlank(0));
        EXPECT_TRUE(lens->Driver(0)->FrameDone()) << n;  // closed at frame sync
      }
      // A stopped channel's interface no longer reaches it.
      ASSERT_EQ(lens->ChannelStop(0, 100), 0u);
      config->SourceGo(static_cast<eDataSource>(14), static_cast<eRegisterBank>(0), static_cast<eRegisterBank>(0));
      fe.FrameStart(0);
      KS_delay(0, 1);
      EXPECT_EQ(lens->ReadoutSyncs(0), 3u);
    }
    delete config;
    delete fsmMan;
  });
}

}  // namespace
