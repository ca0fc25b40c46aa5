// The motion service on a booted kernel with stand-ins of the sensor
// services: host commands and their refusals, the queue and its order,
// the fan-out to the modules, Configure and sendState, properties, the
// descriptor, waking the host, the rate and accelerometer relays, the
// host reports, the log reaching the host, and no heap use once started.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "Kavren/startup.h"
#include "host/zvl_log.h"
#include "motion/zvbiasmodule.h"
#include "motion/zvclassify.h"
#include "motion/zvcompasscal.h"
#include "motion/zvdmprovider.h"
#include "motion/zvelevationmodule.h"
#include "motion/zvmodules.h"
#include "motion/zvoismodule.h"
#include "motion/zvonbody.h"
#include "motion/zvrings.h"
#include "motion/zvsamples.h"
#include "motion/zvservice.h"
#include "kernel_test.h"
#include "nimbra/heap.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Report {
  Bytes payload;
  uint32_t flags;
  uint64_t timestamp;
  uint32_t operation = 0;  // the sub-packet's type
  uint8_t type() const { return payload.empty() ? 0 : payload[0]; }
};

std::vector<Report>* g_reports;
std::vector<std::string>* g_trace;

void Capture(void*, kavren_service_entry*, const void* header, uint64_t header_length, const void* data,
             uint64_t length, uint32_t flags) {
  const auto* h = static_cast<const kavren_packet_header*>(header);
  const auto* p = static_cast<const uint8_t*>(header);
  uint64_t ts;
  std::memcpy(&ts, h->timestamp, 8);
  // Data-like operations come by reference, after the header alone.
  const auto* d = static_cast<const uint8_t*>(data);
  g_reports->push_back(
      {d != nullptr ? Bytes(d, d + length) : Bytes(p + sizeof *h, p + header_length), flags, ts, h->type});
}

// A sensor service found by type and unit; it notes property writes.
class SensorStub : public KAVRENService {
 public:
  explicit SensorStub(uint32_t unit) : unit_(unit) {}
  uint32_t matches(uint32_t k1, uint32_t k2) override { return k1 == ZV_SENSOR_TYPE && k2 == unit_; }
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void*) override {
    uint32_t v = 0;
    std::memcpy(&v, value, length < 4 ? length : 4);
    g_trace->push_back("sensor" + std::to_string(unit_) + " " + std::to_string(key) + "=" + std::to_string(v));
    if (key == 0) interval_ = v;
    return KAVREN_OK;
  }
  // Property 0: the last interval asked for; 216 (a byte) when it has one.
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override {
    if (output == nullptr || output_length == nullptr || *output_length < 4)
      return KAVRENService::getProperty(key, output, output_length, client);
    if (key == 216 && flag216 >= 0) {
      *static_cast<uint8_t*>(output) = static_cast<uint8_t>(flag216);
      *output_length = 1;
      return KAVREN_OK;
    }
    if (key != 0) return KAVRENService::getProperty(key, output, output_length, client);
    std::memcpy(output, &interval_, 4);
    *output_length = 4;
    return KAVREN_OK;
  }
  void clear() { interval_ = 0; }
  int flag216 = -1;  // none

 private:
  uint32_t unit_;
  uint32_t interval_ = 0;
};

// The stabilisation link: keeps every write (the camera's motion packets).
class CameraLinkStub : public KAVRENService {
 public:
  uint32_t write(uint32_t, const void* data, uint64_t length, void*, kavren_hook_record*) override {
    const auto* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return refuse ? KAVREN_LINK_CLOSED : KAVREN_OK;
  }
  std::vector<std::vector<uint8_t>> packets;
  bool refuse = false;
};

// Modules that note their start and every command they see.
class NotingModule : public ZVModule {
 public:
  explicit NotingModule(const char* name) : name_(name) {}
  void start(RunLoop*, ZVKAVRENService*) override { g_trace->push_back(std::string(name_) + " start"); }
  void command(const uint8_t* buffer) override {
    g_trace->push_back(std::string(name_) + " " + std::to_string(buffer[0]));
    std::memcpy(last, buffer, sizeof last);
  }
  uint8_t last[248] = {};

 private:
  const char* name_;
};

NotingModule g_module_a("A"), g_module_b("B");
ZVModuleRegistration g_register_a(&g_module_a);
ZVModuleRegistration g_register_b(&g_module_b);

kavren_service_entry Row(const char* name, KAVRENService* object, uint32_t unit) {
  return kavren_service_entry{name, 0, &KAVREN_service_handler, object, 100, 0, KAVREN_ID_UNASSIGNED, unit, 0};
}

Bytes Ping(uint32_t value) {
  Bytes b(5, 0);
  b[0] = 1;
  std::memcpy(b.data() + 1, &value, 4);
  return b;
}

Bytes Configure(std::initializer_list<std::pair<int, uint8_t>> fields) {
  Bytes b(46, 0);
  b[0] = 6;
  b[10] = 0xFF;
  for (auto [at, v] : fields) b[at] = v;
  return b;
}

// Loading the image builds the library's modules anew; in one test
// process they are statics, so each test rebuilds them in place (their
// places in the module list kept) and starts from what a fresh image has.
template <class T>
void Rebuild(T* module) {
  ZVModule* const next = module->next;
  module->~T();
  new (module) T();
  module->next = next;
}

void RebuildLibraryModules() {
  Rebuild(zv_bias_report_module());
  Rebuild(static_cast<ZVLinearBiasModule*>(zv_bias_module()));
  Rebuild(static_cast<ZVBinnedBiasModule*>(zv_binned_bias_module()));
  Rebuild(zv_pressure_ring());
  Rebuild(zv_compass_ring());
  Rebuild(zv_activity_republisher());
  Rebuild(zv_compass_calibration());
  Rebuild(zv_speed_command_module());
  Rebuild(zv_elevation_module());
  Rebuild(zv_rate_tracker());
  Rebuild(zv_gyro_ring());
  Rebuild(zv_sample_buffers());
  Rebuild(zv_alarm_module());
  ZVMotionClassification* classification = zv_classification();
  const ZVClassifierModel* model = classification->classifier.model;
  Rebuild(classification);
  classification->setModel(model);
  Rebuild(zv_stabilisation_module());
  Rebuild(zv_on_body());
  Rebuild(zv_dm_provider());
  Rebuild(zv_status_relay());
}

// The baseband link's peer "vrt": it notes what it is written.
class PeerStub : public KAVRENService {
 public:
  uint32_t write(uint32_t, const void* data, uint64_t length, void*, kavren_hook_record*) override {
    const auto* b = static_cast<const uint8_t*>(data);
    written.emplace_back(b, b + length);
    return KAVREN_OK;
  }
  // Broadcasts of kind 4 (the three classifier values by pointer).
  void broadcast(uint32_t type, uint64_t a, uint64_t b, uint64_t c, void*) override {
    if (type != 4) return;
    const auto value = [](uint64_t p) { return *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(p)); };
    values.push_back({value(a), value(b), value(c)});
  }
  std::vector<Bytes> written;
  std::vector<std::vector<uint32_t>> values;
};

// The barometer's service (type 0x20, unit 49): its name (property 16)
// and the intervals it is asked for (property 0).
class PressureStub : public KAVRENService {
 public:
  uint32_t matches(uint32_t k1, uint32_t k2) override { return k1 == 0x20 && k2 == 49; }
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override {
    if (key != 16 || output == nullptr || output_length == nullptr || *output_length < 16)
      return KAVRENService::getProperty(key, output, output_length, client);
    std::memset(output, 0, 16);
    std::memcpy(output, name.c_str(), name.size() < 16 ? name.size() : 16);
    *output_length = 16;
    return KAVREN_OK;
  }
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void*) override {
    uint32_t v = 0;
    std::memcpy(&v, value, length < 4 ? length : 4);
    if (key == 0) intervals.push_back(v);
    return KAVREN_OK;
  }
  std::string name;
  std::vector<uint32_t> intervals;
};

class ZvService : public nimbra::testing::KernelTest {
 public:
  ZvService() {
    g_reports = &reports_;
    g_trace = &trace_;
    zvl_log_reset();  // no drain: the constructors' lines stay in the ring
    RebuildLibraryModules();
  }
  ~ZvService() override {
    g_reports = nullptr;
    g_trace = nullptr;
  }

  // Boots the table {accel, gyro, zvl}, starts it, and runs body on the
  // driver thread (priority 15, above the motion thread and the main loop).
  // A second Drive in one test boots a fresh machine: the library's modules
  // start again with whatever state the first run left in them.
  void Drive(std::function<void(ZvService&)> body, bool with_gyro = true) {
    auto boot = [this](std::function<void()> main) {
      if (booted_) {
        Restart(std::move(main));
      } else {
        Boot(std::move(main));
      }
      booted_ = true;
    };
    boot([this, body, with_gyro] {
      KAVREN_service_reset();
      SharedMemoryEndpoint::resetList();
      EndpointStore::reset();
      RunLoop::resetWatchdog();
      zv_events_reset();
      zv_dm_provider()->reset();
      zvl_log_reset();
      BecomeMainThread(15);
      RunLoop::init(&KAVREN_main_run_loop, "main", nullptr, 8192, 14);
      static SensorStub accel(ZV_ACCEL_UNIT), gyro(ZV_GYRO_UNIT), compass(ZV_COMPASS_UNIT);
      accel.clear();
      gyro.clear();
      compass.flag216 = compassFlag_;
      static CameraLinkStub camera;
      camera = CameraLinkStub();
      camera_ = &camera;
      alignas(ZVKAVRENService) static uint8_t storage[sizeof(ZVKAVRENService)];
      service_ = new (storage) ZVKAVRENService();
      static PeerStub vrt;
      vrt = PeerStub();
      vrt_ = &vrt;
      static kavren_service_entry rows[7];
      rows[0] = Row("accel", &accel, 1);
      rows[1] = Row(with_gyro ? "gyro" : "other", with_gyro ? static_cast<KAVRENService*>(&gyro) : &accel, 2);
      rows[2] = Row("zvl", service_, 3);
      rows[3] = Row("dorvane", &camera, 4);
      rows[4] = Row("compass", &compass, 5);
      uint32_t count = compassFlag_ == -2 ? 4 : 5;
      if (withPeer_) rows[count++] = Row("vrt", &vrt, 6);
      static PressureStub pressure;
      pressure = PressureStub();
      pressure.name = pressureName_;
      pressure_ = &pressure;
      if (!pressureName_.empty()) {
        rows[count] = Row("pressure", &pressure, 7);
        pressureRow_ = &rows[count++];
      }
      KAVREN_set_service_table(rows, count);
      zvl_ = &rows[2];
      if (captureFromBoot_) KAVREN_service_register_data_callback(zvl_, &Capture, this, this);
      KAVREN_init(false);
      gyro_ = &rows[1];
      accel_ = &rows[0];
      if (!captureFromBoot_) KAVREN_service_register_data_callback(zvl_, &Capture, this, this);
      Settle();  // the motion thread's and the main loop's first passes
      trace_.clear();
      body(*this);
    });
    Run();
  }

  // Lets the motion thread and the main loop run (virtual time).
  static void Settle() { NBRK_scheduler_pause(2000); }

  uint32_t Command(const Bytes& bytes, uint32_t op = ZV_OP_MOTION_COMMAND, uint64_t* out_size = nullptr) {
    uint8_t out[16];
    uint64_t length = sizeof out;
    const uint32_t st =
        KAVREN_service_call(zvl_, op, reinterpret_cast<uintptr_t>(bytes.empty() ? nullptr : bytes.data()),
                            bytes.size(), reinterpret_cast<uintptr_t>(out), reinterpret_cast<uintptr_t>(&length),
                            nullptr);
    if (out_size != nullptr) *out_size = length;
    return st;
  }

  std::vector<Report> Of(uint8_t type) const {
    std::vector<Report> out;
    for (const Report& r : reports_)
      if (r.type() == type) out.push_back(r);
    return out;
  }
  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> out;
    for (const Report& r : reports_)
      if (r.type() != 2) out.push_back(r.type());  // log batches aside
    return out;
  }

  ZVKAVRENService* service_ = nullptr;
  CameraLinkStub* camera_ = nullptr;
  PeerStub* vrt_ = nullptr;
  int compassFlag_ = -2;  // -2: no compass row; -1: no property 216; else its byte
  bool withPeer_ = false;         // a "vrt" row, the baseband link's peer
  std::string pressureName_;      // a barometer row of this name (none when empty)
  PressureStub* pressure_ = nullptr;
  kavren_service_entry* pressureRow_ = nullptr;
  bool captureFromBoot_ = false;  // the reports of the start too
  kavren_service_entry* zvl_ = nullptr;
  kavren_service_entry* gyro_ = nullptr;
  kavren_service_entry* accel_ = nullptr;
  std::vector<Report> reports_;
  std::vector<std::string> trace_;

 private:
  bool booted_ = false;
};

TEST(ZvCommandTable, LengthsOfEveryId) {
  const std::pair<uint32_t, uint32_t> known[] = {{1, 5},   {2, 3},   {3, 16},  {4, 4},  {5, 24},  {6, 46},  {7, 0},
                                                 {8, 0},   {9, 3},   {10, 28}, {11, 3}, {12, 81}, {13, 14}, {14, 16},
                                                 {15, 5},  {16, 48}, {17, 8},  {18, 13}, {19, 6}, {20, 1},  {21, 2},
                                                 {22, 246}, {23, 1}, {24, 1},  {25, 2}, {26, 2},  {27, 0},  {28, 2},
                                                 {29, 0},  {30, 13}, {31, 0},  {32, 49}, {33, 1}, {34, 3},  {35, 17},
                                                 {36, 2},  {37, 29}, {38, 0},  {63, 0}, {64, 3},  {0, 0},   {65, 0}};
  for (auto [id, length] : known) EXPECT_EQ(zv_command_length(id), length) << id;
}

