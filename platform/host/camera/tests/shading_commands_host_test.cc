// The adaptive lens-shading commands (0x0A1C-0x0A23, 0x0A37, 0x0A43)
// through the camera host driver on the newest-generation controller: each
// reaches the lens-shading generator and the adaptive engine the image's
// algorithm control makes for a channel with its drivers, and is answered
// done. Malformed records (cut short, a channel past the last, a
// polynomial whose coefficients do not fit, a fifth table or coefficient,
// a profile set that does not hold) are refused with their line, and the
// channel still answers after them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

// The adaptive engine's profile set in the host's layout (27,272 bytes: a
// 16-byte header, then the set): `count` profiles, no lists, a grid of
// 17 x 13 points 100 apart, all profiles measured for the thumbnails.
std::vector<uint8_t> ProfileSet(uint16_t channel, uint16_t count, uint32_t size = 27272) {
  std::vector<uint8_t> r = Record(0x0A37, size, channel);
  Put<uint32_t>(&r, 16, 10000);
  Put<uint32_t>(&r, 20, 6000);
  Put<uint16_t>(&r, 24, 1024);
  Put<uint16_t>(&r, 26, count);
  for (uint16_t i = 0; i < 17; ++i) Put<uint16_t>(&r, 26532 + 2 * i, static_cast<uint16_t>(100 * i));
  for (uint16_t i = 0; i < 13; ++i) Put<uint16_t>(&r, 26662 + 2 * i, static_cast<uint16_t>(100 * i));
  Put<uint16_t>(&r, 26760, 17);
  Put<uint16_t>(&r, 26762, 13);
  Put<uint16_t>(&r, 26764, count);
  return r;
}

// A polynomial table (0x0A20): table +12, n coefficients +16, the colour
// temperature +20, then n s64 coefficients from +24 (the record `size`
// bytes).
std::vector<uint8_t> Polynomial(uint8_t table, uint8_t n, uint32_t size, uint16_t channel = 0) {
  std::vector<uint8_t> r = Record(0x0A20, size, channel);
  r[12] = table;
  r[16] = n;
  Put<uint32_t>(&r, 20, 5000);
  for (uint32_t k = 0; k < n && 24 + 8 * k + 8 <= size; ++k) Put<int64_t>(&r, 24 + 8 * k, int64_t{1} << k);
  return r;
}

std::vector<uint8_t> Byte(uint16_t id, uint8_t value, uint16_t channel = 0, uint32_t size = 13) {
  std::vector<uint8_t> r = Record(id, size, channel);
  if (size > 12) r[12] = value;
  return r;
}

class ShadingCommandsHost : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartImage({}));
  }
};

