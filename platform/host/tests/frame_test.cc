// Malformed and refused requests: each gets an error reply that says what
// was wrong, and the image keeps serving.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace host {
namespace {

// Puts a valid header around the payload, so a case is wrong only in the kind or payload it picks.
// The length is not held to the limit here: kMaxPayload + 1 bytes and the 8-byte header make the
// 65545 bytes of the oversized case, one over 65544.
std::vector<uint8_t> Datagram(uint32_t kind, uint32_t tag, std::vector<uint8_t> payload) {
  return Encode(Frame{kind, tag, std::move(payload)});
}

// For cases where the payload's length, not its content, decides the answer.
std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// Datagram takes the raw number rather than the enum, so that a case can also send a kind such as
// 0x77 that the image does not know.
constexpr uint32_t K(FrameKind k) { return static_cast<uint32_t>(k); }

TEST_F(InProcessLink, MalformedFramesGetAClearErrorAndTheImageKeepsRunning) {
  // The core has to run before the cases: the echo after each one needs it, and the second start
  // is refused only because of it.
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(9, 0x42), 0x42u);

  // Some cases fix the order of the checks: a START with one payload byte gets kBadLength although
  // the core runs, and ADVANCE_CLOCK gets kBadLength for 4 bytes but kNotSupported for 8. The
  // straddling write carries 4 data bytes from 0x403ffffe, so it ends two bytes past 0x40400000,
  // where the read case finds no memory.
  struct Case {
    const char* what;
    // Sent as it stands, so it may be shorter than a header, which Datagram cannot produce.
    std::vector<uint8_t> datagram;
    LinkStatus status;
    // Only a part of the error text, looked up with find().
    const char* text;
  } cases[] = {
      {"empty", {}, LinkStatus::kBadLength, "frame of 0 bytes is shorter than the 8-byte header"},
      {"short header", {1, 0, 0}, LinkStatus::kBadLength, "frame of 3 bytes is shorter"},
      {"oversized", Datagram(K(FrameKind::kWriteMemory), 7, Zeros(kMaxPayload + 1)),
       LinkStatus::kOversized, "frame of 65545 bytes exceeds the 65544-byte limit"},
      {"unknown kind", Datagram(0x77, 8, {}), LinkStatus::kUnknownKind, "unknown frame kind 0x77"},
      {"reply kind from the host", Datagram(K(FrameKind::kReply), 9, {}), LinkStatus::kUnknownKind,
       "unknown frame kind 0x80"},
      {"short message", Datagram(K(FrameKind::kSendMessage), 10, Zeros(4)), LinkStatus::kBadLength,
       "SEND_MESSAGE needs 12 payload bytes, got 4"},
      {"long message", Datagram(K(FrameKind::kSendMessage), 11, Zeros(13)), LinkStatus::kBadLength,
       "SEND_MESSAGE needs 12 payload bytes, got 13"},
      {"start with payload", Datagram(K(FrameKind::kStart), 12, Zeros(1)), LinkStatus::kBadLength,
       "START needs 0 payload bytes, got 1"},
      {"short patch", Datagram(K(FrameKind::kPatchParameter), 13, Zeros(7)), LinkStatus::kBadLength,
       "PATCH_PARAMETER needs at least 8 payload bytes, got 7"},
      {"patch size field lies",
       Datagram(K(FrameKind::kPatchParameter), 14, PayloadWriter().U32(Tag("XORK")).U32(8).U32(0).Take()),
       LinkStatus::kBadLength, "says 8 value bytes and carries 4"},
      {"read past memory", Datagram(K(FrameKind::kReadMemory), 15, PayloadWriter().U64(0x4040'0000).U32(1).Take()),
       LinkStatus::kBadArgument, "0x40400000+1 is not memory"},
      {"read too much", Datagram(K(FrameKind::kReadMemory), 16, PayloadWriter().U64(0x4000'0000).U32(70000).Take()),
       LinkStatus::kBadArgument, "reads are at most 65528 bytes"},
      {"write straddling memory",
       Datagram(K(FrameKind::kWriteMemory), 17, PayloadWriter().U64(0x403f'fffe).U32(0).Take()),
       LinkStatus::kBadArgument, "0x403ffffe+4 is not memory"},
      {"hello of later versions", Datagram(K(FrameKind::kHello), 18, PayloadWriter().U32(3).U32(4).Take()),
       LinkStatus::kBadVersion, "image speaks link versions 1..2, host asked for 3..4"},
      {"hello of no version", Datagram(K(FrameKind::kHello), 18, PayloadWriter().U32(0).U32(0).Take()),
       LinkStatus::kBadVersion, "image speaks link versions 1..2, host asked for 0..0"},
      {"doorbell nobody takes", Datagram(K(FrameKind::kRingDoorbell), 19, PayloadWriter().U32(3).Take()),
       LinkStatus::kNotSupported, "doorbell 3 is not taken"},
      {"second start", Datagram(K(FrameKind::kStart), 20, {}), LinkStatus::kBadState, "the core runs already"},
      {"register nobody shares", Datagram(K(FrameKind::kReadRegister), 21, PayloadWriter().U64(0x10).Take()),
       LinkStatus::kNotSupported, "no host register at 0x10"},
      {"short register read", Datagram(K(FrameKind::kReadRegister), 22, Zeros(4)), LinkStatus::kBadLength,
       "READ_REGISTER needs 8 payload bytes, got 4"},
      {"register write without its value", Datagram(K(FrameKind::kWriteRegister), 23, Zeros(8)),
       LinkStatus::kBadLength, "WRITE_REGISTER needs 12 payload bytes, got 8"},
      {"short clock step", Datagram(K(FrameKind::kAdvanceClock), 24, Zeros(4)), LinkStatus::kBadLength,
       "ADVANCE_CLOCK needs 8 payload bytes, got 4"},
      {"clock of an image without a core", Datagram(K(FrameKind::kAdvanceClock), 25, Zeros(8)),
       LinkStatus::kNotSupported, "not the host's to move"},
  };
  for (const Case& c : cases) {
    // A zero-byte receive on a SOCK_SEQPACKET socket can also mean that the peer closed, so the
    // empty case shows too that the image does not take it for the link's end.
    Reply r = driver_->RequestRaw(c.datagram);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.error();
    EXPECT_NE(r.error().find(c.text), std::string::npos) << c.what << ": " << r.error();
    // A fresh round trip after each refusal shows that the link and the core both still work, and
    // names the case that broke them if not.
    EXPECT_EQ(Echo(9, 0x42), 0x42u) << "after " << c.what;
  }
}

// Patches go in before Start, because the image takes them only while the core is stopped; the
// echo then shows that the firmware uses the patched value.
TEST_F(InProcessLink, BootParametersArePatchedByTagAndSize) {
  const uint64_t key = 0xff00;
  struct Case {
    uint32_t tag;
    uint32_t size;
    LinkStatus status;
    const char* text;
  } cases[] = {
      {Tag("XORK"), 8, LinkStatus::kOk, ""},
      {Tag("XORK"), 4, LinkStatus::kBadArgument, "boot parameter 'XORK' holds 8 bytes, not 4"},
      {Tag("NOPE"), 8, LinkStatus::kNotFound, "no boot parameter 'NOPE'"},
      {0x01020304, 8, LinkStatus::kNotFound, "no boot parameter '\?\?\?\?'"},
  };
  for (const Case& c : cases) {
    // The value bytes come out of the 8-byte key, so a case's size must not exceed 8.
    Reply r = driver_->PatchParameter(c.tag, &key, c.size);
    EXPECT_EQ(r.status, c.status) << r.error();
    EXPECT_NE(r.error().find(c.text), std::string::npos) << r.error();
  }
  Reply rtsz = driver_->ReadParameter(Tag("RTSZ"));
  ASSERT_TRUE(rtsz.ok());
  uint32_t value = 0;
  // Must stop the test on a mismatch, as the memcpy below would read past a shorter reply.
  ASSERT_EQ(rtsz.data.size(), 4u);
  std::memcpy(&value, rtsz.data.data(), 4);
  EXPECT_EQ(value, 1130496u);

  ASSERT_TRUE(driver_->Start().ok());
  // The echo comes back XORed with the key: 0x1234 ^ 0xff00 is 0xed34.
  EXPECT_EQ(Echo(9, 0x1234), 0x1234u ^ key);
  // The same tag and size were accepted above, so only the running core can be the reason for this
  // refusal.
  Reply late = driver_->PatchParameter(Tag("XORK"), &key, 8);
  EXPECT_EQ(late.status, LinkStatus::kBadState);
  EXPECT_NE(late.error().find("while the core is stopped"), std::string::npos);
}

}  // namespace
}  // namespace host
