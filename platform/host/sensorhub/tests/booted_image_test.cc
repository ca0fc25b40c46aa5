// The booted sensor hub behind the host link: every host-facing handler
// given malformed input (host buffers and their sub-packets, the service
// operations' arguments, the profile service's properties and commands,
// client buffers, mailbox words) answers with a clear status and keeps
// serving; the malformed input the image keeps as a stop stops it with its
// text.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "host/sensorhub_host.h"
#include "sensorhub_layout.h"

namespace host::sensorhub {
namespace {

constexpr uint32_t kOk = 0, kBad = 0xE00002C2, kUnsupported = 0xE00002C7, kNotMapped = 0xE00002C9,
                   kBusy = 0xE00002D5, kError = 0xE00002BC;

std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  b.reserve(4 * words.size());
  for (uint32_t w : words) {
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}
// Property 211 for dorvanecontrol: the 72-byte descriptor of a camera
// link's rings (the link's kind at 0, the doorbell at 8 with its value at
// 16, the to-host ring at 24 with its size at 32, the camera side's line
// at 52).
std::vector<uint8_t> LinkRings(uint32_t kind, uint64_t doorbell, uint32_t value, uint64_t ring, uint32_t size,
                               uint32_t line) {
  std::vector<uint8_t> set = Bytes({211, kind});
  set.resize(4 + 72, 0);
  uint8_t* d = set.data() + 4;
  std::memcpy(d + 8, &doorbell, 8);
  std::memcpy(d + 16, &value, 4);
  std::memcpy(d + 24, &ring, 8);
  std::memcpy(d + 32, &size, 4);
  std::memcpy(d + 52, &line, 4);
  return set;
}
void Append64(std::vector<uint8_t>* b, uint64_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b->insert(b->end(), p, p + 8);
}
SubPacket Packet(uint8_t kind, uint16_t type, uint16_t tag, std::vector<uint8_t> payload) {
  SubPacket p;
  p.kind = kind;
  p.type = type;
  p.tag = tag;
  p.length = static_cast<uint32_t>(payload.size());
  p.payload = std::move(payload);
  return p;
}
// A kind-1 payload: the u32 the image does not read, then the input.
std::vector<uint8_t> Input(std::vector<uint8_t> input) {
  input.insert(input.begin(), 4, 0);
  return input;
}

// The names of a report's states or buckets.
std::vector<std::string> ReportNames(const nimbra::IoReport* r) {
  std::vector<std::string> n;
  for (const auto& v : r->values) n.push_back(nimbra::PackedName(v.name));
  return n;
}

class BootedHub : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.reset();
    {
      std::lock_guard lock(mutex_);
      log_.clear();
    }
    ids_.clear();
    std::string error;
    host_ = SensorHubHost::Boot(NB_IMAGE_DIR, nullptr, [this](const std::string& l) { Log(l); }, &error);
    ASSERT_NE(host_, nullptr) << error;
    ASSERT_TRUE(WaitLog("LUMBRE IS READY"));
    for (const auto& [n, e] : host_->endpoints()) {
      std::vector<RingEntry> entries;
      ASSERT_TRUE(host_->TakeEntries(*host_->endpoint(e.name), 0, &entries)) << host_->error();
      for (const RingEntry& r : entries) {
        Buffer b;
        Announcement a;
        if (ParseBuffer(r.payload, &b, &error) && AnnouncementOf(b.packets.at(0), &a)) ids_[a.name] = a.id;
      }
    }
  }

  // The host (and its diagnostics' threads, which log here) goes first.
  void TearDown() override { host_.reset(); }

