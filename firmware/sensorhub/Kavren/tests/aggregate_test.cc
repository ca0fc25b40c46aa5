// Aggregate counters on a booted kernel: entries by kind and key, the
// batches of 7-byte type-212 sub-packets through the owner's endpoint once
// the host enabled them, and the refusals of malformed commands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel_case.h"
#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/aggregate.h"
#include "Kavren/packet.h"
#include "Kavren/status.h"

namespace {

// One sent buffer: its sub-packets after the 16-byte buffer header.
struct Sent {
  // Both vectors grow together, so headers[i] always describes entries[i].
  std::vector<kavren_packet_header> headers;
  std::vector<std::vector<uint8_t>> entries;
};
// Outlives a single test, so Start clears it before each body; otherwise the buffer counts would
// include those of earlier tests.
std::vector<Sent> g_sent;

// Replaces the transport with a recorder: start and doorbell do nothing, and each enqueued report
// is unpacked into one Sent. The size of g_sent therefore counts buffers, not entries.
class CapturingEndpoint : public SharedMemoryEndpoint {
 public:
  explicit CapturingEndpoint(EndpointAdapter* adapter)
      : SharedMemoryEndpoint("prox", KAVREN_ENDPOINT_MAILBOX, 0, adapter, nullptr) {}
  void start(RunLoop*) override {}
  void doorbell(uint32_t) override {}
  uint32_t enqueueReport(uint32_t, const kavren_iovec* buffers, uint32_t count, uint32_t, uint32_t) override {
    // The pieces are joined before parsing, so a header or an entry may lie across two of them.
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < count; ++i) {
      const auto* p = static_cast<const uint8_t*>(buffers[i].base);
      all.insert(all.end(), p, p + buffers[i].length);
    }
    Sent s;
    // Walks from header to header by each header's length and stops once less than a whole header
    // is left. The length is used as given, so the joined bytes must hold the full entry.
    for (size_t at = sizeof(kavren_buffer_header); at + sizeof(kavren_packet_header) <= all.size();) {
      kavren_packet_header h;
      std::memcpy(&h, all.data() + at, sizeof h);
      at += sizeof h;
      s.headers.push_back(h);
      s.entries.emplace_back(all.begin() + long(at), all.begin() + long(at + h.length));
      at += h.length;
    }
    g_sent.push_back(s);
    return 1;
  }
};

class Owner : public KAVRENService {
 public:
  void SetEndpoint(SharedMemoryEndpoint* e) { endpoint_ = e; }
};

// Builds the eight-byte command payload, key first and value second, in the machine's byte order.
// On a little-endian core Words(1, 7) is 01 00 00 00 07 00 00 00.
std::vector<uint8_t> Words(uint32_t a, uint32_t b) {
  std::vector<uint8_t> v(8);
  std::memcpy(v.data(), &a, 4);
  std::memcpy(v.data() + 4, &b, 4);
  return v;
}

class AggregateTest : public kavren_test::KernelCaseTest {
 protected:
  // Runs the body on the booted kernel with a fresh extension. The tests capture their locals by
  // reference and check them after this returns, which works because Run is called before they go
  // out of scope.
  void Start(std::function<void(AggregateCounterExtension&)> body) {
    body_ = std::move(body);
    BootCase([this] {
      BecomeMainThread(15);
      g_sent.clear();
      SharedMemoryEndpoint::resetList();
      static kavren_connection connections[1];
      static EndpointAdapter adapter(connections, 1);
      static CapturingEndpoint* endpoint;
      // The statics around this are initialised once per process, but this assignment and the one
      // for ext run on every Start. The owner persists too, so it has to be given the new endpoint
      // each time.
      endpoint = new (NBRK_malloc(sizeof(CapturingEndpoint))) CapturingEndpoint(&adapter);
      static Owner owner;
      owner.SetEndpoint(endpoint);
      static AggregateCounterExtension* ext;
      ext = new (NBRK_malloc(sizeof(AggregateCounterExtension))) AggregateCounterExtension(&owner);
      body_(*ext);
    });
    Run();
  }
  static uint32_t Command(AggregateCounterExtension& e, uint32_t op, const std::vector<uint8_t>& in) {
    uint64_t out = 99;
    // An empty vector is passed as a null pointer with length 0, which is how the tests send a
    // command without payload.
    return e.handleCommand(op, in.empty() ? nullptr : in.data(), in.size(), nullptr, &out);
  }
  std::function<void(AggregateCounterExtension&)> body_;
};

