// The board configuration's engine set-up on the ISP model: the engine's
// shared objects made and removed, the register save areas holding the
// live banks across a suspend, with the resume's breadcrumbs.
#include <memory>
#include <vector>

#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/system_configurator.h"
#include "engine_fixture.h"
#include "yomble/rtxc/environment.h"
#include "diagnostic_registers.h"

namespace {

using camera_engine_testing::EngineTest;

using Registers = yomble::testing::DiagnosticRegisters;

class CameraBoardEngine : public EngineTest {
 protected:
  template <typename F>
  void OnKernel(F body) {
    bool ended = false;
    h.Run([body, &ended] {
      yomble::testing::CaptureLogger();
      IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
      CISRManager isr("ISR", nullptr, 4);
      auto* env = new CEnvironment("Env", false, 19, 0, nullptr, false);
      body();
      delete env;
      IspSetSharedMemory(nullptr, nullptr);
      ended = true;
    });
    EXPECT_TRUE(ended);
  }
};

TEST_F(CameraBoardEngine, TheSaveAreasKeepTheLiveBanksAcrossASuspend) {
  OnKernel([] {
    auto configurator = std::make_unique<CSystemConfigurator>();
    Registers gpr;
    // Nothing to save or load before there is an engine.
    configurator->SaveHWRegConfigs();
    configurator->LoadHWRegConfigs();
    EXPECT_TRUE(gpr.written.empty());
    // Eight buffers leave the client no request slot: refused, nothing made.
    EXPECT_EQ(configurator->CreateISPEngine(8), 1);
    EXPECT_EQ(CIspHWRegConfig::pHWBank[0], nullptr);
    EXPECT_EQ(CIspEngineServerWendo::pGlobalInstance, nullptr);

    for (int life = 0; life < 2; ++life) {
      SCOPED_TRACE(life);
      ASSERT_EQ(configurator->CreateISPEngine(27), 0);
      ASSERT_NE(CIspEngineServerWendo::pGlobalInstance, nullptr);
      EXPECT_STREQ(CIspEngineServerWendo::pGlobalInstance->Name(), "IspEngServerWendo");
      ASSERT_NE(configurator->SaveArea(0), nullptr);
      EXPECT_STREQ(configurator->SaveArea(0)->Name(), "STS0");
      EXPECT_STREQ(configurator->SaveArea(1)->Name(), "STS1");
      EXPECT_NE(yomble::testing::Captured().find("[SysConfigurator] ISPENGINE_CREATED"), std::string::npos);

      CIspHWRegConfig* const bank0 = CIspHWRegConfig::pHWBank[0];
      CIspHWRegConfig* const bank1 = CIspHWRegConfig::pHWBank[1];
      ASSERT_NE(bank0, nullptr);
      ASSERT_NE(bank1, nullptr);
      bank0->WriteRegValue(0x60010, 0x1234);
      bank1->WriteRegValue(0x60010, 0x5678);
      configurator->SaveHWRegConfigs();
      EXPECT_EQ(configurator->SaveArea(0)->RegValue(0x60010), 0x1234u);
      EXPECT_EQ(configurator->SaveArea(1)->RegValue(0x60010), 0x5678u);
      // The suspend loses the banks; the resume loads them back.
      bank0->WriteRegValue(0x60010, 0);
      bank1->WriteRegValue(0x60010, 0);
      gpr.written.clear();
      configurator->LoadHWRegConfigs();
      EXPECT_EQ(bank0->RegValue(0x60010), 0x1234u);
      EXPECT_EQ(bank1->RegValue(0x60010), 0x5678u);
      std::vector<uint32_t> crumbs;
      for (uint32_t i = 0; i < 42; ++i) {
        crumbs.push_back(0x5A060300u | i);
        crumbs.push_back(0x5A060380u | i);
      }
      EXPECT_EQ(gpr.written, crumbs);

      configurator->DeleteISPEngine();
      EXPECT_EQ(configurator->SaveArea(0), nullptr);
      EXPECT_EQ(CIspEngineServerWendo::pGlobalInstance, nullptr);
      EXPECT_EQ(CIspHWRegConfig::pHWBank[0], nullptr);
      // Without an engine, save and load touch nothing.
      gpr.written.clear();
      configurator->LoadHWRegConfigs();
      EXPECT_TRUE(gpr.written.empty());
      // Everything went back: the shared memory is whole for the next life
      // (the test world's allocator only counts up).
      camera_engine_testing::EngineWorld::current->next = camera_engine_testing::kShared;
    }
  });
}

}  // namespace
