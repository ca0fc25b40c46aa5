// Board 196 with channel 0's IMX343 found by its capture on camera bus 0
// and channel 1's OV9762 on bus 3 (sensor interface 2), channel 0's module
// memory damaged on the chip model: a block whose check code is wrong, a
// block the memory's index places past its end, the memory blanked past
// its header. The module's calibration is read as the damaged image gives
// it (a block that does not fit is said out of range and left out), the
// host reads the damaged bytes back as the chip holds them, channel 0's
// start answers as the driver makes of it, and channel 1 streams its
// frames whatever channel 0's memory holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::Record;
using host::camera::Word;
using Patch = CameraOptions::DiscoverySensor::MemoryPatch;

constexpr uint32_t kMetaSize = 0x5000;
// Channel 1's host pools: the metadata (0) and the raw images (3), 640 x
// 480 pixels of two bytes.
constexpr uint16_t kTele = 1, kRawIndex = 3;
constexpr uint32_t kRawStride = 1280, kRawSize = kRawStride * 480;
// The colour-shading block's index word in the IMX343's memory, and the
// block's bytes the test writes there: revision 1 with its table in use
// (the low bits of byte 0), check code 0x00, a table of 0x5A (its CRC-8 is
// 0x53).
constexpr uint32_t kShadingWord = 12, kShadingAt = 0x600, kShadingBytes = 664;

std::vector<uint8_t> ShadingBlock() {
  std::vector<uint8_t> b(kShadingBytes, 0x5A);
  b[0] = 1 << 2 | 1;
  b[1] = 0x00;
  return b;
}

class CorruptMemoryHost : public host::camera::testing::ImageTest {
 protected:
  // Streams channel 1 in the OV9762's configuration 5 until `raws` raw
  // images are back: the number back, the chip its frames' metadata name
  // in `sensor`.
  size_t TeleRaws(size_t raws, uint32_t* sensor) {
    uint32_t const metaPool = kTele * 31u, rawPool = metaPool + kRawIndex;
    EXPECT_EQ(Status(host::camera::testing::PoolConfig(0, kMetaSize, 0, kTele)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(host::camera::testing::PoolConfig(kRawIndex, kRawSize, kRawStride, kTele)), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      EXPECT_TRUE(host->Lend(metaPool, 0x600 + k, kMetaSize, &address, &error)) << error;
      EXPECT_TRUE(host->Lend(rawPool, 0x580 + k, kRawSize, &address, &error)) << error;
    }
    for (std::vector<uint8_t> const& r : host::camera::testing::ChipConfigRecords(kTele))
      EXPECT_EQ(Status(r), kCIspCmdStatusDone);
    EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, kTele), 12).Status(), kCIspCmdStatusDone);
    size_t back = 0;
    for (size_t delivery = 0; delivery < 16 * raws && back < raws && !HasFailure(); ++delivery) {
      std::vector<host::camera::ReturnedBuffer> got;
      EXPECT_TRUE(host->TakeReturned(1, &got, &error, true)) << error;
      for (host::camera::ReturnedBuffer const& b : got) {
        host::camera::HostMeta m;
        uint8_t const* meta = b.pool == metaPool ? host->Memory(b.address, kMetaSize) : nullptr;
        if (meta && host::camera::ReadHostMeta(meta, kMetaSize, &m) && m.main) *sensor = m.sensor;
        if (b.pool == rawPool) ++back;
        EXPECT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    EXPECT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, kTele), 12).Status(), kCIspCmdStatusDone);
    return back;
  }
};

TEST_F(CorruptMemoryHost, TheDamagedChannelSaysWhatItsMemoryHoldsAndTheOtherStreams) {
  struct Case {
    char const* what;
    std::vector<Patch> memory;
    // Lines the image gives about channel 0's memory (empty: none), and
    // one it must not give.
    std::vector<char const*> lines;
    char const* notLine;
    uint16_t start;  // channel 0's start
  };
  char const* const kFocusAsBuilt =
      "BackWide: focus calibration of channel 0 from the module's memory: infinity 1120, macro 1632, 2.7293 um a mA";
  uint8_t const atLow = kShadingAt & 0xFF, atHigh = kShadingAt >> 8;
  Case const cases[] = {
      // The memory as built has its blocks in range.
      {"the module as built", {}, {kFocusAsBuilt}, "section pColorShading out of range", kCIspCmdStatusDone},
      // The shading table's check code does not match its bytes: the driver
      // takes the block as invalid and keeps that to itself (no line, no
      // status says it); the rest of the calibration stands and the channel
      // starts.
      {"a shading block with a wrong check code",
       {{kShadingWord, {atLow, atHigh}}, {kShadingAt, ShadingBlock()}},
       {kFocusAsBuilt},
       "section pColorShading out of range",
       kCIspCmdStatusDone},
      // The shading block's index puts it 16 bytes before the memory's end:
      // the block is cut short and left out.
      {"a shading block cut short by the memory's end",
       {{kShadingWord, {0xF0, 0x0F}}},
       {"section pColorShading out of range", kFocusAsBuilt},
       nullptr,
       kCIspCmdStatusDone},
      // Every byte past the header blank (0xFF): every index word points
      // past the memory, so every block is said out of range, the focus
      // calibration has no codes and no sensitivity, and the actuator
      // refuses it and stays in open loop; the channel still starts.
      {"the memory blanked past its header",
       {{2, std::vector<uint8_t>(4096 - 2, 0xFF)}},
       {"section pBuildInfo out of range", "section pColorShading out of range",
        "section pAPSWideCal out of range",
        "BackWide: focus calibration of channel 0 from the module's memory: infinity 0, macro 0, 0.0000 um a mA",
        "APSCalibrationDataSet: calibration refused, the focus stays in open loop"},
       kFocusAsBuilt,
       kCIspCmdStatusDone},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CameraOptions o = host::camera::testing::Discovering(0xC4, 0, host::camera::testing::kWideChip);
    o.discoverySensors[0].memory = c.memory;
    o.discoverySensors.push_back({kTele, 3, host::camera::testing::kTeleChip, false, 2});
    ASSERT_TRUE(Boot(o)) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelsSetUp(2));
    // The host reads channel 0's memory as the chip holds it, damage and
    // all.
    uint32_t read = 0;
    std::vector<uint8_t> const head = host::camera::testing::SensorMemory(
        [this](std::vector<uint8_t> const& r, uint32_t n) { return Command(r, n); }, 0, 16, &read);
    ASSERT_EQ(read, 16u);
    ASSERT_EQ(head.size(), 16u);
    std::vector<uint8_t> want = {0xFE, 0x00, 0x01, 0, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0};
    for (Patch const& p : c.memory)
      for (size_t k = 0; k < p.bytes.size() && p.offset + k < want.size(); ++k) want[p.offset + k] = p.bytes[k];
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(head[k], want[k]) << "byte " << k;
    EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, 0), 12).Status(), c.start);
    for (char const* line : c.lines) EXPECT_TRUE(Logged(line)) << line;
    uint32_t sensor = 0;
    EXPECT_EQ(TeleRaws(3, &sensor), 3u);
    EXPECT_EQ(sensor, host::camera::testing::kTeleChip);
    if (c.notLine) {
      EXPECT_EQ(At(c.notLine), std::string::npos) << c.notLine;
    }
    if (c.start == kCIspCmdStatusDone) {
      EXPECT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 0), 12).Status(), kCIspCmdStatusDone);
      EXPECT_TRUE(ChannelStopped(0));
    }
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    host.reset();
    transcript.clear();
  }
}

}  // namespace
