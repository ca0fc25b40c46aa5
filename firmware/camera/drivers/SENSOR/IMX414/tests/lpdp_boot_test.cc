// The boot of the serial-link sensors that boot over I2C, on the IMX414
// and its second sample: the host's upload (checked against the shared
// window and its own size, converted into the boot slots with the key
// block of a provisioned sensor), the boot under the boot lock, the reset
// line's pulse, keys, the output swing, link training and the debug
// commands, on a boot-state sensor model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "camera/imx414.h"
#include "camera_devices/lpdp_boot_sensor.h"
#include "link_sensor_rig.h"
#include "rtxc/rtxc.h"
#include "bsp/heap.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/task_pool.h"

namespace camera::testing {
namespace {

// The sensor-reset block of the ISP (0x2_2BAA_4000) and the board's offset.
constexpr uint64_t kResetLine = 0x22BAA4000ull + 0x204;
uint32_t ResetMap(unsigned long slot) { return slot == 2 ? 0x204 : 0; }

camdev::LpdpBootSensor::Uid const kUid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::array<uint8_t, 64> Key(uint8_t first) {
  std::array<uint8_t, 64> k{};
  for (uint32_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + 3 * i);
  return k;
}

// A host upload: the header with the three lengths, then the records.
struct Upload {
  using Record = std::array<uint8_t, 3>;
  std::vector<uint8_t> bytes;
  Upload(std::vector<Record> const& cert, std::vector<Record> const& patch, std::vector<Record> const& final) {
    bytes.assign(32, 0);
    uint32_t const lengths[3] = {static_cast<uint32_t>(3 * cert.size()), static_cast<uint32_t>(3 * patch.size()),
                                 static_cast<uint32_t>(3 * final.size())};
    std::memcpy(bytes.data() + 4, lengths, sizeof lengths);
    for (auto const* part : {&cert, &patch, &final})
      for (Record const& r : *part) bytes.insert(bytes.end(), r.begin(), r.end());
  }
  void Length(uint32_t part, uint32_t value) { std::memcpy(bytes.data() + 4 + 4 * part, &value, 4); }
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
};

std::vector<Upload::Record> const kCert = {{0x30, 0x00, 0xC1}, {0x30, 0x01, 0xC2}};
std::vector<Upload::Record> const kPatch = {{0x40, 0x00, 0xA0}, {0x40, 0x01, 0xA1}, {0x11, 0x03, 0x01}, {0x11, 0x13, 0x01}};
std::vector<Upload::Record> const kFinal = {{0x50, 0x00, 0x77}};

class Imx414Es2Boot : public SensorRig<CImageSensorIMX414, camdev::LpdpBootSensor> {
 protected:
  explicit Imx414Es2Boot(camdev::LpdpBootSensor::Uid uid = kUid, uint8_t revision = 1)
      : SensorRig(CImageSensorIMX414::kAddress, &CImageSensorIMX414::IsAttached, uint8_t{0x04}, uint8_t{0x14},
                  revision, uint8_t{8}, uid),
        line([this] { sensor.HardReset(); }) {
    rig.bus.Attach(kResetLine, line);
    CImageSensorLpdpBoot::sensorResetMap = &ResetMap;
    auto const key = Key(0x40);
    CImageSensorLpdpBoot::DefaultKeySet(key.data());
    sensor.ExpectKey(key);
    std::array<uint8_t, 128> pub{};
    for (uint32_t i = 0; i < pub.size(); ++i) pub[i] = static_cast<uint8_t>(0x80 + i);
    sensor.PublicKey(pub);
  }
  void SetUp() override { IOProcessorWindowSet(reinterpret_cast<uintptr_t>(window.data()), window.size()); }
  void TearDown() override {
    IOProcessorWindowSet(0, 0);
    CImageSensorLpdpBoot::sensorResetMap = nullptr;
  }
  // An upload placed in the shared window.
  void* Place(Upload const& u) {
    std::memcpy(window.data(), u.bytes.data(), u.bytes.size());
    return window.data();
  }
  static std::vector<std::pair<uint16_t, uint16_t>> Pairs(CImageSensorLpdpBoot::sBootSlot const& s) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (uint32_t k = 0; k < s.count; ++k) out.emplace_back(s.pairs[2 * k], s.pairs[2 * k + 1]);
    return out;
  }

