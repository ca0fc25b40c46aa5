// The motion-capture filter on the test kernel (virtual time) with the
// sensor hub's end of the three endpoints' rings played by the test: ring
// set-ups checked, samples to the motion service, the 3-second silence,
// rate, I2C and projector exchanges with late, stray and lost replies, on
// another task and on the filter's own, and the reset.
#include "camera/motion_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/motion_service.h"
#include "capture.h"
#include "host/camera/motion_hub_peer.h"
#include "isp/register_block.h"
#include "kernel_harness.h"
#include "rtxc/rtxc.h"
#include "soc/bus.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/iop_ring_buffer.h"
#include "yomble/rtxc/iop_ring_format.h"
#include "yomble/rtxc/rtxc_port.h"

// The ISP time code (6 a microsecond) on the kernel's virtual clock.
uint64_t IspTimeCodeGet() { return KS_inqtime() * 6000000ull / rtxc_timer_ticks_per_second(); }

namespace {

using yomble::testing::KernelHarness;

constexpr uint64_t kRing = iopring::kControlSize + 4096;
constexpr uint64_t kDoorbellGiven = 0x200000010ull;
constexpr uint64_t kDoorbellBlock = 0x2F0000000ull;

yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.semaphores = 128;
  c.signals = 32;
  c.timers = 16;
  c.tasks = 24;
  c.resources = 64;
  return c;
}

// The hub's end of one endpoint: it writes the camera's reader ring and
// reads the camera's writer ring.
struct HubEnd {
  std::vector<uint64_t> toCamera, fromCamera;
  std::unique_ptr<CIOPRingBuffer> writer, reader;
};

class MotionCaptureTest : public ::testing::Test {
 protected:
  MotionCaptureTest() : h(true, Counts()) {
    EXPECT_TRUE(bus.Attach(0x22B400980ull, ack));
    EXPECT_TRUE(bus.Attach(kDoorbellBlock, doorbells));
    soc::Bus::Install(&bus);
    // One region holding every ring, the memory shared with the host.
    region.assign(6 * kRing / 8, 0);
    IOProcessorWindowSet(Base(0), 6 * kRing);
    h.OnLine([this](int line) {
      if (line != int(kMcLumbreInterrupt) || !mc) return;
      for (uint32_t e = 0; e < kMcEndpoints; ++e)
        if (mc->Reader(e)) CIOPRingBuffer::NewMessageInterruptHandler(mc->Reader(e));
    });
    h.Run([this] {
      service = new CMotionService(64);
      mc = new CMotionCaptureLUMBRE("MotionCaptureLUMBRE", nullptr, 50, 5, false);
      mc->Start();  // as the flow graph does
    });
  }
  ~MotionCaptureTest() override {
    h.Do([this] {
      delete mc;
      mc = nullptr;
      delete service;
    });
    for (HubEnd& e : hub) e.writer.reset(), e.reader.reset();
    IOProcessorWindowSet(0, 0);
    soc::Bus::Install(nullptr);
  }

  uint64_t Base(uint32_t slot) { return reinterpret_cast<uintptr_t>(region.data()) + slot * kRing; }

  // The hub lays out both rings of endpoint `e`; the host announces them.
  uint32_t SetUp(uint32_t e, bool withWriter = true) {
    void* in = reinterpret_cast<void*>(Base(2 * e));
    void* out = reinterpret_cast<void*>(Base(2 * e + 1));
    hub[e].writer = std::make_unique<CIOPRingBuffer>("hubW", nullptr, in, kRing, false, -1, 0, 0, 0, true, nullptr);
    // The hub lays out the block of the ring the camera writes.
    { CIOPRingBuffer layout("layout", nullptr, out, kRing, false, -1, 0, 0, 0, true, nullptr); }
    hub[e].reader = std::make_unique<CIOPRingBuffer>("hubR", nullptr, out, kRing, true, -1, 0, 0, 0, false, nullptr);
    uint32_t r = 0;
    h.Do([&] {
      r = mc->LUMBRERingBufferSet(Base(2 * e), kRing, withWriter ? Base(2 * e + 1) : 0, withWriter ? kRing : 0,
                                  kDoorbellGiven, 1, e);
    });
    return r;
  }

