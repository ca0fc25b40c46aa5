// The picture the camera image's sensor interfaces take as their frames,
// sized by the host (`CameraOptions::patternWidth`/`patternHeight`, the
// image's word "--pattern=W,H"): a channel streamed through the camera host
// driver on the newest-generation channel controller gives back raw images
// of the picture's size that check whole against the pattern, and without
// the word the default 64 x 48 one; words for a picture that cannot be are
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/pattern_sensor.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/host_meta.h"
#include "host/camera/pattern.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

constexpr uint32_t kMetaSize = 0x5000;
// The sensor interface board 196's tele channel takes its frames on.
constexpr int32_t kInterface = 2;
// The raw pool's buffers: at least 640 x 480 pixels of two bytes, and the
// picture a test streams whole (lines 64-byte aligned).
constexpr uint32_t kRawIndex = 3;
struct RawBuffer {
  uint32_t stride, height;
  explicit RawBuffer(camdev::PatternGeometry const& want)
      : stride(std::max(1280u, (2 * want.width + 63) / 64 * 64)), height(std::max(480u, want.height)) {}
  uint32_t Size() const { return stride * height; }
};

std::vector<uint8_t> Pool(uint16_t channel, uint16_t index, uint32_t size, uint32_t stride) {
  std::vector<uint8_t> sized = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel);
  Put<uint16_t>(&sized, 12, index);
  Put<uint32_t>(&sized, 16, size);
  Put<uint32_t>(&sized, 20, stride);
  Put<uint32_t>(&sized, 144, 64);
  Put<uint16_t>(&sized, 148, 1);
  return sized;
}

class PatternSizeHost : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 protected:
  // Boots board 196 with the picture `width` x `height` (0 x 0: the
  // image's default), streams channel 0 until `raws` raw images are back
  // and checks each against `want`: the number that checked whole.
  size_t RawsChecked(uint32_t width, uint32_t height, camdev::PatternGeometry want, size_t raws) {
    CameraOptions o;
    o.boardId = 0xC4;
    o.patternWidth = width;
    o.patternHeight = height;
    return RawsChecked(o, 0, 0, want, raws);
  }
  // Boots `o`, streams `channel` in configuration `config` until `raws` raw
  // images are back and checks each against `want`: the number that
  // checked whole. The host metadata of the frames read into `metas`;
  // `setUp` runs once the channel's configuration is selected, before its
  // start.
  size_t RawsChecked(CameraOptions const& o, uint16_t channel, uint32_t config, camdev::PatternGeometry want,
                     size_t raws, std::vector<host::camera::HostMeta>* metas = nullptr,
                     std::function<void()> const& setUp = {}) {
    size_t whole = 0, back = 0;
    EXPECT_TRUE(Boot(o)) << error;
    if (HasFailure()) return 0;
    uint32_t const metaPool = channel * 31u, rawPool = metaPool + kRawIndex;
    RawBuffer const raw(want);
    uint32_t const rawStride = raw.stride, rawHeight = raw.height, rawSize = raw.Size();
    EXPECT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    EXPECT_TRUE(ChannelsSetUp(2));
    EXPECT_EQ(Status(Pool(channel, 0, kMetaSize, 0)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Pool(channel, kRawIndex, rawSize, rawStride)), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      EXPECT_TRUE(host->Lend(metaPool, 0x600 + k, kMetaSize, &address, &error)) << error;
      EXPECT_TRUE(host->Lend(rawPool, 0x580 + k, rawSize, &address, &error)) << error;
    }
    if (HasFailure()) return 0;
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, channel);
    Put<uint32_t>(&select, 12, config);
    EXPECT_EQ(Command(select, 16).Status(), kCIspCmdStatusDone);
    if (setUp) setUp();
    EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, channel), 12).Status(), kCIspCmdStatusDone);
    for (size_t delivery = 0; delivery < 16 * raws && back < raws && !HasFailure(); ++delivery) {
      std::vector<host::camera::ReturnedBuffer> got;
      EXPECT_TRUE(host->TakeReturned(1, &got, &error, true)) << error;
      for (host::camera::ReturnedBuffer const& b : got) {
        host::camera::HostMeta m;
        uint8_t const* meta = b.pool == metaPool ? host->Memory(b.address, kMetaSize) : nullptr;
        if (metas && meta && host::camera::ReadHostMeta(meta, kMetaSize, &m) && m.main) metas->push_back(m);
        if (b.pool == rawPool) {
          ++back;
          uint8_t const* bytes = host->Memory(b.address, rawSize);
          EXPECT_NE(bytes, nullptr);
          if (!bytes) continue;
          std::vector<uint16_t> pixels(size_t{want.width} * want.height);
          for (uint32_t y = 0; y < want.height; ++y)
            std::memcpy(&pixels[size_t{y} * want.width], bytes + size_t{y} * rawStride, want.width * 2);
          if (camdev::CheckPattern(want, pixels.data(), pixels.size()).ok) ++whole;
          // Nothing past the picture's lines and columns.
          bool past = false;
          for (uint32_t y = 0; y < rawHeight; ++y)
            for (uint32_t x = y < want.height ? want.width : 0; x < rawStride / 2; ++x)
              past = past || bytes[y * rawStride + 2 * x] || bytes[y * rawStride + 2 * x + 1];
          EXPECT_FALSE(past) << "a raw image wider or taller than the picture";
        }
        EXPECT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    EXPECT_EQ(back, raws);
    EXPECT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, channel), 12).Status(), kCIspCmdStatusDone);
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    return whole;
  }
};