  // The state word one bit short of booted (0x1332 = 0x02, 0x1333 =
  // `low`): the next boot sends the slots again, the clock slot first.
  void BootAgainFrom(uint8_t low) {
    With([&](CImageSensorIMX414& chip) {
      Upload u(kCert, kPatch, kFinal);
      ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
      sensor.Set(0x1332, 0x02), sensor.Set(0x1333, low);
      ClearWrites();
      EXPECT_EQ(chip.BootSequence(0), 1u);
      EXPECT_EQ(WriteOf(0x1210), 1u);
    });
  }

  camdev::SensorResetLine line;
  std::vector<uint8_t> window = std::vector<uint8_t>(4096);
};

class Imx414Es2Open : public Imx414Es2Boot {
 protected:
  Imx414Es2Open() : Imx414Es2Boot(camdev::LpdpBootSensor::Uid{}) {}
};
class Imx414Es1 : public Imx414Es2Boot {
 protected:
  Imx414Es1() : Imx414Es2Boot(camdev::LpdpBootSensor::Uid{}, 0) {}
};

TEST_F(Imx414Es2Boot, MalformedUploadsAreRefusedWholeAndNothingConverted) {
  struct Case {
    char const* what;
    uint32_t section, length;  // a header length changed (3: none)
    int64_t size;           // the size given (-1: the upload's own)
    int64_t shift;          // the address moved by (0: in the window)
    char const* why;
  };
  Upload const good(kCert, kPatch, kFinal);
  std::vector<Case> const cases = {
      {"a length beyond the size", 1, 4000, -1, 0, "a part longer than the upload"},
      {"lengths summing beyond the size", 2, 50, -1, 0, "its parts do not fit in it"},
      {"a length that wraps the sum", 0, 0xFFFFFFF0u, -1, 0, "a part longer than the upload"},
      {"size below the header", 3, 0, 31, 0, "shorter than its header"},
      {"size 0", 3, 0, 0, 0, "shorter than its header"},
      {"size above 1 MiB", 3, 0, 1024 * 1024 + 1, 0, "larger than 1 MiB"},
      {"size that wraps the block", 3, 0, 0xFFFFFFFFll, 0, "larger than 1 MiB"},
      {"past the window's end", 3, 0, -1, 4096 - 40, "outside the shared window"},
      {"before the window", 3, 0, -1, -64, "outside the shared window"},
  };
  With([&](CImageSensorIMX414& chip) {
    for (Case const& c : cases) {
      yomble::testing::Clear();
      Upload u = good;
      if (c.section < 3) u.Length(c.section, c.length);
      uint8_t* at = static_cast<uint8_t*>(Place(u));
      std::vector<uint8_t> before(window);
      uint32_t const size = c.size < 0 ? u.Size() : static_cast<uint32_t>(c.size);
      EXPECT_EQ(chip.SecureBootSeqSet(at + c.shift, size), 1u) << c.what;
      EXPECT_TRUE(Logged(c.why)) << c.what << ": " << yomble::testing::Captured();
      EXPECT_TRUE(Logged("ERR: ")) << c.what;
      EXPECT_EQ(chip.SlotGet(1).count + chip.SlotGet(2).count + chip.SlotGet(3).count, 0u) << c.what;
      EXPECT_EQ(chip.BootSeqCountGet(), 4u) << c.what;
      EXPECT_EQ(window, before) << c.what;
    }
    // A good upload is still taken after them, and only once.
    EXPECT_EQ(chip.SecureBootSeqSet(Place(good), good.Size()), 0u);
    yomble::testing::Clear();
    Upload other({{0x60, 0x00, 1}}, {}, {});
    EXPECT_EQ(chip.SecureBootSeqSet(Place(other), other.Size()), 1u);
    EXPECT_TRUE(Logged("boot sequence already uploaded.\n"));
    EXPECT_EQ(chip.SlotGet(1).count, 2u);
    EXPECT_EQ(chip.SlotGet(1).pairs[0], 0x3000);
  });
}

TEST_F(Imx414Es2Boot, TheUploadBecomesTheSlotsWithTheKeyBlockOfAProvisionedSensor) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_TRUE(chip.Provisioned());
    auto const host = Key(0x11);
    // A key of any other length is not taken.
    uint8_t shortKey[32] = {0xEE};
    EXPECT_EQ(chip.PublicKeySet(shortKey, 32, 0, nullptr, 0), 0u);
    EXPECT_EQ(chip.PublicKeySet(const_cast<uint8_t*>(host.data()), 64, 0, nullptr, 0), 0u);
    // A certificate of 7 bytes holds two records; its seventh byte is not
    // read as its own, the patch starts at 32 + 6.
    Upload u(kCert, kPatch, kFinal);
    u.Length(0, 7);
    u.bytes.push_back(0xEE);
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    using P = std::vector<std::pair<uint16_t, uint16_t>>;
    EXPECT_EQ(Pairs(chip.SlotGet(0)), (P{{0x1210, 0x0C}, {0x1211, 0x00}, {0x1103, 1}, {0x1113, 1}}));
    EXPECT_EQ(Pairs(chip.SlotGet(1)), (P{{0x3000, 0xC1}, {0x3001, 0xC2}}));
    P patch = {{0x4000, 0xA0}, {0x4001, 0xA1}};
    for (uint16_t k = 0; k < 64; ++k) patch.emplace_back(0x1240 + k, host[k]);
    patch.emplace_back(0x1103, 1);
    patch.emplace_back(0x1113, 1);
    EXPECT_EQ(Pairs(chip.SlotGet(2)), patch);
    EXPECT_EQ(Pairs(chip.SlotGet(3)), (P{{0x5000, 0x77}}));
    EXPECT_EQ(chip.BootSeqCountGet(), 4u + 2 + 68 + 1);
  });
}