  // The hub writes a packet on endpoint `e` and raises the interrupt.
  void Send(uint32_t e, uint16_t type, uint16_t seq, std::vector<uint8_t> const& payload, uint8_t kind = 0) {
    uint8_t p[kMcPacketMax];
    uint32_t const size = McBuildRequest(p, type, seq, kind, payload.data(), uint32_t(payload.size()));
    ASSERT_EQ(hub[e].writer->WriteMessage(p, size, 0, 0), 0);
    Interrupt();
  }
  void Interrupt() {
    h.core.RaiseLine(kMcLumbreInterrupt);
    h.core.Run();
  }
  void Sample(uint16_t seq, uint8_t length = 94) {
    std::vector<uint8_t> s(length, 0);
    s[1] = length;
    McPut64(s.data() + 2, 1000u * seq);
    float const w = 1.0f;
    uint32_t bits;
    std::memcpy(&bits, &w, 4);
    McPut32(s.data() + 22, bits);
    Send(kMcEndpointMotion, kMcTypeMotionSample, seq, s);
  }
  // What the camera wrote on endpoint `e` since the last call.
  std::vector<std::vector<uint8_t>> Received(uint32_t e) {
    std::vector<std::vector<uint8_t>> got;
    for (;;) {
      ringbufferInfo info{};
      hub[e].reader->DebugInfo(&info);
      if (info.rdPtr == info.wrPtr) break;
      std::vector<uint8_t> b(kMcPacketMax);
      uint32_t length = kMcPacketMax;
      if (hub[e].reader->ReadMessage(b.data(), &length, false, nullptr, nullptr, nullptr) != 0) break;
      b.resize(length);
      got.push_back(b);
    }
    return got;
  }

  // Runs `request` on the harness's work task while `answer` plays the hub
  // once per tick, for at most `ticks`.
  // Returns the ticks the request took.
  int Exchange(std::function<void()> request, std::function<void()> answer, int ticks = 1100) {
    auto done = std::make_shared<bool>(false);
    h.Do([done, request] {
      request();
      *done = true;
    });
    int i = 0;
    for (; i < ticks && !*done; ++i) {
      answer();
      h.Tick(1);
    }
    EXPECT_TRUE(*done);
    return i;
  }

  isp::WriteLog writes;
  isp::RegisterBlock ack{"ack", 0x22B400980ull, 0x80, &writes};
  isp::RegisterBlock doorbells{"doorbells", kDoorbellBlock, 0x1000, &writes};
  soc::Bus bus;
  KernelHarness h;
  std::vector<uint64_t> region;
  HubEnd hub[kMcEndpoints];
  CMotionService* service = nullptr;
  CMotionCaptureLUMBRE* mc = nullptr;
};

TEST_F(MotionCaptureTest, RingSetUpsTheHostGetsWrongAreRefusedAndChangeNothing) {
  EXPECT_EQ(SetUp(0), uint32_t(kMcSetupOk));
  EXPECT_TRUE(mc->Ready());
  struct Case {
    char const* what;
    uint64_t reader;
    uint32_t readerLength;
    uint32_t endpoint;
    uint32_t status;
  } const cases[] = {
      {"endpoint 3", Base(2), uint32_t(kRing), 3, kMcSetupBadEndpoint},
      {"endpoint far out", Base(2), uint32_t(kRing), 0xFFFFFFFF, kMcSetupBadEndpoint},
      {"a second set-up of a live endpoint", Base(2), uint32_t(kRing), 0, kMcSetupEndpointLive},
      {"reader outside the shared window", 0x1000, uint32_t(kRing), 1, kMcSetupReaderRange},
      {"reader length not whole lines", Base(2), 300, 1, kMcSetupReaderLength},
  };
  for (Case const& c : cases) {
    uint32_t r = 0;
    h.Do([&] { r = mc->LUMBRERingBufferSet(c.reader, c.readerLength, 0, 0, 0, 0, c.endpoint); });
    EXPECT_EQ(r, c.status) << c.what;
  }
  EXPECT_EQ(mc->Reader(1), nullptr);
  ASSERT_NE(mc->Reader(0), nullptr);
  // The live endpoint still works.
  h.Do([&] { mc->StartCapture(); });
  Sample(1);
  EXPECT_EQ(service->Count(), 1u);
  // The reader's interrupt acknowledges to the hub's register.
  EXPECT_EQ(ack.Peek<uint32_t>(0xC), kMcInterruptAckValue);
}

