// The projector module's companions on the kernel against their chip
// models: the capacitance chip's probe by arming mode, its map of either
// layout, coefficients and the calibrated curve, a measurement; the
// temperature chip's blocking and non-blocking conversions; malformed
// debug requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/motion_capture_base.h"
#include "camera/projector_companions.h"
#include "camera/system_utilities.h"
#include "camera_devices/projector_chips.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camera::testing::IspRig;

constexpr unsigned kBus = 1;

// A map of the given layout version with the build byte and coefficient
// codes (a, b, c) in place.
std::vector<uint8_t> Map(uint8_t version, uint8_t build, std::vector<uint8_t> const& codes = {},
                         std::vector<uint8_t> const& exps = {}) {
  std::vector<uint8_t> m(216, 0);
  m[0] = version;
  bool const old = version <= 4;
  m[old ? 28 : 11] = build;
  size_t const at = old ? 52 : 64, e = old ? 58 : 70;
  for (size_t i = 0; i < codes.size(); ++i) m[at + i] = codes[i];
  for (size_t i = 0; i < exps.size(); ++i) m[e + i] = exps[i];
  return m;
}

class CameraCompanions : public ::testing::Test {
 protected:
  CameraCompanions() {
    rig.hw.i2cBus[kBus].Attach(camdev::CapacitanceChip::kAddress, &hn);
    rig.hw.i2cBus[kBus].Attach(camdev::TemperatureChip::kAddress, &gk);
  }
  void With(std::function<void(CSMBusController&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* smb = new CSMBusController("Smb01", nullptr,
                                       CSMBusController::kBlock0 + kBus * CSMBusController::kBlockStride, kBus, 20);
      KS_delay(0, 2);
      body(*smb);
      KS_delay(0, 5);
      delete smb;
    });
  }
  // Rows read from the map: the reads at 0x4000 + 0x200 k.
  std::vector<std::pair<uint32_t, size_t>> MapReads() const {
    std::vector<std::pair<uint32_t, size_t>> rows;
    for (auto const& t : rig.hw.i2cBus[kBus].Transfers()) {
      if (t.address != camdev::CapacitanceChip::kAddress) continue;
      if (!t.read && t.bytes.size() == 2) last = static_cast<uint32_t>(t.bytes[0] << 8 | t.bytes[1]);
      if (t.read && last >= 0x4000 && last < 0x4800) rows.push_back({last, t.bytes.size()});
    }
    return rows;
  }

  IspRig rig;
  camdev::CapacitanceChip hn;
  camdev::TemperatureChip gk;
  mutable uint32_t last = 0;
};

TEST_F(CameraCompanions, TheArmingModeDecidesWhetherTheCapacitanceChipIsMade) {
  With([&](CSMBusController& smb) {
    struct Case {
      uint32_t status;
      bool made;
    } const cases[] = {{0 << 1, true}, {1 << 1, true}, {2 << 1, true}, {3 << 1, false},
                       {4 << 1, false}, {5 << 1, false}, {6 << 1, true}, {7 << 1, false}};
    for (auto const& c : cases) {
      hn.SetStatus(c.status);
      std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
      EXPECT_EQ(h != nullptr, c.made) << c.status;
    }
    // Another chip's identity: refused with its line.
    hn.Set32(0x3FE0, 0x12345678);
    EXPECT_EQ(CHollin::IsAttached(&smb, "ProjHN", nullptr), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("HN invalid: 12345678"), std::string::npos);
    // No chip at all: two status reads fail, the errors taken back.
    hn.Dead(true);
    EXPECT_EQ(CHollin::IsAttached(&smb, "ProjHN", nullptr), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("WRN: Read HN status FAIL 1"), std::string::npos);
  });
}

TEST_F(CameraCompanions, BothMapLayoutsAreReadInTheirRowsAndDecoded) {
  With([&](CSMBusController& smb) {
    struct Case {
      uint8_t version;
      std::vector<std::pair<uint32_t, size_t>> rows;
      uint8_t buildByte;
    } const cases[] = {
        {5, {{0x4000, 64}, {0x4200, 64}, {0x4400, 64}}, 0x51},
        {4, {{0x4000, 64}, {0x4200, 64}, {0x4400, 64}, {0x4600, 24}}, 0x42},
    };
    for (auto const& c : cases) {
      hn.SetStatus(0);
      hn.SetOtpMap(Map(c.version, c.buildByte));
      rig.hw.i2cBus[kBus].ClearTransfers();
      std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(MapReads(), c.rows) << int(c.version);
      EXPECT_EQ(h->GetVantrelBuild(), c.buildByte);
      EXPECT_EQ(h->MapLength(), c.version <= 4 ? 216u : 192u);
      unsigned long len = 0;
      EXPECT_NE(h->GetVantrelSN(&len), nullptr);
      EXPECT_EQ(len, 18u);
      EXPECT_TRUE(h->Powered());  // mode 0: powered for the read
    }
  });
}

