// The board configuration's engine set-up on the ISP model: the engine's
// shared objects made and removed, the register save areas holding the
// live banks across a suspend, with the resume's breadcrumbs.
#include <memory>
#include <vector>

#include "camera/camera_services.h"
#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/system_configurator.h"
#include "engine_fixture.h"
#include "yomble/rtxc/environment.h"
#include "diagnostic_registers.h"
#include "test_environment.h"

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

// Section 28 belongs to the optional face-detector block: while the board
// reports the block absent (boot argument 14 set) no copy moves it, into a
// bank or into another shadow; with the block there it moves.
TEST_F(CameraBoardEngine, SectionTwentyEightMovesOnlyWithTheFaceDetector) {
  struct Case {
    char const* what;
    uint32_t arg14;
    bool moves;
  } const cases[] = {{"block absent", 1, false}, {"block there", 0, true}};
  bool ended = false;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
    CISRManager isr("ISR", nullptr, 4);
    for (Case const& c : cases) {
      auto* env = new yomble::testing::TestEnvironment({{14, c.arg14}});
      auto configurator = std::make_unique<CSystemConfigurator>();
      EXPECT_EQ(configurator->IsHWBlockSupported(0), c.moves) << c.what;
      ASSERT_TRUE(CIspHWRegConfigWendo::Init(2, 4));
      {
        CIspHWRegConfigWendo job("job", nullptr, 1, 0), other("other", nullptr, 1, 0);
        job.WriteRegValue(0x70004, 0x28);
        job.WriteRegValue(0x7C124, 0x29);
        hw.pio0.ClearTrace();
        EXPECT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&job, 28, true, false, true), 0u) << c.what;
        EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x70004) == 0x28, c.moves) << c.what;
        EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x7C124) == 0x29, c.moves) << c.what;
        EXPECT_EQ(hw.pio0.Trace().empty(), !c.moves) << c.what;
        EXPECT_EQ(other.CopySectionFrom(&job, 28, true, true, true), 0u) << c.what;
        EXPECT_EQ(other.Word(0x70004) == 0x28, c.moves) << c.what;
        hw.pipe1.Poke<uint32_t>(0x70004, 0);
        hw.pipe1.Poke<uint32_t>(0x7C124, 0);
      }
      CIspHWRegConfigWendo::Destroy();
      configurator.reset();
      delete env;
      camera_engine_testing::EngineWorld::current->next = camera_engine_testing::kShared;
    }
    IspSetSharedMemory(nullptr, nullptr);
    ended = true;
  });
  EXPECT_TRUE(ended);
}

// With a board configuration and its tunable manager, the default image
// takes the manager's mode-0 table instead of the built-in one.
TEST_F(CameraBoardEngine, TheDefaultImageTakesTheTunableManagersTable) {
  bool ended = false;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
    CISRManager isr("ISR", nullptr, 4);
    auto* env = new yomble::testing::TestEnvironment();
    {
      TunableManager manager;
      TunableManager::mpInstance = &manager;
      auto configurator = std::make_unique<CSystemConfigurator>();
      uint32_t words = 0;
      uint32_t const* table = manager.GetTunableTable(&words, 0);
      ASSERT_NE(table, nullptr);
      auto inBuiltIn = [](uint32_t offset) {
        for (uint32_t k = 0; k < isp_map::kTunableDefaultWords; k += 3)
          if (isp_map::kTunableDefault[k] == offset) return true;
        return false;
      };
      // What a table makes of 0xA5A5A5A5 at an offset.
      auto applied = [](uint32_t const* t, uint32_t n, uint32_t offset) {
        uint32_t word = 0xA5A5A5A5;
        for (uint32_t k = 0; k + 3 <= n; k += 3)
          if (t[k] == offset) word = (t[k + 2] & t[k + 1]) | (word & ~t[k + 1]);
        return word;
      };
      uint32_t otherWords = 0;
      uint32_t const* other = manager.GetTunableTable(&otherWords, 1);
      ASSERT_NE(other, nullptr);
      // A triple of the manager's mode-0 table that the built-in table does
      // not have and that the mode-1 table sets otherwise.
      uint32_t managers = words;
      for (uint32_t k = 0; k + 3 <= words && managers == words; k += 3)
        if (table[k] < isp_map::kRegisterSpace && !inBuiltIn(table[k]) &&
            isp_map::TableOfAccessRegister(table[k]) == isp_map::kTableCount &&
            applied(table, words, table[k]) != 0xA5A5A5A5 &&
            applied(table, words, table[k]) != applied(other, otherWords, table[k]))
          managers = k;
      ASSERT_LT(managers, words);
      uint32_t const offset = table[managers];
      hw.pipe0.Poke<uint32_t>(offset, 0xA5A5A5A5);
      ASSERT_TRUE(CIspHWRegConfigWendo::Init(2, 4));
      auto* image = static_cast<CIspHWRegConfigWendo*>(CIspHWRegConfig::pDefaultHWRegValue);
      EXPECT_EQ(image->Word(offset), applied(table, words, offset)) << std::hex << offset;
      CIspHWRegConfigWendo::Destroy();
      configurator.reset();
      TunableManager::mpInstance = nullptr;
    }
    delete env;
    IspSetSharedMemory(nullptr, nullptr);
    ended = true;
  });
  EXPECT_TRUE(ended);
}

}  // namespace
