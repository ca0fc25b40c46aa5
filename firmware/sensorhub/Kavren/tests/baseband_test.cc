// Baseband framing: the CRC, packets built and parsed back, the receive
// state machine over streams the peer may send (stray bytes, split
// packets, bad CRCs, impossible totals, floods), and the stops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/baseband.h"
#include "Kavren/status.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t type, uint8_t flags, uint8_t sequence, const Bytes& payload) {
  Bytes f = {'O', 'C', 'P', type, 0, 0, flags, sequence};
  const uint32_t total = uint32_t(payload.size()) + KAVREN_BB_OVERHEAD;
  f[4] = uint8_t(total);
  f[5] = uint8_t(total >> 8);
  f.insert(f.end(), payload.begin(), payload.end());
  const uint16_t crc = KAVREN_crc16_modbus(f.data(), f.size());
  f.push_back(uint8_t(crc));
  f.push_back(uint8_t(crc >> 8));
  return f;
}

class Receiver {
 public:
  explicit Receiver(uint32_t capacity = 64) : storage_(capacity) { packet_.setup(storage_.data(), capacity); }
  uint32_t Feed(const Bytes& b) {
    const uint32_t st = packet_.append(b.data(), uint32_t(b.size()));
    return st == KAVREN_OK ? packet_.parse() : st;
  }
  Bytes Payload() const { return Bytes(packet_.payload(), packet_.payload() + packet_.payloadLength()); }
  BasebandPacket packet_;

 private:
  Bytes storage_;
};

TEST(BasebandCrc, KnownAnswer) {
  const char* check = "123456789";
  EXPECT_EQ(KAVREN_crc16_modbus(reinterpret_cast<const uint8_t*>(check), 9), 0x4B37);
  EXPECT_EQ(KAVREN_crc16_modbus(nullptr, 0), 0xFFFF);
}

TEST(BasebandPacketTest, AFinalisedCommandParsesBack) {
  KAVREN_baseband_reset();
  uint8_t out[64];
  BasebandPacket p;
  p.setup(out, sizeof out);
  const uint8_t data[3] = {7, 8, 9};
  ASSERT_EQ(p.sendCommand(0x11223344, data, 3, nullptr, nullptr), KAVREN_OK);
  EXPECT_TRUE(p.ready());
  EXPECT_EQ(p.length(), 4u + 3 + 10);
  EXPECT_EQ(p.sequence(), 1);
  EXPECT_EQ(Bytes(out, out + p.length()), Frame(227, 0, 1, {0x44, 0x33, 0x22, 0x11, 7, 8, 9}));
  ASSERT_EQ(p.sendCommand(5, nullptr, 0, nullptr, nullptr), KAVREN_OK);
  EXPECT_EQ(p.sequence(), 2);  // one counter for every command

  Receiver r;
  EXPECT_EQ(r.Feed(Bytes(out, out + p.length())), KAVREN_BB_GOOD);
  EXPECT_EQ(r.packet_.type(), 227);
  EXPECT_EQ(r.packet_.flags(), KAVREN_BB_FLAG_RECEIVED);
  EXPECT_EQ(r.packet_.sequence(), 2);
  EXPECT_EQ(r.Payload(), (Bytes{5, 0, 0, 0}));
}

TEST(BasebandPacketTest, ThePreambleGoesOnlyBeforeCodeZero) {
  KAVREN_baseband_reset();
  const uint8_t pre[2] = {0xAA, 0xBB};
  ASSERT_EQ(KAVREN_baseband_set_preamble(pre, 2), KAVREN_OK);
  uint8_t big[33] = {};
  EXPECT_EQ(KAVREN_baseband_set_preamble(big, 33), KAVREN_BAD_ARGUMENT);  // the old one stays
  uint8_t out[64];
  BasebandPacket p;
  p.setup(out, sizeof out);
  const uint8_t d = 1;
  ASSERT_EQ(p.sendCommand(0, &d, 1, nullptr, nullptr), KAVREN_OK);
  EXPECT_EQ(Bytes(p.payload(), p.payload() + p.payloadLength()), (Bytes{0, 0, 0, 0, 0xAA, 0xBB, 1}));
  ASSERT_EQ(p.sendCommand(9, &d, 1, nullptr, nullptr), KAVREN_OK);
  EXPECT_EQ(p.payloadLength(), 5u);
  KAVREN_baseband_reset();
}