  void Log(const std::string& line) {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
    changed_.notify_all();
  }
  // The driver serves the syslog while it waits (the image's clock).
  bool WaitLog(const std::string& text) {
    return host_->driver().WaitUntil([&] {
      std::lock_guard lock(mutex_);
      for (const std::string& l : log_) {
        if (l.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  HubEndpoint& E(const char* name) { return *host_->endpoint(name); }

  // One command, its status and output.
  uint32_t Call(const char* endpoint, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input,
                std::vector<uint8_t>* output = nullptr) {
    uint32_t status = 0xFFFFFFFF;
    std::vector<uint8_t> out;
    EXPECT_TRUE(host_->Command(E(endpoint), connection, type, input, &status, &out)) << host_->error();
    if (output != nullptr) *output = out;
    return status;
  }

  // Sends the sub-packets as one buffer and collects the replies to the
  // tags given, in the order they come; a query of wakehint afterwards must
  // still be answered, and nothing else is left waiting.
  std::vector<std::pair<uint16_t, uint32_t>> SendBuffer(const char* endpoint, uint32_t connection,
                                                    const std::vector<SubPacket>& packets, std::vector<uint16_t> tags) {
    HubEndpoint& e = E(endpoint);
    EXPECT_TRUE(host_->Send(e, connection, RawBuffer(++e.sequence, packets))) << host_->error();
    std::vector<std::pair<uint16_t, uint32_t>> replies;
    for (uint16_t tag : tags) {
      RingEntry entry;
      EXPECT_TRUE(host_->AwaitReply(e, tag, &entry)) << host_->error();
      sensorhub::Buffer b;
      std::string error;
      uint32_t status = 0;
      std::vector<uint8_t> payload;
      if (ParseBuffer(entry.payload, &b, &error) && ReplyOf(b.packets.at(0), &status, &payload))
        replies.push_back({b.packets[0].tag, status});
    }
    StillServes();
    std::vector<RingEntry> left;
    EXPECT_TRUE(host_->TakeEntries(e, 0, &left));
    EXPECT_TRUE(left.empty()) << left.size() << " entries nobody asked for";
    return replies;
  }

  // A millisecond on (so the refresh has a time of its own), the host's
  // refresh of its reports, and the refreshed buffer read into `reports`.
  bool RefreshReports(nimbra::IoReportingBuffer* reports, std::string* error) {
    const uint64_t before = reports->time;
    host_->driver().AdvanceClock(24000);
    host_->diag().Send(4, uint64_t{1} << 54, "ioreporting: refresh");
    return host_->driver().WaitUntil(
        [&] { return host_->diag().ReadReports(reports, error) && reports->time != before; });
  }

  void StillServes() {
    std::vector<uint8_t> out;
    EXPECT_EQ(Call("aggregate1", 2, 1, {}, &out), kOk);
    EXPECT_EQ(out.size(), 20u);
  }

  std::unique_ptr<SensorHubHost> host_;
  std::map<std::string, uint32_t> ids_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
};

// On the host's clock a wait that never ends well lasts its patience of
// the image's time, whatever the machine's speed: the host sees the same
// failure at the same point of the image's time in every run.
TEST_F(BootedHub, AWaitOnTheHostsClockGivesUpAfterTenSecondsOfTheImagesTime) {
  ASSERT_TRUE(host_->driver().host_clock());
  const auto counter = [&] {
    const Reply r = host_->driver().AdvanceClock(0);
    uint64_t ticks = 0;
    if (r.ok() && r.data.size() >= 8) std::memcpy(&ticks, r.data.data(), 8);
    return ticks;
  };
  constexpr uint64_t kSecond = 24'000'000;
  const uint64_t before = counter();
  uint64_t message = 0;
  EXPECT_FALSE(host_->AwaitMessage(E("gyro"), 0x7E, &message));  // a type the image never sends
  EXPECT_EQ(host_->error(), "gyro: no message of type 126");
  const uint64_t waited = counter() - before;
  EXPECT_GE(waited, 10 * kSecond);
  EXPECT_LT(waited, 11 * kSecond);
  StillServes();
}

TEST_F(BootedHub, OperationsOnlyTheImageIssuesAreRefusedFromTheHost) {
  for (uint16_t op : {196, 224, 238, 244, 247, 256, 257, 258, 259, 260, 261, 262, 264, 265, 266, 274, 275, 277, 278, 288, 289}) {
    EXPECT_EQ(Call("als", ids_["als"], op, Bytes({0, 0, 0, 0})), kBad) << op;
  }
  EXPECT_EQ(Call("als", ids_["als"], 0x1234, {}), kUnsupported);
  StillServes();
}

TEST_F(BootedHub, PropertyArgumentsOfTheWrongSize) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
  };
  std::vector<uint8_t> named_long = Bytes({0, 0, 1000});  // a name of 1000 bytes in a 20-byte buffer
  named_long.insert(named_long.end(), 8, 'a');
  std::vector<uint8_t> named_huge = Bytes({0, 0, 0xFFFFFFFF});
  named_huge.insert(named_huge.end(), 8, 'a');
  std::vector<uint8_t> named_ok = Bytes({0, 0, 4});
  for (char c : std::string("abc")) named_ok.push_back(static_cast<uint8_t>(c));
  named_ok.push_back(0);
  named_ok.push_back(1);
  const Case cases[] = {
      {"set with the key alone", 4, Bytes({48}), kBad},
      {"set with nothing", 4, {}, kBad},
      {"get with a 3-byte key", 10, {48, 0, 0}, kBad},
      {"get with a 5-byte key", 10, {48, 0, 0, 0, 0}, kBad},
      {"get of a key no provider answers", 10, Bytes({77}), kUnsupported},
      {"named set shorter than its header", 16, Bytes({0, 0}), kBad},
      {"named set whose name runs past the buffer", 16, named_long, kBad},
      {"named set whose name length wraps a 32-bit sum", 16, named_huge, kBad},
      {"named set of a name nobody answers", 16, named_ok, kUnsupported},
      {"named get shorter than its key", 17, {1, 2, 3}, kBad},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("als2", ids_["als2"], c.type, c.input), c.status) << c.what;
  std::vector<uint8_t> out;
  std::vector<uint8_t> get = Bytes({0, 0});
  for (char ch : std::string("aggregate-counters")) get.push_back(static_cast<uint8_t>(ch));
  get.push_back(0);
  EXPECT_EQ(Call("aggregate1", 2, 17, get, &out), kOk);
  EXPECT_EQ(out, std::vector<uint8_t>{1});
  StillServes();
}

TEST_F(BootedHub, ClientBuffersTheImageCannotUseAreRefused) {
  const std::optional<uint64_t> at = host_->driver().AllocShared(4096);
  ASSERT_TRUE(at);
  auto descriptor = [](uint64_t key, uint64_t pa, uint32_t size, uint32_t record) {
    std::vector<uint8_t> d;
    Append64(&d, key);
    const std::vector<uint8_t> kind = Bytes({0});
    d.insert(d.end(), kind.begin(), kind.end());
    Append64(&d, pa);
    const std::vector<uint8_t> rest = Bytes({size, record});
    d.insert(d.end(), rest.begin(), rest.end());
    return d;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    uint32_t status;
  };
  const Case cases[] = {
      {"a short descriptor", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kBad},
      {"a buffer smaller than its two halves", descriptor(1, *at, 200, 100), kBad},
      {"a record size that wraps the half size", descriptor(1, *at, 4096, 0xFFFFFFF8), kBad},
      {"a record size of 0", descriptor(1, *at, 4096, 0), kBad},
      {"memory the image cannot map", descriptor(1, 0x7000'0000'0000, 4096, 100), kNotMapped},
      {"a good buffer the service takes no clients for", descriptor(1, *at, 4096, 100), kUnsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("als", ids_["als"], 25, c.input), c.status) << c.what;
  EXPECT_EQ(Call("als", ids_["als"], 26, {1, 2}), kBad);
  EXPECT_EQ(Call("als", ids_["als"], 26, Bytes({9, 9})), kOk);  // an unknown client: logged, nothing to do
  StillServes();
}

// The motion service "zvl" from the host: commands of the wrong length or
// an unknown id, properties of the wrong size, the descriptor; every one
// answered, nothing queued by a refusal, and a good ping still echoed.
TEST_F(BootedHub, TheMotionServiceRefusesMalformedRequests) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
    size_t output;
  };
  const Case cases[] = {
      {"a command with no bytes", 32, {}, kUnsupported, 0},
      {"a 4-byte ping", 32, {1, 0, 0, 0}, kUnsupported, 0},
      {"a 6-byte ping", 32, {1, 0, 0, 0, 0, 0}, kUnsupported, 0},
      {"command 7, never taken", 32, {7}, kUnsupported, 0},
      {"command 0", 32, {0, 1, 2}, kUnsupported, 0},
      {"command 65", 32, {65, 0, 0}, kUnsupported, 0},
      {"a Configure of 47 bytes", 32, std::vector<uint8_t>(47, 6), kUnsupported, 0},
      {"another operation", 33, {1, 0, 0, 0, 0}, kUnsupported, 0},
      {"property 213 written with 2 bytes", 4, {213, 0, 0, 0, 1, 2}, kBad, 0},
      {"property 212 written with 5 bytes", 4, {212, 0, 0, 0, 1, 0, 0, 0, 0}, kBad, 0},
      {"an unknown property written", 4, Bytes({999, 1}), kUnsupported, 0},
      {"an unknown property read", 10, Bytes({999}), kUnsupported, 0},
      {"property 213 read", 10, Bytes({213}), kOk, 4},
      {"property 212 read", 10, Bytes({212}), kOk, 1},
      {"the descriptor", 1, {}, kOk, 21},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Call("zvl", ids_["zvl"], c.type, c.input, &out), c.status) << c.what;
    EXPECT_EQ(out.size(), c.output) << c.what;
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(Call("zvl", ids_["zvl"], 10, Bytes({213}), &out), kOk);
  EXPECT_EQ(out, Bytes({5000}));  // the refused write left it alone
  // Only the good ping reaches the motion thread: one echo.
  EXPECT_EQ(Call("zvl", ids_["zvl"], 32, {1, 9, 0, 0, 0}), kOk);
  host_->driver().PassTime(5000 * 24);
  host_->driver().AdvanceClock(0);
  std::vector<RingEntry> entries;
  ASSERT_TRUE(host_->TakeEntries(E("zvl"), 0, &entries));
  std::vector<std::vector<uint8_t>> reports;
  for (const RingEntry& r : entries) {
    sensorhub::Buffer b;
    std::string error;
    ASSERT_TRUE(ParseBuffer(r.payload, &b, &error)) << error;
    for (const SubPacket& p : b.packets) {
      if (p.kind == 0) reports.push_back(p.payload);
    }
  }
  EXPECT_EQ(reports, (std::vector<std::vector<uint8_t>>{{1, 9, 0, 0, 0, 0, 0, 0}}));
  StillServes();
}

// The device-motion, orientation and gesture services' host requests, each
// answered with its status and nothing changed: the interval and the
// cached orientation read back as before, no report sent.
TEST_F(BootedHub, TheMotionServicesRefuseMalformedRequests) {
  struct Case {
    const char* what;
    const char* endpoint;
    uint32_t connection;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
    size_t output;
  };
  const uint32_t dm = ids_["devmotion"];
  const Case cases[] = {
      {"devmotion: interval of 2 bytes", "devmotion", dm, 4, {0, 0, 0, 0, 0x10, 0x27}, kBad, 0},
      {"devmotion: interval of 5 bytes", "devmotion", dm, 4, {0, 0, 0, 0, 0x10, 0x27, 0, 0, 0}, kBad, 0},
      {"devmotion: property 3", "devmotion", dm, 4, Bytes({3, 10000}), kUnsupported, 0},
      {"devmotion: command 1 of 4 bytes", "devmotion", dm, 32, {1, 0, 0, 0}, kUnsupported, 0},
      {"devmotion: command 2 of 4 bytes", "devmotion", dm, 32, {2, 1, 0, 0}, kUnsupported, 0},
      {"devmotion: command 9", "devmotion", dm, 32, {9, 0, 0}, kUnsupported, 0},
      {"devmotion: another operation", "devmotion", dm, 33, {1, 0, 0, 0, 0}, kUnsupported, 0},
      {"devmotion: the status string", "devmotion", dm, 10, Bytes({57}), kOk, 21},
      {"orientation: command 9", "aggregate1", 1, 32, {9, 0, 0}, 0xE00002CC, 0},
      {"orientation: command 4 of 2 bytes", "aggregate1", 1, 32, {4, 2}, kBad, 0},
      {"orientation: command 5 of 1 byte", "aggregate1", 1, 32, {5}, kBad, 0},
      {"orientation: property 1", "aggregate1", 1, 4, Bytes({1, 1}), 0xE00002CC, 0},
      {"orientation: property 0 of 2 bytes", "aggregate1", 1, 4, {0, 0, 0, 0, 1, 0}, kBad, 0},
      {"orientation: another operation", "aggregate1", 1, 33, {2}, 0xE00002CC, 0},
      {"gesture: command 5 of 3 bytes", "aggregate1", 0, 32, {5, 2, 0}, kUnsupported, 0},
      {"gesture: command 3 of 9 bytes", "aggregate1", 0, 32, {3, 1, 0, 0, 0, 0, 0, 0, 0}, kUnsupported, 0},
      {"gesture: command 2 of 16 bytes", "aggregate1", 0, 32, std::vector<uint8_t>(16, 2), kUnsupported, 0},
      {"gesture: an empty command", "aggregate1", 0, 32, {}, kUnsupported, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Call(c.endpoint, c.connection, c.type, c.input, &out), c.status) << c.what;
    EXPECT_EQ(out.size(), c.output) << c.what;
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(Call("devmotion", dm, 10, Bytes({0}), &out), kOk);
  EXPECT_EQ(out, Bytes({0}));  // no interval was taken
  EXPECT_EQ(Call("aggregate1", 1, 32, {2}, &out), kOk);
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 7, 0, 0, 0, 0, 0, 0, 0, 0}));  // nothing decided
  host_->driver().PassTime(50000 * 24);
  host_->driver().AdvanceClock(0);
  for (const char* name : {"devmotion", "aggregate1"}) {
    std::vector<RingEntry> entries;
    ASSERT_TRUE(host_->TakeEntries(E(name), 0, &entries));
    EXPECT_TRUE(entries.empty()) << name << ": no report";
  }
  StillServes();
}

