// The service layer on a booted kernel: the start-up phases over a small
// table, service calls and their argument checks, data callbacks, the
// base class's dispatch, run-loop sources and the watchdog, host memory,
// the power-state manager and the store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/Endpoint.h"
#include "Kavren/dram_access.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/KAVRENService.h"
#include "Kavren/packet.h"
#include "Kavren/platform.h"
#include "Kavren/profile.h"
#include "Kavren/RunLoop.h"
#include "Kavren/psm.h"
#include "Kavren/service.h"
#include "Kavren/startup.h"
#include "keeping_endpoint.h"
#include "link_rings.h"

namespace {

std::vector<std::string>* g_log;

void Note(const std::string& s) {
  if (g_log != nullptr) g_log->push_back(s);
}

// A service that logs each phase and answers as told.
class Recorder : public KAVRENService {
 public:
  explicit Recorder(const char* tag, uint32_t fail_op = 0, uint16_t priority = 0, bool findable = false)
      : tag_(tag), fail_op_(fail_op), priority_(priority), findable_(findable) {}
  uint32_t init(RunLoop*) override { return Phase(257); }
  uint32_t probe(RunLoop*, uint16_t* p) override {
    if (priority_ != 0) *p = priority_;
    return Phase(258);
  }
  uint32_t start(RunLoop*) override { return Phase(259); }
  void connected(RunLoop*) override { Phase(260); }
  void announce(RunLoop*) override { Phase(262); }
  uint32_t matches(uint32_t k1, uint32_t k2) override { return findable_ && k1 == 12 && k2 == 1; }
  uint32_t setProperty(uint32_t key, const void*, uint64_t length, void*) override {
    Note(std::string(tag_) + " set " + std::to_string(key) + " " + std::to_string(length));
    return KAVREN_OK;
  }
  uint32_t setNamedProperty(const char* name, const void* value, uint64_t length, void*) override {
    Note(std::string(tag_) + " named " + name + " " + std::to_string(length) + " " +
         std::to_string(*static_cast<const uint8_t*>(value)));
    return KAVREN_OK;
  }

 private:
  uint32_t Phase(uint32_t op) {
    Note(std::string(tag_) + " " + std::to_string(op));
    return op == fail_op_ ? KAVREN_ERROR : KAVREN_OK;
  }
  const char* tag_;
  uint32_t fail_op_;
  uint16_t priority_;
  bool findable_;
};

kavren_service_entry Row(const char* name, KAVRENService* object, uint32_t flags = 0, uint32_t id = KAVREN_ID_UNASSIGNED,
                         uint32_t unit = 0) {
  return kavren_service_entry{name, flags, &KAVREN_service_handler, object, 100, 0, id, unit, 0};
}

class KavrenCore : public nimbra::testing::KernelTest {
 protected:
  KavrenCore() { g_log = &log_; }
  ~KavrenCore() override { g_log = nullptr; }
  // The boot context as "main" with the main run loop, the service layer
  // fresh.
  static void Become() {
    KAVREN_service_reset();
    SharedMemoryEndpoint::resetList();
    EndpointStore::reset();
    RunLoop::resetWatchdog();
    BecomeMainThread(15);
    RunLoop::init(&KAVREN_main_run_loop, "main", nullptr, 0, 15);
  }
};

TEST_F(KavrenCore, PhasesDrawIdsRefuseDuplicatesAndSkipFailedRows) {
  static Recorder a("a"), hidden("hidden", 0, 0, true), dup_low("dup-low"), dup_high("dup-high", 0, 110),
      eq1("eq1", 0, 0, true), eq2("eq2"), bad_init("bad-init", 257), bad_probe("bad-probe", 258), noep("noep");
  static kavren_service_entry rows[9];
  std::vector<std::string> order;
  kavren_service_entry* found = nullptr;
  kavren_service_entry* by_name = nullptr;
  Boot([&] {
    Become();
    rows[0] = Row("hidden", &hidden, KAVREN_ROW_HIDDEN);
    rows[1] = Row("a", &a, 0, 0x42);
    rows[2] = Row("bad-init", &bad_init);
    rows[3] = Row("dup", &dup_low);
    rows[4] = Row("dup", &dup_high);
    rows[5] = Row("eq", &eq1);
    rows[6] = Row("eq", &eq2);
    rows[7] = Row("bad-probe", &bad_probe);
    rows[8] = Row("noep", &noep, KAVREN_ROW_NO_ENDPOINT);
    KAVREN_set_service_table(rows, 9);
    KAVREN_init(false);
    uint32_t n = 0;
    kavren_service_entry** list = KAVREN_started_list(&n);
    for (uint32_t i = 0; i < n; ++i) order.push_back(list[i]->name + std::string("@") + std::to_string(list[i]->id - KAVREN_FIRST_ID));
    KAVREN_service_find(12, 1, &found);
    KAVREN_service_find_by_name("eq", &by_name);
  });
  Run();
  // Ids are drawn in table order by the rows that have none (a failing row
  // at 257 draws one too); the preset id is kept.
  EXPECT_EQ(order, (std::vector<std::string>{"a@" + std::to_string(0x42 - KAVREN_FIRST_ID), "dup@3", "eq@4", "eq@5",
                                             "noep@7", "hidden@0"}));
  const std::vector<std::string> calls = log_;
  auto has = [&](const std::string& s) { return std::find(calls.begin(), calls.end(), s) != calls.end(); };
  EXPECT_TRUE(has("bad-init 257"));
  EXPECT_FALSE(has("bad-init 258"));
  EXPECT_TRUE(has("bad-probe 258"));
  EXPECT_FALSE(has("bad-probe 259"));
  EXPECT_FALSE(has("bad-probe 262"));
  EXPECT_FALSE(has("dup-low 259"));  // the higher priority wins
  EXPECT_TRUE(has("dup-high 262"));
  EXPECT_TRUE(has("eq1 259"));  // equal priorities: both
  EXPECT_TRUE(has("eq2 259"));
  EXPECT_TRUE(has("noep 260"));
  EXPECT_FALSE(has("noep 262"));  // no endpoint: never announced
  EXPECT_TRUE(has("hidden 262"));
  // find skips the hidden row that would match; find_by_name gives the
  // first of equal names in the started list.
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->name, "eq");
  EXPECT_EQ(found->object, &eq1);
  EXPECT_EQ(by_name->object, &eq1);
}

TEST_F(KavrenCore, PropertyCallsCheckTheirArguments) {
  static Recorder s("s");
  static kavren_service_entry rows[1];
  std::vector<uint32_t> st;
  Boot([&] {
    Become();
    rows[0] = Row("s", &s, 0, 1, 6);
    KAVREN_set_service_table(rows, 1);
    KAVREN_init(false);
    log_.clear();
    uint8_t value[253] = {};
    st.push_back(KAVREN_service_set_property(&rows[0], 5, value, 253, nullptr));
    st.push_back(KAVREN_service_set_property(&rows[0], 5, value, 252, nullptr));
    st.push_back(KAVREN_service_set_property(nullptr, 5, value, 4, nullptr));
    st.push_back(KAVREN_service_set_property(&rows[0], 5, nullptr, 4, nullptr));
    uint8_t out[8];
    uint64_t length = sizeof out;
    st.push_back(KAVREN_service_get_property(&rows[0], 48, out, &length, nullptr));
    st.push_back(static_cast<uint32_t>(length));
    st.push_back(out[0]);
    length = sizeof out;
    st.push_back(KAVREN_service_get_property(&rows[0], 49, out, &length, nullptr));
    st.push_back(KAVREN_service_call(nullptr, 1, 0, 0, 0, 0, nullptr));
    st.push_back(KAVREN_service_write(&rows[0], value, 0, nullptr));
    // A named property whose name length (80) runs past 63 characters:
    // the name is cut, the value still follows the 80 bytes.
    uint8_t named[12 + 80 + 1] = {};
    const uint32_t n = 80;
    std::memcpy(named + 8, &n, 4);
    std::memset(named + 12, 'x', 79);
    named[12 + 80] = 9;
    st.push_back(KAVREN_service_call(&rows[0], 16, reinterpret_cast<uintptr_t>(named), sizeof named, 0, 0, nullptr));
  });
  Run();
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_TOO_LONG, KAVREN_OK, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, KAVREN_OK, 4,
                                       6, KAVREN_UNSUPPORTED, KAVREN_NOT_FOUND, KAVREN_BAD_ARGUMENT, KAVREN_OK}));
  EXPECT_EQ(log_, (std::vector<std::string>{"s set 5 252", "s named " + std::string(63, 'x') + " 1 9"}));
}

struct Seen {
  uint64_t header_length;
  uint64_t length;
};
std::vector<Seen>* g_seen;
void Callback(void*, kavren_service_entry*, const void*, uint64_t header_length, const void*, uint64_t length,
              uint32_t) {
  if (g_seen != nullptr) g_seen->push_back({header_length, length});
}

TEST_F(KavrenCore, DataCallbacksKeepOneSlotPerRegistrationAndCopyOrPassByReference) {
  static Recorder s("s");
  static kavren_service_entry rows[1];
  static int keys[2];
  std::vector<Seen> seen;
  g_seen = &seen;
  uint32_t used = 0;
  Boot([&] {
    Become();
    rows[0] = Row("s", &s);
    KAVREN_set_service_table(rows, 1);
    KAVREN_init(false);
    KAVREN_service_register_data_callback(&rows[0], &Callback, &keys[0], &keys[1]);
    KAVREN_service_register_data_callback(&rows[0], &Callback, &keys[0], &keys[1]);
    used = KAVREN_callback_slots_used();
    uint8_t data[300] = {};
    KAVREN_service_send_data(&rows[0], 0, 1, data, 232);
    // The data-like operations pass their data by reference, whatever its
    // length.
    for (uint32_t op : {224u, 238u, 244u, 247u}) KAVREN_service_deliver_data(&rows[0], op, 0, 1, data, 300);
    KAVREN_service_send_data(&rows[0], 0, 1, data, 233);  // too long to copy: stops
  });
  Run();
  g_seen = nullptr;
  EXPECT_EQ(used, 1u);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].header_length, 24u + 232);
  EXPECT_EQ(seen[0].length, 0u);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].header_length, 24u) << i;
    EXPECT_EQ(seen[i].length, 300u) << i;
  }
  EXPECT_NE(StopText().find("[kavren:247] assert: "), std::string::npos) << StopText();
}

