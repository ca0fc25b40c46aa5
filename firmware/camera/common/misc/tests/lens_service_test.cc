// The lens service: characterisations chosen from the board's lists or the
// host's pending entries, the host's calibration set/get round trip and
// its malformed records, focus positions, the focus-move history and its
// debug record.
#include "camera/lens_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

// A calibration command: the 12-byte header, ids, five 16.16 coefficients
// and the 16.16 gravity factor.
std::vector<uint8_t> SetCommand(uint32_t lensId, uint32_t actuatorId, uint32_t sensorId, uint32_t integrator,
                                std::vector<int32_t> coefficients, uint32_t gravity) {
  std::vector<uint8_t> c(52, 0);
  coefficients.resize(5);
  uint32_t const ids[4] = {lensId, actuatorId, sensorId, integrator};
  std::memcpy(c.data() + 12, ids, 16);
  std::memcpy(c.data() + 28, coefficients.data(), 20);
  std::memcpy(c.data() + 48, &gravity, 4);
  return c;
}

uint32_t Word(std::vector<uint8_t> const& r, unsigned offset) {
  uint32_t v;
  std::memcpy(&v, r.data() + offset, 4);
  return v;
}

class CameraLensService : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  KernelHarness h;
};

TEST_F(CameraLensService, BuiltInListsMatchOnTheHighNibble) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    EXPECT_EQ(CLensService::instance, &lens);
    // Board 26: lens 0x15 agrees with 0x10 in bits 4-7 (entry 0), not with 0x20.
    lens.SetSensorModuleInfo(0, 0x237, 0x15, 0x10, 0x10, 26);
    ASSERT_TRUE(lens.Calibrated(0));
    EXPECT_EQ(lens.GetLenCharacterizationData(0)->lensCoefficients[1], 2746.7f);
    EXPECT_NE(yomble::testing::Captured().find(
                  "Matched one here for the sensorId (237) lenID (21) actuatorId (16) integratorId (16) in item 0\n"),
              std::string::npos);
    lens.SetSensorModuleInfo(1, 0x237, 0x25, 0x2F, 0x1A, 26);  // entry 3
    EXPECT_EQ(lens.GetLenCharacterizationData(1)->lensCoefficients[0], 24.0f);
    EXPECT_EQ(lens.GetLenCharacterizationData(1)->lensCoefficients[1], 2738.1f);
    lens.SetSensorModuleInfo(2, 0x999, 0x10, 0x10, 0x10, 26);  // no entry for that sensor
    EXPECT_FALSE(lens.Calibrated(2));
    EXPECT_EQ(lens.GetLenCharacterizationData(2)->sensorID, 4u);  // the default
    lens.SetSensorModuleInfo(2, 0x229, 0x10, 0x10, 0x10, 60);     // the third list's last entry
    EXPECT_EQ(lens.GetLenCharacterizationData(2)->lensCoefficients[1], 2947.0f);
    lens.SetSensorModuleInfo(3, 0x229, 0x10, 0x10, 0x10, 58);  // a board without a list, nothing pending
    EXPECT_FALSE(lens.Calibrated(3));
    lens.SetSensorModuleInfo(4, 0x237, 0x10, 0x10, 0x10, 26);  // ignored
    EXPECT_EQ(lens.GetLenCharacterizationData(4), nullptr);

    yomble::testing::Clear();
    lens.Info(&yomble::testing::Collect);
    EXPECT_EQ(yomble::testing::Captured().rfind(" pSetFileList[0].actuatorId = 0x10\n pSetFileList[0].lensId = 0x10\n"
                                                 " pSetFileList[0].value.gravityFactor = 36.669998\n", 0),
              0u);
    EXPECT_NE(yomble::testing::Captured().find(" pSetFileList[0].value.lensCoefficients[4] = 0.908600\n"),
              std::string::npos);
  });
}