// The voice trigger's host requests before a model, each answered with its
// status and nothing changed; the audio controller refuses the host its
// data client and its counts.
TEST_F(BootedHub, TheVoiceTriggerRefusesMalformedRequests) {
  constexpr uint32_t kNotWritable = 0xE00002CF, kNotReady = 0xE00002D8, kNoResources = 0xE00002BE;
  struct Case {
    const char* what;
    const char* endpoint;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
    size_t output;
  };
  std::vector<uint8_t> not_a_model(200, 0x41);
  const uint32_t vt = 0x10000017, audio = 0x10000018;
  const Case cases[] = {
      {"start before a model", "lumbre-voicetrigger", 0x23, {}, kNotReady, 0},
      {"configure with no model", "lumbre-voicetrigger", 0x22, not_a_model, kNoResources, 0},
      {"configure with 47 bytes", "lumbre-voicetrigger", 0x22, std::vector<uint8_t>(47, 0), kNoResources, 0},
      {"harness without input", "lumbre-voicetrigger", 0x25, {}, kBad, 0},
      {"harness test command 2", "lumbre-voicetrigger", 0x25, {2, 1}, kBad, 0},
      {"command 0x30", "lumbre-voicetrigger", 0x30, {1}, kUnsupported, 0},
      {"property 0 written", "lumbre-voicetrigger", 4, Bytes({0, 1}), kNotWritable, 0},
      {"property 20 written", "lumbre-voicetrigger", 4, Bytes({20, 1}), kBad, 0},
      {"property 999 read", "lumbre-voicetrigger", 10, Bytes({999}), kUnsupported, 0},
      {"the reset", "lumbre-voicetrigger", 0x24, {}, kOk, 0},
      {"a ping of 3 bytes", "lumbre-voicetrigger", 0x20, {7, 8, 9}, kOk, 3},
      {"the audio data client from the host", "lumbre-audio", 4, Bytes({106, 1, 0, 2, 0}), kNotWritable, 0},
      {"109 written", "lumbre-audio", 4, Bytes({109, 0}), kNotWritable, 0},
      {"the node count written", "lumbre-audio", 4, Bytes({101, 16}), kNotWritable, 0},
      {"an unknown audio property", "lumbre-audio", 10, Bytes({300}), kUnsupported, 0},
      {"audio of 3 bytes", "lumbre-audio", 0x174, {1, 2, 3}, kBad, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    const bool is_vt = std::string(c.endpoint) == "lumbre-voicetrigger";
    EXPECT_EQ(Call(c.endpoint, is_vt ? vt : audio, c.type, c.input, &out), c.status) << c.what;
    EXPECT_EQ(out.size(), c.output) << c.what;
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(Call("lumbre-voicetrigger", vt, 10, Bytes({1}), &out), kOk);
  EXPECT_EQ(out, Bytes({0x72656479}));  // still 'redy'
  EXPECT_EQ(Call("lumbre-audio", audio, 10, Bytes({101}), &out), kOk);
  EXPECT_EQ(out, Bytes({10}));  // the graph's ten nodes
  StillServes();
}

// The voice trigger's final event wakes a sleeping host: the harness's
// event, asked for before the host sleeps and sent after its delay of
// three units, rings the endpoint's doorbell with the wake reason 9.
TEST_F(BootedHub, TheVoiceTriggersFinalEventWakesTheHostWithReasonNine) {
  const uint32_t vt = 0x10000017;
  EXPECT_EQ(Call("lumbre-voicetrigger", vt, 0x25, {0, 3}), kOk);
  ASSERT_TRUE(host_->SleepEndpoint(E("lumbre-voicetrigger")));
  uint64_t m = 0;
  ASSERT_TRUE(host_->AwaitMessage(E("lumbre-voicetrigger"), kDoorbell, &m));
  EXPECT_EQ(m & 0xFFFFFFFFFFFFull, 9u);
  ASSERT_TRUE(host_->WakeEndpoint(E("lumbre-voicetrigger")));
  StillServes();
}

TEST_F(BootedHub, ProfileServiceInputsOfTheWrongSize) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
  };
  std::vector<uint8_t> tiny = Bytes({212, 1, 100});
  Append64(&tiny, 0x2000'0000);
  std::vector<uint8_t> bad_config = Bytes({208, 14});
  bad_config.resize(4 + 52, 0);
  const Case cases[] = {
      {"212 not 16 bytes", 4, Bytes({212, 1, 4096}), kBad},
      {"212 with a buffer no larger than its header", 4, tiny, kError},
      {"208 with profiler index 14", 4, bad_config, kBad},
      {"208 not whole records", 4, Bytes({208, 0, 0}), kBad},
      {"210 not 4 bytes", 4, {210, 0, 0, 0, 1, 2, 3}, kBad},
      {"213 not 4 bytes", 4, {213, 0, 0, 0, 1}, kBad},
      {"command 32 shorter than 8 bytes", 32, Bytes({0}), kBad},
      {"command 32 with profiler index 20", 32, Bytes({20, 0}), kBad},
      {"command 37 with a text not terminated", 37, {'0', ':', '0', ':', '1'}, kBad},
      {"command 37 with a malformed item", 37, {'0', ':', 'x', 0}, kError},
      {"command 38 shorter than its count", 38, {1}, kBad},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("profile", ids_["profile"], c.type, c.input), c.status) << c.what;
  StillServes();
}

TEST_F(BootedHub, MalformedSubPacketsAreSkippedOrAnsweredAndTheRestServed) {
  const uint32_t wakehint = 2;
  // A command shorter than its unread word is answered a bad argument; a
  // sub-packet that claims more than the buffer holds ends the buffer.
  EXPECT_EQ(SendBuffer("aggregate1", wakehint, {Packet(1, 1, 7, {1, 2})}, {7}),
            (std::vector<std::pair<uint16_t, uint32_t>>{{7, kBad}}));
  SubPacket too_long = Packet(1, 1, 8, Input({}));
  too_long.length = 5000;
  EXPECT_TRUE(SendBuffer("aggregate1", wakehint, {too_long}, {}).empty());
  // A kind-7 sub-packet between two commands is skipped; both are answered
  // in order.
  const auto replies = SendBuffer("aggregate1", wakehint,
                              {Packet(1, 1, 9, Input({})), Packet(7, 1, 10, Input({})), Packet(1, 10, 11, Input(Bytes({48})))},
                              {9, 11});
  EXPECT_EQ(replies, (std::vector<std::pair<uint16_t, uint32_t>>{{9, kOk}, {11, kOk}}));
  // Kind 3 too short for its host buffers.
  EXPECT_EQ(SendBuffer("aggregate1", wakehint, {Packet(3, 1, 12, {0, 0, 0, 0})}, {12}),
            (std::vector<std::pair<uint16_t, uint32_t>>{{12, kBad}}));
}

TEST_F(BootedHub, ASecondCommandOnABusyConnectionIsAnsweredBusy) {
  // misc connection 0: the first command completes 1 ms later; the second
  // one, in the same buffer, finds the connection busy.
  const auto replies = SendBuffer("misc", 0, {Packet(1, 0x171, 1, Input(Bytes({1000}))), Packet(1, 1, 2, Input({}))}, {2, 1});
  EXPECT_EQ(replies, (std::vector<std::pair<uint16_t, uint32_t>>{{2, kBusy}, {1, kOk}}));
}

TEST_F(BootedHub, HostBufferCommandsReplyWithWhatWasWritten) {
  HubEndpoint& e = E("aggregate1");
  const std::optional<uint64_t> out = host_->driver().AllocShared(4096);
  ASSERT_TRUE(out);
  const uint16_t tag = host_->NextTag(e);
  ASSERT_TRUE(host_->Send(e, 2, HostBuffersCommand(++e.sequence, 1, tag, *out, 64, 0, 0)));
  RingEntry entry;
  ASSERT_TRUE(host_->AwaitReply(e, tag, &entry)) << host_->error();
  sensorhub::Buffer b;
  std::string error;
  ASSERT_TRUE(ParseBuffer(entry.payload, &b, &error));
  uint32_t status;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ReplyOf(b.packets[0], &status, &payload));
  EXPECT_EQ(status, kOk);
  ASSERT_EQ(payload.size(), 24u);
  uint64_t pa;
  uint32_t bytes;
  std::memcpy(&pa, payload.data(), 8);
  std::memcpy(&bytes, payload.data() + 16, 4);
  EXPECT_EQ(pa, *out);
  EXPECT_EQ(bytes, 20u);
  uint8_t first = 0;
  host_->driver().ReadShared(*out, &first, 1);
  EXPECT_EQ(first, 0x06);
  // A failing command: every payload word 0.
  const uint16_t tag2 = host_->NextTag(e);
  ASSERT_TRUE(host_->Send(e, 2, HostBuffersCommand(++e.sequence, 0x1234, tag2, *out, 64, 0, 0)));
  ASSERT_TRUE(host_->AwaitReply(e, tag2, &entry));
  ASSERT_TRUE(ParseBuffer(entry.payload, &b, &error));
  ASSERT_TRUE(ReplyOf(b.packets[0], &status, &payload));
  EXPECT_EQ(status, kUnsupported);
  EXPECT_EQ(payload, std::vector<uint8_t>(24, 0));
}