TEST_F(CameraCompanions, TheResetUnlocksReadsTheThresholdsAndTheStatusKeepsItsTenBits) {
  With([&](CSMBusController& smb) {
    hn.SetStatus(0xC01);  // bits 10 and 11 beyond the status word
    hn.Set32(0x0080, 0x12345678);
    hn.Set32(0x00A0, 0x9ABCDEF0);
    hn.Set32(0x00C0, 0xFFFF1234);  // only its low 16 bits count
    hn.SetOtpMap(Map(4, 0x42));
    rig.hw.i2cBus[kBus].ClearTransfers();
    std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Status(), 0x001u);
    uint32_t const want[4] = {0x45678, 0xF0123, 0xABCDE, 0x12349};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h->Threshold(i), want[i]) << i;
    EXPECT_NE(yomble::testing::Captured().find("HN CAP thresholds: 45678 f0123 abcde 12349\n"), std::string::npos);
    // Unarmed: the access key goes to 0x8880 before the thresholds are read.
    bool keyed = false;
    for (auto const& t : rig.hw.i2cBus[kBus].Transfers())
      if (!t.read && t.bytes == std::vector<uint8_t>{0x88, 0x80, 0x5A, 0x5A, 0xA5, 0xA5}) keyed = true;
    EXPECT_TRUE(keyed);
    // The map once read is not read again.
    size_t const from = yomble::testing::Captured().size();
    unsigned long len = 0;
    h->GetVantrelSN(&len);
    EXPECT_NE(yomble::testing::Captured().find("read from FDR Build: C42, Version:4\n", from), std::string::npos);
  });
}

TEST(CameraCompanionCodes, CoefficientCodesCarrySignMantissaAndExponent) {
  EXPECT_NEAR(CHollin::CoefficientDecode(0x80, 0x16, 3), 0.0011f, 1e-9f);
  EXPECT_NEAR(CHollin::CoefficientDecode(0x00, 0x16, 3), -0.0011f, 1e-9f);
  EXPECT_NEAR(CHollin::CoefficientDecode(0x80, 0x0A, 0), 5.0f, 1e-6f);      // m = 5
  EXPECT_NEAR(CHollin::CoefficientDecode(0xFF, 0xFE, 2), 0.016383f, 1e-7f);  // m = 16383
  // A mantissa above 9 lands in [1, 10), also when its first digit is 9.
  struct {
    uint8_t first, second, exponent;
    float value;
  } const cases[] = {
      {0x80, 0x12, 0, 9.0f},     // m = 9 stays
      {0x80, 0x14, 0, 1.0f},     // m = 10
      {0x80, 0xBE, 4, 9.5e-4f},  // m = 95
      {0x80, 0xC6, 0, 9.9f},     // m = 99
      {0x87, 0x1C, 0, 9.1f},     // m = 910
      {0x07, 0x1C, 1, -0.91f},   // m = 910, negative
  };
  for (auto const& c : cases)
    EXPECT_NEAR(CHollin::CoefficientDecode(c.first, c.second, c.exponent), c.value, std::fabs(c.value) * 1e-5f)
        << int(c.first) << " " << int(c.second);
}

