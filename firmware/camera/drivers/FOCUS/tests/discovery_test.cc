// Discovery over the factory lists on the I2C model: the order the probes
// run in, the start at the last successful entry, the stabilisation list
// after the focus list, and a board without an actuator, where every probe
// answers null and the bus keeps no error.
#include "camera/focus_discovery.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "camera/af_ad5840.h"
#include "camera/af_ad5842.h"
#include "camera/af_ad5843.h"
#include "camera/af_ad5844.h"
#include "camera/af_open_loop.h"
#include "camera/af_rohm64303.h"
#include "camera/af_rohm64305.h"
#include "camera/af_rohm_open_loop.h"
#include "camera/image_sensor.h"
#include "actuator_devices/ad5843.h"
#include "actuator_devices/rohm64305.h"
#include "focus_rig.h"

namespace {

using focus_testing::FocusRig;
using focus_testing::Kind;

// The addresses the probes asked, in order, one entry per probe read
// (repeated attempts of one read folded).
std::vector<uint8_t> Asked(isp::I2cBus& bus) {
  std::vector<uint8_t> out;
  for (auto const& t : bus.Transfers())
    if (out.empty() || out.back() != t.address) out.push_back(t.address);
  return out;
}

// The rows of both lists in the order they are tried, each ending with its
// null row.
TEST(FocusDiscovery, ListsHoldTheirProbesInOrder) {
  tFocusIsAttached const focus[] = {
      &CAutoFocusROHM64305::IsAttached,    &CAutoFocusROHM64303::IsAttached,       &CAutoFocusROHM64241::IsAttached,
      &CAutoFocusROHM64742::IsAttached,    &CAutoFocusROHM64290IMX149::IsAttached, &CAutoFocusROHM64290OV5690::IsAttached,
      &CAutoFocusROHM64293::IsAttached,    &CAutoFocusDW9712::IsAttached,          &CAutoFocusAD5823::IsAttached,
      &CAutoFocusAD5816::IsAttached,       &CAutoFocusAD5816IMX149::IsAttached,    &CAutoFocusAD5816OV5690::IsAttached,
      &CAutoFocusAD5820::IsAttached,       &CAutoFocusDW9717A::IsAttached,         &CAutoFocusDW9718::IsAttached,
      &CAutoFocusSTAMFI::IsAttached,       &CAutoFocusSX8750::IsAttached};
  tFocusIsAttached const ois[] = {&CAutoFocusAD5844::IsAttached, &CAutoFocusAD5843::IsAttached,
                                  &CAutoFocusAD5842::IsAttached, &CAutoFocusAD5841::IsAttached,
                                  &CAutoFocusAD5840::IsAttached};
  ASSERT_EQ(FocusFactoryCount(), std::size(focus));
  for (size_t k = 0; k < std::size(focus); ++k) EXPECT_EQ(kFocusFactory[k], focus[k]) << "focus row " << k;
  EXPECT_EQ(kFocusFactory[std::size(focus)], nullptr);
  for (size_t k = 0; k < std::size(ois); ++k) EXPECT_EQ(kOisFactory[k], ois[k]) << "stabilisation row " << k;
  EXPECT_EQ(kOisFactory[std::size(ois)], nullptr);
}

TEST(FocusDiscovery, NoActuatorEveryProbeNullNoError) {
  FocusRig rig;
  rig.With([&](CSMBusController& smb) {
    uint32_t last = 0;
    EXPECT_EQ(AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, true, &last), nullptr);
    EXPECT_EQ(smb.ErrorCount(), 0u);
    EXPECT_EQ(last, 0u);
    // Every entry of both lists was asked, in list order (the AD5844, then
    // the AD5843, each at both address sets, the AD5842 at 0x1C, the
    // AD5841 and AD5840 at 0x0E; repeated addresses show once).
    // The ROHM64305 and then the ROHM64303 read 0x0D, the ROHM64241 and
    // 64742 0x0C.
    EXPECT_EQ(Asked(rig.Bus()),
              (std::vector<uint8_t>{0x0D, 0x0C, 0x0E, 0x0C, 0x70, 0x0C, 0x3C, 0x1C, 0x3C, 0x1C, 0x0E}));
    // Without stabilisation the second list is not probed.
    rig.Bus().ClearTransfers();
    EXPECT_EQ(AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, false, &last), nullptr);
    EXPECT_EQ(Asked(rig.Bus()).back(), 0x0C);
    // A bus the board does not use finds nothing.
    CSMBusControllerDummy dummy("SmbDummy", nullptr);
    EXPECT_EQ(AutoFocusDiscover(&dummy, "AF", nullptr, nullptr, 0, true, &last), nullptr);
    EXPECT_EQ(AutoFocusDiscover(nullptr, "AF", nullptr, nullptr, 0, true, &last), nullptr);
  });
}