TEST_F(KavrenCore, TheSixtyFourthRegistrationStops) {
  static Recorder s("s");
  static kavren_service_entry rows[1];
  static int contexts[64];
  uint32_t used = 0;
  Boot([&] {
    Become();
    rows[0] = Row("s", &s);
    KAVREN_set_service_table(rows, 1);
    KAVREN_init(false);
    for (int i = 0; i < 64; ++i) {
      KAVREN_service_register_data_callback(&rows[0], &Callback, &contexts[i], &contexts[i]);
      used = KAVREN_callback_slots_used();
    }
  });
  Run();
  EXPECT_EQ(used, 63u);
  EXPECT_NE(StopText().find("[kavren:782] assert: "), std::string::npos) << StopText();
}

// Registrations that wait for a running delivery all go on when it ends,
// not only the first of them: a delivery held in its callback, then two
// threads registering, then the delivery let go.
struct HeldDelivery {
  nbrk_semaphore entered, release, registered;
  kavren_service_entry* row;
  int keys[2];
};
HeldDelivery g_held;

void HoldInCallback(void*, kavren_service_entry*, const void*, uint64_t, const void*, uint64_t, uint32_t) {
  NBRK_semaphore_signal(&g_held.entered);
  NBRK_semaphore_wait(&g_held.release);
}

void Registrant(void* key) {
  KAVREN_service_register_data_callback(g_held.row, &Callback, key, key);
  NBRK_semaphore_signal(&g_held.registered);
  for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
}

