// The host driver library's reading of media-bus messages: each kind as a
// line, and every malformed message said to be so, without reading past
// what was received.
#include "host/yomble/media_bus_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "yomble/rtxc/media_bus_format.h"

namespace {

using host::yomble::DescribeMediaBusMessage;
using namespace mediabus;

// A smaller size cuts the message short; it must not exceed the object, since the bytes are read
// straight from it.
template <typename T>
std::vector<uint8_t> Bytes(T const& message, size_t size = sizeof(T)) {
  auto const* b = reinterpret_cast<uint8_t const*>(&message);
  return {b, b + size};
}

// The payload follows the fixed struct directly and is counted in the header's length field, so an
// empty payload gives 212 bytes in all and "payload" gives 219. One buffer is described; the other
// entries stay zero.
std::vector<uint8_t> BufMsg(uint32_t handle, char const* payload) {
  sCDMediaBusManagerEndPointSendBufMsgCmd m{};
  uint32_t const n = static_cast<uint32_t>(std::strlen(payload));
  m.header = MakeHeader(kBufMsg, kBufMsgHeaderSize + n, 7, 2);
  m.sapId = 3;
  m.count = 1;
  m.handle[0] = handle;
  m.offset[0] = 0x40;
  m.size[0] = 0x100;
  std::vector<uint8_t> bytes(sizeof m + n);
  std::memcpy(bytes.data(), &m, sizeof m);
  std::memcpy(bytes.data() + sizeof m, payload, n);
  return bytes;
}

// Requests show their sequence number and answers their status instead, as in the ping pair: seq 1
// against done. A remap sent with kNoAnswer shows no request number. In the handle 0xFF000005 the
// top byte marks a buffer of the receiver's, and only the 0x5 is printed.
TEST(MediaBusText, EachMessageKindReadsAsALine) {
  auto ping = MakePing(1, 0, kPingText);
  auto ack = MakePing(1, 0, kPingAckText);
  ack.header = MakeAnswer(ack.header, kDone);
  auto remap = MakeRemap(kRemap, 2, kNoAnswer, 5, 0xB18);
  auto unmap = MakeRemap(kUnmap, 3, 4, 9, 0x10);
  unmap.header = MakeAnswer(unmap.header, kNotFound);
  sCDMediaBusManagerEndPointSendBufMsgCmd answer{};
  answer.header = MakeAnswer(MakeHeader(kBufMsg, kBufMsgHeaderSize, 7, 2), kDone);
  struct Case {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* text;
  } const cases[] = {
      {"ping", Bytes(ping), "ping \"hello DMBus\\n\" (request 0, seq 1)"},
      {"ping answer", Bytes(ack), "ping answer \"hello DMBus ACK\\n\" (request 0, done)"},
      {"remap", Bytes(remap), "remap handle 0x5 size 0xb18 (no answer wanted, seq 2)"},
      {"unmap answer", Bytes(unmap), "unmap answer handle 0x9 size 0x10 (request 4, not found)"},
      {"buffer message", BufMsg(5, "hi\n"),
       "buffer message to SAP 3, 1 buffer(s) [handle 0x5 offset 0x40 size 0x100], payload 3 bytes \"hi\\n\" "
       "(request 2, seq 7)"},
      {"receiver's buffer", BufMsg(0xFF000005, ""),
       "buffer message to SAP 3, 1 buffer(s) [receiver's 0x5 offset 0x40 size 0x100], payload 0 bytes (request 2, "
       "seq 7)"},
      {"buffer message answer", Bytes(answer), "buffer message answer (request 2, done)"},
  };
  for (Case const& c : cases) EXPECT_EQ(DescribeMediaBusMessage(c.bytes.data(), c.bytes.size()), c.text) << c.name;
}

// Apart from the empty message and the cut header, each case starts from a well-formed message and
// spoils one property, so the reported reason can have no other cause.
TEST(MediaBusText, MalformedMessagesSayWhy) {
  auto badMarker = MakePing(1, 0, kPingText);
  badMarker.header.marker = 0;
  auto unknown = MakePing(1, 0, kPingText);
  unknown.header.command = 9;
  // Filling the whole field leaves no NUL, so a reader that looked for one without a bound would
  // run past the message.
  auto unterminated = MakePing(1, 0, kPingText);
  std::memset(unterminated.text, 'x', sizeof unterminated.text);
  std::vector<uint8_t> nine = BufMsg(5, "");
  // Byte 48 lies in the count field. The message keeps its 212 bytes, so it is the count that is
  // refused and not the length.
  nine[48] = 9;
  std::vector<uint8_t> cut = BufMsg(5, "payload");
  cut.resize(cut.size() - 1);  // the length field says one byte more
  struct Case {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* text;
  } const cases[] = {
      {"empty", {}, "malformed (short), 0 bytes"},
      {"header cut", std::vector<uint8_t>(20, 0xDE), "malformed (short), 20 bytes"},
      {"marker", Bytes(badMarker), "malformed (bad marker), 76 bytes"},
      {"command", Bytes(unknown), "malformed (unknown command), 76 bytes"},
      {"text", Bytes(unterminated), "malformed (unterminated text), 76 bytes"},
      {"nine buffers", nine, "malformed (bad buffer count), 212 bytes"},
      {"cut payload", cut, "malformed (short), 218 bytes"},
  };
  for (Case const& c : cases) EXPECT_EQ(DescribeMediaBusMessage(c.bytes.data(), c.bytes.size()), c.text) << c.name;
}

}  // namespace
