// The device-motion service's host side: a table of malformed requests,
// the interval and its decimation, suspension, fast-path clients, the
// status string and descriptor, and the filter made on each activation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../Kavren/tests/kernel_case.h"
#include "kernel_test.h"
#include "Kavren/status.h"
#include "motion/zvdmservice.h"
#include "motion/zvlog.h"

namespace {

struct Client : ZVFastPathClient {
  int reports = 0;
  void push(const uint8_t*, uint32_t, uint64_t) override { ++reports; }
};

struct HostCapture {
  int reports = 0;
  static void Take(void* self, const uint8_t*, uint32_t, uint64_t) { ++static_cast<HostCapture*>(self)->reports; }
};

class ZvDmService : public zvtest::MotionKernelTest {};

// The attached connection (an opaque pointer here).
SharedMemoryEndpoint* const kHost = reinterpret_cast<SharedMemoryEndpoint*>(0x1000);
SharedMemoryEndpoint* const kOther = reinterpret_cast<SharedMemoryEndpoint*>(0x2000);

uint32_t SetInterval(ZVKAVRENDMService* s, uint32_t us, SharedMemoryEndpoint* from = kHost) {
  return s->setProperty(0, &us, 4, from);
}

TEST_F(ZvDmService, MalformedRequestsAreRefusedAndChangeNothing) {
  Exec([&] {
    ZVKAVRENDMContainer c;
    zv_dm_container_init(&c);
    ZVKAVRENDMService s(5, &c);
    // Before start found its services: not ready.
    EXPECT_EQ(SetInterval(&s, 10000), KAVREN_NOT_READY);
    const uint8_t ping[5] = {1, 0, 0, 0, 0};
    EXPECT_EQ(s.handleCommand(32, ping, 5, nullptr, nullptr), KAVREN_NOT_READY);
    s.setReady(true);
    s.deviceNotification(kHost, 0, 0);
    ASSERT_EQ(SetInterval(&s, 20000), KAVREN_OK);

    struct SetCase {
      const char* name;
      uint32_t key;
      uint64_t length;
      SharedMemoryEndpoint* from;
      uint32_t status;
    };
    const uint32_t value = 4000;
    const SetCase sets[] = {
        {"key 1", 1, 4, kHost, KAVREN_UNSUPPORTED},     {"key 57", 57, 4, kHost, KAVREN_UNSUPPORTED},
        {"3 bytes", 0, 3, kHost, KAVREN_BAD_ARGUMENT},  {"8 bytes", 0, 8, kHost, KAVREN_BAD_ARGUMENT},
        {"0 bytes", 0, 0, kHost, KAVREN_BAD_ARGUMENT},  {"another writer", 0, 4, kOther, KAVREN_UNSUPPORTED},
        {"no writer", 0, 4, nullptr, KAVREN_UNSUPPORTED},
    };
    for (const SetCase& k : sets) EXPECT_EQ(s.setProperty(k.key, &value, k.length, k.from), k.status) << k.name;
    EXPECT_EQ(s.reportInterval, 20000u);

    struct CommandCase {
      const char* name;
      uint32_t operation;
      std::vector<uint8_t> bytes;
      uint32_t status;
    };
    const CommandCase commands[] = {
        {"another operation", 33, {1, 0, 0, 0, 0}, KAVREN_UNSUPPORTED},
        {"empty", 32, {}, KAVREN_UNSUPPORTED},
        {"ping of 4", 32, {1, 0, 0, 0}, KAVREN_UNSUPPORTED},
        {"ping of 6", 32, {1, 0, 0, 0, 0, 0}, KAVREN_UNSUPPORTED},
        {"configuration of 4", 32, {2, 1, 1, 0}, KAVREN_UNSUPPORTED},
        {"configuration of 2", 32, {2, 1}, KAVREN_UNSUPPORTED},
        {"command 3", 32, {3, 0, 0}, KAVREN_UNSUPPORTED},
        {"command 255", 32, {255, 0, 0}, KAVREN_UNSUPPORTED},
        {"ping", 32, {1, 9, 9, 9, 9}, KAVREN_OK},
    };
    for (const CommandCase& k : commands) {
      uint64_t out = 99;
      EXPECT_EQ(s.handleCommand(k.operation, k.bytes.empty() ? nullptr : k.bytes.data(), k.bytes.size(), nullptr, &out),
                k.status)
          << k.name;
    }
    EXPECT_EQ(s.alwaysOn, 0);  // the 4-byte configuration was not applied
    // A 4-byte configuration is logged as command 0xff.
    EXPECT_EQ(zvtest::Logged(ZvlFormat::DmUnsupportedCommand, 2), 7);

    struct GetCase {
      uint32_t key;
      uint64_t capacity;
      uint32_t status;
      uint64_t size;
    };
    const GetCase gets[] = {{0, 3, KAVREN_TOO_LONG, 3}, {57, 20, KAVREN_TOO_LONG, 20}, {81, 0, KAVREN_TOO_LONG, 0},
                            {0, 4, KAVREN_OK, 4},       {57, 21, KAVREN_OK, 21},       {81, 8, KAVREN_OK, 4}};
    for (const GetCase& k : gets) {
      uint8_t out[32] = {};
      uint64_t size = k.capacity;
      EXPECT_EQ(s.getProperty(k.key, out, &size, kHost), k.status) << k.key << " " << k.capacity;
      EXPECT_EQ(size, k.size) << k.key;
    }
    uint8_t descriptor[21];
    uint64_t size = 0;
    EXPECT_EQ(s.query(descriptor, 20, &size), KAVREN_TOO_LONG);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(s.query(descriptor, 21, &size), KAVREN_OK);
    EXPECT_EQ(size, 21u);
    EXPECT_EQ(descriptor[4], 5);  // the instance as the usage
    EXPECT_EQ(descriptor[17], 0x5C);

    // Nothing was lost: the interval is still answered, a good write works.
    uint32_t interval = 0;
    size = 4;
    s.getProperty(0, &interval, &size, kHost);
    EXPECT_EQ(interval, 20000u);
    EXPECT_EQ(SetInterval(&s, 4000), KAVREN_OK);
  });
}

TEST_F(ZvDmService, IntervalDecimationAndSuspension) {
  Exec([&] {
    ZVKAVRENDMContainer c;
    zv_dm_container_init(&c);
    ZVKAVRENDMService s(4, &c);
    s.setReady(true);
    s.deviceNotification(kHost, 0, 0);
    HostCapture host;
    s.hostSink = &HostCapture::Take;
    s.hostSinkContext = &host;
    struct Case {
      uint32_t interval;
      uint32_t decimation;
      uint32_t answered;
    };
    const Case cases[] = {{4000, 1, 5000}, {20000, 4, 20000}, {3600000000u, 720000, 3600000000u}};
    for (const Case& k : cases) {
      ASSERT_EQ(SetInterval(&s, k.interval), KAVREN_OK);
      EXPECT_EQ(s.decimation, k.decimation) << k.interval;
      uint32_t answer = 0;
      uint64_t size = 4;
      s.getProperty(0, &answer, &size, kHost);
      EXPECT_EQ(answer, k.answered) << k.interval;
    }
    // Every fourth 5-ms report to the host at 20 ms.
    SetInterval(&s, 20000);
    s.decimationCounter = 0;
    const uint8_t report[52] = {3};
    for (int i = 0; i < 12; ++i) s.pushReport(report, sizeof report, 1000 + i);
    EXPECT_EQ(host.reports, 3);
    ASSERT_TRUE(s.linked());
    EXPECT_TRUE(s.filter()->headingFlag() == false);
    EXPECT_EQ(s.courseCapable, 1);  // instance 4: the heading variant

    // Above an hour: host pushing off, fast-path clients keep receiving.
    Client fast;
    s.pushEnabled = 1;
    ASSERT_EQ(s.openFastPathClient(&fast), KAVREN_OK);
    EXPECT_EQ(SetInterval(&s, 3600000001u), KAVREN_OK);
    EXPECT_EQ(s.reportInterval, 0u);
    host.reports = 0;
    for (int i = 0; i < 8; ++i) s.pushReport(report, sizeof report, 2000 + i);
    EXPECT_EQ(fast.reports, 8);
    EXPECT_EQ(host.reports, 0);  // host pushing is off
    // Closing the last client with no interval: the 10-s timer runs; a
    // reopen cancels it and keeps the same filter.
    ZVAttitudeFilter* first = s.filter();
    first->initialized = 1;
    ASSERT_EQ(s.closeFastPathClient(&fast), KAVREN_OK);
    EXPECT_EQ(s.suspendPending, 1);
    ASSERT_EQ(s.openFastPathClient(&fast), KAVREN_OK);
    EXPECT_EQ(s.suspendPending, 0);
    EXPECT_EQ(s.filter()->initialized, 1);
    // Closed again and the timer fires: the next activation is fresh.
    s.closeFastPathClient(&fast);
    s.suspendTimerFired();
    EXPECT_FALSE(s.linked());
    EXPECT_EQ(s.effectiveInterval, 0u);
    SetInterval(&s, 10000);
    EXPECT_TRUE(s.linked());
    EXPECT_EQ(s.filter()->initialized, 0);

    // Interval 0 with nothing else open: host reports stop at once (not
    // after the 10 s), the filter stays linked until the timer fires.
    s.filter()->initialized = 1;
    host.reports = 0;
    SetInterval(&s, 0);
    for (int i = 0; i < 8; ++i) s.pushReport(report, sizeof report, 3000 + i);
    EXPECT_EQ(host.reports, 0);
    EXPECT_EQ(s.requestedState, 0u);
    EXPECT_TRUE(s.linked());
    EXPECT_EQ(s.suspendPending, 1);
    uint32_t answer = 1;
    uint64_t size = 4;
    s.getProperty(0, &answer, &size, kHost);
    EXPECT_EQ(answer, 0u);
    SetInterval(&s, 10000);  // within the 10 s: the same filter
    EXPECT_EQ(s.filter()->initialized, 1);
    EXPECT_EQ(s.suspendPending, 0);
  });
}

// With a provider the suspend timer runs on the motion run loop: the
// filter stays linked 10 s after the last client closed, then lets go.
TEST_F(ZvDmService, TheSuspensionComesTenSecondsAfterTheLastClient) {
  Exec([&] {
    static RunLoop loop;
    RunLoop::init(&loop, "motion", nullptr, 4096, 20);
    struct Provider : ZVDMProviderRequests {
      int updates = 0;
      void requestUpdate() override { ++updates; }
    } provider;
    ZVKAVRENDMContainer c;
    zv_dm_container_init(&c);
    ZVKAVRENDMService s(5, &c);
    s.providerStarted(&provider, &loop);
    Client fast;
    ASSERT_EQ(s.openFastPathClient(&fast), KAVREN_OK);
    EXPECT_TRUE(s.activationPending());
    s.applyPendingActivation();  // the provider's loop activates
    ASSERT_TRUE(s.linked());
    ASSERT_EQ(s.closeFastPathClient(&fast), KAVREN_OK);
    const int before = provider.updates;
    kavren_test::PassUs(9999000);
    EXPECT_TRUE(s.linked());
    kavren_test::PassUs(2000);
    EXPECT_FALSE(s.linked());
    EXPECT_EQ(provider.updates, before + 1);  // told once the timer fired
    kavren_test::PassUs(10000000);
    EXPECT_EQ(provider.updates, before + 1);  // a one-shot timer
  });
}

TEST_F(ZvDmService, FastPathClientsAndStatus) {
  Exec([&] {
    ZVKAVRENDMContainer c;
    zv_dm_container_init(&c);
    ZVKAVRENDMService s(8, &c);
    s.setReady(true);
    Client clients[17];
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.openFastPathClient(&clients[i]), KAVREN_OK) << i;
    EXPECT_EQ(s.openFastPathClient(&clients[16]), KAVREN_BUSY);
    EXPECT_EQ(s.closeFastPathClient(&clients[16]), KAVREN_BAD_ARGUMENT);
    EXPECT_EQ(s.closeFastPathClient(&clients[3]), KAVREN_OK);
    EXPECT_EQ(s.fastPathClients[3], &clients[15]);  // the last moved into its slot
    EXPECT_EQ(s.fastPathCount, 15);
    EXPECT_EQ(s.reportMode, 2);

    s.statusFlags = 0x0405;
    s.statusDigits = 7;
    uint8_t status[21];
    uint64_t size = sizeof status;
    ASSERT_EQ(s.getProperty(57, status, &size, nullptr), KAVREN_OK);
    EXPECT_EQ(status[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(status + 1), 16), "1010000000100000");
    EXPECT_EQ(status[17], '-');
    EXPECT_EQ(status[18], '0');
    EXPECT_EQ(status[19], '7');
    EXPECT_EQ(status[20], 0);

    // Configuration: both flags stored; the power notification sets push.
    const uint8_t config[3] = {2, 1, 1};
    EXPECT_EQ(s.handleCommand(32, config, 3, nullptr, nullptr), KAVREN_OK);
    EXPECT_EQ(s.alwaysOn, 1);
    EXPECT_EQ(s.visionCompassBiasCorrection, 1);
    s.deviceNotification(nullptr, 2, 1);
    EXPECT_EQ(s.pushEnabled, 1);
    s.deviceNotification(nullptr, 2, 7);  // not a power state
    EXPECT_EQ(s.pushEnabled, 1);
  });
}