TEST_F(KavrenCore, EveryRegistrationWaitingForADeliveryGoesOnWhenItEnds) {
  static Recorder s("s");
  static kavren_service_entry rows[1];
  static int holder;
  bool held = false;
  uint32_t went_on = 0, used = 0;
  Boot([&] {
    Become();
    rows[0] = Row("s", &s);
    KAVREN_set_service_table(rows, 1);
    KAVREN_init(false);
    g_held = HeldDelivery{};
    g_held.row = &rows[0];
    for (nbrk_semaphore* sem : {&g_held.entered, &g_held.release, &g_held.registered}) NBRK_semaphore_init(sem);
    KAVREN_service_register_data_callback(&rows[0], &HoldInCallback, &holder, &holder);
    NBRK_thread_create(
        "deliver",
        [](void*) {
          const uint8_t byte = 1;
          KAVREN_service_send_data(g_held.row, 0, 1, &byte, 1);
          for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
        },
        nullptr, nullptr, 4096, 14);
    held = NBRK_semaphore_wait_timeout(&g_held.entered, 100000) == NBRK_ST_OK;
    for (int i = 0; i < 2; ++i) NBRK_thread_create("register", &Registrant, &g_held.keys[i], nullptr, 4096, 13);
    nbrk_semaphore pause;
    NBRK_semaphore_init(&pause);
    NBRK_semaphore_wait_timeout(&pause, 1000);  // both registrants now wait
    NBRK_semaphore_signal(&g_held.release);
    for (int i = 0; i < 2; ++i) went_on += NBRK_semaphore_wait_timeout(&g_held.registered, 100000) == NBRK_ST_OK;
    used = KAVREN_callback_slots_used();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(held);
  EXPECT_EQ(went_on, 2u);
  EXPECT_EQ(used, 3u);
}

TEST_F(KavrenCore, ACompletionCompletedTwiceStops) {
  Boot([] {
    Become();
    kavren_completion c{};
    KAVREN_complete(&c, 0, nullptr, 0);
    KAVREN_complete(&c, 0, nullptr, 0);
  });
  Run();
  EXPECT_EQ(StopText(), "command already completed");
}

// Rows that take every call themselves: each notes the operation and its
// arguments and, once the table has started, answers 0x100 + its index.
kavren_service_entry* g_takers;
uint32_t g_taker_count;
bool g_takers_answer;
const void* g_expected_data;
const void* g_expected_hook;

void Take(KAVRENService* object, uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion,
          void*) {
  uint32_t i = 0;
  while (i < g_taker_count && g_takers[i].object != object) ++i;
  if (g_takers_answer) {
    auto shown = [](uint64_t v, const void* expected) {
      return v == reinterpret_cast<uintptr_t>(expected) && expected != nullptr ? std::string("*") : std::to_string(v);
    };
    Note(std::string(g_takers[i].name) + " " + std::to_string(completion->operation) + " " + std::to_string(p) + " " +
         shown(b, g_expected_data) + " " + std::to_string(q) + " " + shown(r, g_expected_hook));
  }
  KAVREN_complete(completion, g_takers_answer ? 0x100 + i : KAVREN_OK, nullptr, 0);
}

TEST_F(KavrenCore, BroadcastsFindsByIdWritesAndCommandsCallTheirRows) {
  static Recorder objects[3] = {Recorder("h"), Recorder("x"), Recorder("y")};
  static kavren_service_entry rows[3];
  static const uint8_t data[3] = {1, 2, 3};
  static kavren_hook_record hook{};
  std::vector<uint32_t> st;
  kavren_service_entry* by_id = nullptr;
  Boot([&] {
    Become();
    rows[0] = Row("h", &objects[0], KAVREN_ROW_HIDDEN);
    rows[1] = Row("x", &objects[1]);
    rows[2] = Row("y", &objects[2], 0, 0x77);
    for (kavren_service_entry& row : rows) row.handler = &Take;
    g_takers = rows;
    g_taker_count = 3;
    g_takers_answer = false;
    g_expected_data = data;
    g_expected_hook = &hook;
    KAVREN_set_service_table(rows, 3);
    KAVREN_init(false);
    g_takers_answer = true;
    // Every started row in list order (the hidden one last); the last
    // answer is the broadcast's.
    st.push_back(KAVREN_service_broadcast(7, 8, 9, 10, nullptr));
    st.push_back(static_cast<uint32_t>(KAVREN_service_find_by_id(0x77, &by_id)));
    kavren_service_entry* none = nullptr;
    st.push_back(static_cast<uint32_t>(KAVREN_service_find_by_id(0x78, &none)));
    st.push_back(static_cast<uint32_t>(KAVREN_service_find_by_id(0x77, nullptr)));
    st.push_back(none == nullptr);
    st.push_back(KAVREN_service_write(&rows[1], data, 3, nullptr));
    st.push_back(KAVREN_service_send_command(&rows[2], 5, data, 3, nullptr, &hook));
    // Refused before any call.
    st.push_back(KAVREN_service_send_command(&rows[2], 5, nullptr, 3, nullptr, &hook));
    st.push_back(KAVREN_service_send_command(&rows[2], 5, data, 0, nullptr, &hook));
    st.push_back(KAVREN_service_send_command(nullptr, 5, data, 3, nullptr, &hook));
    st.push_back(KAVREN_service_write(&rows[1], nullptr, 3, nullptr));
    st.push_back(KAVREN_service_write(nullptr, data, 3, nullptr));
  });
  Run();
  g_takers = nullptr;
  g_taker_count = 0;
  EXPECT_EQ(st, (std::vector<uint32_t>{0x100, 1, 0, 0, 1, 0x101, 0x102, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT,
                                       KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT}));
  EXPECT_EQ(by_id, &rows[2]);
  EXPECT_EQ(log_, (std::vector<std::string>{"x 261 7 8 9 10", "y 261 7 8 9 10", "h 261 7 8 9 10", "x 288 0 * 3 0",
                                            "y 289 5 * 3 *"}));
}

TEST_F(KavrenCore, ACompletionCopiesItsBuffersIntoTheOutputOnlyOnSuccess) {
  struct Case {
    uint32_t status;
    bool first_is_output;
    uint64_t length;
    const char* output;
  };
  const Case cases[] = {
      {KAVREN_OK, false, 6, "abcdef"},     // cut to the capacity
      {KAVREN_ERROR, false, 6, "------"},  // a failure copies nothing
      {KAVREN_OK, true, 6, "abcd--"},      // already there: not copied over itself
  };
  for (const Case& c : cases) {
    char output[7] = "------";
    const char* first = c.first_is_output ? output : "abcd";
    if (c.first_is_output) std::memcpy(output, "abcd", 4);
    const kavren_iovec buffers[2] = {{first, 4}, {"efgh", 4}};
    uint32_t seen_status = 0;
    uint32_t seen_count = 0;
    kavren_completion record{};
    record.callback = [](void* context, kavren_completion*, uint32_t status, const kavren_iovec*, uint32_t count) {
      auto* seen = static_cast<uint32_t*>(context);
      seen[0] = status;
      seen[1] = count;
    };
    uint32_t seen[2] = {};
    record.context = seen;
    record.output = output;
    record.output_length = 6;
    KAVREN_complete(&record, c.status, buffers, 2);
    seen_status = seen[0];
    seen_count = seen[1];
    EXPECT_STREQ(output, c.output) << c.status;
    EXPECT_EQ(record.output_length, c.length) << c.status;
    EXPECT_EQ(seen_status, c.status);
    EXPECT_EQ(seen_count, 2u);
    EXPECT_EQ(record.context, nullptr);
  }
}

struct Delivery {
  const void* context;
  kavren_packet_header header;
  uint64_t header_length;
  std::string payload;
  uint32_t flags;
};
std::vector<Delivery>* g_deliveries;
void Keep(void* context, kavren_service_entry*, const void* header, uint64_t header_length, const void* data,
          uint64_t length, uint32_t flags) {
  if (g_deliveries == nullptr) return;
  Delivery d{context, {}, header_length, {}, flags};
  std::memcpy(&d.header, header, sizeof d.header);
  const char* payload = data != nullptr ? static_cast<const char*>(data)
                                        : static_cast<const char*>(header) + sizeof(kavren_packet_header);
  const uint64_t n = data != nullptr ? length : header_length - sizeof(kavren_packet_header);
  d.payload.assign(payload, n);
  g_deliveries->push_back(d);
}

// Each data callback in the order of registration gets the header (the
// operation as its type, the payload's length, kind and tag 0, the caller's
// time stamp), the payload behind it and the caller's flags, with 0x80
// added when the operation has bits 6 and 7; the wake hint is one byte on
// "wakehint".
TEST_F(KavrenCore, DataCallbacksGetTheHeaderAndFlagsInRegistrationOrder) {
  static Recorder s("s"), w("w");
  static kavren_service_entry rows[2];
  static int contexts[3];
  std::vector<Delivery> seen;
  g_deliveries = &seen;
  Boot([&] {
    Become();
    rows[0] = Row("s", &s);
    rows[1] = Row("wakehint", &w);
    KAVREN_set_service_table(rows, 2);
    KAVREN_init(false);
    for (int& c : contexts) KAVREN_service_register_data_callback(&rows[0], &Keep, &c, &c);
    KAVREN_service_register_data_callback(&rows[1], &Keep, &contexts[0], &contexts[0]);
    KAVREN_service_deliver_data(&rows[0], KAVREN_OP_DATA, 0x3, 0x1122334455667788, "hello", 5);
    KAVREN_service_deliver_data(&rows[0], 0x47, 0x3, 9, "ab", 2);  // bit 6 only
    KAVREN_service_deliver_data(&rows[0], 0x87, 0x1, 9, "ab", 2);  // bit 7 only
    KAVREN_send_wake_hint();
  });
  Run();
  g_deliveries = nullptr;
  ASSERT_EQ(seen.size(), 10u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(seen[i].context, &contexts[i % 3]) << i;
  struct Expect {
    uint16_t type;
    std::string payload;
    uint32_t flags;
    uint64_t timestamp;
  };
  const Expect expect[3] = {{KAVREN_OP_DATA, "hello", 0x83, 0x1122334455667788}, {0x47, "ab", 0x3, 9}, {0x87, "ab", 0x1, 9}};
  for (size_t i = 0; i < 9; ++i) {
    const Expect& e = expect[i / 3];
    const kavren_packet_header& h = seen[i].header;
    uint64_t stamp = 0;
    std::memcpy(&stamp, h.timestamp, 8);
    EXPECT_EQ(h.type, e.type) << i;
    EXPECT_EQ(h.length, e.payload.size()) << i;
    EXPECT_EQ(h.kind, 0) << i;
    EXPECT_EQ(h.tag, 0) << i;
    EXPECT_EQ(stamp, e.timestamp) << i;
    EXPECT_EQ(seen[i].header_length, 24 + e.payload.size()) << i;
    EXPECT_EQ(seen[i].payload, e.payload) << i;
    EXPECT_EQ(seen[i].flags, e.flags) << i;
  }
  EXPECT_EQ(seen[9].header.type, KAVREN_OP_DATA);
  EXPECT_EQ(seen[9].header.length, 1u);
  EXPECT_EQ(seen[9].header_length, 25u);
  EXPECT_EQ(seen[9].flags, 0x80u);
}

// Removal takes only the endpoint forwarder of that context and key off the
// row's chain and leaves the rest of the chain linked; a later
// registration is appended at the end again.
TEST_F(KavrenCore, RemovingAForwarderKeepsTheRestOfTheChain) {
  static Recorder s("s");
  static kavren_service_entry rows[1];
  static int c[3];
  std::vector<Delivery> seen;
  std::vector<uint32_t> used;
  g_deliveries = &seen;
  Boot([&] {
    Become();
    rows[0] = Row("s", &s);
    KAVREN_set_service_table(rows, 1);
    KAVREN_init(false);
    KAVREN_service_register_data_callback(&rows[0], &Keep, &c[0], &c[1]);
    KAVREN_service_register_data_callback(&rows[0], &KAVREN_endpoint_forward, &c[0], &c[1]);
    KAVREN_service_register_data_callback(&rows[0], &KAVREN_endpoint_forward, &c[2], &c[2]);
    used.push_back(KAVREN_callback_slots_used());
    KAVREN_service_unregister_device_callback(&rows[0], &c[0], &c[2]);  // another key
    KAVREN_service_unregister_device_callback(&rows[0], &c[2], &c[1]);  // another context
    KAVREN_service_unregister_device_callback(nullptr, &c[0], &c[1]);
    KAVREN_service_unregister_device_callback(&rows[0], nullptr, &c[1]);
    used.push_back(KAVREN_callback_slots_used());
    KAVREN_service_unregister_device_callback(&rows[0], &c[0], &c[1]);
    used.push_back(KAVREN_callback_slots_used());
    KAVREN_service_unregister_device_callback(&rows[0], &c[0], &c[1]);  // only the forwarder goes
    used.push_back(KAVREN_callback_slots_used());
    KAVREN_service_unregister_device_callback(&rows[0], &c[2], &c[2]);
    used.push_back(KAVREN_callback_slots_used());
    KAVREN_service_register_data_callback(&rows[0], &Keep, &c[1], &c[1]);
    used.push_back(KAVREN_callback_slots_used());
    KAVREN_service_send_data(&rows[0], 0, 1, "x", 1);
  });
  Run();
  g_deliveries = nullptr;
  EXPECT_EQ(used, (std::vector<uint32_t>{3, 3, 2, 2, 1, 2}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].context, &c[0]);
  EXPECT_EQ(seen[1].context, &c[1]);
}

TEST_F(KavrenCore, ADisabledSourceIsNotSignalledAndDoesNotRunWhenEnabled) {
  static RunLoopEventSource source;
  static int runs;
  std::vector<uint32_t> st;
  Boot([&] {
    Become();
    runs = 0;
    RunLoopEventSource::initWithCallback(&source, [](void*, RunLoopEventSource*) { ++runs; }, nullptr);
    RunLoop::addEventSource(&KAVREN_main_run_loop, &source.base);
    RunLoopEventSource::disable(&source);
    st.push_back(RunLoopEventSource::signal(&source));
    st.push_back(source.base.pending);
    RunLoopEventSource::enable(&source, true);
    RunLoopEventSource::signal(&source);
    NBRK_workloop_run(&KAVREN_main_run_loop.loop, true);
    st.push_back(static_cast<uint32_t>(runs));
  });
  Run();
  EXPECT_EQ(st, (std::vector<uint32_t>{0x80000007, 0, 1}));
}

TEST_F(KavrenCore, AddingASourceTwiceStops) {
  static RunLoopEventSource source;
  Boot([] {
    Become();
    RunLoopEventSource::initWithCallback(&source, [](void*, RunLoopEventSource*) {}, nullptr);
    RunLoop::addEventSource(&KAVREN_main_run_loop, &source.base);
    RunLoop::addEventSource(&KAVREN_main_run_loop, &source.base);
  });
  Run();
  EXPECT_NE(StopText().find("[RunLoop:78] assert: "), std::string::npos) << StopText();
}

// A run loop whose thread cannot be made, a host-memory callback that
// fails and a host-memory action run while the memory is already held
// each stop the image, naming their place.
TEST_F(KavrenCore, RunLoopAndHostMemoryMistakesStop) {
  struct Case {
    const char* what;
    void (*body)();
    const char* text;
  };
  static KavrenForceWakeLine lines[1] = {{"DRAM", 0, 0, 0}};
  const Case cases[] = {
      {"a run loop above the thread priorities", [] { RunLoop::create("bad", nullptr, 4096, 63); },
       "[RunLoop:29] assert: "},
      {"a host-memory callback that fails",
       [] {
         KAVREN_request_host_memory_callback([](void*) -> uint32_t { return 5u; }, nullptr);
         DRAMRunLoopEventSource::woken(KAVREN_host_memory_source());
         NBRK_workloop_run(&KAVREN_main_run_loop.loop, true);
       },
       "[DRAMRunLoopEventSource:102] assert: "},
      {"the action again while host memory is held",
       [] {
         DRAMRunLoopEventSource* source = KAVREN_host_memory_source();
         source->release_after_action = false;
         DRAMRunLoopEventSource::request(source);
         DRAMRunLoopEventSource::woken(source);
         NBRK_workloop_run(&KAVREN_main_run_loop.loop, true);
         DRAMRunLoopEventSource::woken(source);
         NBRK_workloop_run(&KAVREN_main_run_loop.loop, true);
       },
       "[DRAMRunLoopEventSource:87] assert: "},
  };
  for (const Case& c : cases) {
    static void (*body)();
    body = c.body;
    Restart([] {
      Become();
      DRAMAccess::reset();
      KAVREN_set_force_wake_lines(lines, 0);
      DRAMRunLoopEventSource::init(KAVREN_host_memory_source(), nullptr, nullptr);
      RunLoop::addEventSource(&KAVREN_main_run_loop, &KAVREN_host_memory_source()->source.base);
      body();
    });
    Run();
    EXPECT_NE(StopText().find(c.text), std::string::npos) << c.what << ": " << StopText();
  }
}

// A suspended watchdog lets the main loop stall; resumed, it watches again
// (it no longer stays off until someone enables another loop).
TEST_F(KavrenCore, TheWatchdogResumesAfterASuspension) {
  std::vector<std::string> marks;
  Boot([&] {
    Become();
    RunLoop::enableWatchdog(&KAVREN_main_run_loop);
    RunLoop::suspendWatchdog();
    NBRK_scheduler_pause(300000);
    marks.push_back("survived a suspended stall");
    RunLoop::resumeWatchdog();
    NBRK_workloop_run(&KAVREN_main_run_loop.loop, true);  // the pulse of the new round
    NBRK_scheduler_pause(300000);
    marks.push_back("not reached");
  });
  Run();
  EXPECT_EQ(marks, (std::vector<std::string>{"survived a suspended stall"}));
  EXPECT_EQ(StopText().rfind("No pulse on ", 0), 0u) << StopText();
}

// Two requests run one callback; while it runs the host-memory window is
// held, and given back after.
TEST_F(KavrenCore, TwoHostMemoryRequestsRunOneCallback) {
  static int calls;
  static uint32_t users_during, users_after;
  static KavrenForceWakeLine lines[1] = {{"DRAM", 0, 0, 0}};
  Boot([] {
    Become();
    calls = 0;
    DRAMAccess::reset();
    KAVREN_set_force_wake_lines(lines, 0);  // no line: the request stays pending
    DRAMRunLoopEventSource::init(KAVREN_host_memory_source(), nullptr, nullptr);
    RunLoop::addEventSource(&KAVREN_main_run_loop, &KAVREN_host_memory_source()->source.base);
    KAVREN_request_host_memory_callback(
        [](void*) -> uint32_t { return users_during = DRAMAccess::users(), ++calls, 0u; }, nullptr);
    KAVREN_request_host_memory_callback([](void*) -> uint32_t { return calls += 10, 0u; }, nullptr);
    DRAMRunLoopEventSource::woken(KAVREN_host_memory_source());
    NBRK_workloop_run(&KAVREN_main_run_loop.loop, true);
    users_after = DRAMAccess::users();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(users_during, 1u);
  EXPECT_EQ(users_after, 0u);
}

// A host-memory request the line never acknowledges counts a time-out
// once 500,000 us have passed, not before.
TEST_F(KavrenCore, AnUnansweredHostMemoryRequestTimesOutAfterHalfASecond) {
  static uint32_t before, after;
  static KavrenForceWakeLine lines[1] = {{"DRAM", 0, 0, 0}};
  Boot([] {
    Become();
    DRAMAccess::reset();
    KAVREN_set_force_wake_lines(lines, 0);  // no line: the request stays pending
    DRAMRunLoopEventSource* source = KAVREN_host_memory_source();
    DRAMRunLoopEventSource::init(source, nullptr, nullptr);
    KAVREN_request_host_memory_callback([](void*) -> uint32_t { return 0u; }, nullptr);
    auto pass = [](int64_t us) {  // a wait nothing ends
      nbrk_semaphore never;
      NBRK_semaphore_init(&never);
      NBRK_semaphore_wait_timeout(&never, us);
      NBRK_semaphore_uninit(&never);
    };
    pass(499999);
    before = source->timeouts;
    pass(2);
    after = source->timeouts;
    KAVREN_release_host_memory();
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after, 1u);
}

uint32_t g_switches[2];
uint32_t Switch(uint32_t on, uint32_t, uint32_t) {
  ++g_switches[on ? 1 : 0];
  return 0;
}

TEST_F(KavrenCore, ForcedWakeFollowsTheFirstAcquireAndTheLastRelease) {
  static KavrenPowerStateManager m;
  Boot([] {
    Become();
    g_switches[0] = g_switches[1] = 0;
    KAVREN_psm_init(&m, &Switch);
    KAVREN_set_psm(&m);
    netRefCount(3, true);
    netRefCount(4, true);
    netRefCount(3, false);
    netRefCount(4, false);
  });
  Run();
  EXPECT_EQ(g_switches[1], 1u);
  EXPECT_EQ(g_switches[0], 1u);
}

TEST_F(KavrenCore, PowerStateMistakesStop) {
  struct Case {
    const char* what;
    void (*body)();
    const char* text;
  };
  static KavrenPowerStateManager m;
  const Case cases[] = {
      {"release without acquire", [] { netRefCount(2, false); },
       "PSM: Imbalance in Power State Calls Client Type 2 Request 0"},
      {"an unknown client type", [] { netRefCount(15, true); }, "PSM: Unknown Client Type 15"},
      {"the sixteenth client id",
       [] {
         for (int i = 0; i < 16; ++i) KAVREN_psm_next_client_id();
       },
       "[ClientIdManager:27] assert: "},
      {"an unsupported power mode", [] { KAVREN_platform_set_power_mode(1); }, "unsupported 0x1"},
  };
  for (const Case& c : cases) {
    static void (*body)();
    body = c.body;
    Restart([] {
      Become();
      KAVREN_psm_init(&m, &Switch);
      KAVREN_set_psm(&m);
      body();
    });
    Run();
    EXPECT_NE(StopText().find(c.text), std::string::npos) << c.what << ": " << StopText();
  }
}

// An endpoint whose enqueue the test decides, for the store's replay.
class FakeEndpoint : public SharedMemoryEndpoint {
 public:
  FakeEndpoint(EndpointStore* store) : SharedMemoryEndpoint("fake", 0, KAVREN_EP_STORE, nullptr, store) {}
  void start(RunLoop*) override {}
  void doorbell(uint32_t) override {}
  void wake(uint32_t reason) override { wakes.push_back(reason); }
  uint32_t enqueueReport(uint32_t connection, const kavren_iovec* buffers, uint32_t count, uint32_t flags,
                         uint32_t reason) override {
    if (replaying) {
      if (accept == 0) return 0;
      --accept;
      replayed.push_back(flags);
      return 1;
    }
    return SharedMemoryEndpoint::enqueueReport(connection, buffers, count, flags, reason);
  }
  void Asleep() { setState(KAVREN_EP_ASLEEP); }
  bool replaying = false;
  int accept = 0;
  std::vector<uint32_t> replayed, wakes;
};

TEST_F(KavrenCore, TheStoreRefusesWhenFullAndKeepsWhatAReplayCouldNotSend) {
  static EndpointStore store(false);
  std::vector<uint32_t> st;
  std::vector<uint32_t> replayed, wakes;
  Boot([&] {
    Become();
    static FakeEndpoint* e;
    e = new (NBRK_malloc(sizeof(FakeEndpoint))) FakeEndpoint(&store);
    e->Asleep();
    uint8_t payload[1000] = {};
    const kavren_iovec b{payload, sizeof payload};
    // 1028 bytes an entry: 15 fit in 16384, the 16th does not; the sender
    // hears so.
    for (int i = 0; i < 16; ++i) st.push_back(e->enqueueReport(0, &b, 1, KAVREN_SEND_STORABLE | KAVREN_SEND_WAKE, 5));
    st.push_back(EndpointStore::used());
    // A replay the ring takes two of: the rest stays, in order.
    e->replaying = true;
    e->accept = 2;
    st.push_back(store.sendToHistorical(nullptr, 0));
    st.push_back(EndpointStore::entries());
    st.push_back(EndpointStore::used());  // space comes back only once empty
    e->accept = 100;
    st.push_back(store.sendToHistorical(nullptr, 0));
    st.push_back(EndpointStore::used());
    replayed = e->replayed;
    wakes = e->wakes;
    e->~FakeEndpoint();  // its vectors are the host's
  });
  Run();
  std::vector<uint32_t> want(15, 1);
  want.insert(want.end(), {0, 15 * 1028, 2, 13, 15 * 1028, 13, 0});
  EXPECT_EQ(st, want);
  EXPECT_EQ(replayed.size(), 15u);
  // Replayed for the to-host ring: historical, no longer storable.
  EXPECT_EQ(replayed[0], KAVREN_SEND_WAKE | KAVREN_SEND_HISTORICAL);
  EXPECT_EQ(wakes, std::vector<uint32_t>(15, 5));
}

using kavren_test::g_kept;
using kavren_test::Kept;
using kavren_test::KeepingEndpoint;

uint32_t At32(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x = 0;
  if (at + 4 <= v.size()) std::memcpy(&x, v.data() + at, 4);
  return x;
}

// Reports and replies made of as many buffers as a ring entry holds (16):
// the length a reply declares is what it carries, and a waking report
// whose marked header would need a 17th buffer is refused, not cut.
TEST_F(KavrenCore, ReportsAndRepliesOfManyBuffersAreSentWholeOrRefused) {
  static uint8_t chunk[15][12];
  struct Result {
    uint32_t status;
    size_t sent;
  };
  std::vector<Result> results;
  g_kept.clear();
  Boot([&] {
    Become();
    static kavren_connection connections[2];
    static EndpointAdapter adapter(connections, 2);
    static Recorder one("one"), two("two");
    static kavren_service_entry rows[2];
    rows[0] = Row("one", &one);
    rows[1] = Row("two", &two);
    adapter.attach(&rows[0], 7);
    adapter.attach(&rows[1], 9);
    static KeepingEndpoint* e;
    e = new (NBRK_malloc(sizeof(KeepingEndpoint))) KeepingEndpoint(&adapter);
    // A report: a 24-byte header with 8 payload bytes, then 14 more buffers.
    for (uint32_t i = 0; i < 15; ++i) std::memset(chunk[i], int(i + 1), sizeof chunk[i]);
    static uint8_t first[32] = {};
    const uint32_t length = 8 + 14 * 12;
    std::memcpy(first, &length, 4);
    kavren_iovec report[15] = {};
    report[0] = {first, sizeof first};
    for (uint32_t i = 1; i < 15; ++i) report[i] = {chunk[i], sizeof chunk[i]};
    // Not running: the waking report would need 17 buffers.
    results.push_back({KAVREN_endpoint_send_wake(e, &rows[1], 4, report, 15), g_kept.size()});
    // 14 buffers fit with the marked header.
    results.push_back({KAVREN_endpoint_send_wake(e, &rows[1], 4, report, 14), g_kept.size()});
    // Running: the header is not marked and all 15 go.
    e->Running();
    results.push_back({KAVREN_endpoint_send(e, &rows[1], report, 15), g_kept.size()});
    // A refusing endpoint: the waking send answers the error.
    e->accept = false;
    results.push_back({KAVREN_endpoint_send_wake(e, &rows[0], 4, report, 1), g_kept.size()});
    e->accept = true;
    // A reply from 15 buffers of 12 bytes: 14 fit beside its two headers.
    kavren_iovec reply[15] = {};
    for (uint32_t i = 0; i < 15; ++i) reply[i] = {chunk[i], sizeof chunk[i]};
    kavren_request& r = adapter.find(9)->request;
    r.type = 0x0123;
    r.tag = 0xBEEF;
    EndpointAdapter::sendResponse(&r, &r.completion, KAVREN_OK, reply, 15);
    // Empty buffers take no room: 20 buffers of which 19 are empty.
    kavren_iovec sparse[20] = {};
    for (uint32_t i = 0; i < 20; ++i) sparse[i] = {chunk[0], i == 19 ? 12u : 0u};
    EndpointAdapter::sendResponse(&r, &r.completion, KAVREN_BUSY, sparse, 20);
    results.push_back({0, g_kept.size()});
  });
  Run();
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].status, KAVREN_ERROR);
  EXPECT_EQ(results[0].sent, 0u);
  EXPECT_EQ(results[1].status, KAVREN_OK);
  EXPECT_EQ(results[2].status, 1u);
  EXPECT_EQ(results[3].status, KAVREN_ERROR);
  ASSERT_EQ(g_kept.size(), 4u);
  // The waking report: its connection, bit 15 in the header's flags, every
  // byte of its 14 buffers.
  const Kept& woke = g_kept[0];
  EXPECT_EQ(woke.connection, 9u);
  EXPECT_EQ(woke.flags, KAVREN_SEND_WAKE);
  EXPECT_EQ(woke.reason, 4u);
  ASSERT_EQ(woke.bytes.size(), 16u + 32 + 13 * 12);
  EXPECT_EQ(woke.bytes[16 + 18] | woke.bytes[16 + 19] << 8, 0x8000);
  EXPECT_EQ(woke.bytes.back(), 14);
  // Running, 15 buffers, the header as given, reason 16.
  const Kept& plain = g_kept[1];
  ASSERT_EQ(plain.bytes.size(), 16u + 32 + 14 * 12);
  EXPECT_EQ(plain.bytes[16 + 19], 0);
  EXPECT_EQ(plain.reason, 16u);
  EXPECT_EQ(plain.flags, 0u);
  EXPECT_EQ(plain.bytes.back(), 15);
  // The replies: connection 9, send flags 8, wake reason 0, type | 0x80,
  // the tag, kind 2, and a length that matches what follows.
  for (size_t i = 2; i < 4; ++i) {
    const Kept& k = g_kept[i];
    EXPECT_EQ(k.connection, 9u);
    EXPECT_EQ(k.flags, KAVREN_SEND_REPLY);
    EXPECT_EQ(k.reason, 0u);
    ASSERT_GE(k.bytes.size(), 16u + 28);
    EXPECT_EQ(k.bytes[0], 2);
    EXPECT_EQ(k.bytes[16 + 6] | k.bytes[16 + 7] << 8, 0x01A3);
    EXPECT_EQ(k.bytes[16 + 8] | k.bytes[16 + 9] << 8, 0xBEEF);
    EXPECT_EQ(k.bytes[16 + 5], 0x20);
    EXPECT_EQ(At32(k.bytes, 16 + 20), 0u);
    EXPECT_EQ(At32(k.bytes, 16), k.bytes.size() - 16 - 24) << i;
  }
  EXPECT_EQ(g_kept[2].bytes.size(), 16u + 28 + 14 * 12);
  EXPECT_EQ(At32(g_kept[2].bytes, 40), KAVREN_OK);
  EXPECT_EQ(g_kept[3].bytes.size(), 16u + 28 + 12);
  EXPECT_EQ(At32(g_kept[3].bytes, 40), KAVREN_BUSY);
  // Each buffer took the next sequence number (the refused ones too).
  EXPECT_EQ(g_kept[3].bytes[1] - g_kept[0].bytes[1], 4);
}

// An endpoint writing a to-host ring of its own, in test memory.
class RingEndpoint : public SharedMemoryEndpoint {
 public:
  RingEndpoint(EndpointAdapter* adapter, void* region, uint64_t size)
      : SharedMemoryEndpoint("ring", 0, 0, adapter, nullptr) {
    kavren_ring_init(to_host(), this, nullptr, region, size, true, 64, false);
    setState(KAVREN_EP_RUNNING);
  }
  void start(RunLoop*) override {}
  void doorbell(uint32_t) override {}
};

// Reports that fill the to-host ring leave room for a reply on each
// connection: a host that has not taken the reports yet still gets its
// answers.
TEST_F(KavrenCore, ReportsLeaveRoomForAReplyOnEachConnection) {
  struct Seen {
    uint32_t connection, extra;
    uint16_t tag;
  };
  std::vector<Seen> seen;
  std::vector<uint32_t> sent;
  Boot([&] {
    Become();
    static kavren_connection connections[2];
    static EndpointAdapter adapter(connections, 2);
    static Recorder one("one"), two("two");
    static kavren_service_entry rows[2];
    rows[0] = Row("one", &one);
    rows[1] = Row("two", &two);
    adapter.attach(&rows[0], 7);
    adapter.attach(&rows[1], 9);
    static uint8_t region[192 + 2048];
    static RingEndpoint* e;
    e = new (NBRK_malloc(sizeof(RingEndpoint))) RingEndpoint(&adapter, region, sizeof region);
    adapter.bind(e);
    sent.push_back(adapter.replyRoom());
    static uint8_t sample[80] = {};  // 128 bytes an entry with its headers
    const kavren_iovec b{sample, sizeof sample};
    uint32_t reports = 0;
    while (reports < 20 && KAVREN_endpoint_send(e, &rows[1], &b, 1) == 1) ++reports;
    sent.push_back(reports);
    for (uint32_t c : {7u, 9u}) {
      kavren_request& r = adapter.find(c)->request;
      r.type = 0x20;
      r.tag = static_cast<uint16_t>(c);
      EndpointAdapter::sendResponse(&r, &r.completion, KAVREN_OK, nullptr, 0);
    }
    kavren_ring_drain(
        e->to_host(),
        [](void* c, uint32_t connection, const uint8_t* p, uint32_t n, uint32_t extra) {
          uint16_t tag = 0;
          if (n >= 16 + 24) std::memcpy(&tag, p + 16 + 8, 2);
          static_cast<std::vector<Seen>*>(c)->push_back({connection, extra, tag});
        },
        &seen);
    // Taken by the host: the ring carries reports again.
    sent.push_back(KAVREN_endpoint_send(e, &rows[1], &b, 1));
    e->~RingEndpoint();
  });
  Run();
  // 2048 bytes: 11 reports of 128 leave 640, room for both replies (576);
  // 15 would fit, and leave room for one reply of 64 bytes only.
  EXPECT_EQ(sent, (std::vector<uint32_t>{2 * 288, 11, 1}));
  ASSERT_EQ(seen.size(), 13u);
  EXPECT_EQ(seen[11].connection, 7u);
  EXPECT_EQ(seen[11].extra, KAVREN_RING_REPLY);
  EXPECT_EQ(seen[11].tag, 7u);
  EXPECT_EQ(seen[12].connection, 9u);
  EXPECT_EQ(seen[12].tag, 9u);
}

// Every command the host sends is answered: one without the u32 before its
// input is a bad argument, one for a service row without a handler (of
// either kind) is not found, and the connection takes the next command.
TEST_F(KavrenCore, EveryCommandIsAnsweredEvenWithoutAService) {
  g_kept.clear();
  Boot([&] {
    Become();
    static kavren_connection connections[2];
    static EndpointAdapter adapter(connections, 2);
    static Recorder one("one");
    static kavren_service_entry rows[2];
    rows[0] = Row("one", &one);
    rows[1] = Row("none", nullptr);
    rows[1].handler = nullptr;
    adapter.attach(&rows[0], 7);
    adapter.attach(&rows[1], 9);
    static KeepingEndpoint* e;
    e = new (NBRK_malloc(sizeof(KeepingEndpoint))) KeepingEndpoint(&adapter);
    adapter.bind(e);
    e->Running();
    const auto Send = [&](uint32_t connection, uint8_t kind, uint16_t tag, uint32_t payload) {
      static uint8_t buffer[16 + 24 + 64];
      std::memset(buffer, 0, sizeof buffer);
      buffer[0] = KAVREN_PACKET_VERSION;
      uint8_t* p = buffer + 16;
      std::memcpy(p, &payload, 4);
      p[4] = KAVREN_PACKET_VERSION;
      p[5] = static_cast<uint8_t>(kind << 4);
      p[6] = 0x20;
      std::memcpy(p + 8, &tag, 2);
      adapter.receive(connection, buffer, static_cast<uint32_t>(16 + 24 + payload), 0);
    };
    Send(7, KAVREN_KIND_COMMAND, 1, 2);   // two bytes: no u32 before the input
    Send(9, KAVREN_KIND_COMMAND, 2, 4);   // no handler
    Send(9, KAVREN_KIND_COMMAND, 3, 8);   // not left busy: answered again
    Send(9, KAVREN_KIND_HOST_BUFFERS, 4, 40);
  });
  Run();
  ASSERT_EQ(g_kept.size(), 4u);
  const uint32_t want[4] = {KAVREN_BAD_ARGUMENT, KAVREN_NOT_FOUND, KAVREN_NOT_FOUND, KAVREN_NOT_FOUND};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g_kept[i].flags, KAVREN_SEND_REPLY) << i;
    EXPECT_EQ(g_kept[i].bytes[16 + 8], i + 1) << i;  // the tag
    EXPECT_EQ(At32(g_kept[i].bytes, 40), want[i]) << i;
  }
}

// Connecting a third service to a two-connection adapter, a service or
// an id twice, and asking a plain store for a ring stop the image.
TEST_F(KavrenCore, AdapterAndStoreMistakesStop) {
  struct Case {
    const char* what;
    void (*body)();
    const char* text;
  };
  static kavren_connection connections[2];
  static kavren_service_entry rows[3];
  const Case cases[] = {
      {"a third connection",
       [] {
         EndpointAdapter a(connections, 2);
         a.attach(&rows[0], 1);
         a.attach(&rows[1], 2);
         a.attach(&rows[2], 3);
       },
       "[EndpointAdapter:33] assert: "},
      {"a service twice",
       [] {
         EndpointAdapter a(connections, 2);
         a.attach(&rows[0], 1);
         a.attach(&rows[0], 2);
       },
       "bad endpoint connection"},
      {"an id twice",
       [] {
         EndpointAdapter a(connections, 2);
         a.attach(&rows[0], 1);
         a.attach(&rows[1], 1);
       },
       "bad endpoint connection"},
      {"a ring for a plain store",
       [] {
         static uint8_t region[4096];
         EndpointStore s(false);
         s.initRing(nullptr, region, sizeof region, 8, false, 50);
       },
       "not supported"},
      {"a historical push into a plain store",
       [] {
         EndpointStore s(false);
         s.pushHistorical(0, nullptr, 0);
       },
       "not supported"},
  };
  for (const Case& c : cases) {
    static void (*body)();
    body = c.body;
    Restart([] {
      Become();
      body();
    });
    Run();
    EXPECT_NE(StopText().find(c.text), std::string::npos) << c.what << ": " << StopText();
  }
}

using kavren_test::Descriptor;
using kavren_test::kLocalMemory;

TEST_F(KavrenCore, InterruptEndpointDescriptorsAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    std::vector<uint8_t> descriptor;
    uint32_t status;
  };
  constexpr uint64_t kBell = KAVREN_PEER_DOORBELL_PAGE + 0x40;
  const Case cases[] = {
      {"a short descriptor", std::vector<uint8_t>(71, 0), KAVREN_BAD_ARGUMENT},
      {"no rings: nothing to do", Descriptor(0, 0, 0, 0, 0), KAVREN_OK},
      {"a doorbell outside the peer's page", Descriptor(KAVREN_PEER_DOORBELL_PAGE + 0x1000, 1, 4096, 2, 4096),
       KAVREN_BAD_ARGUMENT},
      {"a ring region smaller than a ring", Descriptor(kBell, 1, 128, 2, 4096), KAVREN_BAD_ARGUMENT},
      {"a ring region not whole cells", Descriptor(kBell, 1, 4096, 2, 1000), KAVREN_BAD_ARGUMENT},
      {"memory that cannot be mapped", Descriptor(kBell, 9, 4096, 2, 4096), KAVREN_NOT_MAPPED},
      {"a good descriptor", Descriptor(kBell, 1, 4096, 2, 4096), KAVREN_OK},
      {"a second one", Descriptor(kBell, 1, 4096, 2, 4096), KAVREN_NOT_READY},
  };
  std::vector<uint32_t> st;
  uint32_t capacity = 0;
  Boot([&] {
    Become();
    KAVREN_set_host_memory(&kLocalMemory);
    static InterruptSharedMemoryEndpoint* e;
    e = new (NBRK_malloc(sizeof(InterruptSharedMemoryEndpoint)))
        InterruptSharedMemoryEndpoint("peer", KAVREN_ENDPOINT_INTERRUPT, KAVREN_EP_NOT_STARTED, nullptr, nullptr);
    for (const Case& c : cases) st.push_back(e->configure(c.descriptor.data(), c.descriptor.size()));
    capacity = e->to_host()->capacity;
  });
  Run();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(st.at(i), cases[i].status) << cases[i].what;
  EXPECT_EQ(capacity, 4096u - 192);
}

TEST_F(KavrenCore, ATunableOfAnotherWidthStops) {
  Boot([] {
    Become();
    static const kavren_tunable rows[] = {{0x2'4A05'0000, 0x2000, 0x1C20, 16, 0, 0, {}}};
    KAVREN_apply_tunables(rows, 1);
  });
  Run();
  EXPECT_EQ(StopText(), "Invalid tunable size 16");
}

// A service that completes later, from a timer on the caller's run loop:
// the caller's call waits by running that loop.
class Later : public KAVRENService {
 public:
  uint32_t start(RunLoop* loop) override {
    TimerRunLoopEventSource::initTimer(&timer_, &Fire, this);
    RunLoop::addEventSource(loop, &timer_.source.base);
    return KAVREN_OK;
  }
  void dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* c, void* client) override {
    if (c->operation != 0x300) return KAVRENService::dispatch(p, b, q, r, c, client);
    held_ = c;
    timer_.interval = 5000;
    TimerRunLoopEventSource::start(&timer_);
  }

 private:
  static void Fire(void* self, RunLoopEventSource*) {
    auto* l = static_cast<Later*>(self);
    Note("completed later");
    KAVREN_complete(l->held_, 0x1234, nullptr, 0);
  }
  TimerRunLoopEventSource timer_{};
  kavren_completion* held_ = nullptr;
};