TEST(FocusDiscovery, KindFiveTriesTheAd5816FirstThenTheDw9717a) {
  FocusRig rig;
  actdev::Dw9717a chip(rig.Clock());
  chip.Attach(rig.Bus());
  sCImageSensorInfo const info = Kind(5);
  rig.With([&](CSMBusController& smb) {
    uint32_t last = 0;
    CAutoFocusDevice* d = AutoFocusDiscover(&smb, "AF", nullptr, &info, 3, false, &last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x9717Au);
    EXPECT_EQ(d->ChannelGet(), 3u);
    EXPECT_EQ(last, 13u);
    // The ROHM64305 looks at no kind and reads 0x0D; the other ROHM
    // chips, DW9712 and AD5823 want other kinds: the next read is the
    // AD5816's.
    std::vector<uint8_t> const asked = Asked(rig.Bus());
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0], 0x0D);
    EXPECT_EQ(asked[1], 0x0E);
    EXPECT_EQ(asked[2], 0x0C);
    EXPECT_EQ(smb.ErrorCount(), 0u);
    delete d;
  });
}

TEST(FocusDiscovery, StartsAtTheLastSuccessfulEntryAndWraps) {
  FocusRig rig;
  actdev::Sx8750 chip(rig.Clock());
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    // From the start the ROHM64241's plain read answers first (a sensor
    // naming no kind takes the first chip that answers).
    uint32_t last = 0;
    CAutoFocusDevice* d = AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, false, &last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x64241u);
    delete d;
    // From the SX8750's entry it is found at once.
    last = FocusFactoryCount() - 1;
    d = AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, false, &last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x8750u);
    EXPECT_EQ(last, FocusFactoryCount() - 1);
    delete d;
    // Past the end: wrapped.
    last = 1000;
    d = AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, false, &last);
    ASSERT_NE(d, nullptr);
    delete d;
  });
}

TEST(FocusDiscovery, StabilisationListAfterTheFocusList) {
  FocusRig rig;
  actdev::Ad5844 chip(rig.Clock(), actdev::Ad5844::kAltBase);
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    uint32_t last = 0;
    bool combined = false;
    CAutoFocusDevice* d = AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 1, true, &last, &combined);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(combined);  // the stabilisation list found it
    EXPECT_EQ(d->IDGet(), 0x5844u);
    EXPECT_EQ(static_cast<CAutoFocusAD5844*>(d)->BaseAddressGet(), 0x1C);
    EXPECT_EQ(smb.ErrorCount(), 0u);
    EXPECT_EQ(last, 0u);
    delete d;
  });
}

// An AD5843 module: the AD5844's probe reads another identity and passes,
// the AD5843 answers next in the list.
TEST(FocusDiscovery, Ad5843AfterTheAd5844) {
  FocusRig rig;
  actdev::Ad5843 chip(rig.Clock());
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    uint32_t last = 0;
    CAutoFocusDevice* d = AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, true, &last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x5843u);
    EXPECT_EQ(smb.ErrorCount(), 0u);
    delete d;
  });
}

// A ROHM64305 module: found by the first entry of the focus list.
TEST(FocusDiscovery, Rohm64305FirstInTheFocusList) {
  FocusRig rig;
  actdev::Rohm64305 chip(rig.Clock());
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    uint32_t last = 0;
    CAutoFocusDevice* d = AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, false, &last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x64305u);
    EXPECT_EQ(last, 0u);
    delete d;
    // From a later entry a plain-read driver at 0x0C answers first: the
    // list is walked from where the channel last found its actuator.
    last = 5;
    d = AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, false, &last);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x9712u);
    EXPECT_EQ(smb.ErrorCount(), 0u);
    delete d;
    // With stabilisation asked, the focus list's find is no combined
    // actuator.
    last = 0;
    bool combined = true;
    d = AutoFocusDiscover(&smb, "AF", nullptr, nullptr, 0, true, &last, &combined);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x64305u);
    EXPECT_FALSE(combined);
    delete d;
  });
}

}  // namespace
