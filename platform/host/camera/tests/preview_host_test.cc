// The processed preview through the camera host driver on the main job's
// board 196, its chips found by its captures' discovery (the wide
// channel's IMX343, the tele channel's OV9762): the host configures scaler
// 0's output before the channel's start, lends preview buffers and gets
// back on BUF_T2H pictures that are the chip's frames (the pattern at its
// configuration's size) after the processing the back end was programmed
// for (each 2 x 2 quad made one colour, BT.601 video range, scaled by the
// scaler's steps); two channels at once, stopped in the middle of their
// frames, give back every buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/pattern_sensor.h"
#include "host/camera/camera_host.h"
#include "host/camera/pattern.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

constexpr uint32_t kMetaSize = 20480;

// A channel's previews: scaler 0's output of its chip's frames. The wide
// channel's are a third of each side of its 2112 x 1512 frames (the
// scaler's steps go to 4 at most, its output lines are 64-byte aligned),
// the tele channel's its 640 x 480 frames at their size.
struct Preview {
  uint32_t width, height;
  camdev::PatternGeometry source;
  uint32_t Luma() const { return width * height; }
  uint32_t Bytes() const { return Luma() * 3 / 2; }
};
constexpr Preview kPreviews[2] = {{704, 504, host::camera::testing::kWidePattern},
                                  {640, 480, host::camera::testing::kTelePattern}};
// The pattern counts every frame its sensor drew since the image started:
// how far its number may be at a preview the host checks.
constexpr uint32_t kPatternFrames = 255;

// Whether `bytes` are one of the first pattern frames of channel `c`'s
// chip, processed as its previews.
bool IsPatternProcessed(std::vector<uint8_t> const& bytes, uint16_t c) {
  Preview const& p = kPreviews[c];
  return host::camera::ProcessedPatternFrame(bytes.data(), bytes.size(), p.width, p.height, 0, kPatternFrames, p.source)
      .has_value();
}

class PreviewHost : public host::camera::testing::ImageTest {
 protected:
  // The image runs on the host's clock: its frames move on only while the
  // host waits, so the previews the host checks are the pattern's first
  // frames however slow the host is (on real time a host 1.5 s late a
  // delivery got a frame past the 64 the check reads).
  void SetUp() override {
    host::camera::CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    o.hostClock = true;
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
  }
  // Channel `c`'s configuration chosen for its start.
  void ChipConfigured(uint16_t c) {
    for (std::vector<uint8_t> const& r : host::camera::testing::ChipConfigRecords(c))
      ASSERT_EQ(Status(r), kCIspCmdStatusDone) << "channel " << c;
  }
  // Scaler 0's output of `width` x `height`, two planes (format 0) with
  // rows of `width` bytes.
  static std::vector<uint8_t> Output(uint32_t width, uint32_t height, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, channel);
    Put<uint32_t>(&r, 12, width);
    Put<uint32_t>(&r, 16, height);
    Put<uint32_t>(&r, 24, 0);
    for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&r, at, width);
    Put<uint32_t>(&r, 44, height);
    return r;
  }
};

