// The statistics sections of the main job's frames through the camera host
// driver: board 196 booted as the main job boots it, with boot argument 1
// (the host's metadata buffers carry the statistics, section 11) and
// metadata buffers with room for the largest statistics; the tele channel
// (1) streams the frames of the OV9762 its capture finds, 640 x 480, and
// every frame's metadata comes back with its raw image. Each statistics section is what the pattern of that frame
// gives over the region the statistics were programmed for: the histogram
// (red, green, blue), the colour histogram and, once the host has set the
// crops a host sets before it streams, the tile statistics. Without the
// host's crops the statistics cover the whole frame from the first frame
// (the front end's crop its whole input, the reference its whole output),
// tiles included.
// Metadata buffers too small for the section list none, and the frames
// stream on with their statistics in the filter's own memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/pattern_sensor.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/pattern.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "meta_words.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::PoolConfig;
using host::camera::testing::U16;
using host::camera::testing::U32;

constexpr camdev::PatternGeometry kPattern = host::camera::testing::kTelePattern;
// The channel streamed and its host pools (31 a channel).
constexpr uint16_t kChannel = 1;
constexpr uint32_t kPools = 31 * kChannel;
// Room for the default sections and the largest statistics (11,691,784
// bytes) behind them.
constexpr uint32_t kStatsMetaSize = 12u << 20;
// The main job's metadata buffers: no room for the statistics section.
constexpr uint32_t kSmallMetaSize = 20480;
constexpr uint16_t kRawIndex = 3;
constexpr uint32_t kRawStride = 1280, kRawSize = kRawStride * 480;

// The statistics memory as the host reads it: the header's fields the
// test uses (offsets in the header), the sections behind it.
constexpr uint32_t kStatsSectionEntry = 0x40;
constexpr uint32_t kTotalSize = 0x000, kColourHistOn = 0x0AC, kHistOn = 0x0AE, kTileWidth = 0x0BC,
                   kTileHeight = 0x0BE, kTilesX = 0x0C0, kTilesY = 0x0C2, kTileOriginX = 0x0C4,
                   kTileOriginY = 0x0C6, kFirstSection = 0x3F90, kTileOffset = 0x3FA0, kTileSize = 0x3FA4,
                   kHeaderSize = 16392;
constexpr uint32_t kColourHistBytes = 4096 * 4, kHistBytes = 3 * 256 * 4;

struct Quad {
  uint32_t r, g, b;
};
struct Rect {
  uint32_t x0, y0, x1, y1;
};

// The pattern's Bayer quads (red top left, blue bottom right, the greens'
// mean) whose top-left pixel lies in `r` and inside the frame.
std::vector<Quad> Quads(std::vector<uint16_t> const& px, Rect r) {
  std::vector<Quad> q;
  uint32_t const x1 = std::min(r.x1, kPattern.width & ~1u), y1 = std::min(r.y1, kPattern.height & ~1u);
  auto at = [&](uint32_t x, uint32_t y) { return uint32_t{px[size_t{y} * kPattern.width + x]}; };
  for (uint32_t y = r.y0 & ~1u; y < y1; y += 2)
    for (uint32_t x = r.x0 & ~1u; x < x1; x += 2) q.push_back({at(x, y), (at(x + 1, y) + at(x, y + 1)) / 2, at(x + 1, y + 1)});
  return q;
}

// The histogram's counts: red, green, blue, each value / 16.
std::vector<uint32_t> Histogram(std::vector<Quad> const& quads) {
  std::vector<uint32_t> bins(3 * 256);
  for (Quad const& q : quads) {
    ++bins[std::min(q.r / 16, 255u)];
    ++bins[256 + std::min(q.g / 16, 255u)];
    ++bins[512 + std::min(q.b / 16, 255u)];
  }
  return bins;
}

