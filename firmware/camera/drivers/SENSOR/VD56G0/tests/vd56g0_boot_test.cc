// The secure boot of the VD56G0's B classes on the secure-sensor model:
// the host's upload (checked, converted and closed), the boot through the
// 0x00AC states with the key exchange and the epoch, the secure start with
// the nonce and its fall-back, a halted sensor, a provisioned sensor
// without an upload, `PublicKeyGet` and its status, the host-facing
// buffers' bounds, and keys kept out of the logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "camera/sensor_power.h"
#include "camera/vd56g0.h"
#include "camera_devices/secure_sensor.h"
#include "link_sensor_rig.h"
#include "yomble/iop_channel.h"

namespace camera::testing {
namespace {

using Rig = SensorRig<CImageSensorVD56G0, camdev::SecureSensor>;
using Record = std::array<uint8_t, 3>;

std::vector<uint8_t> Upload(std::vector<Record> const& cert, std::vector<Record> const& patch,
                            std::vector<Record> const& final) {
  std::vector<uint8_t> u(32);
  uint32_t const lengths[3] = {static_cast<uint32_t>(3 * cert.size()), static_cast<uint32_t>(3 * patch.size()),
                               static_cast<uint32_t>(3 * final.size())};
  std::memcpy(u.data() + 4, lengths, sizeof lengths);
  for (auto const* part : {&cert, &patch, &final})
    for (Record const& r : *part) u.insert(u.end(), r.begin(), r.end());
  return u;
}

camdev::SecureSensor::Key SensorKey() {
  camdev::SecureSensor::Key k{};
  for (uint32_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xC0 + i);
  return k;
}

class SecureBoot : public Rig {
 protected:
  explicit SecureBoot(uint16_t device = 0x5060, uint16_t revision = 0x0B1F, bool provisioned = true)
      : Rig(CImageSensorVD56G0::kAddress, &CImageSensorVD56G0::IsAttached, device, revision, provisioned) {
    sensor.SensorKey(SensorKey());
    for (uint32_t i = 0; i < 56; ++i) hostKey[i] = static_cast<uint8_t>(0x30 + i);
    for (uint32_t i = 0; i < 32; ++i) kdf[i] = static_cast<uint8_t>(0x70 + i);
  }
  void SetUp() override { IOProcessorWindowSet(reinterpret_cast<uintptr_t>(window.data()), window.size()); }
  void TearDown() override { IOProcessorWindowSet(0, 0); }
  void* Place(std::vector<uint8_t> const& u) {
    std::memcpy(window.data(), u.data(), u.size());
    return window.data();
  }
  static std::vector<std::pair<uint16_t, uint16_t>> Pairs(CImageSensorVD56G0::sBootList const& l) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (uint32_t k = 0; k < l.count; ++k) out.emplace_back(l.pairs[2 * k], l.pairs[2 * k + 1]);
    return out;
  }
  // The host's upload, key, nonce and key-derivation input.
  void HostGives(CImageSensorVD56G0& chip, uint64_t nonce = 0x0102030405060708ull) {
    auto const u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    ASSERT_EQ(chip.PublicKeySet(hostKey, 56, nonce, kdf, 32), 0u);
  }

  // The host's public-key command (its key, then the sensor's: the first
  // read boots with the key exchange) and the secure configuration.
  void SecureCamera(CImageSensorVD56G0& chip, uint64_t nonce = 0x0102030405060708ull) {
    HostGives(chip, nonce);
    uint8_t key[56];
    ASSERT_EQ(chip.PublicKeyGet(key, sizeof key, nullptr, 0), 56u);
    ASSERT_EQ(chip.ConfigSet(2), 0u);
  }

  // The reads of `reg` the driver asked for since the bus's transfers
  // were cleared (its address written alone, then read).
  uint32_t ReadsOf(uint16_t reg) const {
    Settle();
    std::vector<uint8_t> const address = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    uint32_t n = 0;
    for (auto const& t : rig.hw.i2cBus[0].Transfers()) n += !t.read && t.bytes == address;
    return n;
  }
  // The boot commands written to 0x0100 since the writes were cleared.
  std::vector<uint8_t> BootCommands() const {
    std::vector<uint8_t> out;
    for (auto const& w : Written())
      if (w.first == 0x0100) out.push_back(w.second);
    return out;
  }

