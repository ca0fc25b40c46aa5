/*
 * Builds the table of named steps run against two framework images, A and B, and holds the
 * media-bus step itself. That step sends command records to the images, then polls their reports
 * until the counters reach the expected values; the other steps go to A's services. The first
 * failure leaves its reason in the caller's string and ends the step. The steps share one lazily
 * made state, and the media-bus counts are absolute, so that step expects images whose bus
 * counters start at zero.
 */
#include "scenario.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/yomble/media_bus_commands.h"
#include "services.h"
#include "yomble/rtxc/media_bus_format.h"

namespace mediabushost {

using host::yomble::MediaBusHost;
using namespace host::yomble::mbus;

namespace {

// Also the number of remaps expected after the allocation, so the waits below follow it; the
// printed texts spell out 16 and 2840 and do not.
constexpr uint32_t kBuffers = 16;
constexpr uint32_t kBufferSize = 2840;
constexpr uint32_t kSapOfA = 4, kSapOfB = 3;
// Indexed by Side, so it relies on kA being 0 and kB being 1.
constexpr char kName[2] = {'A', 'B'};

// The words exchanged with an image: word 0 is the command, word 7 the text's length, and the text
// itself starts at kTextOffset. Words not set stay zero.
struct Record {
  uint32_t w[kRecordSize / 4] = {};
  explicit Record(uint32_t command) { w[0] = command; }
  char* Text() { return reinterpret_cast<char*>(w) + kTextOffset; }
  // The text must fit between kTextOffset and the end of the record. No terminator is copied: the
  // length in word 7 ends it, so a shorter text may follow a longer one in the same record.
  void SetText(char const* text) {
    w[7] = static_cast<uint32_t>(std::strlen(text));
    std::memcpy(Text(), text, w[7]);
  }
};

// What an image says about its end of the bus (kReport).
struct Report {
  // Get fills these by position from words 2 to 14, with the text put in after word 7, so the
  // order of the fields matters.
  uint32_t received, lastSap, lastCount, lastSize, lastByte, textLength;
  std::string text;
  uint32_t acked, processed, failed, dropped, outstanding, state, held;
};

// Turns commands and waits into bools that chain with && and ||. It keeps references to the host
// and the printer and a pointer for the reason, so all three must outlive it.
class Run {
 public:
  Run(MediaBusHost& host, Say const& say, std::string* why) : host_(host), say_(say), why_(why) {}

  // Success means only that the image accepted the command (0); what the command sets going on the
  // bus is awaited separately with Until.
  bool Do(MediaBusHost::Side side, Record& r, char const* what) {
    say_(std::string("host: ") + kName[side] + " " + what + "\n");
    if (host_.Command(side, r.w) == 0) return true;
    return Fail(std::string(1, kName[side]) + " refused to " + what);
  }
  // Returns false so that a caller can record the reason and leave in one statement.
  bool Fail(std::string const& what) {
    *why_ = what;
    return false;
  }
  Report Get(MediaBusHost::Side side) {
    Record r(kReport);
    host_.Command(side, r.w);
    // The answer comes back in the record that was sent. A length of kTextMax or more gives an
    // empty text instead of a read past the field.
    Report p{r.w[2], r.w[3], r.w[4], r.w[5], r.w[6], r.w[7], std::string(r.Text(), r.w[7] < kTextMax ? r.w[7] : 0),
             r.w[8], r.w[9], r.w[10], r.w[11], r.w[12], r.w[13], r.w[14]};
    return p;
  }
  // Waits until the image's report satisfies `done`, stepping both
  // images' clocks.
  template <typename F>
  bool Until(MediaBusHost::Side side, F done, std::string const& what) {
    // Each check fetches a fresh report, so a condition sees one consistent set of numbers.
    // Conditions that compare a growing counter with == fail if it jumps past the value.
    if (host_.Image(side).WaitUntil([&] { return done(Get(side)); })) return true;
    // An image that has ended gets its exit text added, which tells it from one that is running
    // but never met the condition.
    if (host_.Image(side).gone())
      return Fail(std::string(1, kName[side]) + ": " + what + ": " + host_.Image(side).driver().exit_text());
    return Fail(std::string(1, kName[side]) + ": " + what);
  }
  void Show(MediaBusHost::Side side) {
    Report const p = Get(side);
    char line[200];
    // The line fits: 117 fixed characters and six numbers of at most ten digits make 177.
    std::snprintf(line, sizeof line,
                  "host: %c reports %u answer(s) taken, %u request(s) served, %u dropped, %u request id(s) out, "
                  "endpoint state %u, %u buffer(s) held\n",
                  kName[side], p.acked, p.processed, p.dropped, p.outstanding, p.state, p.held);
    say_(line);
  }

