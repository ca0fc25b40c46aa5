// The board configuration's SPMI controller from the SOC_SPMI boot
// argument's words, on the controller's register model: only the
// platform's own blocks are mapped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/spmi_controller.h"
#include "camera/system_configurator.h"
#include "capture.h"
#include "isp/spmi_controller.h"
#include "isp_rig.h"

using camera::testing::IspRig;

namespace {

// Feeds SpmiControllerInit lists of boot-argument words against modelled register blocks. Refused
// lists come first and must return 1, log their reason and leave no controller. A good list must
// then create one, a repeated call must keep that same object, and a write through it must land in
// a slave on the bus. The whole sequence shares one configurator, so it also shows that refusals
// do not block a later success.
TEST(CameraSpmiInit, TheBootArgumentNamesThePlatformsBlocksOrNoControllerIsMade) {
  IspRig rig;
  // The callback passes the model's line level on to the rig's core, as the controller's interrupt
  // line.
  isp::SpmiController model(0, rig.hw.spmi[0], [&](bool level) { rig.h.core.SetLineLevel(isp::kSpmiLine, level); });
  isp::RegisterBlock conf("spmi-conf", isp::kSpmiConfig, isp::kSpmiConfigSize);
  rig.bus.Attach(model.base(), model);
  rig.bus.Attach(conf.base(), conf);
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    // Log searches start here, so text captured before this test cannot satisfy them.
    size_t const mark = yomble::testing::Captured().size();
    auto configurator = std::make_unique<CSystemConfigurator>();
    // Addresses travel as a low word followed by a high word: {lo, 3} is reported as 0x32bacc000,
    // so lo is 0x2bacc000 and the accepted block, with high word 2, lies at 0x22bacc000.
    uint32_t const lo = static_cast<uint32_t>(isp::kSpmiConfig), blo = static_cast<uint32_t>(isp::kSpmiControllerBase);
    struct Case {
      char const* what;
      std::vector<uint32_t> words;
      char const* line;
    } const cases[] = {
        {"missing", {}, "SysConfigurator: Fail to get SOC_SPMI boot arg \n"},
        {"three words", {lo, 2, blo}, "SysConfigurator: Fail to get SOC_SPMI boot arg \n"},
        {"zero configuration block", {0, 0, blo, 2}, "Invalid SOC_SPMI_0 base address 00000000\n"},
        {"register block elsewhere", {lo, 2, 0x1000, 0}, "Invalid SOC_SPMI_1 base address 0x001000\n"},
        {"another controller's block", {lo, 2, blo + 0x4000, 2}, "Invalid SOC_SPMI_1 base address 0x22bac4000\n"},
        {"high word off", {lo, 3, blo, 2}, "Invalid SOC_SPMI_0 base address 0x32bacc000\n"},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(configurator->SpmiControllerInit(c.words.data(), c.words.size()), 1) << c.what;
      EXPECT_EQ(configurator->SpmiInstanceGet(0), nullptr) << c.what;
      EXPECT_NE(yomble::testing::Captured().find(c.line, mark), std::string::npos) << c.what;
    }
    EXPECT_EQ(configurator->SpmiControllerInit(), 1);  // no environment: no argument
    // Words 0-1 locate the configuration block (SOC_SPMI_0 in the log), words 2-3 the register
    // block (SOC_SPMI_1).
    uint32_t const good[4] = {lo, 2, blo, 2};
    ASSERT_EQ(configurator->SpmiControllerInit(good, 4), 0);
    CSpmiController* spmi = configurator->SpmiInstanceGet(0);
    // Must be an ASSERT, since the pointer is dereferenced below.
    ASSERT_NE(spmi, nullptr);
    EXPECT_STREQ(spmi->Name(), "SysConfiguratorSpmi00");
    EXPECT_EQ(configurator->SpmiInstanceGet(1), nullptr);
    EXPECT_TRUE(spmi->SpmiHwOK());
    // Again: the same controller, set up anew.
    unsigned const resets = model.Resets(0);
    EXPECT_EQ(configurator->SpmiControllerInit(good, 4), 0);
    EXPECT_EQ(configurator->SpmiInstanceGet(0), spmi);
    // Exactly one more reset shows that the repeated call set the hardware up again although the
    // object was kept.
    EXPECT_EQ(model.Resets(0), resets + 1);
    // A register write through it reaches a slave on SPMI bus 0.
    isp::SpmiRegisterSlave slave;
    rig.hw.spmi[0].Attach(9, &slave);
    EXPECT_EQ(spmi->Write(9, uint16_t{0x0010}, uint8_t{0x5A}, 0), 0);
    EXPECT_EQ(slave.Get(0x0010), 0x5A);
    // Destroys the controller while the slave still exists; left to scope exit, the slave,
    // declared later, would go first.
    configurator.reset();
    // The bus was given a pointer to a local, so it is detached before that local goes away.
    rig.hw.spmi[0].Detach(9);
  });
}

}  // namespace