TEST_F(CameraLensService, HostCalibrationRoundTripsThroughSetAndGet) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    std::vector<uint8_t> reply(56, 0xEE);
    ASSERT_EQ(lens.GetLensCalibrationInfo(1, reply.data(), 56), 0u);
    EXPECT_EQ(Word(reply, 12), 0u);  // nothing yet
    EXPECT_EQ(reply[16], 0xEE);      // and nothing else written

    lens.SetSensorModuleInfo(1, 0x300, 0x10, 0x20, 0x30, 99);
    std::vector<uint8_t> const set =
        SetCommand(0x10, 0x20, 0x300, 0x130, {48 << 16, -(3 << 15), 65536, 2750 << 16, 52000}, 2403142);
    ASSERT_EQ(lens.SetLensCalibrationInfo(1, set.data(), 52), 0u);
    ASSERT_TRUE(lens.Calibrated(1));
    EXPECT_NE(yomble::testing::Captured().find("Matched one here for the sensorId (0x300) lenID (0x10) actuatorId (32) "
                                               "integratorId (48) in item 0\n"),
              std::string::npos);
    EXPECT_EQ(lens.PendingCount(), 0u);
    ASSERT_EQ(lens.GetLensCalibrationInfo(1, reply.data(), 56), 0u);
    EXPECT_EQ(Word(reply, 12), 1u);
    EXPECT_EQ(Word(reply, 16), 0x10u);
    EXPECT_EQ(Word(reply, 20), 0x20u);
    EXPECT_EQ(Word(reply, 24), 0x300u);
    EXPECT_EQ(Word(reply, 28), 0x30u);  // the low byte of the integrator word
    EXPECT_EQ(int32_t(Word(reply, 32)), 48 << 16);
    EXPECT_EQ(int32_t(Word(reply, 36)), -(3 << 15));
    EXPECT_EQ(int32_t(Word(reply, 40)), 65536);
    EXPECT_EQ(int32_t(Word(reply, 48)), 52000);
    EXPECT_EQ(Word(reply, 52), 2403142u);

    // An exact comparison: lens id 0x15 against the identity's 0x10 does not match.
    lens.SetSensorModuleInfo(2, 0x300, 0x10, 0x20, 0x30, 99);
    std::vector<uint8_t> const near = SetCommand(0x15, 0, 0, 0, {1, 1, 1, 1, 1}, 0);
    ASSERT_EQ(lens.SetLensCalibrationInfo(2, near.data(), 52), 0u);
    EXPECT_FALSE(lens.Calibrated(2));
    std::vector<uint8_t> const any = SetCommand(0, 0, 0, 0, {1, 1, 1, 1, 1}, 0);  // zeros match anything
    ASSERT_EQ(lens.SetLensCalibrationInfo(2, any.data(), 52), 0u);
    EXPECT_TRUE(lens.Calibrated(2));
  });
}

TEST_F(CameraLensService, HostEntriesWaitForAModuleIdentityAndTheEleventhIsDropped) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    for (uint32_t k = 0; k < 10; ++k) {
      std::vector<uint8_t> const c = SetCommand(0x40 + k, 0, 0x500, 0, {10 << 16, 0, 0, 0, 0}, 0);
      ASSERT_EQ(lens.SetLensCalibrationInfo(0, c.data(), 52), 0u);
    }
    EXPECT_EQ(lens.PendingCount(), 10u);
    std::vector<uint8_t> const eleventh = SetCommand(0x99, 0, 0x500, 0, {}, 0);
    EXPECT_EQ(lens.SetLensCalibrationInfo(0, eleventh.data(), 52), 0u);
    EXPECT_EQ(lens.PendingCount(), 10u);
    // A board without a list searches the pending entries (high nibble).
    lens.SetSensorModuleInfo(2, 0x500, 0x7F, 0, 0, 99);  // no pending entry in 0x70-0x7F
    EXPECT_FALSE(lens.Calibrated(2));
    lens.SetSensorModuleInfo(3, 0x500, 0x4F, 0, 0, 99);
    ASSERT_TRUE(lens.Calibrated(3));
    std::vector<uint8_t> reply(56);
    ASSERT_EQ(lens.GetLensCalibrationInfo(3, reply.data(), 56), 0u);
    EXPECT_EQ(Word(reply, 16), 0x40u);  // the first of 0x40-0x49, which all agree in bits 4-7
  });
}