TEST_F(AggregateTest, TheNinthEntryStaysBufferedUntilTheHostEnablesThemThenTwoGroupsGo) {
  // The starting values differ from the expected ones, so a body that never ran cannot pass.
  uint32_t before = 0, after = 99;
  size_t sent_before = 99;
  Start([&](AggregateCounterExtension& e) {
    for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(Command(e, 24, Words(k, 100 + k)), KAVREN_OK);
    EXPECT_EQ(Command(e, 5, Words(20, 1)), KAVREN_OK);  // flush now, but not enabled
    before = e.used();
    sent_before = g_sent.size();
    EXPECT_EQ(Command(e, 30, {}), KAVREN_OK);
    after = e.used();
  });
  EXPECT_EQ(before, 10u);
  EXPECT_EQ(sent_before, 0u);
  EXPECT_EQ(after, 0u);
  ASSERT_EQ(g_sent.size(), 2u);
  ASSERT_EQ(g_sent[0].headers.size(), 7u);
  ASSERT_EQ(g_sent[1].headers.size(), 3u);
  for (uint32_t i = 0; i < 10; ++i) {
    // Seven entries fill a buffer, so entry 9 is found at g_sent[1], position 2.
    const Sent& s = g_sent[i / 7];
    const kavren_packet_header& h = s.headers[i % 7];
    EXPECT_EQ(h.type, 212);
    EXPECT_EQ(h.length, 7u);
    // The tag keeps counting across buffers: the second one starts at 7, not at 0.
    EXPECT_EQ(h.tag, i);
    EXPECT_EQ(h.kind, 0);
    const std::vector<uint8_t>& en = s.entries[i % 7];
    // The tenth entry came from command 5 with key 20 and value 1, and its second byte of 6 shows
    // that it counts like command 24.
    const uint32_t key = i < 9 ? i : 20, value = i < 9 ? 100 + i : 1;
    uint32_t v;
    // The value starts at offset 3 of the entry, so it is copied out rather than read through a
    // misaligned pointer.
    std::memcpy(&v, en.data() + 3, 4);
    EXPECT_EQ(en[0], 0x4A);
    EXPECT_EQ(en[1], 6);
    EXPECT_EQ(en[2], key);
    EXPECT_EQ(v, value);
  }
}

TEST_F(AggregateTest, EntriesCountSumSetAndMarkByKindAndKey) {
  std::vector<std::vector<uint8_t>> got;
  Start([&](AggregateCounterExtension& e) {
    Command(e, 24, Words(1, 7));
    Command(e, 24, Words(1, 7));  // the same key and value: counted
    Command(e, 24, Words(1, 8));  // another value: its own entry
    Command(e, 23, Words(2, 5));
    Command(e, 23, Words(2, 6));  // summed
    Command(e, 22, Words(3, 5));
    Command(e, 22, Words(3, 9));  // set
    Command(e, 21, Words(4, 1));
    Command(e, 21, Words(4, 2));  // marked once
    // Copied inside the body while the entries are still held; sending is not enabled here, so
    // nothing has emptied the table.
    for (uint32_t i = 0; i < e.used(); ++i) got.emplace_back(e.entry(i), e.entry(i) + 7);
  });
  // The second byte carries both kind and count: 1 is a mark, 2 a set value, 3 a sum, and counts
  // begin at 6, so two equal occurrences give 7. The sum is 5 + 6 = 11, the set keeps the later 9,
  // and the mark keeps its first value, 1. Entries stay in order of first use.
  const std::vector<std::vector<uint8_t>> want = {
      {0x4A, 7, 1, 7, 0, 0, 0}, {0x4A, 6, 1, 8, 0, 0, 0}, {0x4A, 3, 2, 11, 0, 0, 0},
      {0x4A, 2, 3, 9, 0, 0, 0}, {0x4A, 1, 4, 1, 0, 0, 0}};
  EXPECT_EQ(got, want);
}

TEST_F(AggregateTest, OnceEnabledEightEntriesOrAFlushingCommandSendThem) {
  std::vector<size_t> groups;
  Start([&](AggregateCounterExtension& e) {
    Command(e, 30, {});  // enabled, nothing to send
    groups.push_back(g_sent.size());
    Command(e, 20, Words(1, 1));  // set and flush: one entry goes
    groups.push_back(g_sent.size());
    for (uint32_t k = 0; k < 7; ++k) Command(e, 22, Words(k, k));
    groups.push_back(g_sent.size());  // seven held
    Command(e, 22, Words(7, 7));      // the eighth reaches the threshold
    groups.push_back(g_sent.size());
    Command(e, 9, {});  // nothing left
    groups.push_back(g_sent.size());
  });
  // The jump from 1 to 3 is the eighth entry: all eight go at once, split by the seven-entry limit
  // into buffers of 7 and 1.
  EXPECT_EQ(groups, (std::vector<size_t>{0, 1, 1, 3, 3}));
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[1].headers.size(), 7u);
  EXPECT_EQ(g_sent[2].headers.size(), 1u);
}