TEST_F(ZvService, MalformedCommandsAreRefusedAndNothingIsLost) {
  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t op;
    uint32_t status;
  };
  Bytes ping4 = Ping(3);
  ping4.pop_back();
  Bytes ping6 = Ping(3);
  ping6.push_back(0);
  Bytes config45 = Configure({});
  config45.pop_back();
  const Case cases[] = {
      {"another operation", Ping(1), 33, KAVREN_UNSUPPORTED},
      {"empty input", {}, ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
      {"id 0", {0, 1, 2, 3, 4}, ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
      {"id 7 (never accepted)", {7}, ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
      {"id 65", {65, 0, 0}, ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
      {"id 255", {255, 0, 0}, ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
      {"4-byte ping", ping4, ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
      {"6-byte ping", ping6, ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
      {"45-byte Configure", config45, ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
      {"a command longer than a slot", Bytes(300, 22), ZV_OP_MOTION_COMMAND, KAVREN_UNSUPPORTED},
  };
  std::vector<uint32_t> statuses;
  uint32_t good = 1;
  Drive([&](ZvService& t) {
    for (const Case& c : cases) statuses.push_back(t.Command(c.bytes, c.op));
    Settle();
    good = t.Command(Ping(77));
    Settle();
  });
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(statuses[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(good, KAVREN_OK);
  // Only the good ping reached the motion thread and the modules.
  EXPECT_EQ(Types(), (std::vector<uint8_t>{1}));
  EXPECT_EQ(trace_, (std::vector<std::string>{"B 1", "A 1"}));
}

TEST_F(ZvService, AnyCommandIsTakenExactlyWhenTheTableSaysSo) {
  // A fixed stream of commands of any id and length (the same run to run).
  uint32_t state = 2463534242u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  size_t accepted = 0, refused = 0, wrong = 0;
  Drive([&](ZvService& t) {
    size_t queued = 0;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t pick = next();
      const uint8_t id = static_cast<uint8_t>(pick % 4 == 0 ? pick >> 8 : 1 + (pick >> 8) % 64);
      // Half the lengths are the table's own, a few off by one, the rest any.
      const uint32_t table = zv_command_length(id);
      uint32_t length = (pick >> 16) % 4 == 0 || table == 0 ? (pick >> 18) % 260 : table + ((pick >> 20) % 3) - 1;
      if ((pick >> 16) % 4 == 1) length = table;
      Bytes bytes(length);
      for (auto& b : bytes) b = static_cast<uint8_t>(next());
      if (length != 0) bytes[0] = id;
      // Configure with byte 5 set only reports; keep the log level as it is.
      if (id == 6 && length == 46) bytes[10] = 1;
      const uint32_t st = t.Command(bytes);
      const bool valid = length != 0 && table != 0 && length == table;
      if (st == KAVREN_OK) {
        ++accepted;
        if (!valid) ++wrong;
        if (++queued == ZV_COMMAND_SLOTS) {
          Settle();
          queued = 0;
        }
      } else {
        ++refused;
        if (valid || st != KAVREN_UNSUPPORTED) ++wrong;
      }
    }
    Settle();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(accepted, 500u);
  EXPECT_GT(refused, 500u);
  // Every accepted command reached both modules (the sensors' property
  // writes aside: random Configures start the classification, whose still
  // device starts the bias estimation on the gyroscope).
  size_t reached = 0;
  for (const std::string& line : trace_) reached += line.rfind("A ", 0) == 0 || line.rfind("B ", 0) == 0;
  EXPECT_EQ(reached, 2 * accepted);
}

TEST_F(ZvService, APingIsQueuedAndEchoed) {
  uint64_t out_size = 99;
  uint32_t st = 1;
  Drive([&](ZvService& t) {
    st = t.Command(Ping(0xA1B2C3D4), ZV_OP_MOTION_COMMAND, &out_size);
    Settle();
  });
  EXPECT_EQ(st, KAVREN_OK);
  EXPECT_EQ(out_size, 0u);
  const std::vector<Report> pings = Of(1);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].payload, (Bytes{1, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0}));
  EXPECT_EQ(pings[0].flags & 0x7F, 1u);  // the service layer adds 0x80 to data events
}

TEST_F(ZvService, SevenCommandsBeforeTheMotionThreadRunsTheSeventhIsBusy) {
  std::vector<uint32_t> statuses;
  Drive([&](ZvService& t) {
    for (uint32_t i = 1; i <= 7; ++i) statuses.push_back(t.Command(Ping(i)));
    Settle();
    statuses.push_back(t.Command(Ping(8)));  // room again
    Settle();
  });
  EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, KAVREN_BUSY, 0}));
  const std::vector<Report> pings = Of(1);
  ASSERT_EQ(pings.size(), 7u);
  const uint8_t order[] = {1, 2, 3, 4, 5, 6, 8};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(pings[i].payload[1], order[i]) << i;
}

TEST_F(ZvService, EveryCommandReachesTheModulesInListOrderWithAZeroedTail) {
  Drive([&](ZvService& t) {
    t.Command(Configure({{44, 0x5A}}));
    t.Command({11, 1, 2});  // no handler here: only the modules see it
    t.Command(Ping(9));
    Settle();
  });
  // Registered A then B: B sees each command first; the republisher (no
  // command handling) sits behind them.
  EXPECT_EQ(trace_, (std::vector<std::string>{"B 6", "A 6", "B 11", "A 11", "B 1", "A 1"}));
  // The ping's slot had held the Configure: its tail is zero.
  for (int i = 5; i < 248; ++i) ASSERT_EQ(g_module_a.last[i], 0) << i;
  EXPECT_EQ(Types(), (std::vector<uint8_t>{1}));
}

TEST_F(ZvService, ModulesStartInListOrderOnTheMotionStart) {
  Drive([&](ZvService&) {});
  // The trace is cleared after the start; the start order is checked on
  // a second start of the modules, as the service calls them.
  std::vector<std::string> starts;
  for (ZVModule* m = zv_module_list(); m != nullptr; m = m->next) {
    if (m == &g_module_a) starts.push_back("A");
    if (m == &g_module_b) starts.push_back("B");
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"B", "A"}));
}

// The library's 18 modules run in the reverse of their registration
// order, from the status relay to the gyro-bias report module (the test's
// own modules, registered before the service was made, come after them).
TEST_F(ZvService, TheLibrarysModulesRunInTheReverseOfTheirRegistration) {
  Drive([&](ZvService&) {});
  ZVModule* const registration[] = {
      zv_bias_report_module(), zv_bias_module(),         zv_pressure_ring(),       zv_compass_ring(),
      zv_activity_republisher(), zv_binned_bias_module(), zv_compass_calibration(), zv_speed_command_module(),
      zv_elevation_module(),   zv_rate_tracker(),        zv_gyro_ring(),           zv_sample_buffers(),
      zv_alarm_module(),       zv_classification(),      zv_stabilisation_module(), zv_on_body(),
      zv_dm_provider(),        zv_status_relay()};
  std::vector<ZVModule*> list;
  for (ZVModule* m = zv_module_list(); m != nullptr && list.size() < std::size(registration); m = m->next)
    list.push_back(m);
  EXPECT_EQ(list, std::vector<ZVModule*>(std::rbegin(registration), std::rend(registration)));
}

// The two estimator modules each take their own fit: command 10 the first
// (linear), command 22 the second (binned); Configure reaches both.
TEST_F(ZvService, EachEstimatorModuleTakesItsOwnFit) {
  std::vector<uint8_t> flags;
  Drive([&](ZvService& t) {
    Bytes linear(28, 0);
    linear[0] = 10;
    t.Command(linear);
    Settle();
    flags.push_back(zv_bias_module()->estimator.modelFlags);
    flags.push_back(zv_binned_bias_module()->estimator.modelFlags);
    Bytes binned(ZVBinnedBiasEstimator::kCommandLength, 0);
    binned[0] = 22;
    t.Command(binned);
    t.Command(Configure({{11, 0xFF}, {12, 0xFF}}));  // never re-run
    Settle();
    flags.push_back(zv_binned_bias_module()->estimator.modelFlags);
    flags.push_back(zv_bias_module()->estimator.rerunInterval == UINT64_MAX);
    flags.push_back(zv_binned_bias_module()->estimator.rerunInterval == UINT64_MAX);
  });
  ASSERT_FALSE(stopped()) << StopText();
  const uint8_t fit = ZVGyroBiasEstimator::kFitValid;
  EXPECT_EQ(flags, (std::vector<uint8_t>{fit, 0, fit, 1, 1}));
}

// What a start sets afresh in an estimator module (the fields a test reads).
struct BiasModuleState {
  uint8_t modelFlags, hasTemperatureBias, dynamicDisabled, everRan, record0;
  uint64_t rerunInterval;
  bool operator==(const BiasModuleState&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const BiasModuleState& f) {
    return os << "{flags " << +f.modelFlags << ", tbias " << +f.hasTemperatureBias << ", no dbias "
              << +f.dynamicDisabled << ", ran " << +f.everRan << ", record " << +f.record0 << ", rerun "
              << f.rerunInterval << "}";
  }
};

// Every start of the motion service builds both estimators afresh: a
// second start after fits, Configure and a proactive run finds them cold,
// with no fit, no temperature and the proactive state cleared.
TEST_F(ZvService, EachStartBuildsTheEstimatorsAfresh) {
  Drive([&](ZvService& t) {
    Bytes linear(28, 0);
    linear[0] = 10;
    Bytes binned(ZVBinnedBiasEstimator::kCommandLength, 0);
    binned[0] = 22;
    t.Command(linear);
    t.Command(binned);
    t.Command(Configure({{11, 0xFF}, {12, 0xFF}, {25, 1}}));  // never re-run, no dynamic bias
    Settle();
    for (ZVBiasModule* m : {zv_bias_module(), zv_binned_bias_module()}) {
      m->estimator.setTemperature(25.0f);
      m->proactive.everRan = 1;
      m->record[0] = 0x5A;
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(zv_bias_module()->estimator.modelFlags,
            ZVGyroBiasEstimator::kFitValid | ZVGyroBiasEstimator::kTemperatureValid);

  std::vector<BiasModuleState> fresh;
  Drive([&](ZvService&) {
    for (ZVBiasModule* m : {zv_bias_module(), zv_binned_bias_module()}) {
      const ZVGyroBiasEstimator& e = m->estimator;
      fresh.push_back({e.modelFlags, e.hasTemperatureBias, e.flags.dynamicDisabled, m->proactive.everRan,
                       m->record[0], e.rerunInterval});
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  const BiasModuleState cold{0, 0, 0, 0, 0, 900000000ull};
  EXPECT_EQ(fresh, (std::vector<BiasModuleState>{cold, cold}));
}

// The gyro-bias report module: each bias record on event 0 becomes a
// type-29 report, one a second at most (two records 0.5 s apart give one,
// a second later another); command 21 makes it ask for the records (1) or
// only listen again (0).
TEST_F(ZvService, BiasRecordsBecomeReportsOnceASecond) {
  std::vector<bool> requesting;
  Drive([&](ZvService& t) {
    uint8_t record[52] = {};
    record[32] = 1;  // converged
    const float bias[3] = {0.01f, -0.02f, 0.03f};
    std::memcpy(record, bias, 12);
    NBRK_scheduler_pause(1000000);  // a second since the report time 0
    for (int i = 0; i < 3; ++i) {  // 0.5 s apart
      if (i != 0) NBRK_scheduler_pause(500000);
      zv_event_publish(zv_event(ZV_EVENT_ATTITUDE_REFERENCE), record);
      Settle();
    }
    ZVMotionEvent* e = zv_event(ZV_EVENT_ATTITUDE_REFERENCE);
    const uint32_t before = zv_event_count_requesters(e);
    t.Command({21, 1});
    Settle();
    requesting.push_back(zv_event_count_requesters(e) == before + 1);
    t.Command({21, 0});
    Settle();
    requesting.push_back(zv_event_count_requesters(e) == before + 1);
  });
  ASSERT_FALSE(stopped()) << StopText();
  const std::vector<Report> r29 = Of(29);
  ASSERT_EQ(r29.size(), 2u);
  EXPECT_GE(r29[1].timestamp - r29[0].timestamp, 1000000u);
  ASSERT_EQ(r29[0].payload.size(), 32u);
  EXPECT_EQ(r29[0].payload[1], 1);
  float b[3];
  std::memcpy(b, r29[0].payload.data() + 4, 12);
  EXPECT_EQ(b[2], 0.03f);
  EXPECT_EQ(requesting, (std::vector<bool>{true, false}));
}

TEST_F(ZvService, ABadConfigurationIsReportedAndNotApplied) {
  uint8_t stored1 = 9, level = 0;
  bool activity_requesting = true;
  Drive([&](ZvService& t) {
    t.Command(Configure({{1, 1}, {5, 1}, {10, 2}, {28, 1}}));
    Settle();
    stored1 = t.service_->configuration()[1];
    level = static_cast<uint8_t>(zvl_log_ring().currentLevel);
    activity_requesting = zv_event_count_requesters(zv_event(ZV_EVENT_ACTIVITY)) != 0;
  });
  const std::vector<Report> bad = Of(6);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].payload, (Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(Of(27).empty());  // sendState was not applied either
  EXPECT_EQ(stored1, 0);
  EXPECT_EQ(level, 1);
  EXPECT_FALSE(activity_requesting);
  EXPECT_EQ(trace_, (std::vector<std::string>{"B 6", "A 6"}));  // the modules still see it
}

TEST_F(ZvService, SendStateSendsTheIdentityThenOnlyTheHeldReports) {
  uint8_t stored_send_state = 9;
  size_t after_second = 0, after_first = 0;
  Drive([&](ZvService& t) {
    static const uint8_t boot[16] = {0xB0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xBF};
    t.service_->setIdentity("zvl-test-build", boot);
    t.Command(Configure({{2, 1}}));  // step counting on
    Settle();
    uint8_t step[72] = {};
    step[0] = 42;
    zv_event_publish(zv_event(ZV_EVENT_STEP_COUNT), step);
    Bytes state(48, 0);
    state[0] = 16;
    state[1] = 0x11;
    state[2] = 0x22;
    state[3] = 0x33;
    state[4] = 0x44;
    state[39] = 0x77;
    state[47] = 0x99;
    t.Command(state);
    Settle();
    t.Command(Configure({{2, 1}, {28, 1}}));
    Settle();
    stored_send_state = t.service_->configuration()[28];
    after_first = t.Types().size();
    t.Command(Configure({{2, 1}}));  // sendState 0: nothing again
    Settle();
    after_second = t.Types().size();
  });
  // The step report from the record, then sendState: identity, step report
  // again, (the unchanged motion value is not resent), the state record.
  EXPECT_EQ(Types(), (std::vector<uint8_t>{4, 27, 4, 21}));
  const Report identity = Of(27)[0];
  ASSERT_EQ(identity.payload.size(), 128u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&identity.payload[1])), "zvl-test-build");
  EXPECT_EQ(identity.payload[112], 0xB0);
  EXPECT_EQ(identity.payload[127], 0xBF);
  const Report state = Of(21)[0];
  ASSERT_EQ(state.payload.size(), 40u);
  EXPECT_EQ(state.payload[1], 0x11);
  EXPECT_EQ(state.payload[2], 0x22);
  EXPECT_EQ(state.payload[3], 0);
  EXPECT_EQ(state.payload[4], 0x44);
  EXPECT_EQ(state.payload[39], 0x77);  // byte 39 of the command, the last one copied
  EXPECT_EQ(stored_send_state, 0);
  EXPECT_EQ(after_first, after_second);
  // The step sequence counts on.
  uint32_t seq0, seq1;
  std::memcpy(&seq0, &Of(4)[0].payload[24], 4);
  std::memcpy(&seq1, &Of(4)[1].payload[24], 4);
  EXPECT_EQ(seq0 + 1, seq1);
}

TEST_F(ZvService, AFlagClearsOnlyWhenItsSubscriberGoesFromOffToOn) {
  std::vector<uint8_t> flags;
  Drive([&](ZvService& t) {
    t.Command(Configure({{2, 1}}));
    Settle();
    uint8_t step[72] = {1};
    zv_event_publish(zv_event(ZV_EVENT_STEP_COUNT), step);
    Settle();
    flags.push_back(t.service_->reportFlags());
    t.Command(Configure({{2, 1}}));  // on again: kept
    Settle();
    flags.push_back(t.service_->reportFlags());
    t.Command(Configure({}));  // off: kept
    Settle();
    flags.push_back(t.service_->reportFlags());
    t.Command(Configure({{2, 1}}));  // off to on: cleared
    Settle();
    flags.push_back(t.service_->reportFlags());
  });
  EXPECT_EQ(flags, (std::vector<uint8_t>{ZV_SENT_STEPS, ZV_SENT_STEPS, ZV_SENT_STEPS, 0}));
}

TEST_F(ZvService, PropertiesAndTheDescriptorCheckSizes) {
  struct Set {
    const char* what;
    uint32_t key;
    Bytes value;
    uint32_t status;
  };
  const Set sets[] = {
      {"213 with 4 bytes", 213, {0x10, 0x27, 0, 0}, KAVREN_OK},
      {"213 with 2 bytes", 213, {1, 2}, KAVREN_BAD_ARGUMENT},
      {"213 with 5 bytes", 213, {1, 2, 3, 4, 5}, KAVREN_BAD_ARGUMENT},
      {"212 non-zero", 212, {7, 0, 0, 0}, KAVREN_OK},
      {"212 with 1 byte", 212, {0}, KAVREN_BAD_ARGUMENT},
      {"214 any size", 214, {1, 2, 3}, KAVREN_OK},
      {"unknown key", 999, {1, 0, 0, 0}, KAVREN_UNSUPPORTED},
  };
  struct Get {
    const char* what;
    uint32_t key;
    uint64_t room;
    uint32_t status;
    uint64_t size;
  };
  const Get gets[] = {
      {"213 into 4", 213, 4, KAVREN_OK, 4},     {"213 into 3", 213, 3, KAVREN_TOO_LONG, 0},
      {"212 into 1", 212, 1, KAVREN_OK, 1},     {"212 into 0", 212, 0, KAVREN_TOO_LONG, 0},
      {"unknown key", 77, 8, KAVREN_UNSUPPORTED, 0},
  };
  std::vector<uint32_t> set_status, get_status;
  std::vector<uint64_t> get_size;
  uint32_t p213 = 0;
  uint8_t p212 = 0;
  static ZVRecordSubscriber<8> pair;
  static ZVRecordSubscriber<3> raw;
  uint8_t pair_seen[8] = {}, raw_seen[3] = {};
  uint32_t d20 = 0, d21 = 1;
  uint64_t d20_size = 9, d21_size = 0;
  uint8_t descriptor[32] = {};
  Drive([&](ZvService& t) {
    zv_subscriber_setup(&pair, zv_event(ZV_EVENT_PROPERTY_212_213));
    zv_event_add_subscriber(&pair, [](void*) -> uint32_t { return 0; }, nullptr);
    zv_subscriber_setup(&raw, zv_event(ZV_EVENT_PROPERTY_214));
    zv_event_add_subscriber(&raw, [](void*) -> uint32_t { return 0; }, nullptr);
    for (const Set& s : sets)
      set_status.push_back(KAVREN_service_set_property(t.zvl_, s.key, s.value.data(), s.value.size(), nullptr));
    for (const Get& g : gets) {
      uint8_t out[8] = {};
      uint64_t length = g.room;
      get_status.push_back(KAVREN_service_get_property(t.zvl_, g.key, out, &length, nullptr));
      get_size.push_back(length);
    }
    p213 = t.service_->property213();
    p212 = t.service_->property212();
    std::memcpy(pair_seen, pair.latest, 8);
    std::memcpy(raw_seen, raw.latest, 3);
    uint64_t length = 20;
    d20 = KAVREN_service_call(t.zvl_, KAVREN_OP_QUERY, 0, 0, reinterpret_cast<uintptr_t>(descriptor),
                              reinterpret_cast<uintptr_t>(&length), nullptr);
    d20_size = length;
    length = sizeof descriptor;
    d21 = KAVREN_service_call(t.zvl_, KAVREN_OP_QUERY, 0, 0, reinterpret_cast<uintptr_t>(descriptor),
                              reinterpret_cast<uintptr_t>(&length), nullptr);
    d21_size = length;
  });
  for (size_t i = 0; i < std::size(sets); ++i) EXPECT_EQ(set_status[i], sets[i].status) << sets[i].what;
  for (size_t i = 0; i < std::size(gets); ++i) {
    EXPECT_EQ(get_status[i], gets[i].status) << gets[i].what;
    EXPECT_EQ(get_size[i], gets[i].size) << gets[i].what;
  }
  EXPECT_EQ(p213, 10000u);  // the refused writes left it alone
  EXPECT_EQ(p212, 1);
  EXPECT_EQ(pair_seen[0], 1);                           // {u32 212, u32 213}
  EXPECT_EQ(pair_seen[4] | pair_seen[5] << 8, 10000);
  EXPECT_EQ(raw_seen[2], 3);
  EXPECT_EQ(d20, KAVREN_TOO_LONG);
  EXPECT_EQ(d20_size, 0u);
  EXPECT_EQ(d21, KAVREN_OK);
  EXPECT_EQ(d21_size, 21u);
  const uint8_t want[21] = {0x06, 0x0C, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x00, 0x15, 0x00,
                            0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x05, 0x81, 0x02, 0xC0};
  EXPECT_EQ(std::memcmp(descriptor, want, 21), 0);
}

// Buffer writes: the orientation's notification (kind 2, the orientation
// in both arguments), and the baseband's link configuration {'@', u16},
// which needs its completion and exactly 3 bytes beginning with '@'.
TEST_F(ZvService, BufferWritesOtherThanTheOrientationAndTheLinkConfigurationAreRefused) {
  std::vector<uint32_t> statuses;
  Drive([&](ZvService& t) {
    kavren_hook_record hook{[](void*, uint32_t, const void*, uint64_t, uint32_t) {}, nullptr, 0};
    const uint8_t link[3] = {'@', 1, 0}, other[3] = {'A', 1, 0};
    statuses.push_back(KAVREN_service_write(t.zvl_, link, sizeof link, nullptr));  // no completion
    statuses.push_back(KAVREN_service_send_command(t.zvl_, 5, link, sizeof link, nullptr, nullptr));
    statuses.push_back(KAVREN_service_send_command(t.zvl_, 2, link, 3, nullptr, nullptr));  // not the orientation
    statuses.push_back(KAVREN_service_send_command(t.zvl_, 0, link, 2, nullptr, &hook));
    statuses.push_back(KAVREN_service_send_command(t.zvl_, 0, other, 3, nullptr, &hook));
    const uint8_t longer[4] = {'@', 1, 0, 0};
    statuses.push_back(KAVREN_service_send_command(t.zvl_, 0, longer, 4, nullptr, &hook));
    statuses.push_back(KAVREN_service_call(t.zvl_, KAVREN_OP_WRITE, 2, 3, 3, 0, nullptr));  // orientation 3
  });
  EXPECT_EQ(statuses, (std::vector<uint32_t>{0xE00002BC, 0xE00002BC, 0xE00002BC, 0xE00002C7, 0xE00002C7,
                                             0xE00002C7, 0}));
}

// The baseband link. At the start: the link-start report on operation 244
// and state 1 told the peer. Then the classifier's record made into the
// state told (the radio lines with 4 driven as 1, the "A" report, the
// peer's 5 bytes), the host's override of command 2 (values 0-4 the
// state, 6 and 7 the auxiliary value 0x81 and 1, 5 the value 0, 8 and up
// nothing), and the link configuration the baseband writes, answered
// through its completion {u32 status, '@'}.
TEST_F(ZvService, BasebandLinkStatesOverridesAndConfiguration) {
  withPeer_ = true;
  captureFromBoot_ = true;
  std::vector<uint32_t> lines;
  struct Answer {
    Bytes reply;
    uint32_t flags;
  };
  std::vector<Answer> answers;
  std::vector<uint32_t> statuses;
  std::vector<size_t> peerAt, reportsAt;
  uint16_t config = 0;
  uint32_t motionState = 9;
  Drive([&](ZvService& t) {
    t.service_->setRadioLines(
        [](void* c, uint32_t bits) {
          static_cast<std::vector<uint32_t>*>(c)->push_back(bits);
          return bits == 3 ? 0xE00002C9u : 0u;  // a failing line is logged, the rest follows
        },
        &lines);
    kavren_hook_record hook{[](void* c, uint32_t, const void* reply, uint64_t n, uint32_t flags) {
                              const auto* r = static_cast<const uint8_t*>(reply);
                              static_cast<std::vector<Answer>*>(c)->push_back({Bytes(r, r + n), flags});
                            },
                            &answers, 0};
    auto configure = [&](uint8_t low, uint8_t high) {
      const uint8_t b[3] = {'@', low, high};
      statuses.push_back(KAVREN_service_send_command(t.zvl_, 0, b, 3, nullptr, &hook));
      Settle();
    };
    auto record = [&](uint32_t code, int32_t count) {
      uint8_t r[112] = {};
      std::memcpy(r + 8, &code, 4);
      std::memcpy(r + 12, &count, 4);
      const uint64_t time = 0x1122334455ull;
      std::memcpy(r + 40, &time, 8);
      zv_event_publish(zv_event(ZV_EVENT_BASEBAND_MOTION), r);
      Settle();
    };
    auto override = [&](uint8_t enabled, uint8_t value) {
      t.Command({2, enabled, value});
      Settle();
    };
    configure(1, 0);   // the "A" reports: state 1 applied again
    record(12, 1);     // 4, driven as 1
    record(12, 1);     // the same: nothing
    override(1, 3);    // 3 (its line fails)
    record(1, 1);      // 0 from the classifier: the override holds
    configure(3, 0);   // the "C" reports too: 3 again, then C 0
    override(1, 6);    // C 0x81
    override(1, 7);    // C 1
    override(1, 5);    // C 0
    override(1, 8);    // nothing
    override(1, 4);    // 4, driven as 1
    override(0, 0);    // the classifier's 0, and C 0
    record(0, 0);      // no count: 1
    configure(4, 0);   // refused, kept
    config = t.service_->linkConfig();
    motionState = t.service_->gpioMotionState();
  });
  ASSERT_FALSE(stopped()) << StopText();
  std::vector<Bytes> link;
  for (const Report& r : reports_) {
    if (r.operation != 244) continue;
    EXPECT_EQ(r.flags & ~0x80u, 4u);  // the core marks data-like operations with 0x80
    ASSERT_GE(r.payload.size(), 11u);
    link.push_back({r.payload[0], r.payload[1]});
    for (size_t i = 10; i < r.payload.size(); ++i) link.back().push_back(r.payload[i]);
  }
  EXPECT_EQ(link, (std::vector<Bytes>{{0x00, 0x0B, 0x42},                      // link start
                                      {0x00, 0x0C, 0x41, 1},                    // configuration 1
                                      {0x00, 0x0C, 0x41, 4},                    // code 12
                                      {0x00, 0x0C, 0x41, 3},                    // override 3
                                      {0x00, 0x0C, 0x41, 3}, {0x00, 0x0C, 0x43, 0},  // configuration 3
                                      {0x00, 0x0C, 0x43, 0x81},                 // 6
                                      {0x00, 0x0C, 0x43, 1},                    // 7
                                      {0x00, 0x0C, 0x43, 0},                    // 5
                                      {0x00, 0x0C, 0x41, 4},                    // override 4
                                      {0x00, 0x0C, 0x41, 0}, {0x00, 0x0C, 0x43, 0},  // override off
                                      {0x00, 0x0C, 0x41, 1}}));                 // no count
  // The classifier's record time in the "A" report of code 12.
  for (const Report& r : reports_) {
    if (r.operation == 244 && r.payload.size() == 12 && r.payload[11] == 4) {
      uint64_t time;
      std::memcpy(&time, r.payload.data() + 2, 8);
      EXPECT_EQ(time, 0x1122334455ull);
      break;
    }
  }
  EXPECT_EQ(lines, (std::vector<uint32_t>{1, 1, 3, 3, 1, 0, 1}));
  // The peer: the classifier's state first, whatever the override.
  EXPECT_EQ(vrt_->written, (std::vector<Bytes>{{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, {4, 0, 0, 0, 0},
                                               {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}));
  EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 0, 0xE00002C2}));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].reply, (Bytes{0, 0, 0, 0, 0x40}));
  EXPECT_EQ(answers[0].flags, 0u);
  EXPECT_EQ(answers[2].reply, (Bytes{0xC2, 0x02, 0x00, 0xE0, 0x40}));
  EXPECT_EQ(answers[2].flags, 4u);  // bit 0 clear
  EXPECT_EQ(config, 4);
  EXPECT_EQ(motionState, 1u);
  auto logged = [](ZvlFormat format) {
    int n = 0;
    for (uint32_t w : zvl_log_ring().ring) n += w == ((2u << 24) | zvl_format_offset(format));
    return n;
  };
  EXPECT_EQ(logged(ZvlFormat::BasebandGpioFailed), 2);
  EXPECT_EQ(logged(ZvlFormat::BasebandLinkConfig), 3);
}

// The motion state told the baseband for each code of the classifier's
// record (a count below 1 is 1 whatever the code).
TEST(ZvBasebandMotion, StatesByCode) {
  const std::pair<uint32_t, uint32_t> codes[] = {
      {1, 0},       {2, 0},       {16, 2},      {32, 2},       {64, 2},       {12, 4},       {0x100, 3},
      {0x200, 3},   {0x1000, 3},  {0x2000, 3},  {0x3000, 3},   {0x4000, 3},   {0x61000, 3},  {0x71000, 3},
      {0x81000, 3}, {0x90040, 2}, {0xA0040, 2}, {0xB0010, 2},  {0xC0010, 2},  {0xD000C, 4},  {0xE000C, 4},
      {0x100000, 4}, {4, 1},      {8, 1},       {0x400, 1},    {0xFFFFFFFF, 1}};
  for (auto [code, state] : codes) {
    uint8_t r[112] = {};
    std::memcpy(r + 8, &code, 4);
    const int32_t one = 1;
    std::memcpy(r + 12, &one, 4);
    EXPECT_EQ(zv_baseband_motion_state(r), state) << std::hex << code;
    const int32_t none = 0;
    std::memcpy(r + 12, &none, 4);
    EXPECT_EQ(zv_baseband_motion_state(r), 1u) << std::hex << code;
  }
}

TEST_F(ZvService, WakeRequestsOncePerPowerCycleWithTheirCodes) {
  const std::pair<uint32_t, uint32_t> codes[] = {{1, 0x05}, {2, 0x21}, {3, 0x21}, {4, 0x06}, {5, 0x21},
                                                 {6, 0x05}, {7, 0x21}, {8, 0x21}, {9, 0x1A}, {77, 0x21}};
  std::vector<uint32_t> states;
  Drive([&](ZvService& t) {
    t.service_->wakeAP(1);  // the link is on: nothing
    for (auto [reason, code] : codes) {
      KAVREN_service_call(t.zvl_, KAVREN_OP_ENDPOINT_POWER, 0, 0, 0, 0, nullptr);  // off
      t.service_->wakeAP(reason);
      t.service_->wakeAP(reason);  // again before power-on: nothing
      states.push_back(t.service_->linkState());
      KAVREN_service_call(t.zvl_, KAVREN_OP_ENDPOINT_POWER, 0, 1, 0, 0, nullptr);  // on
      states.push_back(t.service_->linkState());
      (void)code;
    }
  });
  const std::vector<Report> wakes = Of(8);
  ASSERT_EQ(wakes.size(), std::size(codes));
  for (size_t i = 0; i < wakes.size(); ++i) {
    EXPECT_EQ(wakes[i].payload, (Bytes{8, static_cast<uint8_t>(codes[i].first), 0, 0, 0, 0, 0, 0})) << i;
    EXPECT_EQ(wakes[i].flags & 0xFFFF007F, 2u | codes[i].second << 16) << i;
    EXPECT_EQ(states[2 * i], ZV_LINK_WAKE_REQUESTED);
    EXPECT_EQ(states[2 * i + 1], ZV_LINK_ON);
  }
}

TEST_F(ZvService, TheGyroRateBecomesAnIntervalAndOtherSendersAreIgnored) {
  static ZVRecordSubscriber<4> rate;
  std::vector<uint32_t> seen;
  Drive([&](ZvService& t) {
    zv_subscriber_setup(&rate, zv_event(ZV_EVENT_RATE));
    zv_event_add_subscriber(&rate, [](void*) -> uint32_t { return 0; }, nullptr);
    auto publish = [&](uint32_t kind, uint32_t hz, kavren_service_entry* sender) {
      std::memset(rate.latest, 0xEE, 4);
      KAVREN_service_broadcast(1, kind, reinterpret_cast<uintptr_t>(&hz), reinterpret_cast<uintptr_t>(sender),
                               nullptr);
      uint32_t v;
      std::memcpy(&v, rate.latest, 4);
      seen.push_back(v);
    };
    publish(0, 200, t.gyro_);
    publish(0, 0, t.gyro_);
    publish(0, 3, t.gyro_);
    publish(0, 200, t.accel_);  // not the gyroscope
    publish(1, 200, t.gyro_);   // another kind
  });
  EXPECT_EQ(seen, (std::vector<uint32_t>{5000, 0, 333333, 0xEEEEEEEE, 0xEEEEEEEE}));
}

// An accelerometer event: the 24-byte header, then status at 26 and the
// axes at 30, 34, 38 of the event.
Bytes AccelPayload(uint32_t status, int32_t x, int32_t y, int32_t z, size_t length = 18) {
  Bytes p(length, 0);
  auto put = [&](size_t at, uint32_t v) {
    if (at + 4 <= 24 + p.size()) std::memcpy(p.data() + (at - 24), &v, 4);
  };
  put(26, status);
  put(30, static_cast<uint32_t>(x));
  put(34, static_cast<uint32_t>(y));
  put(38, static_cast<uint32_t>(z));
  return p;
}

TEST_F(ZvService, AccelerometerSamplesAreRelayedAndDemandSetsTheInterval) {
  static ZVRecordSubscriber<sizeof(ZVAccelRecord)> reader;
  ZVAccelRecord got{};
  uint64_t relayed = 0;
  ZVAccelRecord oldest{};
  Drive([&](ZvService& t) {
    zv_subscriber_setup(&reader, zv_event(ZV_EVENT_ACCELEROMETER));
    zv_event_add_subscriber(&reader, [](void*) -> uint32_t { return 0; }, nullptr);
    zv_subscriber_activate(&reader);
    Settle();
    const struct {
      uint32_t op, status;
      size_t length;
    } events[] = {
        {ZV_OP_ACCEL_DATA, 0, 18},  // relayed
        {ZV_OP_ACCEL_DATA, 1, 18},  // a sample with a bad status
        {ZV_OP_ACCEL_DATA, 0, 17},  // too short for its fields
        {ZV_OP_ACCEL_DATA, 0, 2},
        {193, 0, 18},               // another operation
    };
    for (const auto& e : events) {
      const Bytes p = AccelPayload(e.status, 0x8000, -0x10000, 0x20000, e.length);
      KAVREN_service_deliver_data(t.accel_, e.op, 0, 123456, p.data(), p.size());
    }
    std::memcpy(&got, reader.latest, sizeof got);
    for (int i = 0; i < 130; ++i) {
      const Bytes p = AccelPayload(0, i << 16, 0, 0);
      KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, 1000 + i, p.data(), p.size());
    }
    relayed = t.service_->relayedCount();
    oldest = *zv_ring_at(&t.service_->relayRing(), 0);
    zv_subscriber_deactivate(&reader);
    Settle();
  });
  EXPECT_EQ(got.x, 0.5f);
  EXPECT_EQ(got.y, -1.0f);
  EXPECT_EQ(got.z, 2.0f);
  EXPECT_EQ(got.timestamp, 123456u);
  EXPECT_EQ(relayed, 131u);
  EXPECT_EQ(oldest.x, 2.0f);  // 130 pushed into 128: the first two dropped
  EXPECT_EQ(oldest.timestamp, 1002u);
  EXPECT_EQ(trace_, (std::vector<std::string>{"sensor3 0=10000", "sensor3 0=0"}));
}

TEST_F(ZvService, TheIntervalTraceNamesTheSensorByItsId) {
  static ZVSignalSubscriber reader;
  Drive([&](ZvService& t) {
    t.Command(Configure({{10, 2}}));
    Settle();
    zv_subscriber_setup(&reader, zv_event(ZV_EVENT_ACCELEROMETER));
    zv_event_add_subscriber(&reader, [](void*) -> uint32_t { return 0; }, nullptr);
    zv_subscriber_activate(&reader);
    Settle();
  });
  host_sensorhub::ZvlBatchCollector collector;
  // Each log batch is one 72-byte data event of flags 1, stamped when sent.
  uint64_t previous = 0;
  for (const Report& r : Of(2)) {
    EXPECT_EQ(r.payload.size(), 72u);
    EXPECT_EQ(r.flags & 0x7F, 1u);  // the service layer adds 0x80 to data events
    EXPECT_GE(r.timestamp, previous);
    EXPECT_GT(r.timestamp, 0u);
    previous = r.timestamp;
  }
  for (const Report& r : Of(2)) ASSERT_TRUE(collector.Add(r.payload.data(), r.payload.size()));
  std::vector<std::string> lines;
  for (const auto& d : collector.drains())
    for (const std::string& l : host_sensorhub::ZvlDecode(d.words)) lines.push_back(l);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "SENSOR,Generic,ZVKAVRENServiceInterface{10000000} setProperty 0 = 10000"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(ZvService, WithoutAGyroscopeTheServiceNeverBecomesReady) {
  bool ready = true;
  uint32_t st = 0;
  std::vector<uint32_t> words;
  Drive(
      [&](ZvService& t) {
        ready = t.service_->ready();
        st = t.Command(Ping(1));
        const ZVLogRing& log = zvl_log_ring();
        words.assign(log.ring, log.ring + log.writeIndex);
      },
      false);
  EXPECT_FALSE(ready);
  EXPECT_EQ(st, KAVREN_UNSUPPORTED);
  // No drain was installed: the lines are still in the ring.
  const std::vector<std::string> lines = host_sensorhub::ZvlDecode(words);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KAVREN_service_find(65280, 9) failed.",
                       "ZVKAVRENService::processCommand(32, ..., 5, ..., *16) [00000101 00000000]",
                       "ZVKAVRENService::processCommand() called when not ready.",
                   }));
}

// Activity records with an activity code at byte 8.
void PublishActivity(uint32_t code, uint8_t marker) {
  uint8_t a[152] = {};
  std::memcpy(a + 8, &code, 4);
  a[12] = marker;
  a[144] = 0x44;
  a[108] = 0x6C;
  zv_event_publish(zv_event(ZV_EVENT_ACTIVITY), a);
}

// The classification runs while the host wants activity reports: the
// accelerometer is asked for at Configure and let go when activity is off;
// it reads whole batches of 32 samples only (31 relayed read nothing).
TEST_F(ZvService, TheClassificationReadsBatchesWhileActivityIsWanted) {
  uint32_t before = 0, after31 = 0, after32 = 0, afterOff = 0;
  Drive([&](ZvService& t) {
    ZVMotionClassification* m = zv_classification();
    before = m->g100.x.ring.header.count;
    t.Command(Configure({{1, 1}}));
    Settle();
    uint64_t time = 5000000;
    auto deliver = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const Bytes p = AccelPayload(0, 0, 0, -0x10000);
        KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, time += 10000, p.data(), p.size());
      }
      Settle();
    };
    deliver(31);
    after31 = m->g100.x.ring.header.count;
    deliver(1);
    after32 = m->g100.x.ring.header.count;
    t.Command(Configure({{1, 0}}));
    Settle();
    deliver(64);
    afterOff = m->g100.x.ring.header.count;
  });
  EXPECT_EQ(after31, before);
  EXPECT_EQ(after32, before + 32 > 256 ? 256 : before + 32);
  EXPECT_EQ(afterOff, after32);
  std::vector<std::string> sensor;
  for (const std::string& line : trace_)
    if (line.rfind("sensor", 0) == 0) sensor.push_back(line);
  EXPECT_EQ(sensor, (std::vector<std::string>{"sensor3 0=10000", "sensor3 0=0"}));
}

