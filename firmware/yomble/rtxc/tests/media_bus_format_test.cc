/*
 * Checks the media-bus message decoder on raw bytes, with no rings or kernel involved. Valid
 * messages built by the library's own makers must decode to the values put in, and damaged copies
 * must each give one particular refusal. Seed files read from disk then have to decode as well, so
 * they start fuzzing from accepted input.
 */
#include "yomble/rtxc/media_bus_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using mediabus::Decoded;

std::vector<uint8_t> Bytes(void const* p, size_t n) {
  auto const* b = static_cast<uint8_t const*>(p);
  // Pointers do not convert to uint8_t, so the braces pick the iterator-range constructor and copy
  // n bytes.
  return {b, b + n};
}

// The count goes into the header alone and no buffer entries are filled in, so a count of 9 can be
// encoded without writing past the arrays.
std::vector<uint8_t> BufMsg(uint32_t count, uint32_t payload) {
  sCDMediaBusManagerEndPointSendBufMsgCmd m{};
  m.header = mediabus::MakeHeader(mediabus::kBufMsg, mediabus::kBufMsgHeaderSize + payload, 4, 8);
  m.sapId = 2;
  m.count = count;
  std::vector<uint8_t> b(sizeof m + payload, 0xAB);
  std::memcpy(b.data(), &m, sizeof m);
  return b;
}

TEST(YombleMediaBusFormat, DecodesEachKind) {
  auto const ping = mediabus::MakePing(1, 5, mediabus::kPingText);
  auto const remap = mediabus::MakeRemap(mediabus::kRemap, 2, 6, 7, 0x10000);
  mediabus::Message m;
  ASSERT_EQ(mediabus::DecodeMessage(&ping, sizeof ping, &m), Decoded::kOk);
  EXPECT_STREQ(m.ping.text, "hello DMBus\n");
  EXPECT_EQ(m.header.requestId, 5);
  ASSERT_EQ(mediabus::DecodeMessage(&remap, sizeof remap, &m), Decoded::kOk);
  EXPECT_EQ(m.remap.handle, 7u);
  EXPECT_EQ(m.remap.size, 0x10000u);
  auto const buf = BufMsg(2, 8);
  ASSERT_EQ(mediabus::DecodeMessage(buf.data(), buf.size(), &m), Decoded::kOk);
  EXPECT_EQ(m.bufMsg.count, 2u);
  EXPECT_EQ(m.payloadLength, 8u);
  // The payload pointer refers into the caller's bytes, so buf must outlive m.
  EXPECT_EQ(m.payload, buf.data() + 212);
  // m still holds the buffer message here. Its length was 212 + 8 = 220, but the answer's is 212
  // because the payload is not sent back; request id 8 is kept.
  auto const answer = mediabus::MakeAnswer(m.header, mediabus::kDone);
  EXPECT_EQ(answer.length, 212u);
  EXPECT_EQ(answer.answer, 1);
  EXPECT_EQ(answer.requestId, 8);
}

struct Bad {
  char const* name;
  std::vector<uint8_t> bytes;
  Decoded expected;
};

TEST(YombleMediaBusFormat, RefusesMalformedMessages) {
  auto ping = mediabus::MakePing(1, 5, mediabus::kPingText);
  auto unterminated = ping;
  // Filling the whole array leaves no terminating NUL, which is what the text check must notice.
  std::memset(unterminated.text, 'x', sizeof unterminated.text);
  auto badMarker = ping;
  badMarker.header.marker = 0;
  auto longPing = ping;
  longPing.header.length = 80;
  auto unknown = ping;
  unknown.header.command = 4;
  auto remap = mediabus::MakeRemap(mediabus::kUnmap, 2, 6, 7, 0x10000);
  auto shortRemap = remap;
  shortRemap.header.length = 48;
  std::vector<uint8_t> longPingBytes = Bytes(&longPing, sizeof longPing);
  // Grown to the 80 bytes its header declares, so the refusal comes from a length wrong for a ping
  // and not from missing bytes.
  longPingBytes.resize(80);
  auto huge = BufMsg(1, 0);
  reinterpret_cast<sCDMediaBusManagerEndPointHeader*>(huge.data())->length = 0xFFFFFFF0u;
  std::vector<Bad> const cases = {
      {"empty", {}, Decoded::kShort},
      {"half header", std::vector<uint8_t>(43, 0), Decoded::kShort},
      {"marker", Bytes(&badMarker, sizeof badMarker), Decoded::kBadMarker},
      {"ping length", longPingBytes, Decoded::kBadLength},
      {"ping truncated", Bytes(&ping, 60), Decoded::kShort},
      {"ping text", Bytes(&unterminated, sizeof unterminated), Decoded::kBadText},
      {"unknown command", Bytes(&unknown, sizeof unknown), Decoded::kUnknown},
      {"unmap length", Bytes(&shortRemap, sizeof shortRemap), Decoded::kBadLength},
      {"nine buffers", BufMsg(9, 0), Decoded::kBadCount},
      {"payload over 812", BufMsg(0, 813), Decoded::kBadLength},
      {"length past the message", huge, Decoded::kBadLength},
  };
  for (Bad const& c : cases) {
    mediabus::Message m;
    EXPECT_EQ(mediabus::DecodeMessage(c.bytes.data(), c.bytes.size(), &m), c.expected) << c.name;
  }
  // Both limits at once: eight buffers and 212 + 812 = 1024 bytes, the largest message accepted.
  auto const fits = BufMsg(8, 812);
  mediabus::Message m;
  EXPECT_EQ(mediabus::DecodeMessage(fits.data(), fits.size(), &m), Decoded::kOk);
}

// The fuzzer's seeds reach every message kind, requests and answers.
TEST(YombleMediaBusFormat, FuzzSeedsReachEachKind) {
  std::set<std::pair<uint32_t, uint16_t>> reached;
  for (char const* name : {"ping", "ping_answer", "remap", "unmap", "buffer_message", "buffer_message_answer"}) {
    std::string const path = std::string(NB_MEDIA_BUS_SEEDS) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<uint8_t> b(2048);
    // Shrinks the vector to the bytes read, so the decoder sees the seed's true size.
    b.resize(std::fread(b.data(), 1, b.size(), f));
    std::fclose(f);
    mediabus::Message m;
    ASSERT_EQ(mediabus::DecodeMessage(b.data(), b.size(), &m), Decoded::kOk) << name;
    reached.insert({m.header.command, m.header.answer});
  }
  for (uint32_t c : {mediabus::kPing, mediabus::kRemap, mediabus::kUnmap, mediabus::kBufMsg})
    EXPECT_TRUE(reached.count({c, 0}) != 0) << "command " << c;
  // Answers are required only for ping and buffer messages; remap and unmap need just their
  // requests.
  EXPECT_TRUE(reached.count({mediabus::kPing, 1}) && reached.count({mediabus::kBufMsg, 1}));
}

}  // namespace