TEST_F(Imx414Es2Boot, APatchOfOneRecordGetsNoKeyBlock) {
  With([&](CImageSensorIMX414& chip) {
    Upload u({}, {{0x40, 0x00, 0xA0}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    EXPECT_EQ(chip.SlotGet(2).count, 1u);
    EXPECT_EQ(chip.SlotGet(1).count, 0u);
  });
}

TEST_F(Imx414Es2Open, ASensorThatIsNotProvisionedGetsNoKeyBlock) {
  With([&](CImageSensorIMX414& chip) {
    EXPECT_FALSE(chip.Provisioned());
    chip.DbgLevelSet(20);
    Upload u(kCert, kPatch, kFinal);
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    EXPECT_TRUE(Logged("WRN: "));
    EXPECT_TRUE(Logged("attempt to secure boot a non-provisioned sensor!\n"));
    EXPECT_EQ(chip.SlotGet(2).count, 4u);
  });
}

TEST_F(Imx414Es2Boot, AProvisionedSensorBootsFromTheUploadAndOffersItsPublicKey) {
  With([&](CImageSensorIMX414& chip) {
    // Without an upload it cannot boot: no mode is programmed.
    EXPECT_FALSE(sensor.Booted());
    yomble::testing::Clear();
    EXPECT_EQ(chip.ConfigSet(0), 1u);
    EXPECT_TRUE(Logged("IMX414: no boot sequence available! "));
    EXPECT_TRUE(Logged("\nstatus dump:\n"));
    uint8_t key[128];
    std::memset(key, 0x5A, sizeof key);
    EXPECT_EQ(chip.PublicKeyGet(key, sizeof key, nullptr, 0), 0u);
    EXPECT_EQ(std::count(key, key + 128, 0), 128);

    Upload u(kCert, kPatch, kFinal);
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.Boot(), 1u);
    EXPECT_TRUE(sensor.Booted());
    // The default key (no host key was given) reached the sensor whole.
    auto const expected = Key(0x40);
    EXPECT_EQ(sensor.KeyReceived(), std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_TRUE(Logged("IMX414 bootseq syscfg "));
    EXPECT_TRUE(chip.PublicKeyValid());

    uint8_t extra[8];
    std::memset(extra, 0x5A, sizeof extra);
    EXPECT_EQ(chip.PublicKeyGet(key, 128, extra, sizeof extra), 128u);
    EXPECT_EQ(key[0], 0x80);
    EXPECT_EQ(key[127], 0xFF);
    EXPECT_EQ(std::count(extra, extra + 8, 0), 8);
    std::memset(key, 0, sizeof key);
    EXPECT_EQ(chip.PublicKeyGet(key, 100, nullptr, 0), 64u);
    EXPECT_EQ(key[63], 0x80 + 63);
    EXPECT_EQ(key[64], 0);
    EXPECT_EQ(chip.PublicKeyGet(key, 63, nullptr, 0), 0u);

    // A booted sensor costs two reads; the mode then goes in.
    ClearWrites();
    EXPECT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(WriteOf(0x1240), 0u);
    EXPECT_EQ(sensor.Boots(), 1u);
  });
}

TEST_F(Imx414Es2Boot, ABootWithoutTheKeyReadLeavesThePublicKeyUnavailable) {
  With([&](CImageSensorIMX414& chip) {
    Upload u(kCert, kPatch, kFinal);
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    EXPECT_EQ(chip.BootSequence(2), 1u);
    EXPECT_TRUE(sensor.Booted());
    EXPECT_FALSE(chip.PublicKeyValid());
    uint8_t key[128] = {};
    yomble::testing::Clear();
    EXPECT_EQ(chip.PublicKeyGet(key, sizeof key, nullptr, 0), 0u);
    EXPECT_TRUE(Logged("PublicKeyGet: Not Available. 128 1 0\n"));
  });
}

TEST_F(Imx414Es2Boot, ASensorThatNeverBootsTimesOutWithItsStatus) {
  With([&](CImageSensorIMX414& chip) {
    sensor.NeverBoots(true);
    Upload u(kCert, kPatch, kFinal);
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    yomble::testing::Clear();
    uint64_t const start = rig.Ms();
    EXPECT_EQ(chip.Boot(), 0u);
    // 20 ms after the clock slot, 1 ms for the patch's 68 pairs (25 us
    // each), 101 polls of 10 ms and the status dump's six pauses of 5 ms,
    // with the bus's own time (a few ms) on top.
    uint64_t const elapsed = rig.Ms() - start;
    EXPECT_GE(elapsed, 20u + 1 + 101u * 10 + 6 * 5);
    EXPECT_LT(elapsed, 20u + 1 + 102u * 10 + 6 * 5);
    EXPECT_TRUE(Logged("IMX414 timeout! "));
    EXPECT_TRUE(Logged("sensor boot failed\n"));
    EXPECT_TRUE(Logged("\nstatus dump:\n1300 : "));
    EXPECT_TRUE(Logged("1380 : "));
    // The dump reads 61 bytes from 0x1300: 0x133C is the last one shown.
    sensor.Set(0x1338, 0), sensor.Set(0x1339, 0), sensor.Set(0x133A, 0), sensor.Set(0x133B, 0);
    sensor.Set(0x133C, 0xAB), sensor.Set(0x133D, 0xCD);
    yomble::testing::Clear();
    chip.SpecialFn(3, 0, 0, 0);
    EXPECT_TRUE(Logged("1338 : 00 00 00 00 ab 00 00 00\n"));
    EXPECT_EQ(chip.ConfigSet(0), 1u);
  });
}

// The boot's start and end reach the host as trace events 432 and 433.
TEST_F(Imx414Es2Boot, TheBootIsTracedToTheHost) {
  With([&](CImageSensorIMX414& chip) {
    Upload u(kCert, kPatch, kFinal);
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    fakes::Recorder::Instance().Reset();
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    EXPECT_EQ(chip.Boot(), 1u);
    CRPCClient::instance = nullptr;
    std::vector<std::string> traces;
    for (std::string const& c : fakes::Recorder::Instance().Calls())
      if (c.rfind("TracePost2Host", 0) == 0) traces.push_back(c);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].rfind("TracePost2Host(8, 8, 432,", 0), 0u);
    EXPECT_EQ(traces[1].rfind("TracePost2Host(8, 8, 433,", 0), 0u);
  });
}