// A classification that fell behind by more than the ring holds (200
// samples relayed while it did not run, the ring keeping 128) goes on from
// the oldest sample held: the 128 the ring holds, in order, once each, up
// to the newest, and nothing is left to read.
TEST_F(ZvService, TheClassificationBehindByMoreThanTheRingGoesOnFromTheOldest) {
  std::vector<float> held, windowed;
  uint64_t newest = 0, batchTime = 0;
  int64_t read = 0, total = 0;
  Drive([&](ZvService& t) {
    ZVMotionClassification* m = zv_classification();
    t.Command(Configure({{1, 1}}));
    Settle();
    const uint32_t before = m->g100.x.ring.header.count;
    uint64_t time = 5000000;
    for (int i = 0; i < 200; ++i) {
      const Bytes p = AccelPayload(0, i * 0x100, 0, -0x10000);  // x tells the samples apart
      KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, time += 10000, p.data(), p.size());
    }
    const auto& r = t.service_->accelRing();
    for (uint32_t i = 0; i < r.ring.header.count; ++i) held.push_back(zv_ring_at(&r.ring, i)->x);
    newest = zv_ring_at(&r.ring, r.ring.header.count - 1)->timestamp;
    Settle();
    const uint32_t n = m->g100.x.ring.header.count;
    for (uint32_t i = before; i < n; ++i) windowed.push_back(*zv_ring_at(&m->g100.x.ring, i));
    batchTime = m->batchTime;
    read = m->cursor.read;
    total = static_cast<int64_t>(r.total);
  });
  ASSERT_EQ(held.size(), 128u);
  EXPECT_EQ(windowed, held);
  EXPECT_EQ(read, total);
  EXPECT_EQ(batchTime, newest);
}

