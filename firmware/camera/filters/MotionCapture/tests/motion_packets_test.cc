// The sensor hub's packets: both ring versions parsed alike, sizes and
// checksums refused with their status, the motion record's field sets by
// sample length, the request layouts, reply matching by sequence and type,
// and the motion statistics (sequence wraps, intervals).
#include "camera/motion_packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "target/crc16.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bits rather than converting the value, so McPut32 can store a float at an offset that
// need not be aligned. No bounds are checked: the buffer must already hold at + 4 bytes.
void PutF(Bytes& b, size_t at, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  McPut32(b.data() + at, u);
}

// A motion sample of `length` bytes: attitude (x, y, z, w) = (0.1, 0.2,
// 0.3, 0.9), predicted = twice that, gravity (0, 0, -9.8), acceleration
// (1, 2, 3), flag 1, bias 0.5, rotation (4, 5, 6), bytes 0 and 54 marked.
Bytes Sample(uint32_t length) {
  // The buffer starts with at least 94 bytes so that the writes at fixed offsets below stay inside
  // it even for a 53-byte sample; the resize at the end then cuts it to the length asked for.
  Bytes s(length < 94 ? 94 : length, 0);
  s[0] = 0x11;
  // The sample states its own length in one byte, so a helper call above 255 would wrap; the
  // longest used here is 120.
  s[1] = uint8_t(length);
  McPut64(s.data() + 2, 123456789);
  float const q[4] = {0.1f, 0.2f, 0.3f, 0.9f};
  for (int i = 0; i < 4; ++i) PutF(s, 10 + 4 * i, q[i]);
  for (int i = 0; i < 4; ++i) PutF(s, 26 + 4 * i, 2 * q[i]);
  PutF(s, 50, -9.8f);
  // Each threshold is the end of a field group: rotation fills bytes 82 to 93 and so needs 94,
  // while the acceleration group ends with the bias at 78 to 81 and needs 82.
  if (length >= 94) {
    PutF(s, 82, 4);
    PutF(s, 86, 5);
    PutF(s, 90, 6);
  }
  if (length >= 82) {
    s[54] = 0x54;
    s[57] = 1;
    PutF(s, 66, 1);
    PutF(s, 70, 2);
    PutF(s, 74, 3);
    PutF(s, 78, 0.5f);
  }
  s.resize(length);
  return s;
}

// The buffer is sized exactly for header plus payload, since McBuildRequest writes through a bare
// pointer and cannot grow it.
Bytes V7(uint16_t type, uint16_t seq, Bytes const& payload) {
  Bytes p(kMcV7Header + payload.size());
  McBuildRequest(p.data(), type, seq, kMcKindMessage, payload.data(), uint32_t(payload.size()));
  return p;
}

// Type and sequence are single bytes here, at 3 and 7, so a sequence restarts after 255.
Bytes V6(uint8_t type, uint8_t seq, Bytes const& payload) {
  Bytes p(kMcV6Header, 0);
  p[3] = type;
  p[7] = seq;
  p.reserve(p.size() + payload.size() + 2);
  p.insert(p.end(), payload.begin(), payload.end());
  // The checksum covers header and payload and must be taken before its own two bytes are
  // appended, low byte first; taken later, p.size() would include part of it.
  uint16_t const crc = crc16_modbus(p.data(), p.size());
  p.push_back(uint8_t(crc));
  p.push_back(uint8_t(crc >> 8));
  return p;
}

TEST(MotionPackets, ChecksumIsModbus) {
  uint8_t const check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16_modbus(check, sizeof check), 0x4B37);
}

TEST(MotionPackets, BothVersionsParseASampleAlike) {
  Bytes const s = Sample(94);
  // 513 is 0x0201, so a parser that read just one byte of the version 7 sequence would give 1 or 2
  // and fail below.
  Bytes const v7 = V7(kMcTypeMotionSample, 513, s), v6 = V6(200, 7, s);
  sMcPacket a{}, b{};
  ASSERT_EQ(McParsePacket(v7.data(), uint32_t(v7.size()), 7, &a), kMcOk);
  ASSERT_EQ(McParsePacket(v6.data(), uint32_t(v6.size()), 6, &b), kMcOk);
  EXPECT_EQ(a.type, 200);
  EXPECT_EQ(b.type, 200);
  EXPECT_EQ(a.sequence, 513);
  EXPECT_EQ(b.sequence, 7);
  ASSERT_EQ(a.payloadLength, 94u);
  ASSERT_EQ(b.payloadLength, 94u);
  sMotionDataMeta ra{}, rb{};
  ASSERT_EQ(McBuildMotionRecord(a.payload, a.payloadLength, 600, 2, &ra), kMcOk);
  ASSERT_EQ(McBuildMotionRecord(b.payload, b.payloadLength, 600, 2, &rb), kMcOk);
  // The byte comparison takes in every field at once, and any padding too. Both records start from
  // {} and get the same time and kind, so a difference can come only from the two payloads.
  EXPECT_EQ(std::memcmp(&ra, &rb, sizeof ra), 0);
  EXPECT_EQ(ra.timeStamp, 600u);
  EXPECT_EQ(ra.sampleTime, 123456789u);
  EXPECT_EQ(ra.kind, 2u);
  EXPECT_FLOAT_EQ(float(ra.attitude.w), 0.9f);  // scalar first
  EXPECT_FLOAT_EQ(float(ra.attitude.x), 0.1f);
  EXPECT_FLOAT_EQ(float(ra.predicted.z), 0.6f);
  EXPECT_FLOAT_EQ(ra.gravity.z, -9.8f);
}