TEST(BasebandPacketTest, ACommandThatDoesNotFitIsRefusedUnsent) {
  KAVREN_baseband_reset();
  uint8_t out[24];
  BasebandPacket p;
  p.setup(out, sizeof out);
  uint8_t data[11] = {};
  EXPECT_EQ(p.sendCommand(1, data, 11, nullptr, nullptr), KAVREN_BAD_ARGUMENT);  // 4 + 11 + 10 > 24
  EXPECT_FALSE(p.ready());
  EXPECT_EQ(p.sendCommand(1, data, 10, nullptr, nullptr), KAVREN_OK);  // exactly 24
  EXPECT_EQ(p.length(), 24u);
  EXPECT_EQ(p.sequence(), 1);  // the refused one drew no number
}

// Only flag bit 0 crosses the link: a packet sent with more flags carries
// bit 0 alone, and a received one keeps bit 0 and is marked received.
TEST(BasebandPacketTest, OnlyFlagBitZeroCrossesTheLink) {
  uint8_t out[32];
  BasebandPacket p;
  p.setup(out, sizeof out);
  p.start(12);
  const uint8_t d[2] = {1, 2};
  ASSERT_EQ(p.appendPayload(d, 2), KAVREN_OK);
  p.setFlags(0xFF);
  p.setSequence(9);
  p.finalise();
  EXPECT_EQ(Bytes(out, out + p.length()), Frame(12, 1, 9, {1, 2}));
  Receiver r;
  ASSERT_EQ(r.Feed(Frame(12, 0xFF, 9, {1, 2})), KAVREN_BB_GOOD);
  EXPECT_EQ(r.packet_.flags(), KAVREN_BB_FLAG_CARRIED | KAVREN_BB_FLAG_RECEIVED);
  EXPECT_EQ(r.packet_.type(), 12);
}

TEST(BasebandPacketTest, AnswerCheckAndCompletion) {
  struct Case {
    uint8_t type;
    Bytes payload;
    uint32_t answer;
  };
  const Case cases[] = {
      {227, {0}, 0}, {227, {1, 5}, 1}, {227, {2}, 4}, {227, {}, 4}, {12, {0}, 4},
  };
  for (const Case& c : cases) {
    Receiver r;
    ASSERT_EQ(r.Feed(Frame(c.type, 0, 3, c.payload)), KAVREN_BB_GOOD);
    EXPECT_EQ(r.packet_.answerCheck(), c.answer) << int(c.type) << " " << c.payload.size();
  }
  uint8_t out[32];
  BasebandPacket p;
  p.setup(out, sizeof out);
  std::vector<uint32_t> got;
  ASSERT_EQ(p.sendCommand(
                1, nullptr, 0,
                [](void* a, BasebandPacket*, uint32_t st) { static_cast<std::vector<uint32_t>*>(a)->push_back(st); },
                &got),
            KAVREN_OK);
  p.complete(7);
  p.complete(8);  // the callback runs once
  EXPECT_EQ(got, (std::vector<uint32_t>{7}));
}