class StatsSectionHost : public host::camera::testing::ImageTest {
 protected:
  struct Checked {
    size_t frames = 0, tiled = 0, sectioned = 0;
  };
  // Boots the main job's board (its chips found by discovery) with boot
  // argument 1, lends two metadata buffers of `metaSize` and two raw
  // images, sets the crops over the frame when `crops`, streams the tele
  // channel's OV9762 and checks the statistics of `frames` frames against
  // their raw images' pattern frames. The image
  // runs on the host's clock: its frames move on only while the host
  // waits, so the host's time over each frame's 12 MiB of metadata loses
  // no frame for want of a buffer lent back, however loaded the machine.
  void Stream(bool crops, uint32_t metaSize, size_t frames, Checked* checked) {
    host::camera::CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    o.bootArgs[1] = 1;
    o.hostClock = true;
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    ASSERT_EQ(Command(PoolConfig(0, metaSize, 0, kChannel), 156).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(PoolConfig(kRawIndex, kRawSize, kRawStride, kChannel), 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(kPools, 0x600 + k, metaSize, &address, &error)) << error;
      std::memset(host->Memory(address, metaSize), 0, metaSize);
      ASSERT_TRUE(host->Lend(kPools + kRawIndex, 0x700 + k, kRawSize, &address, &error)) << error;
    }
    for (std::vector<uint8_t> const& r : host::camera::testing::ChipConfigRecords(kChannel))
      ASSERT_EQ(Status(r), kCIspCmdStatusDone);
    if (crops) {
      // The front end's crop (0x0900) and the scaler's over the frame.
      for (uint16_t id : {uint16_t{0x0900}, uint16_t{CISP_CMD_CH_SCALER_CROP_SET}}) {
        std::vector<uint8_t> r = Record(id, 28, kChannel);
        Put<uint32_t>(&r, 20, kPattern.width);
        Put<uint32_t>(&r, 24, kPattern.height);
        ASSERT_EQ(Status(r), kCIspCmdStatusDone) << std::hex << id;
      }
    }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, kChannel), 12).Status(), kCIspCmdStatusDone);
    for (size_t delivery = 0; delivery < 8 * frames && checked->frames < frames; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      // The frame's metadata and its raw image come back together.
      uint8_t* meta = nullptr;
      std::vector<uint16_t> raw;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == kPools) meta = host->Memory(b.address, metaSize);
        if (b.pool != kPools + kRawIndex) continue;
        uint8_t const* bytes = host->Memory(b.address, kRawSize);
        ASSERT_NE(bytes, nullptr);
        raw.assign(size_t{kPattern.width} * kPattern.height, 0);
        for (uint32_t y = 0; y < kPattern.height; ++y)
          std::memcpy(&raw[size_t{y} * kPattern.width], bytes + size_t{y} * kRawStride, kPattern.width * 2);
      }
      if (meta && !raw.empty()) {
        CheckFrame(meta, metaSize, raw, checked);
        if (HasFatalFailure()) return;
      }
      for (host::camera::ReturnedBuffer const& b : back)
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
    }
    EXPECT_EQ(checked->frames, frames);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, kChannel), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(kChannel));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }

  // One frame's statistics against its raw image, which must be the
  // pattern; the statistics area is cleared before the buffer goes back,
  // so that no frame shows an earlier one's.
  void CheckFrame(uint8_t* meta, uint32_t metaSize, std::vector<uint16_t> const& raw, Checked* checked) {
    camdev::PatternCheck const pattern = camdev::CheckPattern(kPattern, raw.data(), raw.size());
    ASSERT_TRUE(pattern.ok) << pattern.Describe();
    SCOPED_TRACE("pattern frame " + std::to_string(pattern.frame));
    uint32_t const at = U32(meta + kStatsSectionEntry);
    if (metaSize < kStatsMetaSize) {
      // No room for the section: none listed, the statistics in the
      // filter's own memory, the frame streams on.
      EXPECT_EQ(at, 0u);
      ++checked->frames;
      return;
    }
    ASSERT_NE(at, 0u) << "no statistics section";
    ASSERT_LE(uint64_t{at} + kHeaderSize, metaSize);
    uint8_t* const s = meta + at;
    uint32_t const total = U32(s + kTotalSize);
    // A frame the capture dropped gives its buffers back unwritten.
    if (!total) return;
    ASSERT_GT(total, kHeaderSize);
    ASSERT_LE(uint64_t{at} + total, metaSize);
    // The colour histogram, then the histogram, at the first section.
    ASSERT_EQ(U16(s + kColourHistOn), 1u);
    ASSERT_EQ(U16(s + kHistOn), 1u);
    uint32_t const first = U32(s + kFirstSection);
    ASSERT_LE(uint64_t{first} + kColourHistBytes + kHistBytes, total);
    Rect const region{0, 0, kPattern.width, kPattern.height};
    std::vector<Quad> const quads = Quads(raw, region);
    std::vector<uint32_t> const want = Histogram(quads);
    std::vector<uint32_t> got(want.size());
    std::memcpy(got.data(), s + first + kColourHistBytes, kHistBytes);
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(got[i], want[i]) << "histogram " << "RGB"[i / 256] << " bin " << i % 256;
    // Every quad but the black ones is in the colour histogram; the grey
    // ones (the bars: red, green and blue the same) all in one bin.
    std::vector<uint32_t> colour(4096);
    std::memcpy(colour.data(), s + first, kColourHistBytes);
    uint64_t counted = 0, lit = 0, grey = 0;
    for (uint32_t v : colour) counted += v;
    for (Quad const& q : quads) {
      lit += q.r + q.g + q.b != 0;
      grey += q.r + q.g + q.b != 0 && q.r == q.g && q.g == q.b;
    }
    EXPECT_EQ(counted, lit);
    EXPECT_GE(*std::max_element(colour.begin(), colour.end()), grey);
    // The tiles: the header's grid (its origin, its size in pixels and the
    // tiles across and down), row by row; per tile the red, green, blue
    // sums and the quad count, each four times (one for each pixel
    // filter), but the second filter's second sum is luma: the quads' by
    // the luma weights of the channel's colour conversion (1225, 2404 and
    // 467 of 4096), rounded.
    uint32_t const tilesX = U16(s + kTilesX), tilesY = U16(s + kTilesY);
    ASSERT_GT(tilesX, 0u);
    ASSERT_GT(tilesY, 0u);
    uint32_t const x0 = U16(s + kTileOriginX), y0 = U16(s + kTileOriginY);
    uint32_t const w = U16(s + kTileWidth), h = U16(s + kTileHeight);
    ASSERT_EQ(w % tilesX, 0u);
    ASSERT_EQ(h % tilesY, 0u);
    EXPECT_LE(x0 + w, kPattern.width);
    EXPECT_LE(y0 + h, kPattern.height);
    uint32_t const across = w / tilesX, down = h / tilesY, offset = U32(s + kTileOffset);
    ASSERT_EQ(U32(s + kTileSize), tilesX * tilesY * 64);
    ASSERT_LE(uint64_t{offset} + tilesX * tilesY * 64, total);
    for (uint32_t ty = 0; ty < tilesY; ++ty)
      for (uint32_t tx = 0; tx < tilesX; ++tx) {
        std::array<uint64_t, 4> sums{};
        double luma = 0;
        for (Quad const& q : Quads(raw, {x0 + tx * across, y0 + ty * down, x0 + (tx + 1) * across, y0 + (ty + 1) * down})) {
          sums[0] += q.r, sums[1] += q.g, sums[2] += q.b, ++sums[3];
          luma += (1225.0 * q.r + 2404.0 * q.g + 467.0 * q.b) / 4096;
        }
        uint8_t const* tile = s + offset + 64 * (ty * tilesX + tx);
        for (unsigned k = 0; k < 16; ++k) {
          if (k == 5)
            ASSERT_NEAR(U32(tile + 4 * k), luma, 1.0) << "tile " << tx << ", " << ty << ": the luma";
          else
            ASSERT_EQ(U32(tile + 4 * k), sums[k / 4]) << "tile " << tx << ", " << ty << " word " << k;
        }
      }
    ++checked->tiled;
    std::memset(s, 0, total);
    ++checked->sectioned;
    ++checked->frames;
  }
};

// The main job's road (no crops: the statistics over the whole frame, its
// tile grid) and a host that sets the crops over the frame first (the
// same): every frame's statistics are its pattern frame's, the frame
// number's quad included; with the main job's 20 KiB buffers no frame
// lists the section and none is dropped.
TEST_F(StatsSectionHost, EachFramesStatisticsSectionsAreWhatItsPatternFrameGives) {
  struct Case {
    char const* what;
    bool crops;
    uint32_t metaSize;
  } const cases[] = {
      {"the main job's road, no crops", false, kStatsMetaSize},
      {"the crops over the frame", true, kStatsMetaSize},
      {"the main job's 20 KiB buffers", false, kSmallMetaSize},
  };
  constexpr size_t kFrames = 8;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Checked checked;
    Stream(c.crops, c.metaSize, kFrames, &checked);
    if (HasFatalFailure()) return;
    EXPECT_EQ(checked.tiled, c.metaSize == kStatsMetaSize ? kFrames : 0u);
    EXPECT_EQ(checked.sectioned, c.metaSize == kStatsMetaSize ? kFrames : 0u);
    EXPECT_EQ(At("frame dropped: statistics memory"), std::string::npos);
    host.reset();
  }
}

}  // namespace