TEST_F(CameraCompanions, TheCalibratedCurveRoundTripsTwentyFiveDegrees) {
  With([&](CSMBusController& smb) {
    // Steinhart-Hart coefficients of a 10 kOhm, B 3435 thermistor:
    // a = 1/298.15 - ln(10000)/3435 = 6.72e-4, b = 1/3435 = 2.911e-4, c 0.
    auto code = [](uint32_t m) {
      return std::vector<uint8_t>{static_cast<uint8_t>(0x80 | m >> 7), static_cast<uint8_t>((m & 0x7F) << 1)};
    };
    std::vector<uint8_t> codes = code(672);
    std::vector<uint8_t> const b = code(2911);
    codes.insert(codes.end(), b.begin(), b.end());
    codes.push_back(0x80);
    codes.push_back(0x00);
    hn.SetOtpMap(Map(5, 0x51, codes, {0x44, 0x00}));
    std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
    ASSERT_NE(h, nullptr);
    EXPECT_NEAR(h->Coefficient(0), 6.72e-4f, 1e-8f);
    EXPECT_NEAR(h->Coefficient(1), 2.911e-4f, 1e-8f);
    EXPECT_NEAR(h->TemperatureCal(25.0f), 25.0f, 0.1f);
    EXPECT_NEAR(h->TemperatureCal(10000), 25.0f, 0.1f);
    EXPECT_NEAR(h->TemperatureCal(50.0f), 50.0f, 0.5f);
    // The map dump shows the decoded coefficients.
    unsigned long len = 0;
    h->OTPDataGet(&len);
    EXPECT_NE(yomble::testing::Captured().find("[VANTREL] - NTC Calibration:  a 0.00067"), std::string::npos);
    // No resistance to take the logarithm of: -1000, as without calibration.
    EXPECT_FLOAT_EQ(h->TemperatureCal(0), -1000.0f);
    EXPECT_FLOAT_EQ(h->TemperatureCal(-5), -1000.0f);
    // A temperature whose resistance passes an int (colder than about
    // -128 C, absolute zero, not a number) is no reading either.
    for (float cold : {-130.0f, -273.15f, std::nanf("")}) EXPECT_FLOAT_EQ(h->TemperatureCal(cold), -1000.0f) << cold;
    EXPECT_GT(h->TemperatureCal(-120.0f), -1000.0f);
    // Without calibration (all three equal): -1000, the driver's own curve.
    hn.SetOtpMap(Map(5, 0x51));
    std::unique_ptr<CHollin> plain(CHollin::IsAttached(&smb, "ProjHN", nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_FLOAT_EQ(plain->TemperatureCal(10000), -1000.0f);
    EXPECT_FLOAT_EQ(plain->TemperatureCal(0), -1000.0f);
  });
}

TEST_F(CameraCompanions, AMeasurementThatNeverFinishesGivesZero) {
  With([&](CSMBusController& smb) {
    hn.SetMeasurement(1000, 100 | 200 << 10);
    std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
    ASSERT_NE(h, nullptr);
    double const expect = (100 * 0.04 + ((200 * 0.989 - 100) * 0.04 / 600) * 200) * 1.957842912754752 * 1000;
    EXPECT_EQ(h->Capacitance(0), static_cast<int>(expect));
    hn.SetMeasurement(1000, 100 | 200 << 10, false);
    hn.Set32(0x88E0, 0);
    h->DbgLevelSet(10);
    EXPECT_EQ(h->Capacitance(0), 0);
    EXPECT_NE(yomble::testing::Captured().find("capacitance measurement timeout. Bricked?"), std::string::npos);
    EXPECT_EQ(h->Capacitance(1), 0);  // started only
  });
}

TEST_F(CameraCompanions, TheTemperatureChipConvertsBlockingOrReportsTheLastResult) {
  With([&](CSMBusController& smb) {
    EXPECT_EQ(CGralk::IsAttached(nullptr, "ProjGK", nullptr), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("GK not detected."), std::string::npos);
    gk.SetCelsius(45.48);  // 6 steps of 2.58 above 30
    std::unique_ptr<CGralk> g(CGralk::IsAttached(&smb, "ProjGK", nullptr));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->Present());
    EXPECT_EQ(g->GetTemperature(false), 45);
    // Non-blocking while a conversion runs: the busy line, and the result
    // of the previous conversion.
    g->DbgLevelSet(10);
    gk.BusyReads(1);
    EXPECT_EQ(g->GetTemperature(true), 45);  // starts the next (busy for one read)
    gk.SetCelsius(60.0);
    EXPECT_EQ(g->GetTemperature(true), 45);
    EXPECT_NE(yomble::testing::Captured().find("GK temperature read BUSY."), std::string::npos);
    // Stuck conversion: a blocking read times out after 20 reads.
    gk.BusyReads(25);
    EXPECT_EQ(g->GetTemperature(false), CGralk::kUnavailable);
    EXPECT_NE(yomble::testing::Captured().find("GK temperature read timeout."), std::string::npos);
    // Absent chip: status and temperature fail.
    gk.Dead(true);
    EXPECT_EQ(g->Status(), 0xFFFFFFFFu);
    std::unique_ptr<CGralk> absent(CGralk::IsAttached(&smb, "ProjGK", nullptr));
    ASSERT_NE(absent, nullptr);
    EXPECT_FALSE(absent->Present());
    EXPECT_EQ(absent->GetTemperature(false), CGralk::kUnavailable);
  });
}

// The always-on coprocessor's I2C bus as the motion capture reaches it:
// each message is carried out on the rig's bus (where the temperature chip
// model sits) and recorded; `fail` answers every message with -1 (no
// coprocessor, no reply), and from the `passing`-th message on when that is
// not negative.
class AlwaysOnRoute : public CMotionCaptureBase {
 public:
  explicit AlwaysOnRoute(CSMBusController* bus) : CMotionCaptureBase("MotionCapture", nullptr, 10, 0), bus_(bus) {}
  struct Message {
    bool write;
    uint32_t bus;
    uint8_t option, address;
    uint16_t reg;
    uint8_t count;
  };
  int SendI2CReadMsgToLUMBRE(uint32_t b, uint8_t option, uint8_t address, uint16_t reg, uint8_t count,
                             uint8_t* out) override {
    messages.push_back({false, b, option, address, reg, count});
    uint8_t const r = static_cast<uint8_t>(reg);
    return Refused() || bus_->Read(address, &r, 1, out, count, 20) != 0 ? -1 : count;
  }
  int SendI2CWriteMsgToLUMBRE(uint32_t b, uint8_t option, uint8_t address, uint16_t reg, uint8_t count,
                              uint8_t const* data) override {
    messages.push_back({true, b, option, address, reg, count});
    uint8_t const r = static_cast<uint8_t>(reg);
    return Refused() || bus_->Write(address, &r, 1, data, count, 20) != 0 ? -1 : count;
  }
  std::vector<Message> messages;
  bool fail = false;
  int passing = -1;

 private:
  bool Refused() {
    if (passing == 0) fail = true;
    if (passing > 0) --passing;
    return fail;
  }
  CSMBusController* bus_;
};

// With the image's motion capture the temperature chip is reached only
// through its messages to the always-on coprocessor (bus 0, option 0,
// address 0x33), whatever camera bus the probe is handed: found without a
// bus, converting as on a bus; a route that answers nothing gives an absent
// chip and unavailable readings, and no camera-bus transfer is made.
TEST_F(CameraCompanions, TheTemperatureChipIsReachedThroughTheAlwaysOnRoute) {
  With([&](CSMBusController& smb) {
    AlwaysOnRoute route(&smb);
    ASSERT_EQ(CMotionCaptureBase::pInstance, &route);
    gk.SetCelsius(45.48);
    std::unique_ptr<CGralk> g(CGralk::IsAttached(nullptr, "ProjGK", nullptr));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->Present());
    EXPECT_EQ(g->GetTemperature(false), 45);
    ASSERT_FALSE(route.messages.empty());
    for (AlwaysOnRoute::Message const& m : route.messages) {
      EXPECT_EQ(m.bus, 0u);
      EXPECT_EQ(m.option, 0u);
      EXPECT_EQ(m.address, CGralk::kAddress);
    }
    EXPECT_FALSE(route.messages[0].write);
    EXPECT_EQ(route.messages[0].reg, 0x00);  // the identity
    EXPECT_EQ(route.messages[0].count, 2u);
    // Handed a camera bus without the chip, the probe still finds it
    // through the route and never touches that bus.
    constexpr unsigned kOtherBus = 2;
    auto* other = new CSMBusController("Smb02", nullptr,
                                       CSMBusController::kBlock0 + kOtherBus * CSMBusController::kBlockStride, kOtherBus,
                                       20);
    KS_delay(0, 2);
    rig.hw.i2cBus[kOtherBus].ClearTransfers();
    size_t const before = route.messages.size();
    std::unique_ptr<CGralk> g2(CGralk::IsAttached(other, "ProjGK2", nullptr));
    ASSERT_NE(g2, nullptr);
    EXPECT_TRUE(g2->Present());
    EXPECT_EQ(g2->GetTemperature(false), 45);
    EXPECT_GT(route.messages.size(), before);
    EXPECT_TRUE(rig.hw.i2cBus[kOtherBus].Transfers().empty());
    // No answer from the coprocessor.
    route.fail = true;
    std::unique_ptr<CGralk> absent(CGralk::IsAttached(nullptr, "ProjGK3", nullptr));
    ASSERT_NE(absent, nullptr);
    EXPECT_FALSE(absent->Present());
    EXPECT_EQ(absent->GetTemperature(true), CGralk::kUnavailable);
    EXPECT_EQ(absent->Status(), 0xFFFFFFFFu);
    EXPECT_EQ(g->GetTemperature(false), CGralk::kUnavailable);
    g2.reset();
    KS_delay(0, 2);
    delete other;
  });
  EXPECT_EQ(CMotionCaptureBase::pInstance, nullptr);
}

