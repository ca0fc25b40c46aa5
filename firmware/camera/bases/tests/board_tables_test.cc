// The board tables: the set each board id selects, the groups filled in at
// set-up, the masters, the device maps, the sensor-interface update, and
// a board id the tables do not know refused.
#include "camera/board_tables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "camera/system_configurator.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

// Every case loads its set over the one before with no release in between, so ChannelMappingInit
// has to replace tables already in place. The release comes once, after the last case.
TEST(CameraBoardTables, EachBoardIdSelectsItsSet) {
  KernelHarness h;
  h.Run([] {
    struct Case {
      uint32_t board;
      uint64_t rows, groups;
      char const* firstName;
      uint32_t ntc, ivfm, reset0, clock1, smb2Hz;
    } const cases[] = {
        {44, 4, 1, "BackWide", 400, 3100, 0x4004, 0x220, 1000000},
        {80, 6, 2, "BackWide", 800, 2600, 0x400C, 0x260, 1000000},
        {83, 6, 2, "BackWide", 800, 2600, 0x400C, 0x260, 1000000},
        {84, 4, 1, "", 400, 3100, 0x204, 0x234, 400000},  // default
        {160, 4, 1, "", 400, 3100, 0x244, 0x234, 400000},
        {162, 4, 2, "", 500, 3100, 0x244, 0x234, 1000000},
        {182, 4, 1, "", 400, 3100, 0x4004, 0x220, 400000},
        {194, 4, 2, "", 500, 3100, 0x4000, 0x220, 1000000},
        {196, 4, 2, "", 500, 3100, 0x4000, 0x220, 1000000},
        {43, 4, 1, "", 400, 3100, 0x204, 0x234, 400000},   // default
        {197, 4, 1, "", 400, 3100, 0x204, 0x234, 400000},  // default
        {175, 4, 1, "", 400, 3100, 0x204, 0x234, 400000},  // a gap: default
    };
    for (Case const& c : cases) {
      // An assertion, since the checks below read through the row that ConnectivitiesGet(0)
      // returns.
      ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(c.board)) << c.board;
      EXPECT_EQ(CSystemConfigurator::totVCs, c.rows) << c.board;
      EXPECT_EQ(CSystemConfigurator::totMultiChannels, c.groups) << c.board;
      EXPECT_STREQ(CSystemConfigurator::ConnectivitiesGet(0)->name, c.firstName) << c.board;
      EXPECT_EQ(CSystemConfigurator::GetDeviceStrobeNTCVoltageMap(), c.ntc) << c.board;
      EXPECT_EQ(CSystemConfigurator::GetDeviceStrobeIVFMVoltageMap(), c.ivfm) << c.board;
      EXPECT_EQ(CSystemConfigurator::GetDeviceSensorResetMap(0), c.reset0) << c.board;
      EXPECT_EQ(CSystemConfigurator::GetDeviceSensorClockMap(1), c.clock1) << c.board;
      sSMBSetupRegs smb{};
      // The struct starts zeroed, so the expected speed can only come from this call.
      CSystemConfigurator::GetDeviceSMBRegisterMap(2, &smb);
      EXPECT_EQ(smb.speedHz, c.smb2Hz) << c.board;
      for (uint64_t r = 0; r < c.rows; ++r) EXPECT_EQ(CSystemConfigurator::vcList[r].index, static_cast<int>(r));
    }
    // Indexes past the maps and channels past the rows give nothing.
    EXPECT_EQ(CSystemConfigurator::GetDeviceSensorResetMap(4), 0u);
    // Filled with nonzero values so that a speed of 0 shows the call cleared it for an index past
    // the map.
    sSMBSetupRegs smb{1, 2, 3, 4};
    CSystemConfigurator::GetDeviceSMBRegisterMap(9, &smb);
    EXPECT_EQ(smb.speedHz, 0u);
    // The last board loaded has four rows, so channel 4 is the first one past the end.
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(4), nullptr);
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(-1), nullptr);
    CSystemConfigurator::ChannelMappingRelease();
  });
}