TEST_F(CameraLensService, MalformedHostRecordsGiveAClearStatus) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    std::vector<uint8_t> const set = SetCommand(0x10, 0x10, 0x10, 0x10, {1, 2, 3, 4, 5}, 6);
    std::vector<uint8_t> reply(56, 0xEE);
    struct Case {
      char const* what;
      unsigned lens;
      uint32_t length;
    } const cases[] = {{"lens 4", 4, 52}, {"lens far past", 0xFFFFFFFF, 52}, {"51 bytes", 0, 51}, {"header only", 0, 12}};
    for (Case const& c : cases) EXPECT_EQ(lens.SetLensCalibrationInfo(c.lens, set.data(), c.length), CLensService::kFailed) << c.what;
    EXPECT_EQ(lens.SetLensCalibrationInfo(0, nullptr, 52), CLensService::kFailed);
    EXPECT_EQ(lens.PendingCount(), 0u);  // nothing stored
    EXPECT_EQ(lens.GetLensCalibrationInfo(4, reply.data(), 56), CLensService::kFailed);
    EXPECT_EQ(lens.GetLensCalibrationInfo(0, reply.data(), 55), CLensService::kFailed);
    EXPECT_EQ(lens.GetLensCalibrationInfo(0, nullptr, 56), CLensService::kFailed);
    EXPECT_EQ(reply, std::vector<uint8_t>(56, 0xEE));
    // The record rings start empty: exposure control reads no values, nor
    // from a ring past the last.
    EXPECT_EQ(lens.RecordRingCount(), 2u);
    EXPECT_EQ(lens.SmallRingCount(), 4u);
    float first = -1, second = -1;
    for (unsigned ring : {0u, 1u, 2u, 0xFFFFFFFFu}) EXPECT_FALSE(lens.NewestRecordValues(ring, &first, &second)) << ring;
    EXPECT_EQ(first, -1.0f);
    EXPECT_EQ(second, -1.0f);
    // Appended records: the newest one's two values, per ring; an append
    // past the last ring, or of a record not newer than the ring's newest,
    // changes nothing.
    CLensService::sRecord rec{};
    rec.timeStamp = 10;
    rec.values[0] = 4.0f, rec.values[1] = 4.4f;
    EXPECT_TRUE(lens.RecordAppend(1, rec));
    rec.timeStamp = 11;
    rec.values[0] = 5.0f, rec.values[1] = 5.5f;
    EXPECT_TRUE(lens.RecordAppend(1, rec));
    EXPECT_FALSE(lens.RecordAppend(2, rec));
    EXPECT_FALSE(lens.RecordAppend(0xFFFFFFFFu, rec));
    CLensService::sRecord stale = rec;
    stale.values[0] = 6.0f;
    EXPECT_FALSE(lens.RecordAppend(1, stale));  // the same time
    stale.timeStamp = 9;
    EXPECT_FALSE(lens.RecordAppend(1, stale));  // older
    EXPECT_FALSE(lens.NewestRecordValues(0, &first, &second));
    ASSERT_TRUE(lens.NewestRecordValues(1, &first, &second));
    EXPECT_EQ(first, 5.0f);
    EXPECT_EQ(second, 5.5f);
    CLensService::sRecord copy{};
    EXPECT_FALSE(lens.NewestRecord(0, &copy));
    EXPECT_FALSE(lens.NewestRecord(2, &copy));
    ASSERT_TRUE(lens.NewestRecord(1, &copy));
    EXPECT_EQ(copy.timeStamp, 11u);
    EXPECT_EQ(copy.values[0], 5.0f);
  });
}