TEST_F(CameraCompanions, TheMapDumpShowsTraceabilityConfigNameAndEmitterRecordsOfEachLayout) {
  With([&](CSMBusController& smb) {
    std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
    ASSERT_NE(h, nullptr);
    uint8_t const record[8] = {0x45, 0x67, 0x12, 0x34, 0x25, 0x50, 0x12, 0x34};
    struct Case {
      uint8_t version;
      std::vector<std::string> lines;
    } const cases[] = {
        {4,
         {"[VANTREL] - FOL Number: 0123456000HABCDEF\n", "[VANTREL] - Config Name: C5a03B\n",
          "[VANTREL] - LHD:  PTOT 1234 mW, CWL 945.67 nm, TEMP 25.50 C, SPW 1.234 nm\n",
          "[VANTREL] - HCS:  PTOT 1234 mW, CWL 945.67 nm, TEMP 25.50 C, SPW 1.234 nm\n"}},
        {5,
         {"[VANTREL] - FOL Number: 0010203011ABCDE\n", "[VANTREL] - Config Name: C4455\n",
          "[VANTREL] - HCD:  PTOT 1234 mW, CWL 945.67 nm, TEMP 25.50 C, SPW 1.234 nm\n"}},
        {6,
         {"[VANTREL] - FOL Number: 0CN776007RJ000000\n[VANTREL] - Station ID: 07b\n",
          "[VANTREL] - Config Name: C4455\n"}},
    };
    for (auto const& c : cases) {
      std::vector<uint8_t> map(216, 0);
      map[0] = c.version;
      if (c.version <= 4) {
        map[7] = 0x12, map[168] = 0x34, map[169] = 0x56, map[170] = 0, map[171] = 0, map[172] = 17;
        map[28] = 0x5A, map[29] = 0x03, map[37] = 'B';
        for (int i = 0; i < 12; ++i) std::memcpy(map.data() + 60 + 8 * i, record, 8);
      } else {
        map[20] = 1, map[21] = 2, map[22] = 3, map[23] = 0, map[24] = 0, map[25] = 35;
        map[11] = 0x44, map[12] = 0x55, map[61] = 0x7B;
        for (int i = 0; i < 4; ++i) std::memcpy(map.data() + 80 + 8 * i, record, 8);
      }
      h->SetVantrelParams(map.data(), static_cast<uint32_t>(map.size()));
      size_t const from = yomble::testing::Captured().size();
      unsigned long len = 0;
      h->OTPDataGet(&len);
      EXPECT_EQ(len, 216u);
      std::string const log = yomble::testing::Captured().substr(from);
      for (auto const& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << log;
      // Layout 4 has twelve records, the later ones four.
      size_t n = 0;
      for (size_t at = log.find("PTOT"); at != std::string::npos; at = log.find("PTOT", at + 1)) ++n;
      EXPECT_EQ(n, c.version <= 4 ? 12u : 4u) << int{c.version};
      // Later layouts: bytes 20-30 that fail their check are only warned
      // about from debug level 20.
      if (c.version == 6) {
        std::memset(map.data() + 20, 0xFF, 11);
        h->SetVantrelParams(map.data(), static_cast<uint32_t>(map.size()));
        int const level = h->DbgLevelGet();
        h->DbgLevelSet(19);
        size_t const quiet = yomble::testing::Captured().size();
        h->OTPDataGet(&len);
        std::string const refused = yomble::testing::Captured().substr(quiet);
        EXPECT_EQ(refused.find("FOL Number"), std::string::npos) << refused;
        EXPECT_EQ(refused.find("folVal incorrect!"), std::string::npos);
        EXPECT_NE(refused.find("[VANTREL] - Station ID: 07b\n"), std::string::npos);
        h->DbgLevelSet(20);
        h->OTPDataGet(&len);
        h->DbgLevelSet(level);
        EXPECT_NE(yomble::testing::Captured().find("[VANTREL] folVal incorrect! ffffffffffffffffffffff\n"),
                  std::string::npos);
      }
    }
  });
}

TEST_F(CameraCompanions, DebugRequestsOutsideTheirBoundsReadNoMoreThanTheBuffer) {
  With([&](CSMBusController& smb) {
    std::unique_ptr<CGralk> g(CGralk::IsAttached(&smb, "ProjGK", nullptr));
    ASSERT_NE(g, nullptr);
    gk.Set(0x40, 0x11);
    for (unsigned long long n : {0ull, 1ull, 32ull, 33ull, 1000ull, ~0ull}) {
      rig.hw.i2cBus[kBus].ClearTransfers();
      g->SpecialFn(2, 0x40, n, 0);
      KS_delay(0, 2);
      size_t read = 0;
      for (auto const& t : rig.hw.i2cBus[kBus].Transfers())
        if (t.read) read += t.bytes.size();
      EXPECT_EQ(read, n > 32 ? 32u : static_cast<size_t>(n)) << n;
    }
    EXPECT_EQ(g->SpecialFn(1, 4, 0, 0), 0u);
    std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
    ASSERT_NE(h, nullptr);
    h->SetVantrelParams(nullptr, 100);
    std::vector<uint8_t> big(1000, 0x55);
    big[0] = 5;
    h->SetVantrelParams(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_EQ(h->MapLength(), 216u);
    int const level = h->DbgLevelGet();
    h->DbgLevelSet(20);
    EXPECT_EQ(h->SpecialFn(4, ~0ull, ~0ull, 0), 0u);
    EXPECT_NE(yomble::testing::Captured().find("base34 input incorrect! ffffffffffffffffffffff\n"), std::string::npos);
    h->DbgLevelSet(level);
    EXPECT_EQ(h->SpecialFn(99, 0, 0, 0), 0u);
  });
}

// Each map field read at its layout's offset, as the module maker wrote it.
TEST_F(CameraCompanions, EachLayoutsFieldsAreReadAtTheirOffsets) {
  With([&](CSMBusController& smb) {
    struct Layout {
      uint8_t version;
      size_t parts[7], sparse, dense, serial, coeff, exps;
    } const layouts[] = {{4, {3, 16, 8, 24, 25, 26, 27}, 160, 163, 39, 52, 58},
                         {5, {3, 5, 4, 6, 7, 8, 9}, 72, 75, 46, 64, 70}};
    char const* const names[7] = {"Melbix", "Pobrin", "Rendhal", "Substrate", "Pimsar", "Flex", "Kalveth"};
    for (auto const& l : layouts) {
      std::vector<uint8_t> m(216, 0);
      m[0] = l.version;
      for (int i = 0; i < 7; ++i) m[l.parts[i]] = static_cast<uint8_t>((i + 1) << 5 | ((6 - i) & 7) << 2 | (i & 3));
      for (int i = 0; i < 3; ++i) {
        m[l.sparse + i] = static_cast<uint8_t>(0xA1 + i);
        m[l.dense + i] = static_cast<uint8_t>(0xB1 + i);
      }
      uint8_t const serial[11] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56};
      std::memcpy(&m[l.serial], serial, sizeof serial);
      // a = +9.5e-3 (95, exponent 4... 3), b = -1.1e-2, c = +2.0
      uint8_t const codes[6] = {0x80, 0xBE, 0x00, 0x16, 0x80, 0x04};
      std::memcpy(&m[l.coeff], codes, sizeof codes);
      m[l.exps] = 0x32;
      m[l.exps + 1] = 0x00;
      hn.SetOtpMap(m);
      std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
      ASSERT_NE(h, nullptr);
      size_t const from = yomble::testing::Captured().size();
      unsigned long len = 0;
      h->OTPDataGet(&len);
      std::string const log = yomble::testing::Captured().substr(from);
      for (int i = 0; i < 7; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "[VANTREL] - %s vendor %02x, %s version %02x, %s variant %02x\n", names[i],
                      i + 1, names[i], (6 - i) & 7, names[i], i & 3);
        EXPECT_NE(log.find(line), std::string::npos) << int(l.version) << " " << line;
      }
      EXPECT_NE(log.find("[VANTREL] - Dead Emitter Sparse: a1, a2, a3\n"), std::string::npos) << int(l.version);
      EXPECT_NE(log.find("[VANTREL] - Dead Emitter Dense:  b1, b2, b3\n"), std::string::npos) << int(l.version);
      char text[32] = {};
      Base34SNString(serial, text, sizeof text);  // the text, whether or not its check holds
      EXPECT_NE(log.find(std::string("[VANTREL] - Serial Number: ") + text + "\n"), std::string::npos)
          << int(l.version) << " " << text;
      EXPECT_NEAR(h->Coefficient(0), 9.5e-3f, 1e-9f) << int(l.version);
      EXPECT_NEAR(h->Coefficient(1), -1.1e-2f, 1e-9f) << int(l.version);
      EXPECT_NEAR(h->Coefficient(2), 2.0f, 1e-6f) << int(l.version);
    }
  });
}

