// The back channel's client "RPCDaemon" in the framework test image, with
// the test as the host on "IO_T2H": what reaches the host (ids, lengths,
// fields) and what the client's properties read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "camera/rpc_client.h"
#include "capture.h"
#include "rtxc/rtxc.h"
#include "test_image.h"
#include "yomble/rtxc/environment.h"

namespace {

using host::yomble::FrameworkLink;
using host::yomble::HostChannel;
using host::yomble::SlotMessage;
using yomble::testing::Snapshot;
using yomble::testing::TestImage;

// The image's side runs one call at a time, asked by the test: the call
// and its arguments, then its result.
enum eCall : int { kNone, kWrite, kRead, kTrace, kEnable };
std::atomic<int> gCall, gCalls;
std::atomic<uint32_t> gA, gB, gValue;
std::atomic<int> gResult;
std::atomic<bool> gStarted;

void ImageSide(bool, bool) {
  gStarted = CRPCClientStart(CEnvironment::instance, 40);
  for (;;) {
    int const call = gCall.exchange(kNone);
    if (call == kNone) {
      KS_delay(0, 1);
      continue;
    }
    CRPCClient* rpc = CRPCClient::instance;
    uint32_t value = 0x5A5A5A5Au;
    switch (call) {
      case kWrite: gResult = rpc->PropertyWrite(gA, gB); break;
      case kRead:
        gResult = rpc->PropertyRead(gA, gB ? &value : nullptr);
        gValue = value;
        break;
      case kTrace:
        for (uint32_t k = 0; k < gB; ++k) rpc->TracePost2Host(8, gA, 0x100 + k, 0x200 + k, 0x300 + k, 0x400 + k);
        gResult = 0;
        break;
      case kEnable:
        rpc->Enable(gA);
        gResult = 0;
        break;
    }
    ++gCalls;
  }
}

// Each test boots an image of its own, and an image process starts its
// client once: ctest runs every test in a process of its own.
class RPCClientImage : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    gCall = kNone;
    gCalls = 0;
    gStarted = false;
    YombleTopConstructorSet(ImageSide);
    image_.Start();
    ASSERT_TRUE(image_.host.ColdBoot(image_.Layout(1, {}), nullptr, nullptr));
    ASSERT_TRUE(image_.Until([this] { return image_.LinkOpen() && gStarted.load(); })) << Snapshot();
  }

  // Asks the image for one call; the host meanwhile takes what comes on
  // "IO_T2H" and, unless `answer` is false, answers it in place.
  int Call(eCall call, uint32_t a, uint32_t b, bool answer = true) {
    int const before = gCalls;
    gA = a;
    gB = b;
    gCall = call;
    bool const done = image_.Until([&] {
      ServeOnce(answer);
      return gCalls != before;
    });
    EXPECT_TRUE(done) << Snapshot();
    return gResult;
  }
  // What the host took on "IO_T2H", each message's bytes as it came.
  void ServeOnce(bool answer) {
    image_.OnService([&](FrameworkLink& link) {
      HostChannel* ch = link.Channel("IO_T2H");
      SlotMessage m;
      while (ch && ch->Take(&m)) {
        taken_.push_back(m);
        uint8_t const* p = image_.Shared(m.address, m.size);
        bodies_.emplace_back(p, p + m.size);
        if (!answer) continue;
        ch->Answer(m.address, m.size, 0);
        image_.board.ipi.RaiseIpi(ch->Row().group);
      }
    });
  }
  uint32_t Read(uint32_t property) {
    EXPECT_EQ(Call(kRead, property, 1), 0) << std::hex << property;
    return gValue;
  }
  static uint32_t U32(std::vector<uint8_t> const& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  static uint16_t U16(std::vector<uint8_t> const& b, size_t at) {
    uint16_t v = 0;
    if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
    return v;
  }

  TestImage image_;
  std::vector<SlotMessage> taken_;
  std::vector<std::vector<uint8_t>> bodies_;
};