TEST(MotionPackets, MalformedPacketsAreRefused) {
  Bytes const good7 = V7(kMcTypeMotionSample, 1, Sample(94));
  Bytes overstated = good7;
  McPut32(overstated.data() + 16, 95);  // one byte more than the packet holds
  Bytes huge = good7;
  // The header is 40 bytes, so adding it to 0xFFFFFFF0 in 32 bits gives 24, less than the 134
  // bytes present. A length check done with such a sum would accept the packet.
  McPut32(huge.data() + 16, 0xFFFFFFF0u);
  Bytes badCrc = V6(200, 1, Sample(94));
  // The bit is flipped after V6 has appended the checksum, which therefore no longer fits the
  // bytes; a CRC detects any single flipped bit.
  badCrc[20] ^= 1;
  Bytes const good6 = V6(200, 1, Sample(94));
  struct Case {
    char const* what;
    Bytes packet;
    uint32_t size;  // 0: the packet's own
    uint32_t version;
    int status;
  } const cases[] = {
      {"v7 good", good7, 0, 7, kMcOk},
      {"v7 header only", good7, kMcV7Header - 1, 7, kMcShort},
      {"v7 empty", good7, 1, 7, kMcShort},
      {"v7 payload overstated", overstated, 0, 7, kMcShort},
      {"v7 payload length wraps", huge, 0, 7, kMcShort},
      {"unknown version read as 7", good7, 0, 5, kMcOk},
      {"v6 good", good6, 0, 6, kMcOk},
      {"v6 bad checksum", badCrc, 0, 6, kMcBadChecksum},
      {"v6 truncated", good6, kMcV6Header + kMcV6Crc - 1, 6, kMcShort},
      {"v6 cut short (checksum misses)", good6, 50, 6, kMcBadChecksum},
  };
  for (Case const& c : cases) {
    sMcPacket p{};
    uint32_t const size = c.size ? c.size : uint32_t(c.packet.size());
    EXPECT_EQ(McParsePacket(c.packet.data(), size, c.version, &p), c.status) << c.what;
    if (c.status == kMcOk) {
      // An accepted payload is a pointer into the caller's packet and must end within the size
      // passed in. It is checked only on kMcOk, as a refused packet has no payload to look at.
      EXPECT_LE(p.payload + p.payloadLength, c.packet.data() + size) << c.what;
    }
  }
}