TEST_F(CameraCompanions, TheMeasurementPollsTwentyTimesAndTheExampleCurvesUseTheirTemperatures) {
  With([&](CSMBusController& smb) {
    hn.SetMeasurement(1000, 100 | 200 << 10, false);
    std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
    ASSERT_NE(h, nullptr);
    auto const doneReads = [&] {
      size_t n = 0;
      uint32_t sub = 0;
      for (auto const& t : rig.hw.i2cBus[kBus].Transfers()) {
        if (t.address != camdev::CapacitanceChip::kAddress) continue;
        if (!t.read && t.bytes.size() == 2) sub = static_cast<uint32_t>(t.bytes[0] << 8 | t.bytes[1]);
        if (t.read && sub == 0x88E0) ++n;
      }
      return n;
    };
    size_t const polls = doneReads();
    EXPECT_EQ(h->Capacitance(0), 0);
    EXPECT_EQ(doneReads() - polls, 20u);
    // In mode 6 the trigger words start it, and it is read after its wait.
    hn.SetStatus(6 << 1);
    hn.SetMeasurement(1000, 100 | 200 << 10, true);
    std::unique_ptr<CHollin> six(CHollin::IsAttached(&smb, "ProjHN6", nullptr));
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->Capacitance(0), 10384);
    six.reset();
    hn.SetStatus(0);
    // The examples: the calibrated curve at 51, 15, 40 and 50 C, and a
    // temperature from (c - 10000) / 100.
    h->SpecialFn(3, 67200, 29110, 0);
    EXPECT_NEAR(h->Coefficient(0), 6.72e-4f, 1e-9f);
    EXPECT_FLOAT_EQ(h->TemperatureCal(0.0f), h->TemperatureCal(28704));
    size_t const at = yomble::testing::Captured().size();
    h->SpecialFn(2, 0, 0, 0);
    h->SpecialFn(2, 7, 12500, 0);
    std::string const log = yomble::testing::Captured().substr(at);
    std::vector<double> shown;
    for (size_t p = log.find("Example ntc temp cal: "); p != std::string::npos;
         p = log.find("Example ntc temp cal: ", p + 1))
      shown.push_back(std::atof(log.c_str() + p + 22));
    ASSERT_EQ(shown.size(), 5u);
    double const want[4] = {51.0, 15.0, 40.0, 50.0};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(shown[i], want[i], 0.5) << i;
    char line[64];
    std::snprintf(line, sizeof line, "Example ntc temp cal: %f\n", static_cast<double>(h->TemperatureCal(25.0f)));
    EXPECT_NE(log.find(line), std::string::npos) << log;
  });
}