TEST_F(MotionCaptureTest, SamplesReachTheServiceAndSilencesAreCounted) {
  ASSERT_EQ(SetUp(0), uint32_t(kMcSetupOk));
  // Form 2 reaches the service even while capture is stopped.
  Sample(10);
  EXPECT_EQ(service->Count(), 1u);
  h.Do([&] { mc->StartCapture(); });
  for (uint16_t s = 11; s < 15; ++s) {
    h.Tick(5);
    Sample(s);
  }
  EXPECT_EQ(service->Count(), 5u);
  EXPECT_EQ(mc->Motion().stats.packetErrStat, 0u);
  EXPECT_EQ(mc->Motion().stats.maxInterval, 5000.0f);
  // No pool bound: every output counts the failed post.
  for (unsigned long o = 0; o < 5; ++o) EXPECT_EQ(mc->FailedSendReport(o), 4u) << o;
  // A lost sample.
  h.Tick(5);
  Sample(16);
  EXPECT_EQ(mc->Motion().stats.frameSkipped, 1u);
  EXPECT_EQ(mc->Motion().stats.packetErrStat, 1u);
  // Three seconds without a sample: one error, the timer restarted.
  h.Tick(2999);
  EXPECT_EQ(mc->NoMotionTimeouts(), 0u);
  h.Tick(2);
  EXPECT_EQ(mc->NoMotionTimeouts(), 1u);
  EXPECT_EQ(mc->Motion().stats.packetErrStat, 2u);
  h.Tick(3000);
  EXPECT_EQ(mc->NoMotionTimeouts(), 2u);
  // Short and unknown packets are dropped and counted, nothing reaches the
  // service.
  uint32_t const before = service->Count();
  Send(kMcEndpointMotion, kMcTypeMotionSample, 17, std::vector<uint8_t>(20, 0));
  Send(kMcEndpointMotion, 0x77, 18, {});
  EXPECT_EQ(service->Count(), before);
  EXPECT_EQ(mc->Motion().shortPackets, 1u);
  EXPECT_EQ(mc->Motion().unknownPackets, 1u);
  // Form 0 with capture stopped: nothing reaches the service.
  h.Do([&] {
    mc->PropertyWrite(0x902, 0);
    mc->StopCapture();
  });
  Sample(19);
  EXPECT_EQ(service->Count(), before);
}

// A consumer that never reads: its pipe keeps what comes.
class Holder : public CFilter {
 public:
  Holder() : CFilter("Holder", nullptr, 30, 1, 0, 0) {}
};

