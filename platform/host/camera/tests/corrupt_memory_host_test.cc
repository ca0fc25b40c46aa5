// Board 196 with channel 0's IMX343 found by its capture on camera bus 0
// and channel 1's OV9762 on bus 3 (sensor interface 2), channel 0's module
// memory damaged on the chip model: a block whose check code is wrong, a
// block the memory's index places past its end, the memory blanked past
// its header. The module's calibration is read as the damaged image gives
// it (a block that does not fit is said out of range and left out), the
// host reads the damaged bytes back as the chip holds them, channel 0's
// start answers as the driver makes of it, the host reads the module's
// lens-shading grid (0x0507 its size, 0x0508 its check, 0x0511 its nodes'
// positions) with the check failing where the block is damaged, and
// channel 1 streams its frames whatever channel 0's memory holds. The
// lens-shading commands with malformed records, a channel past the last
// and a channel without a sensor answer with a failure and leave the
// record as it was sent.
#include <gtest/gtest.h>

#include <algorithm>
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
using host::camera::CommandReply;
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

// The module's own shading block as built (at 0x600): revision 1 in use,
// its CRC-8 0x55, four planes of 15 x 11 gains of 64 + the node's squared
// distance from the centre node + the plane.
// `bytes` of it from its start.
std::vector<uint8_t> BuiltShadingBlock(size_t bytes = kShadingBytes) {
  std::vector<uint8_t> b(kShadingBytes, 0);
  b[0] = 1 << 2 | 1;
  b[1] = 0x55;
  for (int plane = 0; plane < 4; ++plane)
    for (int row = 0; row < 11; ++row)
      for (int column = 0; column < 15; ++column)
        b[4 + static_cast<size_t>((plane * 11 + row) * 15 + column)] =
            static_cast<uint8_t>(64 + (column - 7) * (column - 7) + (row - 5) * (row - 5) + plane);
  b.resize(bytes);
  return b;
}

// The IMX343's shading nodes across the width and down the height.
constexpr float kShadingX[15] = {0.01f, 0.04f, 0.12f, 0.2f, 0.28f, 0.36f, 0.43f, 0.5f,
                                 0.57f, 0.64f, 0.72f, 0.8f, 0.88f, 0.96f, 0.99f};
constexpr float kShadingY[11] = {0.01f, 0.05f, 0.17f, 0.28f, 0.4f, 0.5f, 0.6f, 0.72f, 0.83f, 0.95f, 0.99f};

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
  // Channel 0's shading grid through the host: its size (15 x 11 nodes in
  // 660 bytes), the check's flag `valid`, the nodes' positions with the
  // counts.
  void ShadingGrid(uint8_t valid) {
    CommandReply r = Command(Record(CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, 16, 0), 16);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    ASSERT_EQ(r.record.size(), 16u);
    EXPECT_EQ(r.record[12], 15u);
    EXPECT_EQ(r.record[13], 11u);
    EXPECT_EQ(host::camera::Get<uint16_t>(r.record, 14), 660u);
    r = Command(Record(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GET, 14, 0), 14);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    ASSERT_EQ(r.record.size(), 14u);
    EXPECT_EQ(r.record[12], valid);
    EXPECT_EQ(r.record[13], 0u);
    r = Command(Record(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET, 153, 0), 153);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    ASSERT_EQ(r.record.size(), 153u);
    EXPECT_EQ(r.record[12], 15u);
    EXPECT_EQ(r.record[152], 11u);
    for (size_t k = 0; k < 19; ++k)
      EXPECT_EQ(host::camera::Get<float>(r.record, 16 + 4 * k), k < 15 ? kShadingX[k] : 0.0f) << "x " << k;
    for (size_t k = 0; k < 15; ++k)
      EXPECT_EQ(host::camera::Get<float>(r.record, 92 + 4 * k), k < 11 ? kShadingY[k] : 0.0f) << "y " << k;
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
    uint8_t shadingValid;  // the shading grid's check as the host reads it
  };
  char const* const kFocusAsBuilt =
      "BackWide: focus calibration of channel 0 from the module's memory: infinity 1120, macro 1632, 2.7293 um a mA";
  uint8_t const atLow = kShadingAt & 0xFF, atHigh = kShadingAt >> 8;
  Case const cases[] = {
      // The memory as built has its blocks in range, its shading grid
      // passes its check.
      {"the module as built", {}, {kFocusAsBuilt}, "section pColorShading out of range", kCIspCmdStatusDone, 1},
      // The shading table's check code does not match its bytes: the host
      // reads the grid's check failing (no line says it); the rest of the
      // calibration stands and the channel starts.
      {"a shading block with a wrong check code",
       {{kShadingWord, {atLow, atHigh}}, {kShadingAt, ShadingBlock()}},
       {kFocusAsBuilt},
       "section pColorShading out of range",
       kCIspCmdStatusDone,
       0},
      // The block's flag bits clear (revision 1, its table not in use): the
      // check fails though the CRC (of bytes 2 on) still matches.
      {"a shading block whose table is not in use",
       {{kShadingAt, {1 << 2}}},
       {kFocusAsBuilt},
       "section pColorShading out of range",
       kCIspCmdStatusDone,
       0},
      // The module's block moved to end at the memory's last byte: it fits
      // and passes; one byte further on it is cut short and left out.
      {"the shading block ending at the memory's last byte",
       {{kShadingWord, {0x68, 0x0D}}, {4096 - kShadingBytes, BuiltShadingBlock()}},
       {kFocusAsBuilt},
       "section pColorShading out of range",
       kCIspCmdStatusDone,
       1},
      {"the shading block one byte past the memory's end",
       {{kShadingWord, {0x69, 0x0D}}, {4096 - kShadingBytes + 1, BuiltShadingBlock(kShadingBytes - 1)}},
       {"section pColorShading out of range", kFocusAsBuilt},
       nullptr,
       kCIspCmdStatusDone,
       0},
      // The shading block's index puts it 16 bytes before the memory's end:
      // the block is cut short and left out; its check fails and nothing
      // past the memory is read for it.
      {"a shading block cut short by the memory's end",
       {{kShadingWord, {0xF0, 0x0F}}},
       {"section pColorShading out of range", kFocusAsBuilt},
       nullptr,
       kCIspCmdStatusDone,
       0},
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
       kCIspCmdStatusDone,
       0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CameraOptions o = host::camera::testing::Discovering(0xC4, 0, host::camera::testing::kWideChip);
    o.discoverySensors[0].memory = c.memory;
    o.discoverySensors.push_back({kTele, 3, host::camera::testing::kTeleChip, false, 2});
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    // The host reads channel 0's memory as the chip holds it, damage and
    // all.
    uint32_t read = 0;
    std::vector<uint8_t> const head = host::camera::testing::SensorMemory(
        [this](std::vector<uint8_t> const& r, uint32_t n) { return Command(r, n); }, 0, 16, &read);
    ASSERT_EQ(read, 16u);
    ASSERT_EQ(head.size(), 16u);
    // The header as built: its index words 10 (the colour block, 0x280)
    // and 12 (the shading block, 0x600).
    std::vector<uint8_t> want = {0xFE, 0x00, 0x01, 0, 0, 0, 0, 0x03, 0, 0, 0x80, 0x02, 0, 0x06, 0, 0};
    for (Patch const& p : c.memory)
      for (size_t k = 0; k < p.bytes.size() && p.offset + k < want.size(); ++k) want[p.offset + k] = p.bytes[k];
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(head[k], want[k]) << "byte " << k;
    EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, 0), 12).Status(), c.start);
    for (char const* line : c.lines) EXPECT_TRUE(Logged(line)) << line;
    ShadingGrid(c.shadingValid);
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

