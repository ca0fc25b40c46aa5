/*
 * Checks the management protocol at two levels: the pure message functions and Decoder against
 * literal values, then Client against a small image running on its own thread. The host and the
 * image exchange 64-bit messages through a mailbox. The image opens with a hello, answers an
 * accepted hello reply with its endpoint bitmap, and answers the host's bitmap with a power ack.
 * An interrupt level wakes the image thread, which drains the inbox before it sleeps again.
 */
#include "host/management.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "link_fixture.h"
#include "soc/access.h"
#include "soc/bus.h"

namespace host::mgmt {
namespace {

using soc::Mailbox128;

// Fields sit below the type: HelloReply(10, 0xABCDE) puts type 2 in bits 55..52, the host value in
// bits 51..32 and the version in bits 31..16. A host value that is too wide is cut, so it can't
// spill into the type. KeepAwake is inverted on the wire: true gives 0 and false gives 1.
TEST(ManagementCodecTest, MessagesCarryTheirTypeInBits55To52) {
  struct Case {
    uint64_t message;
    uint64_t expected;
  } cases[] = {
      {Make(kHello, 0x000a0003), 0x00100000000A0003ull},
      {HelloReply(10, 0xABCDE), 0x002ABCDE000A0000ull},
      {HelloReply(10, 0x1FFFFF), 0x002FFFFF000A0000ull},  // the host value has 20 bits
      {Ping(0x12345678), 0x0030000012345678ull},
      {EndpointControl(6, true), 0x0050000600000002ull},
      {EndpointControl(0x106, false), 0x0050010600000001ull},
      {PowerRequest(0x203), 0x0060000000000203ull},
      {Bitmap(0b1011000), 0x0080000000000058ull},
      {Bitmap(~uint64_t{0}), 0x008FFFFFFFFFFFFFull},  // only bits 51..0
      {KeepAwake(true), 0x00A0000000000000ull},
      {KeepAwake(false), 0x00A0000000000001ull},
      {ApPower(32), 0x00B0000000000020ull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected) << std::hex << c.expected;
  EXPECT_EQ(TypeOf(0x0040000012345678ull), kPingReply);
}

// The mapping doesn't round-trip: wire 0x202 gives state 8, whose ack is 0x201, and wires 1 and 2
// share state 3 and ack 1. An unknown code gives state 0 and ack 0, and wire 0 also has ack 0, so
// the ack alone can't tell them apart.
TEST(ManagementCodecTest, WireCodesNameStatesAndTheirAcknowledgements) {
  struct Case {
    uint32_t wire, state, ack;
  } cases[] = {
      {0, 1, 0},       {1, 3, 1},        {2, 3, 1},        {3, 4, 3},   {0x201, 8, 0x201},
      {0x202, 8, 0x201}, {0x203, 7, 0x203}, {16, 10, 16},  {32, 16, 32}, {4, 0, 0},
      {0x200, 0, 0},   {0x210, 0, 0},    {0x401, 0, 0},    {64, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StateOfWire(c.wire), c.state) << std::hex << c.wire;
    EXPECT_EQ(AckOfState(StateOfWire(c.wire)), c.ack) << std::hex << c.wire;
  }
  // States 9 and 17 lie just past known ones and have no ack of their own.
  EXPECT_EQ(AckOfState(9), 0u);
  EXPECT_EQ(AckOfState(17), 0u);
}

// The direction matters to the text: the same ApPower(32) reads as a request towards the image and
// as an ack towards the host. An unknown type is printed with the whole message, type bits
// included.
TEST(ManagementCodecTest, DecoderDescribesEveryType) {
  Decoder d;
  struct Case {
    Direction direction;
    uint64_t message;
    const char* text;
  } cases[] = {
      {Direction::kToHost, 0x00100000000A0003ull, "hello, versions 3..10"},
      {Direction::kToImage, HelloReply(10, 1), "hello reply, version 10, host value 0x1"},
      {Direction::kToImage, Ping(0x12345678), "ping 0x12345678"},
      {Direction::kToHost, Make(kPingReply, 0x12345678), "ping reply 0x12345678"},
      {Direction::kToImage, EndpointControl(6, true), "start endpoint 0x6"},
      {Direction::kToImage, PowerRequest(0x203), "power request 0x203 (state 7)"},
      {Direction::kToImage, PowerRequest(5), "power request 0x5 (no state)"},
      {Direction::kToHost, Make(kPowerAck, 32), "power ack 0x20"},
      {Direction::kToHost, Bitmap(0x5F), "endpoints {0,1,2,3,4,6}"},
      {Direction::kToImage, KeepAwake(false), "keep-awake drop"},
      {Direction::kToImage, ApPower(32), "AP power 0x20 (state 16)"},
      {Direction::kToHost, ApPower(32), "AP power ack 0x20 (state 16)"},
      {Direction::kToImage, Make(9, 1), "type 9, 0x90000000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(d.Describe(c.direction, c.message), c.text);
}

// The image's half, as far as the client needs it: a stand-in answering
// each message as the protocol says (the Nimbra image is the real one).
class ManagedImage : public Image, public soc::InterruptSink {
 public:
  static constexpr uint64_t kMailbox = 0x2'3640'4000;
  std::string name() const override { return "managed"; }
  std::vector<soc::ArenaRegion> MemoryLayout() const override {
    return {{"shared", 0x4000'0000, 1 << 20, true, false}};
  }
  void Attach(ImagePlatform& platform) override {
    platform_ = &platform;
    bus_.Attach(kMailbox, platform.mailbox());
    platform.mailbox().irq(Mailbox128::kIrqInboxData).Connect(this, 0);
  }
  LinkStatus Start(std::string*) override {
    // No lock is needed here, since the thread that reads stop_ doesn't exist yet.
    stop_ = false;
    core_ = std::thread([this] { Run(); });
    return LinkStatus::kOk;
  }
  void Stop() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    // The joinable check lets Stop run twice, or without a Start, as happens when the destructor
    // follows an explicit Stop.
    if (core_.joinable()) core_.join();
  }
  ~ManagedImage() override { Stop(); }
  void SetInterruptLevel(unsigned, bool asserted) override {
    std::lock_guard lock(mutex_);
    // This keeps the line's level, not an edge: Run goes round again for as long as the line stays
    // asserted.
    pending_ = asserted;
    wake_.notify_all();
  }

 private:
  void Send(uint64_t m) { soc::Write128(kMailbox + Mailbox128::kOutboxData, Mailbox128::Message(m, kEndpoint)); }
  void Run() {
    soc::Bus::Install(&bus_);
    // Comes before the hello, so that the interrupt is enabled by the time the host can answer.
    soc::Write32(kMailbox + Mailbox128::kMaskClear, Mailbox128::kIrqInboxData);
    Send(Make(kHello, 0x000a0003));
    for (;;) {
      {
        // The lock ends with this block, before the mailbox is touched. SetInterruptLevel takes
        // the same mutex, so holding it over a read that changes the line could deadlock.
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || pending_; });
        if (stop_) return;
      }
      while ((soc::Read32(kMailbox + Mailbox128::kInboxStatus) & Mailbox128::kStatusEmpty) == 0) {
        const uint64_t m = Mailbox128::PayloadOf(soc::Read128(kMailbox + Mailbox128::kInboxData));
        const uint32_t low = static_cast<uint32_t>(m);
        // Endpoint control and keep-awake fall to the default and get no answer.
        switch (TypeOf(m)) {
          case kHelloReply:
            // For version 9, low is 0x00090000 and the shift gives 9, so nothing is sent and the
            // client's wait runs out.
            if ((low >> 16) == kVersion) Send(Bitmap(0x5F));
            break;
          case kBitmap: Send(Make(kPowerAck, kWireRunning)); break;
          case kPing: Send(Make(kPingReply, low)); break;
          case kPowerRequest: Send(Make(kPowerAck, AckOfState(StateOfWire(low)))); break;
          case kApPower: Send(ApPower(low)); break;
          default: break;
        }
      }
    }
  }

  ImagePlatform* platform_ = nullptr;
  soc::Bus bus_;
  std::thread core_;
  // Guards pending_ and stop_ once the thread runs.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stop_ = false;
};

using ManagementClientTest = LinkFixture<ManagedImage>;

TEST_F(ManagementClientTest, BringsTheImageUpAndTalksToIt) {
  ASSERT_TRUE(driver_->Start().ok());
  Client client(*driver_);
  ASSERT_TRUE(client.BringUp()) << client.error();
  EXPECT_EQ(client.lowest_version(), 3u);
  EXPECT_EQ(client.highest_version(), 10u);
  EXPECT_EQ(client.image_bitmap(), 0x5Fu);
  EXPECT_TRUE(client.Ping(0x12345678)) << client.error();
  // Codes 2 and 0x202 are acknowledged as 1 and 0x201, so RequestPower can't simply expect its own
  // code back.
  for (uint32_t wire : {1u, 2u, 3u, 0x201u, 0x202u, 0x203u, 16u, 32u, 0u})
    EXPECT_TRUE(client.RequestPower(wire)) << std::hex << wire << ": " << client.error();
  EXPECT_TRUE(client.KeepAwake(true));
  EXPECT_TRUE(client.ControlEndpoint(6, false));
}

TEST_F(ManagementClientTest, AnUnansweredStepSaysWhatWasMissing) {
  ASSERT_TRUE(driver_->Start().ok());
  Client client(*driver_, std::chrono::milliseconds(200));
  ASSERT_TRUE(client.AwaitHello());
  EXPECT_FALSE(client.ReplyHello(9));  // the image refuses any version but 10
  EXPECT_EQ(client.error(), "no management message of type 8 came");
  // The image sends its first power ack only after a bitmap, which the refused hello never led to.
  EXPECT_FALSE(client.AwaitPowerAck(32));
  EXPECT_TRUE(client.Ping(1));
  // Sent through the driver so that the client has an ack of 3 waiting when it expects 0x201.
  ASSERT_TRUE(driver_->SendMessage(kEndpoint, PowerRequest(3)).ok());
  EXPECT_FALSE(client.AwaitPowerAck(0x201));
  EXPECT_EQ(client.error(), "power ack 0x3, expected 0x201");
}

}  // namespace
}  // namespace host::mgmt