// A preview configured before the start comes back on BUF_T2H frame after
// frame, each the pattern's frame after the back end's processing.
TEST_F(PreviewHost, APreviewConfiguredBeforeTheStartComesBackAsThePatternProcessed) {
  uint32_t const width = kPreviews[0].width, height = kPreviews[0].height, size = kPreviews[0].Bytes();
  ASSERT_EQ(Command(host::camera::testing::PoolConfig(0, kMetaSize, 0), 156).Status(), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(ChipConfigured(0));
  ASSERT_EQ(Status(Output(width, height)), kCIspCmdStatusDone);
  // Each preview a buffer of two planes (luma, then chroma), lent with
  // both planes' addresses.
  auto planes = [&](uint32_t address) { return std::vector<uint32_t>{address, address + width * height}; };
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t meta = 0;
    ASSERT_TRUE(host->Lend(0, 0x600 + k, kMetaSize, &meta, &error)) << error;
    uint32_t const preview = host->Allocate(size);
    ASSERT_NE(preview, 0u);
    std::memset(host->Memory(preview, size), 0, size);
    ASSERT_TRUE(host->LendPlanes(1, 0x610 + k, planes(preview), &error)) << error;
  }
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  size_t checked = 0;
  for (size_t delivery = 0; delivery < 40 && checked < 4; ++delivery) {
    std::vector<host::camera::ReturnedBuffer> back;
    ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error << " after " << checked << " preview(s)";
    for (host::camera::ReturnedBuffer const& b : back) {
      if (b.pool == 1) {
        uint8_t* bytes = host->Memory(b.address, size);
        ASSERT_NE(bytes, nullptr);
        std::vector<uint8_t> const got(bytes, bytes + size);
        // The frame number in the pattern's first pixels: the frame whose
        // reference the picture is.
        bool const matched = IsPatternProcessed(got, 0);
        std::vector<uint8_t> const any = host::camera::ProcessedPattern(1, width, height, kPreviews[0].source);
        size_t differ = 0;
        for (size_t i = width * 2; i < size; ++i) differ += got[i] != any[i];
        EXPECT_TRUE(matched) << "preview " << checked << ": " << differ << " bytes past its first rows differ";
        std::memset(bytes, 0, size);
        ++checked;
      }
      if (b.pool == 1)
        ASSERT_TRUE(host->LendPlanes(1, b.tag, planes(b.address), &error, true)) << error;
      else
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
    }
  }
  EXPECT_EQ(checked, 4u);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelStopped(0));
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// Previews configured before the start on channels 0 and 1, both streaming
// at once: each channel's previews are the pattern processed; both stop
// while their frames are under way and every buffer either lent comes back.
TEST_F(PreviewHost, TwoChannelsStreamPreviewsAtOnceAndAStopMidFrameLosesNoBuffer) {
  constexpr uint32_t kLent = 3;
  std::map<uint64_t, uint32_t> lent;  // tag -> address of what the firmware holds
  auto planes = [&](uint32_t address, uint32_t c) {
    return std::vector<uint32_t>{address, address + kPreviews[c].Luma()};
  };
  for (uint16_t c = 0; c < 2; ++c) {
    uint32_t const width = kPreviews[c].width, height = kPreviews[c].height, size = kPreviews[c].Bytes();
    ASSERT_NO_FATAL_FAILURE(ChipConfigured(c));
    std::vector<uint8_t> sized = host::camera::testing::PoolConfig(0, kMetaSize, 0);
    Put<uint16_t>(&sized, 8, c);
    ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone) << "channel " << c;
    ASSERT_EQ(Status(Output(width, height, c)), kCIspCmdStatusDone) << "channel " << c;
    for (uint32_t k = 0; k < kLent; ++k) {
      uint64_t const metaTag = 0x600 + 0x20 * c + k, previewTag = 0x610 + 0x20 * c + k;
      uint32_t meta = 0;
      ASSERT_TRUE(host->Lend(31 * c, static_cast<uint32_t>(metaTag), kMetaSize, &meta, &error)) << error;
      lent[metaTag] = meta;
      uint32_t const preview = host->Allocate(size);
      ASSERT_NE(preview, 0u);
      std::memset(host->Memory(preview, size), 0, size);
      ASSERT_TRUE(host->LendPlanes(31 * c + 1, previewTag, planes(preview, c), &error)) << error;
      lent[previewTag] = preview;
    }
  }
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 0), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 1), 12).Status(), kCIspCmdStatusDone);
  size_t checked[2] = {};
  auto take = [&](bool lendAgain) {
    std::vector<host::camera::ReturnedBuffer> back;
    if (!host->TakeReturned(1, &back, &error, true)) return false;
    for (host::camera::ReturnedBuffer const& b : back) {
      auto const it = lent.find(b.tag);
      EXPECT_TRUE(it != lent.end() && it->second == b.address) << "a buffer the host did not lend: tag " << b.tag;
      if (it == lent.end()) continue;
      uint32_t const c = b.pool / 31, index = b.pool % 31;
      EXPECT_LT(c, 2u);
      if (c >= 2) continue;
      uint32_t const size = kPreviews[c].Bytes();
      EXPECT_EQ(b.tag >= 0x600 + 0x20 * c && b.tag < 0x620 + 0x20 * c, true) << "tag " << b.tag << " on channel " << c;
      if (index == 1 && lendAgain) {
        std::vector<uint8_t> const got(host->Memory(b.address, size), host->Memory(b.address, size) + size);
        EXPECT_TRUE(IsPatternProcessed(got, static_cast<uint16_t>(c))) << "channel " << c << "'s preview " << checked[c];
        ++checked[c];
        std::memset(host->Memory(b.address, size), 0, size);
      }
      if (!lendAgain) {
        lent.erase(it);
        continue;
      }
      bool const again = index == 1 ? host->LendPlanes(b.pool, b.tag, planes(b.address, c), &error, true)
                                    : host->LendAgain(b.pool, b.tag, b.address, &error);
      EXPECT_TRUE(again) << error;
    }
    return true;
  };
  for (size_t delivery = 0; delivery < 60 && (checked[0] < 3 || checked[1] < 3); ++delivery)
    ASSERT_TRUE(take(true)) << error;
  EXPECT_GE(checked[0], 3u);
  EXPECT_GE(checked[1], 3u);
  // Both stop where their frames are; what they hold comes back.
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 0), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelStopped(0));
  ASSERT_TRUE(ChannelStopped(1));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 0), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 1), 12).Status(), kCIspCmdStatusDone);
  for (size_t delivery = 0; delivery < 64 && !lent.empty(); ++delivery) ASSERT_TRUE(take(false)) << error << ": " << lent.size() << " still out";
  EXPECT_TRUE(lent.empty()) << lent.size() << " buffer(s) never came back";
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

}  // namespace
