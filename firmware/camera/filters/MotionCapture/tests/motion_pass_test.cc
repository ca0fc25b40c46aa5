// The motion endpoint's pass over a ring the hub writes: samples in and
// out of sequence with their intervals, malformed packets dropped and
// counted, rate replies matched to the waiting request, pings answered
// only where a writer ring exists, and loop-back.
#include "camera/motion_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "yomble/rtxc/iop_ring_format.h"

namespace {

// Control area plus 8192 bytes. The backing vectors hold 64-bit words for alignment, so the sum
// has to be a multiple of 8.
constexpr uint64_t kRegion = iopring::kControlSize + 8192;

// Two rings, each seen from both ends. What hubWriter puts into in comes out at reader, the side
// under test; what a pass puts into writer comes out at hubReader. Each pair shares its state only
// through the common memory.
struct Rings {
  std::vector<uint64_t> in = std::vector<uint64_t>(kRegion / 8, 0), out = std::vector<uint64_t>(kRegion / 8, 0);
  // Members are initialised in order of declaration, so the vectors must stay above the ring
  // objects that take their data pointers.
  CIOPRingBuffer hubWriter{"hubW", nullptr, in.data(), kRegion, false, -1, 0, 0, 0, true, nullptr};
  CIOPRingBuffer reader{"IOPRingBufferReader", nullptr, in.data(), kRegion, true, -1, 0, 0, 0, false, nullptr};
  CIOPRingBuffer writer{"IOPRingBufferWriter", nullptr, out.data(), kRegion, false, -1, 0, 0, 0, true, nullptr};
  CIOPRingBuffer hubReader{"hubR", nullptr, out.data(), kRegion, true, -1, 0, 0, 0, false, nullptr};
  // trim sends fewer bytes than the header announces: a 94-byte payload makes 134 bytes, and a
  // trim of 20 puts only 114 in the ring. A failed assertion leaves just this helper, not the test
  // that called it.
  void Send(uint16_t type, uint16_t seq, std::vector<uint8_t> const& payload, int32_t trim = 0) {
    uint8_t p[kMcPacketMax];
    uint32_t const size = McBuildRequest(p, type, seq, kMcKindMessage, payload.data(), uint32_t(payload.size()));
    ASSERT_EQ(hubWriter.WriteMessage(p, uint32_t(int32_t(size) - trim), 0, 0), 0);
  }
  void Sample(uint16_t seq) {
    std::vector<uint8_t> s(94, 0);
    s[1] = 94;
    // The hub time is derived from the sequence, so sequence 11 must show up in its record as
    // 11000.
    McPut64(s.data() + 2, 1000u * seq);
    float const w = 1.0f;
    uint32_t bits;
    std::memcpy(&bits, &w, 4);
    // Offset 22 is the scalar part, the last of the four attitude floats that start at 10; the
    // other three stay zero.
    McPut32(s.data() + 22, bits);
    Send(kMcTypeMotionSample, seq, s);
  }
};

struct Sink {
  std::vector<sMotionDataMeta> records;
};
// The pass hands the context back untyped, so it must be the Sink given to McMotionPass. Records
// are copied so that they can be examined after the pass.
void Collect(void* c, sMotionDataMeta const& r) { static_cast<Sink*>(c)->records.push_back(r); }

// Converts between microseconds and the clock given to a pass: 5000 us are 30000 ticks.
constexpr uint32_t kTicksPerUs = 6;

TEST(MotionPass, SamplesAndTheirStatistics) {
  Rings r;
  sMcMotionEndpoint e;
  McInitMotionEndpoint(&e);
  Sink sink;
  uint64_t now = 6000000;
  // Passes 5 ms apart, then 2 ms (too close), then a lost sample.
  struct Step {
    uint16_t seq;
    uint32_t gapUs;
    uint32_t errors, skipped;
  } const steps[] = {{10, 0, 0, 0}, {11, 5000, 0, 0}, {12, 5000, 0, 0}, {13, 2000, 1, 0}, {15, 5000, 2, 1}};
  // Sequence 13 comes 2000 us after 12, which is already too close, and makes one error. 15 comes
  // in good time but skips 14, which makes the second error and the first skip. The first row's
  // gap is not judged.
  for (Step const& s : steps) {
    now += uint64_t(s.gapUs) * kTicksPerUs;
    r.Sample(s.seq);
    // One sample per pass, because the interval is taken from the pass's own time and not from the
    // time the hub wrote.
    EXPECT_EQ(McMotionPass(&r.reader, &r.writer, &e, now, kTicksPerUs, 0, Collect, &sink), 1u);
    EXPECT_EQ(e.stats.packetErrStat, s.errors) << s.seq;
    EXPECT_EQ(e.stats.frameSkipped, s.skipped) << s.seq;
  }
  ASSERT_EQ(sink.records.size(), 5u);
  // timeStamp is the pass's time in ticks, while sampleTime is the hub's own time, copied from the
  // sample.
  EXPECT_EQ(sink.records[1].timeStamp, 6000000u + 30000u);
  EXPECT_EQ(sink.records[1].sampleTime, 11000u);
  // The count is updated before the record is delivered, so the sample that reveals a gap already
  // includes it.
  EXPECT_EQ(sink.records[4].errorCount, 2u);
  EXPECT_EQ(sink.records[0].attitude.w, 1.0);
  EXPECT_EQ(e.receivedFrames, 5u);
  EXPECT_EQ(e.stats.maxInterval, 5000.0f);
  EXPECT_EQ(e.stats.minInterval, 2000.0f);
  // Several waiting messages in one pass.
  r.Sample(16);
  r.Sample(17);
  r.Sample(18);
  // A pass drains all that is waiting and returns the number of messages, three here.
  EXPECT_EQ(McMotionPass(&r.reader, &r.writer, &e, now + 30000, kTicksPerUs, 0, Collect, &sink), 3u);
  EXPECT_EQ(e.detectContinousFrame, 2u);
  // An empty ring ends the pass at once with 0.
  EXPECT_EQ(McMotionPass(&r.reader, &r.writer, &e, now + 60000, kTicksPerUs, 0, Collect, &sink), 0u);
}

TEST(MotionPass, MalformedPacketsAreDroppedAndCounted) {
  Rings r;
  sMcMotionEndpoint e;
  McInitMotionEndpoint(&e);
  Sink sink;
  std::vector<uint8_t> shortSample(40, 0);
  shortSample[1] = 40;
  r.Send(kMcTypeMotionSample, 1, shortSample);         // shorter than a sample's fields
  std::vector<uint8_t> lying(60, 0);
  lying[1] = 94;
  r.Send(kMcTypeMotionSample, 2, lying);               // length byte beyond what arrived
  r.Send(kMcTypeMotionSample, 3, std::vector<uint8_t>(94, 0), 20);  // header claims more than the packet
  r.Send(0x84, 4, {0, 0});                              // a rate reply without its status
  r.Send(0x77, 5, {});                                  // unknown type
  uint8_t tiny[8] = {};
  // Written straight to the ring, because Send would put a complete header in front.
  ASSERT_EQ(r.hubWriter.WriteMessage(tiny, sizeof tiny, 0, 0), 0);  // no header at all
  // The return value counts messages read, dropped ones included. Five are too short in some way
  // and one has an unknown type, and all six enter packetErrStat.
  EXPECT_EQ(McMotionPass(&r.reader, &r.writer, &e, 1, kTicksPerUs, 0, Collect, &sink), 6u);
  EXPECT_TRUE(sink.records.empty());
  EXPECT_EQ(e.shortPackets, 5u);
  EXPECT_EQ(e.unknownPackets, 1u);
  EXPECT_EQ(e.stats.packetErrStat, 6u);
  // The endpoint still works.
  r.Sample(9);
  EXPECT_EQ(McMotionPass(&r.reader, &r.writer, &e, 2, kTicksPerUs, 0, Collect, &sink), 1u);
  EXPECT_EQ(sink.records.size(), 1u);
}

TEST(MotionPass, RateRepliesMatchTheWaitingRequest) {
  Rings r;
  sMcMotionEndpoint e;
  McInitMotionEndpoint(&e);
  // The pending request is set by hand; the pass only needs its type, sequence and waiting flag to
  // match replies.
  e.rateGet = {kMcTypeRateGet, 41, true};
  r.Send(0x8A, 40, {0, 0, 0, 0, 100, 0, 0, 0});  // late reply to the previous request
  r.Send(0x84, 41, {0, 0, 0, 0});                // a set reply nobody waits for
  EXPECT_EQ(McMotionPass(&r.reader, &r.writer, &e, 1, kTicksPerUs, 0, nullptr, nullptr), 2u);
  EXPECT_FALSE(e.rateGetDone);
  EXPECT_EQ(e.strayReplies, 2u);
  // Sequence and type match here, but the status is 1. The reply is counted as stray and the
  // request keeps waiting, which lets the next one, with rate 200, complete it in the same pass.
  r.Send(0x8A, 41, {1, 0, 0, 0, 100, 0, 0, 0});  // failed: nobody woken
  r.Send(0x8A, 41, {0, 0, 0, 0, 200, 0, 0, 0});
  McMotionPass(&r.reader, &r.writer, &e, 2, kTicksPerUs, 0, nullptr, nullptr);
  EXPECT_TRUE(e.rateGetDone);
  EXPECT_EQ(e.rate, 200u);
  EXPECT_EQ(e.strayReplies, 3u);
  EXPECT_FALSE(e.rateGet.waiting);
}

TEST(MotionPass, PingsAndLoopBack) {
  Rings r;
  sMcMotionEndpoint e;
  McInitMotionEndpoint(&e);
  r.Send(kMcTypePing, 7, {1, 2, 3});
  // Ping 7 is consumed without an answer. That the first reply read below has sequence 8 shows it
  // was not kept for later.
  McMotionPass(&r.reader, nullptr, &e, 1, kTicksPerUs, 0, nullptr, nullptr);  // no writer: unanswered
  r.Send(kMcTypePing, 8, {1, 2, 3});
  McMotionPass(&r.reader, &r.writer, &e, 1, kTicksPerUs, 0xABCD, nullptr, nullptr);
  uint8_t got[kMcPacketMax];
  // length goes in as the buffer's capacity and comes out as the message's size, so it has to be
  // set again before every read.
  uint32_t length = sizeof got;
  ASSERT_EQ(r.hubReader.ReadMessage(got, &length, false, nullptr, nullptr, nullptr), 0);
  sMcPacket p{};
  ASSERT_EQ(McParsePacket(got, length, 7, &p), kMcOk);
  EXPECT_EQ(p.type, 0x80);
  EXPECT_EQ(p.sequence, 8);
  EXPECT_EQ(p.kind, kMcKindPingReply);
  EXPECT_EQ(McGet64(got + 26), 0xABCDu);
  length = sizeof got;
  EXPECT_NE(r.hubReader.ReadMessage(got, &length, false, nullptr, nullptr, nullptr), 0);  // only the one
  e.loopBack = true;
  r.Sample(1);
  // With loop-back on, the received packet itself goes out through the writer ring, its type
  // unchanged. The sample callback may be null even though a sample arrives.
  McMotionPass(&r.reader, &r.writer, &e, 1, kTicksPerUs, 0, nullptr, nullptr);
  length = sizeof got;
  ASSERT_EQ(r.hubReader.ReadMessage(got, &length, false, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(McParsePacket(got, length, 7, &p), kMcOk);
  EXPECT_EQ(p.type, kMcTypeMotionSample);
}

TEST(ControlPass, I2CRepliesMatchedBySequenceAndType) {
  Rings r;
  sMcControlEndpoint e{};
  e.read = {kMcTypeI2CRead, 12, true};
  // The number of bytes asked for limits what a reply may copy into readData.
  e.readCount = 2;
  r.Send(0xA0, 11, {0, 0, 0, 0, 9, 9});    // a late reply to the previous read
  r.Send(0xA1, 12, {0, 0, 0, 0});          // a write reply nobody waits for
  // This one has the right type and sequence, yet its length is checked first, so it counts as
  // short and the read goes on waiting for the full reply sent below.
  r.Send(0xA0, 12, {0, 0});                // no status: dropped
  r.Send(0x99, 12, {0, 0, 0, 0});          // unknown
  EXPECT_EQ(McControlPass(&r.reader, &r.writer, &e, 0), 4u);
  EXPECT_FALSE(e.readDone);
  EXPECT_EQ(e.strayReplies, 2u);
  EXPECT_EQ(e.shortPackets, 1u);
  EXPECT_EQ(e.unknownPackets, 1u);
  r.Send(0xA0, 12, {0, 0, 0, 0, 0x42, 0x43, 0x44});  // longer than asked: cut to 2
  McControlPass(&r.reader, &r.writer, &e, 0);
  ASSERT_TRUE(e.readDone);
  EXPECT_EQ(e.readStatus, 0);
  EXPECT_EQ(e.readData[0], 0x42);
  EXPECT_EQ(e.readData[1], 0x43);
  EXPECT_EQ(e.readData[2], 0);
  // A reply shorter than asked reports -1; a write's status comes back.
  e = {};
  e.read = {kMcTypeI2CRead, 13, true};
  e.readCount = 4;
  e.write = {kMcTypeI2CWrite, 14, true};
  r.Send(0xA0, 13, {0, 0, 0, 0, 1});
  // A failed write still completes its request and hands over status 3, unlike a failed rate
  // reply, which leaves its request waiting.
  r.Send(0xA1, 14, {3, 0, 0, 0});
  McControlPass(&r.reader, &r.writer, &e, 0);
  EXPECT_EQ(e.readStatus, -1);
  EXPECT_TRUE(e.writeDone);
  EXPECT_EQ(e.writeStatus, 3);
}

struct Presence {
  std::vector<sHeskerState> states;
};
// The context must be the Presence passed to McGlimraPass; the state is copied for use after the
// pass.
void Keep(void* c, sHeskerState const& s) { static_cast<Presence*>(c)->states.push_back(s); }

TEST(GlimraPass, SubscriptionsAndPresence) {
  Rings r;
  sMcGlimraEndpoint e{};
  Presence got;
  // A report is the bare 24-byte state with its type at byte 14. In a command reply the same state
  // follows a four-byte status, which moves the type to 18.
  std::vector<uint8_t> report(24, 0);
  report[14] = 2;  // not a known message type: stored as 0
  r.Send(0xEA, 1, report);
  r.Send(kMcTypeHeskerReport, 2, std::vector<uint8_t>(10, 0));  // short
  e.command = {0x20, 5, true};
  r.Send(0xA0, 4, {0, 0, 0, 0});  // stray
  r.Send(0xA0, 5, {0xBC, 0x02, 0x00, 0xE0});  // not supported: the subscription stays
  // One pass takes a corrected report, a short one, a stray reply and the real answer. Only the
  // first yields a state, so Keep runs once.
  EXPECT_EQ(McGlimraPass(&r.reader, &r.writer, &e, 0, Keep, &got), 4u);
  ASSERT_EQ(got.states.size(), 1u);
  EXPECT_EQ(got.states[0].type, 0);
  EXPECT_EQ(e.correctedTypes, 1u);
  EXPECT_EQ(e.shortPackets, 1u);
  EXPECT_EQ(e.strayReplies, 1u);
  // A refusal still completes the command: the waiting side gets the status, and only the
  // subscription flag stays as it was.
  EXPECT_TRUE(e.commandDone);
  EXPECT_EQ(e.status, kMcGlimraNotSupported);
  EXPECT_FALSE(e.proximitySubscribed);
  e.command = {0x20, 6, true};
  r.Send(0xA0, 6, {0, 0, 0, 0});
  McGlimraPass(&r.reader, &r.writer, &e, 0, Keep, &got);
  EXPECT_TRUE(e.proximitySubscribed);
  // Detection mode: its state carries type 1 whatever the hub wrote.
  e.command = {0x22, 7, true};
  std::vector<uint8_t> reply(28, 0);
  reply[4 + 14] = 0;
  r.Send(0xA2, 7, reply);
  McGlimraPass(&r.reader, &r.writer, &e, 0, Keep, &got);
  std::vector<uint8_t> shortReply(8, 0);
  e.command = {0x22, 8, true};
  // A status of 0 calls for 28 bytes and only 8 came, so the reply is dropped before it can touch
  // anything: the subscription stays on and no third state is delivered.
  r.Send(0xA2, 8, shortReply);  // status 0 without its state: short
  McGlimraPass(&r.reader, &r.writer, &e, 0, Keep, &got);
  EXPECT_TRUE(e.detectionSubscribed);
  ASSERT_EQ(got.states.size(), 2u);
  EXPECT_EQ(got.states[1].type, 1);
  EXPECT_EQ(e.shortPackets, 2u);
  e.command = {0x23, 9, true};
  // The reply to this command needs no more than its status, and success clears the flag set by
  // the detection reply above.
  r.Send(0xA3, 9, {0, 0, 0, 0});
  McGlimraPass(&r.reader, &r.writer, &e, 0, Keep, &got);
  EXPECT_FALSE(e.detectionSubscribed);
}

// The passes' lines by the filter's debug level: errors from 10, warnings
// from 20, the projector's failures from 40; a lost sample is always told;
// log flag bit 1 prints every sample's header.
TEST(MotionPass, TheLinesThePassesPrint) {
  yomble::testing::CaptureLogger();
  using yomble::testing::Captured;
  auto logged = [](char const* t) { return Captured().find(t) != std::string::npos; };
  // The levels include each threshold and a value below it, so every message is checked both
  // printed and held back.
  for (int level : {0, 10, 20, 30, 40}) {
    yomble::testing::Clear();
    Rings r;
    sMcMotionEndpoint m;
    McInitMotionEndpoint(&m);
    m.dbgLevel = level;
    // The value 2 is bit 1 alone. It prints the sample headers at every level, including 0,
    // independently of dbgLevel.
    m.logFlag = 2;
    r.Send(0x77, 1, {});
    r.Sample(1);
    r.Sample(3);  // one lost
    r.Send(kMcTypePing, 4, {1});
    McMotionPass(&r.reader, &r.writer, &m, 1, kTicksPerUs, 0, nullptr, nullptr);
    EXPECT_EQ(logged("Got an unknown Motion packet here type: 119\n"), level >= 10) << level;
    EXPECT_TRUE(logged("Lost one sample here\n")) << level;
    EXPECT_EQ(logged("MC: Drop Frame : (1  3)\n"), level >= 10) << level;
    EXPECT_EQ(logged("CMotionCaptureLUMBRE::ProcessMotionData version:7 motionData_sequencNum:3   reportSequence: 1 \n"),
              level >= 10)
        << level;
    EXPECT_EQ(logged("End of CMotionCaptureLUMBRE debug! \n"), level >= 10) << level;
    // 134 is the 40-byte header plus the 94-byte sample.
    EXPECT_TRUE(logged("LUMBRE === Received a LUMBRE V2 134 byte Type(200) Packet with Sequence(3) here === \n")) << level;
    EXPECT_TRUE(logged("Current Packet Size is 94\n")) << level;
    EXPECT_EQ(logged("LUMBRE Ping Cmd for Loopback, Expected only for LUMBRE Testing"), level >= 20) << level;

    Rings c;
    sMcControlEndpoint ce{};
    ce.dbgLevel = level;
    c.Send(0x99, 1, {0, 0, 0, 0});
    McControlPass(&c.reader, &c.writer, &ce, 0);
    EXPECT_EQ(logged("Got an unknown Control packet here type: 153\n"), level >= 10) << level;

    Rings g;
    sMcGlimraEndpoint ge{};
    ge.dbgLevel = level;
    std::vector<uint8_t> report(24, 0);
    report[14] = 2;
    g.Send(kMcTypeHeskerReport, 1, report);
    g.Send(0x55, 2, {});  // a type nobody knows
    g.Send(0x56, 4, {});  // a gap in the hub's sequence
    // The endpoint holds one pending command, so the two replies need separate passes: 0x21 must
    // be answered before 0x22 takes its place.
    ge.command = {0x21, 5, true};
    g.Send(0xA1, 5, {3, 0, 0, 0});  // the unsubscription failed
    McGlimraPass(&g.reader, &g.writer, &ge, 0, nullptr, nullptr);
    ge.command = {0x22, 6, true};
    g.Send(0xA2, 6, std::vector<uint8_t>(28, 0));  // its state of type 0
    McGlimraPass(&g.reader, &g.writer, &ge, 0, nullptr, nullptr);
    EXPECT_EQ(logged("Unrecognized Hesker message type\n"), level >= 10) << level;
    EXPECT_EQ(logged("LUMBRE Glimra: discontinuous packet from LUMBRE"), level >= 20) << level;
    EXPECT_EQ(logged("LUMBRE Rec an unknown Glimra packet here type: 85\n"), level >= 40) << level;
    EXPECT_EQ(logged("LUMBRE Unsub. Proximity Fail 3\n"), level >= 40) << level << Captured();
    EXPECT_EQ(logged("LUMBRE: expect message type to be DETECTION_MODE (1)\n"), level >= 10) << level;
  }
}

// Log flag bit 1 prints every sample's detail: both attitudes scalar
// first, gravity, its time on both clocks through the last
// clock-synchronisation pair (or that there is none), acceleration, and
// the bias and rotation only for samples long enough to carry them.
TEST(MotionPass, LogFlagBitOnePrintsEachSampleInDetail) {
  yomble::testing::CaptureLogger();
  using yomble::testing::Captured;
  auto logged = [](char const* t) { return Captured().find(t) != std::string::npos; };
  auto putF = [](uint8_t* at, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    McPut32(at, bits);
  };
  struct Case {
    // 81 and 82 lie on either side of the acceleration group's end, and 94 adds the rotation. The
    // last case repeats 94 without the flag, when none of the lines may appear.
    uint8_t length;
    bool pair, flag;
  } const cases[] = {{94, true, true}, {81, false, true}, {82, false, true}, {94, false, false}};
  for (Case const& c : cases) {
    yomble::testing::Clear();
    Rings r;
    sMcMotionEndpoint e;
    McInitMotionEndpoint(&e);
    e.logFlag = c.flag ? 2 : 0;
    if (c.pair) {
      // Index 0 marks a pair as present; without it, the value left by McInitMotionEndpoint means
      // that no pair has come yet.
      e.clockPair = 0;
      e.pairIspTimeCode = 1000000u * kTicksPerUs;  // 1000 ms of the ISP clock
      e.pairHubUs = 500000;                         // 500 ms of the hub's
    }
    std::vector<uint8_t> s(c.length, 0);
    s[1] = c.length;
    // With the pair 0.5 s hub to 1.0 s ISP, a sample at 2.0 s on the hub's clock is 2.0 - 0.5 +
    // 1.0 = 2.5 s on the ISP's. The pass runs at 3.0 s, so the delay is 500 ms.
    McPut64(s.data() + 2, 2000000);  // 2 s on the hub's clock
    // Given as x, y, z, w, the order in the sample; the expected lines print w first. All values
    // are exact in binary, so the printed decimals are exact as well.
    float const attitude[] = {0.5f, 0.25f, 0.125f, 1.0f}, predicted[] = {0.0f, 0.0f, 0.5f, 0.75f};
    for (int k = 0; k < 4; ++k) {
      putF(s.data() + 10 + 4 * k, attitude[k]);
      putF(s.data() + 26 + 4 * k, predicted[k]);
    }
    putF(s.data() + 50, -1.0f);
    // The buffer is only as long as the sample, so later fields may be written only when the
    // length covers them.
    if (c.length >= 82) {
      s[57] = 1;
      McPut64(s.data() + 58, 123456789);
      for (int k = 0; k < 3; ++k) putF(s.data() + 66 + 4 * k, 0.5f * float(k + 1));
      putF(s.data() + 78, 0.25f);
    }
    if (c.length >= 94)
      for (int k = 0; k < 3; ++k) putF(s.data() + 82 + 4 * k, float(k + 1));
    r.Send(kMcTypeMotionSample, 1, s);
    McMotionPass(&r.reader, &r.writer, &e, 3000000u * kTicksPerUs, kTicksPerUs, 0, nullptr, nullptr);
    std::string const at = std::to_string(c.length);
    EXPECT_EQ(logged("Attitude   ( 1.00000000 0.50000000 0.25000000 0.12500000 )\n"), c.flag) << at;
    EXPECT_EQ(logged("Predicted Attitude   ( 0.75000000 0.00000000 0.00000000 0.50000000 )\n"), c.flag) << at;
    EXPECT_EQ(logged("Gravity    ( 0.00000000 0.00000000 -1.00000000       )\n"), c.flag) << at;
    EXPECT_EQ(logged("Sync Clock ISP 1000.000000 LUMBRE 500.000000 ms\n"), c.flag && c.pair) << at;
    EXPECT_EQ(logged("Sample Time in LUMBRE Clock 2.000000 sec, in ISP Clock 2.500000 sec, now 3.000000, Delay by ISP "
                     "500.000000 ms\n"),
              c.flag && c.pair)
        << at;
    EXPECT_EQ(logged("No Clock Sync Info between ISP and LUMBRE yet\n"), c.flag && !c.pair) << at;
    // A sample below 82 bytes still gets its acceleration lines, filled with zeros, whereas the
    // bias and rotation lines are left out altogether.
    bool const long82 = c.length >= 82, long94 = c.length >= 94;
    EXPECT_EQ(logged(long82 ? "Acceleration TS 123456789.000000 ns Flag 1\n" : "Acceleration TS 0.000000 ns Flag 0\n"),
              c.flag)
        << at;
    EXPECT_EQ(logged(long82 ? "Acceleration    ( 0.50000000 1.00000000 1.50000000       )\n"
                            : "Acceleration    ( 0.00000000 0.00000000 0.00000000       )\n"),
              c.flag)
        << at;
    EXPECT_EQ(logged("Bias is 0.250000\n"), c.flag && long82) << at;
    EXPECT_EQ(logged("Rotaion is 1.000000, 2.000000, 3.000000\n"), c.flag && long94) << at;
  }
}

// A lost sample dumps, from debug level 10, the reader's and the writer's
// state before the pass read, after it read the lost sample and after the
// pass before.
TEST(MotionPass, ALostSampleDumpsTheRingsState) {
  yomble::testing::CaptureLogger();
  using yomble::testing::Captured;
  // Rebuilds the expected text of one state, the reader's two lines first and then the writer's,
  // so every array passed in must keep that order.
  auto dump = [](char const* title, ringbufferInfo const* rings) {
    std::string t = title;
    char line[96] = {};
    for (int k = 0; k < 2; ++k) {
      std::snprintf(line, sizeof line, "count (0x%x 0x%x 0x%x)\n", rings[k].msgRead, rings[k].msgWritten,
                    rings[k].interrupts);
      t += line;
      std::snprintf(line, sizeof line, "Read rdptr is 0x%x and wrptr is 0x%x\n", rings[k].rdPtr, rings[k].wrPtr);
      t += line;
    }
    return t;
  };
  for (int level : {0, 10}) {
    yomble::testing::Clear();
    Rings r;
    sMcMotionEndpoint e;
    McInitMotionEndpoint(&e);
    e.dbgLevel = level;
    r.Sample(1);
    r.Sample(2);
    McMotionPass(&r.reader, &r.writer, &e, 1, kTicksPerUs, 0, nullptr, nullptr);
    ringbufferInfo lastPass[2] = {}, before[2] = {}, after[2] = {};
    // Taken before the hub writes again, so it equals the state at the end of the pass that just
    // ran.
    r.reader.DebugInfo(&lastPass[0]);
    r.writer.DebugInfo(&lastPass[1]);
    r.Sample(4);  // one lost
    // The hub's write has moved the write pointer but the pass has not read yet, which is the
    // state the first dump must show.
    r.reader.DebugInfo(&before[0]);
    r.writer.DebugInfo(&before[1]);
    McMotionPass(&r.reader, &r.writer, &e, 2, kTicksPerUs, 0, nullptr, nullptr);
    r.reader.DebugInfo(&after[0]);
    r.writer.DebugInfo(&after[1]);
    // Were the states equal, a dump that mixed them up would go unnoticed.
    ASSERT_NE(before[0].wrPtr, lastPass[0].rdPtr);  // the three states differ
    ASSERT_NE(after[0].msgRead, before[0].msgRead);
    // One joined string, so the search also proves the order of the three dumps and that nothing
    // is printed between them or before the attitude line.
    std::string const expected = dump("Read/Write buffer debug info before read : \n", before) +
                                 dump("Read/Write buffer debug info after read : \n", after) +
                                 dump("Read/Write buffer debug info after last process : \n", lastPass) +
                                 "Current: Attitude";
    EXPECT_EQ(Captured().find(expected) != std::string::npos, level >= 10) << level << Captured();
    // Looks for the shared title alone, so that at level 0 not even part of a dump can slip
    // through.
    EXPECT_EQ(Captured().find("Read/Write buffer debug info") != std::string::npos, level >= 10) << level;
  }
}

}  // namespace