// A sensor counts as booted only with every bit of its kind: 0x213 when
// provisioned, 0x210 otherwise; one bit short and the slots go again.
TEST_F(Imx414Es2Boot, APartlyBootedProvisionedSensorIsBootedAgain) { BootAgainFrom(0x11); }  // 0x211
TEST_F(Imx414Es2Open, APartlyBootedOpenSensorIsBootedAgain) { BootAgainFrom(0x00); }      // 0x200

// The converted block holds every pair of the upload with the key block
// and its closing pairs, also for an upload of just its parts' size.
TEST_F(Imx414Es2Boot, TheConvertedBlockHoldsEveryPair) {
  With([&](CImageSensorIMX414& chip) {
    Upload u(kCert, {{0x40, 0x00, 0xA0}, {0x40, 0x01, 0xA1}, {0x40, 0x02, 0xA2}}, kFinal);
    size_t const before = heap_space_allocated();
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    uint32_t const pairs = chip.SlotGet(1).count + chip.SlotGet(2).count + chip.SlotGet(3).count;
    EXPECT_EQ(pairs, 2u + 3 + 66 + 1);
    EXPECT_GE(heap_space_allocated() - before, 4u * pairs);
  });
}

TEST_F(Imx414Es2Boot, KeysNeverReachTheLogs) {
  With([&](CImageSensorIMX414& chip) {
    auto host = Key(0x21);
    host[0] = 0xD7;
    sensor.ExpectKey(host);
    chip.PublicKeySet(host.data(), 64, 0, nullptr, 0);
    Upload u(kCert, kPatch, kFinal);
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), u.Size()), 0u);
    uint32_t const before = chip.EventCountGet();
    EXPECT_EQ(chip.Boot(), 1u);
    // The event log keeps the key registers but not their values.
    uint32_t keyEvents = 0;
    for (uint32_t k = before; k < chip.EventCountGet(); ++k) {
      auto const& e = chip.EventAt(k);
      if (e.type != kEvtI2CWrite || e.reg.reg < 0x1240 || e.reg.reg > 0x127F) continue;
      ++keyEvents;
      EXPECT_EQ(e.reg.value, 0u);
    }
    EXPECT_GT(keyEvents, 0u);
    // The slot dump shows the key block as "**".
    yomble::testing::Clear();
    chip.SpecialFn(0, 0, 0, 0);
    std::string const out = yomble::testing::Captured();
    EXPECT_NE(out.find("\nPatch: 68\n"), std::string::npos);
    EXPECT_NE(out.find("  1240: **\n"), std::string::npos);
    EXPECT_NE(out.find("  127f: **\n"), std::string::npos);
    EXPECT_EQ(out.find("  1240: d7"), std::string::npos);
    EXPECT_NE(out.find("  4000: a0\n"), std::string::npos);
    EXPECT_NE(out.find("\ndone.\n"), std::string::npos);
  });
}

