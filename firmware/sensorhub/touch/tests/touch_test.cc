// The touch-wake bridge: frames worked by hand, the parser's recovery from
// bad checks, one request at a time with its sequence, time-outs and
// retries, taps and their regions, the host's properties.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "../../Kavren/tests/kernel_case.h"
#include "port_model.h"
#include "Kavren/service.h"
#include "nimbra/device.h"
#include "Kavren/status.h"
#include "touch/touch.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Link : LumbreTouchLink {
  std::vector<Bytes> frames;
  uint32_t status = KAVREN_OK;
  uint32_t write(const uint8_t* f, uint32_t n) override {
    frames.emplace_back(f, f + n);
    return status;
  }
};

struct Counters : KavrenProvider {
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // key, value of operation 5
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t length, void*, uint64_t*) override {
    if (operation != 5 || length != 8) return KAVREN_UNSUPPORTED;
    uint32_t kv[2];
    std::memcpy(kv, input, 8);
    calls.emplace_back(kv[0], kv[1]);
    return KAVREN_OK;
  }
};

struct Report {
  uint32_t flags;
  Bytes bytes;
};

Bytes Frame(uint8_t command, uint8_t sequence_kind, const Bytes& body) {
  Bytes out(body.size() + 7);
  EXPECT_EQ(LumbreTouchCodec::frame(command, sequence_kind, body.data(), uint16_t(body.size()), out.data(),
                                    uint32_t(out.size())),
            out.size());
  return out;
}

// A tap message (command 1) at (x, y) as the controller sends it.
Bytes Tap(uint16_t x, uint16_t y, uint8_t command = 1) {
  return Frame(command, 0, {0, 0, 1, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
}

class TouchTest : public kavren_test::KernelCaseTest {
 public:
  void Start(std::function<void(LumbreTouchService&)> body) {
    auto main = [this, body] {
      BecomeMainThread(15);
      static RunLoop loop;
      RunLoop::init(&loop, "ttw", nullptr, 0, 15);
      alignas(LumbreTouchService) static uint8_t storage[sizeof(LumbreTouchService)];
      auto* s = new (storage) LumbreTouchService();
      s->setLink(&link_);
      s->addProvider(&counters_);
      s->reportSink = [](void* self, uint32_t flags, const uint8_t* r, uint32_t n) {
        static_cast<TouchTest*>(self)->reports_.push_back({flags, Bytes(r, r + n)});
      };
      s->reportSinkContext = this;
      s->init(&loop);
      s->start(&loop);
      body(*s);
    };
    BootCase(main);
    Run();
  }
  Link link_;
  Counters counters_;
  std::vector<Report> reports_;
};

TEST(TouchFrame, WorkedByHand) {
  // 0F 03 81 00 03: sum 0x96, check 0x6A; body 01 00 07: sum 8, check 0xF8.
  EXPECT_EQ(Frame(3, 0x81, {1, 0, 7}), (Bytes{0x0F, 0x03, 0x81, 0x00, 0x03, 0x6A, 0x01, 0x00, 0x07, 0xF8}));
  uint8_t small[9];
  const uint8_t body[3] = {1, 0, 7};
  EXPECT_EQ(LumbreTouchCodec::frame(3, 0x81, body, 3, small, sizeof small), 0u);
}

TEST(TouchRegion, Bounds) {
  struct Case {
    uint16_t x, y;
    int region;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{9362, 0, 1}, Case{23406, 4368, 2}, Case{0, 4369, 3},
                        Case{4681, 4369, 4}, Case{16384, 16384, 5}, Case{28086, 28398, 6}, Case{28087, 20000, 7},
                        Case{9361, 28399, 8}, Case{9362, 28399, 9}, Case{9362, 30583, 10}, Case{30000, 30000, 11},
                        Case{23405, 32768, 10}, Case{4680, 28399, 8}}) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(LumbreTouchService::region(c.x, c.y), c.region);
  }
}