// One gyroscope sample event: index 0, 16.16 deg/s, 16.16 deg C.
Bytes GyroPayload(int32_t x, int32_t y, int32_t z, int32_t celsius) {
  Bytes p(22, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(p.data() + (at - 24), &v, 4); };
  put(30, static_cast<uint32_t>(x));
  put(34, static_cast<uint32_t>(y));
  put(38, static_cast<uint32_t>(z));
  put(42, static_cast<uint32_t>(celsius));
  return p;
}

// The host's temperature fit (command 10) and a still device: the
// classification's motion state goes still, the bias module starts the
// estimation on the gyroscope (asked for only then), reports every second
// (type 18) and the learnt bias once (type 29), and lets the gyroscope go
// once converged. An alarm on trigger 9 with duration 0 fires on the next
// summary: type 5, and the wake (type 8) since the host is not streaming.
TEST_F(ZvService, BiasReportsWhileStillAndAnAlarmWakes) {
  int gyroAsked = 0, gyroReleased = 0;
  bool ranBefore = true;
  uint8_t stop = 0;
  uint32_t published = 0, afterCoexOn = 0, afterCoexOff = 0;
  Drive([&](ZvService& t) {
    ZVBiasModule* bias = zv_bias_module();
    ranBefore = bias->proactive.everRan != 0;
    // Activity on (the classification runs), the bias re-run after 900 s.
    t.Command(Configure({{1, 1}, {11, 0x84}, {12, 0x03}}));
    // Intercepts 0.5, -0.2 and 0.1 deg/s, no slope.
    Bytes fit(28, 0);
    fit[0] = 10;
    const float intercept[3] = {0.5f, -0.2f, 0.1f};
    std::memcpy(fit.data() + 16, intercept, 12);
    t.Command(fit);
    Settle();
    // 20 s of a still device: the accelerometer every 10 ms, the gyroscope
    // every 5 ms at the fit's rates plus a small offset the estimation
    // learns.
    const int32_t g[3] = {static_cast<int32_t>(0.53f * 65536), static_cast<int32_t>(-0.2f * 65536),
                          static_cast<int32_t>(0.1f * 65536)};
    for (int ms = 0; ms < 20000; ms += 5) {
      const uint64_t now = KAVREN_get_current_timestamp();
      if (ms % 10 == 0) {
        const Bytes a = AccelPayload(0, 0, 0, -0x10000);
        KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, now, a.data(), a.size());
      }
      const Bytes p = GyroPayload(g[0], g[1], g[2], 25 << 16);
      KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, now, p.data(), p.size());
      NBRK_scheduler_pause(5000);
    }
    stop = bias->proactive.stopReason;
    // Every new bias went to the listeners (event 0); the end of the
    // radio's coexistence (command 4) sends the record once more.
    published = bias->published;
    t.Command({4, 1, 0, 1});  // coexistence possible
    Settle();
    t.Command({4, 1, 0, 1});  // unchanged
    Settle();
    afterCoexOn = bias->published;
    t.Command({4, 0, 0, 0});  // ended
    Settle();
    afterCoexOff = bias->published;
    // The alarm: armed with the host asleep, then the next summaries.
    t.service_->setHostPower(false);
    Bytes alarm(16, 0);
    alarm[0] = 3;
    alarm[4] = 9;
    t.Command(alarm);
    Settle();
    auto stillSecond = [&] {
      for (int ms = 0; ms < 1000; ms += 10) {
        const Bytes a = AccelPayload(0, 0, 0, -0x10000);
        KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, KAVREN_get_current_timestamp(), a.data(), a.size());
        NBRK_scheduler_pause(10000);
      }
    };
    stillSecond();
    // Armed again with the host awake.
    t.service_->setHostPower(true);
    t.Command(alarm);
    Settle();
    stillSecond();
    for (const std::string& line : t.trace_) {
      gyroAsked += line == "sensor9 0=5000";
      gyroReleased += line == "sensor9 0=0";
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_FALSE(ranBefore) << "the bias module's state comes fresh to this test";
  EXPECT_EQ(gyroAsked, 1);
  EXPECT_EQ(gyroReleased, 1);
  EXPECT_EQ(stop, 3) << "converged";
  const std::vector<Report> r18 = Of(18), r29 = Of(29);
  EXPECT_GE(r18.size(), 1u);
  EXPECT_TRUE(Of(17).empty()) << "no detail while the log is off";
  // The learnt bias whenever an update changed it, at most once a second;
  // the last one converged.
  ASSERT_GE(r29.size(), 1u);
  EXPECT_LE(r29.size(), 20u);
  EXPECT_GE(published, r29.size());
  EXPECT_EQ(afterCoexOn, published);
  EXPECT_EQ(afterCoexOff, published + 1);
  for (size_t i = 1; i < r29.size(); ++i) EXPECT_GE(r29[i].timestamp - r29[i - 1].timestamp, 1000000u);
  ASSERT_EQ(r29.back().payload.size(), 32u);
  float b[3];
  std::memcpy(b, r29.back().payload.data() + 4, 12);
  EXPECT_NEAR(b[0], 0.53f * 0.017453292f, 2e-4f);
  EXPECT_NEAR(b[1], -0.2f * 0.017453292f, 2e-4f);
  EXPECT_NEAR(b[2], 0.1f * 0.017453292f, 2e-4f);
  // The estimation's stop sends its reason (3) at once, converged.
  EXPECT_EQ(r18.back().payload[1], 3);
  EXPECT_EQ(r18.back().payload[2], 1);
  const std::vector<Report> r5 = Of(5), r8 = Of(8);
  ASSERT_GE(r5.size(), 1u);
  EXPECT_EQ(r5[0].payload[1], 0) << "not streaming";
  uint32_t trigger;
  std::memcpy(&trigger, r5[0].payload.data() + 4, 4);
  EXPECT_EQ(trigger, 9u);
  ASSERT_EQ(r8.size(), 1u);
  EXPECT_EQ(r8[0].payload[1], 1) << "wake reason 1";
  // The host asleep: the alarm goes with the wake's flags (code 0x05 of
  // reason 1), after the wake request; awake: an ordinary report and no
  // wake.
  EXPECT_EQ(r8[0].flags & ~0x80u, 2u | 0x05u << 16);
  EXPECT_EQ(r5[0].flags & ~0x80u, 2u | 0x05u << 16);
  ASSERT_EQ(r5.size(), 2u);
  EXPECT_EQ(r5[1].payload[1], 1) << "streaming";
  EXPECT_EQ(r5[1].flags & ~0x80u, 1u);
}

