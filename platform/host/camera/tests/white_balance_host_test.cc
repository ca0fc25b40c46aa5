// The white-balance commands through the camera host driver on the
// newest-generation channel controller: each command goes in on "IO" to
// the graph's white-balance filter ("AWB00" for channels 0 and 1) and its
// reply comes back in place; malformed records (short, on a channel past
// the last, an id with no case, counts and entry lists the tables cannot
// take) come back with a clear status, as they came, and leave the filter
// as it was.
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

class WhiteBalanceHost : public host::camera::testing::StartedImage<CISP_CMD_CH_AWB_START> {
 protected:
  // A record of `length` bytes with u32 `words` from +12.
  static std::vector<uint8_t> Words(uint16_t id, uint32_t length, std::vector<uint32_t> const& words,
                                    uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(id, length, channel);
    for (size_t k = 0; k < words.size(); ++k) Put<uint32_t>(&r, 12 + 4 * k, words[k]);
    return r;
  }
  // The u32 words of a reply from +12.
  std::vector<uint32_t> Reply(std::vector<uint8_t> const& record, size_t count) {
    CommandReply const r = Command(record, static_cast<uint32_t>(record.size()));
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << std::hex << Get<uint16_t>(record, 4);
    std::vector<uint32_t> out;
    for (size_t k = 0; k < count; ++k) out.push_back(Get<uint32_t>(r.record, 12 + 4 * k));
    return out;
  }
  // A 13-byte record with `value` at +12.
  static std::vector<uint8_t> Bytes(uint16_t id, uint8_t value, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(id, 13, channel);
    r[12] = value;
    return r;
  }
  uint8_t Byte(uint16_t id) {
    CommandReply const r = Command(Record(id, 13), 13);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << std::hex << id;
    return r.record.size() > 12 ? r.record[12] : 0xFF;
  }
  uint16_t ByteSet(uint16_t id, uint8_t value) { return Status(Bytes(id, value)); }
};

// A new engine's readings, then each setter and the reading that shows it
// (the filter answers at once: the host's commands run now).
TEST_F(WhiteBalanceHost, EachCommandRunsOnTheGraphsFilterAndItsReplyComesBackInPlace) {
  using V = std::vector<uint32_t>;
  EXPECT_EQ(Reply(Record(CISP_CMD_CH_AWB_CCT_GET, 16), 1), V({4000}));
  EXPECT_EQ(Reply(Record(CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 20), 2), V({2500, 6500}));
  EXPECT_EQ(Reply(Record(CISP_CMD_VELMOR_CH_AWB_PRE_CCM_GAIN_GET, 24), 3), V({7611, 4096, 9183}));
  EXPECT_EQ(Reply(Record(CISP_CMD_VELMOR_CH_AWB_CALIBRATION_MATRIX_GET, 92), 2), V({2800, 6500}));
  EXPECT_EQ(Byte(CISP_CMD_VELMOR_CH_AWB_STABLE_GET), 0);
  EXPECT_TRUE(Logged("AWB: CalibrationMatrixGet served by FlowAWB00: status 0"));

  // Settings read back.
  EXPECT_EQ(ByteSet(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 1), kCIspCmdStatusDone);
  EXPECT_EQ(Byte(CISP_CMD_VELMOR_CH_AWB_SCHEME_GET), 1);
  EXPECT_EQ(ByteSet(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_SET, 2), kCIspCmdStatusDone);
  EXPECT_EQ(Byte(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_GET), 2);
  // A colour space other than 1 or 2 is none.
  EXPECT_EQ(ByteSet(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_SET, 3), kCIspCmdStatusDone);
  EXPECT_EQ(Byte(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_GET), 0);
  EXPECT_EQ(ByteSet(CISP_CMD_VELMOR_CH_AWB_SUSPEND_UPON_AE_STABLE_SET, 1), kCIspCmdStatusDone);
  EXPECT_EQ(Byte(CISP_CMD_VELMOR_CH_AWB_SUSPEND_UPON_AE_STABLE_GET), 1);
  EXPECT_EQ(Status(Words(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28, {1, 5000, 4096, 6000})), kCIspCmdStatusDone);
  EXPECT_EQ(Reply(Record(CISP_CMD_CH_AWB_2ND_GAIN_GET, 24), 3), V({5000, 4096, 6000}));

  // Setters the filter takes (their effect shows on frames).
  struct Setter {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const setters[] = {
      {"manual temperature 5000 K, tag 3", Words(CISP_CMD_CH_AWB_CCT_MANUAL, 20, {5000, 3}), kCIspCmdStatusDone},
      {"manual gains and tag", Words(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28, {6000, 4096, 7000, 9}),
       kCIspCmdStatusDone},
      {"colour-calibration gains past their limit", Words(CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET, 20, {20000, 20000}),
       kCIspCmdStatusDone},
      {"flash gains", Words(CISP_CMD_CH_AWB_FLASH_GAIN_SET, 20, {0x10001000, 0x1000}), kCIspCmdStatusDone},
      {"three bracketing values", Words(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 28, {3, 3000, 4000, 5000}),
       kCIspCmdStatusDone},
      {"no bracketing values", Words(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 16, {0}), kCIspCmdStatusRejected},
      {"the temporal filter on", Words(CISP_CMD_VELMOR_CH_AWB_TEMPORAL_COHERENCE_FILTER_SET, 16, {1}),
       kCIspCmdStatusDone},
      {"a 2D colour matrix", Record(CISP_CMD_VELMOR_CH_AWB_2D_CCM_SET, 120), kCIspCmdStatusDone},
      {"the lux clip", Words(CISP_CMD_VELMOR_CH_AWB_CCM_LUX_CLIP_SET, 16, {400}), kCIspCmdStatusDone},
      {"the flicker result", Words(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 44, {0x0100}), kCIspCmdStatusDone},
      {"suspend", Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND), kCIspCmdStatusDone},
      {"resume", Record(CISP_CMD_CH_AWB_UPDATE_RESUME), kCIspCmdStatusDone},
  };
  for (Setter const& s : setters) EXPECT_EQ(Status(s.record), s.status) << s.what;
  EXPECT_TRUE(Logged("AWB: ManualColorCalGainSet served by FlowAWB00: status 0"));
  EXPECT_TRUE(Logged("AWB: UpdateResume served by FlowAWB00: status 0"));
}

