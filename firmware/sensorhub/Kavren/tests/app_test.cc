// The application service on a booted kernel: the banner and its bounds,
// the hub keep-awake and the coprocessor's power state as references, the
// relay (and the operations it never relays), malformed requests in a
// table, and the user panic's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "keeping_endpoint.h"
#include "kernel_case.h"
#include "Kavren/answer.h"
#include "Kavren/app.h"
#include "Kavren/dram_access.h"
#include "Kavren/psm.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "Kavren/systick.h"
#include "nimbra/arch.h"
#include "nimbra/mgmt.h"

namespace {

const char* const kModules[] = {"core 2.0"};
// "@(#" without its ")" is no mark; the last mark has no text.
const uint8_t kData[] = "xx@(#)first\n\0yy@(#]not\0@(#)second\n\0@(#)";
const KavrenBuildInfo kBuild = {"k1", "c1", kModules, 1, kData, sizeof kData - 1};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  b.reserve(4 * words.size());
  for (uint32_t w : words) {
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

// A service that answers property 48 and records the calls it is given.
class Peer : public KAVRENService {
 public:
  uint32_t getProperty(uint32_t key, void* output, uint64_t* length, void*) override {
    if (key == 71 && *length >= 12) {
      std::memcpy(output, "peer-record!", 12);
      *length = 12;
      return KAVREN_OK;
    }
    if (key != 48 || *length < 4) return KAVREN_UNSUPPORTED;
    const uint32_t v = 7;
    std::memcpy(output, &v, 4);
    *length = 4;
    return KAVREN_OK;
  }
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void*) override {
    if (key == 53 && length == 4) ownership.push_back("peer " + std::to_string(kavren_u32(value)));
    return KAVREN_UNSUPPORTED;
  }
  uint32_t handleCommand(uint32_t operation, const void*, uint64_t, void*, uint64_t* output_length) override {
    calls.push_back(operation);
    *output_length = 0;
    return KAVREN_OK;
  }
  std::vector<uint32_t> calls;
  std::vector<std::string> ownership;  // property 53 writes, with "app" ones too
};

// An audio service sharing property 69: its answer is 32 bytes of one
// value, its property 71 a record of the wrong size; writes are kept.
class AudioPeer : public KAVRENService {
 public:
  uint32_t getProperty(uint32_t key, void* output, uint64_t* length, void*) override {
    if (key == 71 && *length >= 8) {
      std::memset(output, 0x71, 8);
      *length = 8;
      return KAVREN_OK;
    }
    if (key != 69 || *length < 32) return KAVREN_UNSUPPORTED;
    std::memset(output, fill, 32);
    *length = 32;
    return KAVREN_OK;
  }
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void*) override {
    if (key != 69) return KAVREN_UNSUPPORTED;
    const auto* v = static_cast<const uint8_t*>(value);
    written.assign(v, v + length);
    return answer;
  }
  uint8_t fill = 0;
  uint32_t answer = KAVREN_OK;
  std::vector<uint8_t> written;
};

class TestApp : public MovraApp {
 public:
  using MovraApp::MovraApp;
  void SetRow(kavren_service_entry* row) { row_ = row; }
  void SetEndpoint(SharedMemoryEndpoint* endpoint) { endpoint_ = endpoint; }
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override {
    if (key == 53 && length == 4 && ownership != nullptr) ownership->push_back("app " + std::to_string(kavren_u32(value)));
    return MovraApp::setProperty(key, value, length, client);
  }
  std::vector<std::string>* ownership = nullptr;
};

class AppTest : public kavren_test::KernelCaseTest {
 public:
  void Start(std::function<void()> body) {
    body_ = std::move(body);
    auto main = [this] {
      BecomeMainThread(15);
      KAVREN_service_reset();
      rows_[0] = {"KavrenApp", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &app_, 100, 0, 0x10000000, 0, 0};
      rows_[1] = {"peer", 0, &KAVREN_service_handler, &peer_, 100, 0, 0x10000001, 0, 0};
      rows_[2] = {audio_name_, 0, &KAVREN_service_handler, &audio_, 100, 0, 0x10000002, 0, 0};
      const uint32_t count = audio_name_ != nullptr ? 3 : 2;
      KAVREN_set_service_table(rows_, count);
      for (uint32_t i = 0; i < count; ++i) started_[i] = &rows_[i];
      KAVREN_set_started_list(started_, count);
      app_.SetRow(&rows_[0]);
      body_();
    };
    BootCase(main);
    Run();
  }
  std::function<void()> body_;
  TestApp app_{&kBuild};
  kavren_service_entry* started_[3] = {};
  Peer peer_;
  AudioPeer audio_;
  const char* audio_name_ = nullptr;  // the audio service's row, when set
  kavren_service_entry rows_[3] = {};
};