// Streams as the peer may send them, fed whole and byte by byte.
TEST(BasebandParse, StreamsFromThePeer) {
  const Bytes good = Frame(227, 1, 9, {1, 2, 3});
  Bytes flipped = good;
  flipped[9] ^= 0x04;  // one payload bit
  Bytes stray = {0x00, 0x4F};
  stray.insert(stray.end(), good.begin(), good.end());
  Bytes huge = {'O', 'C', 'P', 227, 0xFF, 0x00, 0, 0};  // 255 > capacity 64
  Bytes tiny = {'O', 'C', 'P', 227, 8, 0, 0, 0};        // total below header and CRC
  Bytes zero = {'O', 'C', 'P', 227, 0, 0, 0, 0};
  Bytes split_sync = {'x', 'x', 'x', 'x', 'O', 'C'};
  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t state;
    Bytes payload;
  };
  const Case cases[] = {
      {"good", good, KAVREN_BB_GOOD, {1, 2, 3}},
      {"stray bytes first", stray, KAVREN_BB_GOOD, {1, 2, 3}},
      {"one bit off", flipped, KAVREN_BB_BAD, {}},
      {"total above capacity", huge, KAVREN_BB_BAD, {}},
      {"total below overhead", tiny, KAVREN_BB_BAD, {}},
      {"total zero", zero, KAVREN_BB_BAD, {}},
      {"header only", Bytes(good.begin(), good.begin() + 8), KAVREN_BB_NEED_MORE, {}},
      {"no sync", {1, 2, 3, 4, 5, 6, 7}, KAVREN_BB_NEED_MORE, {}},
      {"sync split at the end", split_sync, KAVREN_BB_NEED_MORE, {}},
      {"exactly the capacity", Frame(227, 0, 4, Bytes(54, 0x5A)), KAVREN_BB_GOOD, Bytes(54, 0x5A)},
  };
  for (const Case& c : cases) {
    Receiver whole;
    EXPECT_EQ(whole.Feed(c.bytes), c.state) << c.what;
    EXPECT_EQ(whole.Payload(), c.payload) << c.what;
    Receiver bytewise;
    uint32_t st = KAVREN_BB_NEED_MORE;
    for (uint8_t b : c.bytes) {
      ASSERT_EQ(st, KAVREN_BB_NEED_MORE) << c.what;
      st = bytewise.Feed({b});
    }
    EXPECT_EQ(st, c.state) << c.what << " byte by byte";
    EXPECT_EQ(bytewise.Payload(), c.payload) << c.what;
  }
}

TEST(BasebandParse, ConsumeDropsTheGoodPacketOrEightBytesOfABadOne) {
  const Bytes a = Frame(227, 0, 1, {0xA});
  const Bytes b = Frame(227, 0, 2, {0xB, 0xB});
  Bytes bad = a;
  bad[8] ^= 1;
  Receiver r(128);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  ASSERT_EQ(r.Feed(all), KAVREN_BB_GOOD);
  EXPECT_EQ(r.packet_.sequence(), 1);
  r.packet_.consume();
  EXPECT_EQ(r.packet_.state(), KAVREN_BB_HUNTING);
  EXPECT_EQ(r.packet_.parse(), KAVREN_BB_GOOD);
  EXPECT_EQ(r.Payload(), (Bytes{0xB, 0xB}));
  r.packet_.consume();
  EXPECT_EQ(r.packet_.length(), 0u);

  // A bad packet followed by a good one: the bad one's first 8 bytes go,
  // its tail is skipped while hunting, the good one is found.
  all = bad;
  all.insert(all.end(), b.begin(), b.end());
  ASSERT_EQ(r.Feed(all), KAVREN_BB_BAD);
  const uint64_t before = r.packet_.length();
  r.packet_.consume();
  EXPECT_EQ(r.packet_.length(), before - 8);
  EXPECT_EQ(r.packet_.parse(), KAVREN_BB_GOOD);
  EXPECT_EQ(r.packet_.sequence(), 2);
}

TEST(BasebandParse, AppendNeverWritesPastTheBuffer) {
  Receiver r(16);
  const Bytes eleven(11, 0x55);
  EXPECT_EQ(r.Feed(eleven), KAVREN_BB_NEED_MORE);  // no sync: 3 kept
  EXPECT_EQ(r.packet_.length(), 3u);
  const Bytes fourteen(14, 0x55);
  EXPECT_EQ(r.packet_.append(fourteen.data(), 14), KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(r.packet_.length(), 3u);  // nothing copied
  EXPECT_EQ(r.packet_.append(fourteen.data(), 13), KAVREN_OK);
  EXPECT_EQ(r.packet_.length(), 16u);
  EXPECT_EQ(r.packet_.append(fourteen.data(), 1), KAVREN_BAD_ARGUMENT);
}

class BasebandStops : public nimbra::testing::KernelTest {};

TEST_F(BasebandStops, ConsumingWhileStillParsingStops) {
  Boot([] {
    static uint8_t buffer[32];
    static BasebandPacket p;
    p.setup(buffer, sizeof buffer);
    p.consume();
  });
  Run();
  EXPECT_NE(StopText().find("[BasebandPacket:1] assert: "), std::string::npos) << StopText();
}

}  // namespace