TEST_F(CameraLensService, FocusCodesBecomePositionsAroundTheBreakpoint) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    float p = -1;
    EXPECT_EQ(lens.GetLenPosition(&p, 0, 100, 0), CLensService::kFailed);  // not calibrated
    lens.SetSensorModuleInfo(0, 0x237, 0x10, 0x10, 0x10, 26);  // 48, 2746.7, 0.8952, 2749.6, 0.9086; g 36.67
    struct Case {
      uint32_t code;
      float g, position;
    } const cases[] = {
        {10, 1.0f, 2746.7f},                  // below 0 after gravity: c = 0
        {300, 0.0f, 255 * 0.9086f + 2749.6f},  // c = 255
        {47, 0.0f, 47 * 0.8952f + 2746.7f},
        {48, 0.0f, 48 * 0.9086f + 2749.6f},
        {84, 1.0f, 47 * 0.8952f + 2746.7f},  // 84 - 36.67 = 47.33 rounds to 47
        {84, 0.994f, 48 * 0.9086f + 2749.6f},  // 47.55 rounds half up to 48
        {256, 0.0490864f, 254 * 0.9086f + 2749.6f},  // 254.2 rounds to 254, below the clamp
    };
    for (Case const& c : cases) {
      ASSERT_EQ(lens.GetLenPosition(&p, 0, c.code, c.g), 0u) << c.code;
      EXPECT_FLOAT_EQ(p, c.position) << c.code;
    }
    EXPECT_EQ(lens.GetLenPosition(&p, 4, 1, 0), CLensService::kFailed);
    lens.SetApsRunMode(1, 5);
    EXPECT_EQ(lens.GetApsType(1), 0u);
    lens.SetApsRunMode(1, 1);
    EXPECT_EQ(lens.GetApsType(1), 2u);
    lens.SetApsRunMode(1, 10);
    EXPECT_EQ(lens.GetApsType(1), 0u);
    lens.SetApsRunMode(7, 1);
    EXPECT_EQ(lens.GetApsRunMode(7), 0u);
    lens.SetLogicalOLPosFromDAC(2, 512);
    EXPECT_EQ(lens.GetLogicalOLPosFromDAC(2), 512u);
    lens.SetLogicalOLPosFromDAC(4, 9);
    EXPECT_EQ(lens.GetLogicalOLPosFromDAC(4), 0u);
  });
}

TEST_F(CameraLensService, FocusMovesAndTheirDebugRecord) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    std::vector<uint8_t> record(1592, 0xCC);
    lens.GetLenServiceDebugInfo(record.data(), 1592, 0);
    EXPECT_EQ(Word(record, 0), 0x00010001u);
    EXPECT_EQ(record[4], 0);  // no samples
    for (uint64_t k = 1; k <= 40; ++k) {
      _sLenPositionZ s = {};
      s.start = uint16_t(k);
      s.timeStamp = k * 10;
      ASSERT_EQ(lens.AddLenZPos(&s, 0), 0u);
    }
    _sLenPositionZ same = {};
    same.timeStamp = 400;
    EXPECT_EQ(lens.AddLenZPos(&same, 0), CLensService::kFailed);
    EXPECT_EQ(lens.AddLenZPos(&same, 4), CLensService::kFailed);
    EXPECT_EQ(lens.AddLenZPos(nullptr, 0), CLensService::kFailed);

    _sLenPositionZ out;
    ASSERT_EQ(lens.GetLenZByIndex(39, &out, 0), 0u);
    EXPECT_EQ(out.start, 40);
    EXPECT_EQ(lens.GetLenZByIndex(40, &out, 0), CLensService::kFailed);
    uint64_t lo, hi;
    bool beyond = false;
    ASSERT_EQ(lens.GetLenZIndexByTs(155, lo, hi, beyond, 0), 0u);
    EXPECT_EQ(lo, 14u);
    EXPECT_EQ(hi, 15u);
    EXPECT_EQ(lens.GetLenZIndexByTs(155, lo, hi, beyond, 4), CLensService::kFailed);

    lens.GetLenServiceDebugInfo(record.data(), 1592, 0);
    uint16_t n;
    std::memcpy(&n, record.data() + 4, 2);
    EXPECT_EQ(n, 32u);  // the newest 32 of 40
    _sLenPositionZ first;
    std::memcpy(&first, record.data() + 8, 48);
    EXPECT_EQ(first.start, 9);
    lens.GetLenServiceDebugInfo(record.data(), 1592, 0);
    std::memcpy(&n, record.data() + 4, 2);
    EXPECT_EQ(n, 0u);  // nothing new
    std::vector<uint8_t> shortRecord(1591, 0xCC);
    lens.GetLenServiceDebugInfo(shortRecord.data(), 1591, 0);
    EXPECT_EQ(shortRecord, std::vector<uint8_t>(1591, 0xCC));
  });
}