TEST_F(KavrenCore, ACallWaitsByRunningTheCallersLoop) {
  static Later later;
  static kavren_service_entry rows[1];
  uint32_t status = 0;
  bool current = false;
  Boot([&] {
    Become();
    current = RunLoop::current() == &KAVREN_main_run_loop;  // stack size 0: current at once
    rows[0] = Row("later", &later);
    KAVREN_set_service_table(rows, 1);
    KAVREN_init(false);
    status = KAVREN_service_call(&rows[0], 0x300, 0, 0, 0, 0, nullptr);
    Note("call returned");
  });
  Run();
  EXPECT_TRUE(current);
  EXPECT_EQ(status, 0x1234u);
  EXPECT_EQ(log_, (std::vector<std::string>{"completed later", "call returned"}));
}

// A row with no service object (or no handler) has nothing to complete a
// call: the call is answered "no such service" instead of waiting for ever.
TEST_F(KavrenCore, ARowWithoutItsServiceIsAnsweredNoSuchService) {
  static Later later;
  static kavren_service_entry rows[2];
  std::vector<uint32_t> got;
  Boot([&] {
    Become();
    rows[0] = Row("empty", nullptr);
    rows[1] = Row("unhandled", &later);
    rows[1].handler = nullptr;
    for (kavren_service_entry& r : rows) {
      got.push_back(KAVREN_service_call(&r, 0x300, 0, 0, 0, 0, nullptr));
      uint8_t out[4];
      uint64_t n = sizeof out;
      got.push_back(KAVREN_service_get_property(&r, 48, out, &n, nullptr));
    }
    Note("calls returned");
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(got, std::vector<uint32_t>(4, KAVREN_NOT_FOUND));
  EXPECT_EQ(log_, (std::vector<std::string>{"calls returned"}));
}

TEST_F(KavrenCore, ClientBufferRecordsAlternateHalvesAndTheControlBlockNamesTheLast) {
  alignas(64) static uint8_t host[64 + 2 * 128];
  std::vector<uint64_t> seen;
  Boot([&] {
    Become();
    static PingPongBuffer buffer;
    static KavrenClient client;
    std::memset(host, 0, sizeof host);
    buffer = PingPongBuffer{reinterpret_cast<uintptr_t>(host), host, 100, 128, 0};
    client = KavrenClient{nullptr, 1, 0, &buffer, nullptr};
    const uint8_t a[3] = {1, 2, 3}, b[200] = {9};
    KAVRENService::writeClient(&client, 11, a, sizeof a);
    uint64_t last;
    std::memcpy(&last, host, 8);
    seen.push_back(last);
    KAVRENService::writeClient(&client, 22, b, sizeof b);  // more than a half holds: cut
    std::memcpy(&last, host, 8);
    seen.push_back(last);
    uint64_t t;
    uint32_t n;
    std::memcpy(&t, host + 64, 8);
    std::memcpy(&n, host + 72, 4);
    seen.push_back(t);
    seen.push_back(n);
    std::memcpy(&t, host + 192, 8);
    std::memcpy(&n, host + 200, 4);
    seen.push_back(t);
    seen.push_back(n);
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint64_t>{64, 192, 11, 3, 22, 128 - 12}));
}

alignas(ProfileService) uint8_t g_profile_storage[sizeof(ProfileService)];

class Profile : public KavrenCore {
 protected:
  // A table of one row, "profile", started with the image's text.
  static ProfileService* Start() {
    Become();
    static const uint8_t kIndices[] = {0, 6, 7, 12};
    auto* p = new (g_profile_storage) ProfileService(kIndices, 4, "7:0:9,6:0:1ff,+6:3:1");
    static kavren_service_entry rows[1];
    rows[0] = Row("profile", p, KAVREN_ROW_HIDDEN);
    KAVREN_set_service_table(rows, 1);
    KAVREN_init(false);
    return p;
  }
  static uint32_t Get(ProfileService* p, uint32_t key, uint8_t* out, uint64_t* length) {
    return p->getProperty(key, out, length, nullptr);
  }
};

uint32_t RecordId(const uint8_t* record) {
  uint32_t id;
  std::memcpy(&id, record, 4);
  return id;
}

TEST_F(Profile, MasksDecideWhatIsRecordedAndDataGoesInChunks) {
  std::vector<uint64_t> seen;
  std::vector<uint32_t> ids;
  Boot([&] {
    ProfileService* p = Start();
    uint8_t out[228];
    uint64_t length = 4;
    Get(p, 214, out, &length);
    uint32_t before;
    std::memcpy(&before, out, 4);
    KAVREN_profile_event6(KAVREN_profiler_for_index(7), 0, 1, 5, 0, 0, 0, 0);  // code 1: mask 9 has no bit 1
    seen.push_back(p->queued());
    length = 4;
    Get(p, 214, out, &length);
    uint32_t after;
    std::memcpy(&after, out, 4);
    seen.push_back(after - before);
    KAVREN_profile_event6(KAVREN_profiler_for_index(7), 0, 3, 5, 0, 0, 0, 0);  // bit 3: recorded
    seen.push_back(p->queued());
    uint8_t data[50] = {};
    KAVREN_profile_data(KAVREN_profiler_for_index(6), 0, 0, 7, data, sizeof data);
    seen.push_back(p->queued());
    length = sizeof out;
    Get(p, 209, out, &length);  // the four records, oldest first
    seen.push_back(length);
    for (int i = 1; i < 4; ++i) {
      uint16_t chunk;
      std::memcpy(&chunk, out + i * 48 + 20, 2);
      seen.push_back(chunk);
    }
    for (int i = 0; i < 4; ++i) ids.push_back(RecordId(out + i * 48));
    // The '+' item of the start-up text was applied in the first step.
    KAVREN_profile_event6(KAVREN_profiler_for_index(6), 3, 0, 0, 0, 0, 0, 0);
    seen.push_back(p->queued());
    length = sizeof out;
    Get(p, 209, out, &length);
    ids.push_back(RecordId(out));
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 0, 1, 4, 4 * 48, 24, 24, 2, 1}));
  // 6 in the top byte, the class, the code, 3 for arguments and 1 for data.
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x06000303, 0x06000001, 0x06000001, 0x06000001, 0x06030003}));
}

