// The register-sequence engine on a booted kernel against its model, an
// inertial chip on SPI channel 2: register reads and writes through the
// bus client (the bus words checked), raw words, a stuck engine's time-out,
// the periodic sample sequence into the response ring with its time stamps
// and its overflow, and the engine's refusals of malformed requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_case.h"
#include "Kavren/i2c.h"
#include "Kavren/scm.h"
#include "Kavren/scm_buses.h"
#include "Kavren/status.h"
#include "nimbra/device.h"
#include "nimbra/semaphore.h"
#include "sensorhub/motion_sensors.h"
#include "sensorhub/scm.h"
#include "nimbra/timebase.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kBase = 0x2'4A98'0000;
constexpr unsigned kType0Line = 70, kType1Line = 71, kErrorLine = 72;
constexpr uint32_t kSingle = 2, kSample = 3;

// Firmware memory is the test process's own: the engine is given its
// addresses as they are and reaches them so.
uint8_t* Memory(uint64_t physical, uint64_t) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(physical)); }
uint64_t SameAddress(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A 120-byte SPI channel configuration: plain protocol, 8-bit words.
std::vector<uint8_t> SpiConfig(uint32_t channel) {
  std::vector<uint8_t> c(KAVREN_SCM_CONFIG_SIZE, 0);
  auto put = [&](uint32_t at, uint32_t v) { std::memcpy(c.data() + at, &v, 4); };
  put(0, channel);
  put(24, 1);
  put(32 + 8, 3);   // select line 3
  put(92, 8000000);  // 8 MHz
  put(104, 8);
  return c;
}

class ScmTest : public kavren_test::KernelCaseTest, public soc::InterruptSink {
 public:
  ScmTest() { Attach(); }
  ~ScmTest() override { soc::Bus::Current()->Detach(engine_); }
  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }

  void Attach() {
    soc::Bus::Current()->Attach(kBase, engine_);
    engine_.type0_irq().Connect(this, kType0Line);
    engine_.type1_irq().Connect(this, kType1Line);
    engine_.error_irq().Connect(this, kErrorLine);
  }

  void Start(std::function<void(ScmDevice&, SPISCMController&, SCMBusClient&)> body, bool configure = true) {
    body_ = std::move(body);
    configure_ = configure;
    auto main = [this] {
      ScmDevice& device = Up(0);
      static SPISCMController* controller;
      controller = new (NBRK_malloc(sizeof(SPISCMController))) SPISCMController(&device);
      static SCMBusClient* client;
      client = new (NBRK_malloc(sizeof(SCMBusClient)))
          SCMBusClient(controller, kavren_scm_bus_config{1, 1, 0, 0, 0, 0x7F, 0, 0x80}, kSingle, kSample, 3);
      if (configure_) {
        static uint8_t single[KAVREN_SCM_CONFIG_SIZE], sample[KAVREN_SCM_CONFIG_SIZE];
        std::memcpy(single, SpiConfig(kSingle).data(), sizeof single);
        std::memcpy(sample, SpiConfig(kSample).data(), sizeof sample);
        controller->configure(client->record(0), single);
        controller->configure(client->record(1), sample);
      }
      body_(device, *controller, *client);
    };
    if (BootCase(main)) Attach();
    Run();
  }
  // Virtual time passes on the main thread.
  static void Pass(uint64_t us) { kavren_test::PassUs(us); }

  // On "main": the engine of `mode` (0 SPI, 1 I2C) initialised on its model.
  ScmDevice& Up(uint32_t mode) {
    BecomeMainThread(15);
    KAVREN_set_dma_translation(&SameAddress);
    static kavren_scm_desc desc;
    desc = kavren_scm_desc{mode == 1 ? "scm1" : "scm0", 0, mode, false, 0, 4, NBRK_INTERRUPT(1, kType1Line),
                           NBRK_INTERRUPT(1, kType0Line), NBRK_INTERRUPT(1, kErrorLine), 24000000};
    desc.companion = companion_;
    NBRK_vm_map_device(kBase, sensorhub::ScmEngine::kSize, &desc.base);
    static ScmDevice device;
    device = ScmDevice{};
    init_ = device.init(&desc);
    device_ = &device;
    return device;
  }

  sensorhub::Bmi262Model chip_{[this] { return core().Now(); }};
  sensorhub::SpiRegisterTarget target_{&chip_};
  sensorhub::ScmEngine engine_{&Memory, [this] { return core().Now(); },
                               [this](uint64_t t, std::function<void()> e) { core().ScheduleAt(t, std::move(e)); }};
  std::function<void(ScmDevice&, SPISCMController&, SCMBusClient&)> body_;
  bool configure_ = true;
  uint32_t init_ = 1;
  KavrenScmCompanion* companion_ = nullptr;
  ScmDevice* device_ = nullptr;
};