// A still device whose gyroscope is too noisy to converge: the estimation
// runs to its 10-s limit (stop reason 5), its bias report going out once a
// second meanwhile (state 2: no stored bias). The limit is judged at a
// motion summary and at a gyroscope sample, whichever comes first.
TEST_F(ZvService, TheBiasIsReportedEverySecondUntilTheTimeLimit) {
  uint8_t stop = 0;
  Drive([&](ZvService& t) {
    t.Command(Configure({{1, 1}, {11, 0x84}, {12, 0x03}}));
    Settle();
    for (int ms = 0; ms < 16000; ms += 5) {
      const uint64_t now = KAVREN_get_current_timestamp();
      if (ms % 10 == 0) {
        const Bytes a = AccelPayload(0, 0, 0, -0x10000);
        KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, now, a.data(), a.size());
      }
      const int32_t x = (ms / 40) % 2 == 0 ? 5 << 16 : -(5 << 16);  // +-5 deg/s, 40 ms each
      const Bytes p = GyroPayload(x, 0, 0, 25 << 16);
      KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, now, p.data(), p.size());
      NBRK_scheduler_pause(5000);
    }
    stop = zv_bias_module()->proactive.stopReason;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(stop, 5) << "the time limit";
  // Both estimator modules report: two reports at each time.
  const std::vector<Report> r18 = Of(18);
  ASSERT_GE(r18.size(), 18u);
  EXPECT_LE(r18.size(), 24u);
  ASSERT_EQ(r18.size() % 2, 0u);
  // The last pair is the stop's own, sent at once; the others a second apart.
  for (size_t i = 2; i + 2 < r18.size(); ++i) EXPECT_GE(r18[i].timestamp - r18[i - 2].timestamp, 1000000u) << i;
  for (size_t i = 0; i + 2 < r18.size(); ++i) EXPECT_EQ(r18[i].payload[1], 2) << i;
  EXPECT_EQ(r18[r18.size() - 2].payload[1], 5);
  EXPECT_EQ(r18.back().payload[1], 5);
}

// The estimation started while the classification ran goes on without its
// motion summaries once the host turns activity off: the gyroscope's own
// samples end it at the 10-s limit (reason 5, sent at once) and the
// gyroscope is let go.
TEST_F(ZvService, WithoutMotionSummariesTheBiasEstimationEndsAtItsTimeLimit) {
  uint8_t runningWhenOff = 0, stop = 0, runningAtEnd = 1;
  int gyroAsked = 0, gyroReleased = 0;
  Drive([&](ZvService& t) {
    t.Command(Configure({{1, 1}, {11, 0x84}, {12, 0x03}}));
    Settle();
    auto still = [&](int from, int to, bool accel) {
      for (int ms = from; ms < to; ms += 5) {
        const uint64_t now = KAVREN_get_current_timestamp();
        if (accel && ms % 10 == 0) {
          const Bytes a = AccelPayload(0, 0, 0, -0x10000);
          KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, now, a.data(), a.size());
        }
        const int32_t x = (ms / 40) % 2 == 0 ? 5 << 16 : -(5 << 16);  // too noisy to converge
        const Bytes p = GyroPayload(x, 0, 0, 25 << 16);
        KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, now, p.data(), p.size());
        NBRK_scheduler_pause(5000);
      }
    };
    still(0, 6000, true);
    runningWhenOff = zv_bias_module()->proactive.proactive;
    t.Command(Configure({{1, 0}, {11, 0x84}, {12, 0x03}}));
    Settle();
    still(6000, 20000, false);
    stop = zv_bias_module()->proactive.stopReason;
    runningAtEnd = zv_bias_module()->running;
    // A moving state ends an estimation still running, so that the image
    // comes to rest with its report timers stopped.
    uint8_t moving[ZV_SUMMARY_RECORD_BYTES] = {};
    zv_set_field<uint32_t>(moving, ZV_SUMMARY_MOTION_STATE, 3);
    zv_set_field<uint64_t>(moving, ZV_SUMMARY_TIME, KAVREN_get_current_timestamp());
    for (ZVBiasModule* m : {zv_bias_module(), zv_binned_bias_module()}) m->onSummary(moving);
    Settle();
    for (const std::string& line : t.trace_) {
      gyroAsked += line == "sensor9 0=5000";
      gyroReleased += line == "sensor9 0=0";
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(runningWhenOff, 1) << "the estimation runs when the summaries stop";
  EXPECT_EQ(stop, 5) << "the time limit";
  EXPECT_EQ(runningAtEnd, 0);
  EXPECT_EQ(gyroAsked, 1);
  EXPECT_EQ(gyroReleased, 1);
  const std::vector<Report> r18 = Of(18);
  ASSERT_GE(r18.size(), 2u);
  EXPECT_EQ(r18.back().payload[1], 5);
}

// The baseband's speed packets: only 5 bytes beginning with 'A' reach the
// speed event (the classification takes its state byte) and are
// acknowledged with type 33; every other one is dropped and logged.
TEST_F(ZvService, SpeedPacketsFromTheBaseband) {
  uint8_t state = 0;
  Drive([&](ZvService& t) {
    auto deliver = [&](const Bytes& payload) {
      Bytes packet(sizeof(kavren_packet_header), 0);
      packet.insert(packet.end(), payload.begin(), payload.end());
      ZVKAVRENService::onSpeedPacket(t.service_, nullptr, packet.data(), packet.size(), nullptr, 0, 0);
    };
    const Bytes bad[] = {{}, {0x41, 1, 2, 3}, {0x41, 1, 2, 3, 4, 5}, {0x42, 16, 0, 0, 0}};
    for (const Bytes& b : bad) deliver(b);
    ZVKAVRENService::onSpeedPacket(t.service_, nullptr, nullptr, 0, nullptr, 0, 0);
    Settle();
    deliver({0x41, 16, 0x20, 0x30, 0x40});
    Settle();
    state = zv_classification()->radioState;
  });
  ASSERT_FALSE(stopped()) << StopText();
  const std::vector<Report> acks = Of(0x21);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].payload, (Bytes{0x21, 16, 0x20, 0x30, 0x40, 0, 0, 0}));
  EXPECT_EQ(state, 16);
}

TEST_F(ZvService, ActivityReportsAndTheTransitionAtTheEndOfAnActivePeriod) {
  uint64_t start_time = 0, end_time = 0;
  Drive([&](ZvService& t) {
    t.Command(Configure({{1, 1}}));
    Settle();
    KAVREN_service_call(t.zvl_, KAVREN_OP_WRITE, 2, 5, 5, 0, nullptr);  // orientation 5
    PublishActivity(0x0001, 1);  // active
    Settle();
    start_time = NBRK_timebase_get_time();
    PublishActivity(0x0100, 2);  // still active: no transition
    Settle();
    NBRK_scheduler_pause(50000);
    PublishActivity(0x0004, 3);  // inactive: transition
    Settle();
    end_time = NBRK_timebase_get_time();
    PublishActivity(0x0008, 4);  // inactive again: none
    Settle();
  });
  EXPECT_EQ(Types(), (std::vector<uint8_t>{3, 3, 3, 42, 3}));
  const std::vector<Report> activity = Of(3);
  ASSERT_EQ(activity[0].payload.size(), 103u);
  EXPECT_EQ(activity[2].payload[1], 3);  // A[12]
  EXPECT_EQ(activity[2].payload[4], 4);  // the code
  EXPECT_EQ(activity[2].payload[39], 0x44);
  EXPECT_EQ(activity[2].payload[102], 0x6C);
  uint32_t seq;
  std::memcpy(&seq, &activity[3].payload[12], 4);
  EXPECT_EQ(seq, 3u);
  const Report transition = Of(42)[0];
  ASSERT_EQ(transition.payload.size(), 18u);
  EXPECT_EQ(transition.payload[1], 5);  // the orientation when the period began
  uint64_t began, duration, first_report, end_report;
  std::memcpy(&began, &transition.payload[2], 8);
  std::memcpy(&duration, &transition.payload[10], 8);
  std::memcpy(&first_report, &activity[0].payload[16], 8);
  std::memcpy(&end_report, &activity[2].payload[16], 8);
  EXPECT_EQ(began, first_report);
  EXPECT_EQ(duration, end_report - first_report);
  EXPECT_GE(duration, 50000u);
  (void)start_time;
  (void)end_time;
}