// The motion services' trace events go through profiler 12: a code's low
// byte names the class whose mask decides, its high byte the mask's bit;
// the record's id carries both, its arguments {a, code, c, d, e, g}.
TEST_F(Profile, TraceEventsGoThroughProfilerTwelve) {
  std::vector<uint32_t> ids, args;
  std::vector<uint64_t> queued;
  Boot([&] {
    ProfileService* p = Start();
    KavrenProfiler* trace = p->profiler(KAVREN_TRACE_PROFILER);
    ASSERT_NE(trace, nullptr);
    trace->masks[0] = 1u << 3 | 1u << 6;
    trace->masks[1] = 1u << 2;
    trace->any = true;
    KAVREN_trace_event(0x300, 11, 12, 13, 14, 15);  // class 0, bit 3: recorded
    KAVREN_trace_event(0x200, 1);                   // class 0, bit 2: not in the mask
    KAVREN_trace_event(0x301, 1);                   // class 1, bit 3: not in its mask
    KAVREN_trace_event(0x201, 21, 22);              // class 1, bit 2: recorded
    KAVREN_trace_event(0x600, 31);                  // class 0, bit 6: recorded
    trace->masks[2] = ~0u;
    KAVREN_trace_event(0x2002, 1);                  // bit 32 is past every mask
    KAVREN_trace_event(0x0011, 1);                  // class 17: past the classes
    queued.push_back(p->queued());
    uint8_t out[4 * 48];
    uint64_t length = sizeof out;
    Get(p, 209, out, &length);
    queued.push_back(length);
    for (uint64_t i = 0; i < length / 48; ++i) {
      ids.push_back(RecordId(out + i * 48));
      for (int a = 0; a < 6; ++a) {
        uint32_t v;
        std::memcpy(&v, out + i * 48 + 16 + 4 * a, 4);
        args.push_back(v);
      }
    }
    trace->masks[0] = trace->masks[1] = trace->masks[2] = 0;
    trace->any = false;
  });
  Run();
  EXPECT_EQ(queued, (std::vector<uint64_t>{3, 3 * 48}));
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x0C000303, 0x0C010203, 0x0C000603}));
  EXPECT_EQ(args, (std::vector<uint32_t>{11, 0x300, 12, 13, 14, 15, 21, 0x201, 22, 0, 0, 0, 31, 0x600, 0, 0, 0, 0}));
}