// A count saturates at 255 occurrences; the next occurrence starts a new
// entry. Sums (8) and marks (19) flush at once, 23 and 21 wait; 9 flushes
// what is held.
TEST_F(AggregateTest, ACountStopsAt255AndSumsAndMarksFlushByTheirCommand) {
  std::vector<std::vector<uint8_t>> got;
  std::vector<size_t> groups;
  Start([&](AggregateCounterExtension& e) {
    // The count byte is 6 after the first command and reaches 255 after the 250th, since 5 + 250 =
    // 255. The 251st therefore opens a second entry, again at 6.
    for (int i = 0; i < 251; ++i) Command(e, 24, Words(5, 3));
    for (uint32_t i = 0; i < e.used(); ++i) got.emplace_back(e.entry(i), e.entry(i) + 7);
    Command(e, 30, {});
    groups.push_back(g_sent.size());
    Command(e, 23, Words(1, 2));
    groups.push_back(g_sent.size());
    Command(e, 8, Words(1, 3));
    groups.push_back(g_sent.size());
    Command(e, 21, Words(2, 0));
    groups.push_back(g_sent.size());
    Command(e, 19, Words(2, 0));
    groups.push_back(g_sent.size());
    Command(e, 22, Words(3, 1));
    groups.push_back(g_sent.size());
    Command(e, 9, {});  // flushes what is held
    groups.push_back(g_sent.size());
  });
  const std::vector<std::vector<uint8_t>> want = {{0x4A, 255, 5, 3, 0, 0, 0}, {0x4A, 6, 5, 3, 0, 0, 0}};
  EXPECT_EQ(got, want);
  // Command 30 sends both count entries in one buffer. After that the total grows only at commands
  // 8, 19 and 9, while 23, 21 and 22 leave their entries waiting.
  EXPECT_EQ(groups, (std::vector<size_t>{1, 1, 2, 2, 3, 3, 4}));
  ASSERT_EQ(g_sent.size(), 4u);
  ASSERT_EQ(g_sent[1].entries.size(), 1u);
  // The waiting 2 from command 23 and the 3 from command 8 share one entry, so the flush sends a
  // single sum of 5.
  EXPECT_EQ(g_sent[1].entries[0], (std::vector<uint8_t>{0x4A, 3, 1, 5, 0, 0, 0}));
  ASSERT_EQ(g_sent[2].entries.size(), 1u);
  EXPECT_EQ(g_sent[2].entries[0], (std::vector<uint8_t>{0x4A, 1, 2, 0, 0, 0, 0}));
}

TEST_F(AggregateTest, MalformedCommandsAreRefusedAndAFullTableLosesNothing) {
  struct Case {
    const char* name;
    uint32_t op;
    std::vector<uint8_t> in;
    uint32_t status;
  };
  // The cases run against a table that is already full, so the argument errors also show that a
  // bad payload is refused before space is looked for.
  const std::vector<Case> cases = {
      {"no payload", 5, {}, KAVREN_BAD_ARGUMENT},
      {"seven bytes", 8, {1, 0, 0, 0, 2, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"key beyond one byte", 19, Words(256, 1), KAVREN_BAD_ARGUMENT},
      {"unknown command", 6, Words(1, 1), KAVREN_UNSUPPORTED},
      {"the table full", 24, Words(99, 99), KAVREN_NO_RESOURCES},
  };
  std::vector<uint32_t> st;
  uint32_t used = 0;
  std::vector<uint8_t> first;
  Start([&](AggregateCounterExtension& e) {
    // Sixteen different keys take sixteen entries. The threshold of eight sends nothing because
    // command 30 has not been given yet.
    for (uint32_t k = 0; k < 16; ++k) Command(e, 24, Words(k, 1));
    for (const Case& c : cases) st.push_back(Command(e, c.op, c.in));
    used = e.used();
    // Key 0 must still read as one occurrence of value 1, so no refused command has altered the
    // oldest entry.
    first.assign(e.entry(0), e.entry(0) + 7);
    Command(e, 30, {});
  });
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(st[i], cases[i].status) << cases[i].name;
  EXPECT_EQ(used, 16u);
  EXPECT_EQ(first, (std::vector<uint8_t>{0x4A, 6, 0, 1, 0, 0, 0}));
  ASSERT_EQ(g_sent.size(), 3u);  // 7 + 7 + 2: all sixteen
  EXPECT_EQ(g_sent[2].headers.size(), 2u);
}

}  // namespace