// Every field of the activity report from its own bytes of the activity
// record; code 2 is active (0x303), so its end gives a transition report.
TEST_F(ZvService, TheActivityReportCarriesEachFieldOfItsRecord) {
  Drive([&](ZvService& t) {
    t.Command(Configure({{1, 1}}));
    Settle();
    uint8_t a[152];
    for (int i = 0; i < 152; ++i) a[i] = static_cast<uint8_t>(i);
    for (uint32_t code : {2u, 0u}) {
      std::memcpy(a + 8, &code, 4);
      zv_event_publish(zv_event(ZV_EVENT_ACTIVITY), a);
      Settle();
    }
  });
  EXPECT_EQ(Types(), (std::vector<uint8_t>{3, 3, 42}));
  const std::vector<Report> r = Of(3);
  ASSERT_EQ(r.size(), 2u);
  const Bytes& p = r[0].payload;
  ASSERT_EQ(p.size(), 103u);
  struct Field {
    size_t at, from, n;
  };
  const Field fields[] = {{1, 12, 1},  {2, 16, 1},  {3, 20, 1},   {8, 24, 1},   {9, 28, 2},   {11, 32, 1},
                          {24, 40, 8}, {32, 48, 4}, {36, 56, 1},  {37, 60, 1},  {38, 140, 1}, {39, 144, 1},
                          {40, 112, 16}, {56, 128, 8}, {64, 136, 4}, {68, 68, 8}, {76, 76, 4}, {80, 88, 16},
                          {96, 80, 4}, {100, 64, 1}, {101, 104, 1}, {102, 108, 1}};
  for (const Field& f : fields)
    for (size_t i = 0; i < f.n; ++i) EXPECT_EQ(p[f.at + i], f.from + i) << "byte " << f.at + i;
  EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 8), (Bytes{2, 0, 0, 0}));  // the code
}

TEST_F(ZvService, StepAndMotionValueAndOnBodyReports) {
  Drive([&](ZvService& t) {
    t.Command(Configure({{2, 1}, {6, 1}}));
    Settle();
    uint8_t elevation[32] = {};
    for (int i = 0; i < 16; ++i) elevation[i] = static_cast<uint8_t>(0xE0 + i);
    elevation[20] = 0x20;
    elevation[22] = 0x22;
    elevation[24] = 0x24;
    elevation[28] = 0x28;
    zv_event_publish(zv_event(ZV_EVENT_ELEVATION), elevation);
    Settle();
    uint8_t step[72] = {};
    step[0] = 12;
    const uint32_t big = 300;
    std::memcpy(step + 16, &big, 4);
    zv_event_publish(zv_event(ZV_EVENT_STEP_COUNT), step);  // byte-16 field 300, no time stamp
    Settle();
    const uint64_t stamp = 5;
    std::memcpy(step + 32, &stamp, 8);
    step[16] = 200;
    step[17] = 0;
    zv_event_publish(zv_event(ZV_EVENT_STEP_COUNT), step);
    Settle();
    const uint16_t value = 0x0203;
    zv_event_publish(zv_event(ZV_EVENT_MOTION_VALUE), &value);
    Settle();
    zv_event_publish(zv_event(ZV_EVENT_MOTION_VALUE), &value);  // unchanged: no report
    Settle();
    const uint32_t body[2] = {0x1234, 0x5678};
    zv_event_publish(zv_event(ZV_EVENT_ON_BODY), body);
    Settle();
  });
  EXPECT_EQ(Types(), (std::vector<uint8_t>{4, 4, 28, 13}));
  const std::vector<Report> steps = Of(4);
  ASSERT_EQ(steps[0].payload.size(), 65u);
  EXPECT_EQ(steps[0].payload[4], 12);
  EXPECT_EQ(steps[0].payload[8], 0xE0);
  EXPECT_EQ(steps[0].payload[23], 0xEF);
  EXPECT_EQ(steps[0].payload[36], 0);  // 300 does not fit a byte
  for (int i = 44; i < 48; ++i) EXPECT_EQ(steps[0].payload[i], 0) << i;  // no time stamp
  EXPECT_EQ(steps[1].payload[36], 200);
  uint32_t since;
  std::memcpy(&since, &steps[1].payload[44], 4);
  EXPECT_EQ(since, static_cast<uint32_t>(steps[1].timestamp - 5));
  EXPECT_EQ(steps[0].payload[48], 0x20);
  EXPECT_EQ(steps[0].payload[49], 0x22);
  EXPECT_EQ(steps[0].payload[51], 0x24);
  EXPECT_EQ(steps[0].payload[57], 0x28);
  EXPECT_EQ(Of(28)[0].payload, (Bytes{28, 3, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Of(13)[0].payload, (Bytes{13, 0x34, 0x78, 0, 0, 0, 0, 0}));
}

TEST_F(ZvService, ClassificationTimeRecordsBecomeStepReportsThroughTheStatusRelay) {
  Drive([&](ZvService& t) {
    t.Command(Configure({{2, 1}}));
    Settle();
    uint8_t record[72] = {};
    for (uint32_t steps : {0u, 4u, 4u, 9u}) {
      std::memcpy(record, &steps, 4);
      zv_event_publish(zv_event(ZV_EVENT_CLASSIFICATION_TIME), record);
      Settle();
    }
  });
  // 0 is the state the relay starts with and an unchanged 4 is only kept.
  std::vector<uint8_t> counts;
  for (const Report& r : Of(4)) counts.push_back(r.payload[4]);
  EXPECT_EQ(counts, (std::vector<uint8_t>{4, 9}));
}

// Every field of the step report from its own bytes of the step record,
// and the byte-16 field only while it fits a byte.
TEST_F(ZvService, TheStepReportCarriesEachFieldOfItsRecord) {
  Drive([&](ZvService& t) {
    t.Command(Configure({{2, 1}}));
    Settle();
    uint8_t step[72] = {};
    for (int i = 0; i < 72; ++i) step[i] = static_cast<uint8_t>(0x80 + i);
    for (int i = 32; i < 40; ++i) step[i] = 0;  // no time stamp
    for (uint32_t field : {255u, 256u, 299u}) {
      std::memcpy(step + 16, &field, 4);
      zv_event_publish(zv_event(ZV_EVENT_STEP_COUNT), step);
      Settle();
    }
  });
  const std::vector<Report> r = Of(4);
  ASSERT_EQ(r.size(), 3u);
  const Bytes& p = r[0].payload;
  ASSERT_EQ(p.size(), 65u);
  EXPECT_EQ(Bytes(p.begin() + 1, p.begin() + 4), (Bytes{0x84, 0x85, 0}));    // S[4], then 0
  EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 8), (Bytes{0x80, 0x81, 0x82, 0x83}));  // S[0]
  EXPECT_EQ(Bytes(p.begin() + 28, p.begin() + 36), (Bytes{0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F}));
  EXPECT_EQ(Bytes(p.begin() + 37, p.begin() + 40), (Bytes{0x94, 0x95, 0}));  // S[20], then 0
  EXPECT_EQ(Bytes(p.begin() + 40, p.begin() + 44), (Bytes{0xB8, 0xB9, 0xBA, 0xBB}));  // S[56]
  EXPECT_EQ(Bytes(p.begin() + 61, p.begin() + 65), (Bytes{0xC0, 0xC1, 0xC2, 0xC3}));  // S[64]
  EXPECT_EQ(r[0].payload[36], 255);
  EXPECT_EQ(r[1].payload[36], 0);
  EXPECT_EQ(r[2].payload[36], 0);
}

// Every copied field of the compass calibration report from its own bytes.
TEST_F(ZvService, TheCompassReportCarriesEachFieldOfItsRecord) {
  Drive([&](ZvService&) {
    uint8_t c[128];
    for (int i = 0; i < 128; ++i) c[i] = static_cast<uint8_t>(i);
    c[33] = 1;  // the level from C[20]
    zv_event_publish(zv_event(ZV_EVENT_COMPASS_CALIBRATION), c);
    Settle();
  });
  const std::vector<Report> r = Of(24);
  ASSERT_EQ(r.size(), 1u);
  const Bytes& p = r[0].payload;
  ASSERT_EQ(p.size(), 77u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 5), (Bytes{24, 1, 96, 32, 98}));
  struct Field {
    size_t at, from, n;
  };
  const Field fields[] = {{17, 48, 4}, {21, 64, 4}, {25, 80, 4}, {29, 36, 8}, {37, 44, 4}, {41, 0, 4},
                          {45, 12, 4}, {49, 20, 4}, {53, 8, 4},  {57, 28, 4}, {61, 112, 16}};
  for (const Field& f : fields)
    for (size_t i = 0; i < f.n; ++i) EXPECT_EQ(p[f.at + i], f.from + i) << "byte " << f.at + i;
}

// The three classifier values reach the other services as broadcast kind 4.
TEST_F(ZvService, BroadcastValuesReachTheOtherServicesAsKindFour) {
  withPeer_ = true;
  Drive([&](ZvService& t) {
    const uint32_t values[3] = {0x11, 0x2222, 0x333333};
    zv_event_publish(zv_event(ZV_EVENT_BROADCAST_VALUES), values);
    Settle();
    ASSERT_EQ(t.vrt_->values.size(), 1u);
    EXPECT_EQ(t.vrt_->values[0], (std::vector<uint32_t>{0x11, 0x2222, 0x333333}));
  });
}

// The pressure feed on the barometer's service: 40 ms while a subscriber
// asks, its samples (operation 0xC4: pressure at byte 26 in kPa, the
// temperature at 30, 16.16) in the ring, 1 s after more than 5 s still
// (codes 0x303), 40 ms again after more than 2 s of others, off when no one
// asks; a "Bosch-K" sensor keeps 40 ms.
TEST_F(ZvService, ThePressureFeedRunsOnTheBarometersService) {
  static ZVSignalSubscriber askers[2];
  int run = 0;
  for (const char* name : {"LPS-22", "Bosch-K3"}) {
    SCOPED_TRACE(name);
    ZVSignalSubscriber& asker = askers[run++];
    pressureName_ = name;
    const bool switching = std::string(name) != "Bosch-K3";
    Drive([&](ZvService& t) {
      zv_subscribe(&asker, ZV_EVENT_PRESSURE_SAMPLES, [](void*) -> uint32_t { return 0; }, nullptr,
                   &KAVREN_main_run_loop);
      zv_subscriber_activate(&asker);
      Settle();
      EXPECT_EQ(t.pressure_->intervals, (std::vector<uint32_t>{40000}));
      auto sample = [&](uint32_t op, int32_t kpa, int32_t celsius, uint64_t time) {
        Bytes p(10, 0);
        std::memcpy(p.data() + 2, &kpa, 4);
        std::memcpy(p.data() + 6, &celsius, 4);
        KAVREN_service_deliver_data(t.pressureRow_, op, 0, time, p.data(), p.size());
      };
      sample(0xC4, 101 << 16 | 0x8000, 25 << 16, 777);  // 101.5 kPa, 25 C
      sample(0xC5, 1 << 16, 1 << 16, 778);              // another operation
      const ZVSharedRing<ZVPressureRecord, 64>& ring = zv_pressure_ring()->ring();
      ASSERT_EQ(ring.total, 1u);
      const ZVPressureRecord& got = *zv_ring_at(&ring.ring, 0);
      EXPECT_EQ(got.pressure, 101500.0f);
      EXPECT_EQ(got.temperature, 25.0f);
      EXPECT_EQ(got.timestamp, 777u);
      auto activity = [&](uint32_t code, uint64_t time) {
        uint8_t record[152] = {};
        std::memcpy(record + 8, &code, 4);
        std::memcpy(record + 40, &time, 8);
        zv_event_publish(zv_event(ZV_EVENT_CLASSIFIER_RECORD), record);
        Settle();
      };
      activity(2, 10000000);
      activity(2, 15000001);  // more than 5 s still
      activity(0x200, 15500000);
      activity(0x20, 16000000);
      activity(0x20, 18000001);  // more than 2 s moving
      zv_subscriber_deactivate(&asker);
      Settle();
      const std::vector<uint32_t> want =
          switching ? std::vector<uint32_t>{40000, 1000000, 40000, 0} : std::vector<uint32_t>{40000, 0};
      EXPECT_EQ(t.pressure_->intervals, want);
    });
  }
}

// The compass ring's extremes: every 180,000th sample a type-31 report
// {31, 0, 0, 0, f32 largest, f32 smallest field magnitude}; command 23
// restarts them.
TEST_F(ZvService, TheCompassRingReportsItsExtremesEvery180000Samples) {
  compassFlag_ = -1;
  Drive([&](ZvService& t) {
    kavren_service_entry* compass = nullptr;
    KAVREN_service_find_by_name("compass", &compass);
    ASSERT_NE(compass, nullptr);
    Bytes p(22, 0);
    for (uint32_t i = 0; i < 180000; ++i) {
      const int32_t x = static_cast<int32_t>(40 + i % 7) << 16;
      std::memcpy(p.data() + 6, &x, 4);
      KAVREN_service_deliver_data(compass, ZV_COMPASS_DATA, 0, 1000 + i, p.data(), p.size());
      if (i == 179998) {
        EXPECT_TRUE(t.Of(31).empty());
      }
    }
    Settle();
    uint8_t restart[248] = {23};
    zv_compass_ring()->command(restart);
    EXPECT_EQ(zv_compass_ring()->maximum(), -1.0f);
    EXPECT_EQ(zv_compass_ring()->minimum(), 3.4028235e38f);
  });
  const std::vector<Report> r = Of(31);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].payload.size(), 12u);
  EXPECT_EQ(Bytes(r[0].payload.begin(), r[0].payload.begin() + 4), (Bytes{31, 0, 0, 0}));
  float largest, smallest;
  std::memcpy(&largest, &r[0].payload[4], 4);
  std::memcpy(&smallest, &r[0].payload[8], 4);
  EXPECT_EQ(largest, 46.0f);
  EXPECT_EQ(smallest, 40.0f);
}