TEST_F(ShadingCommandsHost, TheAdaptiveShadingCommandsReachTheChannelsEngineAndMalformedOnesAreRefused) {
  std::vector<uint8_t> on = Record(0x0A1C, 16);
  Put<uint32_t>(&on, 12, 2);
  std::vector<uint8_t> onChannel1 = Record(0x0A1C, 16, 1);
  Put<uint32_t>(&onChannel1, 12, 1);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
    char const* line;  // logged by the refusal, or null
  } const cases[] = {
      {"adaptive shading on, method 2", on, kCIspCmdStatusDone, nullptr},
      {"channel 1 on, method 1", onChannel1, kCIspCmdStatusDone, nullptr},
      {"operating mode 2", Byte(0x0A1E, 2), kCIspCmdStatusDone, nullptr},
      {"operating mode 7 taken as 0", Byte(0x0A1E, 7), kCIspCmdStatusDone, nullptr},
      {"polynomial table 3 of four coefficients", Polynomial(3, 4, 56), kCIspCmdStatusDone, nullptr},
      {"polynomial table 0 with none", Polynomial(0, 0, 24), kCIspCmdStatusDone, nullptr},
      {"half-resolution test pattern", Byte(0x0A23, 1), kCIspCmdStatusDone, nullptr},
      {"test pattern off", Byte(0x0A23, 0), kCIspCmdStatusDone, nullptr},
      {"a profile set of five", ProfileSet(0, 5), kCIspCmdStatusDone, nullptr},
      {"fast mode on", Byte(0x0A43, 1), kCIspCmdStatusDone, nullptr},
      {"adaptive shading off", Record(0x0A1D, 12), kCIspCmdStatusDone, nullptr},
      // Malformed.
      {"adaptive shading on, 15 bytes", Record(0x0A1C, 15), kCIspCmdStatusFailed, nullptr},
      {"operating mode of 12 bytes", Record(0x0A1E, 12), kCIspCmdStatusFailed, nullptr},
      {"a polynomial of 23 bytes", Polynomial(0, 0, 23), kCIspCmdStatusFailed, nullptr},
      {"two coefficients in 32 bytes", Polynomial(1, 2, 32), kCIspCmdStatusFailed, nullptr},
      {"a fifth polynomial table", Polynomial(4, 4, 56), kCIspCmdStatusFailed, "index out of range"},
      {"five coefficients", Polynomial(1, 5, 64), kCIspCmdStatusFailed, "index out of range"},
      {"a profile set one byte short", ProfileSet(0, 5, 27271), kCIspCmdStatusFailed, "profile set of 27271 bytes refused"},
      {"a profile set of no profiles", ProfileSet(0, 0), kCIspCmdStatusFailed, "profile count out of range"},
      {"a profile set of its header", Record(0x0A37, 12), kCIspCmdStatusFailed, nullptr},
      {"fast mode of 12 bytes", Record(0x0A43, 12), kCIspCmdStatusFailed, nullptr},
      {"fast mode on channel 7", Byte(0x0A43, 1, 7), kCIspCmdStatusFailed, nullptr},
      {"adaptive shading off on channel 0xFFFF", Record(0x0A1D, 12, 0xFFFF), kCIspCmdStatusFailed, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Status(c.record), c.status);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
  }
  // Nothing the refusals did stops the channel's engine from answering.
  EXPECT_EQ(Status(on), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Byte(0x0A43, 0)), kCIspCmdStatusDone);
}

// The channel's lens-shading filter keeps the host's polynomial tables: a
// table read back (0x0A21) carries the coefficients and colour temperature
// last set in it and the count last set; a read of a fifth table, of a
// record without room for four coefficients or of a channel past the last
// is refused. The test pattern (0x0A23) reaches the same filter.
TEST_F(ShadingCommandsHost, ThePolynomialTablesAndTheTestPatternReachTheChannelsShadingFilter) {
  auto get = [](uint8_t table, uint32_t size = 56, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(0x0A21, size, channel);
    if (size > 12) r[12] = table;
    return r;
  };
  ASSERT_EQ(Status(Polynomial(2, 3, 48)), kCIspCmdStatusDone);
  host::camera::CommandReply const back = Command(get(2), 56);
  ASSERT_EQ(back.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(back.record[16], 3);
  EXPECT_EQ(host::camera::Get<uint32_t>(back.record, 20), 5000u);
  for (uint32_t k = 0; k < 4; ++k)
    EXPECT_EQ(host::camera::Get<int64_t>(back.record, 24 + 8 * k), k < 3 ? int64_t{1} << k : 0) << k;
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const refused[] = {
      {"a fifth table", get(4)},
      {"a record without room for four coefficients", get(2, 55)},
      {"a channel past the last", get(2, 56, 7)},
  };
  for (Case const& c : refused) EXPECT_EQ(Status(c.record), kCIspCmdStatusFailed) << c.what;
  EXPECT_EQ(Status(Byte(0x0A23, 1)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("LSC: ALSTestPatternSet served by"));
}

// The lens shading's properties (0x300-0x305: the modulation weight, its
// thresholds and weights, the debug flags, the split and the
// normalisation) and the white balance's (0x401-0x403: its flicker,
// spatial matrix and snow-scene switches) reach the channel's own filters:
// each value written is read back as the filter keeps it. Records cut
// short and a channel past the last are refused and change nothing.
TEST_F(ShadingCommandsHost, TheShadingAndWhiteBalancePropertiesAreKeptByTheChannelsFilters) {
  struct Case {
    uint32_t property, value, back;
  } const cases[] = {
      {0x300, 200, 200}, {0x301, 0x00500010, 0x00500010}, {0x302, 0x01000020, 0x01000020}, {0x303, 3, 3},
      {0x304, 1, 1},     {0x305, 2, 2},                   {0x401, 1, 1},                   {0x402, 1, 1},
      {0x403, 5, 1},     {0x403, 0, 0},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(WriteProperty(c.property, c.value), kCIspCmdStatusDone) << std::hex << c.property;
    uint16_t status = 0;
    EXPECT_EQ(ReadProperty(c.property, &status), c.back) << std::hex << c.property;
    EXPECT_EQ(status, kCIspCmdStatusDone) << std::hex << c.property;
  }
  using host::camera::testing::PropertyRecord;
  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const malformed[] = {
      {"a write without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, 0x300, 7, 16)},
      {"a write on a channel past the last", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 7, 0x401, 0)},
      {"a read without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 0, 0x300, 0, 16)},
      {"a read on a channel past the last", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 7, 0x401, 0)},
  };
  for (Bad const& b : malformed) EXPECT_EQ(Status(b.record), kCIspCmdStatusFailed) << b.what;
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(0x300, &status), 200u) << "the malformed writes changed nothing";
  EXPECT_EQ(ReadProperty(0x401, &status), 1u);
}

}  // namespace