TEST_F(CameraCompanions, TheTemperatureChipGivesUpAfterTwentyBusyReads) {
  With([&](CSMBusController& smb) {
    std::unique_ptr<CGralk> g(CGralk::IsAttached(&smb, "ProjGK", nullptr));
    ASSERT_NE(g, nullptr);
    g->GetTemperature(true);  // the trim is read once
    gk.BusyReads(1000);
    auto const reads = [&] {
      size_t n = 0;
      for (auto const& t : rig.hw.i2cBus[kBus].Transfers())
        if (t.address == camdev::TemperatureChip::kAddress && t.read) ++n;
      return n;
    };
    size_t const before = reads();
    EXPECT_EQ(g->GetTemperature(false), CGralk::kUnavailable);
    EXPECT_EQ(reads() - before, 20u);
  });
}

// A measurement is read only once the chip has had its time: in mode 0 the
// done bit is first polled 3 ms after the second control word, in mode 6
// the result is read 10 ms after the second trigger word (at most 2 ms
// more: the kernel's tick the wait starts on and the next message).
TEST_F(CameraCompanions, AMeasurementIsReadAfterItsModesWait) {
  hn.AccessClock([this] { return rig.h.core.Now(); });
  With([&](CSMBusController& smb) {
    struct Case {
      uint32_t status;
      uint32_t lastWritten;  // the last byte of the word that starts it
      uint64_t ms;
    } const cases[] = {{0, 0x88C3, 3}, {6 << 1, 0x8843, 10}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.ms);
      hn.SetStatus(c.status);
      hn.SetMeasurement(1000, 100 | 200 << 10, true);
      std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
      ASSERT_NE(h, nullptr);
      hn.ClearAccesses();
      EXPECT_GT(h->Capacitance(0), 0);
      auto const seen = hn.Accesses();
      size_t const started = hn.FindAccess(0, c.lastWritten, true);
      ASSERT_LT(started + 1, seen.size());
      EXPECT_FALSE(seen[started + 1].write);
      if (c.status == 0) {
        EXPECT_EQ(seen[started + 1].reg, 0x88E0u);
      }
      uint64_t const waited = seen[started + 1].at - seen[started].at;
      EXPECT_GE(waited, c.ms * rig.TicksPerMs());
      EXPECT_LE(waited, (c.ms + 2) * rig.TicksPerMs());
    }
  });
}

