// The back channel's client "RPCDaemon" in the framework test image, with
// the test as the host on "IO_T2H": what reaches the host (ids, lengths,
// fields) and what the client's properties read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "camera/system_configurator.h"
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
enum eCall : int {
  kNone, kWrite, kRead, kTrace, kEnable, kError, kNote, kCache, kUser, kSuspend, kFileRead, kFileWrite, kFileInfo,
  kConfigure, kEntry,
};
std::atomic<int> gCall, gCalls;
std::atomic<uint32_t> gA, gB, gC, gValue;
std::atomic<int> gResult;
std::atomic<bool> gStarted;
std::atomic<uint64_t> gTicks;  // how long the last call took on the image's clock
// The file information's record as the call gave it back, and a cache
// table entry as the last kEntry read it.
sCIspCmdBackChannelDbgRPCFileInfo gInfo;
sCachePartition gEntry;
char const kPath[] = "tuning/ae.bin";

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
      case kSuspend:
        rpc->Suspend();
        gResult = 0;
        break;
      // A path of gA bytes (the path's own, or more), the buffer at gB of gC
      // bytes; read at offset 0x40, write with the append flag.
      case kFileRead:
        gResult = static_cast<int>(rpc->FileRead(kPath, gA, reinterpret_cast<uint8_t*>(uintptr_t{gB}), gC, 0x40));
        break;
      case kFileWrite:
        gResult = static_cast<int>(rpc->FileWrite(kPath, gA, reinterpret_cast<uint8_t*>(uintptr_t{gB}), gC, 1));
        break;
      case kFileInfo:
        gInfo = {};
        std::memcpy(gInfo.path, kPath, sizeof kPath - 1);
        gInfo.pathLength = gA;
        gResult = static_cast<int>(rpc->FileInfo(&gInfo));
        break;
      case kConfigure:
        if (!CSystemConfigurator::instance) new CSystemConfigurator;
        gResult = 0;
        break;
      case kEntry:
        gEntry = CSystemConfigurator::instance->cachePartitions[gA];
        gResult = 0;
        break;
    }
    gTicks = KS_inqtime() - start;
    ++gCalls;
  }
}

// Boots `image` until its client has started.
void Boot(TestImage& image) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  gCall = kNone;
  gCalls = 0;
  gStarted = false;
  YombleTopConstructorSet(ImageSide);
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Until([&image] { return image.LinkOpen() && gStarted.load(); })) << Snapshot();
}