TEST(MotionPackets, RecordFieldsFollowTheSampleLength) {
  // The lengths sit on both sides of each boundary, 81 and 82 for the acceleration group, 93 and
  // 94 for the rotation. 54 is the shortest accepted, and 120 shows that extra bytes do no harm.
  struct Case {
    uint32_t length;
    bool acceleration, rotation;
  } const cases[] = {{54, false, false}, {81, false, false}, {82, true, false}, {93, true, false},
                     {94, true, true},   {120, true, true}};
  for (Case const& c : cases) {
    Bytes const s = Sample(c.length);
    sMotionDataMeta r;
    // The record starts as garbage, so a field that the sample is too short to carry must be
    // actively set to zero; one merely skipped would still show 0xA5 bytes.
    std::memset(&r, 0xA5, sizeof r);
    ASSERT_EQ(McBuildMotionRecord(s.data(), c.length, 1, 2, &r), kMcOk) << c.length;
    EXPECT_EQ(r.sampleByte0, 0x11);
    EXPECT_EQ(r.acceleration.y, c.acceleration ? 2.0f : 0.0f) << c.length;
    EXPECT_EQ(r.accelerationFlag, c.acceleration ? 1 : 0) << c.length;
    EXPECT_EQ(r.bias, c.acceleration ? 0.5f : 0.0f) << c.length;
    EXPECT_EQ(r.sampleByte54, c.acceleration ? 0x54 : 0) << c.length;
    EXPECT_EQ(r.rotation.z, c.rotation ? 6.0f : 0.0f) << c.length;
    // The builder leaves the count at zero; the running total comes from the endpoint's statistics
    // when a pass delivers the record.
    EXPECT_EQ(r.errorCount, 0u);
  }
  // Form 0: the first 64 bytes as received.
  Bytes const s = Sample(94);
  sMotionDataMeta r{};
  ASSERT_EQ(McBuildMotionRecord(s.data(), 94, 9, 0, &r), kMcOk);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(std::memcmp(r.raw, s.data(), 64), 0);
  // Too short for its fields, or a length byte beyond what arrived.
  Bytes lying = Sample(60);
  lying[1] = 94;
  EXPECT_EQ(McBuildMotionRecord(lying.data(), 60, 9, 2, &r), kMcShort);
  // 53 is one below the minimum: the last gravity component occupies bytes 50 to 53, so a sample
  // needs 54.
  Bytes const tiny = Sample(53);
  EXPECT_EQ(McBuildMotionRecord(tiny.data(), 53, 9, 2, &r), kMcShort);
}