// The companions' 1 ms waits: a measurement's done bit polled every 1 ms
// and the temperature chip's busy flag read every 1 ms from the start of a
// conversion (at most 2 ms more each: the kernel's tick the wait starts on
// and the read's own time on the bus), and the capacitance chip's status
// read tried again 1 ms after a failed one (at most 3 ms more from the
// call: the failed try's time on the bus besides).
TEST_F(CameraCompanions, TheCompanionsPollEveryMillisecond) {
  hn.AccessClock([this] { return rig.h.core.Now(); });
  gk.AccessClock([this] { return rig.h.core.Now(); });
  With([&](CSMBusController& smb) {
    std::vector<uint64_t> gaps;  // in ticks
    // The status: one refused read, then the one that answers.
    hn.ClearAccesses();
    hn.Refuse(1);
    uint64_t const asked = rig.h.core.Now();
    uint32_t status = 0;
    EXPECT_EQ(CHollin::GetHollinStatus(&smb, &status), 0);
    ASSERT_FALSE(hn.Accesses().empty());
    uint64_t const retried = hn.Accesses()[0].at - asked;
    EXPECT_GE(retried, 1 * rig.TicksPerMs());
    EXPECT_LE(retried, 4 * rig.TicksPerMs());
    // A measurement that never finishes: its 20 polls of the done bit.
    hn.SetStatus(0);
    hn.SetMeasurement(1000, 100 | 200 << 10, false);
    std::unique_ptr<CHollin> h(CHollin::IsAttached(&smb, "ProjHN", nullptr));
    ASSERT_NE(h, nullptr);
    hn.ClearAccesses();
    h->Capacitance(0);
    std::vector<uint64_t> polls;
    for (auto const& a : hn.Accesses())
      if (!a.write && a.reg == 0x88E0) polls.push_back(a.at);
    ASSERT_EQ(polls.size(), 20u);
    for (size_t k = 1; k < polls.size(); ++k) gaps.push_back(polls[k] - polls[k - 1]);
    // The temperature chip busy for three reads after the start.
    std::unique_ptr<CGralk> g(CGralk::IsAttached(&smb, "ProjGK", nullptr));
    ASSERT_NE(g, nullptr);
    g->GetTemperature(true);  // the trim is read once
    gk.BusyReads(3);
    gk.ClearAccesses();
    g->GetTemperature(false);
    auto const seen = gk.Accesses();
    size_t at = gk.FindAccess(0, 0x32, true, 0x80);
    ASSERT_LT(at, seen.size());
    for (int k = 0; k < 4; ++k) {
      size_t const next = gk.FindAccess(at + 1, 0x32, false);
      ASSERT_LT(next, seen.size());
      gaps.push_back(seen[next].at - seen[at].at);
      at = next;
    }
    for (size_t k = 0; k < gaps.size(); ++k) {
      EXPECT_GE(gaps[k], 1 * rig.TicksPerMs()) << k;
      EXPECT_LE(gaps[k], 3 * rig.TicksPerMs()) << k;
    }
  });
}