TEST_F(BootedHub, StrayMailboxWordsAreLoggedAndIgnored) {
  HubEndpoint& e = E("als");
  ASSERT_TRUE(host_->SendMessage(e, 0xB0, 0x1234));
  EXPECT_TRUE(WaitLog("unexpected: msg=00b0000000001234"));
  ASSERT_TRUE(host_->SendMessage(e, kReady, 0));  // a handshake word after the handshake
  EXPECT_TRUE(WaitLog("unexpected: msg=00a0000000000000"));
  StillServes();
  EXPECT_EQ(Call("als", ids_["als"], 10, Bytes({48})), kOk);
}

TEST_F(BootedHub, TheStartUpWritesTheBoardsRegisterDefaults) {
  struct Case {
    uint64_t address;
    uint32_t value;
  };
  const Case cases[] = {
      {0x2'4A05'1C20, 0x0}, {0x2'4A05'1C24, 0x00040000},  // the 64-bit row, low and high words
      {0x2'4A80'0208, 0x1D9D02}, {0x2'4A84'0008, 0x1249F00}, {0x2'4A84'4008, 0x1249F00},
      {0x2'4A84'8008, 0x1249F00}, {0x2'4A85'0050, 0x1},
      // power-domain fields: (old AND NOT mask) OR (value AND mask)
      {0x2'4A80'0100, 0x1000060}, {0x2'4A80'0108, 0x10000C0}, {0x2'4A80'0114, 0x1000000},
      // pad fields 7, 8 and 10 set to 1 (2 bits each), 19 and 20 to 0; the two control words
      {0x2'4A81'0200, 1u << 14 | 1u << 16 | 1u << 20}, {0x2'4A81'0204, 0},
      {0x2'4A81'0104, 0x7DC3F020}, {0x2'4A81'0108, 0xE0002C00},
      // pin list 0: pins 15, 17 and 19 of the first GPIO controller with
      // configuration 0x807 (enabled, pull and drive kept)
      {0x2'4A94'0000 + 4 * 15, 0x22E}, {0x2'4A94'0000 + 4 * 17, 0x22E}, {0x2'4A94'0000 + 4 * 19, 0x22E},
      {0x2'4A94'0000 + 4 * 16, 0x0},
  };
  for (const Case& c : cases) {
    const Reply r = host_->driver().ReadRegister(c.address);
    ASSERT_TRUE(r.ok()) << std::hex << c.address;
    uint32_t v;
    std::memcpy(&v, r.data.data(), 4);
    EXPECT_EQ(v, c.value) << std::hex << c.address;
  }
}

// Each endpoint asks for the region its sizing row gives: 16384 bytes for
// each ring without a row, the audio pipeline's 131072-byte to-host and
// 589824-byte historical rings, the motion service's and the touch
// bridge's historical rings (the accelerometer's, from the loader, none).
TEST_F(BootedHub, EachEndpointAsksForTheRegionItsSizingRowGives) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"als", 32768},      {"gyro", 32768},          {"misc", 32768},
      {"accel", 32768},    {"zvl", 32768 + 393216},  {"ttw", 32768 + 65536},
      {"lumbre-audio", 131072 + 16384 + 589824},
  };
  for (const auto& [name, size] : cases) EXPECT_EQ(E(name).size, size) << name;
}

TEST_F(BootedHub, AReplyCarriesTheTypeWithBit7AndTheTagUnchanged) {
  HubEndpoint& e = E("als");
  ASSERT_TRUE(host_->Send(e, ids_["als"], CommandBuffer(++e.sequence, 0x0123, 0xBEEF, {})));
  RingEntry entry;
  ASSERT_TRUE(host_->AwaitReply(e, 0xBEEF, &entry)) << host_->error();
  sensorhub::Buffer b;
  std::string error;
  ASSERT_TRUE(ParseBuffer(entry.payload, &b, &error));
  EXPECT_EQ(b.packets.at(0).type, 0x01A3);
  EXPECT_EQ(b.packets[0].kind, 2);
  uint32_t status;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ReplyOf(b.packets[0], &status, &payload));
  EXPECT_EQ(status, kUnsupported);
  EXPECT_TRUE(payload.empty());
}

// Two endpoints wake the host: the application processor is forced awake
// once, and released only when both have been answered.
TEST_F(BootedHub, TwoWakingEndpointsForceTheWakeOnce) {
  auto inject = [&](const char* service) {
    std::vector<uint8_t> in = Bytes({0x00100003});
    for (const char* c = service; *c != 0; ++c) in.push_back(static_cast<uint8_t>(*c));
    in.push_back(0);
    in.push_back(42);
    EXPECT_EQ(Call("misc", 0, 0x170, in), kOk);
  };
  bool level;
  uint32_t asserts, releases;
  ASSERT_TRUE(host_->SleepEndpoint(E("als")));
  ASSERT_TRUE(host_->SleepEndpoint(E("als2")));
  inject("als");
  inject("als2");
  uint64_t m;
  ASSERT_TRUE(host_->AwaitMessage(E("als"), kDoorbell, &m));
  ASSERT_TRUE(host_->AwaitMessage(E("als2"), kDoorbell, &m));
  ASSERT_TRUE(host_->ForceWake(kApForceWake, &level, &asserts, &releases));
  EXPECT_TRUE(level);
  EXPECT_EQ(asserts, 1u);
  ASSERT_TRUE(host_->WakeEndpoint(E("als")));
  EXPECT_EQ(Call("als", ids_["als"], 10, Bytes({48})), kOk);  // after the release, if there was one
  ASSERT_TRUE(host_->ForceWake(kApForceWake, &level, &asserts, &releases));
  EXPECT_TRUE(level);
  EXPECT_EQ(releases, 0u);
  ASSERT_TRUE(host_->WakeEndpoint(E("als2")));
  EXPECT_EQ(Call("als2", ids_["als2"], 10, Bytes({48})), kOk);
  ASSERT_TRUE(host_->ForceWake(kApForceWake, &level, &asserts, &releases));
  EXPECT_FALSE(level);
  EXPECT_EQ(releases, 1u);
  for (const char* name : {"als", "als2"}) {
    std::vector<RingEntry> entries;
    ASSERT_TRUE(host_->TakeEntries(E(name), 0, &entries));
    EXPECT_EQ(entries.size(), 1u) << name;  // the stored report, replayed
  }
}

TEST_F(BootedHub, TheApplicationStandInChecksItsCommands) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
  };
  std::vector<uint8_t> unterminated = Bytes({3});
  unterminated.insert(unterminated.end(), {'a', 'l', 's'});
  std::vector<uint8_t> unknown = Bytes({3});
  unknown.insert(unknown.end(), {'n', 'o', 'n', 'e', 0});
  std::vector<uint8_t> too_long = Bytes({3});
  too_long.insert(too_long.end(), {'a', 'l', 's', 0});
  too_long.resize(too_long.size() + 233, 1);
  const Case cases[] = {
      {"inject without a name", 0x170, Bytes({3}), kBad},
      {"inject with a name not terminated", 0x170, unterminated, kBad},
      {"inject into no such service", 0x170, unknown, 0xE00002F0},
      {"inject more than a data event holds", 0x170, too_long, 0xE00002DB},
      {"hold with no time", 0x171, {}, kBad},
      {"hold with 2 bytes", 0x171, {1, 2}, kBad},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("misc", 0, c.type, c.input), c.status) << c.what;
  StillServes();
}