TEST_F(MotionCaptureTest, RecordsArePostedToEveryBoundOutputWhileCaptureRuns) {
  ASSERT_EQ(SetUp(0), uint32_t(kMcSetupOk));
  CPipe *a = nullptr, *b = nullptr;
  CBufferPoolStatic* pool = nullptr;
  Holder holder;
  h.Do([&] {
    a = new CPipe("McOut0", nullptr, 8);
    b = new CPipe("McOut3", nullptr, 8);
    a->AttachFilter(&holder);
    b->AttachFilter(&holder);
    uint32_t const size[1] = {sizeof(sMotionDataMeta)}, align[1] = {64}, stride[1] = {0};
    pool = new CBufferPoolStatic("McPool", nullptr, 2, 1, size, align, stride);
    EXPECT_EQ(mc->BindOutput(0, a), 0u);
    EXPECT_EQ(mc->BindOutput(3, b), 0u);
    EXPECT_EQ(mc->BindBufferPool(0, pool), 0u);
  });
  Sample(1);  // capture stopped: the service only
  EXPECT_EQ(mc->PostsMade(), 0u);
  h.Do([&] { mc->StartCapture(); });
  h.Tick(5);
  Sample(3);  // out of sequence: counted, and carried by the record
  EXPECT_EQ(mc->PostsMade(), 2u);
  yombleMsg m{};
  for (CPipe* p : {a, b}) {
    h.Do([&] { ASSERT_EQ(p->Pend(&m, 0), 0u); });
    ASSERT_EQ(m.ref.count, 1u);
    sMotionDataMeta got;
    std::memcpy(&got, m.ref.buffers[0]->Data(0), sizeof got);
    EXPECT_EQ(got.kind, 2u);
    EXPECT_EQ(got.sampleTime, 3000u);
    EXPECT_EQ(got.errorCount, 1u);
    h.Do([&] { m.ref.buffers[0]->Release(false, false); });
  }
  EXPECT_EQ(pool->BufferInPoolGet(), 2);
  // Paused: nothing posted, the service still fed.
  h.Do([&] { mc->MotionDataPostPause(); });
  uint32_t const fed = service->Count();
  h.Tick(5);
  Sample(4);
  EXPECT_EQ(mc->PostsMade(), 2u);
  EXPECT_EQ(service->Count(), fed + 1);
  h.Do([&] { mc->MotionDataPostUnpause(); });
  // Nested starts: one stop leaves capture running.
  h.Do([&] {
    mc->StartCapture();
    mc->StopCapture();
  });
  EXPECT_EQ(mc->StartReceiving(), 1u);
  h.Do([&] {
    mc->BindOutput(0, nullptr);
    mc->BindOutput(3, nullptr);
    mc->BindBufferPool(0, nullptr);
    for (CPipe* p : {a, b})
      while (p->Pend(&m, 0) == 0) m.ref.buffers[0]->Release(false, false);
    delete a;
    delete b;
    delete pool;
  });
}

// The debug properties: read back what was written, unknown ones change
// nothing, and the window message of 0x904 fails without a projector ring.
TEST_F(MotionCaptureTest, PropertiesReadBackAndUnknownOnesChangeNothing) {
  struct Case {
    uint32_t property, written, read;
  } const cases[] = {{0x901, 8, 8}, {0x902, 0, 0}, {0x902, 2, 2}, {0x903, 5, 1}, {0x903, 0, 0}};
  for (Case const& c : cases) {
    uint32_t got = 0xDEAD;
    h.Do([&] {
      EXPECT_EQ(mc->PropertyWrite(c.property, c.written), 0u);
      EXPECT_EQ(mc->PropertyRead(c.property, &got), 0u);
    });
    EXPECT_EQ(got, c.read) << std::hex << c.property;
  }
  uint32_t got = 0xDEAD;
  h.Do([&] {
    EXPECT_EQ(mc->PropertyWrite(0x9FF, 1), 0u);
    EXPECT_EQ(mc->PropertyRead(0x9FF, &got), 0u);
    EXPECT_EQ(mc->PropertyWrite(0x904, 0x0201), 0u);
  });
  EXPECT_EQ(got, 0xDEADu);
  EXPECT_EQ(mc->LogFlag(), 8u);
  EXPECT_EQ(mc->glimraSignalsFailed, 1u);
  // The requests behind 0x905-0x90B fail at once without rings.
  h.Do([&] {
    for (uint32_t p = 0x905; p <= 0x90B; ++p) EXPECT_EQ(mc->PropertyWrite(p, 1), 0u) << std::hex << p;
  });
  // The host's acceleration, 16.16 fixed point.
  h.Do([&] { EXPECT_EQ(mc->AccelerateSet(5, 0x18000, -0x8000, 0), 0u); });
  EXPECT_EQ(mc->HostAcceleration()[0], 1.5f);
  EXPECT_EQ(mc->HostAcceleration()[1], -0.5f);
}