// Per instance: the descriptor as the host reads it (usage = the
// instance), property 81, and at activation the heading variant (4 and 8)
// and the report mode (2 for 8).
TEST_F(ZvDmService, DescriptorAndModesByInstance) {
  struct Case {
    uint8_t instance, courseCapable, reportMode;
  };
  for (const Case& k : {Case{5, 0, 1}, Case{4, 1, 1}, Case{8, 1, 2}}) {
    SCOPED_TRACE(int(k.instance));
    Exec([&] {
      ZVKAVRENDMContainer c;
      zv_dm_container_init(&c);
      ZVKAVRENDMService s(k.instance, &c);
      uint8_t d[32] = {};
      uint64_t n = 0;
      ASSERT_EQ(s.query(d, sizeof d, &n), KAVREN_OK);
      const std::vector<uint8_t> want = {0x06, 0x0C, 0xFF, 0x09, k.instance, 0xA1, 0x01, 0x85, 0x00, 0x15, 0x00,
                                         0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x5C, 0x81, 0x02, 0xC0};
      EXPECT_EQ(std::vector<uint8_t>(d, d + n), want);
      EXPECT_EQ(s.query(d, 20, &n), KAVREN_TOO_LONG);
      EXPECT_EQ(n, 0u);
      uint32_t v = 0;
      uint64_t size = 4;
      ASSERT_EQ(s.getProperty(81, &v, &size, kHost), KAVREN_OK);
      EXPECT_EQ(v, 128u);
      EXPECT_EQ(size, 4u);
      s.setReady(true);
      s.deviceNotification(kHost, 0, 0);
      ASSERT_EQ(SetInterval(&s, 10000), KAVREN_OK);
      ASSERT_TRUE(s.linked());
      EXPECT_EQ(s.courseCapable, k.courseCapable);
      EXPECT_EQ(s.reportMode, k.reportMode);
    });
  }
}

}  // namespace