// An endpoint with a historical ring, asleep: a storable historical report
// goes straight into that ring; a storable one is kept and replayed into
// it when the host wakes; neither reaches the to-host ring.
TEST_F(BootedHub, HistoricalReportsGoToTheHistoricalRing) {
  auto inject = [&](uint32_t flags, uint8_t value) {
    std::vector<uint8_t> in = Bytes({flags});
    for (char c : std::string("zvl")) in.push_back(static_cast<uint8_t>(c));
    in.push_back(0);
    in.push_back(value);
    EXPECT_EQ(Call("misc", 0, 0x170, in), kOk);
  };
  HubEndpoint& zvl = E("zvl");
  ASSERT_TRUE(zvl.historical.valid());
  ASSERT_TRUE(host_->SleepEndpoint(zvl));
  inject(0x11, 1);  // storable and historical
  inject(0x01, 2);  // storable: kept for the historical ring
  std::vector<RingEntry> historical;
  std::string error;
  ASSERT_TRUE(zvl.historical.Take(&historical, &error)) << error;
  ASSERT_EQ(historical.size(), 1u);
  EXPECT_EQ(historical[0].extra & 1, 1u);  // no notification for historical entries
  EXPECT_EQ(historical[0].payload.back(), 1);
  ASSERT_TRUE(host_->WakeEndpoint(zvl));
  EXPECT_EQ(Call("zvl", ids_["zvl"], 10, Bytes({48})), kOk);
  historical.clear();
  ASSERT_TRUE(zvl.historical.Take(&historical, &error)) << error;
  ASSERT_EQ(historical.size(), 1u);
  EXPECT_EQ(historical[0].payload.back(), 2);
  std::vector<RingEntry> to_host;
  ASSERT_TRUE(host_->TakeEntries(zvl, 0, &to_host));
  EXPECT_TRUE(to_host.empty());
}

