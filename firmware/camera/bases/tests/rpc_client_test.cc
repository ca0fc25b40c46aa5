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
enum eCall : int { kNone, kWrite, kRead, kTrace, kEnable, kError, kNote, kCache, kUser };
std::atomic<int> gCall, gCalls;
std::atomic<uint32_t> gA, gB, gC, gValue;
std::atomic<int> gResult;
std::atomic<bool> gStarted;
std::atomic<uint64_t> gTicks;  // how long the last call took on the image's clock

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
    uint64_t const start = KS_inqtime();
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
      case kError: gResult = static_cast<int>(rpc->ErrorNotification(gA, gB, gC)); break;
      case kNote: gResult = static_cast<int>(rpc->ControllerNotification(gA, gB)); break;
      case kCache:
        gResult = static_cast<int>(gA == 0 ? rpc->MCacheRequest(gB, gC)
                                   : gA == 1 ? rpc->MCacheUpdate(gB, gC) : rpc->MCacheRelease(gB));
        break;
      case kUser: {
        // {gB, 64, 5} and {gB + 64, 32, 0}, then empty ones at gB.
        uint32_t buffers[9][3] = {{gB, 64, 5}, {gB + 64, 32, 0}};
        for (uint32_t k = 2; k < 9; ++k) buffers[k][0] = gB;
        gResult = static_cast<int>(rpc->UserRequest(gA, gC, buffers));
        break;
      }
    }
    gTicks = KS_inqtime() - start;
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
  int Call(eCall call, uint32_t a, uint32_t b, bool answer = true, uint32_t c = 0) {
    int const before = gCalls;
    gA = a;
    gB = b;
    gC = c;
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
        if (!answer) {
          held_.push_back(m);
          continue;
        }
        if (answering_) answering_(image_.Shared(m.address, m.size), m.size);
        ch->Answer(m.address, m.size, 0);
        image_.board.ipi.RaiseIpi(ch->Row().group);
      }
    });
  }
  // The host answers, late, what it held back.
  void AnswerHeld() {
    image_.OnService([&](FrameworkLink& link) {
      HostChannel* ch = link.Channel("IO_T2H");
      for (SlotMessage const& m : held_) {
        ch->Answer(m.address, m.size, 0);
        image_.board.ipi.RaiseIpi(ch->Row().group);
      }
    });
    held_.clear();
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

  // Until the first message arrives, serving and answering.
  bool TakeOne() {
    return image_.Until([&] {
      ServeOnce(true);
      return !taken_.empty();
    });
  }
  uint32_t Allocate(uint32_t size) {
    uint32_t a = 0;
    image_.OnService([&](FrameworkLink& link) { a = static_cast<uint32_t>(link.Allocate(size)); });
    return a;
  }

  TestImage image_;
  // What the host writes into a message before it answers (none: the
  // message goes back as it came).
  std::function<void(uint8_t*, uint32_t)> answering_;
  std::vector<SlotMessage> taken_;
  std::vector<SlotMessage> held_;  // taken and not answered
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

// The power property's write waits for its power control at most the
// exchange's answer time (500,000 ticks) and 1 s more. Queued behind two
// errors the host does not answer, it fails after that time (its line)
// and is withdrawn: it never reaches the host; behind one error it has
// started when its write fails, and the signal it ends with when the host
// answers at last does not answer the next write, which is carried out
// and answered.
TEST_F(RPCClientImage, APowerControlNotDoneInTimeFailsItsWriteAndTheNextIsCarriedOut) {
  Call(kEnable, 1, 0);
  uint32_t status = 0xFFFFFFFFu;
  for (uint32_t errors : {2u, 1u}) {
    SCOPED_TRACE(errors);
    taken_.clear();
    bodies_.clear();
    for (uint32_t k = 0; k < errors; ++k) EXPECT_EQ(Call(kError, 0x4D, k, false), 0);
    int const before = gCalls;
    gA = 0x1601;
    gB = 1;
    gCall = kWrite;
    image_.Steps(500990);
    ServeOnce(false);
    EXPECT_EQ(gCalls.load(), before) << "still waiting";
    ASSERT_TRUE(image_.Until([&] {
      ServeOnce(false);
      return gCalls != before;
    })) << Snapshot();
    EXPECT_EQ(gResult.load(), -1);
    EXPECT_EQ(gTicks.load(), 501000u);
    EXPECT_TRUE(image_.Printed("ERR: RPCDaemon: power control 1 not done in time\n"));
    EXPECT_EQ(Read(0x1601), status) << "as it was";
    // The host answers what it held and from now on everything: the write
    // of 0 is answered by its own answer only.
    AnswerHeld();
    EXPECT_EQ(Call(kWrite, 0x1601, 0), 0);
    status = Read(0x1601);
    EXPECT_EQ(status, 0u);
    std::vector<uint32_t> powers;
    for (std::vector<uint8_t> const& b : bodies_)
      if (U16(b, 4) == 0x0E03) powers.push_back(U32(b, 12));
    std::vector<uint32_t> const sent = errors == 2 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{1, 0};
    EXPECT_EQ(powers, sent);
  }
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

// The notifications as the host sees them, once the host enabled the
// back channel (nothing is sent before): an error is the 20-byte
// CISP_CMD_CH_ERROR_NOTIFICATION {+8 third, +12 code, +16 second}, a
// controller notification 12 bytes of its own id with the value at +8.
TEST_F(RPCClientImage, NotificationsReachTheHostWithTheirFields) {
  EXPECT_EQ(Call(kError, 0x4D, 7, true, 1), 0);
  EXPECT_EQ(Call(kNote, 0x0E00, 2), 0);
  image_.Steps(5);
  ServeOnce(true);
  EXPECT_TRUE(taken_.empty()) << "disabled: nothing sent";
  Call(kEnable, 1, 0);
  EXPECT_EQ(Call(kError, 0x4D, 7, true, 1), 0);
  ASSERT_TRUE(TakeOne());
  EXPECT_EQ(taken_[0].size, 20u);
  EXPECT_EQ(U16(bodies_[0], 4), 0x0E02);
  EXPECT_EQ(U32(bodies_[0], 8), 1u);
  EXPECT_EQ(U32(bodies_[0], 12), 0x4Du);
  EXPECT_EQ(U32(bodies_[0], 16), 7u);
  taken_.clear();
  bodies_.clear();
  for (uint32_t id : {0x0E00u, 0x0E01u}) {
    EXPECT_EQ(Call(kNote, id, 2), 0);
    ASSERT_TRUE(TakeOne());
    EXPECT_EQ(taken_[0].size, 12u);
    EXPECT_EQ(U16(bodies_[0], 4), id);
    EXPECT_EQ(U32(bodies_[0], 8), 2u);
    taken_.clear();
    bodies_.clear();
  }
}

// The cache-partition messages: the request (36 bytes) and the update (20)
// carry the cache at +8 and the size at +12, the release (12) the cache
// alone; a grant of 0 fails the request with its line, a short grant warns.
TEST_F(RPCClientImage, CacheMessagesCarryTheCacheAndTheSize) {
  Call(kEnable, 1, 0);
  struct sCase {
    uint32_t kind, cache, size, granted;
    uint16_t id;
    uint32_t length;
    char const* line;
  } const cases[] = {
      {0, 2, 0x20000, 0, 0x0E06, 36, "ERR: RPCDaemon MCache Driver returned size ZERO, MCacheRequest failed!\n"},
      {0, 1, 0x20000, 0x10000, 0x0E06, 36,
       "WRN: RPCDaemon MCache Driver returned size 0x10000 less than requested size 0x20000\n"},
      {1, 3, 0x8000, 0, 0x0E07, 20, "ERR: RPCDaemon MCache Driver returned size ZERO, MCacheUpdate failed!\n"},
      {1, 3, 0x8000, 0x4000, 0x0E07, 20,
       "WRN: RPCDaemon MCache Driver returned size 0x4000 less than updated size 0x8000\n"},
      {2, 4, 0, 0, 0x0E08, 12, "RPCDaemon: cache 4: table entry done\n"},
  };
  for (sCase const& c : cases) {
    taken_.clear();
    bodies_.clear();
    uint32_t const granted = c.granted;
    answering_ = [granted](uint8_t* m, uint32_t size) {
      if (size >= 20) std::memcpy(m + 16, &granted, 4);
    };
    EXPECT_EQ(Call(static_cast<eCall>(kCache), c.kind, c.cache, true, c.size), 0);
    ASSERT_TRUE(TakeOne()) << c.id;
    EXPECT_EQ(taken_[0].size, c.length) << c.id;
    EXPECT_EQ(U16(bodies_[0], 4), c.id);
    EXPECT_EQ(U32(bodies_[0], 8), c.cache) << c.id;
    EXPECT_EQ(U32(bodies_[0], 12), c.kind == 2 ? 0u : c.size) << c.id;
    EXPECT_TRUE(image_.Printed(c.line)) << c.line;
  }
}

// A user request is the 196-byte CISP_CMD_BACK_CHANNEL_RPC: 1 at +8, the
// code at +12, the count at +64 and each buffer's {address, 0, size,
// flags} from +68; the result is the host's word at +24. More than 8
// buffers is refused without asking the host.
TEST_F(RPCClientImage, AUserRequestCarriesItsBuffersAndAnswersTheHostsResult) {
  uint32_t const buffer = Allocate(128);
  answering_ = [](uint8_t* m, uint32_t size) {
    uint32_t const result = 0x1234;
    if (size >= 28) std::memcpy(m + 24, &result, 4);
  };
  EXPECT_EQ(Call(kUser, 33, buffer, true, 2), 0x1234);
  ASSERT_EQ(taken_.size(), 1u);
  std::vector<uint8_t> const& b = bodies_[0];
  EXPECT_EQ(taken_[0].size, 196u);
  EXPECT_EQ(U16(b, 4), 0x7000);
  EXPECT_EQ(U32(b, 8), 1u);
  EXPECT_EQ(U32(b, 12), 33u);
  EXPECT_EQ(U32(b, 64), 2u);
  uint32_t const expected[2][4] = {{buffer, 0, 64, 5}, {buffer + 64, 0, 32, 0}};
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(U32(b, 68 + 16 * k + 4 * j), expected[k][j]) << k << " " << j;
  EXPECT_EQ(static_cast<uint32_t>(Call(kUser, 33, buffer, true, 9)), 0xFFFFFFFFu);
  EXPECT_EQ(taken_.size(), 1u);
}

}  // namespace