TEST_F(ScmTest, RegisterReadsAndWritesGoOutAsSpiWords) {
  engine_.AttachTarget(kSingle, &target_);
  struct Access {
    const char* name;
    bool write;
    uint32_t reg;
    std::vector<uint8_t> data;  // written, or the length read
    std::vector<uint8_t> want;  // read back
    std::vector<uint32_t> bus;
  };
  const std::vector<Access> cases = {
      {"three identification registers", false, 0x00, std::vector<uint8_t>(3), {0xE4, 0x08, 0x21},
       {0x100, 0x80, 0xFF, 0xFF, 0xFF}},
      {"a read of no bytes: no dummy words", false, 0x01, {}, {}, {0x100, 0x81}},
      {"a register write", true, 0x19, {0x02}, {}, {0x100, 0x19, 0x02}},
      {"a write of no bytes: the address only", true, 0x1B, {}, {}, {0x100, 0x1B}},
      {"the write read back", false, 0x19, std::vector<uint8_t>(1), {0x02}, {0x100, 0x99, 0xFF}},
  };
  std::vector<uint32_t> st;
  std::vector<std::vector<uint8_t>> got;
  std::vector<std::vector<uint32_t>> bus;
  Start([&](ScmDevice&, SPISCMController&, SCMBusClient& client) {
    for (const Access& a : cases) {
      target_.log.clear();
      std::vector<uint8_t> buffer(a.data.size() + 1, 0xAA);
      st.push_back(a.write ? client.writeRegister(a.reg, a.data.data(), uint32_t(a.data.size()))
                           : client.readRegister(a.reg, buffer.data(), uint32_t(a.data.size())));
      got.emplace_back(buffer.begin(), buffer.begin() + long(a.write ? 0 : a.data.size()));
      EXPECT_EQ(buffer.back(), 0xAA) << a.name;  // nothing past the asked length
      bus.push_back(target_.log);
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(init_, 0u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(st[i], KAVREN_OK);
    EXPECT_EQ(got[i], cases[i].want);
    EXPECT_EQ(bus[i], cases[i].bus);
  }
}

TEST_F(ScmTest, RawWordsAboveTwentyFourBitsAreRefusedWithoutTouchingTheBus) {
  engine_.AttachTarget(kSingle, &target_);
  uint32_t big = 0, ok = 1, long_list = 0;
  uint32_t runs_after_big = 99;
  Start([&](ScmDevice&, SPISCMController&, SCMBusClient& client) {
    const uint32_t words[2] = {0x123, 0x1000000};
    big = client.runWords(words, 2);
    runs_after_big = engine_.runs(kSingle);
    ok = client.runWords(words, 1);
    static uint32_t many[65] = {};
    long_list = client.runWords(many, 65);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(big, KAVREN_UNSUPPORTED);
  EXPECT_EQ(runs_after_big, 0u);
  EXPECT_EQ(ok, KAVREN_OK);
  EXPECT_EQ(long_list, KAVREN_BAD_ARGUMENT);
}

TEST_F(ScmTest, AStuckEngineTimesOutAfterFiftyMilliseconds) {
  engine_.AttachTarget(kSingle, &target_);
  engine_.SetStuck(true);
  uint32_t st = 0;
  uint64_t took = 0;
  uint8_t buffer[2] = {0xAA, 0xAA};
  uint8_t errors = 0;
  Start([&](ScmDevice&, SPISCMController&, SCMBusClient& client) {
    const uint64_t t0 = NBRK_timebase_get_time();
    st = client.readRegister(0x00, buffer, 2);
    took = NBRK_timebase_get_time() - t0;
    errors = client.record(0)->errors;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, 0xE00002D6u);
  EXPECT_NEAR(double(took), 50000.0, 1000.0);
  EXPECT_EQ(buffer[0], 0);  // zeroed on failure
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(errors, 1);
}

// Each failed run counts its status and keeps the first 16 bytes of its
// command buffer with the time, in two snapshots taken in turn; the bus
// client clears them all (method 7) and names its controller's bus kind.
TEST_F(ScmTest, FailedRunsKeepTheirCommandSnapshotsUntilTheStatisticsAreCleared) {
  engine_.AttachTarget(kSingle, &target_);
  engine_.SetStuck(true);
  kavren_scm_record before{}, after{};
  uint64_t t0 = 0;
  uint32_t kind = 0;
  Start([&](ScmDevice&, SPISCMController&, SCMBusClient& client) {
    t0 = NBRK_timebase_get_time();
    uint8_t b[2];
    client.readRegister(0x05, b, 2);
    client.writeRegister(0x19, "\x02", 1);
    client.readRegister(0x07, b, 1);
    before = *client.record(0);
    client.clearStatistics();
    after = *client.record(0);
    kind = client.kind();
  });
  ASSERT_FALSE(stopped()) << StopText();
  auto words = [](const kavren_scm_record::Snapshot& s) {
    std::vector<uint32_t> w(4);
    std::memcpy(w.data(), s.command, 16);
    return w;
  };
  EXPECT_EQ(before.errors, 3);
  EXPECT_EQ(before.by_status[8], 3);  // 0x8000000F, the time-out
  EXPECT_EQ(before.by_status[10], 0);
  // The third error took the first snapshot again: reg 7 | 0x80, one dummy word.
  EXPECT_EQ(words(before.snapshots[0]), (std::vector<uint32_t>{0x87, 0xFF, 0xCCCCCCCC, 0xCCCCCCCC}));
  EXPECT_EQ(words(before.snapshots[1]), (std::vector<uint32_t>{0x19, 0x02, 0xCCCCCCCC, 0xCCCCCCCC}));
  EXPECT_NEAR(double(before.snapshots[1].time - t0), 100000.0, 2000.0);
  EXPECT_NEAR(double(before.snapshots[0].time - t0), 150000.0, 3000.0);
  EXPECT_EQ(after.errors, 0);
  EXPECT_EQ(after.by_status[8], 0);
  EXPECT_EQ(after.snapshots[0].time, 0u);
  EXPECT_EQ(words(after.snapshots[1]), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(kind, 1u);
}

// A timed-out run resets the engine (its companion reset under control 3)
// only when the controller's reset-on-timeout switch is set.
TEST_F(ScmTest, ATimeOutResetsTheEngineOnlyWhenTheSwitchIsSet) {
  struct Companion : KavrenScmCompanion {
    std::vector<uint32_t> ops;
    uint32_t control(uint32_t operation, uint64_t, uint64_t) override {
      ops.push_back(operation);
      return 0;
    }
  } companion;
  companion_ = &companion;
  engine_.AttachTarget(kSingle, &target_);
  engine_.SetStuck(true);
  size_t resets_off = 9, resets_on = 9;
  uint32_t st = 0;
  Start([&](ScmDevice&, SPISCMController& controller, SCMBusClient& client) {
    auto resets = [&] { return size_t(std::count(companion.ops.begin(), companion.ops.end(), 3u)); };
    uint8_t b[1];
    client.readRegister(0x00, b, 1);
    resets_off = resets();
    controller.setResetOnTimeout(true);
    st = client.readRegister(0x00, b, 1);
    resets_on = resets();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(resets_off, 0u);
  EXPECT_EQ(resets_on, 1u);
  EXPECT_EQ(st, 0xE00002D6u);
}

// The sample sequence every 10 ms into a ring of 8: entries 10 ms apart
// by the engine's own stamps, each a FIFO frame of the chip; left unread,
// the ring overflows and the driver hears of it.
TEST_F(ScmTest, ThePeriodicSequenceFillsTheRingWithStampedAnswers) {
  engine_.AttachTarget(kSample, &target_);
  std::vector<uint64_t> stamps;
  std::vector<std::vector<uint8_t>> frames;
  uint32_t callbacks = 0, overflow_errors = 0, after_overflow = 0;
  static uint32_t s_callbacks;
  s_callbacks = 0;
  Start([&](ScmDevice&, SPISCMController&, SCMBusClient& client) {
    chip_.registers()[0x17] = 0x13;  // accelerometer at 10 ms
    static SCMBusClient* c;
    c = &client;
    EXPECT_EQ(client.queueRead(0x2D, 20), KAVREN_OK);  // one frame a run
    EXPECT_EQ(client.startQueued(10000, 8, [](void*) { ++s_callbacks; }, nullptr), KAVREN_OK);
    Pass(45000);
    uint8_t frame[8 * 20];
    uint64_t t = 0;
    while (c->readNext(frame, sizeof frame, &t) == 1) {
      stamps.push_back(t);
      frames.emplace_back(frame, frame + 20);
    }
    callbacks = s_callbacks;
    Pass(150000);  // sixteen runs into a ring of eight
    const uint8_t before = client.record(1)->errors;
    while (c->readNext(frame, sizeof frame, &t) == 1) ++after_overflow;
    overflow_errors = client.record(1)->errors - before;
    client.stop();
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(stamps.size(), 4u);
  EXPECT_EQ(callbacks, 1u);  // entries wait: told once until the driver reads
  for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], 240000u);  // 10 ms at 24 MHz
  // The first run may come before the chip's first frame; every later one
  // reads one.
  for (size_t i = 1; i < frames.size(); ++i) {
    const auto& f = frames[i];
    EXPECT_NE(f[0], 0x7F) << i;          // a frame, not the empty FIFO's filler
    EXPECT_EQ(f[1] & 2, 2) << i;         // with its accelerometer sample
    EXPECT_EQ((f[1] >> 4) & 7, 3) << i;  // at the 10-ms rate code
  }
  EXPECT_EQ(after_overflow, 8u);
  EXPECT_GE(overflow_errors, 1u);
}

// An entry's time stamp is the 22 low bits of its first word above the
// second word: the engine's bits above them are not time.
TEST_F(ScmTest, TheTimeStampTakesTwentyTwoBitsOfTheEntrysFirstWord) {
  engine_.AttachTarget(kSample, &target_);
  uint32_t low = 0;
  uint64_t t = 0;
  uint32_t got = 0;
  Start([&](ScmDevice& d, SPISCMController&, SCMBusClient& client) {
    client.queueRead(0x2D, 4);
    client.startQueued(10000, 4, nullptr, nullptr);
    Pass(15000);
    auto* e = const_cast<uint32_t*>(d.nextEntry(client.record(1)->channel));
    ASSERT_NE(e, nullptr);
    e[0] = 0xFFE00000u | 0x5;  // bit 21 is time, bits 22-31 are not
    low = e[1];
    uint8_t frame[4];
    got = client.readNext(frame, sizeof frame, &t);
    client.stop();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(t >> 32, 0x200005u);
  EXPECT_EQ(uint32_t(t), low);
}

TEST_F(ScmTest, EightQueuedReadsFillTheQueueAndANinthIsRefused) {
  std::vector<uint32_t> st;
  uint32_t queued = 0, empty_start = 0;
  Start([&](ScmDevice&, SPISCMController&, SCMBusClient& client) {
    empty_start = client.startQueued(10000, 4, nullptr, nullptr);
    for (int i = 0; i < 9; ++i) st.push_back(client.queueRead(0x2D, 20));
    st.push_back(client.queueRead(0x2D, 0));
    queued = client.queued();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(empty_start, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT}));
  EXPECT_EQ(queued, 16u);
}

TEST_F(ScmTest, TheEngineRefusesMalformedRequestsAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<uint32_t(ScmDevice&)> call;
    uint32_t status;
  };
  auto config = [](uint32_t at, uint32_t v) {
    std::vector<uint8_t> c = SpiConfig(0);
    std::memcpy(c.data() + at, &v, 4);
    return c;
  };
  static uint32_t ring[64];
  const std::vector<Case> cases = {
      {"channel beyond the count", [&](ScmDevice& d) { auto c = config(0, 4); return d.configureChannel(c.data(), 120); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"short configuration", [&](ScmDevice& d) { auto c = SpiConfig(0); return d.configureChannel(c.data(), 119); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"three select descriptors", [&](ScmDevice& d) { auto c = config(24, 3); return d.configureChannel(c.data(), 120); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"select line 16", [&](ScmDevice& d) { auto c = config(40, 16); return d.configureChannel(c.data(), 120); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"protocol 3", [&](ScmDevice& d) { auto c = config(80, 3); return d.configureChannel(c.data(), 120); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"12-bit words", [&](ScmDevice& d) { auto c = config(104, 12); return d.configureChannel(c.data(), 120); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"command buffer option bit 0", [](ScmDevice& d) { return d.setCommandBuffer(0, 0x1000, 4, false, 1); },
       KAVREN_SCM_UNSUPPORTED},
      {"ring one word short", [](ScmDevice& d) { return d.setResponseRing(0, ring, 4 * 5 - 1, 3, 4); },
       KAVREN_SCM_TOO_SMALL},
      {"timer period too long", [](ScmDevice& d) { return d.setTimer(0, true, 0x40000000); }, KAVREN_SCM_BAD_ARGUMENT},
      {"the longest timer period", [](ScmDevice& d) { return d.setTimer(0, true, 0x3FFFFFFF) | d.setTimer(0, false, 0); },
       0},
      {"bytes of the global dump", [](ScmDevice& d) {
         uint64_t r = 0;
         return d.control(23, 0, &r) | uint32_t(r);
       },
       48},
      {"bytes of a channel dump", [](ScmDevice& d) {
         uint64_t r = 0;
         return d.control(24, 0, &r) | uint32_t(r);
       },
       112},
      {"repeat 256", [](ScmDevice& d) { return d.setRepeat(0, 256); }, KAVREN_SCM_BAD_ARGUMENT},
      {"callback type 3", [](ScmDevice& d) { return d.setCallback(0, 3, 0, nullptr, nullptr); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"interrupt kind 2", [](ScmDevice& d) { return d.selectInterrupt(0, 2); }, KAVREN_SCM_BAD_ARGUMENT},
      {"error status without room", [](ScmDevice& d) { return d.errorStatus(0, nullptr); }, KAVREN_SCM_BAD_ARGUMENT},
      {"no latched error", [](ScmDevice& d) { return d.errorLatched(0, nullptr); }, KAVREN_SCM_NOT_READY},
      {"unknown control operation", [](ScmDevice& d) { return d.control(9, 0, nullptr); },
       KAVREN_SCM_UNKNOWN_OPERATION},
      {"enable a channel beyond the count", [](ScmDevice& d) { return d.enableChannel(4, true); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"consume on a channel beyond the count", [](ScmDevice& d) { return d.consume(7, 1); },
       KAVREN_SCM_BAD_ARGUMENT},
      {"consume without a ring", [](ScmDevice& d) { return d.consume(1, 1); }, KAVREN_SCM_BAD_ARGUMENT},
  };
  std::vector<uint32_t> st;
  uint32_t configured = 99;
  Start(
      [&](ScmDevice& d, SPISCMController&, SCMBusClient&) {
        for (const Case& c : cases) st.push_back(c.call(d));
        configured = d.configuredChannels();
      },
      false);
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(st[i], cases[i].status) << cases[i].name;
  EXPECT_EQ(configured, 0u);
}

TEST_F(ScmTest, SleepAndConfigurationWaitForEachOther) {
  std::vector<uint32_t> st;
  bool powered_after_refusal = false;
  uint32_t configured_asleep = 99;
  Start(
      [&](ScmDevice& d, SPISCMController&, SCMBusClient&) {
        const std::vector<uint8_t> c = SpiConfig(1);
        st.push_back(d.control(4, 0, nullptr));  // asleep
        st.push_back(d.configureChannel(c.data(), 120));
        configured_asleep = d.configuredChannels();
        st.push_back(d.control(5, 0, nullptr));
        st.push_back(d.configureChannel(c.data(), 120));
        st.push_back(d.control(4, 0, nullptr));  // a channel configured: refused
        powered_after_refusal = d.powered() && d.available();
        st.push_back(d.release(1));
        st.push_back(d.control(4, 0, nullptr));
      },
      false);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, KAVREN_SCM_NOT_READY, 0, 0, KAVREN_SCM_NOT_READY, 0, 0}));
  EXPECT_EQ(configured_asleep, 0u);
  EXPECT_TRUE(powered_after_refusal);
}

TEST_F(ScmTest, TheCrashSectionHasItsHeaderAndDumpsOrNothing) {
  std::vector<uint32_t> sizes;
  uint32_t flags_short = 0;
  std::string name;
  Start([&](ScmDevice& d, SPISCMController&, SCMBusClient&) {
    static uint8_t buffer[36 + 48 + 112 * 4];
    sizes.push_back(d.crashSection(buffer, 35));
    sizes.push_back(d.crashSection(buffer, sizeof buffer));
    name = reinterpret_cast<const char*>(buffer);
    sizes.push_back(d.crashSection(buffer, 36 + 48 + 112));
    std::memcpy(&flags_short, buffer + 32, 4);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(sizes, (std::vector<uint32_t>{0, 36 + 48 + 112 * 4, 36 + 48 + 112}));
  EXPECT_EQ(name, "scm0");
  EXPECT_EQ(flags_short & 1, 1u);  // the dumps that did not fit
}

TEST(ScmStatus, EngineStatusesMapToHostStatuses) {
  const std::pair<uint32_t, uint32_t> map[] = {
      {0, 0},           {0x80000001, 0xE00002C2}, {0x80000002, 0xE00002D0}, {0x80000004, 0xE00002BC},
      {0x80000006, 0xE00002D5}, {0x80000007, 0xE00002D8}, {0x8000000A, 0xE00002E9}, {0x8000000B, 0xE00002C7},
      {0x8000000C, 0xE00002F0}, {0x8000000E, 0xE00002E8}, {0x8000000F, 0xE00002D6}, {0x80000011, 0xE00002EB},
      {0x10000001, 0xE00002BC}, {0x12345, 0},
  };
  for (const auto& [engine, host] : map) EXPECT_EQ(KAVREN_scm_host_status(engine), host) << std::hex << engine;
}

TEST_F(ScmTest, AnOperationOfAnUnknownTypeStopsTheImage) {
  engine_.AttachTarget(kSingle, &target_);
  Start([&](ScmDevice&, SPISCMController& controller, SCMBusClient& client) {
    static const kavren_scm_op ops[1] = {{0, 0, 9, 0, 0}};
    controller.run(client.record(0), ops, 1, nullptr, 0);
  });
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("SPISCMController"), std::string::npos) << StopText();
}

// An asynchronous run tells its callback at its end and keeps its answer
// for readNext; the completion routine (the bus client's kick, here on
// record 0 of a client without a sample channel) makes the record ready
// again with the ring emptied, stamps its times in two pairs in turn, and
// runs the list once more only when the record is armed for repetition.
TEST_F(ScmTest, AnAsynchronousRunCompletesAndRunsAgainOnlyWhenArmed) {
  engine_.AttachTarget(kSingle, &target_);
  static uint32_t s_done;
  s_done = 0;
  struct Step {
    uint32_t done, read, runs;
    std::vector<uint8_t> answer;
    uint8_t pending, toggle;
  };
  std::vector<Step> steps;
  kavren_scm_record record{};
  uint32_t unsupported = 0;
  Start([&](ScmDevice&, SPISCMController& controller, SCMBusClient& client) {
    static const kavren_scm_op ops[2] = {{0x00, 0, 3, 1, 0}, {0, 3, 1, 0, 0}};
    static SCMBusClient* single;
    single = new (NBRK_malloc(sizeof(SCMBusClient))) SCMBusClient(&controller, client.bus(), kSingle, 255, 3);
    kavren_scm_record* r = single->record(0);
    auto step = [&] {
      Pass(2000);
      uint8_t answer[3] = {};
      const uint32_t read = single->readNext(answer, sizeof answer, nullptr);
      steps.push_back({s_done, read, engine_.runs(kSingle), {answer, answer + 3}, r->pending, r->stamp_toggle});
    };
    auto done = [](void*) { ++s_done; };
    controller.startAsync(r, ops, 2, done, nullptr);
    step();
    single->kick();  // running, not armed: ready, no new run
    step();
    controller.startAsync(r, ops, 2, done, nullptr);
    single->start(KAVREN_SCM_REPEAT);
    step();
    single->kick();  // armed: the list again
    step();
    single->start(1);
    single->kick();  // no longer armed
    step();
    record = *r;
    unsupported = single->unsupported();
    single->stop();
  });
  ASSERT_FALSE(stopped()) << StopText();
  const std::vector<uint8_t> id = {0xE4, 0x08, 0x21}, none = {0, 0, 0};
  const std::vector<Step> want = {
      {1, 1, 1, id, 1, 0}, {1, 0, 1, none, 0, 1}, {2, 1, 2, id, 1, 1}, {3, 1, 3, id, 1, 0}, {3, 0, 3, none, 0, 1},
  };
  ASSERT_EQ(steps.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].done, want[i].done);
    EXPECT_EQ(steps[i].read, want[i].read);
    EXPECT_EQ(steps[i].runs, want[i].runs);
    EXPECT_EQ(steps[i].answer, want[i].answer);
    EXPECT_EQ(steps[i].pending, want[i].pending);
    EXPECT_EQ(steps[i].toggle, want[i].toggle);
  }
  // The third kick took pair 0 again, after the second took pair 1.
  EXPECT_GT(record.stamps[0].start, record.stamps[1].end);
  EXPECT_GE(record.stamps[0].end, record.stamps[0].start);
  EXPECT_GT(record.stamps[1].start, 0u);
  EXPECT_EQ(record.running, 1);
  EXPECT_EQ(unsupported, 0xE00002C7u);
}

// A periodic list without a ring: each run's answer is read as it comes.
TEST_F(ScmTest, APeriodicListWithoutARingAnswersEachRun) {
  engine_.AttachTarget(kSample, &target_);
  static uint32_t s_done;
  s_done = 0;
  std::vector<uint32_t> reads;
  std::vector<uint8_t> answer(3);
  uint32_t runs = 0;
  Start([&](ScmDevice&, SPISCMController& controller, SCMBusClient& client) {
    static const kavren_scm_op ops[2] = {{0x00, 0, 3, 1, 0}, {0, 3, 1, 0, 0}};
    controller.startPeriodicWithoutRing(client.record(1), ops, 2, 10000, [](void*) { ++s_done; }, nullptr);
    for (int i = 0; i < 3; ++i) {
      Pass(10000);
      reads.push_back(client.readNext(answer.data(), 3, nullptr));
    }
    runs = engine_.runs(kSample);
    client.stop();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(reads, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(answer, (std::vector<uint8_t>{0xE4, 0x08, 0x21}));
  EXPECT_EQ(runs, 3u);
  EXPECT_GE(s_done, 1u);
}

// Caller-owned buffers carry the prepared list and its answer and stay
// the caller's after the run; the buffers are cleaned from the data cache
// before the engine reads them.
TEST_F(ScmTest, CallerOwnedBuffersCarryTheRunAndStayTheCallers) {
  engine_.AttachTarget(kSingle, &target_);
  alignas(64) static uint32_t command[16], response[16];
  std::memset(command, 0, sizeof command);
  std::memset(response, 0, sizeof response);
  uint32_t st = 1;
  std::vector<uint8_t> got(3);
  uint32_t* left = &command[0];
  Start([&](ScmDevice&, SPISCMController& controller, SCMBusClient& client) {
    controller.attachBuffers(client.record(0), command, sizeof command, response, sizeof response);
    st = client.readRegister(0x00, got.data(), 3);
    left = client.record(0)->command;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_OK);
  EXPECT_EQ(got, (std::vector<uint8_t>{0xE4, 0x08, 0x21}));
  EXPECT_EQ(left, nullptr);  // released, not freed
  EXPECT_EQ(std::vector<uint32_t>(command, command + 5), (std::vector<uint32_t>{0x80, 0xFF, 0xFF, 0xFF, 0xCCCCCCCC}));
  EXPECT_EQ(std::vector<uint32_t>(response + 3, response + 6), (std::vector<uint32_t>{0xE4, 0x08, 0x21}));
  EXPECT_TRUE(soc::Bus::Current()->cache_log().Cleaned(reinterpret_cast<uintptr_t>(command), 64));
  EXPECT_TRUE(soc::Bus::Current()->cache_log().Cleaned(reinterpret_cast<uintptr_t>(response), 64));
}

// A caller's command or response buffer too small for the prepared list
// stops the image naming the controller and the buffer's size.
class ScmSmallBufferTest : public ScmTest, public testing::WithParamInterface<bool> {};

TEST_P(ScmSmallBufferTest, ACallersBufferTooSmallForTheListStopsTheImage) {
  engine_.AttachTarget(kSingle, &target_);
  const bool command_small = GetParam();
  Start([&](ScmDevice&, SPISCMController& controller, SCMBusClient& client) {
    alignas(64) static uint32_t command[16], response[16];
    controller.attachBuffers(client.record(0), command, command_small ? 60 : 64, response, command_small ? 64 : 60);
    uint8_t b[3] = {};
    client.readRegister(0x00, b, 3);
  });
  ASSERT_TRUE(stopped());
  // The controller's own assertion with the caller's size (60 bytes).
  EXPECT_NE(StopText().find("[SCMController:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("0x3c"), std::string::npos) << StopText();
}

INSTANTIATE_TEST_SUITE_P(CommandOrResponse, ScmSmallBufferTest, testing::Bool());


TEST(ScmBuses, TheSharedControllerAnswersItsTables) {
  SCMBusController* c = SCMBusController::sharedInstance();
  c->initialise();
  EXPECT_EQ(SCMBusController::sharedInstance(), c);  // one instance
  struct Function {
    uint32_t function;
    int32_t sample, single;
    uint32_t status, present;
  };
  for (const Function& f : {Function{0, 0, 2, 0, 1}, Function{1, 3, 5, 0, 1}, Function{2, -1, 6, 0, 1},
                            Function{11, 1, 4, 0, 1}, Function{12, 4, 0, 0, 1}, Function{3, -1, -1, KAVREN_UNSUPPORTED, 0},
                            Function{40, -1, -1, KAVREN_UNSUPPORTED, 0}}) {
    int32_t a = 7, b = 7;
    EXPECT_EQ(c->channels(f.function, &a, &b), f.status) << f.function;
    EXPECT_EQ(a, f.sample) << f.function;
    EXPECT_EQ(b, f.single) << f.function;
    EXPECT_EQ(c->present(f.function), f.present) << f.function;
  }
  EXPECT_EQ(c->channels(1, nullptr, nullptr), 0u);  // either pointer may be null
  // The whole pin-id table: 255 where the board names no pin.
  const uint16_t pins[16] = {20, 23, 0x8009, 7, 8, 255, 255, 255, 21, 255, 255, 255, 255, 255, 255, 255};
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(c->pin(i), pins[i]) << "pin id " << i;
  EXPECT_EQ(c->restricted(0), 1u);
  EXPECT_EQ(c->restricted(2), 0u);
  EXPECT_EQ(c->restricted(7), 0u);
  EXPECT_EQ(c->busKind(9), 1u);
  EXPECT_EQ(c->controller(3), nullptr);
  EXPECT_EQ(c->identity(0), c->busIdentity(0));
  EXPECT_EQ(c->identity(12), c->busIdentity(1));
  EXPECT_NE(c->identity(6), nullptr);
  EXPECT_EQ(c->identity(5), nullptr);
  EXPECT_EQ(c->busIdentity(2), nullptr);
  EXPECT_EQ(scm_query_value_a(), 3u);
  EXPECT_EQ(scm_query_value_b(), 5u);
  c->setBusKind(0, 2);
  EXPECT_EQ(c->restricted(0), 0u);  // until the platform changes its kind
  // The shared controller: none for functions 0, 1, 2, 3, 5, 11 and 12,
  // bus 1's controller for every other.
  I2CController bus1;
  c->setController(1, &bus1);
  for (uint32_t function = 0; function < 16; ++function) {
    const bool none = function <= 3 || function == 5 || function == 11 || function == 12;
    EXPECT_EQ(c->sharedController(function), none ? nullptr : &bus1) << function;
  }
  c->initialise();
}

// Method 11: the platform's six devices at indexes 7 to 12, none around
// them; the two register-sequence controllers by bus identity.
TEST(ScmBuses, TheDeviceTableAndTheSequenceControllersByIdentity) {
  SCMBusController* c = SCMBusController::sharedInstance();
  c->initialise();
  static const int devices[6] = {};
  for (uint32_t e = 0; e < 6; ++e) c->setDevice(e, &devices[e]);
  c->setDevice(6, &devices[0]);  // past the table: ignored
  for (uint32_t index = 0; index < 16; ++index) {
    const void* want = index >= 7 && index <= 12 ? &devices[index - 7] : nullptr;
    EXPECT_EQ(c->device(index), want) << index;
  }
  auto* first = reinterpret_cast<I2CSCMController*>(0x1000);
  auto* second = reinterpret_cast<I2CSCMController*>(0x2000);
  c->setSequenceController(0, first);
  c->setSequenceController(1, second);
  c->setSequenceController(2, first);  // ignored
  EXPECT_EQ(c->sequenceController(c->busIdentity(0)), first);
  EXPECT_EQ(c->sequenceController(c->busIdentity(1)), second);
  EXPECT_EQ(c->sequenceController(c->identity(6)), nullptr);
  EXPECT_EQ(c->sequenceController(nullptr), nullptr);
  c->initialise();
  EXPECT_EQ(c->device(7), nullptr);
  EXPECT_EQ(c->sequenceController(c->busIdentity(0)), nullptr);
}

// An I2C-type engine: the inertial chip at 0x68 on channel 2's I2C bus.
// Register reads and writes through the bus client go out as the I2C
// controller's words (the address byte with START, the register, a
// repeated START with the read address, the read word with STOP) and the
// bytes read come back; the encoding's other forms checked as a table.
class ScmI2cTest : public ScmTest {
 public:
  void StartI2c(std::function<void(I2CSCMController&, SCMBusClient&)> body) {
    i2c_body_ = std::move(body);
    auto main = [this] {
      ScmDevice& device = Up(1);
      static I2CSCMController* controller;
      controller = new (NBRK_malloc(sizeof(I2CSCMController))) I2CSCMController(&device);
      static SCMBusClient* client;
      client = new (NBRK_malloc(sizeof(SCMBusClient)))
          SCMBusClient(controller, kavren_scm_bus_config{1, 1, 0, 0, 0, 0, 0, 0}, kSingle, kSample, 0x68);
      static uint8_t single[KAVREN_SCM_CONFIG_SIZE];
      std::memcpy(single, SpiConfig(kSingle).data(), sizeof single);
      controller->configure(client->record(0), single);
      i2c_body_(*controller, *client);
    };
    if (BootCase(main)) Attach();
    Run();
  }
  sensorhub::ScmI2cBus bus_;
  std::function<void(I2CSCMController&, SCMBusClient&)> i2c_body_;
};

TEST_F(ScmI2cTest, RegisterAccessGoesOutAsI2cWords) {
  bus_.AddSlave(0x68, &chip_);
  engine_.AttachI2c(kSingle, &bus_);
  std::vector<uint32_t> st;
  std::vector<uint8_t> id(3), back(1);
  uint32_t kind = 0;
  StartI2c([&](I2CSCMController& c, SCMBusClient& client) {
    kind = c.kind();
    st.push_back(client.readRegister(0x00, id.data(), 3));
    const uint8_t v = 0x02;
    st.push_back(client.writeRegister(0x19, &v, 1));
    st.push_back(client.readRegister(0x19, back.data(), 1));
    st.push_back(client.readRegister(0x01, nullptr, 0));  // nothing to read: the register address alone
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(init_, 0u);
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_OK, KAVREN_OK, KAVREN_OK, KAVREN_OK}));
  EXPECT_EQ(id, (std::vector<uint8_t>{0xE4, 0x08, 0x21}));
  EXPECT_EQ(back, std::vector<uint8_t>{0x02});
  EXPECT_EQ(bus_.log, (std::vector<uint32_t>{0x1D0, 0x00, 0x1D1, 0x603,   // three bytes from 0x00
                                             0x1D0, 0x19, 0x202,          // 0x02 into 0x19
                                             0x1D0, 0x19, 0x1D1, 0x601,   // one byte back
                                             0x1D0, 0x201}));
}

// A periodic I2C sequence: every 10 ms the three identification bytes,
// each ring entry the two time-stamp words and the three bytes only.
TEST_F(ScmI2cTest, APeriodicSequenceFillsTheRingWithTheBytesRead) {
  bus_.AddSlave(0x68, &chip_);
  engine_.AttachI2c(kSingle, &bus_);
  std::vector<std::vector<uint8_t>> entries;
  std::vector<uint64_t> stamps;
  uint32_t entry_words = 0;
  StartI2c([&](I2CSCMController& c, SCMBusClient& client) {
    static const kavren_scm_op ops[2] = {{0x00, 0, 3, 1}, {0, 3, 1, 0}};
    c.startPeriodic(client.record(0), ops, 2, 10000, 4, nullptr, nullptr);
    Pass(35000);
    uint8_t out[3];
    uint64_t stamp = 0;
    while (c.readNext(client.record(0), out, sizeof out, &stamp) == 1) {
      entries.push_back(std::vector<uint8_t>(out, out + 3));
      stamps.push_back(stamp);
    }
    entry_words = uint32_t(client.record(0)->response_bytes / 4);
    c.stop(client.record(0));
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(entry_words, 3u);
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) EXPECT_EQ(e, (std::vector<uint8_t>{0xE4, 0x08, 0x21}));
  EXPECT_EQ(stamps[1] - stamps[0], 240000u);  // 10 ms of the 24-MHz time base
}

TEST_F(ScmI2cTest, TheEncodingOfEachOperation) {
  struct Case {
    const char* what;
    kavren_scm_bus_config bus;
    std::vector<kavren_scm_op> ops;
    std::vector<uint32_t> words;
    uint32_t responses;
  };
  static const uint8_t kData[4] = {0x11, 0x22, 0x33, 0x44};
  const uint64_t data = reinterpret_cast<uintptr_t>(kData);
  const std::vector<Case> cases = {
      {"16-bit register, little end first", {2, 1, 0, 0, 0, 0, 0, 0}, {{0x1234, 0, 3, 1}, {0, 2, 1, 0}},
       {0x1D0, 0x34, 0x12, 0x1D1, 0x602}, 2},
      {"16-bit register, big end first", {2, 1, 1, 0, 0, 0, 0, 0}, {{0x1234, 0, 3, 1}, {0, 2, 1, 0}},
       {0x1D0, 0x12, 0x34, 0x1D1, 0x602}, 2},
      {"two reads in a row: one repeated START", {1, 1, 0, 0, 0, 0, 0, 0},
       {{0x10, 0, 3, 1}, {0, 1, 1, 0}, {0, 2, 1, 0}}, {0x1D0, 0x10, 0x1D1, 0x401, 0x602}, 3},
      {"a write of 16-bit words, big-endian", {1, 2, 1, 0, 0, 0, 0, 0}, {{0x20, 0, 4, 1}, {data, 4, 2, 0}},
       {0x1D0, 0x20, 0x22, 0x11, 0x44, 0x233}, 0},
      {"a second register ends the first message", {1, 1, 0, 0, 0, 0, 0, 0},
       {{0x20, 0, 4, 1}, {data, 1, 2, 0}, {0x21, 0, 4, 1}, {data + 1, 1, 2, 0}},
       {0x1D0, 0x20, 0x211, 0x1D0, 0x21, 0x222}, 0},
      {"the write mask and read bits", {1, 1, 0, 0, 0, 0x3F, 0x40, 0x80}, {{0xFF, 0, 4, 1}, {0x01, 0, 3, 1}},
       {0x1D0, 0x27F, 0x1D0, 0x281}, 0},  // the second register ends the first message
  };
  std::vector<std::vector<uint32_t>> got;
  std::vector<uint32_t> responses;
  StartI2c([&](I2CSCMController& c, SCMBusClient&) {
    for (const Case& k : cases) {
      static SCMBusClient* client;
      client = new (NBRK_malloc(sizeof(SCMBusClient))) SCMBusClient(&c, k.bus, kSingle, kSample, 0x68);
      const kavren_scm_record* r = client->record(0);
      const uint32_t n = I2CSCMController::commandWords(r, k.ops.data(), uint32_t(k.ops.size()));
      std::vector<uint32_t> words(n, 0xDEAD);
      I2CSCMController::encode(r, k.ops.data(), uint32_t(k.ops.size()), words.data(), n);
      got.push_back(words);
      responses.push_back(I2CSCMController::responseWords(k.ops.data(), uint32_t(k.ops.size())));
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got.at(i), cases[i].words) << cases[i].what;
    EXPECT_EQ(responses.at(i), cases[i].responses) << cases[i].what;
  }
}

TEST_F(ScmI2cTest, DecodingAssemblesTheDataWidth) {
  // Two 16-bit words read: answers one a byte.
  const uint32_t answers[4] = {0x01, 0x02, 0x03, 0x04};
  std::vector<uint8_t> little(4), big(4), cut(3);
  StartI2c([&](I2CSCMController& c, SCMBusClient&) {
    const kavren_scm_op ops[2] = {{0x10, 0, 3, 1}, {0, 4, 1, 0}};
    static SCMBusClient* le;
    static SCMBusClient* be;
    le = new (NBRK_malloc(sizeof(SCMBusClient))) SCMBusClient(&c, {1, 2, 0, 0, 0, 0, 0, 0}, kSingle, kSample, 0x68);
    be = new (NBRK_malloc(sizeof(SCMBusClient))) SCMBusClient(&c, {1, 2, 1, 0, 0, 0, 0, 0}, kSingle, kSample, 0x68);
    I2CSCMController::decode(le->record(0), ops, 2, answers, little.data(), 4);
    I2CSCMController::decode(be->record(0), ops, 2, answers, big.data(), 4);
    I2CSCMController::decode(le->record(0), ops, 2, answers, cut.data(), 3);  // only into the room given
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(little, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(big, (std::vector<uint8_t>{2, 1, 4, 3}));
  EXPECT_EQ(cut, (std::vector<uint8_t>{1, 2, 3}));
}


// The engine's companion as a platform would give it: it records its
// operations and, once given the recovery hook, calls it from its
// interrupt (the model's companion line: the bus failed a run).
constexpr unsigned kCompanionLine = 73;
struct RecordingCompanion : KavrenScmCompanion {
  std::vector<uint32_t> ops;
  kavren_scm_recovery hook = nullptr;
  void* engine = nullptr;
  uint32_t control(uint32_t operation, uint64_t a, uint64_t b) override {
    ops.push_back(operation);
    if (operation == 21) {
      hook = reinterpret_cast<kavren_scm_recovery>(static_cast<uintptr_t>(a));
      engine = reinterpret_cast<void*>(static_cast<uintptr_t>(b));
      NBRK_interrupt_attach(NBRK_INTERRUPT(1, kCompanionLine), &Interrupt, this);
      NBRK_interrupt_enable(NBRK_INTERRUPT(1, kCompanionLine));
    }
    return 0;
  }
  static void Interrupt(void* self) {
    auto* c = static_cast<RecordingCompanion*>(self);
    if (c->hook != nullptr) c->hook(c->engine);
  }
};

// A read the bus does not acknowledge: the companion calls the recovery,
// which stops the channel (its pointers captured), resets the companion,
// logs kind 4 for the channel, aborts the waiting run (0xE00002EB, the
// caller's buffer zeroed) and flushes the channel with a STOP; the next
// read goes through. The companion is woken at power-up and handed the
// hook in I2C mode.
TEST_F(ScmI2cTest, ABusFailureIsRecoveredAndTheRunAborted) {
  static RecordingCompanion companion;
  companion = RecordingCompanion{};
  companion_ = &companion;
  engine_.companion_irq().Connect(this, kCompanionLine);
  bus_.AddSlave(0x68, &chip_);
  bus_.SetNackAbsent(true);
  engine_.AttachI2c(kSingle, &bus_);
  std::vector<uint32_t> st;
  std::vector<uint8_t> lost(3, 0xAA), id(3);
  const SPISCMController::Event* logged = nullptr;
  SPISCMController::Event event{};
  uint32_t count = 0, completions = 0;
  bool captured = false;
  size_t bus_before = 0;
  StartI2c([&](I2CSCMController& c, SCMBusClient& client) {
    bus_.RemoveSlave(0x68);
    Pass(1000);  // the failure's time stamp later than the other channels' zero
    bus_before = bus_.log.size();
    st.push_back(client.readRegister(0x00, lost.data(), 3));
    logged = c.event(0);
    if (logged != nullptr) event = *logged;
    count = c.eventCount();
    completions = static_cast<ScmDevice*>(companion.engine)->completions(kSingle);
    captured = static_cast<ScmDevice*>(companion.engine)->capturedPointers(kSingle, nullptr, nullptr);
    bus_.AddSlave(0x68, &chip_);
    st.push_back(client.readRegister(0x00, id.data(), 3));
  });
  companion_ = nullptr;
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_ABORTED, KAVREN_OK}));
  EXPECT_EQ(lost, std::vector<uint8_t>(3, 0));
  EXPECT_EQ(id, (std::vector<uint8_t>{0xE4, 0x08, 0x21}));
  ASSERT_GE(companion.ops.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(companion.ops.begin(), companion.ops.begin() + 2), (std::vector<uint32_t>{5, 21}));
  EXPECT_EQ(companion.ops.back(), 3u);  // reset by the recovery
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(event.code, 4u);
  EXPECT_EQ(event.value, 0x8000000Au);
  EXPECT_EQ(event.extra, kSingle);
  EXPECT_GE(completions, 1u);
  EXPECT_TRUE(captured);
  EXPECT_FALSE(engine_.companion_irq().asserted());
  // The failed START, then the flush's STOP alone, then the next read.
  ASSERT_GE(bus_.log.size(), bus_before + 2);
  EXPECT_EQ(bus_.log[bus_before], 0x1D0u);
  EXPECT_EQ(bus_.log[bus_before + 1], 0x200u);
}

// A client with both debug bits runs as any other (its lists described
// and its words boxed on the way).
TEST_F(ScmI2cTest, AClientWithTheDebugBitsReadsAsAnyOther) {
  bus_.AddSlave(0x68, &chip_);
  engine_.AttachI2c(kSingle, &bus_);
  uint32_t st = 1;
  std::vector<uint8_t> id(3);
  StartI2c([&](I2CSCMController& c, SCMBusClient&) {
    static SCMBusClient* debug;
    debug = new (NBRK_malloc(sizeof(SCMBusClient)))
        SCMBusClient(&c, kavren_scm_bus_config{1, 1, 0, 0, 3, 0, 0, 0}, kSingle, kSample, 0x68);
    static uint8_t single[KAVREN_SCM_CONFIG_SIZE];
    std::memcpy(single, SpiConfig(kSingle).data(), sizeof single);
    c.configure(debug->record(0), single);
    st = debug->readRegister(0x00, id.data(), 3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_OK);
  EXPECT_EQ(id, (std::vector<uint8_t>{0xE4, 0x08, 0x21}));
}

// Bound, an I2C client's records take the controller's own configuration
// (8-bit words, the device address as its target) and read at once; an SPI
// client's bind leaves its records to its driver.
TEST_F(ScmI2cTest, BindConfiguresTheRecordsOfAnI2cClient) {
  bus_.AddSlave(0x68, &chip_);
  engine_.AttachI2c(1, &bus_);
  std::vector<uint32_t> st;
  std::vector<uint8_t> id(3);
  uint32_t before = 0, after = 0, after_spi = 0;
  StartI2c([&](I2CSCMController& c, SCMBusClient&) {
    static SCMBusClient* fresh;
    fresh = new (NBRK_malloc(sizeof(SCMBusClient)))
        SCMBusClient(&c, kavren_scm_bus_config{1, 1, 0, 0, 0, 0, 0, 0}, 1, 0, 0x68);
    before = device_->configuredChannels();  // the fixture's client's channel
    st.push_back(fresh->bind());
    after = device_->configuredChannels();
    st.push_back(fresh->readRegister(0x00, id.data(), 3));
    static SPISCMController* spi;
    spi = new (NBRK_malloc(sizeof(SPISCMController))) SPISCMController(device_);
    static SCMBusClient* spi_client;
    spi_client = new (NBRK_malloc(sizeof(SCMBusClient)))
        SCMBusClient(spi, kavren_scm_bus_config{1, 2, 0, 0, 0, 0, 0, 0}, 3, 255, 3);
    st.push_back(spi_client->bind());  // its driver configures it
    after_spi = device_->configuredChannels();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, KAVREN_OK, 0}));
  EXPECT_EQ(before, 1u);
  EXPECT_EQ(after, 3u);
  EXPECT_EQ(after_spi, 3u);
  EXPECT_EQ(id, (std::vector<uint8_t>{0xE4, 0x08, 0x21}));
}

// An I2C bus client made from a bus identity and an 8-bit address finds
// the register-sequence controller of that identity and speaks to the
// 7-bit address; without a controller for its identity its accesses
// answer 0xE00002C0 and nothing goes on the bus. Without a sample channel
// the queued reads have no record to run on: refused, the image going on.
TEST_F(ScmI2cTest, AnI2cClientFindsItsControllerByBusIdentity) {
  bus_.AddSlave(0x68, &chip_);
  engine_.AttachI2c(1, &bus_);
  struct Case {
    const char* name;
    uint32_t bus;   // whose identity the client is given (3: a foreign one)
    uint32_t slot;  // where the controller is registered
    uint32_t status, kind;
  };
  const std::vector<Case> cases = {
      {"bus 0's identity, the first controller", 0, 0, KAVREN_OK, 3},
      {"bus 1's identity, the second controller", 1, 1, KAVREN_OK, 3},
      {"bus 1's identity, only the first controller", 1, 0, KAVREN_NO_DEVICE, 0},
      {"bus 2: no identity", 2, 0, KAVREN_NO_DEVICE, 0},
      {"an identity of no register-sequence bus", 3, 0, KAVREN_NO_DEVICE, 0},
  };
  struct Got {
    uint32_t status, kind, words, run_words, queued;
    std::vector<uint8_t> id;
  };
  std::vector<Got> got;
  StartI2c([&](I2CSCMController& c, SCMBusClient&) {
    SCMBusController* buses = SCMBusController::sharedInstance();
    static const char foreign[] = "scm-i2c0";
    for (const Case& k : cases) {
      buses->initialise();
      buses->setSequenceController(k.slot, &c);
      const void* identity = k.bus < 3 ? buses->busIdentity(k.bus) : foreign;
      auto* client = new (NBRK_malloc(sizeof(SCMBusClient)))
          SCMBusClient(identity, kavren_scm_bus_config{1, 1, 0, 0, 0, 0, 0, 0}, 1, 255, 0xD0);
      client->bind();
      const size_t before = bus_.log.size();
      std::vector<uint8_t> id(3, 0xAA);
      Got g{client->readRegister(0x00, id.data(), 3), client->kind(), 0, 0, 0, {}};
      const uint32_t word = 0x1D0;
      g.run_words = client->runWords(&word, 1);
      client->queueRead(0x00, 1);
      g.queued = client->startQueued(10000, 2, nullptr, nullptr);
      client->stop();
      g.words = uint32_t(bus_.log.size() - before);
      g.id = g.status == KAVREN_OK ? std::vector<uint8_t>(id.begin(), id.end()) : std::vector<uint8_t>{};
      if (g.status == KAVREN_OK && before < bus_.log.size()) g.words = bus_.log[before];
      got.push_back(g);
    }
    buses->initialise();
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const bool ok = cases[i].status == KAVREN_OK;
    EXPECT_EQ(got[i].status, cases[i].status);
    EXPECT_EQ(got[i].kind, cases[i].kind);
    EXPECT_EQ(got[i].run_words, ok ? KAVREN_OK : KAVREN_NO_DEVICE);
    EXPECT_EQ(got[i].queued, ok ? KAVREN_UNSUPPORTED : KAVREN_NO_DEVICE);
    // The first word on the bus: the 7-bit address 0x68 with START; none
    // without a controller.
    EXPECT_EQ(got[i].words, ok ? 0x1D0u : 0u);
    EXPECT_EQ(got[i].id, ok ? (std::vector<uint8_t>{0xE4, 0x08, 0x21}) : std::vector<uint8_t>{});
  }
}

// An asynchronous run the bus aborts (the engine's recovery) leaves no
// answer: its record counts the abort (0x80000011) and is no longer
// pending; its callback, woken with every channel's by the recovery,
// finds nothing to read; the channel serves the next run once the record
// is stopped.
TEST_F(ScmI2cTest, AnAsynchronousRunTheBusAbortsIsCountedInItsRecord) {
  static RecordingCompanion companion;
  companion = RecordingCompanion{};
  companion_ = &companion;
  engine_.companion_irq().Connect(this, kCompanionLine);
  bus_.AddSlave(0x68, &chip_);
  bus_.SetNackAbsent(true);
  engine_.AttachI2c(kSingle, &bus_);
  static uint32_t s_done;
  s_done = 0;
  kavren_scm_record after{};
  uint32_t done = 9, st = 1, read = 9;
  std::vector<uint8_t> id(3);
  StartI2c([&](I2CSCMController& c, SCMBusClient& client) {
    static const kavren_scm_op ops[2] = {{0x00, 0, 3, 1, 0}, {0, 3, 1, 0, 0}};
    bus_.RemoveSlave(0x68);
    Pass(1000);
    c.startAsync(client.record(0), ops, 2, [](void*) { ++s_done; }, nullptr);
    Pass(5000);
    after = *client.record(0);
    done = s_done;
    uint8_t answer[3] = {};
    read = c.readNext(client.record(0), answer, sizeof answer, nullptr);
    client.stop();
    bus_.AddSlave(0x68, &chip_);
    st = client.readRegister(0x00, id.data(), 3);
  });
  companion_ = nullptr;
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(after.pending, 0);
  EXPECT_EQ(after.errors, 1);
  EXPECT_EQ(after.by_status[9], 1);  // 0x80000011
  EXPECT_EQ(st, KAVREN_OK);
  EXPECT_EQ(id, (std::vector<uint8_t>{0xE4, 0x08, 0x21}));
}

// Without a companion nobody recovers: the failed run times out (50 ms,
// 0xE00002D6) and the image goes on.
TEST_F(ScmI2cTest, WithoutACompanionAFailedRunTimesOut) {
  bus_.SetNackAbsent(true);
  engine_.AttachI2c(kSingle, &bus_);
  uint32_t st = 0;
  uint64_t took = 0;
  StartI2c([&](I2CSCMController&, SCMBusClient& client) {
    uint8_t b[2];
    const uint64_t t0 = NBRK_timebase_get_time();
    st = client.readRegister(0x00, b, 2);
    took = NBRK_timebase_get_time() - t0;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, 0xE00002D6u);
  EXPECT_GE(took, 50000u);
}

}  // namespace

namespace {

// The debug texts: DumpSequence's line for each operation kind (none for
// 5 and 6), the address width in bits from the client's bus, and the I2C
// box's line for each word with its READ, STOP and START bits.
TEST(ScmDebugText, DumpSequenceAndTheBoxDescribeEachOperationAndWord) {
  SCMBusClient client(static_cast<SPISCMController*>(nullptr), kavren_scm_bus_config{2, 1, 0, 0, 3, 0, 0, 0}, 2, 3, 0x68);
  kavren_scm_record* record = client.record(0);
  static const uint8_t data[] = {0x5A, 0x01};
  struct Case {
    kavren_scm_op op;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{0, 3, 1, 0, 0}, "DumpSequence: Read      [03]"},
      {{uint64_t(uintptr_t(data)), 2, 2, 0, 0}, "DumpSequence: Write     [02] 5a..."},
      {{0x42, 1, 2, 1, 0}, "DumpSequence: Write     [01] 42..."},  // inline data
      {{0x1F, 0, 3, 0, 0}, "DumpSequence: ReadReg16 [1f]"},
      {{0x20, 0, 4, 0, 0}, "DumpSequence: WriteReg16[20]"},
      {{0, 0, 5, 0, 0}, ""},
      {{0xABC, 0, 6, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    char text[64] = "x";
    const uint32_t n = SPISCMController::describe(record, c.op, text, sizeof text);
    EXPECT_STREQ(text, c.text) << int(c.op.type);
    EXPECT_EQ(n, std::strlen(c.text));
  }
  char cut[8];
  SPISCMController::describe(record, cases[0].op, cut, sizeof cut);  // cut to the buffer, terminated
  EXPECT_STREQ(cut, "DumpSeq");
  const std::vector<std::pair<uint32_t, const char*>> words = {
      {0x1D0, "| 000001d0   S | 0xd0 |"},
      {0x603, "| 00000603 RP  | 0x03 |"},
      {0x019, "| 00000019     | 0x19 |"},
      {0x202, "| 00000202  P  | 0x02 |"},
  };
  for (const auto& [word, want] : words) {
    char text[48];
    I2CSCMController::boxLine(word, text, sizeof text);
    EXPECT_STREQ(text, want);
  }
}

}  // namespace
