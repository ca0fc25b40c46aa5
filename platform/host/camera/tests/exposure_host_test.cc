// The exposure commands through the camera host driver on the
// newest-generation channel controller: each word, switch and record the
// host sets goes in on "IO" to the graph's exposure filter ("AE00" for
// channels 0 and 1) and the matching read gives it back in place;
// malformed records come back with a clear status, as they came, and leave
// the filter as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

class ExposureHost : public host::camera::testing::StartedImage<CISP_CMD_CH_AE_START> {
 protected:
  // A record of `length` bytes with `value` at +12 (a byte when the record
  // has room for no more).
  static std::vector<uint8_t> Valued(uint16_t id, uint32_t length, uint32_t value, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(id, length, channel);
    if (length >= 16)
      Put<uint32_t>(&r, 12, value);
    else if (length > 12)
      r[12] = static_cast<uint8_t>(value);
    return r;
  }
  // The value a read gives back: a u32, a u16 in a 14-byte record, else a
  // byte (its status expected done).
  uint32_t Read(uint16_t id, uint32_t length) {
    CommandReply const r = Command(Record(id, length), length);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << std::hex << id;
    if (length >= 16) return Get<uint32_t>(r.record, 12);
    if (length >= 14) return Get<uint16_t>(r.record, 12);
    return r.record.size() > 12 ? r.record[12] : 0xFFFFFFFFu;
  }
};

// Each setter, then its read: the value comes back from the filter (none
// is the recording stand-in's: each is served by "FlowAE00").
TEST_F(ExposureHost, EachSettingReachesTheGraphsFilterAndComesBackInPlace) {
  struct Trip {
    char const* what;
    uint16_t set, get;
    uint32_t length, value, back;
  } const trips[] = {
      {"target", CISP_CMD_CH_AE_TARGET_SET, CISP_CMD_CH_AE_TARGET_GET, 16, 150, 150},
      {"outlier clip", CISP_CMD_CH_AE_CLIP_SET, CISP_CMD_CH_AE_CLIP_GET, 16, 7, 7},
      {"stability to unstable", CISP_CMD_CH_AE_STABILITY_SET, CISP_CMD_CH_AE_STABILITY_GET, 16, 9, 9},
      {"stability to stable", CISP_CMD_CH_AE_STABILITY_TO_STABLE_SET, CISP_CMD_CH_AE_STABILITY_TO_STABLE_GET, 16, 11,
       11},
      {"least gain", CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, 16, 512, 512},
      {"gain cap within the exposure", CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_SET, CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_GET,
       16, 3000, 3000},
      {"exposure of the gain cap", CISP_CMD_CH_AE_GAIN_CAP_OFF_SET, CISP_CMD_CH_AE_GAIN_CAP_OFF_GET, 16, 20000, 20000},
      {"gain cap", CISP_CMD_CH_AE_GAIN_CAP_SET, CISP_CMD_CH_AE_GAIN_CAP_GET, 16, 4096, 4096},
      {"longest exposure", CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_GET, 16, 33000,
       33000},
      {"gain limit at the highest rate", CISP_CMD_VELMOR_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_SET,
       CISP_CMD_VELMOR_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_GET, 16, 2048, 2048},
      {"slow-sync flash", CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET, CISP_CMD_CH_AE_SLOW_SYNC_FLASH_GET, 13, 1, 1},
      {"stage detection (any value on)", CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_SET, CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_GET,
       13, 5, 1},
      {"gain-convergence normalisation", CISP_CMD_VELMOR_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_SET,
       CISP_CMD_VELMOR_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_GET, 13, 1, 1},
      {"panorama exposure adjustment", CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET,
       CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET, 16, 5, 5},
      {"bias", CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, CISP_CMD_CH_AE_BIAS_EXPOSURE_GET, 20, 300, 300},
      {"metering mode", CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, CISP_CMD_VELMOR_CH_AE_METERING_MODE_GET, 13, 2, 2},
      {"EV-minus range 100 to 900", CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 16,
       100 | 900u << 16, 100 | 900u << 16},
  };
  for (Trip const& t : trips) {
    EXPECT_EQ(Status(Valued(t.set, t.length, t.value)), kCIspCmdStatusDone) << t.what;
    uint32_t const back = Read(t.get, t.get == CISP_CMD_CH_AE_BIAS_EXPOSURE_GET ? 14 : t.length);
    EXPECT_EQ(back, t.back) << t.what;
  }
  // The convergence speeds (two bytes each way).
  std::vector<uint8_t> speed = Record(CISP_CMD_CH_AE_2WAYSPEED_SET, 14);
  speed[12] = 3, speed[13] = 5;
  EXPECT_EQ(Status(speed), kCIspCmdStatusDone);
  CommandReply const speeds = Command(Record(CISP_CMD_CH_AE_2WAYSPEED_GET, 14), 14);
  EXPECT_EQ(speeds.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(speeds.record.size(), 14u);
  EXPECT_EQ(speeds.record[12], 3);
  EXPECT_EQ(speeds.record[13], 5);
  EXPECT_EQ(Status(Valued(CISP_CMD_CH_AE_FDAE_WEIGHT_MULTIPLIER_SET, 16, 32)), kCIspCmdStatusDone);
  for (char const* line : {"AE: SlowSyncFlashGet served by FlowAE00: status 0",
                           "AE: MaxFrameRateGainLimitGet served by FlowAE00: status 0",
                           "AE: EVMinusMinMaxGet served by FlowAE00: status 0",
                           "AE: GainCapMinOffExpTimeGet served by FlowAE00: status 0",
                           "AE: ConvergenceSpeedGet served by FlowAE00: status 0",
                           "AE: FdaeWeightMultiplierSet served by FlowAE00: status 0"})
    EXPECT_TRUE(Logged(line)) << line;
}

// Records the exposure commands cannot take: each answered once with a
// failure (a metering mode past the last is rejected), its payload as it
// came, and the settings as they were.
TEST_F(ExposureHost, MalformedRecordsAreRefusedAndLeaveTheFilterAsItWas) {
  ASSERT_EQ(Status(Valued(CISP_CMD_CH_AE_TARGET_SET, 16, 150)), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Valued(CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 13, 2)), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Valued(CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, 16, 100 | 900u << 16)), kCIspCmdStatusDone);
  std::vector<uint8_t> tiles = Record(CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 24 + 64);
  Put<uint32_t>(&tiles, 16, 16), Put<uint32_t>(&tiles, 20, 16);  // 256 weights in a record of 64
  std::vector<uint8_t> tooWide = Record(CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 24 + 64);
  Put<uint32_t>(&tooWide, 16, 33), Put<uint32_t>(&tooWide, 20, 1);
  std::vector<uint8_t> flickers = Record(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 44);
  Put<uint16_t>(&flickers, 14, 3);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status = kCIspCmdStatusFailed;
  } const cases[] = {
      {"target one byte short", Record(CISP_CMD_CH_AE_TARGET_SET, 15)},
      {"target read one byte short", Record(CISP_CMD_CH_AE_TARGET_GET, 15)},
      {"gain limit one byte short", Record(CISP_CMD_VELMOR_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_SET, 15)},
      {"slow-sync flash without its byte", Record(CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET, 12)},
      {"stage detection read without its byte", Record(CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_GET, 12)},
      {"EV-minus range one byte short", Record(CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, 15)},
      {"EV-minus read one byte short", Record(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 15)},
      {"speeds one byte short", Record(CISP_CMD_CH_AE_2WAYSPEED_GET, 13)},
      {"manual exposure one byte short", Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 31)},
      {"face metering one byte short", Record(CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_SET, 35)},
      {"flicker frequencies one byte short", Record(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 43)},
      {"three flicker frequencies", flickers},
      {"tile weights past their record", tiles},
      {"tile weights 33 across", tooWide},
      {"a target on channel 4", Valued(CISP_CMD_CH_AE_TARGET_SET, 16, 100, 4)},
      {"a target on channel 7", Valued(CISP_CMD_CH_AE_TARGET_SET, 16, 100, 7)},
      {"an unknown exposure id", Record(0x8230, 64)},
      {"metering mode 4", Valued(CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 13, 4), kCIspCmdStatusRejected},
  };
  for (Case const& c : cases) {
    CommandReply const r = Command(c.record, static_cast<uint32_t>(c.record.size()));
    EXPECT_EQ(r.Status(), c.status) << c.what;
    ASSERT_EQ(r.record.size(), c.record.size()) << c.what;
    EXPECT_TRUE(std::equal(c.record.begin() + 12, c.record.end(), r.record.begin() + 12)) << c.what;
  }
  EXPECT_EQ(Read(CISP_CMD_CH_AE_TARGET_GET, 16), 150u);
  EXPECT_EQ(Read(CISP_CMD_VELMOR_CH_AE_METERING_MODE_GET, 13), 2u);
  EXPECT_EQ(Read(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 16), 100 | 900u << 16);
}