TEST_F(MotionCaptureTest, RateRequestsMatchTheirReplyOnEitherTask) {
  // Before a set-up there is no writer: -1 at once.
  int r = 0;
  uint32_t rate = 200;
  h.Do([&] { r = mc->SetMotionDataRate(&rate); });
  EXPECT_EQ(r, -1);
  ASSERT_EQ(SetUp(0), uint32_t(kMcSetupOk));
  // The hub answers a set after two ticks, first with a stray reply.
  auto answer = [this](uint16_t extraSeq, int32_t status, uint32_t value) {
    return [=, this] {
      for (auto const& p : Received(kMcEndpointMotion)) {
        sMcPacket q{};
        ASSERT_EQ(McParsePacket(p.data(), uint32_t(p.size()), 7, &q), kMcOk);
        std::vector<uint8_t> reply(8, 0);
        McPut32(reply.data(), uint32_t(status));
        McPut32(reply.data() + 4, value);
        Send(kMcEndpointMotion, uint16_t(q.type | kMcReplyBit), uint16_t(q.sequence + extraSeq + 1), reply);
        if (extraSeq == 0) continue;
        Send(kMcEndpointMotion, uint16_t(q.type | kMcReplyBit), q.sequence, reply);
      }
    };
  };
  writes.Clear();
  Exchange([&] { r = mc->SetMotionDataRate(&rate); }, answer(1, 0, 0));
  EXPECT_EQ(r, 0);
  EXPECT_GE(mc->Motion().strayReplies, 1u);
  // The request rang the doorbell the host gave with bits 31-28 set
  // (0x2F0000010, value 1); each reply's interrupt was acknowledged with
  // 0x80 at 0x22B40098C.
  auto const rings = writes.Within(0x2F0000010ull, 4);
  ASSERT_FALSE(rings.empty());
  EXPECT_EQ(rings.front().value, 1u);
  auto const acks = writes.Within(0x22B40098Cull, 4);
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.front().value, 0x80u);
  // A get answered with a failure status wakes nobody: time-out, -1.
  Exchange([&] { r = mc->GetMotionDataRate(&rate); }, answer(1, 5, 0));
  EXPECT_EQ(r, -1);
  // Lost: -1 after a second (1000 ticks).
  int const waited = Exchange([&] { r = mc->GetMotionDataRate(&rate); }, [] {});
  EXPECT_EQ(r, -1);
  EXPECT_GE(waited, 999);
  EXPECT_LE(waited, 1002);
  // The command runs on the filter's task, which reads its own reply.
  uint32_t status = 9;
  rate = 0;
  Exchange([&] { status = mc->motionDataRateGet(&rate); }, answer(1, 0, 400));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(rate, 400u);
}