// Lens 0 calibrated: the record carries its flag at byte 6, its five
// coefficients from byte 1544 and its gravity factor at byte 1564.
TEST_F(CameraLensService, TheDebugRecordCarriesLensZerosCalibration) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    lens.SetSensorModuleInfo(0, 0x237, 0x10, 0x10, 0x10, 26);  // board 26's entry 0
    ASSERT_TRUE(lens.Calibrated(0));
    std::vector<uint8_t> record(1592, 0xCC);
    lens.GetLenServiceDebugInfo(record.data(), 1592, 0);
    uint16_t flag;
    std::memcpy(&flag, record.data() + 6, 2);
    EXPECT_EQ(flag, 1u);
    float values[6];
    std::memcpy(values, record.data() + 1544, 20);
    std::memcpy(values + 5, record.data() + 1564, 4);
    float const want[6] = {48.0f, 2746.7f, 0.8952f, 2749.6f, 0.9086f, 36.67f};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(values[k], want[k]) << k;
    EXPECT_EQ(record[1588], 0xCC);  // nothing past the gravity factor
  });
}

TEST_F(CameraLensService, StabilisationPositionsAverageOverTheirWindow) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    float x = -1, y = -1;
    EXPECT_EQ(lens.GetAvgXYPos(0, 100, 200, x, y), CLensService::kFailed);  // empty
    EXPECT_EQ(x, 0.0f);
    // x = 2.0, y = -1.5 every millisecond (6000 ticks at 6 MHz).
    for (uint64_t k = 1; k <= 20; ++k) {
      _sLenPositionXY s = {};
      s.x = 2.0f;
      s.y = -1.5f;
      s.a = uint32_t(k);
      s.timeStamp = k * 6000;
      ASSERT_EQ(lens.AddLenXYPos(1, &s), 0u) << k;
    }
    _sLenPositionXY same = {};
    same.timeStamp = 20 * 6000;
    EXPECT_EQ(lens.AddLenXYPos(1, &same), CLensService::kFailed);
    EXPECT_EQ(lens.AddLenXYPos(4, &same), CLensService::kFailed);
    // Each step adds floor(x * 262) (the whole 2^-18 s units of 1 ms); the
    // window's time counts its fraction too (262.144 units a step).
    ASSERT_EQ(lens.GetAvgXYPos(1, 3 * 6000, 15 * 6000, x, y), 0u);
    EXPECT_NEAR(x, 2.0 * 262 / 262.144, 1e-5);
    EXPECT_NEAR(y, -1.5 * 262 / 262.144, 1e-5);
    ASSERT_EQ(lens.GetAvgXYPos(1, 5 * 6000, 5 * 6000 + 10, x, y), 0u);  // one sample: its own values
    EXPECT_EQ(x, 2.0f);
    EXPECT_EQ(y, -1.5f);
    _sLenPositionXY out;
    ASSERT_EQ(lens.GetLenXYByIndex(1, 4, &out), 0u);
    EXPECT_EQ(out.a, 5u);
    EXPECT_EQ(lens.GetLenXYByIndex(1, 20, &out), CLensService::kFailed);
    uint64_t lo, hi;
    bool beyond = false;
    ASSERT_EQ(lens.GetLenXYIndexByTs(1, 6000 * 7 + 1, lo, hi, beyond), 0u);
    EXPECT_EQ(lo, 6u);
    lens.ResetLenXY();
    EXPECT_EQ(lens.GetLenXYByIndex(1, 4, &out), CLensService::kFailed);
    // A single sample answers only its own time stamp.
    _sLenPositionXY one = {};
    one.timeStamp = 500;
    ASSERT_EQ(lens.AddLenXYPos(1, &one), 0u);
    beyond = true;
    EXPECT_EQ(lens.GetLenXYIndexByTs(1, 600, lo, hi, beyond), CLensService::kFailed);
    EXPECT_EQ(lens.GetLenXYIndexByTs(1, 500, lo, hi, beyond), 0u);
  });
}