// Each test boots an image of its own.
class RPCClientImage : public ::testing::Test {
 protected:
  void SetUp() override { Boot(image_); }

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

// An image started again in the same memory (a cold restart) starts a
// client of its own: the one of its earlier life, made in that life's
// heap, is not taken for it, so the properties read back their defaults.
TEST(RPCClientRestart, EachStartOfTheImageHasAClientOfItsOwn) {
  for (int life = 0; life < 2; ++life) {
    SCOPED_TRACE(life);
    TestImage image;
    Boot(image);
    if (::testing::Test::HasFatalFailure()) return;
    auto call = [&image](eCall c, uint32_t a, uint32_t b) {
      int const before = gCalls;
      gA = a;
      gB = b;
      gCall = c;
      EXPECT_TRUE(image.Until([&] { return gCalls != before; })) << Snapshot();
      return gResult.load();
    };
    EXPECT_EQ(call(kRead, 0x1603, 1), 0);
    EXPECT_EQ(gValue.load(), 10u);
    EXPECT_EQ(call(kWrite, 0x1603, 29), 0);
  }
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

// A trace buffer holds 64 events: the 65th goes into the other buffer and
// sends the full one as a batch of 64 at once; the 65th waits (no flush
// timer runs after a switch) until the suspend sends the buffer being
// filled. Each entry carries the ISP time code at +32 and the system time
// in microseconds at +40.
TEST_F(RPCClientImage, TheSixtyFifthEventSendsTheFullBufferAndTheSuspendTheRest) {
  camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 0x123456789ABull);
  Call(kEnable, 1, 0);
  ASSERT_EQ(Call(kWrite, 0x1602, 1u << 8), 0);
  Call(kTrace, 8, 65);
  ASSERT_TRUE(TakeOne());
  image_.Steps(50);
  ServeOnce(true);
  ASSERT_EQ(taken_.size(), 1u) << "the 65th waits";
  EXPECT_EQ(U32(bodies_[0], 12), 64u);
  EXPECT_EQ(U32(bodies_[0], 16 + 48 * 63 + 16), 0x100u + 63);
  uint64_t isp = 0, us = 0;
  std::memcpy(&isp, bodies_[0].data() + 16 + 32, 8);
  std::memcpy(&us, bodies_[0].data() + 16 + 40, 8);
  EXPECT_EQ(isp, 0x123456789ABull);
  EXPECT_NE(us, 0u);
  EXPECT_NE(us, isp);
  Call(kSuspend, 0, 0);
  ASSERT_EQ(taken_.size(), 2u);
  EXPECT_EQ(taken_[1].size, 3088u);
  EXPECT_EQ(U16(bodies_[1], 4), 0x0E05);
  EXPECT_EQ(U32(bodies_[1], 12), 1u);
  EXPECT_EQ(U32(bodies_[1], 16 + 16), 0x100u + 64);
}

// While the client's task waits for the host, both buffers fill (128
// events): the 129th is dropped with its line, and once the host answers
// both buffers still go, 64 events each.
TEST_F(RPCClientImage, WithBothBuffersFullAnEventIsDroppedAndBothStillGo) {
  Call(kEnable, 1, 0);
  ASSERT_EQ(Call(kWrite, 0x1602, 1u << 8), 0);
  EXPECT_EQ(Call(kError, 0x4D, 0, false), 0);
  ASSERT_TRUE(image_.Until([&] {
    ServeOnce(false);
    return !taken_.empty();
  }));
  Call(kTrace, 8, 129, false);
  // The host's terminal shows the colour escapes as \x1B.
  EXPECT_TRUE(image_.Printed("ERR: \\x1B[31mBoth ping and pong trace buffer is full!\\x1B[39m\n"));
  AnswerHeld();
  ASSERT_TRUE(image_.Until([&] {
    ServeOnce(true);
    return taken_.size() >= 3;
  })) << Snapshot();
  image_.Steps(50);
  ServeOnce(true);
  std::vector<uint32_t> counts, firsts;
  for (size_t k = 1; k < bodies_.size(); ++k)
    if (U32(bodies_[k], 12)) {
      counts.push_back(U32(bodies_[k], 12));
      firsts.push_back(U32(bodies_[k], 16 + 16));
    }
  EXPECT_EQ(counts, (std::vector<uint32_t>{64, 64}));
  EXPECT_EQ(firsts, (std::vector<uint32_t>{0x100, 0x100 + 64}));
}

// With a flush period of 0 each event goes to the host at once.
TEST_F(RPCClientImage, AFlushPeriodOfZeroSendsEachEventAtOnce) {
  Call(kEnable, 1, 0);
  ASSERT_EQ(Call(kWrite, 0x1602, 1u << 8), 0);
  ASSERT_EQ(Call(kWrite, 0x1603, 0), 0);
  EXPECT_EQ(Read(0x1603), 0u);
  Call(kTrace, 8, 1);
  ASSERT_TRUE(TakeOne()) << Snapshot();
  EXPECT_EQ(U16(bodies_[0], 4), 0x0E05);
  EXPECT_EQ(U32(bodies_[0], 12), 1u);
  EXPECT_EQ(U32(bodies_[0], 16 + 16), 0x100u);
}

// With the task waiting for the host, 64 notifications fill its queue:
// the next error, controller notification and cache request are dropped
// (1), the notifications with their lines.
TEST_F(RPCClientImage, NotificationsBeyondAFullQueueAreDropped) {
  Call(kEnable, 1, 0);
  EXPECT_EQ(Call(kError, 0x4D, 0, false), 0);
  ASSERT_TRUE(image_.Until([&] {
    ServeOnce(false);
    return !taken_.empty();
  }));
  for (uint32_t k = 0; k < 64; ++k) ASSERT_EQ(Call(kError, 0x4D, k, false), 0) << k;
  EXPECT_EQ(Call(kError, 0x4D, 64, false), 1);
  EXPECT_TRUE(image_.Printed("WRN: RPCDaemon: Error notification dropped\n"));
  EXPECT_EQ(Call(kNote, 0x0E00, 2, false), 1);
  EXPECT_TRUE(image_.Printed("WRN: RPCDaemon: Controller notification dropped\n"));
  EXPECT_EQ(Call(kCache, 0, 1, false, 0x1000), 1);
}

// The board configuration's cache table after each answer: a grant takes
// the size, the answer's way count and the low bytes of its way ids (valid
// 1); a grant of 0 or more than 3 ways is the failure entry (size 0, valid
// 0, three ways for cache 1 and one for the others, way ids 0); an update
// takes the new size; a release gives each cache its default ways (cache
// 1: 10, 11, 12; cache 4: 13; the others: 4), valid 0.
TEST_F(RPCClientImage, TheCacheTableFollowsTheHostsAnswers) {
  Call(kEnable, 1, 0);
  Call(kConfigure, 0, 0);
  struct sCase {
    uint32_t kind, cache, size, granted, ways;
    sCachePartition entry;
  } const cases[] = {
      {0, 1, 0x20000, 0x10000, 2, {0x10000, 2, {7, 8, 0}, 1}},
      {1, 1, 0x30000, 0x30000, 0, {0x30000, 2, {7, 8, 0}, 1}},
      {0, 1, 0x20000, 0, 2, {0, 3, {0, 0, 0}, 0}},
      {0, 2, 0x20000, 0x20000, 3, {0x20000, 3, {7, 8, 9}, 1}},
      {0, 2, 0x20000, 0x20000, 4, {0, 1, {0, 0, 0}, 0}},
      {0, 3, 0x8000, 0x8000, 1, {0x8000, 1, {7, 0, 0}, 1}},
      {1, 3, 0x8000, 0, 0, {0, 1, {0, 0, 0}, 0}},
      {2, 1, 0, 0, 0, {0, 3, {10, 11, 12}, 0}},
      {2, 0, 0, 0, 0, {0, 1, {4, 0, 0}, 0}},
      {2, 3, 0, 0, 0, {0, 1, {4, 0, 0}, 0}},
      {2, 4, 0, 0, 0, {0, 1, {13, 0, 0}, 0}},
  };
  for (sCase const& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.cache << " " << c.granted << " " << c.ways);
    uint32_t const granted = c.granted, ways = c.ways;
    answering_ = [granted, ways](uint8_t* m, uint32_t size) {
      uint16_t id = 0;
      std::memcpy(&id, m + 4, 2);
      if (id != 0x0E06 && id != 0x0E07) return;
      std::memcpy(m + 16, &granted, 4);
      if (size < 36) return;
      std::memcpy(m + 20, &ways, 4);
      for (uint32_t k = 0; k < 3; ++k) {
        uint32_t const way = 0x107 + k;  // the low byte is the way
        std::memcpy(m + 24 + 4 * k, &way, 4);
      }
    };
    EXPECT_EQ(Call(kCache, c.kind, c.cache, true, c.size), 0);
    // A power control queued behind the cache message ends after it.
    ASSERT_EQ(Call(kWrite, 0x1601, 1), 0);
    Call(kEntry, c.cache, 0);
    EXPECT_EQ(gEntry.granted, c.entry.granted);
    EXPECT_EQ(gEntry.ways, c.entry.ways);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(gEntry.wayIds[k], c.entry.wayIds[k]) << k;
    EXPECT_EQ(gEntry.valid, c.entry.valid);
  }
  EXPECT_TRUE(image_.Printed("ERR: RPCDaemon MCache Driver returned 4 ways, at most 3, MCacheRequest failed!\n"));
}