  std::vector<uint8_t> window = std::vector<uint8_t>(4096);
  uint8_t hostKey[56] = {}, kdf[32] = {};
};

TEST_F(SecureBoot, TheUploadIsConvertedAndClosed) {
  With([&](CImageSensorVD56G0& chip) {
    using P = std::vector<std::pair<uint16_t, uint16_t>>;
    // An empty certificate gets its closing pair, a patch ending on 0x0100
    // nothing, an empty final part stays empty.
    auto const u = Upload({}, {{0x0C, 0x00, 0x22}, {0x01, 0x00, 0x08}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    EXPECT_EQ(Pairs(chip.BootListGet(1)), (P{{0x0100, 0x04}}));
    EXPECT_EQ(Pairs(chip.BootListGet(2)), (P{{0x0C00, 0x22}, {0x0100, 0x08}}));
    EXPECT_EQ(chip.BootListGet(3).count, 0u);
    EXPECT_EQ(chip.BootListGet(0).count, 6u);
    // A second upload is refused.
    yomble::testing::Clear();
    EXPECT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 1u);
    EXPECT_TRUE(Logged("boot sequence already uploaded.\n"));
  });
}

TEST_F(SecureBoot, AFinalPartWithoutItsCommandIsClosedAndSevenBytesAreTwoRecords) {
  With([&](CImageSensorVD56G0& chip) {
    using P = std::vector<std::pair<uint16_t, uint16_t>>;
    auto u = Upload({{0x09, 0x00, 0x11}, {0x09, 0x01, 0x12}}, {{0x0C, 0x00, 0x22}}, {{0x05, 0x00, 0x33}});
    uint32_t const seven = 7;
    std::memcpy(u.data() + 4, &seven, 4);
    u.push_back(0);
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    EXPECT_EQ(Pairs(chip.BootListGet(1)), (P{{0x0900, 0x11}, {0x0901, 0x12}, {0x0100, 0x04}}));
    // The patch is read from the seventh byte on.
    EXPECT_EQ(Pairs(chip.BootListGet(2)), (P{{0x0C00, 0x22}, {0x0100, 0x08}}));
    EXPECT_EQ(Pairs(chip.BootListGet(3)), (P{{0x0500, 0x33}, {0x0100, 0x10}}));
  });
}

TEST_F(SecureBoot, MalformedUploadsAreRefused) {
  struct Case {
    char const* what;
    uint32_t part, length;
    int64_t size;
  };
  Case const cases[] = {
      {"a length beyond the size", 1, 5000, -1},
      {"lengths beyond the size", 0, 40, -1},
      {"a length that wraps the sum", 2, 0xFFFFFFFDu, -1},
      {"size below the header", 3, 0, 31},
      {"size above 1 MiB", 3, 0, 2 * 1024 * 1024},
  };
  With([&](CImageSensorVD56G0& chip) {
    for (Case const& c : cases) {
      auto u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
      if (c.part < 3) std::memcpy(u.data() + 4 + 4 * c.part, &c.length, 4);
      uint32_t const size = c.size < 0 ? static_cast<uint32_t>(u.size()) : static_cast<uint32_t>(c.size);
      yomble::testing::Clear();
      EXPECT_EQ(chip.SecureBootSeqSet(Place(u), size), 1u) << c.what;
      EXPECT_TRUE(Logged("ERR: ")) << c.what;
      EXPECT_EQ(chip.BootListGet(1).count, 0u) << c.what;
    }
    uint8_t outside[64] = {};
    EXPECT_EQ(chip.SecureBootSeqSet(outside, sizeof outside), 1u);
    EXPECT_EQ(chip.SecureBootSeqSet(nullptr, 64), 1u);
  });
}

TEST_F(SecureBoot, ASecureCameraBootsExchangesKeysAndStartsWithTheNonce) {
  With([&](CImageSensorVD56G0& chip) {
    // Provisioned and nothing uploaded yet: no boot, no mode.
    EXPECT_TRUE(chip.Provisioned());
    EXPECT_EQ(chip.ChipStatusGet() >> 20, 0xB1Fu);
    EXPECT_EQ(sensor.State(), 4);
    ClearWrites();
    EXPECT_EQ(chip.ConfigSet(2), 1u);
    EXPECT_TRUE(Written().empty());
    HostGives(chip);
    // The host's key command reads the sensor's key: the boot that does it
    // runs the whole sequence with the key exchange and the epoch.
    yomble::testing::Clear();
    uint8_t key[56] = {}, status[8];
    EXPECT_EQ(chip.PublicKeyGet(key, sizeof key, nullptr, 0), 56u);
    EXPECT_TRUE(Logged("VD56G0 successfully boot up(3). 4 1\n"));
    EXPECT_EQ(sensor.State(), 7);
    EXPECT_TRUE(chip.EpochReady());
    EXPECT_EQ(sensor.HostKey(), std::vector<uint8_t>(hostKey, hostKey + 56));
    EXPECT_EQ(sensor.KdfInput(), std::vector<uint8_t>(kdf, kdf + 32));
    // The secure configuration finds it up and keeps the epoch.
    yomble::testing::Clear();
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    EXPECT_TRUE(Logged("Crovan already boot up.\n"));
    EXPECT_TRUE(chip.EpochReady());
    // The secure start: nonce, 0x0102 = 0x10 taken, then 4.
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_TRUE(sensor.SecureStreaming());
    EXPECT_EQ(sensor.NonceTaken(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(Logged("VD56G0 S streaming on @"));
    // The sensor's key: 56 bytes and the status bytes.
    std::memset(status, 0x5A, sizeof status);
    EXPECT_EQ(chip.PublicKeyGet(key, sizeof key, status, sizeof status), 56u);
    EXPECT_EQ(key[0], 0xC0);
    EXPECT_EQ(key[55], 0xC0 + 55);
    EXPECT_EQ(status[3], 0x12);
    EXPECT_EQ(status[5], 0xA3);
    EXPECT_EQ(status[6], 0xA2);
    EXPECT_EQ(status[7], 0xA1);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(chip.StreamingStop(), 0u);
    EXPECT_EQ(sensor.State(), 7);
  });
}

TEST_F(SecureBoot, ANonceNotTakenFallsBackToNormalStreaming) {
  With([&](CImageSensorVD56G0& chip) {
    SecureCamera(chip);
    sensor.NonceNeverTaken(true);
    yomble::testing::Clear();
    uint64_t const start = rig.Ms();
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_GE(rig.Ms() - start, 19u);
    EXPECT_TRUE(Logged("Wait for nonce update time out 7\n"));
    EXPECT_TRUE(Logged("VD56G0 N streaming on @"));
    EXPECT_EQ(sensor.StartCommands().back(), 2);
    EXPECT_FALSE(sensor.SecureStreaming());
    EXPECT_EQ(sensor.State(), 8);
  });
}

TEST_F(SecureBoot, ANonceOfZeroIsSentAsAllOnes) {
  With([&](CImageSensorVD56G0& chip) {
    SecureCamera(chip, 0);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(sensor.NonceTaken(), std::vector<uint8_t>(8, 0xFF));
    // A nonce through the embedded data needs its whole 8 bytes.
    uint8_t small[4] = {9, 9, 9, 9};
    EXPECT_EQ(chip.EmbeddedDataSet(kEmbeddedNonce, small, sizeof small), 1u);
    uint64_t nonce = 0x1112131415161718ull;
    // Through the driver base, as kind 0.
    auto const kind = static_cast<eImageSensorEmbeddedDataType>(0);
    EXPECT_EQ(static_cast<CImageSensor&>(chip).EmbeddedDataSet(kind, &nonce, sizeof nonce), 1u);
    chip.StreamingStop();
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(sensor.NonceTaken(), (std::vector<uint8_t>{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
  });
}

TEST_F(SecureBoot, AHaltedSensorStaysHalted) {
  With([&](CImageSensorVD56G0& chip) {
    HostGives(chip);
    sensor.Halt();
    ClearWrites();
    yomble::testing::Clear();
    // Each failed boot asks the supply for its print (command 0xADC).
    static std::vector<uint64_t> asked;
    asked.clear();
    CSensorPower::services.diagnose = [](uint64_t command) { asked.push_back(command); };
    EXPECT_EQ(chip.ConfigSet(2), 1u);
    EXPECT_EQ(chip.Boot(), 0u);
    CSensorPower::services.diagnose = nullptr;
    EXPECT_EQ(asked, (std::vector<uint64_t>{0xADC, 0xADC}));
    EXPECT_TRUE(Logged("Sensor in Halt state! A power cycle is needed.\n"));
    EXPECT_TRUE(Logged("VD56G0 boot up(3) failed. 3\n"));
    EXPECT_TRUE(Logged("sensor boot failed\n"));
    EXPECT_EQ(WriteOf(0x0100), 0u);
    EXPECT_EQ(sensor.State(), 0xFF);
    EXPECT_FALSE(chip.IsBooted());
    EXPECT_EQ(chip.StreamingStart(), 1u);
    // A power cycle brings it back.
    sensor.PowerCycle();
    EXPECT_EQ(chip.ConfigSet(2), 0u);
  });
}

TEST_F(SecureBoot, TheHostsBuffersAreBounded) {
  With([&](CImageSensorVD56G0& chip) {
    // A key-derivation input past 32 bytes is refused; key and nonce are
    // still taken.
    uint8_t big[40] = {1};
    EXPECT_EQ(chip.PublicKeySet(hostKey, 56, 7, big, sizeof big), 1u);
    // A key of another length is not taken (the nonce and input are).
    EXPECT_EQ(chip.PublicKeySet(hostKey, 55, 0, kdf, 32), 0u);
    HostGives(chip);
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    uint8_t key[56], status[8];
    // Too short a key buffer: nothing.
    EXPECT_EQ(chip.PublicKeyGet(key, 55, nullptr, 0), 0u);
    // A status buffer under 8 bytes is not written past its end.
    uint8_t shortStatus[6];
    std::memset(shortStatus, 0x5A, sizeof shortStatus);
    EXPECT_EQ(chip.PublicKeyGet(key, 56, shortStatus, sizeof shortStatus), 56u);
    EXPECT_EQ(std::count(shortStatus, shortStatus + 6, 0), 6);
    // Without a status buffer: the key alone.
    EXPECT_EQ(chip.PublicKeyGet(key, 56, nullptr, 0), 56u);
    // An invalid revision and key-check pair.
    sensor.Set(0x04AC, 0xFF), sensor.Set(0x07EC, 0xFF), sensor.Set(0x07ED, 0xFF), sensor.Set(0x07EE, 0xFF);
    sensor.PowerCycle();
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    EXPECT_EQ(chip.PublicKeyGet(key, 56, status, sizeof status), 0u);
    EXPECT_TRUE(Logged("PublicKeyGet: Invalid nvm rev & kcv status. ff ff ff ff\n"));
  });
}

// Every boot step the sensor does not answer in time fails the boot with
// its own text after its own number of reads: the system's 20, the
// clock's 20 (after the state read), the certificate's and the patch's 100
// each (the patch's after the two boot-status reads), the epoch's 100
// (after the certificate's one). A sensor key not offered in 100 reads is
// logged and the boot goes on.
TEST_F(SecureBoot, EachStepNotAnsweredInTimeHasItsTextAndItsReads) {
  struct Case {
    char const* text;
    uint8_t ignored;  // the boot command the sensor does not act on
    bool noEpoch, systemDown;
    uint16_t reg;
    uint32_t reads, booted;
  } const cases[] = {
      {"system not up!\n", 0, false, true, 0x00A7, 20, 0},
      {"VD56G0_Bx_DEV_0_clock_config time out\n", 0x01, false, false, 0x00AC, 21, 0},
      {"VD56G0_Bx_DEV_0_patch_header time out\n", 0x04, false, false, 0x00A9, 100, 0},
      {"VD56G0_Bx_DEV_0_patch_header time out\n", 0x08, false, false, 0x00A8, 102, 0},
      {"Wait for EPOCH time out\n", 0, true, false, 0x00A9, 101, 0},
      {"Wait for sensor public keys time out\n", 0x20, false, false, 0x00B8, 101, 1},
  };
  With([&](CImageSensorVD56G0& chip) {
    HostGives(chip);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.text);
      sensor.PowerCycle();
      if (c.systemDown) sensor.Set(0x00A7, 0x08);
      sensor.CommandIgnored(c.ignored);
      sensor.EpochNeverSet(c.noEpoch);
      rig.hw.i2cBus[0].ClearTransfers();
      yomble::testing::Clear();
      // Mode 4: the sensor's key is read, no status dump on a failure.
      EXPECT_EQ(chip.BootSequence(4), c.booted);
      EXPECT_EQ(ReadsOf(c.reg), c.reads);
      EXPECT_TRUE(Logged(c.text));
      EXPECT_EQ(Logged(") failed. 4\n"), c.booted == 0);
      sensor.CommandIgnored(0);
      sensor.EpochNeverSet(false);
    }
    EXPECT_EQ(sensor.State(), 7);
  });
}

// A read the bus refuses: the boot status then reads 0, so no step is
// taken as done (the certificate the sensor has is sent again), and the
// sensor's key stays unread; both are logged and the boot goes on.
TEST_F(SecureBoot, ABootStatusOrKeyReadTheBusRefusesIsLoggedAndTheBootGoesOn) {
  With([&](CImageSensorVD56G0& chip) {
    HostGives(chip);
    for (bool refused : {false, true}) {
      SCOPED_TRACE(refused);
      sensor.PowerCycle();
      sensor.Set(0x00A9, 0x06);  // the certificate step is not needed
      if (refused) sensor.RefuseReadAt(0x00A8);
      ClearWrites();
      yomble::testing::Clear();
      EXPECT_EQ(chip.BootSequence(4), 1u);
      EXPECT_EQ(Logged("QueryBootStatus fail!\n"), refused);
      EXPECT_EQ(WriteOf(0x0900), refused ? 1u : 0u);
    }
    sensor.PowerCycle();
    sensor.RefuseReadAt(0x0037);
    yomble::testing::Clear();
    EXPECT_EQ(chip.BootSequence(4), 1u);
    EXPECT_TRUE(Logged("PublicKey Read fail!\n"));
    EXPECT_FALSE(chip.SensorKeyRead());
    EXPECT_EQ(sensor.State(), 7);
  });
}

TEST_F(SecureBoot, KeysNonceAndInputNeverReachTheLogs) {
  With([&](CImageSensorVD56G0& chip) {
    uint32_t const before = chip.EventCountGet();
    SecureCamera(chip);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    uint32_t secret = 0;
    for (uint32_t k = before; k < chip.EventCountGet(); ++k) {
      auto const& e = chip.EventAt(k);
      if (e.type != kEvtI2CWrite || e.reg.reg < 0x0722 || e.reg.reg > 0x0781) continue;
      ++secret;
      EXPECT_EQ(e.reg.value, 0u) << std::hex << e.reg.reg;
    }
    EXPECT_GT(secret, 0u);
    // The loop-back of the sensor's key as the host's is not in this build.
    yomble::testing::Clear();
    EXPECT_EQ(chip.SpecialFn(2, CImageSensorVD56G0::kDebugKeyLoopback, 0, 0), 1u);
    EXPECT_TRUE(Logged("key loop-back not in this build"));
    // The public key may be shown.
    yomble::testing::Clear();
    chip.SpecialFn(2, CImageSensorVD56G0::kDebugKeyShow, 0, 0);
    EXPECT_TRUE(Logged("VD56G0: EC Public Keys:\n    0x0000: c0 c1 c2 c3 c4 c5 c6 c7\n"));
    EXPECT_TRUE(Logged("VD56G0 KCV Status: 12 a3 a2 a1\n"));
    std::string const all = yomble::testing::Captured();
    EXPECT_EQ(all.find("30 31 32 33"), std::string::npos);
  });
}

class OpenBoot : public SecureBoot {
 protected:
  OpenBoot() : SecureBoot(0x5060, 0x0B0F, false) {}
};

TEST_F(OpenBoot, ASensorNotProvisionedBootsFromTheBuiltInLists) {
  With([&](CImageSensorVD56G0& chip) {
    EXPECT_FALSE(chip.Provisioned());
    EXPECT_EQ(sensor.State(), 7);
    EXPECT_EQ(sensor.Boots(), 1u);
    // Booting again finds it up.
    yomble::testing::Clear();
    EXPECT_EQ(chip.BootSequence(0), 1u);
    EXPECT_TRUE(Logged("Crovan already boot up.\n"));
    EXPECT_EQ(sensor.Boots(), 1u);
    // The secure row starts normally without an epoch.
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    EXPECT_FALSE(chip.EpochReady());
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_FALSE(sensor.SecureStreaming());
    uint8_t key[56];
    EXPECT_EQ(chip.PublicKeyGet(key, 56, nullptr, 0), 0u);
  });
}

// The boot's own lines: the chip status as read at the first boot, each
// boot's start with its count and mode, and the warning when a sensor
// that is not provisioned is booted from the host's lists.
TEST_F(OpenBoot, TheBootSaysWhatItStartsAndWarnsOfTheHostsListsOnAnOpenSensor) {
  With([&](CImageSensorVD56G0& chip) {
    EXPECT_EQ(chip.ChipStatusGet(), 0xB0F00A01u);
    auto const u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    sensor.PowerCycle();
    chip.DbgLevelSet(20);  // warnings from level 20 on
    yomble::testing::Clear();
    EXPECT_EQ(chip.BootSequence(5), 1u);
    EXPECT_TRUE(Logged("VD56G0 BootSequence("));
    EXPECT_TRUE(Logged(") started 5 "));
    EXPECT_TRUE(Logged("attempt to secure boot a non-provisioned sensor!!!\n"));
    EXPECT_EQ(WriteOf(0x0900), 1u);
  });
}

TEST_F(SecureBoot, TheChipStatusIsLoggedAtTheFirstBoot) {
  Session([&](CSMBusController* smb) {
    yomble::testing::Clear();
    CImageSensor* found = CImageSensorVD56G0::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    ASSERT_NE(found, nullptr);
    auto& chip = *static_cast<CImageSensorVD56G0*>(found);
    EXPECT_EQ(chip.BootSequence(5), 0u);  // provisioned, nothing uploaded
    EXPECT_TRUE(Logged("VD56G0 chip status: b1f00a09 provisioned\n"));
    delete found;
  });
}

// A secure start that finds the sensor neither in standby nor streaming
// says so and goes on with the nonce.
TEST_F(SecureBoot, ASecureStartInAnotherStateSaysSoAndGoesOn) {
  With([&](CImageSensorVD56G0& chip) {
    SecureCamera(chip);
    sensor.Set(0x00AC, 4);
    yomble::testing::Clear();
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_TRUE(Logged("SecureStreamingStart: Unexpected sensor state 4\n"));
    EXPECT_EQ(sensor.NonceTaken(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(sensor.StartCommands().back(), 4);
  });
}

// The firmware start is waited for 45 reads, 1 ms apart: a full boot
// that never sees it takes 44 ms more than a partial one.
TEST_F(OpenBoot, TheFirmwareStartIsWaitedFor45Reads) {
  With([&](CImageSensorVD56G0& chip) {
    sensor.PowerCycle();
    uint64_t start = rig.Ms();
    ASSERT_EQ(chip.BootSequence(5), 1u);
    uint64_t const partial = rig.Ms() - start;
    sensor.FirmwareNeverStarts(true);
    sensor.PowerCycle();
    start = rig.Ms();
    EXPECT_EQ(chip.BootSequence(4), 0u);
    uint64_t const failed = rig.Ms() - start;
    EXPECT_EQ(failed - partial, 44u);
  });
}

TEST_F(OpenBoot, AFirmwareThatNeverStartsFailsTheBoot) {
  With([&](CImageSensorVD56G0& chip) {
    sensor.FirmwareNeverStarts(true);
    sensor.PowerCycle();
    yomble::testing::Clear();
    EXPECT_EQ(chip.ConfigSet(0), 1u);
    EXPECT_TRUE(Logged("VD56G0_Bx_VT_patch time out\n"));
    EXPECT_TRUE(Logged("\n0000 : "));
  });
}

// The BA's mode list puts its own link PLL value (0x0304 = 0x85) before
// the link row's clock list (0x84); the B2's carries the charge pump.
class OpenBootBa : public SecureBoot {
 protected:
  OpenBootBa() : SecureBoot(0x5061, 0x0BA7, false) {}
};

// The BA reads its ROM version when it first loads its lists (here for an
// upload); a refused read is logged with the driver's name and the upload
// is still taken.
TEST_F(OpenBootBa, ARomVersionReadTheBusRefusesIsLogged) {
  Session([&](CSMBusController* smb) {
    CImageSensor* found = CImageSensorVD56G0::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    ASSERT_NE(found, nullptr);
    auto& chip = *static_cast<CImageSensorVD56G0*>(found);
    chip.DbgLevelSet(10);
    sensor.RefuseReadAt(0x0026);
    yomble::testing::Clear();
    auto const u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
    EXPECT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    EXPECT_TRUE(Logged("ICSensor BootSeqLoad fail!\n"));
    EXPECT_EQ(chip.BootListGet(1).count, 2u);
    delete found;
  });
}

TEST_F(OpenBootBa, TheModeListBeforeTheClockList) {
  With([&](CImageSensorVD56G0& chip) {
    ClearWrites();
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    std::vector<uint8_t> pll;
    for (auto const& w : Written())
      if (w.first == 0x0304) pll.push_back(w.second);
    EXPECT_EQ(pll, (std::vector<uint8_t>{0x85, 0x84}));
    EXPECT_EQ(WriteOf(0x030D), 0u);
    EXPECT_EQ(Reg(0x0139), 0x00);
    // The BA's revision carries the bits of 0x0B20: a pattern also sets
    // 0x013A.
    ASSERT_EQ(chip.TestPatternSet(2, true), 0u);
    EXPECT_EQ(Word(0x012E), 0x0110u);
    EXPECT_EQ(Reg(0x013A), 1);
  });
}

TEST_F(SecureBoot, TheB2ModeListCarriesTheChargePump) {
  With([&](CImageSensorVD56G0& chip) {
    ClearWrites();
    SecureCamera(chip);
    EXPECT_EQ(Reg(0x030D), 0x0C);
    EXPECT_EQ(Reg(0x030E), 0x0C);
    EXPECT_EQ(Reg(0x0139), 0x08);
    EXPECT_EQ(WriteOf(0x3DAF), 0u);  // the B0's two-pair prefix is not the B2's
  });
}

// The nonce's time-out reports the state last read (the start's own read,
// logged with debug flag bit 14) without reading it again.
TEST_F(SecureBoot, TheNonceTimeOutReportsTheStateLastRead) {
  With([&](CImageSensorVD56G0& chip) {
    SecureCamera(chip);
    sensor.NonceNeverTaken(true);
    // Bit 15 logs every poll as well.
    chip.SpecialFn(2, 0xFF, 0xC000, 0);
    rig.hw.i2cBus[0].ClearTransfers();
    yomble::testing::Clear();
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(ReadsOf(0x00AC), 1u);
    EXPECT_EQ(ReadsOf(0x0102), 20u);
    EXPECT_TRUE(Logged("VD56G0 state 07\n"));
    EXPECT_TRUE(Logged("VD56G0 0102 State: 10 @"));
    EXPECT_TRUE(Logged("Wait for nonce update time out 7\n"));
  });
}

// A secure start that finds the sensor streaming waits 50 reads for it to
// stop, reads the state again (logged with bit 14) and goes on.
TEST_F(SecureBoot, ASecureStartWhileStreamingWaits50ReadsAndGoesOn) {
  With([&](CImageSensorVD56G0& chip) {
    SecureCamera(chip);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ASSERT_EQ(sensor.State(), 8);
    chip.SpecialFn(2, 0xFF, 0x4000, 0);
    rig.hw.i2cBus[0].ClearTransfers();
    yomble::testing::Clear();
    EXPECT_EQ(chip.Standby(false), 0);
    EXPECT_EQ(ReadsOf(0x00AC), 52u);
    std::string const all = yomble::testing::Captured();
    size_t const first = all.find("VD56G0 state 08\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(all.find("VD56G0 state 08\n", first + 1), std::string::npos);
    EXPECT_TRUE(Logged("VD56G0 is streaming\n"));
    EXPECT_TRUE(Logged("Wait for streaming off time out 8\n"));
    EXPECT_EQ(sensor.StartCommands().back(), 4);
  });
}

// A sensor found up (state 7) is booted at once: its key, never read,
// is handed out as 56 zero bytes and nothing is written.
TEST_F(SecureBoot, ASensorFoundUpHandsOutAKeyNeverRead) {
  With([&](CImageSensorVD56G0& chip) {
    ASSERT_TRUE(chip.Provisioned());
    // The chip status: ROM version 0x0A over the boot ROM's status 0x09.
    EXPECT_EQ(chip.ChipStatusGet() & 0xFFFFF, 0x0A09u);
    sensor.Set(0x00AC, 7);
    ClearWrites();
    yomble::testing::Clear();
    uint8_t key[56];
    std::memset(key, 0x5A, sizeof key);
    EXPECT_EQ(chip.PublicKeyGet(key, sizeof key, nullptr, 0), 56u);
    EXPECT_TRUE(Logged("ICSensor PublicKeyGet reading ...\n"));
    EXPECT_EQ(std::count(key, key + 56, 0), 56);
    EXPECT_TRUE(Written().empty());
    EXPECT_TRUE(chip.IsBooted());
    EXPECT_FALSE(chip.SensorKeyRead());
  });
}

// A host key of another length is not taken: the exchange sends the
// build's default key and no epoch comes of it, while the nonce and the
// key-derivation input of the same call are kept.
TEST_F(SecureBoot, AHostKeyOfAnotherLengthKeepsTheNonceAndInput) {
  With([&](CImageSensorVD56G0& chip) {
    auto const u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    ASSERT_EQ(chip.PublicKeySet(hostKey, 55, 0x0A0B0C0D0E0F1011ull, kdf, 32), 0u);
    uint8_t key[56];
    ASSERT_EQ(chip.PublicKeyGet(key, sizeof key, nullptr, 0), 56u);
    EXPECT_EQ(sensor.HostKey(), std::vector<uint8_t>(56, 0));
    EXPECT_EQ(sensor.KdfInput(), std::vector<uint8_t>(kdf, kdf + 32));
    EXPECT_FALSE(chip.EpochReady());
    // The host's own key: the epoch, and the first call's nonce.
    ASSERT_EQ(chip.PublicKeySet(hostKey, 56, 0, nullptr, 0), 0u);
    sensor.PowerCycle();
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    EXPECT_TRUE(chip.EpochReady());
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(sensor.NonceTaken(), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}));
  });
}

// The build's defaults stand in for what the host did not give: the host
// key, and the key-derivation input whenever the first eight bytes of the
// host's are zero.
TEST_F(SecureBoot, TheBuildsDefaultsStandInForWhatTheHostDidNotGive) {
  uint8_t defaultKey[56], defaultKdf[32];
  for (uint32_t i = 0; i < 56; ++i) defaultKey[i] = static_cast<uint8_t>(0x80 + i);
  for (uint32_t i = 0; i < 32; ++i) defaultKdf[i] = static_cast<uint8_t>(0xD0 + i);
  std::vector<uint8_t> const defaults(defaultKdf, defaultKdf + 32);
  std::vector<uint8_t> late(32, 0);
  late[8] = 0x99;
  std::vector<uint8_t> four = {1, 2, 3, 4}, fourSent(32, 0xFF);
  std::copy(four.begin(), four.end(), fourSent.begin());
  struct Case {
    char const* what;
    std::vector<uint8_t> input, sent;
  };
  Case const cases[] = {
      {"none given", {}, defaults},
      {"four bytes", four, fourSent},
      {"the first eight zero", late, defaults},
      {"all 32", std::vector<uint8_t>(kdf, kdf + 32), std::vector<uint8_t>(kdf, kdf + 32)},
  };
  CImageSensorVD56G0::DefaultKeysSet(defaultKey, defaultKdf);
  With([&](CImageSensorVD56G0& chip) {
    auto const u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    for (Case const& c : cases) {
      if (!c.input.empty()) {
        std::vector<uint8_t> input = c.input;
        ASSERT_EQ(chip.PublicKeySet(nullptr, 0, 0, input.data(), static_cast<uint32_t>(input.size())), 0u);
      }
      sensor.PowerCycle();
      EXPECT_EQ(chip.BootSequence(4), 1u) << c.what;
      EXPECT_EQ(sensor.KdfInput(), c.sent) << c.what;
      EXPECT_EQ(sensor.HostKey(), std::vector<uint8_t>(defaultKey, defaultKey + 56)) << c.what;
      EXPECT_FALSE(chip.EpochReady()) << c.what;
    }
  });
  uint8_t const zeros[56] = {};
  CImageSensorVD56G0::DefaultKeysSet(zeros, zeros);
}

// The B2 waits 10 reads for the sensor to take the host's key; the failed
// exchange fails the boot (no status dump with mode bit 2).
TEST_F(SecureBoot, TheHostKeyIsWaitedFor10Reads) {
  With([&](CImageSensorVD56G0& chip) {
    HostGives(chip);
    sensor.HostKeyNeverTaken(true);
    rig.hw.i2cBus[0].ClearTransfers();
    yomble::testing::Clear();
    uint8_t key[56];
    EXPECT_EQ(chip.PublicKeyGet(key, sizeof key, nullptr, 0), 0u);
    // One read for the sensor's key, ten for the host's.
    EXPECT_EQ(ReadsOf(0x00B8), 11u);
    EXPECT_TRUE(Logged("Wait for host public keys time out\n"));
    EXPECT_TRUE(Logged(") failed. 4\n"));
    EXPECT_FALSE(Logged("\n0000 : "));
    EXPECT_FALSE(chip.EpochReady());
  });
}

// The boot task's boot (mode 3) sends the lists but neither exchanges
// keys nor starts the firmware, and leaves the driver not booted.
TEST_F(OpenBoot, TheBootTasksBootNeitherExchangesKeysNorStartsTheFirmware) {
  With([&](CImageSensorVD56G0& chip) {
    sensor.PowerCycle();
    ClearWrites();
    yomble::testing::Clear();
    EXPECT_EQ(chip.Boot(), 1u);
    EXPECT_FALSE(chip.IsBooted());
    EXPECT_EQ(sensor.State(), 4);
    EXPECT_EQ(BootCommands(), (std::vector<uint8_t>{0x01, 0x08}));
    EXPECT_EQ(WriteOf(0x0762), 0u);
    EXPECT_TRUE(Logged(" partially boot up("));
    EXPECT_TRUE(Logged("). 3 0\n"));
  });
}

// The boot status (0x00A8 high, 0x00A9 low) skips a step the sensor does
// not need: the certificate with bits 1 and 2, the patch with every bit of
// 0x7B7E.
TEST_F(SecureBoot, TheBootStatusSkipsTheStepsNotNeeded) {
  struct Case {
    char const* what;
    uint8_t high, low;
    std::vector<uint8_t> commands;
    uint32_t certificate, patch;
  };
  Case const cases[] = {
      {"nothing done", 0x00, 0x00, {0x01, 0x04, 0x08}, 1, 1},
      {"only bit 1", 0x00, 0x02, {0x01, 0x04, 0x08}, 1, 1},
      {"the certificate done", 0x00, 0x06, {0x01, 0x08}, 0, 1},
      {"one patch bit short", 0x7A, 0x7E, {0x01, 0x08}, 0, 1},
      {"both done", 0x7B, 0x7E, {0x01}, 0, 0},
  };
  With([&](CImageSensorVD56G0& chip) {
    auto const u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    for (Case const& c : cases) {
      sensor.PowerCycle();
      sensor.Set(0x00A8, c.high), sensor.Set(0x00A9, c.low);
      ClearWrites();
      EXPECT_EQ(chip.BootSequence(3), 1u) << c.what;
      EXPECT_EQ(BootCommands(), c.commands) << c.what;
      EXPECT_EQ(WriteOf(0x0900), c.certificate) << c.what;
      EXPECT_EQ(WriteOf(0x0C00), c.patch) << c.what;
    }
  });
}

// A full boot reaches the host as trace events 0x167 and 0x168.
TEST_F(OpenBoot, TheBootIsTracedToTheHost) {
  With([&](CImageSensorVD56G0& chip) {
    sensor.PowerCycle();
    fakes::Recorder::Instance().Reset();
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    EXPECT_EQ(chip.BootSequence(0), 1u);
    CRPCClient::instance = nullptr;
    std::vector<std::string> traces;
    for (std::string const& c : fakes::Recorder::Instance().Calls())
      if (c.rfind("TracePost2Host", 0) == 0) traces.push_back(c);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].rfind("TracePost2Host(8, 8, 359,", 0), 0u);
    EXPECT_EQ(traces[1].rfind("TracePost2Host(8, 8, 360,", 0), 0u);
  });
}

// The BA reads the sensor's key at once after the request, sends no
// default key and waits 100 reads for the sensor to take the host's.
class SecureBootBa : public SecureBoot {
 protected:
  SecureBootBa() : SecureBoot(0x5061, 0x0BA7, true) {}
};

// The BA's key read that the bus refuses is logged and still counts as
// read.
TEST_F(SecureBootBa, AKeyReadTheBusRefusesStillCountsAsRead) {
  With([&](CImageSensorVD56G0& chip) {
    auto const u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    sensor.RefuseReadAt(0x0037);
    yomble::testing::Clear();
    EXPECT_EQ(chip.BootSequence(5), 1u);
    EXPECT_TRUE(Logged("PublicKey Read fail!\n"));
    EXPECT_TRUE(chip.SensorKeyRead());
  });
}

TEST_F(SecureBootBa, TheKeyIsReadAtOnceAndOnlyTheHostsKeyIsSent) {
  With([&](CImageSensorVD56G0& chip) {
    auto const u = Upload({{0x09, 0x00, 0x11}}, {{0x0C, 0x00, 0x22}}, {});
    ASSERT_EQ(chip.SecureBootSeqSet(Place(u), static_cast<uint32_t>(u.size())), 0u);
    ClearWrites();
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(chip.BootSequence(5), 1u);
    EXPECT_TRUE(chip.SensorKeyRead());
    EXPECT_EQ(ReadsOf(0x00B8), 0u);
    // The clock is set up already (the probe's clock list).
    EXPECT_EQ(BootCommands(), (std::vector<uint8_t>{0x04, 0x08, 0x10, 0x20}));
    EXPECT_EQ(WriteOf(0x072A), 0u);
    EXPECT_EQ(WriteOf(0x0762), 1u);
    // The host's key now, which the sensor never takes.
    ASSERT_EQ(chip.PublicKeySet(hostKey, 56, 0, nullptr, 0), 0u);
    sensor.HostKeyNeverTaken(true);
    sensor.PowerCycle();
    rig.hw.i2cBus[0].ClearTransfers();
    yomble::testing::Clear();
    EXPECT_EQ(chip.BootSequence(5), 0u);
    EXPECT_EQ(ReadsOf(0x00B8), 100u);
    EXPECT_TRUE(Logged("Wait for host public keys time out\n"));
  });
}

}  // namespace
}  // namespace camera::testing