// Records the command tables cannot take: each comes back once with a
// failure (a scheme past the last is rejected), its payload as it came,
// and the filter keeps the settings it had; whole lists at their limits
// are taken.
TEST_F(WhiteBalanceHost, MalformedRecordsAreRefusedAndLeaveTheFilterAsItWas) {
  ASSERT_EQ(ByteSet(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 1), kCIspCmdStatusDone);
  ASSERT_EQ(ByteSet(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_SET, 1), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Words(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28, {1, 5000, 4096, 6000})), kCIspCmdStatusDone);
  // A list of `count` entries of `bytes` each behind the count at +12,
  // `less` bytes short of them.
  auto const list = [](uint16_t id, uint32_t count, uint32_t bytes, uint32_t less = 0) {
    std::vector<uint8_t> r = Record(id, 16 + count * bytes - less);
    if (id == CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET)
      r[12] = static_cast<uint8_t>(count);
    else
      Put<uint32_t>(&r, 12, count);
    return r;
  };
  // A colour matching model (76 bytes from +12) of `count` entries.
  auto const model = [](uint32_t count) {
    std::vector<uint8_t> r = Record(CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET, 12 + 76);
    Put<uint32_t>(&r, 12 + 24, count);
    return r;
  };
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status = kCIspCmdStatusFailed;
  } const cases[] = {
      // Short records: one byte short of each command's least.
      {"temperature read", Record(CISP_CMD_CH_AWB_CCT_GET, 15)},
      {"manual temperature", Record(CISP_CMD_CH_AWB_CCT_MANUAL, 19)},
      {"second gains", Record(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 27)},
      {"second gains read", Record(CISP_CMD_CH_AWB_2ND_GAIN_GET, 23)},
      {"flash gains", Record(CISP_CMD_CH_AWB_FLASH_GAIN_SET, 17)},
      {"manual gains", Record(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 27)},
      {"manual range", Record(CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 19)},
      {"colour-calibration gains", Record(CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET, 19)},
      {"scheme", Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 12)},
      {"colour space", Record(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_SET, 12)},
      {"2D colour matrix", Record(CISP_CMD_VELMOR_CH_AWB_2D_CCM_SET, 119)},
      {"matrix read", Record(CISP_CMD_VELMOR_CH_AWB_CCM_GET, 47)},
      {"calibration read", Record(CISP_CMD_VELMOR_CH_AWB_CALIBRATION_MATRIX_GET, 91)},
      {"mix-lighting matrix", Record(CISP_CMD_VELMOR_CH_AWB_MIX_LIGHTING_CCM_SET, 29)},
      {"trim filter", Record(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_TRIM_FILTER_V_SET, 37)},
      {"stable read", Record(CISP_CMD_VELMOR_CH_AWB_STABLE_GET, 12)},
      // Channels and ids the controller has no case for.
      {"a channel past the last", Words(CISP_CMD_CH_AWB_CCT_MANUAL, 20, {5000, 1}, 4)},
      {"channel 7", Bytes(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 2, 7)},
      {"an unknown white-balance id", Record(0x8325, 64)},
      {"an id between the known ones", Record(0x0315, 64)},
      // Values and counts the filter cannot take.
      {"scheme 5", Bytes(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 5), kCIspCmdStatusRejected},
      {"nine bracketing values", Words(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 52, {9})},
      {"three bracketing values in room for two", Words(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 24, {3})},
      {"two lux nodes", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET, 2, 1026)},
      {"seven lux nodes", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET, 7, 1026)},
      {"three lux nodes one byte short", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET, 3, 1026, 1)},
      {"31 projection points", list(CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, 31, 4)},
      {"ten projection points in room for nine", list(CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, 10, 4, 1)},
      {"31 daylight points", list(CISP_CMD_VELMOR_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET, 31, 4)},
      {"a temperature table of one", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 1, 6)},
      {"a temperature table of nine", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 9, 6)},
      {"a temperature table past its record", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 4, 6, 1)},
      {"seven tint rows", list(CISP_CMD_VELMOR_CH_AWB_POST_TINT_PARAM_SET, 7, 8)},
      {"a skin table one byte short", list(CISP_CMD_VELMOR_CH_AWB_SKIN_TO_WHITE_LUT_SET, 1, 848, 1)},
      {"a flash projection one byte short", Record(CISP_CMD_VELMOR_CH_AWB_FLASH_PROJECTION_CONFIG_SET, 12 + 441)},
      {"a colour matching model one byte short",
       Record(CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET, 12 + 75)},
      {"a colour matching model of five entries", model(5)},
      {"a colour configuration one byte short", Record(CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_COLOR_CONFIG_SET, 12 + 327)},
      {"three matching models in the room of two", list(CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET,
                                                         3, 76, 76)},
  };
  for (Case const& c : cases) {
    CommandReply const r = Command(c.record, static_cast<uint32_t>(c.record.size()));
    EXPECT_EQ(r.Status(), c.status) << c.what;
    ASSERT_EQ(r.record.size(), c.record.size()) << c.what;
    EXPECT_TRUE(std::equal(c.record.begin() + std::min<size_t>(12, c.record.size()), c.record.end(),
                           r.record.begin() + std::min<size_t>(12, r.record.size())))
        << c.what;
  }
  // Whole lists at the limits are taken.
  struct Taken {
    char const* what;
    std::vector<uint8_t> record;
  } const taken[] = {
      {"three lux nodes", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET, 3, 1026)},
      {"six lux nodes", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET, 6, 1026)},
      {"30 projection points", list(CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, 30, 4)},
      {"30 daylight points", list(CISP_CMD_VELMOR_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET, 30, 4)},
      {"a temperature table of two", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 2, 6)},
      {"a temperature table of eight", list(CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 8, 6)},
      {"six tint rows", list(CISP_CMD_VELMOR_CH_AWB_POST_TINT_PARAM_SET, 6, 8)},
      {"the skin table", list(CISP_CMD_VELMOR_CH_AWB_SKIN_TO_WHITE_LUT_SET, 1, 848)},
      {"the flash projection", Record(CISP_CMD_VELMOR_CH_AWB_FLASH_PROJECTION_CONFIG_SET, 12 + 442)},
      {"a colour matching model of four entries", model(4)},
      {"a colour configuration", Record(CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_COLOR_CONFIG_SET, 12 + 328)},
      {"two matching models", list(CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET, 2, 76)},
      {"eight bracketing values", Words(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 48, {8})},
  };
  for (Taken const& t : taken) EXPECT_EQ(Status(t.record), kCIspCmdStatusDone) << t.what;
  // What the refused records would have changed is as it was.
  EXPECT_EQ(Byte(CISP_CMD_VELMOR_CH_AWB_SCHEME_GET), 1);
  EXPECT_EQ(Byte(CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_GET), 1);
  EXPECT_EQ(Reply(Record(CISP_CMD_CH_AWB_2ND_GAIN_GET, 24), 3), std::vector<uint32_t>({5000, 4096, 6000}));
  EXPECT_EQ(Reply(Record(CISP_CMD_CH_AWB_CCT_GET, 16), 1), std::vector<uint32_t>({4000}));
}

}  // namespace
