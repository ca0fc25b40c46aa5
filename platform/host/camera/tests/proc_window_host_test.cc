// The channel's processing windows through the camera host driver on
// board 196 (channel 0's IMX343 found by its capture, in its configuration
// 8, and the module's AD5844 focus actuator): on the newest-generation
// controller the host's output, crop and zoom records are taken and
// malformed ones refused; on the main job's controller the lens
// controller's focus-settle accounting finds the raw frame's height in the
// processing windows the channel's reset filled, and, without a reset (as
// the main job runs), in the windows each frame's set-up publishes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::FramePools;

class ProcWindowHost : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartImage(host::camera::testing::MainJobChips(ISPHOST_FIXTURES)));
    // The channel's reset selects its configuration and fills its
    // processing windows.
    if (Reset()) {
      ASSERT_EQ(Status(Record(CISP_CMD_CH_RESET)), kCIspCmdStatusDone);
    }
    // The chip's configuration chosen after the reset (the reset selects
    // the channel's own: its frames came in configuration 0).
    for (std::vector<uint8_t> const& r : host::camera::testing::ChipConfigRecords(0))
      ASSERT_EQ(Status(r), kCIspCmdStatusDone);
  }
  virtual bool Reset() const { return true; }
  // An output configuration (56 bytes unless cut short) on `channel`, its
  // buffer as high as the output unless said.
  static std::vector<uint8_t> Output(uint16_t id, uint32_t width, uint32_t height, uint32_t length = 56,
                                     uint16_t channel = 0, uint32_t bufferHeight = 0) {
    std::vector<uint8_t> r = Record(id, length, channel);
    if (length >= 20) {
      Put<uint32_t>(&r, 12, width);
      Put<uint32_t>(&r, 16, height);
    }
    if (length >= 32) {
      Put<uint32_t>(&r, 24, 1);
      Put<uint32_t>(&r, 28, width);
    }
    if (length >= 48) Put<uint32_t>(&r, 44, bufferHeight ? bufferHeight : height);
    return r;
  }
  // A rectangle record (crop commands) of `length` bytes.
  static std::vector<uint8_t> Rect(uint16_t id, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   uint32_t length = 28, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(id, length, channel);
    uint32_t const v[4] = {x, y, w, h};
    for (uint32_t k = 0; k < 4 && 12 + 4 * k + 4 <= length; ++k) Put<uint32_t>(&r, 12 + 4 * k, v[k]);
    return r;
  }
  static std::vector<uint8_t> Zoom(uint16_t factor, uint32_t length = 14, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_ZOOM_FACTOR_SET, length, channel);
    if (length >= 14) Put<uint16_t>(&r, 12, factor);
    return r;
  }
  // Channel 0 streams until `count` metadata buffers came back (each lent
  // again; each written one names the IMX343 in its configuration), then
  // stops with every buffer back.
  void Stream(size_t count) {
    uint32_t const metaSize = 20480;
    for (std::vector<uint8_t> const& sized : FramePools(metaSize))
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t meta = 0, preview = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, metaSize, &meta, &error)) << error;
      ASSERT_TRUE(host->Lend(1, 0x610 + k, 4096, &preview, &error)) << error;
    }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    size_t frames = 0;
    for (size_t delivery = 0; delivery < 4 * count && frames < count; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error << " after " << frames << " frame(s)";
      for (host::camera::ReturnedBuffer const& b : back) {
        host::camera::HostMeta m;
        if (b.pool == 0 && host::camera::ReadHostMeta(host->Memory(b.address, metaSize), metaSize, &m) && m.main) {
          EXPECT_EQ(m.sensor, host::camera::testing::kWideChip) << "frame " << m.frame;
          EXPECT_EQ(m.config, host::camera::testing::kWideConfig) << "frame " << m.frame;
        }
        if (b.pool == 0) ++frames;
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(frames, count);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
  }
};