  MediaBusHost& host_;
  Say const& say_;
  std::string* why_;
};

// Sections 5 and 6: the media bus between the two images, then its
// unmaps, frees and the endpoints unset.
bool MediaBus(MediaBusHost& host, Run& run, Say const& say, std::string* why) {
  using enum MediaBusHost::Side;
  say("host: --- 5. the media bus: endpoints over rings the host lays out ---\n");
  if (!host.SetEndpoints(why)) return false;

  // Both SAPs are registered before any buffer message names them.
  Record sapA(kRegisterSap), sapB(kRegisterSap);
  sapA.w[2] = kSapOfA;
  sapB.w[2] = kSapOfB;
  if (!run.Do(kA, sapA, "registers SAP 4") || !run.Do(kB, sapB, "registers SAP 3")) return false;

  // The camera's client: 16 buffers of 2,840 bytes, each announced to the
  // peer with a remap the peer answers.
  Record alloc(kAllocate);
  alloc.w[2] = kBuffers;
  alloc.w[3] = kBufferSize;
  if (!run.Do(kA, alloc, "allocates 16 buffers of 2840 bytes")) return false;
  // Three conditions together: 16 answers taken, no request still open, and all 16 buffers held.
  if (!run.Until(kA, [](Report const& p) { return p.acked == kBuffers && p.outstanding == 0 && p.held == kBuffers; },
                 "the 16 remaps were not all answered"))
    return false;
  if (!run.Until(kB, [](Report const& p) { return p.processed == kBuffers; }, "B did not serve the 16 remaps"))
    return false;

  Record ping(kPing);
  // The counters are never reset, so A's ping is answer 17, after the 16 remaps.
  if (!run.Do(kA, ping, "pings") ||
      !run.Until(kA, [](Report const& p) { return p.acked == kBuffers + 1 && p.outstanding == 0; },
                 "the ping was not answered"))
    return false;
  // B has only answered so far; its ping is its first request, hence 1.
  if (!run.Do(kB, ping, "pings") ||
      !run.Until(kB, [](Report const& p) { return p.acked == 1 && p.outstanding == 0; }, "the ping was not answered"))
    return false;

  // A buffer each way: A fills bytes of its buffer 0 and sends them to B's
  // SAP; B reads them in its own mapping, refills them and passes the
  // buffer back by its reference.
  Record send(kSend);
  // Word 2 is the destination SAP, word 3 the buffer, word 5 the size and word 6 the byte to fill
  // with.
  send.w[2] = kSapOfB;
  send.w[3] = 0;
  send.w[4] = 0x40;
  send.w[5] = 0x100;
  send.w[6] = 0xA5;
  send.SetText("frame 1 from A");
  if (!run.Do(kA, send, "sends 0x100 bytes of 0xa5 in buffer 0 to SAP 3")) return false;
  if (!run.Until(kB, [](Report const& p) { return p.received == 1; }, "the buffer message did not arrive"))
    return false;
  Report const atB = run.Get(kB);
  if (atB.lastSap != kSapOfB || atB.lastCount != 1 || atB.lastSize != 0x100 || atB.lastByte != 0xA5 ||
      atB.text != "frame 1 from A")
    return run.Fail("B received something else than A sent");
  say("host: B read SAP 3, 1 buffer of 0x100 bytes, every byte 0xa5, payload \"" + atB.text + "\"\n");

  // Names no buffer and no size: words 3 to 5 stay zero, yet A must see the same 0x100 bytes come
  // back.
  Record back(kPassBack);
  back.w[2] = kSapOfA;
  back.w[6] = 0x5B;
  back.SetText("frame 1 back from B");
  if (!run.Do(kB, back, "refills the buffer with 0x5b and passes it back to SAP 4")) return false;
  if (!run.Until(kA, [](Report const& p) { return p.received == 1; }, "the buffer did not come back")) return false;
  Report const atA = run.Get(kA);
  if (atA.lastSap != kSapOfA || atA.lastSize != 0x100 || atA.lastByte != 0x5B || atA.text != "frame 1 back from B")
    return run.Fail("A received something else than B sent");
  say("host: A read SAP 4, its own buffer back, every byte 0x5b, payload \"" + atA.text + "\"\n");

  // A host that writes garbage on B's read ring: each message is dropped,
  // and the next good one is still delivered.
  uint32_t const dropped = atB.dropped;
  // The first piece is 20 bytes that start with DE AD and are otherwise zero.
  uint8_t garbage[20] = {0xDE, 0xAD};
  // The second piece has a proper message header and the SAP B registered, but a count of 9 where
  // A's message had 1.
  sCDMediaBusManagerEndPointSendBufMsgCmd nine{};
  nine.header = mediabus::MakeHeader(mediabus::kBufMsg, mediabus::kBufMsgHeaderSize, 99, mediabus::kNoAnswer);
  nine.sapId = kSapOfB;
  nine.count = 9;
  if (!host.Inject(kB, garbage, sizeof garbage) || !host.Inject(kB, &nine, sizeof nine))
    return run.Fail("the host could not write on B's ring");
  // Counted from the report taken before the injection, and exactly two: each piece must be one
  // drop, however long it is.
  if (!run.Until(kB, [&](Report const& p) { return p.dropped == dropped + 2; }, "the garbage was not dropped"))
    return false;
  // The record is reused: only the buffer, the byte and the text change, while the SAP and the
  // size stay from the first send.
  send.w[3] = 1;
  send.w[6] = 0x3C;
  send.SetText("frame 2 from A");
  if (!run.Do(kA, send, "sends 0x100 bytes of 0x3c in buffer 1 to SAP 3")) return false;
  // received going from 1 to 2 also shows that neither dropped piece was counted as a message.
  if (!run.Until(kB, [](Report const& p) { return p.received == 2 && p.lastByte == 0x3C; },
                 "the message after the garbage was lost"))
    return false;
  say("host: B dropped both and still got \"frame 2 from A\"\n");
  back.w[6] = 0x69;
  back.SetText("frame 2 back from B");
  if (!run.Do(kB, back, "passes buffer 1 back to SAP 4")) return false;
  if (!run.Until(kA, [](Report const& p) { return p.received == 2 && p.lastByte == 0x69; },
                 "buffer 1 did not come back"))
    return false;

  // Tear-down: A withdraws and frees its buffers (16 unmaps B answers),
  // both endpoints are unset; no request id stays out.
  say("host: --- 6. unmaps, frees and the endpoints unset ---\n");
  // The frees come first because B must answer A's unmaps over the bus; the endpoints go only once
  // A has no request open.
  Record freeAll(kFreeAll), unset(kEndpointUnset);
  if (!run.Do(kA, freeAll, "withdraws and frees its 16 buffers")) return false;
  if (!run.Until(kA, [](Report const& p) { return p.outstanding == 0 && p.held == 0; },
                 "the unmaps were not all answered"))
    return false;
  if (!run.Do(kA, unset, "unsets its endpoint") || !run.Do(kB, unset, "unsets its endpoint")) return false;
  for (MediaBusHost::Side s : {kA, kB}) {
    Report const p = run.Get(s);
    // dropped is left out of the check, since B has dropped the two injected pieces by now.
    if (p.outstanding != 0 || p.state != 0 || p.failed != 0)
      return run.Fail(std::string(1, kName[s]) + " is not idle with every request id back");
    run.Show(s);
  }
  return true;
}

}  // namespace

// The steps share one Run and A's services.
struct Shared {
  // Binds A's image at construction, so it may only be made once the host has started.
  Shared(MediaBusHost& host, Say const& say, std::string* why)
      : run(host, say, why), a(host.Image(MediaBusHost::Side::kA), 'A', say, why) {}
  Run run;
  Services a;
};

// The table can be built before the images start, to be listed or chosen from. Its steps keep
// references to host and say and the why pointer, which must outlive them.
std::vector<runner::Step> Steps(MediaBusHost& host, Say const& say, std::string* why) {
  // Made at the first step: A's services need the started images.
  auto made = std::make_shared<std::unique_ptr<Shared>>();
  auto shared = [&host, &say, why, made]() -> Shared& {
    // Whichever step runs first makes the state and later ones reuse it; it lives as long as a
    // step holds the pointer.
    if (*made == nullptr) *made = std::make_unique<Shared>(host, say, why);
    return **made;
  };
  // Puts a heading before a step. The media-bus step goes without, as it prints two headings
  // itself, 5 and 6.
  auto section = [&say](const char* title, std::function<bool()> step) {
    return [&say, title, step] {
      say(std::string("host: --- ") + title + " ---\n");
      return step();
    };
  };
  return {
      {"start-up", "the start-up handshake, the logger's pool and its log",
       section("1. start-up handshake, the logger's pool and its log", [shared] { return shared().a.Started(); })},
      {"debug", "the debug agent on DEBUG",
       section("2. the debug agent on DEBUG", [shared] { return shared().a.Debug(); })},
      {"command", "a command on IO", section("3. a command on IO", [shared] { return shared().a.Command(); })},
      // The pools it lends to are those of the started services: the
      // start-up step waits for them.
      {"buffers", "host buffers on BUF_H2T and BUF_T2H",
       section("4. host buffers on BUF_H2T and BUF_T2H", [shared] { return shared().a.Buffers(); }), {"start-up"}},
      {"media-bus", "the media bus between A and B over rings the host lays out, then unmaps, frees, unsets",
       [&host, &say, why, shared] { return MediaBus(host, shared().run, say, why); }},
      {"dump", "the dump bundle, read back by the host driver library",
       section("the dump bundle, read back by the host driver library", [shared] { return shared().a.Dump(); })},
      {"malformed", "host input that breaks the protocol, on each channel",
       section("host input that breaks the protocol, on each channel", [shared] { return shared().a.Malformed(); })},
  };
}

// Runs the whole table in order on a host that is already started. The pointers in `all` point
// into `steps`, which must stay unchanged until RunSteps returns.
bool RunScenario(MediaBusHost& host, Say const& say, std::string* why) {
  const std::vector<runner::Step> steps = Steps(host, say, why);
  std::vector<const runner::Step*> all;
  for (const runner::Step& s : steps) all.push_back(&s);
  return runner::RunSteps(all);
}

}  // namespace mediabushost