// A tap: two reports {0x90, 1, X, Y'} and {0x90, 0, X, Y'} with Y' = 32768
// - Y, flags 0x180002, and its region's count (key 56, region x 65536).
TEST_F(TouchTest, TapsBecomeReportPairs) {
  uint32_t taps = 0;
  Start([&](LumbreTouchService& s) {
    const Bytes t = Tap(16384, 16384);
    s.receive(t.data(), uint32_t(t.size()));
    const Bytes edge = Tap(100, 0);  // Y 0 → 32768 (region 8)
    s.receive(edge.data(), uint32_t(edge.size()));
    const Bytes second = Tap(500, 600, 2);  // command 2: report 0x92, no count
    s.receive(second.data(), uint32_t(second.size()));
    taps = s.taps;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(taps, 2u);
  ASSERT_EQ(reports_.size(), 6u);
  EXPECT_EQ(reports_[0].flags, 0x180002u);  // taps wake the host
  EXPECT_EQ(reports_[0].bytes, (Bytes{0x90, 1, 0x00, 0x40, 0x00, 0x40}));
  EXPECT_EQ(reports_[1].bytes, (Bytes{0x90, 0, 0x00, 0x40, 0x00, 0x40}));
  EXPECT_EQ(reports_[2].bytes, (Bytes{0x90, 1, 100, 0, 0x00, 0x80}));
  EXPECT_EQ(reports_[4].bytes, (Bytes{0x92, 1, 0xF4, 0x01, 0xA8, 0x7D}));  // 32768 - 600 = 32168
  ASSERT_EQ(counters_.calls.size(), 2u);
  EXPECT_EQ(counters_.calls[0], (std::pair<uint32_t, uint32_t>{56, 5u << 16}));
  EXPECT_EQ(counters_.calls[1], (std::pair<uint32_t, uint32_t>{56, 8u << 16}));
}

// Garbage, a frame with a bad header check and one with a bad body check
// are skipped byte by byte to the next 0x0F; the good frame behind them is
// still taken, even one straight after a lone 0x0F; a frame cut by a
// restart of reception is not. A message longer than
// 32 bytes is dropped; a tap or a block request too short for its fields,
// or of another first byte, is not taken.
TEST_F(TouchTest, BadFramesAreSkipped) {
  uint32_t header = 0, body = 0, overflow = 0, taps = 0, after_lone = 0;
  size_t asked = 9;
  Start([&](LumbreTouchService& s) {
    Bytes stream = {0x55, 0xAA};
    Bytes bad_header = Tap(1, 2);
    bad_header[5] ^= 1;
    Bytes bad_body = Tap(1, 2);
    bad_body.back() ^= 1;
    Bytes long_message = Frame(1, 0, Bytes(36, 0));
    for (const Bytes* b : {&bad_header, &bad_body, &long_message}) stream.insert(stream.end(), b->begin(), b->end());
    const Bytes good = Tap(16384, 16384);
    stream.insert(stream.end(), good.begin(), good.end());
    s.receive(stream.data(), uint32_t(stream.size()));
    header = s.codec().headerErrors;
    body = s.codec().bodyErrors;
    overflow = s.codec().overflows;
    taps = s.taps;
    Bytes lone = {0x0F};
    lone.insert(lone.end(), good.begin(), good.end());
    s.receive(lone.data(), uint32_t(lone.size()));
    after_lone = s.taps;
    // Half a tap, then reception starts again: its rest is no frame.
    s.receive(good.data(), 8);
    s.codec().restart();
    s.receive(good.data() + 8, uint32_t(good.size() - 8));
    const Bytes short_tap = Frame(1, 0, {0, 0, 1, 0x40, 0x00, 0x40});  // 4 bytes of data
    const Bytes not_a_tap = Frame(1, 0, {0, 0, 2, 0x40, 0x00, 0x40, 0x00});
    const Bytes not_an_ask = Frame(0, 0, {0, 0, 2});
    for (const Bytes* b : {&short_tap, &not_a_tap, &not_an_ask}) s.receive(b->data(), uint32_t(b->size()));
    asked = link_.frames.size();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_GE(header, 1u);
  EXPECT_EQ(body, 1u);
  EXPECT_EQ(overflow, 1u);
  EXPECT_EQ(taps, 1u);
  EXPECT_EQ(after_lone, 2u);
  EXPECT_EQ(asked, 0u);
  EXPECT_EQ(reports_.size(), 4u);  // the two taps' pairs only
}

// One request at a time: a second is refused; a response with a stale
// sequence is dropped and the request still waits; the right one ends it.
// Unanswered, it is sent twice more, then ends with status 8.
TEST_F(TouchTest, RequestsSequencesAndRetries) {
  bool second = true;
  uint32_t stale = 0, completions_before = 9, completions = 0, retried_frames = 0;
  uint8_t status = 9, timeout_status = 0;
  Start([&](LumbreTouchService& s) {
    const uint8_t data[2] = {5, 6};
    ASSERT_TRUE(s.codec().write(3, data, 2));
    second = s.codec().write(3, data, 2);
    const uint8_t seq = s.codec().sequence;
    const Bytes stale_answer = Frame(3, uint8_t(0x80 | ((seq + 1) & 0x3F)), {1, 0});
    s.receive(stale_answer.data(), uint32_t(stale_answer.size()));
    stale = s.codec().staleResponses;
    completions_before = s.completions;
    const Bytes answer = Frame(3, uint8_t(0x80 | seq), {1, 0});
    s.receive(answer.data(), uint32_t(answer.size()));
    completions = s.completions;
    status = s.lastStatus;
    // Unanswered: three frames in all, then status 8.
    const size_t before = link_.frames.size();
    ASSERT_TRUE(s.codec().write(3, data, 2));
    for (int i = 0; i < 3; ++i) s.codec().timeout();
    retried_frames = uint32_t(link_.frames.size() - before);
    timeout_status = s.lastStatus;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_FALSE(second);
  EXPECT_EQ(stale, 1u);
  EXPECT_EQ(completions_before, 0u);
  EXPECT_EQ(completions, 1u);
  EXPECT_EQ(status, 0);
  ASSERT_GE(link_.frames.size(), 1u);
  EXPECT_EQ(link_.frames[0], Frame(3, 0x81, {1, 0, 5, 6}));
  EXPECT_EQ(retried_frames, 3u);
  EXPECT_EQ(timeout_status, TTW_STATUS_NO_ANSWER);
}

// The sequence runs 1 to 63 and wraps to 0, each request answered only by
// a response (kind 0x80) of its own sequence: a frame of kind 0x40 with it
// does not end the request.
TEST_F(TouchTest, TheSequenceWrapsAndOnlyAResponseAnswers) {
  std::vector<uint8_t> kinds;
  uint32_t completions = 0, before_response = 0;
  Start([&](LumbreTouchService& s) {
    const uint8_t data[1] = {9};
    for (int i = 0; i < 64; ++i) {
      ASSERT_TRUE(s.codec().write(3, data, 1)) << i;
      kinds.push_back(link_.frames.back()[2]);
      const uint8_t seq = s.codec().sequence;
      if (i == 63) {
        const Bytes other_kind = Frame(3, uint8_t(0x40 | seq), {1, 0});
        s.receive(other_kind.data(), uint32_t(other_kind.size()));
        before_response = s.completions;
      }
      const Bytes answer = Frame(3, uint8_t(0x80 | seq), {1, 0});
      s.receive(answer.data(), uint32_t(answer.size()));
    }
    completions = s.completions;
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(kinds.size(), 64u);
  EXPECT_EQ(kinds[0], 0x81);
  EXPECT_EQ(kinds[62], 0xBF);
  EXPECT_EQ(kinds[63], 0x80);
  EXPECT_EQ(before_response, 63u);
  EXPECT_EQ(completions, 64u);
}

// Command 0 with 1 asks the controller for its 32-byte block; an answer
// that does not fit is refused with status 8.
TEST_F(TouchTest, TheControllersBlock) {
  uint8_t first = 0, status_long = 0;
  uint32_t overflows = 0;
  Start([&](LumbreTouchService& s) {
    const Bytes ask = Frame(0, 0, {0, 0, 1});
    s.receive(ask.data(), uint32_t(ask.size()));
    ASSERT_EQ(link_.frames.size(), 1u);
    EXPECT_EQ(link_.frames[0], Frame(0, 0x81, {2, 0, 2}));
    const Bytes answer = Frame(0, 0x81, {2, 0, 0xAB, 0xCD});
    s.receive(answer.data(), uint32_t(answer.size()));
    first = s.readAnswer[0];
    s.receive(ask.data(), uint32_t(ask.size()));
    Bytes big = {2, 0};
    big.resize(2 + 40, 0x11);
    const Bytes too_long = Frame(0, 0x82, big);
    s.receive(too_long.data(), uint32_t(too_long.size()));
    status_long = s.lastStatus;
    overflows = s.codec().overflows;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(first, 0xAB);
  EXPECT_EQ(status_long, TTW_STATUS_NO_ANSWER);
  EXPECT_EQ(overflows, 1u);
}

// The controller's modes 0 to 2 go to the host as report 0xD0 (flags 0),
// counted; a fourth does not. The protocol's second tap is a pair of
// reports 0x91 (Y flipped) only while property 208 is on; its notification
// is report 0x93.
TEST_F(TouchTest, ModesAndTheProtocolsCallbacks) {
  uint32_t modes = 0;
  size_t with_208_off = 0;
  Start([&](LumbreTouchService& s) {
    for (uint8_t m : {0, 1, 2, 3}) s.mode(m);
    modes = s.modes;
    s.secondTapped(100, 600);  // 208 off: nothing
    with_208_off = reports_.size();
    const uint8_t on = 1;
    s.setProperty(208, &on, 1, nullptr);
    s.secondTapped(100, 600);
    s.notify();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(modes, 3u);
  EXPECT_EQ(with_208_off, 3u);
  ASSERT_EQ(reports_.size(), 6u);
  for (uint8_t m = 0; m < 3; ++m) {
    EXPECT_EQ(reports_[m].flags, 0u);
    EXPECT_EQ(reports_[m].bytes, (Bytes{0xD0, m}));
  }
  EXPECT_EQ(reports_[3].flags, 0x180002u);
  EXPECT_EQ(reports_[3].bytes, (Bytes{0x91, 1, 100, 0, 0xA8, 0x7D}));  // 32768 - 600
  EXPECT_EQ(reports_[4].bytes, (Bytes{0x91, 0, 100, 0, 0xA8, 0x7D}));
  EXPECT_EQ(reports_[5].bytes, (Bytes{0x93, 1}));
}

// The buffers' edges: a write whose frame and one spare byte fill the
// 256-byte transmit buffer goes out, one a byte longer ends with status 2;
// a frame filling the 256-byte receive ring is taken; a message of exactly
// 32 bytes of data is delivered.
TEST_F(TouchTest, FramesUpToTheBuffersAreTaken) {
  size_t sent = 0;
  bool longer = true;
  uint8_t longer_status = 0, answer_status = 9;
  uint32_t taps = 0;
  static uint8_t answer[256];
  Start([&](LumbreTouchService& s) {
    const Bytes data(246, 7);
    ASSERT_TRUE(s.codec().write(3, data.data(), uint32_t(data.size())));  // L 248: 248 + 8 = 256
    sent = link_.frames.back().size();
    const Bytes done = Frame(3, uint8_t(0x80 | s.codec().sequence), {1, 0});
    s.receive(done.data(), uint32_t(done.size()));
    const Bytes more(247, 7);
    longer = s.codec().write(3, more.data(), uint32_t(more.size()));
    longer_status = s.lastStatus;
    ASSERT_TRUE(s.codec().read(0, 2, answer, sizeof answer));
    Bytes full = {2, 0};
    full.resize(249, 0x5A);  // L 249: the frame is 256 bytes
    const Bytes reply = Frame(0, uint8_t(0x80 | s.codec().sequence), full);
    s.receive(reply.data(), uint32_t(reply.size()));
    answer_status = s.lastStatus;
    Bytes tap = {0, 0, 1, 0x40, 0x00, 0x40, 0x00};
    tap.resize(34, 0);  // 32 bytes after the two leading ones
    const Bytes message = Frame(1, 0, tap);
    s.receive(message.data(), uint32_t(message.size()));
    taps = s.taps;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(sent, 255u);
  EXPECT_FALSE(longer);
  EXPECT_EQ(longer_status, TTW_STATUS_TOO_BIG);
  EXPECT_EQ(answer_status, 0);
  EXPECT_EQ(answer[246], 0x5A);
  EXPECT_EQ(taps, 1u);
}

TEST_F(TouchTest, HostProperties) {
  struct Case {
    const char* what;
    uint32_t key;
    Bytes value;
    bool null;
    uint32_t status;
  };
  const Case cases[] = {
      {"208 on", 208, {1}, false, KAVREN_OK},
      {"208 of 2 bytes", 208, {1, 1}, false, KAVREN_BAD_ARGUMENT},
      {"208 without a value", 208, {1}, true, KAVREN_BAD_ARGUMENT},
      {"209 of 16 bytes: no listener", 209, Bytes(16, 0), false, KAVREN_UNSUPPORTED},
      {"209 of 3 bytes", 209, {1, 2, 3}, false, KAVREN_BAD_ARGUMENT},
      {"211: report 0x93", 211, {}, false, KAVREN_OK},
      {"212 of 0 bytes", 212, {}, false, KAVREN_BAD_ARGUMENT},
      {"212 on", 212, {1}, false, KAVREN_OK},
      {"an unknown key", 300, {1}, false, KAVREN_UNSUPPORTED},
  };
  std::vector<uint32_t> statuses;
  uint32_t small = 0, full = 1;
  uint64_t n = 0;
  Start([&](LumbreTouchService& s) {
    const uint8_t dummy = 0;
    for (const Case& c : cases)
      statuses.push_back(s.setProperty(c.key, c.null ? nullptr : (c.value.empty() ? &dummy : c.value.data()),
                                       c.value.size(), nullptr));
    uint8_t d[174];
    small = s.query(d, 173, &n);
    full = s.query(d, 174, &n);
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(statuses[i], cases[i].status) << cases[i].what;
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].bytes, (Bytes{0x93, 1}));
  EXPECT_EQ(small, 0xE00002E8u);
  EXPECT_EQ(full, KAVREN_OK);
  EXPECT_EQ(n, 174u);
}

// The charger's side of the pass-through, a service that keeps what it is
// written.
struct ChargerStandIn : KAVRENService {
  std::vector<Bytes> written;
  uint32_t write(uint32_t, const void* data, uint64_t length, void*, kavren_hook_record*) override {
    const uint8_t* d = static_cast<const uint8_t*>(data);
    written.emplace_back(d, d + length);
    return KAVREN_OK;
  }
};

// Pass-through data from "wireless_chrg" only (at most 16 bytes) goes to the
// controller as a write (command 3), one waiting while a request is in
// flight; the controller's command-3 data goes to the charger.
TEST_F(TouchTest, PassThroughWithTheCharger) {
  struct Case {
    const char* what;
    bool from_charger;
    Bytes data;
    uint32_t status;
  };
  const Case cases[] = {
      {"16 bytes", true, Bytes(16, 0x33), KAVREN_OK},
      {"17 bytes", true, Bytes(17, 0x33), 0xE00002E8},
      {"another sender", false, {1, 2}, KAVREN_UNSUPPORTED},
      {"length 0", true, {}, KAVREN_BAD_ARGUMENT},
  };
  static ChargerStandIn charger;
  static kavren_service_entry row = {"wireless_chrg", 0, &KAVREN_service_handler, &charger, 100, 0, 0, 0, 0};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    uint32_t st = 1;
    link_.frames.clear();
    Start([&](LumbreTouchService& s) {
      s.setCharger(&row);
      int other = 0;
      st = s.write(0, k.data.data(), k.data.size(), k.from_charger ? static_cast<void*>(&charger) : &other, nullptr);
      s.passThrough().drain();
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, k.status);
    if (k.status == KAVREN_OK) {
      Bytes body = {1, 0};
      body.reserve(body.size() + k.data.size());
      body.insert(body.end(), k.data.begin(), k.data.end());
      ASSERT_EQ(link_.frames.size(), 1u);
      EXPECT_EQ(link_.frames[0], Frame(3, 0x81, body));
    } else {
      EXPECT_TRUE(link_.frames.empty());
    }
  }
  // Two while a request is in flight: one waits and goes on the answer, the
  // other is dropped and counted; the controller's data reaches the charger.
  link_.frames.clear();
  charger.written.clear();
  uint32_t dropped = 0;
  Start([&](LumbreTouchService& s) {
    s.setCharger(&row);
    const uint8_t a[2] = {7, 8}, b[1] = {9}, c[1] = {10};
    ASSERT_TRUE(s.codec().write(3, a, 2));
    s.write(0, b, 1, &charger, nullptr);
    s.write(0, c, 1, &charger, nullptr);
    s.passThrough().drain();
    const Bytes answer = Frame(3, uint8_t(0x80 | s.codec().sequence), {1, 0});
    s.receive(answer.data(), uint32_t(answer.size()));
    dropped = s.passThroughDropped;
    const Bytes data = Frame(3, 0, {0, 0, 0x41, 0x42, 0x43});
    s.receive(data.data(), uint32_t(data.size()));
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(link_.frames.size(), 2u);
  EXPECT_EQ(link_.frames[1], Frame(3, 0x82, {1, 0, 9}));
  EXPECT_EQ(dropped, 1u);
  EXPECT_EQ(charger.written, (std::vector<Bytes>{{0x41, 0x42, 0x43}}));
}

// The board's port with the controller's model behind it, on virtual time.
class TouchPortTest : public kavren_test::KernelCaseTest {
 public:
  TouchPortTest() { touch_test::AttachPortModel(); }
  ~TouchPortTest() override { touch_test::DetachPortModel(); }

  void Start(std::function<void(LumbreTouchService&, LumbreTouchUartLink&, RunLoop*)> body) {
    BootCase([this, body] {
      BecomeMainThread(15);
      static RunLoop loop;
      RunLoop::init(&loop, "ttw", nullptr, 0, 15);
      alignas(LumbreTouchUartLink) static uint8_t link_storage[sizeof(LumbreTouchUartLink)];
      auto* link = new (link_storage) LumbreTouchUartLink();
      link->init(touch_test::kPortBase, NBRK_INTERRUPT(1, touch_test::kPortLine));
      alignas(LumbreTouchService) static uint8_t storage[sizeof(LumbreTouchService)];
      auto* s = new (storage) LumbreTouchService();
      s->setLink(link);
      s->init(&loop);
      s->start(&loop);
      body(*s, *link, &loop);
    });
    Run();
  }
};

// A read request goes out 750 us after it is written; reception stays off
// until the re-arm 5000 us after the transfer, so the controller's answer
// is taken then. A frame the controller does not answer: reception is
// armed again all the same, and a second write while one waits is refused.
TEST_F(TouchPortTest, WritesWaitAndReceptionIsReArmed) {
  struct Seen {
    uint32_t requests;
    bool armed, writing;
    uint32_t completions;
  };
  std::vector<Seen> seen;
  uint8_t status = 9, first = 0;
  uint32_t second_write = 0, bad = 0, drained = 0, written = 0, body_errors = 9;
  bool armed_after_bad = false;
  touch_test::SetPortBlock(0x5C);
  Start([&](LumbreTouchService& s, LumbreTouchUartLink& link, RunLoop* loop) {
    auto look = [&] { seen.push_back({touch_test::PortRequests(), link.armed(), link.writing(), s.completions}); };
    look();  // armed at start
    // Half a frame before the write: the re-arm drops it, so the answer
    // after it is read clean.
    const Bytes half = Tap(1, 2);
    s.receive(half.data(), 8);
    ASSERT_TRUE(s.codec().read(0, 2, s.readAnswer, sizeof s.readAnswer));
    look();
    const uint8_t again[1] = {0};
    second_write = link.write(again, 1);
    kavren_test::RunLoopFor(loop, 700);
    look();  // 700 us: not sent yet
    kavren_test::RunLoopFor(loop, 100);
    look();  // 800 us: sent and answered, reception off
    kavren_test::RunLoopFor(loop, 4800);
    look();  // 5600 us: still off
    kavren_test::RunLoopFor(loop, 300);
    look();  // 5900 us: re-armed, the answer taken
    status = s.lastStatus;
    first = s.readAnswer[0];
    body_errors = s.codec().bodyErrors;
    // A frame the controller refuses (a bad header check): no answer.
    const uint8_t broken[7] = {0x0F, 3, 0x85, 0, 0, 0x55, 0};
    ASSERT_EQ(link.write(broken, sizeof broken), KAVREN_OK);
    kavren_test::RunLoopFor(loop, 800);
    bad = touch_test::PortBadFrames();
    kavren_test::RunLoopFor(loop, 5000);
    armed_after_bad = link.armed();
    // The bytes came through the device's ring: the 41-byte answer; the
    // 10-byte request and the 7-byte broken frame written.
    drained = link.device().counter(TouchWakeGpioDevice::kBytesCopied);
    written = link.device().counter(TouchWakeGpioDevice::kBytesWritten);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(seen.size(), 6u);
  const Seen expected[] = {{0, true, false, 0},  {0, false, true, 0},  {0, false, true, 0},
                           {1, false, false, 0}, {1, false, false, 0}, {1, true, false, 1}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].requests, expected[i].requests);
    EXPECT_EQ(seen[i].armed, expected[i].armed);
    EXPECT_EQ(seen[i].writing, expected[i].writing);
    EXPECT_EQ(seen[i].completions, expected[i].completions);
  }
  EXPECT_EQ(second_write, KAVREN_ERROR);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, 0x5C);
  EXPECT_EQ(body_errors, 0u);
  EXPECT_EQ(bad, 1u);
  EXPECT_TRUE(armed_after_bad);
  EXPECT_EQ(drained, 41u);
  EXPECT_EQ(written, 10u + 7u);
}

}  // namespace