// The settings the exposure filter takes without an answer to read back
// (the pseudo-luma weights, the dynamic scene metering, the binning's
// gain-lux thresholds) reach it: done, and nothing logged as unserved;
// one byte short is refused; the channel's filter goes on taking the rest.
TEST_F(ExposureHost, SettingsWithoutAReadBackReachTheFilterAndTheChannelGoesOn) {
  std::vector<uint8_t> weights = Record(CISP_CMD_VELMOR_CH_AE_PSEUDO_Y_WEIGHT_SET, 18);
  Put<uint16_t>(&weights, 12, 1), Put<uint16_t>(&weights, 14, 2), Put<uint16_t>(&weights, 16, 1);
  EXPECT_EQ(Status(weights), kCIspCmdStatusDone);
  std::vector<uint8_t> metering = Record(CISP_CMD_VELMOR_CH_AE_DYNAMIC_SCENE_METERING_CONFIG_SET, 52);
  for (uint32_t k = 0; k < 8; ++k) Put<uint32_t>(&metering, 12 + 4 * k, 16 + k);
  EXPECT_EQ(Status(metering), kCIspCmdStatusDone);
  std::vector<uint8_t> binning = Record(CISP_CMD_VELMOR_CH_AE_BINNING_GAIN_LUX_THRESHOLD_SET, 20);
  Put<uint32_t>(&binning, 12, 100), Put<uint32_t>(&binning, 16, 400);
  EXPECT_EQ(Status(binning), kCIspCmdStatusDone);
  EXPECT_NE(Status(Record(CISP_CMD_VELMOR_CH_AE_BINNING_GAIN_LUX_THRESHOLD_SET, 19)), kCIspCmdStatusDone);
  for (char const* op : {"PseudoYWeightSet", "DynamicSceneMeteringConfigSet", "BinningGainLuxThresholdSet"})
    EXPECT_FALSE(Logged(std::string("AE: ") + op + ": nothing serves it")) << op;
  EXPECT_EQ(Status(Valued(CISP_CMD_CH_AE_TARGET_SET, 16, 140)), kCIspCmdStatusDone);
  EXPECT_EQ(Read(CISP_CMD_CH_AE_TARGET_GET, 16), 140u);
}

}  // namespace