TEST_F(Imx414Es2Open, TwoBootsAreSerialisedByTheBootLock) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_NE(chip.BootLockGet(), 0);
    sensor.HardReset();
    uint32_t const resets = sensor.Resets();
    static CImageSensorIMX414* sChip;
    static uint64_t sDone;
    sChip = &chip;
    sDone = 0;
    yomble::testing::Clear();
    // The boot task's boot holds the lock through the reset's waits...
    CTaskPool::instance->Spawn(
        "SensorBootTask", 100, 2048,
        [] {
          sChip->Boot();
          sDone = KS_inqtime();
          CTaskPool::instance->Terminate(0);
        },
        nullptr, false);
    EXPECT_EQ(KS_inqres(static_cast<RESOURCE>(chip.BootLockGet())) != 0, true);
    // ...so the capture task's boot waits for it and finds the sensor up.
    EXPECT_EQ(chip.BootSequence(0), 1u);
    EXPECT_NE(sDone, 0u);
    EXPECT_EQ(sensor.Resets(), resets + 1);
    EXPECT_EQ(line.Values(), (std::vector<uint32_t>{0, 0x41}));
    std::string const out = yomble::testing::Captured();
    size_t const reset = out.find("IMX414 Reset ");
    size_t const up = out.find("sensor already boot up.");
    ASSERT_NE(reset, std::string::npos);
    ASSERT_NE(up, std::string::npos);
    EXPECT_LT(reset, up);
  });
}

TEST_F(Imx414Es1, TheFirstSampleResetsWithAPulseOfTheResetLine) {
  With([&](CImageSensorIMX414& chip) {
    EXPECT_EQ(chip.IDGet(), 0x414u);
    EXPECT_FALSE(chip.IsBootRequired() == false);
    // ModuleInfoGet booted it once: the line went 0 then 0x41.
    EXPECT_EQ(line.Values(), (std::vector<uint32_t>{0, 0x41}));
    EXPECT_TRUE(sensor.Booted());
    yomble::testing::Clear();
    EXPECT_EQ(chip.Boot(), 1u);
    EXPECT_TRUE(Logged("IMX414 BootSequence: sensor already boot up."));
    // Every mode starts from a reset on the first sample.
    uint64_t const start = rig.Ms();
    EXPECT_EQ(chip.ConfigSet(2), 0u);
    EXPECT_GE(rig.Ms() - start, 62u);
    EXPECT_EQ(line.Values().size(), 4u);
    EXPECT_TRUE(Logged("IMX414 ES1: Reset\n"));
    EXPECT_TRUE(Logged("QD ES1 Sensor C0000 Config FW Ver: 0.1.4, Cfg#: 2\n"));
  });
}