TEST(MotionPackets, PayloadMinimumsByEndpointAndType) {
  // Both arrays are a four-byte status, zero and non-zero. The minimum for type 0xA2 depends on
  // it: 4 status bytes plus a 24-byte state make 28 on success, while a failure needs the status
  // alone. An endpoint that is not known asks for 0.
  uint8_t ok[4] = {0, 0, 0, 0}, failed[4] = {1, 0, 0, 0};
  struct Case {
    uint32_t endpoint;
    uint16_t type;
    uint8_t const* payload;
    uint32_t length;
    uint32_t minimum;
  } const cases[] = {
      {kMcEndpointMotion, 200, ok, 4, kMcSampleMinimum},
      {kMcEndpointMotion, 0x84, ok, 4, 4},
      {kMcEndpointMotion, 0x8A, ok, 4, 8},
      {kMcEndpointMotion, kMcTypePing, ok, 0, 0},
      {kMcEndpointControl, 0xA0, ok, 4, 4},
      {kMcEndpointControl, 0xA1, ok, 4, 4},
      {kMcEndpointGlimra, 0xA2, ok, 4, 28},  // status 0 carries a presence state
      {kMcEndpointGlimra, 0xA2, failed, 4, 4},
      {kMcEndpointGlimra, 0xA2, ok, 2, 4},  // too short even for its status
      {kMcEndpointGlimra, 0xA0, ok, 4, 4},
      {kMcEndpointGlimra, 0xEA, ok, 4, 24},
      {7, 0xA0, ok, 4, 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(McPayloadMinimum(c.endpoint, c.type, c.payload, c.length), c.minimum) << c.endpoint << " " << c.type;
}

TEST(MotionPackets, RequestLayouts) {
  // One buffer serves every builder in turn, so the checks on a request have to come before the
  // next call overwrites it.
  uint8_t p[kMcPacketMax];
  // 52 bytes are the 40-byte header and 12 of payload, with the rate last at byte 48. The request
  // that only asks for the rate leaves those four bytes out and comes to 48.
  ASSERT_EQ(McBuildRateRequest(p, 0x1234, true, 200), 52u);
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(McGet32(p + 16), 12u);
  EXPECT_EQ(p[21], 0x10);
  EXPECT_EQ(McGet16(p + 22), 0x04);
  EXPECT_EQ(McGet16(p + 24), 0x1234);
  EXPECT_EQ(p[37], 1);
  EXPECT_EQ(McGet32(p + 44), 213u);
  EXPECT_EQ(McGet32(p + 48), 200u);
  ASSERT_EQ(McBuildRateRequest(p, 1, false, 0), 48u);
  EXPECT_EQ(McGet16(p + 22), 0x0A);

  uint8_t data[129];
  // Each byte holds its own index, so the last one copied can be recognised by value; the array
  // has one element more than the 128 a request can carry, for the refused call.
  for (int i = 0; i < 129; ++i) data[i] = uint8_t(i);
  // Bus value 0x0305 has bits 0, 2, 8 and 9 set. Bits 1-0 give 1 and bits 9-8 give 3; bit 2 lies
  // outside both pairs, and without the mask byte 44 would read 5. A read carries no data, hence
  // the null pointer.
  ASSERT_EQ(McBuildI2CRequest(p, 9, false, 0x0305, 4, 0x33, 0x0588, 2, nullptr), 53);
  EXPECT_EQ(McGet16(p + 22), 0x20);
  EXPECT_EQ(p[44], 1);  // bus bits 1-0
  EXPECT_EQ(p[45], 3);  // bus bits 9-8
  EXPECT_EQ(p[48], 4);
  EXPECT_EQ(p[49], 0x33);
  EXPECT_EQ(McGet16(p + 50), 0x0588);
  EXPECT_EQ(p[52], 2);
  ASSERT_EQ(McBuildI2CRequest(p, 9, true, 0, 0, 0x33, 0x88, 128, data), 181);  // always the full data field
  EXPECT_EQ(McGet16(p + 22), 0x21);
  EXPECT_EQ(p[53 + 127], 127);
  EXPECT_EQ(McBuildI2CRequest(p, 9, true, 0, 0, 0x33, 0x88, 129, data), -1);

  ASSERT_EQ(McBuildGlimraCommand(p, 3, 2), 44u);
  EXPECT_EQ(McGet16(p + 22), 0x22);
  // The 64-bit value needs more than 32 bits, so a field cut to four bytes would be noticed when
  // it is read back from byte 40.
  ASSERT_EQ(McBuildGlimraSignal(p, 4, 0x1122334455ull, 7, 1, 99), 56u);
  EXPECT_EQ(McGet16(p + 22), 0xC4);
  EXPECT_EQ(p[21], 0);
  EXPECT_EQ(p[37], 0);
  EXPECT_EQ(McGet64(p + 40), 0x1122334455ull);
  EXPECT_EQ(McGet16(p + 48), 2);
  EXPECT_EQ(p[50], 7);
  EXPECT_EQ(p[51], 1);
  EXPECT_EQ(McGet32(p + 52), 99u);

  Bytes ping = V7(kMcTypePing, 77, Bytes{1, 2, 3});
  // The ping is turned into its reply in place: type and kind are rewritten and the time goes to
  // byte 26, while the sequence and the payload at 40 to 42 stay as they came, so the sender can
  // pair the two.
  McMakePingReply(ping.data(), uint32_t(ping.size()), 0xABCDEF);
  EXPECT_EQ(ping[21], 0x20);
  EXPECT_EQ(McGet16(ping.data() + 22), 0x80);
  sMcPacket parsed{};
  ASSERT_EQ(McParsePacket(ping.data(), uint32_t(ping.size()), 7, &parsed), kMcOk);
  EXPECT_EQ(parsed.kind, 2);  // bits 7-4 of byte 21
  EXPECT_EQ(McGet16(ping.data() + 24), 77);
  EXPECT_EQ(McGet64(ping.data() + 26), 0xABCDEFu);
  EXPECT_EQ(ping[42], 3);
}

TEST(MotionPackets, RepliesMatchTheirRequestBySequenceAndType) {
  // A reply carries the request's type with 0x80 added, so the read request 0x20 is answered by
  // 0xA0. The bare 0x20 is no answer even with the right sequence.
  sMcPending const pending{kMcTypeI2CRead, 41, true};
  struct Case {
    uint16_t type, sequence;
    bool waiting, answers;
  } const cases[] = {
      {0xA0, 41, true, true},  {0xA0, 40, true, false},  // a late reply to the previous request
      {0xA1, 41, true, false},                           // another request's type
      {0x20, 41, true, false},  {0xA0, 41, false, false},  // nobody waiting
  };
  for (Case const& c : cases) {
    sMcPacket reply{c.type, c.sequence, 0, nullptr, 0};
    sMcPending p = pending;
    p.waiting = c.waiting;
    EXPECT_EQ(McReplyAnswers(p, reply), c.answers) << c.type << " " << c.sequence;
  }
}

TEST(MotionPackets, I2CReadReplies) {
  // The first four payload bytes are the status and the data follows. A failed status is returned
  // as it is, 5 here, although the data is missing too; -1 means that the reply itself was too
  // short.
  struct Case {
    char const* what;
    Bytes payload;
    uint8_t count;
    int status;
    uint32_t copied;
  } const cases[] = {
      {"exact", {0, 0, 0, 0, 7, 8}, 2, 0, 2},
      {"longer: cut to the count", {0, 0, 0, 0, 7, 8, 9, 10}, 2, 0, 2},
      {"shorter than asked", {0, 0, 0, 0, 7}, 2, -1, 0},
      {"no status", {0, 0}, 0, -1, 0},
      {"failed status", {5, 0, 0, 0}, 2, 5, 0},
      {"nothing asked", {0, 0, 0, 0}, 0, 0, 0},
  };
  for (Case const& c : cases) {
    // The filler shows which bytes were written: on any failure the caller's buffer must stay
    // untouched, and on success nothing past the count may change.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    sMcPacket const reply{0xA0, 1, 0, c.payload.data(), uint32_t(c.payload.size())};
    EXPECT_EQ(McI2CReadReply(reply, c.count, out), c.status) << c.what;
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(out[i], i < c.copied ? c.payload[4 + i] : 0xEE) << c.what << " " << i;
    }
  }
}

TEST(MotionPackets, PresenceStates) {
  struct Case {
    uint8_t type;
    bool detectionReply;
    uint8_t stored;
    bool corrected;
  } const cases[] = {{0, false, 0, false}, {1, false, 1, false}, {2, false, 0, true}, {0xFF, false, 0, true},
                     {1, true, 1, false},  {0, true, 1, true},   {2, true, 1, true}};
  // Ordinary reports may store type 0 or 1, and anything else becomes 0; a detection reply becomes
  // 1 whatever it held. The return value tells only whether the type was changed, and the other
  // fields are filled either way.
  for (Case const& c : cases) {
    uint8_t raw[24] = {};
    McPut64(raw, 0x123456789ull);
    raw[8] = kHeskerPocket;
    raw[14] = c.type;
    raw[23] = 0x5A;
    sHeskerState s{};
    EXPECT_EQ(McHeskerState(raw, c.detectionReply, &s), c.corrected) << int(c.type);
    EXPECT_EQ(s.type, c.stored) << int(c.type);
    EXPECT_EQ(s.timeStamp, 0x123456789ull);
    EXPECT_EQ(s.flags & kHeskerPocket, kHeskerPocket);
    EXPECT_EQ(s.tail[8], 0x5A);
  }
}

TEST(MotionPackets, SequenceAndIntervalStatistics) {
  // All steps run on one statistics object, so errors and skipped are running totals and the order
  // of the rows matters.
  sMcMotionStats s;
  McResetMotionStats(&s);
  EXPECT_EQ(s.minInterval, 1048576.0f);
  // Set by hand so that the reset by the first sample can be seen.
  s.packetErrStat = 5;
  // The first sample after a set-up is never a gap and clears the count.
  EXPECT_TRUE(McAccountSample(&s, 250, 7, 0));
  EXPECT_EQ(s.packetErrStat, 0u);
  struct Step {
    uint16_t sequence;
    uint32_t version;
    double interval;
    bool inSequence;
    uint32_t errors, skipped;
  } const steps[] = {
      {251, 7, 5000, true, 0, 0},   {252, 7, 2000, true, 1, 0},  {253, 7, 2001, true, 1, 0},
      {254, 7, 9999, true, 1, 0},   {255, 7, 10000, true, 2, 0}, {0, 6, 5000, true, 2, 0},  // 255 -> 0 in v6
      {2, 6, 5000, false, 3, 1},    {65535, 7, 5000, false, 4, 2},
      {0, 7, 5000, true, 4, 2},     // 65535 -> 0 in v7
      {1, 7, 5000, true, 4, 2},
  };
  // Intervals count as errors at 2000 and below and at 10000 and above: 2001 and 9999 pass. A gap
  // adds one error and one skip however large it is, as the jump from 2 to 65535 shows.
  for (Step const& st : steps) {
    EXPECT_EQ(McAccountSample(&s, st.sequence, st.version, st.interval), st.inSequence) << st.sequence;
    EXPECT_EQ(s.packetErrStat, st.errors) << st.sequence;
    EXPECT_EQ(s.frameSkipped, st.skipped) << st.sequence;
  }
  // The extremes include intervals that were counted as errors, but not the first sample's 0,
  // which would otherwise be the minimum.
  EXPECT_EQ(s.maxInterval, 10000.0f);
  EXPECT_EQ(s.minInterval, 2000.0f);
  // 255 -> 0 is a gap in v7; 127 -> 128 and 32767 -> 32768 are none.
  McResetMotionStats(&s);
  McAccountSample(&s, 255, 7, 0);
  EXPECT_FALSE(McAccountSample(&s, 0, 7, 5000));
  McResetMotionStats(&s);
  McAccountSample(&s, 127, 6, 0);
  // These two steps cross the sign bit of an 8-bit and a 16-bit number, where a signed comparison
  // would see a gap.
  EXPECT_TRUE(McAccountSample(&s, 128, 6, 5000));
  McResetMotionStats(&s);
  McAccountSample(&s, 32767, 7, 0);
  EXPECT_TRUE(McAccountSample(&s, 32768, 7, 5000));
}

}  // namespace