// The raw images a stream gives back are the picture the host named, whole
// (every pixel the pattern's for its frame number, nothing past its lines
// and columns), and without a size the default 64 x 48 pattern: the tests'
// stand-in sensor (on the test image) offers the picture's size, so the
// channel's raw buffers and the front end's output DMA follow it.
TEST_F(PatternSizeHost, TheRawImagesAreThePictureTheHostNamed) {
  struct Case {
    char const* what;
    uint32_t width, height;
    camdev::PatternGeometry want;
  } const cases[] = {
      {"no size named: the default pattern", 0, 0, host::camera::kCameraPattern},
      {"544 x 416, the least the back end's thumbnails take", 544, 416, {544, 416, 10}},
      {"a picture taller than wide", 96, 160, {96, 160, 10}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RawsChecked(c.width, c.height, c.want, 3), 3u);
    host.reset();
  }
}

// A chip of board 196 found by its channel's capture, its frames reaching
// a sensor interface: the tele channel (1) with the OV9762 on bus 3 and
// interface `kInterface`, the wide channel (0) with the IMX343 on bus 0 and
// interface 0 in its smallest configuration (3, binned, up to 240 frames a
// second: the host caps the channel at 30, the model's frame time). Each
// raw image is the pattern at the output size the chip's driver programmed
// for the configuration the host selected, whole, and each frame's host
// metadata names the chip and that configuration.
TEST_F(PatternSizeHost, ADiscoveredChipsFramesAreItsConfigurationsSize) {
  struct Case {
    char const* what;
    uint16_t channel;
    uint32_t bus;
    uint16_t model;
    int32_t interface;
    uint32_t config;
    camdev::PatternGeometry want;
  } const cases[] = {
      {"OV9762, configuration 5, 640 x 480", 1, 3, 0x9762, kInterface, 5, {640, 480, 10}},
      {"OV9762, configuration 2, 640 x 360", 1, 3, 0x9762, kInterface, 2, {640, 360, 10}},
      {"IMX343, configuration 3, 2112 x 1188", 0, 0, 0x0343, 0, 3, {2112, 1188, 10}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CameraOptions o;
    o.boardId = 0xC4;
    o.discoverySensors.push_back({c.channel, c.bus, c.model, false, c.interface});
    auto thirty = [&] {
      std::vector<uint8_t> q = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, c.channel);
      Put<uint32_t>(&q, 12, 30 << 8);
      EXPECT_EQ(Command(q, 16).Status(), kCIspCmdStatusDone);
    };
    std::vector<host::camera::HostMeta> metas;
    EXPECT_EQ(RawsChecked(o, c.channel, c.config, c.want, 3, &metas, thirty), 3u);
    ASSERT_FALSE(metas.empty());
    for (host::camera::HostMeta const& m : metas) {
      EXPECT_EQ(m.sensor, c.model) << m.frame;
      EXPECT_EQ(m.config, c.config) << m.frame;
      EXPECT_EQ(m.channel, c.channel) << m.frame;
    }
    host.reset();
  }
}