// A flush records its marker (id 0) after what is queued, or alone once
// clear-on-flush is set. The records' clock starts again each time the
// power state becomes 16, and is the plain clock again after state 9.
TEST_F(Profile, FlushesAndTheRecordsClock) {
  std::vector<uint64_t> seen;
  Boot([&] {
    ProfileService* p = Start();
    KavrenProfiler* seven = KAVREN_profiler_for_index(7);
    KAVREN_profile_event6(seven, 0, 0, 0, 0, 0, 0, 0);
    p->flush();
    seen.push_back(p->queued());
    p->setClearOnFlush(1);
    KAVREN_profile_event6(seven, 0, 0, 0, 0, 0, 0, 0);
    p->flush();
    seen.push_back(p->queued());
    uint8_t out[48];
    uint64_t length = sizeof out;
    Get(p, 209, out, &length);
    seen.push_back(RecordId(out));
    NBRK_scheduler_pause(5000);
    p->powerStateChanged(16);
    const uint64_t woke = KAVREN_get_current_timestamp();
    NBRK_scheduler_pause(3000);
    seen.push_back(KAVREN_profile_timestamp() + woke - KAVREN_get_current_timestamp());
    p->powerStateChanged(9);
    seen.push_back(KAVREN_profile_timestamp() - KAVREN_get_current_timestamp());
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint64_t>{2, 1, 0, 0, 0}));
}