// The host's output, crop and zoom records are taken before the stream;
// malformed ones (cut short, a channel past the last) are refused, and the
// channel still streams.
TEST_F(ProcWindowHost, OutputCropAndZoomRecordsAreTakenAndMalformedOnesRefused) {
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      {"scaler 0 output", Output(CISP_CMD_CH_OUTPUT_CONFIG_SET, 64, 48), kCIspCmdStatusDone},
      {"capture output", Output(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 64, 48), kCIspCmdStatusDone},
      {"capture crop", Rect(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 0, 0, 64, 48), kCIspCmdStatusDone},
      {"YCC capture crop", Rect(0x0B11, 0, 0, 64, 48), kCIspCmdStatusDone},
      {"zoom 1x", Zoom(1024), kCIspCmdStatusDone},
      {"scaler 0 output of 51 bytes", Output(CISP_CMD_CH_OUTPUT_CONFIG_SET, 64, 48, 51), kCIspCmdStatusFailed},
      {"scaler 0 output with its buffer below its height", Output(CISP_CMD_CH_OUTPUT_CONFIG_SET, 64, 48, 56, 0, 10),
       kCIspCmdStatusFailed},
      {"scaler 1 output on channel 7", Output(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 64, 48, 56, 7),
       kCIspCmdStatusFailed},
      {"capture output of 51 bytes", Output(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 64, 48, 51), kCIspCmdStatusFailed},
      {"capture output with its buffer below its height",
       Output(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 64, 48, 56, 0, 10), kCIspCmdStatusFailed},
      {"capture output on channel 7", Output(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 64, 48, 56, 7),
       kCIspCmdStatusFailed},
      {"scaler 0 output 65536 wide", Output(CISP_CMD_CH_OUTPUT_CONFIG_SET, 65536, 48), kCIspCmdStatusFailed},
      {"capture output 65536 wide", Output(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 65536, 48), kCIspCmdStatusFailed},
      {"capture output 65536 rows high", Output(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 64, 65536),
       kCIspCmdStatusFailed},
      {"capture crop of 27 bytes", Rect(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 0, 0, 64, 48, 27), kCIspCmdStatusFailed},
      {"capture crop on channel 7", Rect(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 0, 0, 64, 48, 28, 7),
       kCIspCmdStatusFailed},
      {"YCC capture crop of 27 bytes", Rect(0x0B11, 0, 0, 64, 48, 27), kCIspCmdStatusFailed},
      {"YCC capture crop on channel 0xFFFF", Rect(0x0B11, 0, 0, 64, 48, 28, 0xFFFF), kCIspCmdStatusFailed},
      {"zoom of 13 bytes", Zoom(2048, 13), kCIspCmdStatusFailed},
      {"zoom on channel 7", Zoom(2048, 14, 7), kCIspCmdStatusFailed},
      {"FES crop of 27 bytes", Rect(0x0900, 0, 0, 64, 48, 27), kCIspCmdStatusFailed},
      {"BES crop on channel 7", Rect(0x0801, 0, 0, 32, 24, 28, 7), kCIspCmdStatusFailed},
  };
  for (Case const& c : cases) EXPECT_EQ(Status(c.record), c.status) << c.what;
  Stream(4);
}

// On the channel controller the main job runs (whose capture hands each
// frame to the lens controller): after the channel's reset the focus
// driver's settle accounting finds the image's height.
using ProcWindowHostLens = ProcWindowHost;

TEST_F(ProcWindowHostLens, TheLensControllerFindsTheImageHeightTheChannelsResetGives) {
  Stream(6);
  EXPECT_TRUE(Logged("LensAfDrv0")) << "the lens controller's focus driver never ran";
  EXPECT_EQ(At("Image height is reported 0!"), std::string::npos);
}

// As the main job runs it: no channel reset, so nothing filled the
// windows before the stream, and every stop flushes them. Each frame's
// set-up publishes the frame's output size, so the focus driver finds the
// image's height in the first stream and again after a stop.
class ProcWindowHostNoReset : public ProcWindowHost {
 protected:
  bool Reset() const override { return false; }
};

TEST_F(ProcWindowHostNoReset, TheLensControllerFindsTheImageHeightEachFramePublishes) {
  for (int stream = 0; stream < 2; ++stream) {
    SCOPED_TRACE(stream);
    Stream(6);
    EXPECT_TRUE(Logged("LensAfDrv0")) << "the lens controller's focus driver never ran";
    EXPECT_EQ(At("Image height is reported 0!"), std::string::npos);
  }
}

}  // namespace
