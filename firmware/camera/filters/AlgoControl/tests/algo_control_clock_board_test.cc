// The algorithm control's clock requests reaching the board's performance
// manager: the stills' 533 MHz, the default, nothing without a configurator.
#include <gtest/gtest.h>

#include <memory>

#include "camera/algo_control_clock_board.h"
#include "camera/system_configurator.h"
#include "isp/register_block.h"
#include "kernel_harness.h"
#include "soc/bus.h"

namespace {

// The block stands in for the performance manager's window on a bus installed for the whole
// process, so a clock request made under the kernel harness ends as a word the test can peek.
// TearDown takes the bus out again, because the installed pointer would otherwise outlive the
// member it points to.
class CameraAlgoClockBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(CSystemConfigurator::kPmpWindowBase, pmp));
    soc::Bus::Install(&bus);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }
  isp::WriteLog log;
  isp::RegisterBlock pmp{"pmp", CSystemConfigurator::kPmpWindowBase, CSystemConfigurator::kPmpWindowSize, &log};
  soc::Bus bus;
  yomble::testing::KernelHarness h;
};

TEST_F(CameraAlgoClockBoard, StillsAskTheirClockAndTheDefaultComesBack) {
  h.Run([this] {
    CAlgoClockBoard clock;
    clock.Request(2);  // no configurator yet: nothing
    clock.RequestDefault();
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 0u);
    auto c = std::make_unique<CSystemConfigurator>();
    // The frequency descriptor's first address ends in 0x10, the offset peeked before and after
    // each request.
    sCIspPMPControlDescriptor const freq{0x00F00010, 0x00F00020, 3}, bw{0x00F00030, 0x00F00040, 4};
    ASSERT_TRUE(c->PMPControlSetup(&freq, &bw));
    EXPECT_FALSE(clock.Locked());
    clock.Request(2);
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 533u);
    clock.RequestDefault();
    // The default is a rate of its own, 300, and not the 0 the register held before the first
    // request.
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 300u);
  });
}

}  // namespace