// The wake profiler's read method through command ' ': words 11 to 44 of
// its record, as many as the output holds; requests it cannot take are
// refused and change nothing. Another profiler takes no commands.
TEST_F(Profile, TheWakeProfilerReadsItsRecord) {
  struct Case {
    const char* what;
    std::vector<uint32_t> input;
    uint64_t room;
    uint32_t status;
    uint64_t length;
  };
  const Case cases[] = {
      {"all 34 words", {6, 0}, 228, KAVREN_OK, 136},
      {"as many as fit", {6, 0, 9}, 10, KAVREN_OK, 8},
      {"no room", {6, 0}, 0, KAVREN_OK, 0},
      {"second word not 0", {6, 1}, 228, KAVREN_BAD_ARGUMENT, 228},
      {"profiler 7 takes no commands", {7, 0}, 228, KAVREN_UNSUPPORTED, 228},
      {"no profiler 5", {5, 0}, 228, KAVREN_NOT_FOUND, 228},
      {"profiler 14", {14, 0}, 228, KAVREN_BAD_ARGUMENT, 228},
  };
  std::vector<uint32_t> status, first;
  std::vector<uint64_t> lengths;
  uint32_t shortStatus = 0;
  Boot([&] {
    ProfileService* p = Start();
    static KavrenWakeProfile profile;
    for (uint32_t i = 0; i < KavrenWakeProfile::kWords; ++i) profile.words[i] = 100 + i;
    p->setCommand(6, &KavrenWakeProfile::Read, &profile);
    for (const Case& c : cases) {
      uint8_t out[228] = {};
      uint64_t length = c.room;
      status.push_back(p->handleCommand(' ', c.input.data(), 4 * c.input.size(), out, &length));
      lengths.push_back(length);
      first.push_back(RecordId(out));
    }
    // The read method itself: a request of 7 bytes.
    uint8_t out[8];
    uint64_t length = sizeof out;
    const uint8_t seven[7] = {};
    shortStatus = KavrenWakeProfile::Read(&profile, seven, sizeof seven, out, &length);
  });
  Run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(status[i], cases[i].status) << cases[i].what;
    EXPECT_EQ(lengths[i], cases[i].length) << cases[i].what;
    EXPECT_EQ(first[i], cases[i].status == KAVREN_OK && cases[i].length != 0 ? 111u : 0u) << cases[i].what;
  }
  EXPECT_EQ(shortStatus, KAVREN_BAD_ARGUMENT);
}

// The panic source stops the image from the service's run loop.
TEST_F(Profile, APanicStopsTheImage) {
  Boot([&] {
    ProfileService* p = Start();
    p->panic();
    NBRK_workloop_run(&KAVREN_main_run_loop.loop, true);
  });
  Run();
  EXPECT_TRUE(stopped());
  EXPECT_NE(StopText().find("profiler panic"), std::string::npos) << StopText();
}

