// "prox" on a booted kernel over the transceiver's model: start-up, the
// descriptor, the identification, a table of feature reports read and
// written (malformed ones refused with their status and nothing changed),
// the raw register window, the host's calibration block, and the hub
// clients' subscriptions (handles that are no service row refused).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Kavren/aggregate.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "prox/service.h"
#include "prox_case.h"

namespace {

using sensorhub::Vl62l0Model;

// A hub client's row that records what it is written (its handler, not a
// service object: the test holds no firmware class of its own).
struct Recorder {
  std::vector<std::vector<uint8_t>> got;
  static void Handler(KAVRENService* object, uint64_t, uint64_t b, uint64_t q, uint64_t, kavren_completion* completion,
                      void*) {
    Recorder* self = reinterpret_cast<Recorder*>(object);
    if (completion->operation == KAVREN_OP_WRITE) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(b));
      self->got.emplace_back(p, p + q);
    }
    KAVREN_complete_one(completion, KAVREN_OK, nullptr, 0);
  }
};

class ProxServiceTest : public prox_test::ProxCase {
 public:
  // The service started on the bus and connected, the table's rows: "prox"
  // and six clients.
  void Start(std::function<void(HeskerService&)> body, uint32_t pxen = 1, bool connect = true) {
    StartOnBus([this, body, pxen, connect](const kavren_i2c_bus* bus) {
      KAVREN_service_reset();
      static HeskerService service;
      service = HeskerService{};
      rows_[0] = {"prox", 0, &KAVREN_service_handler, &service, 100, 0, 0x10000019, 0, 0};
      for (int i = 1; i < 7; ++i) {
        recorders_[i] = Recorder{};
        rows_[i] = {"client", 0, &Recorder::Handler, reinterpret_cast<KAVRENService*>(&recorders_[i]), 100, 0,
                    uint32_t(0x10000030 + i), 0, 0};
      }
      KAVREN_set_service_table(rows_, 7);
      start_status_ = service.startUp(pxen, bus, &pulse_, KAVREN_PULSE_FREQUENCY);
      if (connect) service.connected(nullptr);
      body(service);
    });
  }

  // Command 0x20: kind, the handle, the flag.
  static std::vector<uint8_t> Subscription(uint8_t kind, uint64_t handle, uint8_t on) {
    std::vector<uint8_t> p(10);
    p[0] = kind;
    std::memcpy(&p[1], &handle, 8);
    p[9] = on;
    return p;
  }
  uint64_t Handle(int row) { return reinterpret_cast<uintptr_t>(&rows_[row]); }

  kavren_service_entry rows_[7] = {};
  Recorder recorders_[7];
  uint32_t start_status_ = 1;
};