// The status read given up: two failed tries one 1-ms wait apart, each
// reported with the tries left and taken back from the bus's error count,
// and no wait after the second. Measured against a read that succeeds at
// its second try (a failure, the wait, the read): giving up takes no
// longer than that, short of another millisecond's wait.
TEST_F(CameraCompanions, TheStatusReadGivesUpRightAfterItsSecondFailure) {
  With([&](CSMBusController& smb) {
    uint64_t took[2] = {};
    for (unsigned refused : {1u, 2u}) {
      SCOPED_TRACE(refused);
      hn.SetStatus(0x2A);
      hn.Refuse(refused);
      yomble::testing::Clear();
      uint64_t const asked = rig.h.core.Now();
      uint32_t status = 0x5A5;
      EXPECT_EQ(CHollin::GetHollinStatus(&smb, &status), refused == 2 ? 1 : 0);
      took[refused - 1] = rig.h.core.Now() - asked;
      EXPECT_EQ(status, refused == 2 ? 0x5A5u : 0x2Au);  // untouched when it fails
      std::string const& log = yomble::testing::Captured();
      size_t const first = log.find("WRN: Read HN status FAIL 2\n");
      EXPECT_NE(first, std::string::npos) << log;
      EXPECT_EQ(log.find("WRN: Read HN status FAIL 1\n", first) != std::string::npos, refused == 2) << log;
      hn.Refuse(0);
    }
    EXPECT_LT(took[1], took[0] + rig.TicksPerMs());
  });
}

// Each access of a conversion that fails is reported, whichever it is: the
// busy read of a blocking conversion and the start of the next one after a
// non-blocking read (the route answering the first message only).
TEST_F(CameraCompanions, AFailedAccessInAConversionIsReported) {
  With([&](CSMBusController& smb) {
    AlwaysOnRoute route(&smb);
    std::unique_ptr<CGralk> g(CGralk::IsAttached(nullptr, "ProjGK", nullptr));
    ASSERT_NE(g, nullptr);
    g->DbgLevelSet(10);
    struct Case {
      bool nonBlocking;
      char const* line;
    } const cases[] = {{false, "ERR: Cannot access gralk (4). 50\n"}, {true, "ERR: Cannot access gralk (5). 50\n"}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.line);
      route.fail = false;
      route.passing = 1;
      yomble::testing::Clear();
      EXPECT_EQ(g->GetTemperature(c.nonBlocking), CGralk::kUnavailable);
      EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << yomble::testing::Captured();
    }
  });
  EXPECT_EQ(CMotionCaptureBase::pInstance, nullptr);
}

}  // namespace