// Board 196 with a chip no factory row takes on channel 0's bus beside the
// OV9762 of channel 1: channel 0 finds no sensor, says so to the host (no
// sensor in its hardware information, its start answered as failed), and
// channel 1 streams its chip's frames all the same.
TEST_F(PatternSizeHost, AChannelWhoseProbeFailsLeavesTheOtherStreaming) {
  CameraOptions o;
  o.boardId = 0xC4;
  o.discoverySensors.push_back({0, 0, 0x1234});
  o.discoverySensors.push_back({1, 3, 0x9762, false, kInterface});
  auto refused = [this] {
    EXPECT_TRUE(Logged("No sensor found on channel 0 !"));
    host::camera::CommandReply const r = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, 0), 20);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    ASSERT_GE(r.record.size(), 20u);
    EXPECT_EQ(host::camera::Get<uint32_t>(r.record, 12), 0u) << "no sensor present";
    EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, 0), 12).Status(), kCIspCmdStatusFailed);
  };
  std::vector<host::camera::HostMeta> metas;
  EXPECT_EQ(RawsChecked(o, 1, 5, {640, 480, 10}, 3, &metas, refused), 3u);
  ASSERT_FALSE(metas.empty());
  EXPECT_EQ(metas.back().sensor, 0x9762u);
}

// The image's word: the size written reads back; words for a picture that
// cannot be (odd sides, below 16 or past 4096, signs, spaces, extra or
// missing values, another word) are refused and leave the size as it was;
// the image refuses to start with such a word.
TEST(PatternWord, ReadsBackAndRefusesPicturesThatCannotBe) {
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(host::camera::PatternParse(host::camera::PatternArg(544, 416).c_str(), &w, &h));
  EXPECT_EQ(w, 544u);
  EXPECT_EQ(h, 416u);
  ASSERT_TRUE(host::camera::PatternParse("--pattern=4096,16", &w, &h));
  EXPECT_EQ(w, 4096u);
  EXPECT_EQ(h, 16u);
  char const* const bad[] = {
      nullptr,
      "--pattern=",
      "--pattern=544",
      "--pattern=544,",
      "--pattern=,416",
      "--pattern=544,416,10",
      "--pattern=545,416",
      "--pattern=544,417",
      "--pattern=14,416",
      "--pattern=544,0",
      "--pattern=4098,416",
      "--pattern=-544,416",
      "--pattern=+544,416",
      "--pattern= 544,416",
      "--pattern=544,416 ",
      "--pattern=0x220,416",
      "--pattern=99999999999,416",
      "--patterns=544,416",
      "--pattern544,416",
  };
  for (char const* word : bad) {
    uint32_t tw = 7, th = 9;
    EXPECT_FALSE(host::camera::PatternParse(word, &tw, &th)) << (word ? word : "(null)");
    EXPECT_EQ(tw, 7u);
    EXPECT_EQ(th, 9u);
  }
}

class PatternRefusedHost : public host::camera::testing::ImageTest {};

TEST_F(PatternRefusedHost, AnImageToldAPictureThatCannotBeDoesNotStart) {
  CameraOptions o;
  o.boardId = 0xC4;
  o.patternWidth = 545;
  o.patternHeight = 416;
  EXPECT_FALSE(Boot(o));
}

}  // namespace
