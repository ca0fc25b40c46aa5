// The output and statistics commands that this controller's generation
// takes itself (0x0B06, 0x0B0A, 0x0B0E, 0x0B12, 0xC003, 0xC017, 0xC01B), through
// the camera host driver on the newest-generation controller: the YCC
// outputs configured (their pools sized), an output's stream switched,
// the chroma offsets, the raw averaging and the colour and flash
// lens-shading tables taken. Malformed records (cut short, a channel past the last, a colour
// range without a table, a plane of no rows or past the pools' cap, a
// flash table that does not hold) are refused and change nothing the next
// command sees.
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

// A YCC output configuration (0x0B06, 0x0B0E): stride, colour range and
// height, then (in the 32-byte form) the pixel format.
std::vector<uint8_t> Ycc(uint16_t id, uint32_t stride, uint32_t range, uint32_t height, uint32_t length,
                         uint16_t channel = 0) {
  std::vector<uint8_t> r = Record(id, length, channel);
  Put<uint32_t>(&r, 12, stride);
  Put<uint32_t>(&r, 16, range);
  Put<uint32_t>(&r, 20, height);
  if (length >= 28) Put<uint32_t>(&r, 24, 1);
  return r;
}

std::vector<uint8_t> OutputEnable(uint32_t index, uint8_t on, uint32_t length = 17, uint16_t channel = 0) {
  std::vector<uint8_t> r = Record(0x0B12, length, channel);
  Put<uint32_t>(&r, 12, index);
  if (length > 16) r[16] = on;
  return r;
}

// A lens-shading table of a 5 x 4 grid on 256 x 192, gains 1.0: the flash
// table (0xC01B) of one plane, the colour table (0xC003) of four; `cut`
// bytes short of its coefficients.
std::vector<uint8_t> ShadingTable(uint16_t id, uint32_t cut = 0, uint16_t channel = 0) {
  constexpr uint16_t kCols = 5, kRows = 4;
  unsigned const planes = id == 0xC003 ? 4 : 1;
  std::vector<uint8_t> r = Record(id, 92 + planes * kCols * kRows * 2 - cut, channel);
  Put<uint16_t>(&r, 14, 256);
  Put<uint16_t>(&r, 16, 192);
  for (unsigned k = 0; k < 4; ++k) {
    unsigned const at = 18 + 18 * k;
    Put<uint16_t>(&r, at, 9000);
    Put<uint16_t>(&r, at + 2, 64);
    Put<uint16_t>(&r, at + 4, 64);
    Put<uint16_t>(&r, at + 6, static_cast<uint16_t>(k * kCols * kRows));
    Put<uint16_t>(&r, at + 8, kCols * 2);
    Put<uint16_t>(&r, at + 14, kCols);
    Put<uint16_t>(&r, at + 16, kRows);
  }
  for (unsigned i = 0; i < planes * kCols * kRows; ++i) Put<uint16_t>(&r, 92 + 2 * i, 8192);
  return r;
}

std::vector<uint8_t> Byte(uint16_t id, uint8_t value, uint16_t channel = 0, uint32_t size = 13) {
  std::vector<uint8_t> r = Record(id, size, channel);
  if (size > 12) r[12] = value;
  return r;
}

class OutputCommandsHost : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartImage({}));
  }
};

TEST_F(OutputCommandsHost, TheOutputAndStatisticsCommandsAreTakenAndMalformedOnesRefused) {
  std::vector<uint8_t> chroma = Record(0x0B0A, 20);
  chroma[12] = 1, chroma[13] = 2;
  Put<uint32_t>(&chroma, 16, 1);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      {"YCC output, 24 bytes", Ycc(0x0B06, 1920, 1, 1080, 24), kCIspCmdStatusDone},
      {"YCC output, 32 bytes", Ycc(0x0B06, 1920, 0, 1080, 32), kCIspCmdStatusDone},
      {"YCC output on channel 1", Ycc(0x0B06, 640, 2, 480, 24, 1), kCIspCmdStatusDone},
      {"YCC capture output", Ycc(0x0B0E, 4096, 0, 3072, 24), kCIspCmdStatusDone},
      {"chroma offsets of output 1", chroma, kCIspCmdStatusDone},
      {"output 0 on", OutputEnable(0, 1), kCIspCmdStatusDone},
      {"output 0 off", OutputEnable(0, 0), kCIspCmdStatusDone},
      {"the YCC output on", OutputEnable(2, 1), kCIspCmdStatusDone},
      {"output 5: nothing to switch", OutputEnable(5, 1), kCIspCmdStatusDone},
      {"raw averaging on", Byte(0xC017, 1), kCIspCmdStatusDone},
      {"raw averaging off", Byte(0xC017, 0), kCIspCmdStatusDone},
      {"a flash shading table", ShadingTable(0xC01B), kCIspCmdStatusDone},
      {"a colour shading table", ShadingTable(0xC003), kCIspCmdStatusDone},
      // Malformed.
      {"YCC output of 23 bytes", Ycc(0x0B06, 1920, 0, 1080, 23), kCIspCmdStatusFailed},
      {"YCC output, colour range 3", Ycc(0x0B06, 1920, 3, 1080, 32), kCIspCmdStatusFailed},
      {"YCC output of no rows", Ycc(0x0B06, 1920, 0, 0, 32), kCIspCmdStatusFailed},
      {"YCC output past the pools' cap", Ycc(0x0B06, 0x10000, 0, 0x10000, 32), kCIspCmdStatusFailed},
      {"YCC output on channel 7", Ycc(0x0B06, 1920, 0, 1080, 32, 7), kCIspCmdStatusFailed},
      {"YCC capture output, colour range 9", Ycc(0x0B0E, 4096, 9, 3072, 24), kCIspCmdStatusFailed},
      {"YCC capture output of 20 bytes", Ycc(0x0B0E, 4096, 0, 3072, 20), kCIspCmdStatusFailed},
      {"chroma offsets of 19 bytes", Record(0x0B0A, 19), kCIspCmdStatusFailed},
      {"output enable of 16 bytes", OutputEnable(0, 1, 16), kCIspCmdStatusFailed},
      {"output enable on channel 0xFFFF", OutputEnable(0, 1, 17, 0xFFFF), kCIspCmdStatusFailed},
      {"raw averaging of 12 bytes", Record(0xC017, 12), kCIspCmdStatusFailed},
      {"a flash table one byte short", ShadingTable(0xC01B, 1), kCIspCmdStatusFailed},
      {"a flash table of its header", ShadingTable(0xC01B, 40), kCIspCmdStatusFailed},
      {"a flash table on channel 4", ShadingTable(0xC01B, 0, 4), kCIspCmdStatusFailed},
      {"a colour table one byte short", ShadingTable(0xC003, 1), kCIspCmdStatusFailed},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Status(c.record), c.status);
  }
  // The channel answers after the refusals, the YCC output as configured.
  EXPECT_EQ(Status(Ycc(0x0B06, 1920, 0, 1080, 32)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(OutputEnable(2, 0)), kCIspCmdStatusDone);
}

}  // namespace
