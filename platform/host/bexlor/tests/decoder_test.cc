/*
 * Checks the transcript wording of the endpoint 6 decoder, one message at a time.
 */
#include <gtest/gtest.h>

#include "host/bexlor.h"

namespace host::bexlor {
namespace {

// Covers both directions, and pairs of cases that share a type but differ in flags: a completion
// with kCompleteFlag reports its bytes, one without it a finished stop.
TEST(BexlorDecoder, DescribesRequestsAndReplies) {
  using namespace ::bexlor;
  // The message fields are channel, tag, type, flags and argument, in that order.
  const struct {
    Direction direction;
    Message m;
    const char* text;
  } cases[] = {
      {Direction::kToImage, {20, 1, kQueue, kQueueRepeat, 4}, "SPI0_TX(20) tag 1 queue descriptor 4 repeat"},
      {Direction::kToImage, {0, 0, kSet, 2, 0x2000}, "Control(0) tag 0 set 2 = 0x2000"},
      {Direction::kToHost, {20, 1, kComplete, kCompleteFlag, 10000}, "SPI0_TX(20) tag 1 buffer complete, 10000 bytes"},
      {Direction::kToHost, {61, 5, kComplete, 0, 0}, "UART0_RX(61) tag 5 stop finished"},
      {Direction::kToHost, {60, 2, kError, kErrState, 3}, "UART0_TX(60) tag 2 error 5 wrong state, state 3"},
      {Direction::kToHost, {60, 2, kError, kErrNoSlot, 0}, "UART0_TX(60) tag 2 error 8 no free buffer slot"},
      {Direction::kToHost, {41, 4, kPosition, 3, 280}, "MCA0_RX(41) tag 4 position: buffer tag 3 at byte 280"},
      {Direction::kToHost, {0, 1, kValueReply, 0, 8}, "Control(0) tag 1 value 8"},
      {Direction::kToHost, {5, 1, kAck, 0, kPing}, "Unknown(5) tag 1 ack of ping"},
  };
  const Decoder decoder;
  // Each message passes through Encode before Describe decodes it, so a field lost in packing
  // would show up as wrong text.
  for (const auto& c : cases) EXPECT_EQ(decoder.Describe(c.direction, Encode(c.m)), c.text);
}

}  // namespace
}  // namespace host::bexlor