TEST_F(ProxServiceTest, StartUpOnTheTransceiver) {
  uint16_t flags = 0;
  uint8_t mode = 0;
  std::string id;
  uint64_t id_length = 0;
  uint32_t id_status = 1, short_status = 0;
  HeskerCalibrationValues values = {};
  Start([&](HeskerService& s) {
    flags = s.statusFlags();
    mode = s.mode();
    char text[32] = {};
    id_length = sizeof text;
    id_status = s.getProperty(62, text, &id_length, nullptr);
    id.assign(text, 17);
    uint64_t small = 16;
    short_status = s.getProperty(62, text, &small, nullptr);
    values = s.calibrationValues();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(start_status_, KAVREN_OK);
  EXPECT_EQ(flags, HESKER_STATUS_BUILT_IN_CALIBRATION);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(id_status, KAVREN_OK);
  EXPECT_EQ(id_length, 17u);
  EXPECT_EQ(id, "PX0123456789ABCDE");
  EXPECT_EQ(short_status, KAVREN_BAD_ARGUMENT);
  EXPECT_FLOAT_EQ(values.r1, 12.95f);
  EXPECT_EQ(values.kind, 3);
}

// The named query for the platform counters: a u32 1; a room under four
// bytes refused; other names go to the base (unsupported here).
TEST_F(ProxServiceTest, TheNamedQueryForThePlatformCounters) {
  uint32_t st = 1, small = 0, other = 0;
  uint8_t out[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint64_t length = sizeof out;
  Start([&](HeskerService& s) {
    st = s.getNamedProperty("aggregate-counters", out, &length, nullptr);
    uint64_t three = 3;
    uint8_t b[3];
    small = s.getNamedProperty("aggregate-counters", b, &three, nullptr);
    uint64_t room = sizeof b;
    other = s.getNamedProperty("aggregate-counter", b, &room, nullptr);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1] | out[2] | out[3], 0);
  EXPECT_EQ(small, 0xE00002C2u);
  EXPECT_EQ(other, 0xE00002C7u);
}

TEST_F(ProxServiceTest, StartUpFailures) {
  struct Case {
    const char* what;
    uint32_t pxen;
    bool nack, self_test;
    uint32_t status;
    uint16_t flags;
  };
  const Case cases[] = {
      {"no transceiver on this board", 0, false, false, KAVREN_ERROR, 0},
      {"transceiver not found", 1, true, false, KAVREN_NO_DEVICE, HESKER_STATUS_NOT_FOUND},
      {"self-test failed", 1, false, true, HESKER_SELF_TEST_FAILED, HESKER_STATUS_SELF_TEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip_.nack = c.nack;
    chip_.self_test_fails = c.self_test;
    chip_.ClearWrites();
    uint16_t flags = 0xFFFF;
    uint8_t out[8] = {};
    uint64_t room = sizeof out;
    uint32_t get = 1;
    Start(
        [&](HeskerService& s) {
          flags = s.statusFlags();
          get = s.getReport(0xF1, out, &room);  // still answered
        },
        c.pxen);
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(start_status_, c.status);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(get, KAVREN_OK);
    if (c.pxen == 0) {
      EXPECT_TRUE(chip_.writes().empty());
    }
  }
}

TEST_F(ProxServiceTest, TheReportDescriptor) {
  uint8_t d[80] = {};
  uint64_t length = 0;
  uint32_t small = 0, full = 1;
  Start([&](HeskerService& s) {
    small = s.query(d, 65, &length);
    full = s.query(d, sizeof d, &length);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(small, HESKER_ROOM_TOO_SMALL);
  EXPECT_EQ(full, KAVREN_OK);
  ASSERT_EQ(length, HESKER_DESCRIPTOR_SIZE);
  EXPECT_EQ(d[0], 0x06);
  EXPECT_EQ(d[65], 0xC0);
  // Each report's length with its id byte, in descriptor order.
  std::vector<std::pair<int, int>> reports;
  for (int i = 15; i + 10 <= 65; i += 10) {
    ASSERT_EQ(d[i], 0x09);
    ASSERT_EQ(d[i + 2], 0x85);
    ASSERT_EQ(d[i + 4], 0x76);
    reports.push_back({d[i + 3], (d[i + 5] | (d[i + 6] << 8)) / 8 + 1});
  }
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{0xA0, 48}, {0xA2, 140}, {0xA1, 132}, {0xA3, 49}, {0xA4, 37}}));
}

TEST_F(ProxServiceTest, FeatureReportsRead) {
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    uint64_t room;
    uint32_t status;
    std::vector<uint8_t> answer;  // the first bytes, id included
    uint64_t length;
  };
  const Case cases[] = {
      {"capability", {0x49}, 2, KAVREN_OK, {0x49, 4}, 2},
      {"no room for the value", {0x49}, 1, HESKER_VALUE_TOO_SMALL, {}, 0},
      {"version", {0xF0}, 8, KAVREN_OK, {0xF0, 84, 0, 0, 0, 1, 0}, 7},
      {"constants", {0x4E}, 8, KAVREN_OK, {0x4E, 3, 2, 1, 0, 3}, 6},
      {"clocks", {0x4B}, 17, KAVREN_OK, {0x4B, 0x00, 0x50, 0xC3, 0x00}, 17},
      {"mode", {0x50}, 2, KAVREN_OK, {0x50, 1}, 2},
      {"status flags", {0xF1}, 3, KAVREN_OK, {0xF1, 8, 0}, 3},
      {"channel", {0x44}, 2, KAVREN_OK, {0x44, 3}, 2},
      {"ECE repetition", {0x43}, 3, KAVREN_OK, {0x43, 0, 13}, 3},
      {"register window", {0xB1}, 3, KAVREN_OK, {0xB1, 0, 1}, 3},
      {"raw read through the window", {0xB2}, 2, KAVREN_OK, {0xB2, 0xD0}, 2},
      {"calibration record", {0xC1}, 89, KAVREN_OK, {0xC1, 0, 0, 0, 2}, 89},
      {"calibration record, one short", {0xC1}, 88, HESKER_VALUE_TOO_SMALL, {}, 0},
      {"transceiver calibration", {0xE0}, 64, KAVREN_OK, {0xE0}, 64},
      {"identification again in standby", {0xE1}, 18, KAVREN_OK, {0xE1, 'P', 'X', '0'}, 18},
      {"0xC2 in under 4 bytes", {0xC2}, 3, HESKER_VALUE_TOO_SMALL, {}, 0},
      {"0xC2", {0xC2}, 4, KAVREN_UNSUPPORTED, {}, 0},
      {"write-only report", {0xB4}, 8, KAVREN_UNSUPPORTED, {}, 0},
      {"unknown id", {0x99}, 8, KAVREN_UNSUPPORTED, {}, 0},
      {"two input bytes", {0x50, 0}, 8, KAVREN_BAD_ARGUMENT, {}, 0},
      {"no input byte", {}, 8, KAVREN_BAD_ARGUMENT, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t out[128];
    std::memset(out, 0xEE, sizeof out);
    uint64_t length = c.room;
    uint32_t st = 1;
    Start([&](HeskerService& s) {
      kavren_completion completion = {};
      st = s.requestA(c.input.empty() ? nullptr : c.input.data(), c.input.size(), out, &length, &completion);
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, c.status);
    if (c.status == KAVREN_OK) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(std::vector<uint8_t>(out, out + c.answer.size()), c.answer);
      EXPECT_EQ(out[c.length], 0xEE);  // nothing past the answer
    } else {
      EXPECT_EQ(out[0], 0xEE);
    }
  }
}

// Every readable report at start, as the host reads it (id, then the
// value): the settings' defaults, the constant and table reports, the
// counters, and the transceiver's calibration with the signal scale of
// channel 3 at 4 and the built-in r3, r1 and r2 at 51, 55 and 59.
TEST_F(ProxServiceTest, TheReportsAtStart) {
  auto f32 = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  struct Case {
    uint8_t id;
    std::vector<uint8_t> value;
  };
  std::vector<uint8_t> distances, factors;
  for (float d : {0.0f, 965.6f}) {
    const auto b = f32(d);
    distances.insert(distances.end(), b.begin(), b.end());
  }
  for (float z : {0.0f, 0.0394f}) {
    const auto b = f32(z);
    factors.insert(factors.end(), b.begin(), b.end());
  }
  const Case cases[] = {
      {0x40, {1}},       {0x41, {1, 0}}, {0x42, {0, 0}}, {0x45, {1}},   {0x46, {0}},   {0x48, {1}},
      {0x4A, std::vector<uint8_t>(32, 0)}, {0x4C, {1}}, {0x4D, {5}},    {0x4F, {0, 0}}, {0x51, {1}},
      {0x52, {0}},       {0x53, {0}},    {0x54, {1}},    {0x55, {0}},   {0xA0, {18}},  {0xA4, {1}},
      {0xB6, {0, 0}},    {0xF2, std::vector<uint8_t>(8, 0)}, {0xF3, {0, 0}},
  };
  std::vector<std::vector<uint8_t>> got;
  std::vector<uint8_t> coex, table_a2, table_a3, e0;
  Start([&](HeskerService& s) {
    auto read = [&](uint8_t id) {
      uint8_t out[128] = {};
      uint64_t length = sizeof out;
      const uint32_t st = s.getReport(id, out, &length);
      EXPECT_EQ(st, KAVREN_OK) << int(id);
      EXPECT_EQ(out[0], id);
      return st == KAVREN_OK ? std::vector<uint8_t>(out + 1, out + length) : std::vector<uint8_t>{};
    };
    for (const Case& c : cases) got.push_back(read(c.id));
    coex = read(0x61);
    table_a2 = read(0xA2);
    table_a3 = read(0xA3);
    e0 = read(0xE0);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].value) << std::hex << int(cases[i].id);
  EXPECT_EQ(coex.size(), 35u);
  ASSERT_EQ(table_a2.size(), 40u);
  ASSERT_EQ(table_a3.size(), 40u);
  EXPECT_EQ(std::vector<uint8_t>(table_a2.begin(), table_a2.begin() + 8), distances);  // the built-in table
  EXPECT_EQ(std::vector<uint8_t>(table_a3.begin(), table_a3.begin() + 8), factors);
  ASSERT_EQ(e0.size(), 63u);
  EXPECT_EQ(std::vector<uint8_t>(e0.begin(), e0.begin() + 4), f32(-1.0f));  // the part's calibration at 8
  EXPECT_EQ(std::vector<uint8_t>(e0.begin() + 4, e0.begin() + 8), f32(1.0f));
  EXPECT_EQ(std::vector<uint8_t>(e0.begin() + 51, e0.begin() + 55), f32(14.7f));
  EXPECT_EQ(std::vector<uint8_t>(e0.begin() + 55, e0.begin() + 59), f32(12.95f));
  EXPECT_EQ(std::vector<uint8_t>(e0.begin() + 59, e0.begin() + 63), f32(9.054f));
}

TEST_F(ProxServiceTest, FeatureReportsWritten) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> before;  // accepted first
    std::vector<uint8_t> input;
    uint32_t status;
    uint8_t read_id;               // read back afterwards (0: none)
    std::vector<uint8_t> read;     // its value
  };
  const Case cases[] = {
      {"mode 2", {}, {0x50, 2}, KAVREN_OK, 0x50, {2}},
      {"mode 4 is the service's own", {}, {0x50, 4}, KAVREN_BAD_ARGUMENT, 0x50, {1}},
      {"mode 5 is the service's own", {}, {0x50, 5}, KAVREN_BAD_ARGUMENT, 0x50, {1}},
      {"mode 8", {}, {0x50, 8}, KAVREN_BAD_ARGUMENT, 0x50, {1}},
      {"mode 15", {}, {0x50, 15}, KAVREN_OK, 0x50, {15}},
      {"mode without its byte", {}, {0x50}, KAVREN_BAD_ARGUMENT, 0x50, {1}},
      {"mode with a byte too many", {}, {0x50, 2, 0}, KAVREN_BAD_ARGUMENT, 0x50, {1}},
      {"no bytes", {}, {}, KAVREN_BAD_ARGUMENT, 0x50, {1}},
      {"channel 3 to 1", {}, {0x44, 1}, KAVREN_OK, 0x44, {1}},
      {"channel 4", {}, {0x44, 4}, KAVREN_BAD_ARGUMENT, 0x44, {3}},
      {"repetition 255", {}, {0x42, 0, 255}, KAVREN_OK, 0x42, {0, 255}},
      {"repetition 151 << 2 = 604", {}, {0x42, 2, 151}, KAVREN_OK, 0x42, {2, 151}},
      {"repetition 152 << 2 = 608", {}, {0x42, 2, 152}, KAVREN_BAD_ARGUMENT, 0x42, {0, 0}},
      {"repetition 255 << 8", {}, {0x43, 8, 255}, KAVREN_BAD_ARGUMENT, 0x43, {0, 13}},
      {"repetition shift 33 taken as 1", {}, {0x43, 33, 200}, KAVREN_OK, 0x43, {33, 200}},
      {"element selection 5", {}, {0x41, 5, 0}, KAVREN_BAD_ARGUMENT, 0x41, {1, 0}},
      {"element selection 0 with 4", {}, {0x41, 0, 4}, KAVREN_OK, 0x41, {0, 4}},
      {"status format 2", {}, {0x53, 2}, KAVREN_BAD_ARGUMENT, 0x53, {0}},
      {"window 250 + 6", {}, {0xB1, 250, 6}, KAVREN_OK, 0xB1, {250, 6}},
      {"window 250 + 7 past register 255", {}, {0xB1, 250, 7}, KAVREN_BAD_ARGUMENT, 0xB1, {0, 1}},
      {"window of 0", {}, {0xB1, 0, 0}, KAVREN_BAD_ARGUMENT, 0xB1, {0, 1}},
      {"window of 17", {}, {0xB1, 0, 17}, KAVREN_BAD_ARGUMENT, 0xB1, {0, 1}},
      {"raw write of two in standby", {{0xB1, 2, 2}}, {0xB2, 0x11, 0x22}, KAVREN_OK, 0, {}},
      {"raw write of the wrong length", {{0xB1, 2, 2}}, {0xB2, 0x11}, KAVREN_BAD_ARGUMENT, 0, {}},
      {"raw write over register 9", {{0xB1, 8, 2}}, {0xB2, 0x11, 0x22}, HESKER_NOT_WRITABLE, 0, {}},
      {"raw write over register 169", {{0xB1, 160, 16}}, std::vector<uint8_t>(17, 0xB2), HESKER_NOT_WRITABLE, 0, {}},
      {"raw write outside standby", {{0xB1, 2, 2}, {0x50, 2}}, {0xB2, 0x11, 0x22}, HESKER_NOT_PERMITTED, 0, {}},
      {"dummy face sensor with a share of 100", {}, {0x60, 1, 1, 30, 100}, KAVREN_ERROR, 0, {}},
      {"dummy face sensor at 0 Hz", {}, {0x60, 1, 1, 0, 50}, KAVREN_BAD_ARGUMENT, 0, {}},
      {"dummy face sensor off", {}, {0x60, 0, 1, 30, 50}, KAVREN_OK, 0, {}},
      {"dummy face sensor, one byte short", {}, {0x60, 1, 1, 30}, KAVREN_BAD_ARGUMENT, 0, {}},
      {"a read-only report", {}, {0xF0, 1}, KAVREN_UNSUPPORTED, 0, {}},
      {"unknown id", {}, {0x99, 1}, KAVREN_UNSUPPORTED, 0, {}},
      {"detection-state override", {}, {0xB6, 1, 16}, KAVREN_OK, 0xB6, {1, 16}},
      {"element configuration", {}, {0x47, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, KAVREN_OK,
       0x47, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"element configuration, one short", {}, {0x47, 1, 2, 3}, KAVREN_BAD_ARGUMENT, 0x47,
       std::vector<uint8_t>(18, 0)},
      {"report mask", {}, {0x51, 0x1F}, KAVREN_OK, 0x51, {0x1F}},
      {"report mask with a byte too many", {}, {0x51, 0x1F, 0}, KAVREN_BAD_ARGUMENT, 0x51, {1}},
      {"detector requests without their byte", {}, {0xA1}, KAVREN_BAD_ARGUMENT, 0, {}},
      {"detector requests with a byte too many", {}, {0xA1, 1, 0}, KAVREN_BAD_ARGUMENT, 0, {}},
      {"background tracker off", {}, {0xA4, 0}, KAVREN_OK, 0xA4, {0}},
      {"background tracker, two bytes", {}, {0xA4, 0, 0}, KAVREN_BAD_ARGUMENT, 0xA4, {1}},
      {"the attenuation table is read only", {}, {0xA2, 0}, KAVREN_UNSUPPORTED, 0, {}},
      {"detector options", {}, {0xA0, 3}, KAVREN_OK, 0xA0, {3}},
      {"flush the platform counters", {}, {0xB4}, KAVREN_OK, 0, {}},
      {"flush with a byte too many", {}, {0xB4, 0}, KAVREN_BAD_ARGUMENT, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t st = 1, read_st = 1;
    std::vector<uint8_t> read;
    bool before_ok = true;
    Start([&](HeskerService& s) {
      for (const auto& b : c.before) before_ok = before_ok && s.setReport(b.data(), b.size()) == KAVREN_OK;
      chip_.ClearWrites();
      kavren_completion completion = {};
      uint64_t out_length = 0;
      st = s.requestB(c.input.empty() ? nullptr : c.input.data(), c.input.size(), nullptr, &out_length, &completion);
      if (c.read_id != 0) {
        uint8_t out[32] = {};
        uint64_t length = sizeof out;
        read_st = s.getReport(c.read_id, out, &length);
        read.assign(out + 1, out + length);
      }
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_TRUE(before_ok);
    EXPECT_EQ(st, c.status);
    if (c.read_id != 0) {
      EXPECT_EQ(read_st, KAVREN_OK);
      EXPECT_EQ(read, c.read);
    }
    if (c.status != KAVREN_OK) {
      EXPECT_TRUE(chip_.writes().empty());  // nothing reached the transceiver
    }
  }
}

TEST_F(ProxServiceTest, RawWriteReachesTheTransceiver) {
  uint32_t st = 1;
  Start([&](HeskerService& s) {
    const uint8_t window[3] = {0xB1, 2, 2};
    s.setReport(window, 3);
    const uint8_t data[3] = {0xB2, 0x11, 0x22};
    st = s.setReport(data, 3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_OK);
  EXPECT_EQ(chip_.registers()[2], 0x11);
  EXPECT_EQ(chip_.registers()[3], 0x22);
}

TEST_F(ProxServiceTest, ModeRequestsAndPendingUpdates) {
  bool pending_after_same = true, pending = false;
  uint16_t updates = 0;
  Start([&](HeskerService& s) {
    const uint8_t same[2] = {0x50, 1};
    s.setReport(same, 2);  // the mode already requested: nothing
    pending_after_same = s.hostRequestPending();
    const uint8_t two[2] = {0x50, 2};
    s.setReport(two, 2);
    pending = s.hostRequestPending() && s.hostModeRequest() == 2;
    const uint8_t ch[2] = {0x44, 0};
    s.setReport(ch, 2);
    const uint8_t gain[3] = {0x4F, 1, 2};
    s.setReport(gain, 3);
    const uint8_t sel[3] = {0x41, 4, 0};
    s.setReport(sel, 3);
    updates = s.pendingUpdates();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_FALSE(pending_after_same);
  EXPECT_TRUE(pending);
  EXPECT_EQ(updates, HESKER_UPDATE_CHANNEL | HESKER_UPDATE_GAIN | HESKER_UPDATE_ELEMENT_MASK |
                         HESKER_UPDATE_ELEMENT_CONFIG);
}

// Byte 143 makes the block's 8-bit sum 0.
void SealCalibration(std::vector<uint8_t>& report) {
  uint8_t* b = report.data() + 1;
  b[143] = 0;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < HESKER_CALIBRATION_BLOCK_SIZE; ++i) sum = uint8_t(sum + b[i]);
  b[143] = uint8_t(-sum);
}

// Feature report 0xC0 with a block of the right header and sum: c1 = c2 =
// 1, c6 = 2, c9 = 1, the rest 0 (o3 = 0): r1 = c1 c2 / c6 = 0.5.
std::vector<uint8_t> CalibrationReport() {
  std::vector<uint8_t> report(1 + HESKER_CALIBRATION_BLOCK_SIZE);
  report[0] = 0xC0;
  uint8_t* b = report.data() + 1;
  b[0] = uint8_t(HESKER_CALIBRATION_MAGIC);
  b[1] = uint8_t(HESKER_CALIBRATION_MAGIC >> 8);
  b[2] = 0x00;
  b[3] = 0x05;  // 1280
  auto put = [&](int at, float v) { std::memcpy(b + at, &v, 4); };
  put(8, 1);   // c1
  put(12, 1);  // c2
  put(28, 2);  // c6
  put(40, 1);  // c9
  put(44, 128.5f);
  put(88, 127.0f);
  SealCalibration(report);
  return report;
}

TEST_F(ProxServiceTest, TheHostsCalibrationBlock) {
  std::vector<uint8_t> block = CalibrationReport();
  uint8_t* b = block.data() + 1;
  auto put = [&](int at, float v) { std::memcpy(b + at, &v, 4); };
  auto seal = [&] { SealCalibration(block); };
  uint32_t bad_sum = 1, zero_c9 = 1, good = 1, short_block = 1;
  uint16_t flags_bad = 0, flags_zero = 0, flags_good = 0xFFFF;
  float r1 = 0;
  Start([&](HeskerService& s) {
    short_block = s.setReport(block.data(), block.size() - 1);
    b[143] = uint8_t(b[143] + 1);
    bad_sum = s.setReport(block.data(), block.size());
    flags_bad = s.statusFlags();
    seal();
    put(40, 0);
    seal();
    zero_c9 = s.setReport(block.data(), block.size());
    flags_zero = s.statusFlags();
    put(40, 1);
    seal();
    good = s.setReport(block.data(), block.size());
    flags_good = s.statusFlags();
    r1 = s.calibrationValues().r1;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(short_block, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(bad_sum, KAVREN_ERROR);
  EXPECT_EQ(flags_bad, HESKER_STATUS_BUILT_IN_CALIBRATION | HESKER_STATUS_CALIBRATION_REJECTED |
                           HESKER_STATUS_CALIBRATION_CHECKSUM);
  EXPECT_EQ(zero_c9, KAVREN_ERROR);
  EXPECT_EQ(flags_zero & HESKER_STATUS_CALIBRATION_REJECTED, HESKER_STATUS_CALIBRATION_REJECTED);
  EXPECT_EQ(good, KAVREN_OK);
  EXPECT_EQ(flags_good, 0);
  EXPECT_FLOAT_EQ(r1, 0.5f);
}

TEST_F(ProxServiceTest, CommandsBeforeReadyAreRefused) {
  uint32_t st = 1;
  Start(
      [&](HeskerService& s) {
        const std::vector<uint8_t> p = Subscription(0, Handle(1), 1);
        st = s.handleCommand(HESKER_COMMAND_SUBSCRIBE, p.data(), p.size(), nullptr, nullptr);
      },
      1, false);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_NOT_READY);
}

// Command 0x20's payload: 8 bytes or less refused whatever the kind, kinds 0
// and 1 under 10 bytes refused, another kind of 9 bytes taken and ignored.
TEST_F(ProxServiceTest, SubscriptionPayloadBounds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint32_t status;
  };
  const Case cases[] = {
      {"kind 2 in 8 bytes", std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"kind 2 in 9 bytes", std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0}, KAVREN_OK},
      {"kind 0 in 9 bytes", std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"kind 1 in 9 bytes", std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"nothing", {}, KAVREN_BAD_ARGUMENT},
  };
  std::vector<uint32_t> got;
  Start([&](HeskerService& s) {
    for (const Case& c : cases) {
      uint8_t answer[2] = {};
      uint64_t length = sizeof answer;
      got.push_back(s.handleCommand(HESKER_COMMAND_SUBSCRIBE, c.payload.empty() ? nullptr : c.payload.data(),
                                    c.payload.size(), answer, &length));
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
}

TEST_F(ProxServiceTest, Subscriptions) {
  struct Step {
    const char* what;
    std::vector<uint8_t> payload;
    uint64_t room;
    uint32_t status;
    uint32_t state_subscribers;
  };
  uint8_t on_stack = 0;
  std::vector<Step> steps;
  std::vector<std::pair<uint32_t, uint32_t>> got;
  std::vector<uint8_t> mode_answer;
  bool change_pending = false;
  Start([&](HeskerService& s) {
    const uint64_t r1 = Handle(1), r2 = Handle(2);
    std::vector<uint8_t> eight = Subscription(0, r1, 1);
    eight.resize(8);
    std::vector<uint8_t> nine = Subscription(0, r1, 1);
    nine.resize(9);
    std::vector<uint8_t> other_kind = Subscription(2, 0, 1);
    other_kind.resize(9);
    steps = {
        {"8 bytes", eight, 8, KAVREN_BAD_ARGUMENT, 0},
        {"kind 0 in 9 bytes", nine, 8, KAVREN_BAD_ARGUMENT, 0},
        {"kind 2: taken and ignored", other_kind, 8, KAVREN_OK, 0},
        {"a handle that is no row", Subscription(0, reinterpret_cast<uintptr_t>(&on_stack), 1), 8,
         KAVREN_BAD_ARGUMENT, 0},
        {"a handle inside a row", Subscription(0, r1 + 4, 1), 8, KAVREN_BAD_ARGUMENT, 0},
        {"a handle past the table", Subscription(0, Handle(0) + 7 * sizeof(kavren_service_entry), 1), 8,
         KAVREN_BAD_ARGUMENT, 0},
        {"a null handle", Subscription(0, 0, 1), 8, KAVREN_BAD_ARGUMENT, 0},
        {"state events", Subscription(0, r1, 1), 8, KAVREN_OK, 1},
        {"state events again", Subscription(0, r1, 1), 8, KAVREN_ERROR, 1},
        {"mode events with no room", Subscription(1, r1, 1), 1, KAVREN_NO_MEMORY, 1},
        {"mode events", Subscription(1, r1, 1), 8, KAVREN_OK, 1},
        {"a second client", Subscription(0, r2, 1), 8, KAVREN_OK, 2},
        {"a third", Subscription(0, Handle(3), 1), 8, KAVREN_OK, 3},
        {"a fourth", Subscription(0, Handle(4), 1), 8, KAVREN_OK, 4},
        {"a fifth: the table is full", Subscription(0, Handle(5), 1), 8, KAVREN_TOO_LONG, 4},
        {"the second leaves", Subscription(0, r2, 0), 8, KAVREN_OK, 3},
        {"now the fifth fits", Subscription(0, Handle(5), 1), 8, KAVREN_OK, 4},
    };
    for (const Step& step : steps) {
      uint8_t out[8] = {};
      uint64_t room = step.room;
      const uint32_t st =
          s.handleCommand(HESKER_COMMAND_SUBSCRIBE, step.payload.data(), step.payload.size(), out, &room);
      got.push_back({st, s.stateSubscribers()});
      if (std::string(step.what) == "mode events") mode_answer.assign(out, out + room);
    }
    change_pending = s.clientChangePending();
    const uint8_t mode[2] = {0x50, 2};
    s.setReport(mode, 2);
    s.setReport(mode, 2);  // the same again: no second event
    const uint8_t mode3[2] = {0x50, 3};
    s.setReport(mode3, 2);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].what);
    EXPECT_EQ(got[i].first, steps[i].status);
    EXPECT_EQ(got[i].second, steps[i].state_subscribers);
  }
  EXPECT_EQ(mode_answer, (std::vector<uint8_t>{1, 1}));
  EXPECT_TRUE(change_pending);
  // Only the mode subscriber hears the mode changes.
  EXPECT_EQ(recorders_[1].got, (std::vector<std::vector<uint8_t>>{{1, 2}, {1, 3}}));
  EXPECT_TRUE(recorders_[3].got.empty());
}

std::vector<std::vector<uint8_t>> g_reports;
// Copied data: the packet's header, then the report.
void CollectReport(void*, kavren_service_entry*, const void* packet, uint64_t length, const void*, uint64_t,
                   uint32_t) {
  const uint8_t* p = static_cast<const uint8_t*>(packet) + sizeof(kavren_packet_header);
  g_reports.emplace_back(p, static_cast<const uint8_t*>(packet) + length);
}

// A scripted target for the transceiver's model at the driver's channel factor.
Vl62l0Model::Scan Target(const HeskerTransceiver& d, double x0, double range) {
  return Vl62l0Model::Target(d.channelFactor[d.channel & 3], x0, range);
}

uint64_t ScanStartOf(const std::vector<uint8_t>& report) {
  uint64_t t = 0;
  std::memcpy(&t, report.data() + 8, 8);
  return t;
}

class ProxRunLoopTest : public ProxServiceTest {
 public:
  // Started, its run loop up with "prox"'s row, A0 collected.
  void Run(std::function<void(HeskerService&)> body) {
    g_reports.clear();
    Start([this, body](HeskerService& s) {
      static int context, key;
      KAVREN_service_register_data_callback(&rows_[0], &CollectReport, &context, &key);
      s.runOn(&rows_[0]);
      body(s);
    });
  }
  static uint32_t Set(HeskerService& s, uint8_t id, uint8_t value) {
    const uint8_t r[2] = {id, value};
    return s.setReport(r, 2);
  }
};

// In PKT a target comes (A0 with state 16, the first scan
// after standby not processed), stays (no report), and the host's mode 0
// ends it with a last A0 {0, 300} and the transceiver powered down.
TEST_F(ProxRunLoopTest, AScriptedTargetInThePacketMode) {
  uint32_t standby_scans = 99, scans_at_off = 0, scans_later = 0;
  uint8_t mode_after = 99;
  bool powered_down = false;
  uint32_t state_index = 99;
  Run([&](HeskerService& s) {
    NBRK_scheduler_pause(100000);  // standby does not scan
    standby_scans = s.scanCount();
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 2000, 42.5));
    EXPECT_EQ(Set(s, 0x50, 7), KAVREN_OK);
    NBRK_scheduler_pause(45000);  // scans at 0, 16.7 and 33.3 ms
    state_index = s.stateReport().current();
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
    scans_at_off = s.scanCount();
    mode_after = s.mode();
    powered_down = s.transceiver().poweredDown;
    NBRK_scheduler_pause(100000);
    scans_later = s.scanCount();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(standby_scans, 0u);
  EXPECT_STREQ(kHeskerStateNames[state_index], "PKT_FULL");
  EXPECT_EQ(scans_at_off, 3u);
  EXPECT_EQ(scans_later, 3u);
  EXPECT_EQ(mode_after, 0);
  EXPECT_TRUE(powered_down);
  ASSERT_EQ(g_reports.size(), 2u);
  for (const auto& r : g_reports) {
    ASSERT_EQ(r.size(), HESKER_A0_SIZE);
    EXPECT_EQ(r[0], 0xA0);
    EXPECT_EQ(r[4], 7);     // the mode in the status word
    EXPECT_EQ(r[5], 0x02);  // the transceiver's status
  }
  // Sequence 0: the second scan, present at 42 mm.
  EXPECT_EQ(g_reports[0][1], 0);
  EXPECT_EQ(g_reports[0][16], 16);
  // PKT runs only the simple presence: the range estimate stays "nothing near".
  EXPECT_EQ(g_reports[0][18] | (g_reports[0][19] << 8), 300);
  EXPECT_EQ(g_reports[0][44], 7);
  // The last one: nothing near, after the third scan (sequence 2).
  EXPECT_EQ(g_reports[1][1], 2);
  EXPECT_EQ(g_reports[1][16], 0);
  EXPECT_EQ(g_reports[1][18] | (g_reports[1][19] << 8), 300);
}

// ACT with A0 on every scan: the target's first scan is not yet present
// (the range filter's mean with "nothing near"), its second moves the
// service into TRIGGRD (its first scan at once, then every 13333 us), and
// its end, seen by the next full run, back to ACT.
TEST_F(ProxRunLoopTest, PresenceStepsThroughTriggered) {
  std::vector<uint8_t> previous_modes;
  Run([&](HeskerService& s) {
    const HeskerTransceiver& d = s.transceiver();
    chip_.scans.clear();
    for (double x0 : {0.0, 0.0, 2000.0, 2000.0, 2000.0, 0.0, 0.0, 0.0}) chip_.scans.push_back(Target(d, x0, 42.5));
    EXPECT_EQ(Set(s, 0x52, 1), KAVREN_OK);
    EXPECT_EQ(Set(s, 0x50, 3), KAVREN_OK);
    NBRK_scheduler_pause(250000);
    previous_modes.push_back(s.previousMode());
    EXPECT_EQ(Set(s, 0x52, 0), KAVREN_OK);
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);  // no scans left: the case ends
    NBRK_scheduler_pause(20000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_GE(g_reports.size(), 5u);
  // (mode, state) of each A0, runs of equal ones taken once: the first
  // present scan in ACT, TRIGGRD while present (its held scans between two
  // full runs, 100 ms apart, keep the presence), absent, back to ACT.
  std::vector<std::pair<int, int>> steps;
  for (const auto& r : g_reports) {
    const std::pair<int, int> step{r[44], r[16]};
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{3, 0}, {3, 1}, {4, 1}, {4, 0}, {3, 0}}));
  EXPECT_EQ(g_reports[0][18] | (g_reports[0][19] << 8), 300);
  EXPECT_EQ(g_reports[2][16], 1);
  EXPECT_EQ(g_reports[3][18], 42);
  EXPECT_EQ(ScanStartOf(g_reports[1]) - ScanStartOf(g_reports[0]), 16667u);
  // Entering TRIGGRD scans at once; within it, every 13333 us.
  EXPECT_LT(ScanStartOf(g_reports[3]) - ScanStartOf(g_reports[2]), 13333u);
  EXPECT_EQ(ScanStartOf(g_reports[4]) - ScanStartOf(g_reports[3]), 13333u);
  EXPECT_EQ(previous_modes, (std::vector<uint8_t>{3}));
}

// A state subscriber while the host has the service off: scanning in PKT
// at 16667 us with a state event on the first processed scan; the last
// unsubscription lets mode 0 return.
TEST_F(ProxRunLoopTest, AStateSubscriberKeepsScanning) {
  uint8_t mode_subscribed = 99, mode_after = 99;
  uint64_t interval = 0, first_look = 0;
  bool off_again = false;
  Run([&](HeskerService& s) {
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 2000, 42.5));
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(10000);
    uint8_t answer[2] = {};
    uint64_t length = sizeof answer;
    auto on = Subscription(0, Handle(2), 1);
    EXPECT_EQ(s.handleCommand(HESKER_COMMAND_SUBSCRIBE, on.data(), on.size(), answer, &length), KAVREN_OK);
    NBRK_scheduler_pause(30000);  // powered up, configured and tuned
    mode_subscribed = s.mode();
    const uint64_t first = s.scanStart();
    first_look = first;
    NBRK_scheduler_pause(16667);
    interval = s.scanStart() - first;
    NBRK_scheduler_pause(20000);
    auto off = Subscription(0, Handle(2), 0);
    EXPECT_EQ(s.handleCommand(HESKER_COMMAND_SUBSCRIBE, off.data(), off.size(), answer, &length), KAVREN_OK);
    NBRK_scheduler_pause(40000);
    mode_after = s.mode();
    off_again = s.transceiver().poweredDown;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(mode_subscribed, 7);
  EXPECT_EQ(interval, 16667u);
  EXPECT_EQ(mode_after, 0);
  EXPECT_TRUE(off_again);
  // One event: the client state 16 of the first processed scan (pending
  // then, unchanged after).
  ASSERT_EQ(recorders_[2].got.size(), 1u);
  const auto& e = recorders_[2].got[0];
  ASSERT_EQ(e.size(), 49u);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[1], 0xA0);
  EXPECT_EQ(e[17] | (e[18] << 8), 16);
  // The scan's start at 9-16 (the scan before the one running at the
  // first look, or that one), nothing at 3-8.
  uint64_t scan_start = 0;
  std::memcpy(&scan_start, e.data() + 9, 8);
  EXPECT_LE(scan_start, first_look);
  EXPECT_LT(first_look - scan_start, 2 * 16667u);
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 3, e.begin() + 9), std::vector<uint8_t>(6, 0));
}

}  // namespace

namespace {

// Mask 0x1F in MON: each processed scan sends A1 to A4 after A0's change,
// in their sizes, with one sequence; A1 carries the scan's raw values, A2
// the detector's record. 0xA2 and 0xA3 read the detector's table.
TEST_F(ProxRunLoopTest, DiagnosticReportsFollowTheMask) {
  float raw_distance = 0, background = -1, frequency = 0;
  std::vector<uint8_t> table(41);
  uint64_t length = table.size();
  uint32_t table_status = 1;
  Run([&](HeskerService& s) {
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 0, 42.5));
    EXPECT_EQ(Set(s, 0x51, 0x1F), KAVREN_OK);
    EXPECT_EQ(Set(s, 0x50, 2), KAVREN_OK);
    NBRK_scheduler_pause(75000);  // scans at 0 (not processed) and 50 ms
    raw_distance = s.scanValues().D;
    background = s.detector().background;
    frequency = s.transceiver().channelFrequency(s.transceiver().channel & 3);
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
    table_status = s.getReport(0xA2, table.data(), &length);
  });
  ASSERT_FALSE(stopped()) << StopText();
  std::vector<std::pair<int, size_t>> got;
  for (const auto& r : g_reports) got.emplace_back(r[0], r.size());
  // One processed scan: A1 to A4 (no state change, no A0).
  EXPECT_EQ(got, (std::vector<std::pair<int, size_t>>{{0xA1, 132}, {0xA2, 140}, {0xA3, 49}, {0xA4, 37}}));
  ASSERT_EQ(g_reports.size(), 4u);
  for (const auto& r : g_reports) EXPECT_EQ(r[1], 0);  // one sequence
  float d = 0, bg = -1;
  std::memcpy(&d, g_reports[0].data() + 20, 4);
  std::memcpy(&bg, g_reports[1].data() + 20, 4);
  EXPECT_FLOAT_EQ(d, raw_distance);
  EXPECT_NEAR(d, 42.5, 0.1);
  EXPECT_FLOAT_EQ(bg, background);
  EXPECT_EQ(g_reports[0][131], 0);  // no state subscribers
  // The channel's frequency in hundredths at 54.
  EXPECT_GT(frequency, 0.0f);
  EXPECT_EQ(g_reports[0][54] | (g_reports[0][55] << 8), uint16_t(frequency * 100));
  EXPECT_EQ(table_status, KAVREN_OK);
  ASSERT_EQ(length, 41u);
  float second = 0;
  std::memcpy(&second, table.data() + 1 + 4, 4);
  EXPECT_FLOAT_EQ(second, 965.6f);  // the built-in table
}

// A calibration the host sets while a scan's reports go out (here from its
// callback of the scan's A1) starts the detector afresh, with the scale m
// of the new record, and that scan's A2 still carries the scan's own
// record, with the built-in calibration's m.
HeskerService* g_calibrated = nullptr;
uint32_t g_calibration_status = 1;
void CalibrateOnA1(void*, kavren_service_entry*, const void* packet, uint64_t length, const void*, uint64_t,
                   uint32_t) {
  const uint8_t* p = static_cast<const uint8_t*>(packet) + sizeof(kavren_packet_header);
  if (length <= sizeof(kavren_packet_header) || p[0] != 0xA1 || g_calibration_status != 1) return;
  std::vector<uint8_t> report = CalibrationReport();
  g_calibration_status = g_calibrated->setReport(report.data(), report.size());
}

TEST_F(ProxRunLoopTest, AScansRecordStaysItsOwnWhileACalibrationArrives) {
  float m_after = 0;
  g_calibration_status = 1;
  Run([&](HeskerService& s) {
    g_calibrated = &s;
    static int context, key;
    KAVREN_service_register_data_callback(&rows_[0], &CalibrateOnA1, &context, &key);
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 0, 42.5));
    EXPECT_EQ(Set(s, 0x51, 0x06), KAVREN_OK);
    EXPECT_EQ(Set(s, 0x50, 2), KAVREN_OK);
    NBRK_scheduler_pause(75000);  // scans at 0 (not processed) and 50 ms
    m_after = s.detector().m;
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(g_calibration_status, KAVREN_OK);
  float built_in_m = 0, base = 0, calibrated_m = 0;
  HeskerDetectorScale(HeskerBuiltInCalibration(0, 0), &built_in_m, &base);
  HeskerCalibrationValues calibrated = HeskerBuiltInCalibration(0, 0);
  calibrated.r1 = 0.5f;
  HeskerDetectorScale(calibrated, &calibrated_m, &base);
  EXPECT_FLOAT_EQ(m_after, calibrated_m);
  ASSERT_EQ(g_reports.size(), 2u);
  ASSERT_EQ(g_reports[1][0], 0xA2);
  float m = 0;
  std::memcpy(&m, g_reports[1].data() + 136, 4);
  EXPECT_FLOAT_EQ(m, built_in_m);
  EXPECT_NE(m, calibrated_m);
}

}  // namespace

namespace {

// PKT asked by the host: the first processed scan's X0 as key 24; 0xA1
// bit 0 on the next scan: the increment of key 20 after its reports and,
// at the scheduling, S (X0 m in PKT) as key 26.
TEST_F(ProxRunLoopTest, PlatformCountersReachTheProvider) {
  std::vector<std::pair<int, int64_t>> entries;  // key, value
  uint32_t used_before_flush = 0;
  float m = 0, x0 = 0;
  Run([&](HeskerService& s) {
    static AggregateCounterExtension counters(nullptr);
    counters = AggregateCounterExtension(&s);
    s.addProvider(&counters);
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 2000, 42.5));
    EXPECT_EQ(Set(s, 0x50, 7), KAVREN_OK);
    NBRK_scheduler_pause(25000);  // the first scan (not processed) and the second
    x0 = s.scanValues().X0;       // 2000 with the fine-tune compensation
    EXPECT_EQ(Set(s, 0xA1, 1), KAVREN_OK);
    NBRK_scheduler_pause(16667);
    m = s.detector().m;
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
    for (uint32_t i = 0; i < AggregateCounterExtension::kCapacity; ++i) {
      const uint8_t* e = counters.entry(i);
      if (e[0] != KAVREN_AGGREGATE_MARKER) continue;
      int32_t v = 0;
      std::memcpy(&v, e + 3, 4);
      entries.emplace_back(e[2], v);
    }
    used_before_flush = counters.used();
  });
  ASSERT_FALSE(stopped()) << StopText();
  // Held by the extension until the host enables it, in the order sent.
  EXPECT_EQ(used_before_flush, 3u);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, 24);
  EXPECT_GT(x0, 1500);
  EXPECT_NEAR(entries[0].second / 65536.0, x0, 0.01);
  EXPECT_EQ(entries[1], (std::pair<int, int64_t>{20, 1}));
  EXPECT_EQ(entries[2].first, 26);
  EXPECT_NEAR(entries[2].second / 65536.0, x0 * m, 0.01);
}


// The fine-tune compensation (0x54, on by default) divides the scaled
// values by (f - f0) x 0.0207 + 1, f the part's fine-tuning value after its
// tuning and f0 its base + minimum (the built-in record has no reference):
// a target's X0 with it and without it.
TEST_F(ProxRunLoopTest, TheFineTuneCompensationScalesTheValues) {
  float x0_on = 0, x0_off = 0;
  uint8_t fine_tune = 0, f0 = 0;
  Run([&](HeskerService& s) {
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 2000, 42.5));
    EXPECT_EQ(Set(s, 0x50, 7), KAVREN_OK);
    NBRK_scheduler_pause(25000);  // the first scan (not processed) and the second
    x0_on = s.scanValues().X0;
    fine_tune = s.transceiver().fineTune;
    f0 = uint8_t(s.transceiver().calibration[40] + s.transceiver().fineTuneMinimum());
    EXPECT_EQ(Set(s, 0x54, 0), KAVREN_OK);
    NBRK_scheduler_pause(16667);
    x0_off = s.scanValues().X0;
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_NE(fine_tune, f0);
  EXPECT_NEAR(x0_off, 2000, 0.01);
  EXPECT_NEAR(x0_off / x0_on, (float(fine_tune) - float(f0)) * 0.0207f + 1, 1e-5);
}

// With a host calibration whose P4 reference (block 132) is 50, a scan of
// P4 x 1000 near 75 pushes distribution 27 at P4 x 1000 / 50 x 100 - 100,
// near 50.
TEST_F(ProxRunLoopTest, TheDistributionOfPFourAgainstTheCalibration) {
  std::vector<int64_t> pushed;
  float p4 = 0;
  std::vector<uint8_t> block = CalibrationReport();
  const float reference = 50;
  std::memcpy(block.data() + 1 + 132, &reference, 4);
  SealCalibration(block);
  Run([&](HeskerService& s) {
    static AggregateCounterExtension counters(nullptr);
    counters = AggregateCounterExtension(&s);
    s.addProvider(&counters);
    EXPECT_EQ(s.setReport(block.data(), block.size()), KAVREN_OK);
    const HeskerTransceiver& d = s.transceiver();
    Vl62l0Model::Scan scan = Target(d, 2000, 42.5);
    scan.w[4] = uint32_t(75.0 / 1000 * d.channelFactor[d.channel & 3] * 6 * 2048 * 100 + 0.5);
    chip_.scans.clear();
    chip_.scans.push_back(scan);
    EXPECT_EQ(Set(s, 0x50, 7), KAVREN_OK);
    NBRK_scheduler_pause(25000);  // the first scan (not processed) and the second
    p4 = s.scanValues().P4x1000;
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
    for (uint32_t i = 0; i < AggregateCounterExtension::kCapacity; ++i) {
      const uint8_t* e = counters.entry(i);
      if (e[0] != KAVREN_AGGREGATE_MARKER || e[2] != 27) continue;
      int32_t v = 0;
      std::memcpy(&v, e + 3, 4);
      pushed.push_back(v);
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_FALSE(pushed.empty());
  EXPECT_NEAR(p4, 75, 0.5);
  EXPECT_NEAR(pushed[0] / 65536.0, p4 / 50 * 100 - 100, 0.01);
}


// In ACT a strong near target (X0 3000 at 10 mm over a background of 100)
// begins the presence hold; it then stays, at X0 `x0` and `distance`,
// under the hold limit, until the hold runs out. The keys of the
// platform counters the provider took.
class ProxHoldTest : public ProxRunLoopTest {
 public:
  std::vector<int> RunOut(double x0, double distance) {
    std::vector<int> keys;
    Run([&](HeskerService& s) {
      static AggregateCounterExtension counters(nullptr);
      counters = AggregateCounterExtension(&s);
      s.addProvider(&counters);
      const HeskerTransceiver& d = s.transceiver();
      chip_.scans.clear();
      for (int i = 0; i < 4; ++i) chip_.scans.push_back(Target(d, 100, 200));
      for (int i = 0; i < 3; ++i) chip_.scans.push_back(Target(d, 3000, 10));
      chip_.scans.push_back(Target(d, x0, distance));
      EXPECT_EQ(Set(s, 0x50, 3), KAVREN_OK);
      NBRK_scheduler_pause(15000000);
      EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
      NBRK_scheduler_pause(20000);
      for (uint32_t i = 0; i < AggregateCounterExtension::kCapacity; ++i) {
        const uint8_t* e = counters.entry(i);
        if (e[0] == KAVREN_AGGREGATE_MARKER) keys.push_back(e[2]);
      }
    });
    return keys;
  }
};

// Near and weak (W at its floor of 3): the history stays recent, and the
// run-out (after key 25, ACT to TRIGGRD) is key 21.
TEST_F(ProxHoldTest, ARunOutWithARecentHistoryIsKeyTwentyOne) {
  const std::vector<int> keys = RunOut(150, 10);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(keys, (std::vector<int>{25, 21}));
}

// Far, where the signal table holds W at 88, and nearer the hold limit, so
// that the timer runs out only after six slots of one second: the history
// is old then, key 22.
TEST_F(ProxHoldTest, ARunOutWithAnOldHistoryIsKeyTwentyTwo) {
  const std::vector<int> keys = RunOut(183, 100);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(keys, (std::vector<int>{25, 22}));
}

}  // namespace

namespace {

// ACT on a scene of strong background (X1 32000 over X0 1000 at averaging
// 8, still a quarter at averaging 1: the ratio flag; high signal): the
// capture enters the second tracking state, and the service switches
// adaptive scanning on (averaging 1: register 29 = 10) while 0x48 is on.
// Two seconds later the platform counters the provider took.
class ProxAdaptiveTest : public ProxRunLoopTest {
 public:
  void RunScene(uint8_t setting, double x0 = 1000, double x1 = 32000) {
    Run([&](HeskerService& s) {
      const HeskerTransceiver& d = s.transceiver();
      const double f = d.channelFactor[d.channel & 3];
      Vl62l0Model::Scan scan = Vl62l0Model::Target(f, x0, 42.5);
      scan.w[2] = uint32_t(x1 / 1000 * 10 * f * 4 * 256 * 100 + 0.5);
      chip_.scans.clear();
      chip_.scans.push_back(scan);
      EXPECT_EQ(Set(s, 0x48, setting), KAVREN_OK);
      EXPECT_EQ(Set(s, 0x50, 3), KAVREN_OK);
      static AggregateCounterExtension counters(nullptr);
      counters = AggregateCounterExtension(&s);
      s.addProvider(&counters);
      NBRK_scheduler_pause(120000);
      adaptive_ = s.adaptiveState();
      second_state_ = s.detector().adaptive;
      capturing_ = s.detector().capturing();
      averaging_ = WritesTo(29);
      NBRK_scheduler_pause(2000000);
      EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
      NBRK_scheduler_pause(20000);
      for (uint32_t i = 0; i < AggregateCounterExtension::kCapacity; ++i) {
        const uint8_t* e = counters.entry(i);
        if (e[0] != KAVREN_AGGREGATE_MARKER) continue;
        int32_t v = 0;
        std::memcpy(&v, e + 3, 4);
        keys_.emplace_back(e[2], v);
      }
    });
    ASSERT_FALSE(stopped()) << StopText();
  }
  bool adaptive_ = false, second_state_ = false, capturing_ = false;
  std::vector<std::vector<uint8_t>> averaging_;
  std::vector<std::pair<int, int32_t>> keys_;  // the platform counters taken
};

TEST_F(ProxAdaptiveTest, OnWhileTheSettingIsOn) {
  RunScene(1);
  EXPECT_TRUE(second_state_);
  EXPECT_TRUE(capturing_);
  EXPECT_TRUE(adaptive_);
  ASSERT_FALSE(averaging_.empty());
  EXPECT_EQ(averaging_.back(), (std::vector<uint8_t>{10}));
}

// A weaker background (X1 1500 over X0 100, N near 9): the capture waits
// for adaptive scanning once (key 23), then its samples settle the second
// estimator and its end pushes their count under key 29.
TEST_F(ProxAdaptiveTest, ACaptureInTheSecondStateEndsWithKeyTwentyNine) {
  RunScene(1, 100, 1500);
  ASSERT_EQ(keys_.size(), 2u);
  EXPECT_EQ(keys_[0], (std::pair<int, int32_t>{23, 1}));
  EXPECT_EQ(keys_[1].first, 29);
  EXPECT_EQ(keys_[1].second % 65536, 0);
  EXPECT_GT(keys_[1].second / 65536, 1);
}

TEST_F(ProxAdaptiveTest, OffWithTheSetting) {
  RunScene(0);
  EXPECT_TRUE(second_state_);  // the capture waits for adaptive scanning
  EXPECT_FALSE(adaptive_);
  // Each scan of the wait counts under key 23.
  ASSERT_EQ(keys_.size(), 1u);
  EXPECT_EQ(keys_[0].first, 23);
  EXPECT_GT(keys_[0].second, 1);
  for (const auto& w : averaging_) EXPECT_NE(w, (std::vector<uint8_t>{10}));
}

}  // namespace

namespace {

// MON with a face-sensor session (period 100 ms; scans owed every 50 ms):
// no scan outside its windows, a 30 ms window gets its scan inside it, and
// the session's end gives the service its own schedule back.
TEST_F(ProxRunLoopTest, ScansStayInsideTheFaceSensorsWindows) {
  std::vector<uint64_t> starts;
  uint64_t window_open = 0, window_end = 0;
  uint32_t before_window = 0, after_window = 0;
  Run([&](HeskerService& s) {
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 0, 0));
    EXPECT_EQ(Set(s, 0x50, 2), KAVREN_OK);
    NBRK_scheduler_pause(120000);  // scanning on its own
    const uint64_t now = NBRK_timebase_get_time();
    s.coex().sessionEvent(true, 0, now, 100000, now);
    NBRK_scheduler_pause(60000);
    before_window = s.scanCount();
    NBRK_scheduler_pause(60000);
    EXPECT_EQ(s.scanCount(), before_window);  // no window, no scans
    window_open = NBRK_timebase_get_time();
    window_end = window_open + 30000;
    s.coex().windowEvent(true, window_open, 30000, window_open);
    NBRK_scheduler_pause(30000);
    s.coex().windowEvent(false, window_end, 0, NBRK_timebase_get_time());
    after_window = s.scanCount();
    starts.push_back(s.scanStart());
    uint8_t snap[36] = {};
    uint64_t length = sizeof snap;
    EXPECT_EQ(s.getReport(0x61, snap, &length), KAVREN_OK);
    EXPECT_EQ(length, 36u);
    EXPECT_EQ(snap[1], 1);  // session on
    const uint64_t off = NBRK_timebase_get_time();
    s.coex().sessionEvent(false, 0, off, 0, off);
    NBRK_scheduler_pause(60000);
    EXPECT_GT(s.scanCount(), after_window);  // its own schedule again
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_GE(after_window, before_window + 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_GE(starts[0], window_open);
  EXPECT_LT(starts[0], window_end);
}

}  // namespace

namespace {

// The dummy face sensor at 10 Hz with half its period open: MON scans only
// inside its 50 ms windows; disabled, the session ends at the next close
// and the service scans on its own again.
TEST_F(ProxRunLoopTest, TheDummyFaceSensorsWindows) {
  bool session_on = false, session_after = true;
  uint32_t inside = 0, outside = 0;
  Run([&](HeskerService& s) {
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 0, 0));
    EXPECT_EQ(Set(s, 0x50, 2), KAVREN_OK);
    NBRK_scheduler_pause(60000);
    const uint8_t on[5] = {0x60, 1, 0, 10, 50};
    EXPECT_EQ(s.setReport(on, 5), KAVREN_OK);
    // Scan starts sampled every millisecond for 400 ms, against the window.
    uint64_t last = s.scanStart();
    for (int i = 0; i < 400; ++i) {
      NBRK_scheduler_pause(1000);
      if (s.scanStart() != last && s.scanStart() != 0) {
        last = s.scanStart();
        const HeskerCoexWindow w = s.coex().window();
        (w.open && last >= w.openTime && last < w.expectedEnd) ? ++inside : ++outside;
      }
    }
    session_on = s.coex().sessionOn();
    const uint8_t off[5] = {0x60, 0, 0, 10, 50};
    EXPECT_EQ(s.setReport(off, 5), KAVREN_OK);
    NBRK_scheduler_pause(150000);
    session_after = s.coex().sessionOn();
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(session_on);
  EXPECT_FALSE(session_after);
  EXPECT_GE(inside, 4u);  // one a window, the windows 100 ms apart
  EXPECT_EQ(outside, 0u);
}

}  // namespace

namespace {

// A power-up whose self-test fails when scanning comes back after mode 0
// is kept as a self-test failure (status bit 1), not as a missing part.
TEST_F(ProxRunLoopTest, APowerUpWhoseSelfTestFailsSetsTheSelfTestFlag) {
  uint16_t flags = 0;
  Run([&](HeskerService& s) {
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
    chip_.self_test_fails = true;
    EXPECT_EQ(Set(s, 0x50, 2), KAVREN_OK);
    NBRK_scheduler_pause(20000);
    flags = s.statusFlags();
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(flags & 0x3, 0x2);
}

// A power-down the part does not answer (every transfer refused) sets the
// flag of a part not found (0x01), not the power-down's own (0x80).
TEST_F(ProxRunLoopTest, APowerDownThePartDoesNotAnswerSetsNotFound) {
  uint16_t flags = 0;
  Run([&](HeskerService& s) {
    EXPECT_EQ(Set(s, 0x50, 2), KAVREN_OK);
    NBRK_scheduler_pause(60000);
    chip_.nack = true;
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(40000);
    flags = s.statusFlags();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(flags & 0x81, 0x01);
}

// Element-selection mode 1 set again starts the automatic selection over:
// its middle step (11) at full scale, kept for the next scan.
TEST_F(ProxRunLoopTest, SelectingTheAutomaticModeAgainRestartsIt) {
  uint32_t moved = 0, step = 0;
  float scale = 0;
  bool fresh = false;
  for (int e = 0; e < 8; ++e) {
    chip_.element_level[e][0] = uint8_t(10 * e + 10);
    chip_.element_level[e][1] = uint8_t(e + 1);
  }
  Run([&](HeskerService& s) {
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 5000, 20));
    EXPECT_EQ(Set(s, 0x50, 2), KAVREN_OK);
    NBRK_scheduler_pause(260000);
    moved = s.selection().step;
    const uint8_t again[3] = {0x41, 1, 0};
    EXPECT_EQ(s.setReport(again, 3), KAVREN_OK);
    step = s.selection().step;
    scale = s.selection().scale;
    fresh = s.selection().fresh;
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_NE(moved, 11u);
  EXPECT_EQ(step, 11u);
  EXPECT_EQ(scale, 1.0f);
  EXPECT_TRUE(fresh);
}

}  // namespace

namespace {

uint32_t StatusOf(const std::vector<uint8_t>& report) {
  uint32_t v = 0;
  std::memcpy(&v, report.data() + 4, 4);
  return v;
}

// MON with 0xA0 on every scan: the status word's bits 16-22 follow the
// settings (16 adaptive 0x48, 17 fine tuning 0x45, 18 compensation 0x54,
// 19 detector options 0xA0 non-zero, 20 ECE allowed 0x40, 21 trim 0x4C,
// 22 the low byte of 0x4F), all but the last on at start; bits 0-7 the mode.
TEST_F(ProxRunLoopTest, TheStatusWordCarriesTheSettingFlags) {
  struct Step {
    const char* what;
    std::vector<uint8_t> set;
    uint32_t flags;
  };
  const Step steps[] = {
      {"at start", {}, 0x3F},
      {"adaptive off", {0x48, 0}, 0x3E},
      {"fine tuning off", {0x45, 0}, 0x3C},
      {"compensation off", {0x54, 0}, 0x38},
      {"no detector options", {0xA0, 0}, 0x30},
      {"ECE not allowed", {0x40, 0}, 0x20},
      {"trim off", {0x4C, 0}, 0x00},
      {"the gain's low byte", {0x4F, 1, 0}, 0x40},
      {"the gain's high byte only", {0x4F, 0, 1}, 0x00},
  };
  std::vector<uint32_t> status;
  Run([&](HeskerService& s) {
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 0, 42.5));
    EXPECT_EQ(Set(s, 0x52, 1), KAVREN_OK);
    EXPECT_EQ(Set(s, 0x50, 2), KAVREN_OK);
    NBRK_scheduler_pause(25000);  // the first scan, not processed
    for (const Step& c : steps) {
      if (!c.set.empty()) {
        EXPECT_EQ(s.setReport(c.set.data(), c.set.size()), KAVREN_OK) << c.what;
      }
      g_reports.clear();
      NBRK_scheduler_pause(50000);  // one scan
      status.push_back(g_reports.empty() ? 0xFFFFFFFF : StatusOf(g_reports.back()));
    }
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(status.size(), std::size(steps));
  for (size_t i = 0; i < status.size(); ++i) {
    EXPECT_EQ((status[i] >> 16) & 0xFF, steps[i].flags) << steps[i].what;
    EXPECT_EQ(status[i] & 0xFF, 2u) << steps[i].what;
  }
}

// LOW (a scan every 333 ms) with only 0xA1 asked for: the periodic fine
// tuning 5 s after the start-up's shows as status bit 24 in the next 0xA1
// only; the event is cleared once reported, though no 0xA0 is sent. With
// the trim on, its 10-s run shows as bit 25 in one 0xA1.
TEST_F(ProxRunLoopTest, AnEventIsReportedOnceWithoutTheStateReport) {
  std::vector<uint32_t> status;
  Run([&](HeskerService& s) {
    chip_.scans.clear();
    chip_.scans.push_back(Target(s.transceiver(), 0, 42.5));
    EXPECT_EQ(Set(s, 0x51, 0x02), KAVREN_OK);
    EXPECT_EQ(Set(s, 0x4C, 0), KAVREN_OK);  // no trim events
    EXPECT_EQ(Set(s, 0x50, 6), KAVREN_OK);
    NBRK_scheduler_pause(6500000);
    for (const auto& r : g_reports) {
      if (r[0] == 0xA1) {
        EXPECT_EQ(StatusOf(r) & (1u << 25), 0u);  // no trim
      }
    }
    EXPECT_EQ(Set(s, 0x4C, 1), KAVREN_OK);
    NBRK_scheduler_pause(4500000);  // the trim's 10 s from the start-up
    EXPECT_EQ(Set(s, 0x50, 0), KAVREN_OK);
    NBRK_scheduler_pause(20000);
    for (const auto& r : g_reports) {
      if (r[0] == 0xA1) status.push_back(StatusOf(r));
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_GE(status.size(), 15u);
  uint32_t with_event = 0;
  size_t first = status.size();
  for (size_t i = 0; i < status.size(); ++i) {
    if (status[i] & (1u << 24)) {
      ++with_event;
      if (first == status.size()) first = i;
    }
  }
  EXPECT_EQ(with_event, 2u);             // at 5 s and 10 s
  EXPECT_LT(first + 1, status.size());  // scans after it carry no event
  uint32_t with_trim = 0;
  for (uint32_t v : status) with_trim += (v & (1u << 25)) ? 1 : 0;
  EXPECT_EQ(with_trim, 1u);
}

}  // namespace