TEST_F(Profile, ATextConfigurationAppliesOnlyItsPlainItems) {
  std::vector<uint32_t> st;
  Boot([&] {
    ProfileService* p = Start();
    const char text[] = "6:1:3,+6:2:5";
    uint8_t out[228];
    uint64_t length = 0;
    st.push_back(p->handleCommand('%', text, sizeof text, out, &length));
    KAVREN_profile_event6(KAVREN_profiler_for_index(6), 1, 1, 0, 0, 0, 0, 0);  // 3 has bit 1
    st.push_back(p->queued());
    KAVREN_profile_event6(KAVREN_profiler_for_index(6), 2, 0, 0, 0, 0, 0, 0);  // the '+' item: not applied
    KAVREN_profile_event6(KAVREN_profiler_for_index(6), 0, 0, 0, 0, 0, 0, 0);  // cleared by the text
    st.push_back(p->queued());
  });
  Run();
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_OK, 1, 1}));
}

// Data events in whole 24-byte chunks: a length that is a multiple of 24
// ends on a full chunk, no data is one empty chunk.
TEST_F(Profile, DataOfWholeChunksEndsOnAFullChunk) {
  std::vector<uint64_t> seen;
  Boot([&] {
    ProfileService* p = Start();
    const uint8_t data[48] = {1, 2, 3};
    for (uint32_t length : {48u, 0u, 25u}) {
      KAVREN_profile_data(KAVREN_profiler_for_index(6), 0, 0, 7, data, length);
      uint8_t out[4 * 48];
      uint64_t room = sizeof out;
      Get(p, 209, out, &room);
      seen.push_back(room / 48);
      for (uint64_t i = 0; i < room / 48; ++i) {
        uint16_t chunk, offset;
        std::memcpy(&chunk, out + i * 48 + 20, 2);
        std::memcpy(&offset, out + i * 48 + 22, 2);
        seen.push_back(chunk);
        seen.push_back(offset);
      }
    }
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint64_t>{2, 24, 0, 24, 24, 1, 0, 0, 2, 24, 0, 1, 24}));
}

// The host's properties and commands, in order on one service, with what
// each answers; a refused request changes nothing.
TEST_F(Profile, PropertiesAndCommandsAnswerTheHost) {
  struct Step {
    const char* what;
    char kind;  // 'g' get, 's' set, 'c' command
    uint32_t key;
    std::vector<uint32_t> input;
    uint64_t room;
    uint32_t status;
    std::vector<uint32_t> output;
  };
  auto config = [](uint32_t index, uint32_t klass, uint32_t mode, uint32_t mask) {
    std::vector<uint32_t> c(13, 0);
    c[0] = index, c[1] = klass, c[2] = mode, c[3] = mask;
    return c;
  };
  auto join = [](std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const std::vector<uint32_t> two = join({config(6, 1, 0, 0x30), config(5, 0, 0, 1)});
  // The start-up text's items (the '+' one included) and the one set here.
  const std::vector<uint32_t> all =
      join({config(6, 0, 0, 0x1ff), config(6, 1, 0, 0x30), config(6, 3, 0, 1), config(7, 0, 0, 9)});
  const Step steps[] = {
      {"no deadline", 'g', 210, {}, 4, KAVREN_OK, {0}},
      {"no host buffer", 'g', 212, {}, 4, KAVREN_OK, {0}},
      {"enable flag", 's', 213, {5}, 0, KAVREN_OK, {}},
      {"enable flag read", 'g', 213, {}, 4, KAVREN_OK, {5}},
      {"output below 4 bytes", 'g', 213, {}, 3, KAVREN_BAD_ARGUMENT, {}},
      {"profiler 14", 's', 208, config(14, 0, 0, 1), 0, KAVREN_BAD_ARGUMENT, {}},
      {"class 16", 's', 208, config(6, 16, 0, 1), 0, KAVREN_BAD_ARGUMENT, {}},
      {"no profiler 5", 's', 208, two, 0, KAVREN_UNSUPPORTED, {}},
      {"configurations", 'g', 208, {}, 4 * 52, KAVREN_OK, all},
      {"no room for a record", 'g', 209, {}, 47, KAVREN_BAD_ARGUMENT, {}},
      {"keep only 1", 'c', '&', {1}, 0, KAVREN_OK, {}},
      {"short keep", 'c', '&', {}, 0, KAVREN_BAD_ARGUMENT, {}},
      {"text without its end", 'c', '%', {0x3a313a36}, 0, KAVREN_BAD_ARGUMENT, {}},
      {"configurations kept", 'c', '$', {}, 52, KAVREN_OK, config(6, 0, 0, 0x1ff)},
      {"a malformed item", 'c', '%', {0x3a313a36, 0x00672c33}, 0, KAVREN_ERROR, {}},
      {"every profiler cleared", 'c', '$', {}, 52, KAVREN_OK, {}},
  };
  std::vector<uint32_t> status;
  std::vector<std::vector<uint32_t>> outputs;
  uint64_t before = 0, after = 0, kept = 0;
  Boot([&] {
    ProfileService* p = Start();
    for (const Step& s : steps) {
      if (std::string(s.what) == "keep only 1") {
        for (uint32_t code : {0u, 3u, 0u}) KAVREN_profile_event6(KAVREN_profiler_for_index(7), 0, code, code, 0, 0, 0, 0);
        before = p->queued();
      }
      uint32_t out[4 * 13] = {};
      uint64_t length = s.room;
      const uint64_t in = 4 * s.input.size();
      uint32_t st;
      if (s.kind == 'g') st = p->getProperty(s.key, out, &length, nullptr);
      else if (s.kind == 's') st = p->setProperty(s.key, s.input.data(), in, nullptr);
      else st = p->handleCommand(s.key, s.input.data(), in, out, &length);
      status.push_back(st);
      outputs.emplace_back(out, out + (st == KAVREN_OK && s.kind != 's' ? length / 4 : 0));
      if (std::string(s.what) == "keep only 1") {
        after = p->queued();
        uint8_t record[48];
        uint64_t room = sizeof record;
        Get(p, 209, record, &room);
        std::memcpy(&kept, record + 16, 4);
      }
    }
  });
  Run();
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(status[i], steps[i].status) << steps[i].what;
    EXPECT_EQ(outputs[i], steps[i].output) << steps[i].what;
  }
  EXPECT_EQ(before, 3u);
  EXPECT_EQ(after, 1u);
  EXPECT_EQ(kept, 0u);  // the newest record: code 0, after the one of code 3
}

// The deadline: time left while it runs, 0xFFFFFFFF once it has passed and
// its timer has not yet run, 0 once removed.
TEST_F(Profile, TheDeadlineCountsDownAndPasses) {
  std::vector<uint32_t> seen;
  Boot([&] {
    ProfileService* p = Start();
    auto left = [&] {
      uint32_t v = 7;
      uint64_t length = 4;
      seen.push_back(Get(p, 210, reinterpret_cast<uint8_t*>(&v), &length));
      seen.push_back(v);
    };
    const uint32_t duration = 100000, none = 0;
    seen.push_back(p->setProperty(210, &duration, 4, nullptr));
    NBRK_scheduler_pause(1000);
    left();
    NBRK_scheduler_pause(200000);
    left();
    seen.push_back(p->setProperty(210, &none, 4, nullptr));
    left();
    seen.push_back(p->setProperty(210, &none, 3, nullptr));
  });
  Run();
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[0], KAVREN_OK);
  EXPECT_EQ(seen[1], KAVREN_OK);
  EXPECT_GT(seen[2], 0u);
  EXPECT_LE(seen[2], 99000u);
  EXPECT_EQ(std::vector<uint32_t>(seen.begin() + 3, seen.end()),
            (std::vector<uint32_t>{KAVREN_OK, 0xFFFFFFFF, KAVREN_OK, KAVREN_OK, 0, KAVREN_BAD_ARGUMENT}));
}

// The deadline's timer flushes the queue when it fires; detaching the host
// buffer removes the deadline, and its timer with it.
TEST_F(Profile, DetachingTheHostBufferRemovesTheDeadline) {
  std::vector<uint64_t> seen;
  Boot([&] {
    ProfileService* p = Start();
    KAVREN_set_host_memory(&kLocalMemory);
    const uint32_t duration = 1000;
    const uint32_t attach[4] = {1, 4096, 1, 0}, detach[4] = {0, 0, 0, 0};
    // A timer of its own wakes the loop when the deadline has nothing left
    // to fire.
    static TimerRunLoopEventSource wake;
    TimerRunLoopEventSource::initTimer(&wake, [](void*, RunLoopEventSource*) {}, nullptr);
    RunLoop::addEventSource(&KAVREN_main_run_loop, &wake.source.base);
    auto wait = [&] {
      NBRK_scheduler_pause(2000);
      wake.interval = 1;
      TimerRunLoopEventSource::start(&wake);
      NBRK_workloop_run(&KAVREN_main_run_loop.loop, true);
      seen.push_back(p->queued());
      uint32_t left = 7;
      uint64_t length = 4;
      Get(p, 210, reinterpret_cast<uint8_t*>(&left), &length);
      seen.push_back(left);
    };
    seen.push_back(p->setProperty(210, &duration, 4, nullptr));
    wait();  // fired: the flush marker
    uint8_t out[48];
    uint64_t length = sizeof out;
    Get(p, 209, out, &length);
    seen.push_back(p->setProperty(210, &duration, 4, nullptr));
    seen.push_back(p->setProperty(212, attach, sizeof attach, nullptr));
    seen.push_back(p->setProperty(212, detach, sizeof detach, nullptr));
    wait();  // nothing fires
    seen.push_back(p->setProperty(210, &duration, 4, nullptr));
    seen.push_back(p->setProperty(212, detach, sizeof detach, nullptr));  // with no buffer attached
    wait();
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint64_t>{KAVREN_OK, 1, 0, KAVREN_OK, KAVREN_OK, KAVREN_OK, 0, 0, KAVREN_OK, KAVREN_OK,
                                         0, 0}));
}

}  // namespace