// A report kept while the host sleeps, by its send flags: what woke the
// host comes to it in its to-host ring, storable or not; a storable one
// that did not wake it waits in the historical ring where there is one,
// and is dropped where there is none.
TEST_F(BootedHub, AReportKeptWhileAsleepReachesTheRingTheHostReads) {
  struct Case {
    const char* endpoint;
    uint32_t flags;
    size_t to_host, historical;
  };
  const Case cases[] = {
      {"als", 0x00100002, 1, 0},  // wake
      {"als", 0x00100003, 1, 0},  // storable, wake
      {"als", 0x00000001, 0, 0},  // storable: no ring to keep it for
      {"zvl", 0x00100002, 1, 0},
      {"zvl", 0x00100003, 1, 0},
      {"zvl", 0x00000001, 0, 1},
      {"zvl", 0x00000000, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string what = std::string(c.endpoint) + " flags " + std::to_string(c.flags);
    HubEndpoint& e = E(c.endpoint);
    ASSERT_TRUE(host_->SleepEndpoint(e)) << what;
    std::vector<uint8_t> in = Bytes({c.flags});
    for (const char* p = c.endpoint; *p != 0; ++p) in.push_back(static_cast<uint8_t>(*p));
    in.push_back(0);
    in.push_back(42);
    EXPECT_EQ(Call("misc", 0, 0x170, in), kOk) << what;
    ASSERT_TRUE(host_->WakeEndpoint(e)) << what;
    EXPECT_EQ(Call(c.endpoint, ids_[c.endpoint], 10, Bytes({48})), kOk) << what;  // after the replay
    std::vector<RingEntry> to_host, historical;
    std::string error;
    ASSERT_TRUE(host_->TakeEntries(e, 0, &to_host)) << what;
    if (e.historical.valid()) {
      ASSERT_TRUE(e.historical.Take(&historical, &error)) << what << ": " << error;
    }
    ASSERT_EQ(to_host.size(), c.to_host) << what;
    ASSERT_EQ(historical.size(), c.historical) << what;
    for (const auto* ring : {&to_host, &historical}) {
      for (const RingEntry& r : *ring) EXPECT_EQ(r.payload.back(), 42) << what;
    }
    // A report that woke the host says so: bit 15 of its flags.
    for (const RingEntry& r : to_host) {
      Buffer b;
      ASSERT_TRUE(ParseBuffer(r.payload, &b, &error)) << what << ": " << error;
      ASSERT_FALSE(b.packets.empty()) << what;
      EXPECT_EQ(b.packets[0].flags & 0x8000, (c.flags & 2) != 0 ? 0x8000 : 0) << what;
    }
  }
}

// The I2C blocks' reports in the host's reporting buffer: each bus's ten
// traffic counters and its power states, refreshed on the host's request
// after a read, a write and a read nobody answers on bus 0.
TEST_F(BootedHub, TheI2cBusesReportTheirTrafficAndPower) {
  nimbra::IoReportingBuffer reports;
  std::string error;
  ASSERT_TRUE(host_->diag().ReadReports(&reports, &error)) << error;
  const char* const counters[] = {"transCnt", "success", "errorCnt", "bytesCnt", "intrCnt",
                                  "eAbort",   "eNoDev",  "eJammed",  "eTimeout", "eOther"};
  for (const char* bus : {"0", "1"}) {
    const nimbra::IoReport* traffic = reports.Find(std::string("I2C") + bus + "Trfc");
    const nimbra::IoReport* power = reports.Find(std::string("I2C") + bus + "Powr");
    ASSERT_NE(traffic, nullptr) << bus;
    ASSERT_NE(power, nullptr) << bus;
    EXPECT_EQ(traffic->group, std::string("i2c") + bus);
    EXPECT_EQ(traffic->subgroup, "I2C traffic");
    EXPECT_EQ(traffic->type, 3u);
    ASSERT_EQ(traffic->values.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(nimbra::PackedName(traffic->values[i].name), counters[i]);
    EXPECT_EQ(power->subgroup, "I2C Power");
    EXPECT_EQ(power->type, 2u);
    ASSERT_EQ(power->values.size(), 2u);
    EXPECT_EQ(nimbra::PackedName(power->values[0].name), "OFF");
    EXPECT_EQ(nimbra::PackedName(power->values[1].name), "ON");
  }
  auto request = [](uint8_t address, uint8_t reg, std::vector<uint8_t> data, uint8_t length) {
    std::vector<uint8_t> r = {0, 0, 0, 0, 0, address, reg, 0, length};
    r.reserve(r.size() + data.size());
    r.insert(r.end(), data.begin(), data.end());
    return r;
  };
  EXPECT_EQ(Call("misc", 2, 0x20, request(0x1D, 0x20, {}, 4)), kOk);
  EXPECT_EQ(Call("misc", 2, 0x21, request(0x1D, 0x40, {1, 2}, 2)), kOk);
  EXPECT_EQ(Call("misc", 2, 0x20, request(0x2A, 0, {}, 2)), 0xE00002C0);
  const nimbra::IoReportingBuffer first = reports;
  ASSERT_TRUE(RefreshReports(&reports, &error)) << error;
  // What came since the reports were added: the three commands, and the
  // proximity service's own transfers on this bus, which all succeed.
  auto added = [&](const char* key, size_t i, bool second = false) {
    const nimbra::IoReport* now = reports.Find(key);
    const nimbra::IoReport* then = first.Find(key);
    if (now == nullptr || then == nullptr) return ~uint64_t{0};
    return second ? now->values.at(i).second - then->values.at(i).second
                  : now->values.at(i).value - then->values.at(i).value;
  };
  EXPECT_GE(added("I2C0Trfc", 0), 3u);                               // transfers
  EXPECT_EQ(added("I2C0Trfc", 0) - added("I2C0Trfc", 1), 1u);        // all but one succeeded
  EXPECT_EQ(added("I2C0Trfc", 2), 1u);                               // errors
  EXPECT_EQ(added("I2C0Trfc", 6), 1u);                               // nobody at 0x2a
  EXPECT_GE(added("I2C0Trfc", 3), 4u + 1 + 2 + 1 + 2 + 1);           // bytes of the two that succeeded
  EXPECT_GE(added("I2C0Trfc", 4), added("I2C0Trfc", 0));             // an interrupt at least per transfer
  for (size_t i : {5, 7, 8, 9}) EXPECT_EQ(added("I2C0Trfc", i), 0u) << counters[i];
  EXPECT_GE(added("I2C0Powr", 1, true), 1u);                         // powered for the transfers
  EXPECT_LE(added("I2C0Powr", 1, true) - added("I2C0Powr", 0, true) + 1, 2u);  // and off between stretches
}

// Each motion sensor's power-log reports: its power, its sampling mode and
// its sample and batch intervals, the states named; the accelerometer
// asked for 10 ms for 50 ms shows in them after a refresh.
TEST_F(BootedHub, TheSensorsReportTheirPowerAndIntervals) {
  nimbra::IoReportingBuffer reports;
  std::string error;
  ASSERT_TRUE(host_->diag().ReadReports(&reports, &error)) << error;
  struct Sensor {
    const char* name;
    const char* key;  // the keys' first five characters
    std::vector<std::string> periods;
  };
  const std::vector<std::string> batch = {"1000000", "500000", "200000", "100000", "50000", "20000",
                                          "10000",   "5000",   "2000",   "1000",   "off"};
  const Sensor sensors[] = {{"accel", "accel", {"20000", "10000", "5000", "2500", "1250", "off"}},
                            {"gyro", "gyro", {"20000", "10000", "5000", "2500", "1250", "off"}},
                            {"compass", "compa", {"100000", "20000", "10000", "5000", "off"}},
                            {"pressure", "press", {}}};
  for (const Sensor& s : sensors) {
    const std::string k = s.key, group = std::string(s.name) + " power";
    const nimbra::IoReport* power = reports.Find(k + "Pwr");
    const nimbra::IoReport* mode = reports.Find(k + "Mod");
    ASSERT_TRUE(power != nullptr && mode != nullptr) << s.name;
    EXPECT_EQ(power->group, "LUMBRE Sensors");
    EXPECT_EQ(power->subgroup, s.name);
    EXPECT_EQ(ReportNames(power), (std::vector<std::string>{"OFF", "ON"}));
    EXPECT_EQ(mode->group, group);
    EXPECT_EQ(mode->subgroup, "power mode");
    EXPECT_EQ(ReportNames(mode), (std::vector<std::string>{"OFF", "LNM", "LPM"}));
    const nimbra::IoReport* rate = reports.Find(k + "Rat");
    const nimbra::IoReport* batched = reports.Find(k + "Bat");
    if (s.periods.empty()) {
      EXPECT_TRUE(rate != nullptr && batched != nullptr) << s.name << ": its driver lists its periods";
      continue;
    }
    ASSERT_TRUE(rate != nullptr && batched != nullptr) << s.name;
    EXPECT_EQ(rate->subgroup, "sample interval");
    EXPECT_EQ(ReportNames(rate), s.periods);
    EXPECT_EQ(batched->subgroup, "batch interval");
    EXPECT_EQ(ReportNames(batched), batch);
  }
  const nimbra::IoReportingBuffer first = reports;
  EXPECT_EQ(Call("accel", ids_["accel"], 4, Bytes({0, 10000})), kOk);
  host_->driver().PassTime(50000 * 24);
  EXPECT_EQ(Call("accel", ids_["accel"], 4, Bytes({0, 0})), kOk);
  ASSERT_TRUE(RefreshReports(&reports, &error)) << error;
  auto added = [&](const char* key, size_t state) {
    const nimbra::IoReport* now = reports.Find(key);
    const nimbra::IoReport* then = first.Find(key);
    if (now == nullptr || then == nullptr) return std::pair<uint64_t, uint64_t>{0, 0};
    return std::pair<uint64_t, uint64_t>{now->values.at(state).value - then->values.at(state).value,
                                         now->values.at(state).second - then->values.at(state).second};
  };
  EXPECT_EQ(added("accelPwr", 1).second, 1u);  // on once
  EXPECT_GE(added("accelPwr", 1).first, 50000u);
  EXPECT_EQ(added("accelPwr", 0).second, 1u);  // and off again
  EXPECT_EQ(added("accelMod", 1).second, 1u);  // unbatched
  EXPECT_EQ(added("accelMod", 2).second, 0u);
  // The chip samples at 1250 us and its FIFO gives the client every eighth.
  EXPECT_EQ(added("accelRat", 4).second, 1u);
  EXPECT_GE(added("accelRat", 4).first, 50000u);
  EXPECT_EQ(added("accelRat", 5).second, 1u);  // off again
  EXPECT_EQ(added("gyroPwr", 1).second, 0u);  // the gyroscope stayed off
}

// On the host's clock the image runs only inside the host's requests: a
// second let pass goes in steps, the syslog acknowledged after each, so a
// flood of log lines (one for each of 31 invalid compass frames,
// twice what the syslog ring holds) never blocks the main loop into its
// watchdog, and every line reaches the host.
TEST_F(BootedHub, AFloodOfLogLinesWhileTimePassesDoesNotBlockTheImage) {
  constexpr uint32_t kFrames = 31;
  const auto invalid = [&] {
    std::lock_guard lock(mutex_);
    return std::count_if(log_.begin(), log_.end(), [](const std::string& l) { return l.find("error: e00002bc") != std::string::npos; });
  };
  const auto before = invalid();
  EXPECT_EQ(Call("compass", ids_["compass"], 4, Bytes({0, 10000})), kOk);
  ASSERT_TRUE(host_->CorruptCompassFrames(kFrames)) << host_->error();
  ASSERT_TRUE(host_->driver().PassTime(1000000 * 24).ok());
  EXPECT_EQ(Call("compass", ids_["compass"], 4, Bytes({0, 0})), kOk);
  ASSERT_TRUE(host_->driver().WaitUntil([&] { return invalid() - before >= kFrames; })) << invalid() - before;
  EXPECT_EQ(invalid() - before, kFrames);
}

// The stabilisation link given its ring by the camera side and started
// (dorvanecontrol, kind 0): the sensor-shift module's arrival (212 = 1)
// starts the motion library's stabilisation feed, which asks for the
// gyroscope (the chip's 1250 us) and the accelerometer; a fresh image has
// learnt no bias yet, so the feed stays unprimed and writes nothing. Its
// going (212 = 0) lets both sensors go. Malformed 212s change nothing.
TEST_F(BootedHub, TheSensorShiftModuleStartsTheStabilisationFeed) {
  const std::optional<uint64_t> ring = host_->driver().AllocShared(4096);
  ASSERT_TRUE(ring.has_value());
  ASSERT_EQ(Call("misc", 1, 4, LinkRings(0, ::sensorhub::kCameraDoorbellPage + 0x48, 1, *ring, 4096, 91)), kOk);
  ASSERT_EQ(Call("misc", 1, 4, Bytes({208, 0, 1})), kOk);
  nimbra::IoReportingBuffer reports;
  std::string error;
  ASSERT_TRUE(host_->diag().ReadReports(&reports, &error)) << error;
  const nimbra::IoReportingBuffer first = reports;
  struct Bad {
    std::vector<uint8_t> input;
    const char* what;
  };
  const Bad bad[] = {{Bytes({212, 0}), "212 without its word"},
                     {{212, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, "212 of 7 bytes"},
                     {Bytes({212, 5, 1}), "212 to kind 5"},
                     {Bytes({212}), "212 without its kind"}};
  for (const Bad& b : bad) EXPECT_EQ(Call("misc", 1, 4, b.input), kBad) << b.what;
  EXPECT_EQ(Call("misc", 1, 4, Bytes({212, 0, 1})), kOk);
  host_->driver().PassTime(200000 * 24);
  EXPECT_EQ(Call("misc", 1, 4, Bytes({212, 0, 0})), kOk);
  host_->driver().PassTime(10000 * 24);
  ASSERT_TRUE(RefreshReports(&reports, &error)) << error;
  auto entered = [&](const char* key, size_t state) {
    const nimbra::IoReport* now = reports.Find(key);
    const nimbra::IoReport* then = first.Find(key);
    return now == nullptr || then == nullptr ? ~uint64_t{0} : now->values.at(state).second - then->values.at(state).second;
  };
  EXPECT_EQ(entered("gyroPwr", 1), 1u) << "the gyroscope on once";
  EXPECT_EQ(entered("gyroPwr", 0), 1u) << "and off again";
  EXPECT_EQ(entered("gyroRat", 4), 1u) << "at 1250 us";
  EXPECT_EQ(entered("accelPwr", 1), 1u);
  EXPECT_EQ(entered("accelPwr", 0), 1u);
  HostRing peer(
      4096, 64, [&](uint64_t off, void* o, size_t n) { return host_->driver().ReadShared(*ring + off, o, n); },
      [&](uint64_t off, const void* data, size_t n) { return host_->driver().WriteShared(*ring + off, data, n); });
  std::vector<RingEntry> entries;
  ASSERT_TRUE(peer.Take(&entries, &error)) << error;
  EXPECT_TRUE(entries.empty()) << "no bias learnt: nothing primes the feed";
  StillServes();
}

// The face-sensor link given its ring with a doorbell at 0x40 of the
// camera side's page (value 5): a record in its ring rings that doorbell
// with the descriptor's value, and no other register of the page.
TEST_F(BootedHub, TheFaceSensorLinkRingsTheCameraSidesDoorbell) {
  const std::optional<uint64_t> ring = host_->driver().AllocShared(4096);
  ASSERT_TRUE(ring.has_value());
  auto doorbell = [&](uint64_t offset) {
    const Reply r = host_->driver().ReadRegister(::sensorhub::kCameraDoorbellPage + offset);
    uint32_t v = 0xDEADBEEF;
    if (r.ok() && r.data.size() >= 4) std::memcpy(&v, r.data.data(), 4);
    return v;
  };
  // Kind 2: ispglimra.
  ASSERT_EQ(Call("misc", 1, 4, LinkRings(2, ::sensorhub::kCameraDoorbellPage + 0x40, 5, *ring, 4096, 90)), kOk);
  ASSERT_EQ(Call("misc", 1, 4, Bytes({208, 2, 1})), kOk);
  EXPECT_EQ(doorbell(0x40), 0u);
  const std::vector<uint8_t> write = {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 1, 7};
  ASSERT_EQ(Call("misc", 0, 0x173, write), kOk);
  host_->driver().PassTime(1000 * 24);
  EXPECT_EQ(doorbell(0x40), 5u);
  EXPECT_EQ(doorbell(0x0), 0u);
  EXPECT_EQ(doorbell(0x48), 0u);
  StillServes();
}

// A camera link stopped and started again begins on empty rings: the
// record left unread before the stop is gone, the next one is the only
// entry, tagged with the link's next sequence.
TEST_F(BootedHub, ACameraLinkStartedAgainBeginsOnEmptyRings) {
  const std::optional<uint64_t> ring = host_->driver().AllocShared(4096);
  ASSERT_TRUE(ring.has_value());
  ASSERT_EQ(Call("misc", 1, 4, LinkRings(2, ::sensorhub::kCameraDoorbellPage + 0x40, 5, *ring, 4096, 90)), kOk);
  ASSERT_EQ(Call("misc", 1, 4, Bytes({208, 2, 1})), kOk);
  const std::vector<uint8_t> first = {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 1, 7};
  ASSERT_EQ(Call("misc", 0, 0x173, first), kOk);
  ASSERT_EQ(Call("misc", 1, 4, Bytes({208, 2, 0})), kOk);
  ASSERT_EQ(Call("misc", 1, 4, Bytes({208, 2, 1})), kOk);
  const std::vector<uint8_t> second = {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 1, 9};
  ASSERT_EQ(Call("misc", 0, 0x173, second), kOk);
  HostRing peer(
      4096, 64, [&](uint64_t off, void* o, size_t n) { return host_->driver().ReadShared(*ring + off, o, n); },
      [&](uint64_t off, const void* data, size_t n) { return host_->driver().WriteShared(*ring + off, data, n); });
  std::vector<RingEntry> entries;
  std::string error;
  ASSERT_TRUE(peer.Take(&entries, &error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  host::sensorhub::Buffer b;
  ASSERT_TRUE(host::sensorhub::ParseBuffer(entries[0].payload, &b, &error)) << error;
  ASSERT_EQ(b.packets.size(), 1u);
  EXPECT_EQ(b.packets[0].type, 234);
  ASSERT_EQ(b.packets[0].payload.size(), 24u);
  EXPECT_EQ(b.packets[0].payload[15], 9);  // the second record's state
  EXPECT_EQ(b.packets[0].tag, 2);          // each send takes the next sequence: 1, then 2
  StillServes();
}

// The light sensors' "OFF"/"ON" state, the charger's three counters and
// the touch bridge's message histograms are in the host's reports; the
// first light sensor switched on by an interval shows one entry into "ON".
TEST_F(BootedHub, TheLightSensorsChargerAndTouchBridgeReport) {
  nimbra::IoReportingBuffer reports;
  std::string error;
  ASSERT_TRUE(host_->diag().ReadReports(&reports, &error)) << error;
  for (const char* als : {"als", "als2"}) {
    const nimbra::IoReport* r = reports.Find(als);
    ASSERT_NE(r, nullptr) << als;
    EXPECT_EQ(r->group, "Lumbre Sensors");
    EXPECT_EQ(r->subgroup, als);
    EXPECT_EQ(r->type, 2u);
    EXPECT_EQ(ReportNames(r), (std::vector<std::string>{"OFF", "ON"}));
  }
  struct Simple {
    const char* key;
    const char* subgroup;
  };
  for (const Simple& c : {Simple{"ZIRBSet", "Set Report"}, Simple{"ZIRBGet", "Get Report"},
                          Simple{"ZIRBInpt", "Input Report"}}) {
    const nimbra::IoReport* r = reports.Find(c.key);
    ASSERT_NE(r, nullptr) << c.key;
    EXPECT_EQ(r->group, "ZIRB");
    EXPECT_EQ(r->subgroup, c.subgroup);
    EXPECT_EQ(r->type, 1u);
  }
  const nimbra::IoReport* sent = reports.Find("ttwSent");
  const nimbra::IoReport* received = reports.Find("ttwRecv");
  ASSERT_TRUE(sent != nullptr && received != nullptr);
  EXPECT_EQ(sent->group, "LumbreTouchServ");  // the group's 15 characters
  EXPECT_EQ(sent->subgroup, "Sent Message");
  EXPECT_EQ(received->subgroup, "Received Messag");
  EXPECT_EQ(ReportNames(sent), (std::vector<std::string>{"Request"}));
  EXPECT_EQ(ReportNames(received), (std::vector<std::string>{"Response", "Message", "Tap", "Mode"}));

  const nimbra::IoReportingBuffer first = reports;
  EXPECT_EQ(Call("als", ids_["als"], 4, Bytes({0, 100000})), kOk);
  ASSERT_TRUE(RefreshReports(&reports, &error)) << error;
  const nimbra::IoReport* now = reports.Find("als");
  const nimbra::IoReport* then = first.Find("als");
  ASSERT_TRUE(now != nullptr && then != nullptr);
  EXPECT_EQ(now->values.at(1).second - then->values.at(1).second, 1u);  // on once
  EXPECT_EQ(now->values.at(0).second - then->values.at(0).second, 0u);
  EXPECT_EQ(Call("als", ids_["als"], 4, Bytes({0, 0})), kOk);
}

// "prox"'s state report in the host's reporting buffer: group "Lumbre
// Sensors", the 11 states the scheduler moves through; a move to MON
// (0x50 = 2) is one entry of MON_FULL (the first scans after standby are
// FULL ones) and back in standby one more of OFF.
TEST_F(BootedHub, TheProximityStateReport) {
  nimbra::IoReportingBuffer reports;
  std::string error;
  ASSERT_TRUE(host_->diag().ReadReports(&reports, &error)) << error;
  const nimbra::IoReport* r = reports.Find("prox");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->group, "Lumbre Sensors");
  EXPECT_EQ(r->subgroup, "prox");
  EXPECT_EQ(r->type, 2u);
  EXPECT_EQ(ReportNames(r), (std::vector<std::string>{"OFF", "ACT_ECE", "ACT_FULL", "LOW_ECE", "LOW_FULL", "PKT_ECE",
                                                      "PKT_FULL", "MON_ECE", "MON_FULL", "TRIGGRD", "HIFREQ"}));
  const nimbra::IoReportingBuffer first = reports;
  EXPECT_EQ(Call("prox", ids_["prox"], 7, {0x50, 2}), kOk);
  host_->driver().AdvanceClock(24000 * 5);  // 5 ms: the first scan's scheduling
  EXPECT_EQ(Call("prox", ids_["prox"], 7, {0x50, 1}), kOk);
  host_->driver().AdvanceClock(24000 * 20);  // the running scan's readout, then standby
  ASSERT_TRUE(RefreshReports(&reports, &error)) << error;
  const nimbra::IoReport* now = reports.Find("prox");
  const nimbra::IoReport* then = first.Find("prox");
  ASSERT_TRUE(now != nullptr && then != nullptr);
  ASSERT_EQ(now->values.size(), 11u);
  EXPECT_EQ(now->values.at(8).second - then->values.at(8).second, 1u);  // MON_FULL once
  EXPECT_EQ(now->values.at(0).second - then->values.at(0).second, 1u);  // OFF again
  EXPECT_EQ(now->values.at(7).second - then->values.at(7).second, 0u);
}

// The power manager after the start-up: the domains the device bring-up
// switches on and off, domain 24's control field, domain 7's bit 13, and
// each domain-field row's domain with target 0 and bit 28.
TEST_F(BootedHub, TheStartUpLeavesThePowerDomainsAsTheBringUpSets) {
  auto reg = [&](uint32_t domain, uint64_t offset) -> uint32_t {
    using ::sensorhub::kPowerDomains;
    const uint32_t* at = std::find(std::begin(kPowerDomains), std::end(kPowerDomains), domain);
    EXPECT_NE(at, std::end(kPowerDomains)) << domain;
    const Reply r = host_->driver().ReadRegister(
        ::sensorhub::kPowerManagerBase + ::sensorhub::PowerDomainOffset(uint32_t(at - std::begin(kPowerDomains))) + offset);
    uint32_t v = 0xDEADBEEF;
    if (r.ok() && r.data.size() >= 4) std::memcpy(&v, r.data.data(), 4);
    return v;
  };
  struct Case {
    uint32_t domain;
    uint32_t actual;  // bits 4-7 of the state register
  };
  const Case cases[] = {{0x0B, 15}, {0x0C, 15}, {0x31, 15}, {0x4A, 15}, {0x4D, 15}, {0x4C, 15}, {0x4B, 15},
                        {0x4E, 15}, {0x5A, 15}, {0x01, 0},  {0x02, 0},  {0x03, 0},  {0x15, 0},  {0x16, 0},
                        {0x07, 0},  {0x08, 0},  {0x18, 0},  {0x42, 0}};
  for (const Case& c : cases) EXPECT_EQ((reg(c.domain, 4) >> 4) & 0xF, c.actual) << "domain " << c.domain;
  EXPECT_EQ(reg(0x18, 0) & 0x1F, 16u);
  EXPECT_NE(reg(0x07, 4) & (1u << 13), 0u);
  for (uint32_t d : {0x18, 0x08, 0x07, 0x4A, 0x42, 0x4B}) {
    EXPECT_EQ((reg(d, 4) >> 16) & 0xF, 0u) << "domain " << d;
    EXPECT_NE(reg(d, 4) & (1u << 28), 0u) << "domain " << d;
  }
}

// What the image keeps as a stop: a host driver that sends these is
// broken, and the image says so in its stop text.
class HubStops : public BootedHub {
 protected:
  std::string StopAfter(const std::function<void()>& send) {
    send();
    std::string reason;
    EXPECT_TRUE(host_->AwaitCore(CoreState::kHalted, &reason)) << host_->error();
    return reason;
  }
};

// The stop's crash log carries the power states of domains 1 (switched
// off again at the bring-up's end) and 77 (on) from the power manager.
TEST_F(HubStops, TheCrashLogShowsThePowerDomains) {
  HubEndpoint& e = E("als");
  std::vector<uint8_t> b = CommandBuffer(1, 1, 1, {});
  b[0] = 3;
  StopAfter([&] { host_->Send(e, ids_["als"], b); });
  ASSERT_TRUE(host_->diag().WaitCrashLogs(1));
  nimbra::CrashLog log;
  std::string error;
  ASSERT_TRUE(host_->diag().ReadCrashLog(&log, &error)) << error;
  std::string texts;
  for (const nimbra::CrashSection& s : log.sections) {
    if (s.tag != 0x43737472 || s.value != 257 || s.payload.size() <= 4) continue;  // "Cstr"
    texts.append(reinterpret_cast<const char*>(s.payload.data()) + 4, s.payload.size() - 4);
  }
  EXPECT_NE(texts.find("PMGR dev1 PS:0 dev77 PS:ff \n"), std::string::npos) << texts;
}

// Each register-sequence engine leaves its registers in the stop's crash
// log: "Cscm", value 257, a 36-byte header (its name in 16 bytes, the
// number of channel dumps, 48 bytes of global registers, 112 bytes a
// channel, the latched-error word, the flags) and the dumps after it.
TEST_F(HubStops, TheCrashLogCarriesEachSequenceEnginesRegisters) {
  HubEndpoint& e = E("als");
  std::vector<uint8_t> b = CommandBuffer(1, 1, 1, {});
  b[0] = 3;
  StopAfter([&] { host_->Send(e, ids_["als"], b); });
  ASSERT_TRUE(host_->diag().WaitCrashLogs(1));
  nimbra::CrashLog log;
  std::string error;
  ASSERT_TRUE(host_->diag().ReadCrashLog(&log, &error)) << error;
  std::vector<std::string> names;
  for (const nimbra::CrashSection& s : log.sections) {
    if (s.tag != 0x4373636D) continue;  // "Cscm"
    EXPECT_EQ(s.value, 257u);
    // The log pads each section to 16 bytes.
    ASSERT_EQ(s.payload.size(), (36u + 48u + 4u * 112u + 15) / 16 * 16);
    uint32_t words[5];
    std::memcpy(words, s.payload.data() + 16, sizeof words);
    EXPECT_EQ(words[0], 4u);    // channel dumps
    EXPECT_EQ(words[1], 48u);   // global registers
    EXPECT_EQ(words[2], 112u);  // one channel
    EXPECT_EQ(words[4] & 1, 0u);  // nothing cut
    const char* name = reinterpret_cast<const char*>(s.payload.data());
    names.emplace_back(name, strnlen(name, 16));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"i2cm0", "i2cm1", "spi0"}));
}

TEST_F(HubStops, ABufferShorterThanTheSmallestCommand) {
  HubEndpoint& e = E("als");
  std::vector<uint8_t> b = CommandBuffer(1, 1, 1, {});
  b.resize(39);
  EXPECT_NE(StopAfter([&] { host_->Send(e, ids_["als"], b); }).find("[EndpointAdapter:103] assert: "),
            std::string::npos);
}

TEST_F(HubStops, ABufferOfAnotherVersion) {
  HubEndpoint& e = E("als");
  std::vector<uint8_t> b = CommandBuffer(1, 1, 1, {});
  b[0] = 3;
  EXPECT_NE(StopAfter([&] { host_->Send(e, ids_["als"], b); }).find("Cannot handle version=3"), std::string::npos);
}

TEST_F(HubStops, AConnectionNobodyIsConnectedAt) {
  HubEndpoint& e = E("als");
  EXPECT_NE(StopAfter([&] { host_->Send(e, 99, CommandBuffer(1, 1, 1, {})); }).find("[EndpointAdapter:99] assert: "),
            std::string::npos);
}

TEST_F(HubStops, ACorruptRingIsRefusedWithItsLine) {
  struct Case {
    const char* what;
    uint64_t offset;  // into the to-firmware ring
    uint32_t value;
    const char* text;
  };
  const Case cases[] = {
      {"the write index past the capacity", 128, 0x7FFFFFFF, "ringbuffer abort at iop_ringbuffer:736"},
      {"the capacity changed", 0, 64, "ringbuffer abort at iop_ringbuffer:734"},
      {"an entry of length 0", 192 + 4, 0, "ringbuffer abort at iop_ringbuffer:765"},
      {"an entry longer than the ring", 192 + 4, 0x10000, "ringbuffer abort at iop_ringbuffer:766"},
  };
  for (const Case& c : cases) {
    SetUp();
    HubEndpoint& e = E("als");
    const std::string reason = StopAfter([&] {
      ASSERT_TRUE(e.to_firmware.Push(ids_["als"], 0, CommandBuffer(1, 1, 1, {})));
      host_->driver().WriteShared(e.region + c.offset, &c.value, 4);
      host_->SendMessage(e, kEntries, 0);
    });
    EXPECT_NE(reason.find(c.text), std::string::npos) << c.what << ": " << reason;
    EXPECT_TRUE(WaitLog("ring refused")) << c.what;
  }
}

TEST_F(HubStops, TheWatchdogStopsAnImageWhoseMainLoopStalls) {
  HubEndpoint& e = E("misc");
  // Two watchdog periods of the image's clock at once.
  EXPECT_NE(StopAfter([&] {
              host_->Send(e, 0, CommandBuffer(1, 0x172, 1, {}));
              host_->driver().AdvanceClock(200000 * 24);
            }).find("No pulse on "),
            std::string::npos);
}

}  // namespace
}  // namespace host::sensorhub