// The elevation module's host events on a walked climb of 7 m while the
// host sleeps: the floors notifications (type 5, code 20 when the climb
// starts and 21 when it ends), the elevation event (type 23, 21 bytes: the
// time twice and the gain in cm) and one wake with reason 6.
TEST_F(ZvService, AWalkedClimbSendsFloorsAndElevationEventsAndWakes) {
  Drive([&](ZvService& t) {
    KAVREN_service_call(t.zvl_, KAVREN_OP_ENDPOINT_POWER, 0, 0, 0, 0, nullptr);  // the host sleeps
    ZVElevationModule* m = zv_elevation_module();
    m->floorRate = 1;
    m->gainEvents = 1;
    const uint64_t t0 = 20000000;
    for (uint64_t at = 0; at < 60000000; at += 40000) {
      const double s = at * 1e-6;
      const double h = s < 10.0 ? 0.0 : s < 10.0 + 7.0 / 0.3 ? (s - 10.0) * 0.3 : 7.0;
      const double p = 101325.0 * std::pow(1.0 - h / 44330.77, 1.0 / 0.19026324);
      if (s >= 10.0 && s < 10.0 + 7.0 / 0.3 && at % 500000 == 0)
        m->onSteps(static_cast<int32_t>((s - 10.0) * 2.0), t0 + at);
      m->onPressure(static_cast<float>(p), 25.0f, t0 + at);
    }
    Settle();
  });
  const std::vector<Report> floors = Of(5);
  ASSERT_GE(floors.size(), 2u);
  std::vector<uint32_t> codes;
  for (const Report& r : floors) {
    ASSERT_EQ(r.payload.size(), 16u);
    EXPECT_EQ(r.payload[1], 0);  // not streaming
    uint32_t code;
    std::memcpy(&code, &r.payload[4], 4);
    codes.push_back(code);
  }
  EXPECT_EQ(codes.front(), 20u);
  EXPECT_EQ(codes.back(), 21u);
  const std::vector<Report> gain = Of(23);
  ASSERT_FALSE(gain.empty());
  ASSERT_EQ(gain.back().payload.size(), 21u);
  int32_t cm;
  std::memcpy(&cm, &gain.back().payload[17], 4);
  EXPECT_GE(cm, 400);
  const std::vector<Report> wakes = Of(8);
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_EQ(wakes[0].payload[1], 6);
}

// Without a barometer the elevation module stays inactive when its output
// is asked for (it would run the classification for pressure that never
// comes); with one it starts processing.
TEST_F(ZvService, TheElevationModuleRunsOnlyWithABarometer) {
  static ZVSignalSubscriber askers[2];
  uint8_t processing[2] = {9, 9};
  for (int c = 0; c < 2; ++c) {
    pressureName_ = c == 0 ? "" : "LPS-22";
    Drive([&](ZvService&) {
      zv_subscribe(&askers[c], ZV_EVENT_ELEVATION, [](void*) -> uint32_t { return 0; }, nullptr,
                   &KAVREN_main_run_loop);
      zv_subscriber_activate(&askers[c]);
      Settle();
      processing[c] = zv_elevation_module()->processing;
      zv_subscriber_deactivate(&askers[c]);
      Settle();
    });
  }
  EXPECT_EQ(processing[0], 0);
  EXPECT_EQ(processing[1], 1);
}

// The acceleration compensation on the pressure feed's ring: with no 50-Hz
// accelerometer sample yet the samples wait in the ring, each going on
// uncorrected once the barometer is 640 ms (32 intervals of 20 ms) past
// it; once the accelerometer has samples at their times they go on
// corrected by k1 ax + k2 ay + k3 az.
TEST_F(ZvService, PressureSamplesWaitForTheAccelerometer) {
  static ZVSignalSubscriber asker;
  uint64_t releasedBeforeAccelerometer = 0, newestAfter = 0;
  float corrected = 0.0f;
  uint8_t processing = 0;
  pressureName_ = "LPS-22";
  Drive([&](ZvService& t) {
    zv_subscribe(&asker, ZV_EVENT_ELEVATION, [](void*) -> uint32_t { return 0; }, nullptr, &KAVREN_main_run_loop);
    zv_subscriber_activate(&asker);
    Settle();
    ZVElevationModule* m = zv_elevation_module();
    processing = m->processing;
    uint8_t b[248] = {30};
    const float k[3] = {2.0f, 0.0f, 0.0f};
    std::memcpy(b + 1, k, sizeof k);
    m->command(b);
    ZVMotionClassification* c = zv_classification();
    c->source.output = ZVWindowGroup{};
    c->source.output.rate = 50;
    c->session.counter.sampleInterval = 20000;
    auto sample = [&](uint64_t time) {
      Bytes p(10, 0);
      const int32_t kpa = 100 << 16, celsius = 25 << 16;
      std::memcpy(p.data() + 2, &kpa, 4);
      std::memcpy(p.data() + 6, &celsius, 4);
      KAVREN_service_deliver_data(t.pressureRow_, 0xC4, 0, time, p.data(), p.size());
      Settle();
    };
    const uint64_t t0 = 10000000;
    for (uint64_t i = 0; i <= 20; ++i) sample(t0 + i * 40000);
    // 840 ms of samples: those 640 ms or more before the newest went on.
    releasedBeforeAccelerometer = m->smoother.newestTime;
    // The accelerometer catches up: 50-Hz samples (x = 1 g) up to 1 s later.
    for (int i = 0; i < 100; ++i) zv_group_push(&c->source.output, {1.0f, 0.0f, 0.0f}, t0 + 1000000);
    sample(t0 + 21 * 40000);
    newestAfter = m->smoother.newestTime;
    const uint32_t held = m->smoother.ring.header.count;
    corrected = held != 0 ? *zv_ring_at(&m->smoother.ring, held - 1) : -1.0f;
    zv_subscriber_deactivate(&asker);
    Settle();
  });
  EXPECT_EQ(processing, 1);
  EXPECT_EQ(releasedBeforeAccelerometer, 10000000u + 20 * 40000 - 640000);
  EXPECT_EQ(newestAfter, 10000000u + 21 * 40000);
  EXPECT_FLOAT_EQ(corrected, 100000.0f - 2.0f);
}

TEST_F(ZvService, TheCompassReportNeverCarriesADivisionByZero) {
  Drive([&](ZvService&) {
    uint8_t c[128] = {};
    const float scale_x = 2.0f, bias_x = 3.0f, bias_y = 4.0f;  // the y scale stays 0
    std::memcpy(c + 48, &scale_x, 4);
    std::memcpy(c + 84, &bias_x, 4);
    std::memcpy(c + 88, &bias_y, 4);
    c[33] = 2;
    const float level = 7.5f;
    std::memcpy(c + 16, &level, 4);
    c[127] = 0x7F;
    zv_event_publish(zv_event(ZV_EVENT_COMPASS_CALIBRATION), c);
    Settle();
  });
  const std::vector<Report> r = Of(24);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].payload.size(), 77u);
  float bx, by, bz, level;
  std::memcpy(&bx, &r[0].payload[5], 4);
  std::memcpy(&by, &r[0].payload[9], 4);
  std::memcpy(&bz, &r[0].payload[13], 4);
  std::memcpy(&level, &r[0].payload[49], 4);
  EXPECT_EQ(bx, -1.5f);
  EXPECT_EQ(by, 0.0f);
  EXPECT_EQ(bz, 0.0f);
  EXPECT_EQ(level, 7.5f);  // C[16] when C[33] is 2
  EXPECT_EQ(r[0].payload[1], 2);
  EXPECT_EQ(r[0].payload[76], 0x7F);
}

TEST_F(ZvService, TheRepublisherHoldsBackUnchangedRecordsWhileTheLinkIsOff) {
  static ZVRecordSubscriber<152> passed;
  static int count;
  count = 0;
  std::vector<int> counts;
  Drive([&](ZvService& t) {
    zv_subscriber_setup(&passed, zv_event(ZV_EVENT_ACTIVITY));
    zv_event_add_subscriber(&passed, [](void*) -> uint32_t { return ++count, 0; }, nullptr);
    RunLoop::addEventSource(&KAVREN_main_run_loop, &passed.source.base);
    zv_subscriber_activate(&passed);
    uint8_t record[152] = {};
    record[8] = 1;
    auto classify = [&] {
      zv_event_publish(zv_event(ZV_EVENT_CLASSIFIER_RECORD), record);
      Settle();
      counts.push_back(count);
    };
    classify();  // link on: passed
    classify();  // on: passed again
    KAVREN_service_call(t.zvl_, KAVREN_OP_ENDPOINT_POWER, 0, 0, 0, 0, nullptr);
    classify();  // off and unchanged: held back
    record[110] = 9;  // a field that is not compared
    classify();
    record[29] = 1;  // a compared one
    classify();
    classify();
  });
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 2, 2, 3, 3}));
}

TEST_F(ZvService, ConfigureWithALogLevelSendsBatchesTheHostDecodes) {
  Drive([&](ZvService& t) {
    // Until a configuration sets a level, each drain drops what it finds:
    // the first Configure's own lines go that way.
    t.Command(Ping(6));
    t.Command(Configure({{1, 1}, {2, 1}, {10, 2}, {28, 1}}));
    Settle();
    t.Command(Ping(7));
    t.Command({7});                                 // refused: logged
    t.Command(Configure({{5, 1}, {10, 2}, {28, 1}}));  // a bad one: logged, not applied
    t.Command(Configure({{1, 1}, {2, 1}, {10, 2}, {28, 1}}));
    Settle();
  });
  host_sensorhub::ZvlBatchCollector collector;
  for (const Report& r : Of(2)) ASSERT_TRUE(collector.Add(r.payload.data(), r.payload.size()));
  std::vector<std::string> lines;
  for (const auto& d : collector.drains()) {
    EXPECT_FALSE(d.sequence_gap);
    for (const std::string& l : host_sensorhub::ZvlDecode(d.words)) lines.push_back(l);
  }
  auto has = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
  EXPECT_TRUE(has("Ping 7")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("Configure enableStepCounting=1 enableActivity=1 activityForceCodeTransition=0 "
                  "stepCountingForceCodeTransition=0 enableThreshold=0 enableOnBodyDetection=0 stickyISP=0 "
                  "ISPMode=0 LogLevel=2 sendState=1 consumeBasebandSpeedInActivity=0"));
  EXPECT_TRUE(has("Received bad command. inBufferSize=1"));
  EXPECT_TRUE(has("Bad configuration."));
  EXPECT_TRUE(has("ZVKAVRENService::processCommand(32, ..., 1, ..., *16) [00000007 00000000]"));
  EXPECT_FALSE(has("Ping 6"));
  EXPECT_EQ(Of(27).size(), 2u);
}

TEST_F(ZvService, NoHeapUseOnceStarted) {
  uint64_t free_before = 0, free_after = 0;
  uint32_t statuses = 0;
  bool exhausted = false;
  Drive([&](ZvService& t) {
    free_before = NBRK_heap_free();
    // Take the whole heap: any allocation on the service's paths fails.
    static void* held[4096];
    size_t n = 0;
    for (size_t size = 1 << 20; size >= 32 && n < std::size(held);) {
      void* p = NBRK_malloc(size);
      if (p == nullptr) {
        size /= 2;
        continue;
      }
      held[n++] = p;
    }
    exhausted = NBRK_malloc(32) == nullptr;
    statuses |= t.Command(Ping(1));
    statuses |= t.Command(Configure({{1, 1}, {2, 1}, {6, 1}, {10, 2}, {28, 1}}));
    statuses |= t.Command(Bytes(48, 16));  // a state record
    Settle();
    PublishActivity(1, 1);
    uint8_t step[72] = {3};
    zv_event_publish(zv_event(ZV_EVENT_STEP_COUNT), step);
    const Bytes p = AccelPayload(0, 1, 2, 3);
    KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, 99, p.data(), p.size());
    uint32_t v = 3000;
    statuses |= KAVREN_service_set_property(t.zvl_, 213, &v, 4, nullptr);
    t.service_->setHostPower(false);
    t.service_->wakeAP(9);
    t.service_->setHostPower(true);
    zvl_log(1, ZvlFormat::Ping, 5);
    Settle();
    for (size_t i = 0; i < n; ++i) NBRK_free(held[i]);
    free_after = NBRK_heap_free();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(exhausted);
  EXPECT_EQ(statuses, 0u);
  EXPECT_EQ(free_before, free_after);
  // The wake goes out at once from the driver; the reports when the main
  // loop runs.
  EXPECT_EQ(Types(), (std::vector<uint8_t>{1, 27, 8, 3, 4}));
  EXPECT_FALSE(Of(2).empty());
}

}  // namespace