// The file requests as the host sees them: a 196-byte back-channel call of
// code 5 (read), 6 (write) or 4 (information) whose first buffer is the
// 208-byte file record (the path, its length at +192, then read: the
// offset and the size; write: the size and the append flag) and, for a
// read or a write, the caller's buffer second. The result is the record's
// +204 as the host left it; the information gets the whole record back.
TEST_F(RPCClientImage, FileRequestsCarryTheirRecordAndTheHostsResult) {
  Call(kEnable, 1, 0);
  uint32_t const buffer = Allocate(256);
  std::vector<std::vector<uint8_t>> records;
  answering_ = [&](uint8_t* m, uint32_t) {
    uint32_t address = 0, size = 0;
    std::memcpy(&address, m + 68, 4);
    std::memcpy(&size, m + 76, 4);
    uint8_t* r = image_.Shared(address, 208);
    if (size != 208 || !r) return;
    records.emplace_back(r, r + 208);
    uint32_t const result = 0x77, found = 0x1234;
    std::memcpy(r + 204, &result, 4);
    std::memcpy(r + 196, &found, 4);
  };
  uint32_t const length = sizeof kPath - 1;
  EXPECT_EQ(Call(kFileRead, length, buffer, true, 0x80), 0x77);
  EXPECT_EQ(Call(kFileWrite, length, buffer, true, 0x60), 0x77);
  EXPECT_EQ(Call(kFileInfo, length, 0), 0x77);
  EXPECT_EQ(gInfo.word0, 0x1234u) << "the record comes back";
  EXPECT_EQ(gInfo.result, 0x77u);
  ASSERT_EQ(taken_.size(), 3u);
  ASSERT_EQ(records.size(), 3u);
  struct sSent {
    uint32_t code, count, word0, word1, size;
  } const sent[] = {{5, 2, 0x40, 0x80, 0x80}, {6, 2, 0x60, 1, 0x60}, {4, 1, 0, 0, 0}};
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    std::vector<uint8_t> const& b = bodies_[k];
    EXPECT_EQ(U16(b, 4), 0x7000);
    EXPECT_EQ(U32(b, 12), sent[k].code);
    EXPECT_EQ(U32(b, 64), sent[k].count);
    EXPECT_EQ(U32(b, 76), 208u);
    EXPECT_EQ(U32(b, 80), 0u);
    EXPECT_EQ(U32(b, 84), sent[k].count == 2 ? buffer : 0u);
    EXPECT_EQ(U32(b, 92), sent[k].size);
    EXPECT_EQ(U32(b, 96), 0u);
    std::vector<uint8_t> const& r = records[k];
    EXPECT_EQ(std::string(r.begin(), r.begin() + length), kPath);
    EXPECT_EQ(r[length], 0);
    EXPECT_EQ(U32(r, 192), length);
    EXPECT_EQ(U32(r, 196), sent[k].word0);
    EXPECT_EQ(U32(r, 200), sent[k].word1);
  }
}

// Refused without asking the host (0xFFFFFFFF): a read or a write while
// the client is disabled, a path past 192 bytes, a buffer outside the
// shared memory.
TEST_F(RPCClientImage, AFileRequestItCannotCarryIsRefused) {
  uint32_t const buffer = Allocate(64);
  uint32_t const length = sizeof kPath - 1;
  EXPECT_EQ(static_cast<uint32_t>(Call(kFileRead, length, buffer, true, 64)), 0xFFFFFFFFu) << "disabled";
  EXPECT_EQ(static_cast<uint32_t>(Call(kFileWrite, length, buffer, true, 64)), 0xFFFFFFFFu) << "disabled";
  Call(kEnable, 1, 0);
  EXPECT_EQ(static_cast<uint32_t>(Call(kFileRead, 193, buffer, true, 64)), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint32_t>(Call(kFileInfo, 193, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint32_t>(Call(kFileWrite, length, 0x10, true, 64)), 0xFFFFFFFFu);
  EXPECT_TRUE(taken_.empty());
}

}  // namespace