// A step's integral is the floor of x times the scale, both in f32:
// 128.229 x 262 is 33595.999 exactly but 33596 in f32.
// A step of 1 or more goes to the positive integral, anything else by its
// magnitude to the negative one.
TEST_F(CameraLensService, AStepsIntegralIsTheFloorOfAnF32Product) {
  struct Case {
    float x;
    int step;
  } const cases[] = {{128.229f, 33596}, {0.005f, 1}, {-0.005f, -2}, {0.001f, 0}};
  h.Run([&] {
    CLensService lens("LensService", nullptr);
    uint64_t ts = 0;
    for (Case const& c : cases) {
      _sLenPositionXY s = {};
      s.x = c.x;
      s.y = -c.x;
      s.timeStamp = ts += 6000;
      ASSERT_EQ(lens.AddLenXYPos(0, &s), 0u);
      s.timeStamp = ts += 6000;
      ASSERT_EQ(lens.AddLenXYPos(0, &s), 0u);
      float x = 0, y = 0;
      ASSERT_EQ(lens.GetAvgXYPos(0, ts - 6000, ts, x, y), 0u) << c.x;
      EXPECT_FLOAT_EQ(x, static_cast<float>(c.step / 262.144)) << c.x;
    }
  });
}

// The three built-in lists, every entry as the host reads it back, each
// chosen by its own identity on each board of its list; other boards
// (and no pending entry) choose nothing.
TEST_F(CameraLensService, EveryBuiltInEntryOnEveryBoardOfItsList) {
  struct Entry {
    uint32_t lens, actuator, integrator;
    float c[5];
  };
  struct List {
    std::vector<uint32_t> boards;
    uint32_t sensor;
    Entry entries[5];
  };
  List const lists[] = {
      {{26},
       0x237,
       {{0x10, 0x10, 0x10, {48, 2746.7f, 0.8952f, 2749.6f, 0.9086f}},
        {0x10, 0x20, 0x10, {28, 2766.6f, 0.3263f, 2752.2f, 0.9899f}},
        {0x10, 0x20, 0x20, {24, 2760.6f, 0.5059f, 2753.1f, 0.9893f}},
        {0x20, 0x20, 0x10, {24, 2738.1f, 0.0086f, 2717.1f, 1.0286f}},
        {0x10, 0x10, 0x20, {32, 2765.1f, 0.0986f, 2738.4f, 1.0716f}}}},
      {{42},
       0x237,
       {{0x10, 0x10, 0x10, {48, 2746.7f, 0.8952f, 2749.6f, 0.9086f}},
        {0x10, 0x20, 0x10, {48, 2757.2f, 0.9139f, 2764.8f, 0.7499f}},
        {0x10, 0x20, 0x20, {48, 2748.3f, 1.019f, 2761.1f, 0.7745f}},
        {0x30, 0x20, 0x20, {48, 2722.4f, 0.564f, 2709.9f, 0.8161f}},
        {0x30, 0x20, 0x10, {48, 2726.3f, 0.5577f, 2715.2f, 0.7924f}}}},
      {{37, 56, 57, 59, 60, 61, 62},
       0x229,
       {{0x20, 0x20, 0x10, {48, 2956.4f, 0.1069f, 2919.8f, 0.9021f}},
        {0x10, 0x20, 0x10, {52, 2940.8f, 0.2074f, 2903.8f, 0.9461f}},
        {0x10, 0x20, 0x20, {48, 2938.9f, 0.101f, 2904.9f, 0.7923f}},
        {0x10, 0x10, 0x20, {48, 2950, 0.0596f, 2902.8f, 1.0433f}},
        {0x10, 0x10, 0x10, {52, 2947, 0.0689f, 2897, 1.0106f}}}},
  };
  h.Run([&] {
    for (List const& l : lists) {
      for (uint32_t board : l.boards) {
        for (unsigned k = 0; k < 5; ++k) {
          Entry const& e = l.entries[k];
          CLensService lens("LensService", nullptr);
          yomble::testing::Clear();
          lens.SetSensorModuleInfo(0, l.sensor, e.lens, e.actuator, e.integrator, board);
          ASSERT_TRUE(lens.Calibrated(0)) << board << " " << k;
          EXPECT_NE(yomble::testing::Captured().find(" in item " + std::to_string(k) + "\n"), std::string::npos)
              << board << " " << k;
          sLensCharacterizationValue const& v = *lens.GetLenCharacterizationData(0);
          EXPECT_EQ(v.sensorID, l.sensor);
          EXPECT_EQ(v.integratorInfo, e.integrator);
          EXPECT_EQ(v.lensCoefficientsValid, 1);
          EXPECT_EQ(v.gravityFactor, 36.67f);
          for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(v.lensCoefficients[c], e.c[c]) << board << " " << k << " " << c;
          std::vector<uint8_t> reply(56);
          ASSERT_EQ(lens.GetLensCalibrationInfo(0, reply.data(), 56), 0u);
          EXPECT_EQ(Word(reply, 16), e.lens) << board << " " << k;
          EXPECT_EQ(Word(reply, 20), e.actuator) << board << " " << k;
        }
      }
    }
    for (uint32_t board : {0u, 25u, 27u, 36u, 38u, 41u, 43u, 55u, 58u, 63u}) {
      CLensService lens("LensService", nullptr);
      lens.SetSensorModuleInfo(0, 0x229, 0x10, 0x10, 0x10, board);
      lens.SetSensorModuleInfo(1, 0x237, 0x10, 0x10, 0x10, board);
      EXPECT_FALSE(lens.Calibrated(0) || lens.Calibrated(1)) << board;
    }
  });
}