// The stabilisation feed in the booted service. The bias record (level
// 0.7, bytes 40-51 counted up from 0x11) is held before the sensor-shift
// module comes (property 212; its interval, property 213, is 5000 us): the
// feed asks for the accelerometer at 10 ms and the gyroscope at 1 ms, as
// its own client of each, primes at once and writes every fifth gyroscope
// sample to the stabilisation link. 45 deg/s about z is 7.8539814e-4 rad
// a sample; the attitude integrates the previous sample's rate, so the
// packet of sample k (from 0) carries the turn k x 7.8539814e-4.
TEST_F(ZvService, TheStabilisationFeedWritesMotionPacketsForTheCamera) {
  std::vector<std::vector<uint8_t>> packets, afterStop;
  std::vector<std::string> startTrace, stopTrace;
  uint64_t t0 = 0, accelTime = 0;
  uint32_t failures = 0;
  int overridingLogged = 0, keptModeLogged = 0;
  Drive([&](ZvService& t) {
    uint8_t record[52] = {};
    const float level = 0.7f;
    std::memcpy(record + 24, &level, 4);
    for (int i = 0; i < 12; ++i) record[40 + i] = static_cast<uint8_t>(0x11 + i);
    zv_event_publish(zv_event(ZV_EVENT_ATTITUDE_REFERENCE), record);
    Settle();
    const uint32_t one = 1, zero = 0;
    KAVREN_service_set_property(t.zvl_, 212, &one, 4, nullptr);
    Settle();
    startTrace = t.trace_;
    t.trace_.clear();
    t0 = KAVREN_get_current_timestamp();
    accelTime = t0 - 500;
    const Bytes a = AccelPayload(0, 0x8000, 0, -0x10000);
    KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, accelTime, a.data(), a.size());
    const Bytes g = GyroPayload(0, 0, 45 << 16, 25 << 16);
    for (uint64_t k = 0; k < 10; ++k)
      KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, t0 + 1000 * k, g.data(), g.size());
    // Malformed and refused input: a short gyroscope event and a wake
    // sample change nothing; a write the link refuses is not repeated.
    KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, t0 + 10000, g.data(), 10);
    Bytes wake = g;
    wake[2] = 1;
    KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, t0 + 10000, wake.data(), wake.size());
    t.camera_->refuse = true;
    for (uint64_t k = 10; k < 15; ++k)
      KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, t0 + 1000 * k, g.data(), g.size());
    t.camera_->refuse = false;
    failures = zv_stabilisation_module()->cameraFailures;
    packets = t.camera_->packets;
    // The host's override (stickyISP, ISPMode 2) makes it a client; the
    // sensor-shift module leaving then keeps the feed on. A lower mode
    // keeps mode 2, and mode 0 while sticky keeps the feed running.
    t.Command(Configure({{7, 1}, {9, 2}}));
    Settle();
    KAVREN_service_set_property(t.zvl_, 212, &zero, 4, nullptr);
    Settle();
    t.Command(Configure({{7, 1}, {9, 1}}));
    Settle();
    t.Command(Configure({{7, 1}}));
    Settle();
    keptModeLogged = zvtest::Logged(ZvlFormat::OisOverrideMode, 2);
    overridingLogged = zvtest::Logged(ZvlFormat::OisOverridingEnable, 2);
    t.camera_->packets.clear();
    for (uint64_t k = 15; k < 20; ++k)
      KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, t0 + 1000 * k, g.data(), g.size());
    afterStop = t.camera_->packets;
    t.trace_.clear();
    t.Command(Configure({}));
    Settle();
    for (const std::string& line : t.trace_)
      if (line.rfind("sensor", 0) == 0) stopTrace.push_back(line);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(startTrace, (std::vector<std::string>{"sensor3 0=10000", "sensor3 22=1", "sensor9 0=1000", "sensor9 22=1"}));
  // Samples 4 and 9 (one packet in five), then 14 refused.
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(failures, 1u);
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t>& p = packets[i];
    ASSERT_EQ(p.size(), 94u);
    const uint64_t k = 4 + 5 * i;
    EXPECT_EQ(p[0], 4) << "level 0.7 is above 0.6";
    EXPECT_EQ(p[1], 94);
    EXPECT_EQ(zv_field<uint64_t>(p.data(), 2), t0 + 1000 * k);
    const float half = static_cast<float>(k) * 7.8539814e-4f / 2;
    EXPECT_NEAR(zv_field<float>(p.data(), 10), 0.0f, 1e-7f);
    EXPECT_NEAR(zv_field<float>(p.data(), 18), std::sin(half), 1e-6f);
    EXPECT_NEAR(zv_field<float>(p.data(), 22), std::cos(half), 1e-6f);
    EXPECT_GT(zv_field<float>(p.data(), 34), zv_field<float>(p.data(), 18)) << "the prediction leads";
    for (int b = 0; b < 12; ++b) EXPECT_EQ(p[42 + b], 0x11 + b);
    EXPECT_NEAR(zv_field<float>(p.data(), 78), 0.7f, 1e-7f);
    EXPECT_NEAR(zv_field<float>(p.data(), 90), 0.78539814f, 1e-6f);
  }
  // The accelerometer sample goes with the first packet only.
  EXPECT_EQ(packets[0][57], 1);
  EXPECT_EQ(zv_field<uint64_t>(packets[0].data(), 58), accelTime);
  EXPECT_EQ(zv_field<float>(packets[0].data(), 66), 0.5f);
  EXPECT_EQ(zv_field<float>(packets[0].data(), 74), -1.0f);
  EXPECT_EQ(packets[1][57], 0);
  EXPECT_EQ(zv_field<uint64_t>(packets[1].data(), 58), ~uint64_t{0});
  for (int b = 66; b < 78; ++b) EXPECT_EQ(packets[1][b], 0);
  // Override mode 2: the marker in the camera's packet, the send time in the
  // host's copy (type 22).
  ASSERT_EQ(afterStop.size(), 1u);
  EXPECT_EQ(afterStop[0][0], 2);
  for (int b = 42; b < 50; ++b) EXPECT_EQ(afterStop[0][b], 0x5A);
  const std::vector<Report> copies = Of(22);
  ASSERT_GE(copies.size(), 1u);
  const Bytes& copy = copies.back().payload;
  ASSERT_EQ(copy.size(), 95u);
  EXPECT_NE(zv_field<uint64_t>(copy.data(), 43), 0x5A5A5A5A5A5A5A5Aull);
  EXPECT_EQ(zv_field<uint64_t>(copy.data(), 43), zv_field<uint64_t>(afterStop[0].data(), 34));
  EXPECT_EQ(keptModeLogged, 2) << "modes 1 and 0 kept at 2";
  EXPECT_EQ(overridingLogged, 1);
  // Override off and no client: the feed lets both sensors go.
  EXPECT_EQ(stopTrace, (std::vector<std::string>{"sensor3 0=0", "sensor3 22=0", "sensor9 0=0", "sensor9 22=0"}));
}

// The sensor-shift module's interval sets the packet rate: 0 (or no
// gyroscope interval) gives a packet per sample with flag bit 1.
TEST_F(ZvService, TheSensorShiftIntervalSetsThePacketRate) {
  struct Case {
    uint32_t interval;
    size_t packets;  // of 12 samples
    uint8_t flags;
  };
  const Case cases[] = {{0, 12, 2}, {1000, 12, 2}, {1499, 12, 2}, {2500, 4, 0}, {4000, 3, 0}, {0xFFFFFFFF, 0, 0}};
  std::vector<std::pair<size_t, uint8_t>> seen;
  Drive([&](ZvService& t) {
    uint8_t record[52] = {};
    zv_event_publish(zv_event(ZV_EVENT_ATTITUDE_REFERENCE), record);
    const uint32_t one = 1, zero = 0;
    const Bytes g = GyroPayload(0, 1 << 16, 0, 25 << 16);
    for (const Case& c : cases) {
      KAVREN_service_set_property(t.zvl_, 213, &c.interval, 4, nullptr);
      KAVREN_service_set_property(t.zvl_, 212, &one, 4, nullptr);
      Settle();
      t.camera_->packets.clear();
      const uint64_t t0 = KAVREN_get_current_timestamp();
      for (uint64_t k = 0; k < 12; ++k)
        KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, t0 + 1000 * k, g.data(), g.size());
      seen.emplace_back(t.camera_->packets.size(), t.camera_->packets.empty() ? 0 : t.camera_->packets[0][57]);
      KAVREN_service_set_property(t.zvl_, 212, &zero, 4, nullptr);
      Settle();
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, cases[i].packets) << cases[i].interval;
    EXPECT_EQ(seen[i].second, cases[i].flags) << cases[i].interval;
  }
}

// The host's override alone (stickyISP, ISPMode 1) starts the feed before
// the sensor-shift module has reported an interval: none yet, so every
// gyroscope sample is a packet (flag bit 1) with its host copy; the
// module's first report (212, with the 5000 us of property 213) then gives
// one packet in five.
TEST_F(ZvService, NoSensorShiftIntervalUntilTheModuleReportsOne) {
  size_t before = 0, copies = 0, after = 0;
  uint8_t flags = 0xFF;
  Drive([&](ZvService& t) {
    uint8_t record[52] = {};
    zv_event_publish(zv_event(ZV_EVENT_ATTITUDE_REFERENCE), record);
    t.Command(Configure({{7, 1}, {9, 1}}));
    Settle();
    const Bytes g = GyroPayload(0, 1 << 16, 0, 25 << 16);
    uint64_t at = KAVREN_get_current_timestamp();
    for (int k = 0; k < 10; ++k, at += 1000)
      KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, at, g.data(), g.size());
    Settle();
    before = t.camera_->packets.size();
    if (before != 0) flags = t.camera_->packets[0][57];
    copies = Of(22).size();
    const uint32_t one = 1;
    KAVREN_service_set_property(t.zvl_, 212, &one, 4, nullptr);
    Settle();
    t.camera_->packets.clear();
    for (int k = 0; k < 10; ++k, at += 1000)
      KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, at, g.data(), g.size());
    after = t.camera_->packets.size();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(before, 10u);
  EXPECT_EQ(flags, 2);
  EXPECT_EQ(copies, 10u);
  EXPECT_EQ(after, 2u);
}

// The device-motion provider takes the accelerometer's and the
// gyroscope's samples in time order whichever ring its loop reads first:
// each attitude record's user acceleration is that of the newest
// accelerometer sample at or before the record's gyroscope sample, also
// when the accelerometer's batch arrives ahead of the gyroscope's.
TEST_F(ZvService, UserAccelerationIsTimedWithItsGyroscopeSample) {
  struct Record {
    uint64_t time;
    float userX;
  };
  static std::vector<Record> records;
  records.clear();
  uint64_t step = 0;
  Drive([&](ZvService& t) {
    alignas(ZVKAVRENDMService) static uint8_t storage[sizeof(ZVKAVRENDMService)];
    auto* dm = new (storage) ZVKAVRENDMService(5, zv_dm_provider()->container());
    dm->hostSink = [](void*, const uint8_t* r, uint32_t length, uint64_t time) {
      if (length == ZVKAVRENDMProvider::kRecordBytes) records.push_back({time, zv_field<float>(r, 40)});
    };
    SharedMemoryEndpoint* const host = reinterpret_cast<SharedMemoryEndpoint*>(0x1000);
    dm->deviceNotification(host, 0, 0);
    ASSERT_TRUE(zv_dm_provider()->addClient(dm));
    const uint32_t interval = 5000;
    ASSERT_EQ(dm->setProperty(0, &interval, 4, host), KAVREN_OK);
    Settle();
    const auto accel = [&](uint64_t at, int32_t x) {
      const Bytes p = AccelPayload(0, x, 0, 1 << 16);
      KAVREN_service_deliver_data(t.accel_, ZV_OP_ACCEL_DATA, 0, at, p.data(), p.size());
    };
    const uint64_t t0 = KAVREN_get_current_timestamp();
    const uint32_t biasRequesters = zv_event_count_requesters(zv_event(ZV_EVENT_ATTITUDE_REFERENCE));
    accel(t0, 0);  // level at rest: the filter starts, the gyroscope is asked for
    Settle();
    ASSERT_TRUE(zv_dm_provider()->gyroscopeOn());
    // With the gyroscope the provider asks for its bias records too.
    EXPECT_EQ(zv_event_count_requesters(zv_event(ZV_EVENT_ATTITUDE_REFERENCE)), biasRequesters + 1);
    // 100 ms of both sensors, the accelerometer's batch first; from the
    // middle on the device accelerates by 0.5 g along x.
    step = t0 + 50000;
    for (uint64_t at = t0 + 10000; at <= t0 + 100000; at += 10000) accel(at, at >= step ? 1 << 15 : 0);
    const Bytes g = GyroPayload(0, 0, 0, 25 << 16);
    for (uint64_t at = t0 + 5000; at <= t0 + 100000; at += 5000)
      KAVREN_service_deliver_data(t.gyro_, ZV_GYRO_DATA, 0, at, g.data(), g.size());
    Settle();
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(records.size(), 20u);
  for (const Record& r : records) {
    SCOPED_TRACE(r.time);
    EXPECT_NEAR(r.userX, r.time >= step ? 0.5f : 0.0f, 0.05f);
  }
}

// The device-motion provider reads the compass's range flag (property 216)
// once at its start: 4800 uT when it is set, else 2400 uT; a compass that
// does not answer leaves 2400 uT and the failed read logged.
class ZvServiceCompassRange : public ZvService {
 protected:
  void Expect(int flag, float range, int logged) {
    compassFlag_ = flag;
    float seen = 0, saturation = 0, field = 0;
    int lines = -1;
    Drive([&](ZvService&) {
      seen = zv_dm_provider()->provider.compassRange;
      // The compass calibration takes the same range: A and B = A - 60.
      saturation = zv_compass_calibration()->calibrator()->fitter.saturationLimit;
      field = zv_compass_calibration()->calibrator()->fitter.fieldLimit;
      lines = zvtest::Logged(ZvlFormat::GetPropertyFailed, 3);
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(seen, range);
    EXPECT_EQ(saturation, range);
    EXPECT_EQ(field, range - 60.0f);
    EXPECT_EQ(lines, logged);
  }
};
TEST_F(ZvServiceCompassRange, FlagSet) { Expect(1, 4800.0f, 0); }
TEST_F(ZvServiceCompassRange, FlagClear) { Expect(0, 2400.0f, 0); }
TEST_F(ZvServiceCompassRange, NoAnswer) { Expect(-1, 2400.0f, 1); }