// The three properties read back what was set, without asking the host;
// the power status is unknown until the host has answered a power
// control, which reaches it as the 16-byte CISP_CMD_CH_POWER_CONTROL with
// the bit at +12.
TEST_F(RPCClientImage, ThePropertiesReadBackWhatWasSetAndThePowerControlReachesTheHost) {
  EXPECT_EQ(Read(0x1601), 0xFFFFFFFFu);
  EXPECT_EQ(Read(0x1602), 0u);
  EXPECT_EQ(Read(0x1603), 10u);
  EXPECT_TRUE(taken_.empty()) << "a read asks the host nothing";

  ASSERT_EQ(Call(kWrite, 0x1601, 3), 0);
  ASSERT_EQ(taken_.size(), 1u);
  EXPECT_EQ(taken_[0].size, 16u);
  EXPECT_EQ(U16(bodies_[0], 4), 0x0E03);
  EXPECT_EQ(U32(bodies_[0], 12), 1u) << "bit 0 of the value";
  EXPECT_EQ(U32(bodies_[0], 8), 0u);
  EXPECT_EQ(Read(0x1601), 1u);
  ASSERT_EQ(Call(kWrite, 0x1601, 0), 0);
  ASSERT_EQ(taken_.size(), 2u);
  EXPECT_EQ(U32(bodies_[1], 12), 0u);
  EXPECT_EQ(Read(0x1601), 0u);

  ASSERT_EQ(Call(kWrite, 0x1602, 0x300), 0);
  EXPECT_EQ(Read(0x1602), 0x300u);
  ASSERT_EQ(Call(kWrite, 0x1603, 29), 0);
  EXPECT_EQ(Read(0x1603), 29u);
  EXPECT_EQ(taken_.size(), 2u) << "only the power control goes to the host";
}

// Refused: a flush period past 29 (the period kept), a property the
// client does not have, a read with nowhere to put the value.
TEST_F(RPCClientImage, ARefusedPropertyKeepsWhatWasThere) {
  struct sCase {
    eCall call;
    uint32_t property, value;
  } const cases[] = {
      {kWrite, 0x1603, 30}, {kWrite, 0x1603, 0xFFFFFFFFu}, {kWrite, 0x1600, 1}, {kWrite, 0x1604, 1},
      {kRead, 0x1600, 1},   {kRead, 0x1604, 1},            {kRead, 0x1601, 0},
  };
  for (sCase const& c : cases)
    EXPECT_EQ(Call(c.call, c.property, c.value), -1) << std::hex << c.property << " " << c.value;
  EXPECT_EQ(Read(0x1603), 10u);
  EXPECT_TRUE(taken_.empty());
}

// A power control the host never answers fails the write and leaves the
// status as it was; the host's late answer is dropped.
TEST_F(RPCClientImage, APowerControlWithoutAnAnswerFailsTheWrite) {
  int const before = gCalls;
  gA = 0x1601;
  gB = 1;
  gCall = kWrite;
  // The answer is awaited 500,000 ticks; the host holds it past that.
  ASSERT_TRUE(image_.Until([&] {
    ServeOnce(false);
    return !taken_.empty();
  }));
  image_.Steps(500001);
  ASSERT_TRUE(image_.Until([&] { return gCalls != before; })) << Snapshot();
  EXPECT_EQ(gResult.load(), -1);
  EXPECT_EQ(Read(0x1601), 0xFFFFFFFFu);
  EXPECT_TRUE(image_.Printed("ERR: RPCDaemon: no answer to 0x0e03 in time\n"));
}

// Three firmware events with mask bit 8 reach the host after the flush
// period as one 3088-byte batch: count 3 at +12, then 48-byte entries
// from +16 (0x0E04 at +4, category | kind << 8 at +12, the four words from
// +16); a category whose mask bit is clear is not recorded.
TEST_F(RPCClientImage, TraceEventsOfAnEnabledCategoryGoAsOneBatch) {
  Call(kEnable, 1, 0);
  ASSERT_EQ(Call(kWrite, 0x1602, 1u << 8), 0);
  Call(kTrace, 9, 2);  // category 9: bit clear
  Call(kTrace, 8, 3);
  ASSERT_TRUE(image_.Until([&] {
    ServeOnce(true);
    return !taken_.empty();
  }));
  ASSERT_EQ(taken_.size(), 1u);
  std::vector<uint8_t> const& b = bodies_[0];
  EXPECT_EQ(taken_[0].size, 3088u);
  EXPECT_EQ(U16(b, 4), 0x0E05);
  EXPECT_EQ(U32(b, 12), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    size_t const e = 16 + 48 * k;
    EXPECT_EQ(U16(b, e + 4), 0x0E04) << k;
    EXPECT_EQ(U16(b, e + 12), 0x0808) << k;
    EXPECT_EQ(U32(b, e + 16), 0x100 + k);
    EXPECT_EQ(U32(b, e + 20), 0x200 + k);
    EXPECT_EQ(U32(b, e + 24), 0x300 + k);
    EXPECT_EQ(U32(b, e + 28), 0x400 + k);
  }
  EXPECT_EQ(U32(b, 16 + 48 * 3 + 4), 0u) << "nothing after the third entry";
}

}  // namespace