// A lens without a characterisation gets the image's default value; the
// service prints a calibrated lens 0 line by line.
TEST_F(CameraLensService, TheDefaultValueAndTheCalibrationPrint) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    sLensCharacterizationValue const& v = *lens.GetLenCharacterizationData(1);
    EXPECT_EQ(v.sensorID, 4u);
    EXPECT_EQ(v.integratorInfo, 3);
    EXPECT_EQ(v.lensCoefficientsValid, 1);
    float const want[5] = {48, 2742.1f, 0.9846f, 2750.2f, 0.7917f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(v.lensCoefficients[k], want[k]) << k;
    EXPECT_EQ(v.gravityFactor, 36.67f);
    EXPECT_EQ(v.reserved, 0.0f);
    yomble::testing::Clear();
    lens.Info(&yomble::testing::Collect);
    EXPECT_EQ(yomble::testing::Captured(), "");  // lens 0 not calibrated
    lens.SetSensorModuleInfo(0, 0x229, 0x10, 0x20, 0x20, 37);  // the third list's entry 2
    yomble::testing::Clear();
    lens.Info(&yomble::testing::Collect);
    EXPECT_EQ(yomble::testing::Captured(),
              " pSetFileList[0].actuatorId = 0x20\n"
              " pSetFileList[0].lensId = 0x10\n"
              " pSetFileList[0].value.gravityFactor = 36.669998\n"
              " pSetFileList[0].value.integratorInfo = 0x20\n"
              " pSetFileList[0].value.sensorID = 0x229\n"
              " pSetFileList[0].value.lensCoefficientsValid = 0x1\n"
              " pSetFileList[0].value.lensCoefficients[0] = 48.000000\n"
              " pSetFileList[0].value.lensCoefficients[1] = 2938.899902\n"
              " pSetFileList[0].value.lensCoefficients[2] = 0.101000\n"
              " pSetFileList[0].value.lensCoefficients[3] = 2904.899902\n"
              " pSetFileList[0].value.lensCoefficients[4] = 0.792300\n");
  });
}