TEST_F(Imx414Es1, WithoutAResetLineTheResetIsLoggedAndSkipped) {
  CImageSensorLpdpBoot::sensorResetMap = nullptr;
  With([&](CImageSensorIMX414& chip) {
    yomble::testing::Clear();
    EXPECT_EQ(chip.Reset(), 0);
    EXPECT_TRUE(Logged("no sensor-reset line"));
    EXPECT_TRUE(line.Values().empty());
  });
}

TEST_F(Imx414Es2Open, TheOutputSwingTakesOnly200To450Millivolts) {
  struct Case {
    int mV;
    bool written;
    uint8_t code;
  };
  Case const cases[] = {{199, false, 0}, {451, false, 0}, {200, true, 4}, {450, true, 14}, {400, true, 0x0C},
                        {0, false, 0},   {-5, false, 0}};
  With([&](CImageSensorIMX414& chip) {
    for (Case const& c : cases) {
      ClearWrites();
      EXPECT_EQ(chip.SetHSOutputReg(c.mV), c.written) << c.mV;
      EXPECT_EQ(WriteOf(0x0518), c.written ? 1u : 0u) << c.mV;
      if (c.written) {
        EXPECT_EQ(Reg(0x0519), c.code) << c.mV;
      }
    }
    EXPECT_EQ(chip.SensorHsOutputLevelSet(300), 0u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 300);
    // An illegal level is refused and the stored one kept.
    EXPECT_EQ(chip.SensorHsOutputLevelSet(500), 1u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 300);
  });
}

TEST_F(Imx414Es2Open, LinkTrainingCountsLaneZeroAndReportsAFailure) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // Lane 0 alone trained (0x17) is trained for this chip.
    sensor.TrainedStatus(0x17);
    sensor.TrainAfter(3);
    yomble::testing::Clear();
    ClearWrites();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_TRUE(Logged("LPDP full link training done. 17\n"));
    EXPECT_EQ(Reg(0x0511), 0x82);
    // The lane word goes first, one lane: 0x81 + 1 (the training list then
    // writes the same).
    for (auto const& w : Written())
      if (w.first == 0x0511) {
        EXPECT_EQ(w.second, 0x82);
        break;
      }
    EXPECT_EQ(Reg(0x0510), 0x01);
    // Lanes that never train: reported, with the status dump.
    sensor.TrainAfter(0);
    yomble::testing::Clear();
    uint32_t const reads = sensor.LaneStatusReads();
    EXPECT_EQ(chip.FullLinkTraining(), 1u);
    EXPECT_EQ(sensor.LaneStatusReads() - reads, 1001u);
    EXPECT_TRUE(Logged("LPDP full link training had failed: 0x11\n"));
    EXPECT_TRUE(Logged("\nstatus dump:\n"));
    // A channel that is never ready.
    sensor.AuxStuck(true);
    sensor.Set(0x05E8, 0);
    yomble::testing::Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 1u);
    EXPECT_TRUE(Logged("IMX414 LPDP FL No AuxReady():0 IMX414_OPERATION_MODE:  0x"));
  });
}

TEST_F(Imx414Es2Open, DebugCommandsShowTheFrameCounterAndKeys) {
  With([&](CImageSensorIMX414& chip) {
    sensor.Set(0x0018, 0x2A);
    yomble::testing::Clear();
    EXPECT_EQ(chip.SpecialFn(1, 0, 0, 0), 0u);
    EXPECT_TRUE(Logged("IMX414: FrmCnt: 2a\n"));
    yomble::testing::Clear();
    chip.SpecialFn(2, 0, 0, 0);
    EXPECT_TRUE(Logged("    UID: 00000000000000000000000000000000\n\n"));
    EXPECT_TRUE(Logged("IMX414: AkG Keys:\n    0x0000: 00 00"));
    EXPECT_TRUE(Logged("    0x0070: "));
    yomble::testing::Clear();
    EXPECT_EQ(chip.SpecialFn(99, 0, 0, 0), 0u);
    EXPECT_EQ(yomble::testing::Captured(), "");
  });
}

}  // namespace
}  // namespace camera::testing