TEST_F(MotionCaptureTest, I2CExchangesMatchSequenceAndTypeAndRefuseLongWrites) {
  uint8_t data[4] = {};
  int r = 0;
  h.Do([&] { r = mc->SendI2CReadMsgToLUMBRE(0, 0, 0x33, 0x10, 2, data); });
  EXPECT_EQ(r, -1);  // no endpoint yet
  ASSERT_EQ(SetUp(1), uint32_t(kMcSetupOk));
  auto answer = [this](bool late, std::vector<uint8_t> bytes) {
    return [=, this] {
      for (auto const& p : Received(kMcEndpointControl)) {
        sMcPacket q{};
        ASSERT_EQ(McParsePacket(p.data(), uint32_t(p.size()), 7, &q), kMcOk);
        std::vector<uint8_t> reply(4, 0);
        reply.insert(reply.end(), bytes.begin(), bytes.end());
        Send(kMcEndpointControl, uint16_t(q.type | kMcReplyBit), uint16_t(late ? q.sequence - 1 : q.sequence), reply);
      }
    };
  };
  Exchange([&] { r = mc->SendI2CReadMsgToLUMBRE(0, 0, 0x33, 0x10, 2, data); }, answer(false, {0xAB, 0xCD}));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(data[0], 0xAB);
  EXPECT_EQ(data[1], 0xCD);
  // A reply carrying the previous sequence answers nothing: time-out.
  data[0] = 0;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  std::string const namedTimeout = std::string(mc->Name()) + " : Timeout waiting for LUMBRE response";
  int const readWait =
      Exchange([&] { r = mc->SendI2CReadMsgToLUMBRE(0, 0, 0x33, 0x10, 2, data); }, answer(true, {0x11, 0x22}));
  EXPECT_EQ(r, -1);
  EXPECT_GE(readWait, 4);  // a read waits 5 ticks
  EXPECT_LE(readWait, 7);
  EXPECT_NE(yomble::testing::Captured().find(namedTimeout), std::string::npos);
  EXPECT_EQ(data[0], 0);
  EXPECT_GE(mc->Control().strayReplies, 1u);
  // A reply shorter than the count asked for: -1, nothing copied.
  Exchange([&] { r = mc->SendI2CReadMsgToLUMBRE(0, 0, 0x33, 0x10, 4, data); }, answer(false, {0x11}));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(data[0], 0);
  // Writes: at most 128 bytes, nothing sent otherwise.
  std::vector<uint8_t> big(129, 7);
  Exchange([&] { r = mc->SendI2CWriteMsgToLUMBRE(0, 0, 0x33, 0x88, 129, big.data()); }, [] {});
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(Received(kMcEndpointControl).empty());
  Exchange([&] { r = mc->SendI2CWriteMsgToLUMBRE(0, 0, 0x33, 0x88, 128, big.data()); }, answer(false, {}));
  EXPECT_EQ(r, 0);
  // A write nobody answers: -1 after 1000 ticks.
  (void)Received(kMcEndpointControl);
  yomble::testing::Clear();
  int const writeWait = Exchange([&] { r = mc->SendI2CWriteMsgToLUMBRE(0, 0, 0x33, 0x88, 1, big.data()); }, [] {});
  EXPECT_EQ(r, -1);
  EXPECT_GE(writeWait, 999);
  EXPECT_LE(writeWait, 1002);
  // The write's time-out line carries no name, the read's does.
  EXPECT_NE(yomble::testing::Captured().find("Timeout waiting for LUMBRE response"), std::string::npos);
  EXPECT_EQ(yomble::testing::Captured().find(namedTimeout), std::string::npos);
}

