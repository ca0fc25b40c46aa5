// The camera's time base on the ISP model: the time code follows the
// core's clock at 6 counts a microsecond, and the clock operations answer
// through the board configuration (or the driver alone before it exists).
#include <gtest/gtest.h>

#include <memory>

#include "camera/config_drv.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "fe_fixture.h"
#include "rtxc/rtxc.h"

namespace {

class CameraTimeBase : public camera_fe_testing::FrontEndTest {
 protected:
  // The time code the model shows at the core's present time.
  uint64_t Expected() const {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(h.core.Now()) * 6000000 / h.core.frequency());
  }
};

TEST_F(CameraTimeBase, TheTimeCodeFollowsTheCoresClockAtSixCountsAMicrosecond) {
  OnKernel([&] {
    // Before the board is configured: the driver's frequency (its reset
    // sets the divider to 2), and no conversions.
    EXPECT_EQ(IspTimestampFrequency(), 6000000u);
    EXPECT_EQ(ClockToMicroSecondConvert(6000), 0u);
    EXPECT_EQ(IspSensorInputClockInit(0, 18, false), 0);
    KS_delay(0, 3);
    uint64_t const t0 = IspTimeCodeGet();
    EXPECT_NEAR(static_cast<double>(t0), static_cast<double>(Expected()), 6.0);
    KS_delay(0, 250);
    uint64_t const t1 = IspTimeCodeGet();
    EXPECT_NEAR(static_cast<double>(t1), static_cast<double>(Expected()), 6.0);
    EXPECT_NEAR(static_cast<double>(t1 - t0), 250 * 6000.0, 6000.0);
    EXPECT_EQ(IspTimeStampGet(7), IspTimeCodeGet());

    auto configurator = std::make_unique<CSystemConfigurator>();
    EXPECT_EQ(IspTimestampFrequency(), 6000000u);
    EXPECT_EQ(configurator->IspTimerFrequency(), 24000000u);
    EXPECT_EQ(configurator->IspSMBFrequency(), 24000000u);
    struct Case {
      uint32_t ticks;
      uint64_t us;
    } const cases[] = {{0, 0}, {5, 0}, {6, 1}, {6000, 1000}, {6000000, 1000000}, {0xFFFFFFFF, 715827904}};
    for (Case const& c : cases) EXPECT_EQ(ClockToMicroSecondConvert(c.ticks), c.us) << c.ticks;
    EXPECT_FLOAT_EQ(ClockToSecondConvert(6000000), 1.0f);
    EXPECT_FLOAT_EQ(ClockToSecondConvert(3000), 0.0005f);
    EXPECT_EQ(SensorInputClockGet(0), 0u);
    configurator->IspClockInit();
    configurator.reset();
    delete CConfigDrv::Instance(nullptr);
  });
}

}  // namespace