TEST_F(AppTest, TheBannerNamesItsPartsWithinTheBuffer) {
  char whole[256] = {};
  char small[12] = {};
  uint64_t n_whole = 0, n_small = 0;
  Start([&] {
    n_whole = app_.banner(whole, sizeof whole);
    n_small = app_.banner(small, sizeof small);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(std::string(whole), "Nimbra: k1 - Client: c1\nModules:\n    core 2.0\n\nfirst\nsecond\n");
  EXPECT_EQ(n_whole, std::strlen(whole));
  EXPECT_EQ(std::string(small), "Nimbra: k1 ");  // cut, terminated
  EXPECT_EQ(n_small, 11u);
}

TEST_F(AppTest, KeepAwakeAndPowerStateAreReferences) {
  uint32_t base = 0, after_two = 0, after_off = 0, after_power = 0, after_power_off = 0, after_extra = 0;
  Start([&] {
    base = _nbrk_power.keep_awake;
    const uint32_t one = 1, zero = 0;
    app_.setProperty(44, &one, 4, nullptr);
    app_.setProperty(44, &one, 4, nullptr);
    after_two = _nbrk_power.keep_awake;
    app_.setProperty(44, &zero, 4, nullptr);
    after_off = _nbrk_power.keep_awake;
    const std::vector<uint8_t> on = Words({1, 1}), off = Words({1, 0});
    app_.setProperty(221, on.data(), on.size(), nullptr);
    after_power = _nbrk_power.keep_awake;
    app_.setProperty(221, off.data(), off.size(), nullptr);
    after_power_off = _nbrk_power.keep_awake;
    app_.setProperty(221, off.data(), off.size(), nullptr);  // at count 0: nothing
    after_extra = _nbrk_power.keep_awake;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(after_two, base + 1);
  EXPECT_EQ(after_off, base);
  EXPECT_EQ(after_power, base + 1);
  EXPECT_EQ(after_power_off, base);
  EXPECT_EQ(after_extra, base);
  EXPECT_EQ(app_.powerStateCount(), 0u);
}

// Command 38's bits act only when they change: bit 0 writes property 53
// to every started service (last to first when set, first to last when
// cleared), bit 2 is the keep-awake of property 44, bit 1 the host-memory
// test (its request and release).
TEST_F(AppTest, ControlBitsActOnlyWhenTheyChange) {
  std::vector<uint32_t> status;
  std::vector<uint32_t> awake;
  std::vector<std::vector<std::string>> ownership;
  std::vector<uint8_t> bits;
  std::vector<uint32_t> inhibit;
  uint32_t base = 0;
  Start([&] {
    DRAMAccess::reset();
    RunLoop loop;
    RunLoop::init(&loop, "app", nullptr, 0, 15);
    app_.start(&loop);
    app_.ownership = &peer_.ownership;
    base = _nbrk_power.keep_awake;
    for (uint32_t word : {1u, 1u | 4u, 5u, 4u, 0u, 2u, 0u, 0xF8u}) {
      peer_.ownership.clear();
      const std::vector<uint8_t> in = Words({word});
      uint64_t n = 8;
      uint8_t out[8];
      status.push_back(app_.handleCommand(38, in.data(), in.size(), out, &n));
      if (n != 0) status.back() = 0xBAD;
      awake.push_back(_nbrk_power.keep_awake - base);
      ownership.push_back(peer_.ownership);
      bits.push_back(app_.controlBits());
      inhibit.push_back(DRAMAccess::inhibitWord());
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(status, std::vector<uint32_t>(8, KAVREN_OK));
  using V = std::vector<std::string>;
  EXPECT_EQ(ownership[0], (V{"peer 1", "app 1"}));  // set: last to first
  EXPECT_EQ(ownership[1], V{});                     // bit 0 unchanged
  EXPECT_EQ(ownership[2], V{});
  EXPECT_EQ(ownership[3], (V{"app 0", "peer 0"}));  // cleared: first to last
  EXPECT_EQ(ownership[4], V{});
  EXPECT_EQ(awake[0], 0u);
  EXPECT_EQ(awake[1], 1u);  // bit 2: one keep-awake reference
  EXPECT_EQ(awake[2], 1u);  // unchanged: no second one
  EXPECT_EQ(awake[3], 1u);
  EXPECT_EQ(awake[4], 0u);  // cleared: given back
  EXPECT_EQ(awake[5], 1u);  // bit 1: host memory asked for (awake while it comes)
  EXPECT_EQ(awake[6], 0u);  // cleared: released
  EXPECT_EQ(awake[7], 0u);
  EXPECT_EQ(bits, (std::vector<uint8_t>{1, 5, 5, 4, 0, 2, 0, 0}));  // only the three bits are kept
  // Bit 1 holds the host-memory line's watchdog off until it is cleared.
  EXPECT_EQ(inhibit, (std::vector<uint32_t>{0, 0, 0, 0, 0, 2, 0, 0}));
  EXPECT_FALSE(app_.keepAwake());
}

// The kernel's power-state reports: time spent in 9 and 16 and the changes
// into each; a repeated state adds its time once and counts no change.
TEST_F(AppTest, PowerStateResidencyFollowsTheKernelsReports) {
  KavrenPowerResidency first{}, r{};
  uint64_t at16 = 0, at3 = 0;
  bool registered = false;
  Start([&] {
    RunLoop loop;
    RunLoop::init(&loop, "app", nullptr, 0, 15);
    app_.start(&loop);
    for (uint32_t i = 0; i < _nbrk_power.callback_count; ++i)
      registered = registered || (_nbrk_power.callbacks[i].function == &MovraApp::PowerChanged &&
                                  _nbrk_power.callbacks[i].argument == &app_);
    MovraApp::PowerChanged(&app_, 0, 3);
    MovraApp::PowerChanged(&app_, 3, 9);
    first = app_.residency();
    NBRK_scheduler_pause(2000);
    MovraApp::PowerChanged(&app_, 9, 9);
    NBRK_scheduler_pause(2000);
    MovraApp::PowerChanged(&app_, 9, 16);
    at16 = app_.residency().last_change;
    NBRK_scheduler_pause(3000);
    MovraApp::PowerChanged(&app_, 16, 3);
    at3 = app_.residency().last_change;
    NBRK_scheduler_pause(1000);
    MovraApp::PowerChanged(&app_, 3, 16);
    r = app_.residency();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(registered);
  EXPECT_EQ(first.time_9 + first.time_16, 0u);
  EXPECT_EQ(first.changes_9, 1u);
  EXPECT_EQ(r.changes_9, 1u);   // the repeated 9 is no change
  EXPECT_EQ(r.changes_16, 2u);
  EXPECT_EQ(r.last_state, 16u);
  // Each interval lands once in the state it was spent in: 9 from its
  // report to 16's, 16 to 3's; the time in 3 goes nowhere.
  EXPECT_GT(at16, first.last_change);
  EXPECT_EQ(r.time_9, at16 - first.last_change);
  EXPECT_EQ(r.time_16, at3 - at16);
}

TEST_F(AppTest, MalformedRequestsAreRefused) {
  struct Case {
    const char* what;
    bool command;
    uint32_t code;  // a command, or a property key
    std::vector<uint8_t> input;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"keep-awake, 2 bytes", false, 44, {1, 0}, KAVREN_BAD_ARGUMENT},
      {"keep-awake, 8 bytes", false, 44, Words({1, 0}), KAVREN_BAD_ARGUMENT},
      {"keep-awake 2", false, 44, Words({2}), KAVREN_UNSUPPORTED},
      {"keep-awake 3", false, 44, Words({3}), KAVREN_BAD_ARGUMENT},
      {"power state, 4 bytes", false, 221, Words({1}), KAVREN_BAD_ARGUMENT},
      {"power state, first word 0", false, 221, Words({0, 1}), KAVREN_BAD_ARGUMENT},
      {"power state, 7 bytes", false, 221, {1, 0, 0, 0, 1, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"radio lines, 3 bytes", false, 222, {1, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"property 71, 13 bytes", false, 71, std::vector<uint8_t>(13), KAVREN_BAD_ARGUMENT},
      {"property 71 for no service", false, 71, Words({0x20000000, 0, 0}), KAVREN_NO_DEVICE},
      {"property 71 for itself", false, 71, Words({0x10000000, 0, 0}), 0xE00002C1},
      {"property 70 for no service", false, 70, Words({0x20000000}), KAVREN_NO_DEVICE},
      {"property 72 with data", false, 72, {1}, KAVREN_UNSUPPORTED},
      {"property 72 without", false, 72, {}, KAVREN_BAD_ARGUMENT},
      {"property 209, no companion", false, 209, Words({1}), KAVREN_BAD_ARGUMENT},
      {"property 218, no such service", false, 218, Words({1}), KAVREN_NOT_FOUND},
      {"relay, 11 bytes", true, 39, std::vector<uint8_t>(11), KAVREN_BAD_ARGUMENT},
      {"relay to no service", true, 39, Words({0x20000000, 0, 48}), KAVREN_NO_DEVICE},
      {"relay mode 4", true, 39, Words({0x10000001, 4, 48}), KAVREN_BAD_ARGUMENT},
      {"relay of operation 257", true, 39, Words({0x10000001, 2, 257}), KAVREN_BAD_ARGUMENT},
      {"relay of operation 196", true, 39, Words({0x10000001, 2, 196}), KAVREN_BAD_ARGUMENT},
      {"relay of operation 289", true, 39, Words({0x10000001, 2, 289}), KAVREN_BAD_ARGUMENT},
      {"relay of operation 60", true, 39, Words({0x10000001, 2, 60}), KAVREN_OK},
      {"relay read of 48", true, 39, Words({0x10000001, 0, 48}), KAVREN_OK},
      {"scheduled wake, 3 bytes", true, 33, {1, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"host-memory test, hold 10 s", true, 34, Words({5, 10}), KAVREN_BAD_ARGUMENT},
      {"command 42, empty", true, 42, {}, KAVREN_BAD_ARGUMENT},
      {"GPIO poke, 1 byte", true, 35, {20}, KAVREN_BAD_ARGUMENT},
      {"GPIO poke, no controller", true, 35, {20, 1}, KAVREN_ERROR},
      {"GPIO read, empty", true, 36, {}, KAVREN_BAD_ARGUMENT},
      {"GPIO read, no controller", true, 36, {20}, KAVREN_NO_DEVICE},
      {"command 42", true, 42, {1}, KAVREN_OK},
      {"control bits, empty", true, 38, {}, KAVREN_BAD_ARGUMENT},
      {"control bits, 3 bytes", true, 38, {4, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"control bits 0", true, 38, Words({0}), KAVREN_OK},
      {"host-memory touch (no payload needed)", true, 37, {}, KAVREN_OK},
      {"unknown command", true, 77, {}, KAVREN_UNSUPPORTED},
  };
  std::vector<uint32_t> got;
  std::vector<uint8_t> relayed(4);
  Start([&] {
    RunLoop loop;
    RunLoop::init(&loop, "app", nullptr, 0, 15);
    app_.start(&loop);
    for (const Case& c : cases) {
      if (c.command) {
        uint8_t out[64];
        uint64_t n = sizeof out;
        got.push_back(app_.handleCommand(c.code, c.input.empty() ? nullptr : c.input.data(), c.input.size(), out, &n));
        if (c.code == 39 && c.input.size() == 12 && c.input[4] == 0) std::memcpy(relayed.data(), out, 4);
      } else {
        got.push_back(app_.setProperty(c.code, c.input.empty() ? nullptr : c.input.data(), c.input.size(), nullptr));
      }
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(relayed, Words({7}));
  EXPECT_EQ(peer_.calls, std::vector<uint32_t>{60});  // the refused operations never reached it
}

// Property 69 gathers 32 bytes of "arc" and then of "btmspk" (zeros for
// the one the board lacks) and is written to each that exists; property
// 71 gathers the started services' 12-byte records, never its own, as
// many as the buffer holds.
TEST_F(AppTest, AudioAndServiceRecordPropertiesGatherFromTheirServices) {
  struct Case {
    const char* audio;  // the audio row's name
    uint32_t set_answer;
  };
  for (const Case& c : {Case{"arc", KAVREN_OK}, Case{"btmspk", 0xE00002BC}}) {
    audio_name_ = c.audio;
    audio_.fill = 0xA5;
    audio_.answer = c.set_answer;
    audio_.written.clear();
    std::vector<uint8_t> got69(80, 0xEE), got71(30, 0xEE);
    uint64_t n69 = 0, n71 = 0, short69 = 63, one71 = 12, none71 = 11;
    std::vector<uint32_t> st;
    Start([&] {
      n69 = got69.size();
      st.push_back(app_.getProperty(69, got69.data(), &n69, nullptr));
      uint8_t small[63];
      st.push_back(app_.getProperty(69, small, &short69, nullptr));
      n71 = got71.size();
      st.push_back(app_.getProperty(71, got71.data(), &n71, nullptr));
      uint8_t one[12], none[11];
      st.push_back(app_.getProperty(71, one, &one71, nullptr));
      st.push_back(app_.getProperty(71, none, &none71, nullptr));
      const std::vector<uint8_t> data = {1, 2, 3};
      st.push_back(app_.setProperty(69, data.data(), data.size(), nullptr));
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0xE00002C2, 0, 0, 0, c.set_answer})) << c.audio;
    ASSERT_EQ(n69, 64u);
    const bool arc = std::string(c.audio) == "arc";
    std::vector<uint8_t> want69(64, 0);
    std::fill(want69.begin() + (arc ? 0 : 32), want69.begin() + (arc ? 32 : 64), 0xA5);
    EXPECT_EQ(std::vector<uint8_t>(got69.begin(), got69.begin() + 64), want69) << c.audio;
    // The audio service's 8-byte record is left out, the peer's kept.
    ASSERT_EQ(n71, 12u);
    EXPECT_EQ(std::string(got71.begin(), got71.begin() + 12), "peer-record!");
    EXPECT_EQ(one71, 12u);
    EXPECT_EQ(none71, 0u);
    EXPECT_EQ(audio_.written, (std::vector<uint8_t>{1, 2, 3})) << c.audio;
  }
}

// Property 223: one byte per force-wake client, its count of held wake
// requests; a buffer shorter than the 15 clients is refused, and without
// the power-state manager nothing is answered.
TEST_F(AppTest, TheForceWakeCountsAreOneBytePerClient) {
  KavrenPowerStateManager manager;
  std::vector<uint8_t> counts(20, 0xEE);
  uint64_t n = 0, short_length = 14, absent = 9;
  std::vector<uint32_t> st;
  Start([&] {
    uint8_t small[14], none[9];
    st.push_back(app_.getProperty(223, none, &absent, nullptr));
    KAVREN_psm_init(&manager, [](uint32_t, uint32_t, uint32_t) -> uint32_t { return 0; });
    KAVREN_set_psm(&manager);
    netRefCount(3, true);
    netRefCount(3, true);
    netRefCount(14, true);
    n = counts.size();
    st.push_back(app_.getProperty(223, counts.data(), &n, nullptr));
    st.push_back(app_.getProperty(223, small, &short_length, nullptr));
    netRefCount(3, false);
    netRefCount(3, false);
    netRefCount(14, false);
    KAVREN_set_psm(nullptr);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0xE00002C7, 0, 0xE00002C2}));
  EXPECT_EQ(absent, 0u);
  ASSERT_EQ(n, 15u);
  std::vector<uint8_t> want(15, 0);
  want[3] = 2;
  want[14] = 1;
  EXPECT_EQ(std::vector<uint8_t>(counts.begin(), counts.begin() + 15), want);
}

TEST_F(AppTest, UserPanicStopsWithItsText) {
  struct Case {
    std::vector<uint8_t> payload;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{'b', 'y', 'e', 0}, "user panic: bye"},
      {{'b', 'y', 'e'}, "user panic: <unknown>"},
      {{}, "user panic: <unknown>"},
  };
  for (const Case& c : cases) {
    Start([&] {
      uint8_t out[4];
      uint64_t n = sizeof out;
      app_.handleCommand(121, c.payload.empty() ? nullptr : c.payload.data(), c.payload.size(), out, &n);
    });
    ASSERT_TRUE(stopped());
    EXPECT_NE(StopText().find(c.text), std::string::npos) << StopText();
  }
}


// Command 40 measures the core's cycle rate (the simulated core runs 40
// cycles to a tick of its 24 MHz time base) and leaves the counter's
// enable bits as it found them; an output under 8 bytes is refused.
TEST_F(AppTest, TheCycleRateIsMeasuredOverAMillisecond) {
  std::vector<uint64_t> rates;
  std::vector<uint32_t> st;
  uint64_t control0 = 0, control1 = 0, counted = 0, waited = 0;
  Start([&] {
    _nbrk_arch_write_s3_1_c15_c0_0(0x40);  // other bits stay; counting off
    _nbrk_arch_write_s3_1_c15_c1_0(0);
    const uint64_t before = KAVREN_get_current_timestamp();
    for (int i = 0; i < 2; ++i) {
      uint8_t out[8];
      uint64_t n = sizeof out;
      st.push_back(app_.handleCommand(40, nullptr, 0, out, &n));
      uint64_t rate = 0;
      std::memcpy(&rate, out, 8);
      rates.push_back(n == 8 ? rate : 0);
    }
    waited = KAVREN_get_current_timestamp() - before;
    control0 = _nbrk_arch_read_s3_1_c15_c0_0();
    control1 = _nbrk_arch_read_s3_1_c15_c1_0();
    const uint64_t frozen = _nbrk_arch_read_s3_2_c15_c0_0();
    kavren_test::PassUs(100);
    counted = _nbrk_arch_read_s3_2_c15_c0_0() - frozen;  // not counting any more
    uint8_t small[4];
    uint64_t n = sizeof small;
    st.push_back(app_.handleCommand(40, nullptr, 0, small, &n));
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_OK, KAVREN_OK, KAVREN_BAD_ARGUMENT}));
  EXPECT_EQ(rates, (std::vector<uint64_t>{960000000, 960000000}));
  EXPECT_GE(waited, 2000u);
  EXPECT_EQ(control0, 0x40u);
  EXPECT_EQ(control1, 0u);
  EXPECT_EQ(counted, 0u);
}

std::vector<uint8_t> LoadPayload(uint32_t period, uint32_t spin, uint32_t masked, const char* name, bool terminate = true) {
  std::vector<uint8_t> p = Words({period, spin, masked});
  p.insert(p.end(), name, name + std::strlen(name) + (terminate ? 1 : 0));
  return p;
}

// Command 41 attaches a periodic busy load to a named service's run loop
// (here the application's own), replaces it on the next command and ends
// it with period 0; malformed requests change nothing.
TEST_F(AppTest, TheLoadGeneratorRunsOnTheNamedServiceUntilEnded) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint32_t status;
  };
  const std::vector<Case> refused = {
      {"short payload", Words({10000, 100}), KAVREN_BAD_ARGUMENT},
      {"no name", Words({10000, 100, 0}), KAVREN_NOT_FOUND},
      {"an unknown service", LoadPayload(10000, 100, 0, "nobody"), KAVREN_NOT_FOUND},
      {"a name without its end", LoadPayload(10000, 100, 0, "KavrenApp", false), KAVREN_NOT_FOUND},
  };
  std::vector<uint32_t> st;
  uint32_t spins_running = 0, spins_after = 0, started = 1, ended = 1;
  bool attached_after_refusals = true, attached_while = false, attached_after_end = true;
  uint64_t spent = 0;
  Start([&] {
    static RunLoop loop;
    RunLoop::init(&loop, "app", nullptr, 0, 15);
    app_.start(&loop);
    uint8_t out[4];
    for (const Case& c : refused) {
      uint64_t n = sizeof out;
      st.push_back(app_.handleCommand(41, c.payload.data(), c.payload.size(), out, &n));
    }
    attached_after_refusals = app_.loadService() != nullptr;
    const std::vector<uint8_t> on = LoadPayload(10000, 2000, 1, "KavrenApp");
    uint64_t n = sizeof out;
    started = app_.handleCommand(41, on.data(), on.size(), out, &n);
    attached_while = app_.loadService() == &rows_[0];
    // 100 ms of the application's loop.
    const uint64_t t0 = NBRK_timebase_get_time();
    kavren_test::RunLoopFor(&loop, 100000);
    spent = NBRK_timebase_get_time() - t0;
    spins_running = app_.loadSpins();
    const std::vector<uint8_t> off = Words({0, 0, 0});
    n = sizeof out;
    ended = app_.handleCommand(41, off.data(), off.size(), out, &n);
    attached_after_end = app_.loadService() != nullptr;
    kavren_test::RunLoopFor(&loop, 100000);
    spins_after = app_.loadSpins();
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(st[i], refused[i].status) << refused[i].name;
  EXPECT_FALSE(attached_after_refusals);
  EXPECT_EQ(started, KAVREN_OK);
  EXPECT_TRUE(attached_while);
  EXPECT_GE(spins_running, 8u);  // every 10 ms, 2 ms each
  EXPECT_LE(spins_running, 11u);
  EXPECT_GE(spent, 100000u);
  EXPECT_EQ(ended, KAVREN_OK);
  EXPECT_FALSE(attached_after_end);
  EXPECT_EQ(spins_after, spins_running);
}

TEST_F(AppTest, TheSourceOperationsAreNeverRelayed) {
  std::vector<uint32_t> st;
  Start([&] {
    for (uint32_t op : {277u, 278u}) {  // adding and removing a run-loop source
      const std::vector<uint8_t> in = Words({0x10000000, 2, op});
      uint8_t out[8];
      uint64_t n = sizeof out;
      st.push_back(app_.handleCommand(39, in.data(), in.size(), out, &n));
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT}));
}

TEST_F(AppTest, WatchdogSuspensionHoldsTheSystickWatchdogsToo) {
  std::vector<uint32_t> masks;
  Start([&] {
    KAVREN_systick_reset();
    for (uint32_t v : {1u, 1u, 0u}) {
      app_.setProperty(228, &v, 4, nullptr);
      masks.push_back(systick_watchdog_inhibit_mask());
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(masks, (std::vector<uint32_t>{4, 4, 0}));
}

}  // namespace

// Command 0 echoes as much of its payload as the output holds; a relay in
// mode 1 writes the key to the named service and answers no output.
TEST_F(AppTest, EchoAndRelayedWritesAnswerWhatTheyShould) {
  struct Case {
    uint64_t capacity;
    std::vector<uint8_t> echoed;
  };
  const std::vector<Case> cases = {{3, {1, 2, 3}}, {5, {1, 2, 3, 4, 5}}, {8, {1, 2, 3, 4, 5}}, {0, {}}};
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
  std::vector<std::vector<uint8_t>> got;
  uint32_t relay_status = 1;
  uint64_t relay_length = 1;
  Start([&] {
    for (const Case& c : cases) {
      uint8_t out[8] = {};
      uint64_t n = c.capacity;
      if (app_.handleCommand(0, payload.data(), payload.size(), out, &n) != KAVREN_OK) n = 99;
      got.emplace_back(out, out + (n <= sizeof out ? n : 0));
    }
    std::vector<uint8_t> relay = Words({0x10000001, 1, 53, 1});
    uint8_t out[8];
    relay_length = sizeof out;
    relay_status = app_.handleCommand(39, relay.data(), relay.size(), out, &relay_length);
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].echoed) << cases[i].capacity;
  EXPECT_EQ(relay_status, KAVREN_UNSUPPORTED);  // the peer's own answer to the write
  EXPECT_EQ(relay_length, 0u);
  EXPECT_EQ(peer_.ownership, std::vector<std::string>{"peer 1"});
}

// Command 32 arms the panic for its seconds: the image runs on until then
// and stops with "scheduled panic"; a second command re-arms it, and the
// wake of command 33 is a timer of its own.
TEST_F(AppTest, TheScheduledPanicStopsTheImageWhenItsSecondsHavePassed) {
  bool before = false, after = false;
  Start([&] {
    static RunLoop loop;
    RunLoop::init(&loop, "app", nullptr, 0, 15);
    app_.start(&loop);
    uint8_t out[4];
    uint64_t n = sizeof out;
    // Words on the stack: the stop never returns to free them.
    const uint32_t one = 1, two = 2;
    app_.handleCommand(32, &one, 4, out, &n);
    n = sizeof out;
    app_.handleCommand(32, &two, 4, out, &n);  // re-armed: 2 s from now
    n = sizeof out;
    app_.handleCommand(33, &one, 4, out, &n);  // the wake's own timer (no endpoint: nothing sent)
    kavren_test::RunLoopFor(&loop, 1500000);
    before = true;
    kavren_test::RunLoopFor(&loop, 1000000);
    after = true;
  });
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), "scheduled panic");
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
}

// Properties 208-211 go to the companion found by name when no service
// matches its keys, and 218 to "brotiv": each answers with the service's
// own status (the audio stand-in refuses them as unsupported), and without
// the service the app's own refusal.
TEST_F(AppTest, CompanionAndBrotivPropertiesReachTheirServices) {
  struct Case {
    const char* name;  // the stand-in's row name, or none
    uint32_t get_210, set_209, get_218, set_218;
  };
  const std::vector<Case> cases = {
      {"lumbre-haptics-audio", KAVREN_UNSUPPORTED, KAVREN_UNSUPPORTED, KAVREN_NOT_FOUND, KAVREN_NOT_FOUND},
      {"brotiv", KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, KAVREN_UNSUPPORTED, KAVREN_UNSUPPORTED},
      {nullptr, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, KAVREN_NOT_FOUND, KAVREN_NOT_FOUND},
  };
  for (const Case& c : cases) {
    audio_name_ = c.name;
    std::vector<uint32_t> got;
    Start([&] {
      app_.connected(nullptr);
      uint8_t out[8];
      uint64_t n = sizeof out;
      const uint32_t one = 1;
      got.push_back(app_.getProperty(210, out, &n, nullptr));
      got.push_back(app_.setProperty(209, &one, 4, nullptr));
      n = sizeof out;
      got.push_back(app_.getProperty(218, out, &n, nullptr));
      got.push_back(app_.setProperty(218, &one, 4, nullptr));
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(got, (std::vector<uint32_t>{c.get_210, c.set_209, c.get_218, c.set_218})) << (c.name ? c.name : "none");
  }
}

// The scheduled wake sends, waking the host with reason 1, a report of
// type 208 whose 16-byte payload is a zero byte, "scheduled wake" and its
// NUL, on the application's connection.
TEST_F(AppTest, TheScheduledWakeSendsItsReportWakingTheHost) {
  kavren_test::g_kept.clear();
  Start([&] {
    static kavren_connection connections[1];
    static EndpointAdapter adapter(connections, 1);
    adapter.attach(&rows_[0], 7);
    static kavren_test::KeepingEndpoint* e;
    e = new (NBRK_malloc(sizeof(kavren_test::KeepingEndpoint))) kavren_test::KeepingEndpoint(&adapter);
    e->Running();
    app_.SetEndpoint(e);
    static RunLoop loop;
    RunLoop::init(&loop, "app", nullptr, 0, 15);
    app_.start(&loop);
    uint8_t out[4];
    uint64_t n = sizeof out;
    const uint32_t one = 1;
    app_.handleCommand(33, &one, 4, out, &n);
    kavren_test::RunLoopFor(&loop, 500000);
    EXPECT_TRUE(kavren_test::g_kept.empty());  // not before its second
    kavren_test::RunLoopFor(&loop, 1000000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(kavren_test::g_kept.size(), 1u);
  const kavren_test::Kept& k = kavren_test::g_kept[0];
  EXPECT_EQ(k.connection, 7u);
  EXPECT_EQ(k.flags, KAVREN_SEND_WAKE);
  EXPECT_EQ(k.reason, 1u);
  ASSERT_GE(k.bytes.size(), 24u + 16);
  const uint8_t* report = k.bytes.data() + k.bytes.size() - 40;  // behind any header the adapter adds
  kavren_packet_header h;
  std::memcpy(&h, report, sizeof h);
  EXPECT_EQ(h.length, 16u);
  EXPECT_EQ(h.version, 2u);
  EXPECT_EQ(h.type, 208u);
  const char text[16] = "\0scheduled wake";
  EXPECT_EQ(std::memcmp(report + 24, text, 16), 0);
}