// The lens-shading commands of a malformed host: each record one byte short
// of what the command reads (channel 0), each for a channel past the last
// and for channel 3, which the start left out; each answers with a failure
// and the record comes back as it was sent. On channel 2, set up but with
// no chip on its bus, 0x0507 says there is no grid (0 columns, 0 rows, 0
// bytes) and 0x0508 and 0x0511 fail with the flag and the counts 0.
// Channel 1 streams after them all.
TEST_F(CorruptMemoryHost, TheShadingCommandsRefuseMalformedRecordsAndChannelsWithoutAGrid) {
  CameraOptions o = host::camera::testing::Discovering(0xC4, 0, host::camera::testing::kWideChip);
  o.discoverySensors.push_back({kTele, 3, host::camera::testing::kTeleChip, false, 2});
  ASSERT_NO_FATAL_FAILURE(StartImage(o, 0x71, 3));
  struct Shading {
    uint16_t id;
    uint32_t length;
  } const commands[] = {{CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, 16},
                        {CISP_CMD_CH_SENSOR_PERMODULE_LSC_GET, 14},
                        {CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET, 153}};
  auto sent = [](uint16_t id, uint32_t length, uint16_t channel) {
    std::vector<uint8_t> q = Record(id, length, channel);
    for (size_t k = 12; k < q.size(); ++k) q[k] = static_cast<uint8_t>(0xA0 + k);
    return q;
  };
  for (Shading const& c : commands) {
    SCOPED_TRACE(c.id);
    struct Malformed {
      char const* what;
      uint32_t length;
      uint16_t channel;
    } const malformed[] = {
        {"one byte short", c.length - 1, 0},
        {"channel 3, not started", c.length, 3},
        {"channel 4", c.length, 4},
        {"channel 0xFFFF", c.length, 0xFFFF}};
    for (Malformed const& m : malformed) {
      SCOPED_TRACE(m.what);
      std::vector<uint8_t> const q = sent(c.id, m.length, m.channel);
      CommandReply const r = Command(q, m.length);
      EXPECT_EQ(r.Status(), kCIspCmdStatusFailed);
      // The record as sent from +8 (the status word at +6 aside).
      ASSERT_EQ(r.record.size(), q.size());
      EXPECT_TRUE(std::equal(q.begin() + 8, q.end(), r.record.begin() + 8));
    }
    std::vector<uint8_t> const q = sent(c.id, c.length, 2);
    CommandReply const r = Command(q, c.length);
    ASSERT_EQ(r.record.size(), c.length);
    if (c.id == CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET) {
      EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
      EXPECT_EQ(r.record[12], 0u);
      EXPECT_EQ(r.record[13], 0u);
      EXPECT_EQ(host::camera::Get<uint16_t>(r.record, 14), 0u);
    } else {
      EXPECT_EQ(r.Status(), kCIspCmdStatusFailed);
      EXPECT_EQ(r.record[12], 0u);  // the flag, or the x count
      if (c.id == CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET) {
        EXPECT_EQ(r.record[152], 0u);
      }
    }
  }
  EXPECT_TRUE(Logged("the sensor keeps no shading grid"));
  uint32_t sensor = 0;
  EXPECT_EQ(TeleRaws(3, &sensor), 3u);
  EXPECT_EQ(sensor, host::camera::testing::kTeleChip);
  EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

}  // namespace