// The bracketing tuning (0x0A3F) goes to the frame history and the
// algorithm control as one record of 1,100 bytes, which both take: the
// command is answered done. More entries than the record's 21 are refused.
TEST_F(ShadingCommandsHost, TheBracketingTuningIsTakenByTheFrameHistoryAndTheAlgorithmControl) {
  auto tuning = [](uint8_t count, uint32_t size = 1112) {
    std::vector<uint8_t> r = Record(0x0A3F, size);
    r[12] = count;
    for (uint32_t i = 0; i < count && i < 21; ++i) r[16 + 52 * i] = static_cast<uint8_t>(i + 1);
    if (size >= 1112) Put<uint32_t>(&r, 1108, 1);
    return r;
  };
  EXPECT_EQ(Status(tuning(2)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(tuning(21)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(tuning(22)), kCIspCmdStatusFailed);
  EXPECT_EQ(Status(tuning(2, 1111)), kCIspCmdStatusFailed);
  EXPECT_EQ(Status(tuning(0)), kCIspCmdStatusDone);
}

// The multi-band noise reduction in mode 1 asks the flow graph for its
// buffers first: the graph makes them from the algorithm control's
// multi-scale configuration and MBNR is enabled; mode 0 asks for none. A
// record cut short or on a channel past the last is refused.
TEST_F(ShadingCommandsHost, NoiseReductionInModeOneAsksTheGraphForItsBuffersFirst) {
  auto enable = [](uint32_t mode, uint32_t size = 21, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(0x0A3A, size, channel);
    if (size >= 20) Put<uint32_t>(&r, 12, 0), Put<uint32_t>(&r, 16, mode);
    if (size >= 21) r[20] = 1;
    return r;
  };
  EXPECT_EQ(Status(enable(1)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("IMF: RequestMBNRBuffers served by Flow: status 0"));
  EXPECT_FALSE(Logged("CImageFlow: RequestMBNRBuffers: nothing serves it"));
  EXPECT_EQ(Status(enable(0)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(enable(1, 20)), kCIspCmdStatusFailed);
  EXPECT_EQ(Status(enable(1, 21, 9)), kCIspCmdStatusFailed);
  EXPECT_EQ(Status(enable(0)), kCIspCmdStatusDone);
}