// The histories' window: 1024 slots and a margin of 20 when 0 is given
// (the newest 1003 readable), else the given ones.
TEST_F(CameraLensService, TheHistoriesKeepTheNewestOfTheirWindow) {
  struct Case {
    uint32_t capacity, margin;
    uint64_t readable;
  } const cases[] = {{0, 0, 1003}, {64, 5, 58}};
  h.Run([&] {
    for (Case const& c : cases) {
      CLensService lens("LensService", nullptr, c.capacity, c.margin);
      for (uint64_t k = 1; k <= 1100; ++k) {
        _sLenPositionZ s = {};
        s.timeStamp = k;
        ASSERT_EQ(lens.AddLenZPos(&s, 2), 0u);
      }
      _sLenPositionZ out;
      EXPECT_EQ(lens.GetLenZByIndex(1100 - c.readable, &out, 2), 0u) << c.capacity;
      EXPECT_EQ(out.timeStamp, 1101 - c.readable) << c.capacity;
      EXPECT_EQ(lens.GetLenZByIndex(1099 - c.readable, &out, 2), CLensService::kFailed) << c.capacity;
    }
  });
}

// The failure words as a caller sees them: -1, and -8 for a window that
// holds no time.
TEST_F(CameraLensService, TheFailureWordsAreMinusOneAndMinusEight) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    float p = 0;
    EXPECT_EQ(lens.GetLenPosition(&p, 4, 1, 0), 0xFFFFFFFFu);
    _sLenPositionZ s = {};
    s.kind = 2;
    s.start = 300;
    s.timeStamp = 1000;
    ASSERT_EQ(lens.AddLenZPos(&s, 0), 0u);
    s.timeStamp = 2000;
    ASSERT_EQ(lens.AddLenZPos(&s, 0), 0u);
    EXPECT_EQ(lens.GetAvgZPos(1500, 1200, 0, &p), 0xFFFFFFF8u);
  });
}

TEST_F(CameraLensService, FocusPositionAveragesOverRestingAndMovingSamples) {
  h.Run([] {
    CLensService lens("LensService", nullptr);
    float p = -1;
    EXPECT_EQ(lens.GetAvgZPos(10, 20, 0, &p), CLensService::kFailed);  // empty
    _sLenPositionZ rest = {};
    rest.start = 300;
    rest.target = 999;
    rest.kind = 2;
    rest.timeStamp = 1000;
    ASSERT_EQ(lens.AddLenZPos(&rest, 0), 0u);
    ASSERT_EQ(lens.GetAvgZPos(1200, 1800, 0, &p), 0u);
    EXPECT_FLOAT_EQ(p, 300.0f);
    // A linear move from 100 to 200 over 1000 us (6000 ticks) from 12000.
    _sLenPositionZ move = {};
    move.start = 100;
    move.target = 200;
    move.kind = 1;
    move.timeStamp = 12000;
    move.durationUs = 1000;
    ASSERT_EQ(lens.AddLenZPos(&move, 0), 0u);
    ASSERT_EQ(lens.GetAvgZPos(12000, 15000, 0, &p), 0u);  // the first half
    EXPECT_FLOAT_EQ(p, 125.0f);
    ASSERT_EQ(lens.GetAvgZPos(18000, 24000, 0, &p), 0u);  // after the move ends
    EXPECT_FLOAT_EQ(p, 200.0f);
    ASSERT_EQ(lens.GetAvgZPos(11000, 13000, 0, &p), 0u);  // across the two samples
    EXPECT_NEAR(p, (1000 * 300.0 + 1000 * (100 + 100.0 / 6000 * 1000 / 2)) / 2000, 0.01);
    EXPECT_EQ(lens.GetAvgZPos(13000, 12500, 0, &p), CLensService::kNoWindow);  // t1 before t0
    EXPECT_EQ(lens.GetAvgZPos(500, 900, 0, &p), CLensService::kFailed);        // before the oldest
    EXPECT_EQ(lens.GetAvgZPos(1000, 1000, 0, &p), CLensService::kFailed);      // ends where it starts
    EXPECT_EQ(lens.GetAvgZPos(10, 20, 4, &p), CLensService::kFailed);
  });
}

}  // namespace