TEST(CameraBoardTables, GroupsMastersAndPowerChannels) {
  KernelHarness h;
  h.Run([] {
    ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(80));
    // Group of each row: rows 0, 4 and 5 share group 0, rows 2 and 3 share group 1, and -1 leaves
    // row 1 in none.
    int const groups[6] = {0, -1, 1, 1, 0, 0};
    for (int r = 0; r < 6; ++r) EXPECT_EQ(CSystemConfigurator::vcList[r].multiChannel, groups[r]) << r;
    EXPECT_EQ(PowerChannelOf(CSystemConfigurator::vcList[2], 2), 2u);  // 0x0D1AC002
    // Channel 4 is a real row here because board 80 has six; on a four-row board the same index
    // gives null.
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(4)->i2cSensor, 7);  // a bridge bus
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(5)->SIF, -1);
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(0)->linkRate, 7900000000ull);

    ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(160));
    EXPECT_EQ(PowerChannelOf(CSystemConfigurator::vcList[3], 3), 3u);  // 0: the channel itself
    // The object works on the static tables loaded just above, so the static lookups and these
    // member calls see the same groups.
    CSystemConfigurator c;
    EXPECT_EQ(c.MasterChannelGet(0), 0);
    EXPECT_EQ(c.MasterChannelGet(1), 1);  // a member before any master
    EXPECT_EQ(c.MasterChannelGet(3), 3);  // in no group
    // The first argument is the channel and the second its new master: channel 1 now answers 0
    // instead of itself.
    c.MasterChannelSet(1, 0);
    EXPECT_EQ(c.MasterChannelGet(0), 0);
    EXPECT_EQ(c.MasterChannelGet(1), 0);
    c.Master3AChannelSet(0, 1);
    EXPECT_EQ(CSystemConfigurator::multiChannelList[0].master3A, 1);
    c.MasterChannelSet(3, 2);  // in no group: nothing
    EXPECT_EQ(c.MasterChannelGet(3), 3);
    // A channel past the rows comes back unchanged, like one in no group.
    EXPECT_EQ(c.MasterChannelGet(99), 99);

    // The host's interface change: 0-3 or -1 on a channel the board has.
    struct Sif {
      unsigned long channel;
      int sif;
      bool ok;
    } const sifs[] = {{0, 2, true}, {1, -1, true}, {3, 4, false}, {4, 0, false}, {2, -2, false}};
    for (Sif const& s : sifs) {
      // The old value is read only for channels 0 to 3, since board 160 has four rows and the case
      // with channel 4 would index past the list. A refused change, such as 4 on channel 3, must
      // leave this value in place.
      int32_t const before = s.channel < 4 ? CSystemConfigurator::vcList[s.channel].connectivity.SIF : 0;
      EXPECT_EQ(CSystemConfigurator::SifInterfaceUpdate(s.channel, s.sif), s.ok) << s.channel << " " << s.sif;
      if (s.channel < 4) {
        EXPECT_EQ(CSystemConfigurator::vcList[s.channel].connectivity.SIF, s.ok ? s.sif : before);
      }
    }
    CSystemConfigurator::ChannelMappingRelease();
    EXPECT_EQ(CSystemConfigurator::vcList, nullptr);
    // The configurator outlives the tables; with the list gone, channel 1 is its own master again,
    // although it was given master 0 above.
    EXPECT_EQ(c.MasterChannelGet(1), 1);
  });
}

TEST(CameraBoardTables, ABoardIdTheTablesDoNotKnowIsRefused) {
  KernelHarness h;
  h.Run([] {
    EXPECT_EQ(BoardTableSetFind(256), nullptr);
    EXPECT_EQ(BoardTableSetFind(0xFFFFFFFF), nullptr);
    // 255 is the last id that finds a set, and 256 the first that does not.
    EXPECT_NE(BoardTableSetFind(255), nullptr);
    ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(194));
    EXPECT_FALSE(CSystemConfigurator::ChannelMappingInit(0x12345));
    // The tables of the board before stay as they were.
    EXPECT_EQ(CSystemConfigurator::totMultiChannels, 2u);
    // Board 194 has two groups and the default set one, so the count of 2 above also shows that
    // the refused id did not fall back to the default. After this release the same refusal is
    // tried with nothing loaded, and must leave the list null and the row count 0.
    CSystemConfigurator::ChannelMappingRelease();
    EXPECT_FALSE(CSystemConfigurator::ChannelMappingInit(1000));
    EXPECT_EQ(CSystemConfigurator::vcList, nullptr);
    EXPECT_EQ(CSystemConfigurator::totVCs, 0u);
  });
}

}  // namespace