TEST_F(MotionCaptureTest, ProjectorCommandsSignalsAndTheReset) {
  int r = 0;
  h.Do([&] { r = mc->SendGlimraSignalToHesker(1, 2, 3); });
  EXPECT_EQ(r, -1);  // not announced before any set-up
  ASSERT_EQ(SetUp(2), uint32_t(kMcSetupOk));
  auto answer = [this](int32_t status) {
    return [=, this] {
      for (auto const& p : Received(kMcEndpointGlimra)) {
        sMcPacket q{};
        ASSERT_EQ(McParsePacket(p.data(), uint32_t(p.size()), 7, &q), kMcOk);
        if (q.type == kMcTypeGlimraSignal) continue;
        std::vector<uint8_t> reply(28, 0);
        McPut32(reply.data(), uint32_t(status));
        Send(kMcEndpointGlimra, uint16_t(q.type | kMcReplyBit), q.sequence, reply);
      }
    };
  };
  Exchange([&] { r = mc->SendGlimraCmdToLUMBRE(0); }, answer(0));
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(mc->Glimra().proximitySubscribed);
  Exchange([&] { r = mc->SendGlimraCmdToLUMBRE(1); }, answer(int32_t(kMcGlimraNotSupported)));
  EXPECT_EQ(r, int32_t(kMcGlimraNotSupported));
  EXPECT_TRUE(mc->Glimra().proximitySubscribed);
  // Lost: 5 ms.
  Exchange([&] { r = mc->SendGlimraCmdToLUMBRE(2); }, [] {}, 20);
  EXPECT_EQ(r, -1);
  h.Do([&] { r = mc->SendGlimraCmdToLUMBRE(4); });
  EXPECT_EQ(r, -1);
  // The projector's start and stop are commands 0 and 1 (packet types 0x20
  // and 0x21), each returning the processor's answer. (The lost command is
  // read off the ring first.)
  (void)Received(kMcEndpointGlimra);
  auto commandOf = [this](std::function<int()> call, int32_t status) {
    std::vector<uint16_t> types;
    int result = 0;
    Exchange([&] { result = call(); },
             [&, status] {
               for (auto const& p : Received(kMcEndpointGlimra)) {
                 sMcPacket q{};
                 ASSERT_EQ(McParsePacket(p.data(), uint32_t(p.size()), 7, &q), kMcOk);
                 if (q.type == kMcTypeGlimraSignal) continue;
                 types.push_back(q.type);
                 std::vector<uint8_t> reply(28, 0);
                 McPut32(reply.data(), uint32_t(status));
                 Send(kMcEndpointGlimra, uint16_t(q.type | kMcReplyBit), q.sequence, reply);
               }
             });
    EXPECT_EQ(result, status);
    return types;
  };
  EXPECT_EQ(commandOf([&] { return mc->PresenceProjectorStart(); }, 0), (std::vector<uint16_t>{0x20}));
  EXPECT_EQ(commandOf([&] { return mc->PresenceProjectorStop(); }, 7), (std::vector<uint16_t>{0x21}));
  // The window message goes out without waiting.
  Received(kMcEndpointGlimra);
  h.Do([&] { r = mc->SendGlimraSignalToHesker(0x101, 2, 7); });
  EXPECT_EQ(r, 0);
  auto sent = Received(kMcEndpointGlimra);
  ASSERT_EQ(sent.size(), 1u);
  sMcPacket q{};
  ASSERT_EQ(McParsePacket(sent[0].data(), uint32_t(sent[0].size()), 7, &q), kMcOk);
  EXPECT_EQ(q.type, kMcTypeGlimraSignal);
  EXPECT_EQ(q.payload[10], 1);
  EXPECT_EQ(q.payload[11], 2);
  // A presence report with an unknown message type is stored as a report.
  std::vector<uint8_t> state(24, 0);
  state[8] = kHeskerPocket;
  state[14] = 2;
  Send(kMcEndpointGlimra, kMcTypeHeskerReport, 40, state);
  EXPECT_EQ(mc->LatestPresence().type, 0);
  EXPECT_EQ(mc->LatestPresence().flags, kHeskerPocket);
  // The reset removes every ring; the host announces them again.
  h.Do([&] { mc->LUMBRERingBufferReset(); });
  EXPECT_EQ(mc->Reader(2), nullptr);
  EXPECT_EQ(mc->Writer(2), nullptr);
  h.Do([&] { r = mc->SendGlimraSignalToHesker(1, 2, 3); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(SetUp(2), uint32_t(kMcSetupOk));
}

}  // namespace

namespace {

// The hub's model at the far end of all three endpoints on virtual time: a
// sample every 5 ms on line 103 for a second, every request answered by the
// model, then late and lost replies it is scripted to give.
TEST_F(MotionCaptureTest, TheHubModelsSamplesAndRepliesOnVirtualTime) {
  host::camera::MotionHubPeer peer(h.core);
  for (uint32_t e = 0; e < kMcEndpoints; ++e) {
    ASSERT_TRUE(peer.Endpoint(e, reinterpret_cast<uint8_t*>(Base(2 * e)), kRing,
                              reinterpret_cast<uint8_t*>(Base(2 * e + 1)), kRing));
    uint32_t r = 1;
    h.Do([&] { r = mc->LUMBRERingBufferSet(Base(2 * e), kRing, Base(2 * e + 1), kRing, kDoorbellGiven, 1, e); });
    ASSERT_EQ(r, uint32_t(kMcSetupOk)) << e;
  }
  h.Do([&] { mc->StartCapture(); });
  peer.Samples(5000);
  // The model runs once a tick (a millisecond).
  uint64_t nowUs = 0;
  auto run = [&](int ticks) {
    for (int t = 0; t < ticks; ++t) {
      peer.Run(nowUs);
      h.Tick(1);
      nowUs += 1000;
    }
  };
  run(1001);
  EXPECT_GE(peer.samplesSent, 199u);
  EXPECT_EQ(mc->Motion().receivedFrames, peer.samplesSent);
  EXPECT_EQ(mc->Motion().stats.packetErrStat, 0u);
  EXPECT_EQ(mc->Motion().stats.frameSkipped, 0u);
  EXPECT_EQ(mc->Motion().stats.minInterval, 5000.0f);
  EXPECT_EQ(mc->Motion().stats.maxInterval, 5000.0f);
  EXPECT_EQ(mc->NoMotionTimeouts(), 0u);
  sMotionDataMeta const* newest = nullptr;
  uint64_t index = 0;
  ASSERT_TRUE(service->GetLatestIndex(index));
  newest = service->GetRawMotionDataByIndex(index);
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->kind, 2u);
  EXPECT_EQ(newest->attitude.w, 1.0);
  EXPECT_FLOAT_EQ(newest->gravity.z, -9.81f);

  // Requests from another task, the model answering on its own poll.
  auto request = [&](std::function<int()> fn) {
    int r = 99;
    Exchange([&] { r = fn(); }, [&] {
      peer.Run(nowUs);
      nowUs += 1000;  // Exchange lets a tick pass after each
    });
    return r;
  };
  uint32_t rate = 400;
  EXPECT_EQ(request([&] { return mc->SetMotionDataRate(&rate); }), 0);
  EXPECT_EQ(peer.lastRateSet, 400u);
  rate = 0;
  EXPECT_EQ(request([&] { return mc->GetMotionDataRate(&rate); }), 0);
  EXPECT_EQ(rate, 400u);
  peer.ReadData({0x5A});
  uint8_t byte = 0;
  EXPECT_EQ(request([&] { return mc->SendI2CReadMsgToLUMBRE(0, 0, 0x33, 0x10, 1, &byte); }), 0);
  EXPECT_EQ(byte, 0x5A);
  uint8_t const written[2] = {1, 2};
  EXPECT_EQ(request([&] { return mc->SendI2CWriteMsgToLUMBRE(0, 0, 0x33, 0x88, 2, written); }), 0);
  EXPECT_EQ(peer.lastWrite, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(request([&] { return mc->SendGlimraCmdToLUMBRE(2); }), 0);
  EXPECT_TRUE(mc->Glimra().detectionSubscribed);
  // Late and lost replies answer nothing; a failure status comes back.
  peer.Script(host::camera::MotionHubPeer::Reply::kLate);
  EXPECT_EQ(request([&] { return mc->GetMotionDataRate(&rate); }), -1);
  peer.Script(host::camera::MotionHubPeer::Reply::kLost);
  EXPECT_EQ(request([&] { return mc->SendI2CReadMsgToLUMBRE(0, 0, 0x33, 0x10, 1, &byte); }), -1);
  peer.Script(host::camera::MotionHubPeer::Reply::kAnswer, 5);
  EXPECT_EQ(request([&] { return mc->SendI2CWriteMsgToLUMBRE(0, 0, 0x33, 0x88, 2, written); }), 5);
  // Samples went on meanwhile, still without a gap.
  EXPECT_EQ(mc->Motion().stats.frameSkipped, 0u);
  // The hub goes quiet: three seconds later one silence is counted.
  peer.Samples(0);
  run(3010);
  EXPECT_EQ(mc->NoMotionTimeouts(), 1u);
}

}  // namespace
