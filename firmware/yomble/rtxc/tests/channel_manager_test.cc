// A channel manager without task or interrupt: its channels opened by
// kind, registration and its report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/channel_manager.h"

namespace {

// A manager of two channels over private rings, an inbound one and a
// terminal one, without task or interrupt.
class QuietManager : public CChannelManager {
 public:
  QuietManager() : CChannelManager("QUIET", nullptr, 2) {}
  void SignalManage() override {}
};

TEST(YombleChannelManager, ARegistrationFindingAMessageCallsBackAtOnceAndOnlyOnce) {
  IOProcessorInit([](size_t n, size_t s) { return std::calloc(n, s); }, std::free, nullptr, nullptr, nullptr, nullptr,
                  nullptr);
  static yombleIOPMessageEntry ring[4], terminal[2];
  QuietManager m;
  m.Init(0, "PRIVATE_INBOUND_CHANNEL_NAME_LONGER_THAN_32", kChannelInbound, ring, 4);
  m.Init(1, "LOG", kChannelTerminal, terminal, 2);
  m.Init(2, "PAST THE END", kChannelInbound, ring, 4);  // no third entry: ignored
  IOProcessorChannel* peer = IOProcessorChannelCreate(kIOPSenderFirst, ring, 4, nullptr, nullptr);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(m.Size(0), 4);
  EXPECT_EQ(m.Size(1), 2);
  EXPECT_EQ(m.Size(2), 0);
  EXPECT_STREQ(m.ChannelName(0), "PRIVATE_INBOUND_CHANNEL_NAME_LO");  // 32 bytes with the NUL
  // The one-way side's slots start as its own, marked one-way.
  EXPECT_EQ(terminal[0].control, kIOPOneWaySender);
  int calls = 0;
  auto count = [](void* c) { ++*static_cast<int*>(c); };
  // Nothing waiting: no call.
  IOProcessorChannel* h = m.RegisterByIndex(0, count, &calls);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(m.RegisterByIndex(0, count, &calls), nullptr);  // registered already
  EXPECT_EQ(m.RegisterByIndex(2, count, &calls), nullptr);  // no such channel
  // A registration without callback holds the channel as well.
  IOProcessorChannel* log = m.RegisterByIndex(1, nullptr, nullptr);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(m.RegisterByIndex(1, count, &calls), nullptr);
  m.Unregister(h);
  // A message waiting: the registration calls back before it returns.
  ASSERT_EQ(IOProcessorChannelSend(peer, 0x5000, 32, 7), 0u);
  EXPECT_EQ(m.RegisterByIndex(0, count, &calls), h);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.RegisterByIndex(0, count, &calls), nullptr);
  EXPECT_EQ(calls, 1);
  uint32_t a = 0, size = 0, argument = 0;
  ASSERT_EQ(IOProcessorChannelReceive(h, &a, &size, &argument), 0u);
  EXPECT_EQ(a, 0x5000u);
  EXPECT_EQ(argument, 7u);
  // The report: the manager's lines, then each channel's.
  yomble::testing::Clear();
  m.Info(yomble::testing::Collect);
  const std::string& text = yomble::testing::Captured();
  for (char const* line : {"  Max channels = 2\n", "  Doorbell cadence = 0 us\n",
                           "  [0000]: PRIVATE_INBOUND_CHANNEL_NAME_LO \n", "    tx = 0 [out = 0]\n",
                           "    rx = 1 [in = 1]\n", "  [0001]: LOG [UNIDIRECTIONAL]\n", "    IOP ch = ",
                           ", slots = 2\n", "    tx = 0 [out = 0]\n    rx = 0 [in = -1]\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  IOProcessorChannelDelete(peer);
}

}  // namespace
