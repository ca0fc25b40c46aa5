// bexlorhost: bytes through the channels: SPI0 looped back, UART0, audio
// serial port 0, the PDM microphone, UART0's control commands, the control
// channel and the performance snapshot.
#include "bexlor_runner.h"

#include <cstring>
#include <string>
#include <vector>

namespace bexlorhost {

bool Session::Spi() {
  Note("SPI0 looped back: 10000 bytes out of three segments (one empty, one 8 bytes before a line), 10000 in");
  std::vector<uint8_t> out(10000);
  // 31 is odd, so the pattern takes all 256 byte values before repeating: 7, 38, 69 and so on,
  // with index 9 giving 286, stored as 30. A shifted or dropped byte therefore shows up in the
  // comparison.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
  const uint64_t t = client_.Buffer(10000 + 8, nullptr) + 56, r = client_.Buffer(10000, nullptr);
  driver_.WriteShared(t, out.data(), out.size());
  // The lengths 3000 + 0 + 7000 add up to 10000. The empty segment carries the address where the
  // third begins, so it must contribute no bytes and not disturb the order.
  const uint32_t td = client_.AddDescriptor({{t, 3000}, {t + 3000, 0}, {t + 3000, 7000}});
  // 4096 + 5904 is also 10000, but the split falls elsewhere than the transmit's 3000, so segment
  // boundaries on the two sides do not line up.
  const uint32_t rd = client_.AddDescriptor({{r, 4096}, {r + 4096, 5904}});
  // The receive is queued first, so a buffer is already waiting when the looped-back bytes arrive.
  if (!client_.Expect({kSpiRx, 2, bexlor::kQueue, 0, rd}, bexlor::kAck) ||
      !client_.Expect({kSpiTx, 1, bexlor::kQueue, 0, td}, bexlor::kAck)) {
    return Fail();
  }
  std::vector<Message> done;
  if (!client_.Completions({{kSpiTx, 1}, {kSpiRx, 2}}, &done)) return Fail();
  PrintSlot(kSpiTx, 1);
  PrintSlot(kSpiRx, 2);
  bool ok = Check(client_.Read(r, 10000) == out, "SPI0 received exactly the 10000 bytes it sent");
  ok &= Check(client_.GuardsIntact(r, 10000), "guard bytes around the receive buffer untouched");
  // Both completions, transmit and receive, must report the full total across their segments, not
  // the length of the last one.
  for (const Message& m : done) ok &= Check(m.arg == 10000, std::string(bexlor::ChannelName(m.channel)) + " completed 10000 bytes");
  return ok;
}

bool Session::Uart() {
  Note("UART0 wired back to itself: a line of text out and in");
  const std::string line = "Bexlor moves bytes between host buffers and the shim FIFOs.\n";
  const std::vector<uint8_t> text(line.begin(), line.end());
  const uint32_t n = static_cast<uint32_t>(text.size());
  const uint64_t t = client_.Buffer(n, &text), r = client_.Buffer(n, nullptr);
  if (!client_.Expect({kUartRx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{r, n}})}, bexlor::kAck) ||
      !client_.Expect({kUartTx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{t, n}})}, bexlor::kAck)) {
    return Fail();
  }
  std::vector<Message> done;
  if (!client_.Completions({{kUartTx, 1}, {kUartRx, 1}}, &done)) return Fail();
  const std::vector<uint8_t> got = client_.Read(r, n);
  // The last byte, the line's newline, is left out and printed as a visible \n to keep the
  // transcript on one line. The check below still compares all n bytes.
  Out("uart   : received \"" + std::string(got.begin(), got.end() - 1) + "\\n\"");
  // A single & evaluates both checks, so the guard result is printed even when the text differs.
  return Check(got == text, "UART0 received its line") & Check(client_.GuardsIntact(r, n), "guard bytes untouched");
}

bool Session::Audio() {
  Note("MCA0: 4096 bytes of frames out; a repeating 2048-byte receive buffer until stop");
  std::vector<uint8_t> tone(4096);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<uint8_t>(i & 0xff);
  const uint64_t t = client_.Buffer(4096, &tone), r = client_.Buffer(2048, nullptr);
  if (!client_.Expect({kMcaRx, 3, bexlor::kQueue, bexlor::kQueueRepeat, client_.AddDescriptor({{r, 2048}})},
                      bexlor::kAck) ||
      !client_.Expect({kMcaTx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{t, 4096}})}, bexlor::kAck)) {
    return Fail();
  }
  std::vector<Message> done;
  // Only the transmit is waited for. The receive repeats, so its buffer is handed back by the stop
  // below.
  if (!client_.Completions({{kMcaTx, 1}}, &done)) return Fail();
  Message q;
  if (!client_.Expect({kMcaRx, 4, bexlor::kQuery, 0, 0}, bexlor::kPosition, &q)) return Fail();
  std::vector<Message> stop;
  // Three replies are expected. The second returns the repeating buffer under its own tag, 3, and
  // the third is the completion that ends the stop, with flags 0.
  if (!client_.Request({kMcaRx, 5, bexlor::kStop, 0, 0}, 3, &stop)) return Fail();
  return Check(done[0].arg == 4096, "MCA0_TX completed 4096 bytes") &
         Check(stop[1].tag == 3 && stop[1].type == bexlor::kComplete, "stop gave the repeating buffer back") &
         Check(stop[2].type == bexlor::kComplete && stop[2].flags == 0, "stop finished") &
         Check(client_.GuardsIntact(r, 2048), "guard bytes untouched");
}

bool Session::Microphone() {
  Note("PDM0: 3000 bytes of the microphone's pattern");
  const uint64_t r = client_.Buffer(3000, nullptr);
  if (!client_.Expect({kPdm, 7, bexlor::kQueue, 0, client_.AddDescriptor({{r, 3000}})}, bexlor::kAck)) return Fail();
  std::vector<Message> done;
  if (!client_.Completions({{kPdm, 7}}, &done)) return Fail();
  PrintSlot(kPdm, 7);
  const std::vector<uint8_t> got = client_.Read(r, 3000);
  // These bytes are printed for the reader only. The checks cover the completed count and the
  // guards, not the pattern itself.
  Out(Printf("pdm    : first bytes %02x %02x %02x %02x", got[0], got[1], got[2], got[3]));
  return Check(done[0].arg == 3000, "PDM0_RX completed 3000 bytes") & Check(client_.GuardsIntact(r, 3000), "guard bytes untouched");
}

bool Session::Control() {
  Note("UART0 transmit of 256 KB: query, pause, query, resume, stop; then the protocol's refusals");
  const uint64_t t = client_.Buffer(256 * 1024, nullptr);
  // Two halves of 128 KB make up the 256 KB buffer. The same descriptor is queued twice below
  // under tags 2 and 3, which gives the stop two buffers to return.
  const uint32_t d = client_.AddDescriptor({{t, 128 * 1024}, {t + 128 * 1024, 128 * 1024}});
  Message m;
  // The order matters: the || chain ends at the first unexpected reply, and the last pause leaves
  // the channel paused for the stop that follows. The queries test only that a position comes
  // back; the values in m are not compared.
  if (!client_.Expect({kUartTx, 2, bexlor::kQueue, 0, d}, bexlor::kAck) ||
      !client_.Expect({kUartTx, 3, bexlor::kQueue, 0, d}, bexlor::kAck) ||
      !client_.Expect({kUartTx, 9, bexlor::kQuery, 0, 0}, bexlor::kPosition, &m) ||
      !client_.Expect({kUartTx, 9, bexlor::kPause, 0, 0}, bexlor::kAck) ||
      !client_.Expect({kUartTx, 9, bexlor::kQuery, 0, 0}, bexlor::kPosition, &m) ||
      !client_.Expect({kUartTx, 9, bexlor::kResume, 0, 0}, bexlor::kAck) ||
      !client_.Expect({kUartTx, 9, bexlor::kPause, 0, 0}, bexlor::kAck)) {
    return Fail();
  }
  std::vector<Message> stop;
  // One reply more than in Audio, because two buffers are queued here instead of one. They must
  // come back in queue order, tag 2 before tag 3, ahead of the completion for the stop's own tag,
  // 10.
  if (!client_.Request({kUartTx, 10, bexlor::kStop, 0, 0}, 4, &stop)) return Fail();
  bool ok = Check(stop[1].tag == 2 && stop[2].tag == 3 && stop[3].tag == 10 && stop[3].flags == 0,
                  "a paused channel's stop: both buffers back in order, then the stop's own completion");
  // These run after the stop, so the pause meets a channel with nothing queued and is refused for
  // its state. Tags 0 and 33 go with the descriptor accepted above, which leaves the tag as the
  // reason for refusal.
  const struct {
    Message request;
    uint8_t error;
  } refusals[] = {
      {{kUartTx, 1, bexlor::kPause, 0, 0}, bexlor::kErrState},     {{kUartTx, 0, bexlor::kQueue, 0, d}, bexlor::kErrNoTag},
      {{kUartTx, 33, bexlor::kQueue, 0, d}, bexlor::kErrNoTag},    {{kUartTx, 1, 12, 0, 0}, bexlor::kErrUnknownType},
      {{0, 1, bexlor::kSet, bexlor::kSegmentPage, 1}, bexlor::kErrRefused},
  };
  for (const auto& r : refusals) {
    // A reply that is not an error ends the step at once. An error with the wrong code only fails
    // its check, and the remaining requests are still tried.
    if (!client_.Expect(r.request, bexlor::kError, &m)) return Fail();
    ok &= Check(m.flags == r.error, "refused with error " + std::to_string(r.error));
  }
  return ok;
}

// The control channel's ping and value; a channel with no object gets
// no reply, and the performance channel refuses a ping.
bool Session::Channels() {
  Note("control channel: ping, value; channel 5 (no channel) and the performance channel's ping");
  Message m;
  if (!client_.Expect({0, 0, bexlor::kPing, 0, 0}, bexlor::kAck) ||
      !client_.Expect({0, 0, bexlor::kValue, 0, 0}, bexlor::kValueReply, &m)) {
    return Fail();
  }
  // Checked before the next requests, because the performance channel's reply overwrites m.
  bool ok = Check(m.arg == 8, "the control channel's value is 8");
  std::vector<Message> r;
  // A reply count of 0 makes silence the expected result for channel 5. The ping to channel 3 must
  // instead bring an error, whose code is checked below.
  if (!client_.Request({5, 0, bexlor::kPing, 0, 0}, 0, &r) || !client_.Expect({3, 0, bexlor::kPing, 0, 0}, bexlor::kError, &m))
    return Fail();
  return ok & Check(m.flags == bexlor::kErrUnknownType, "channel 5 answered nothing; the performance channel refused the ping");
}

bool Session::Perf() {
  Note("performance snapshot");
  std::vector<uint8_t> s;
  if (!client_.Snapshot(&s)) return Fail();
  uint32_t passes, sleeps;
  // memcpy reads the counters without assuming the byte buffer is aligned for uint32_t. The
  // snapshot has to hold at least 48 bytes for the reads at offsets 40 and 44.
  std::memcpy(&passes, s.data() + 40, 4);
  std::memcpy(&sleeps, s.data() + 44, 4);
  Out("perf   : " + std::to_string(passes) + " main-loop passes");
  return Check(passes > 0, "the snapshot counts the main loop's passes");
}

}  // namespace bexlorhost
