// The exposure loop through the camera host driver on the newest-generation
// channel controller, board 196's channel 0, and the scene the host can
// light for it.
//
// With the front end's crop and the scaler's crop set by the host over the
// 64 x 48 frame (as a host does before it streams: the statistics'
// reference and their tile grid follow them), the channel's exposure
// filter meters each frame's tiles and sets the exposure its brightness
// asks for: the frames' host metadata carry the metered brightness, the
// target and, a few frames later, the exposure that brings the one to the
// other. Without the crops the tile grid is empty and the filter refuses
// the statistics.
//
// The lit scene: channel 0's frames a grey card under a light, their level
// the light's radiance times the exposure lines and analog gain the chip on
// camera bus 0 holds, each Bayer colour by the light's share, clipped; the
// image's words for a scene that cannot be are refused. With the IMX343 at
// 2112 x 1512 and a card as large, the loop converges through the chip and
// follows a change of light, and the white-balance filter's gains balance
// the card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::LightScene;
using host::camera::LightSceneBlock;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::FramePools;

constexpr uint32_t kMetaSize = 0x5000;
// The exposure section's fields the test reads (the section's offset is
// the header's word at 28): stable at +16, the metered brightness at +28,
// the target at +32.
constexpr uint32_t kSectionAt = 28, kStable = 16, kFlicker = 20, kBrightness = 28, kTarget = 32;

struct Seen {
  uint32_t frame = 0, exposureUs = 0, analogGain = 0, stable = 0;
  uint32_t flicker = 0;  // the mains frequency the exposures respect, 16.16 Hz
  int32_t brightness = 0, target = 0;
  // The exposure times the analog gain (8.8): what the sensor integrates.
  double Integrated() const { return exposureUs * (analogGain / 256.0); }
};

bool ReadSeen(uint8_t const* bytes, Seen* s) {
  host::camera::HostMeta m;
  if (!host::camera::ReadHostMeta(bytes, kMetaSize, &m) || !m.exposure) return false;
  uint32_t at = 0;
  std::memcpy(&at, bytes + kSectionAt, 4);
  if (at < 268 || at > kMetaSize - 36) return false;
  s->frame = m.frame, s->exposureUs = m.exposureUs, s->analogGain = m.analogGain;
  std::memcpy(&s->stable, bytes + at + kStable, 4);
  std::memcpy(&s->flicker, bytes + at + kFlicker, 4);
  std::memcpy(&s->brightness, bytes + at + kBrightness, 4);
  std::memcpy(&s->target, bytes + at + kTarget, 4);
  return true;
}

// A crop record (the front end's, 0x0900, or the scaler's) over the frame.
std::vector<uint8_t> Crop(uint16_t id, uint32_t w, uint32_t h) {
  std::vector<uint8_t> r = Record(id, 28, 0);
  Put<uint32_t>(&r, 20, w);
  Put<uint32_t>(&r, 24, h);
  return r;
}
constexpr uint16_t kFesCropSet = 0x0900;

class ExposureLoopHost : public host::camera::testing::ImageTest {
 protected:
  // Boots `o`, sets the crops when `crops`, starts channel 0 (then
  // `before`, then its exposure loop when `loop`) and reads `frames`
  // frames' metadata into `seen` (`each` after each). The image runs on
  // the host's clock: its time moves only while the host waits for it, so
  // the loop's start, sent after the channel's, and every command `each`
  // sends reach the filter at the same frame however slow the host is.
  void Stream(CameraOptions o, bool crops, bool loop, size_t frames, std::vector<Seen>* seen,
              std::function<void()> const& before = nullptr, std::function<void(size_t)> const& each = nullptr) {
    o.hostClock = true;
    ASSERT_TRUE(Boot(o)) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelsSetUp(2));
    for (std::vector<uint8_t> const& sized : FramePools(kMetaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, kMetaSize, &address, &error)) << error;
      Fill(address);
    }
    if (crops) {
      ASSERT_EQ(Status(Crop(kFesCropSet, 64, 48)), kCIspCmdStatusDone);
      ASSERT_EQ(Status(Crop(CISP_CMD_CH_SCALER_CROP_SET, 64, 48)), kCIspCmdStatusDone);
    }
    if (before) before();
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    if (loop) {
      ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_START), 12).Status(), kCIspCmdStatusDone);
    }
    for (size_t delivery = 0; delivery < 8 * frames && seen->size() < frames; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == 0) {
          uint8_t* bytes = host->Memory(b.address, kMetaSize);
          ASSERT_NE(bytes, nullptr);
          Seen s;
          if (ReadSeen(bytes, &s)) {
            seen->push_back(s);
            if (keepMeta) metas.emplace_back(bytes, bytes + kMetaSize);
            if (each) each(seen->size());
          }
          Fill(b.address);
        }
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(seen->size(), frames);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
  // With `keepMeta` each frame's metadata is kept in `metas`, and every
  // metadata buffer is lent filled with kFill: bytes no writer wrote keep
  // it.
  static constexpr uint8_t kFill = 0xA5;
  bool keepMeta = false;
  std::vector<std::vector<uint8_t>> metas;
  void Fill(uint32_t address) {
    if (!keepMeta) return;
    uint8_t* bytes = host->Memory(address, kMetaSize);
    ASSERT_NE(bytes, nullptr);
    std::memset(bytes, kFill, kMetaSize);
  }
  static CameraOptions Board196() {
    CameraOptions o;
    o.boardId = 0xC4;
    return o;
  }
};

// The pattern metered through the host: every frame's exposure section
// carries the tiles' brightness (the pattern's, well above the target 200)
// and the target; the frames start at the configuration's 8,333 us at
// unit gain, and with the fourth frame the exposure the filter set (the
// capture applies it two frames after its decision) is the one that
// brings the metered brightness to the target, within 3 %.
TEST_F(ExposureLoopHost, TheLoopMetersThePatternAndSetsTheExposureItsBrightnessAsksFor) {
  std::vector<Seen> seen;
  Stream(Board196(), true, true, 12, &seen);
  if (HasFatalFailure()) return;
  ASSERT_GE(seen.size(), 12u);
  Seen const first = seen.front();
  EXPECT_EQ(first.exposureUs, 8333u);
  EXPECT_EQ(first.analogGain, 256u);
  EXPECT_EQ(first.target, 200);
  EXPECT_GT(first.brightness, 400) << "the pattern is bright";
  size_t changed = 0;
  for (size_t k = 0; k < seen.size() && !changed; ++k)
    if (seen[k].exposureUs != first.exposureUs || seen[k].analogGain != first.analogGain) changed = k;
  ASSERT_NE(changed, 0u) << "the exposure never moved";
  EXPECT_EQ(changed, 3u) << "the first frame's decision applied with the fourth";
  double const want = first.Integrated() * first.target / first.brightness;
  EXPECT_NEAR(seen[changed].Integrated(), want, 0.03 * want)
      << seen[changed].exposureUs << " us at gain " << seen[changed].analogGain;
  for (Seen const& s : seen) EXPECT_EQ(s.target, 200) << "frame " << s.frame;
  EXPECT_EQ(At("tiles at 16448"), std::string::npos) << "the statistics taken";
}

// Without the host's crops the statistics' reference is empty, so is the
// tile grid: the exposure filter refuses the statistics with a line and
// meters nothing (brightness 1, from the first frame on: the loop's start
// reached the filter before it), and the loop does not settle.
TEST_F(ExposureLoopHost, WithoutTheHostsCropsTheTileGridIsEmptyAndTheStatisticsRefused) {
  std::vector<Seen> seen;
  Stream(Board196(), false, true, 6, &seen);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Logged("statistics of 1x0 tiles"));
  EXPECT_EQ(seen.front().frame, 1u);
  for (Seen const& s : seen) {
    EXPECT_EQ(s.brightness, 1) << "frame " << s.frame;
    EXPECT_EQ(s.stable, 0u) << "frame " << s.frame;
  }
}

// A focus window (0x8401, in thousandths of the frame) set while the loop
// streams, weighted alone (0x8403), then moved: the statistics' layout
// grows with the window's records, and the pool the channel's start sized
// holds it, so no frame's statistics are dropped and every frame's
// exposure section carries the metered pattern.
TEST_F(ExposureLoopHost, SettingAndMovingAFocusWindowDropsNoFramesStatistics) {
  auto window = [](uint16_t x, uint16_t y) {
    std::vector<uint8_t> r = Record(0x8401, 24, 0);
    Put<uint32_t>(&r, 12, 0);
    Put<uint16_t>(&r, 16, x), Put<uint16_t>(&r, 18, y), Put<uint16_t>(&r, 20, 400), Put<uint16_t>(&r, 22, 300);
    return r;
  };
  std::vector<uint8_t> weights = Record(0x8403, 28, 0);
  weights[12] = 1;
  std::vector<Seen> seen;
  Stream(Board196(), true, true, 14, &seen, nullptr, [&](size_t n) {
    if (n == 3) {
      EXPECT_EQ(Status(window(100, 200)), kCIspCmdStatusDone);
      EXPECT_EQ(Status(weights), kCIspCmdStatusDone);
    }
    if (n == 8) EXPECT_EQ(Status(window(500, 600)), kCIspCmdStatusDone);
  });
  if (HasFatalFailure()) return;
  EXPECT_EQ(At("frame dropped"), std::string::npos) << "a frame's statistics dropped";
  for (Seen const& s : seen) EXPECT_GT(s.brightness, 1) << "frame " << s.frame << " metered nothing";
}

// Each writer of the host metadata writes its own section: streamed with
// the white balance on and off (the exposure loop off, so the rest of each
// frame is the same), every metadata buffer lent filled with a pattern,
// the white balance's 876-byte record is at its section's offset (header
// word 36; valid) and the other sections' bytes, the header's and those
// between sections, are what they are without it; without it no record
// is written there.
TEST_F(ExposureLoopHost, EachHostMetadataWriterWritesItsOwnSection) {
  constexpr uint32_t kAWBEntry = 36, kAWBSize = 876;
  constexpr size_t kFrames = 8;
  std::vector<std::vector<uint8_t>> runs[2];
  for (bool awb : {false, true}) {
    SCOPED_TRACE(awb ? "white balance on" : "white balance off");
    keepMeta = true;
    metas.clear();
    std::vector<Seen> seen;
    Stream(Board196(), true, false, kFrames, &seen, [&] {
      if (awb) ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone);
    });
    if (HasFatalFailure()) return;
    runs[awb] = metas;
    host.reset();
  }
  ASSERT_EQ(runs[0].size(), kFrames);
  ASSERT_EQ(runs[1].size(), kFrames);
  for (size_t k = 2; k < kFrames; ++k) {
    std::vector<uint8_t> const &off = runs[0][k], &on = runs[1][k];
    uint32_t at = 0;
    std::memcpy(&at, on.data() + kAWBEntry, 4);
    ASSERT_GE(at, 268u) << "frame " << k;
    ASSERT_LE(at, kMetaSize - kAWBSize) << "frame " << k;
    EXPECT_EQ(on[at], 1) << "frame " << k << ": the record's valid flag at its section";
    EXPECT_EQ(off[at], kFill) << "frame " << k << ": the record written without the white balance";
    std::string differing;
    for (uint32_t b = 0; b < kMetaSize; ++b)
      if ((b < at || b >= at + kAWBSize) && off[b] != on[b]) differing += " " + std::to_string(b);
    EXPECT_EQ(differing, "") << "frame " << k << ": bytes outside the white balance's section";
  }
}

// --- The lit scene ------------------------------------------------------------------

// Board 196's channel 0 with the IMX343 on bus 0 under the light: with its
// exposure loop stopped, the host's analog gain (1000: code 190, which
// gives back 65536 / 66 = 992) and exposure (10 ms: 2952 lines in the
// binned configuration 8) reach the chip, and the frames' level is the
// radiance times the lines times the gain, each colour by its share, clipped
// to the pattern's 10 bits.
TEST_F(ExposureLoopHost, TheLitFramesLevelFollowsTheChipsExposureAndGain) {
  struct Case {
    char const* what;
    LightScene light;
  } const cases[] = {
      {"a warm light", {0.02, 1.5, 1.0, 0.6}},
      {"a cool light", {0.02, 0.7, 1.0, 1.4}},
      {"a light past full scale", {0.2, 1.0, 1.0, 1.0}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CameraOptions o = host::camera::testing::Discovering(0xC4, 0, 0x0343);
    o.lightScenePresent = true;
    o.lightScene = c.light;
    std::vector<Seen> seen;
    bool set = false;
    uint32_t lines = 0, gain = 0;
    Stream(
        o, false, false, 30, &seen,
        [&] {
          std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
          Put<uint32_t>(&select, 12, 8);
          ASSERT_EQ(Status(select), kCIspCmdStatusDone);
        },
        [&](size_t n) {
          if (n == 2) {
            std::vector<uint8_t> agc = Record(CISP_CMD_CH_AE_AGC_PARAM_SET, 14);
            Put<uint16_t>(&agc, 12, 1000);
            EXPECT_EQ(Status(agc), kCIspCmdStatusDone);
            std::vector<uint8_t> time = Record(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16);
            Put<uint32_t>(&time, 12, 10000);
            EXPECT_EQ(Status(time), kCIspCmdStatusDone);
            set = true;
          }
          if (set) {
            lines = host->LightSceneModel(LightSceneBlock::kLines);
            gain = host->LightSceneModel(LightSceneBlock::kGain);
          }
        });
    if (HasFatalFailure()) return;
    EXPECT_EQ(lines, 2952u);
    EXPECT_EQ(gain, 992u);
    auto level = [&](double share) {
      double const v = c.light.radiance * share * 2952 * 992 / 256.0;
      return static_cast<uint32_t>(v >= 1023 ? 1023 : v + 0.5);
    };
    EXPECT_GE(host->LightSceneModel(LightSceneBlock::kFrames), 20u);
    EXPECT_EQ(host->LightSceneModel(LightSceneBlock::kRed), level(c.light.red));
    EXPECT_EQ(host->LightSceneModel(LightSceneBlock::kGreen), level(c.light.green));
    EXPECT_EQ(host->LightSceneModel(LightSceneBlock::kBlue), level(c.light.blue));
    host.reset();
  }
}

// --- The loop through the chip ---------------------------------------------------

// Board 196's channel 0 with the IMX343 at 2112 x 1512 (its binned
// configuration 8: 2216 clocks a line, 5956 lines a frame at its fastest
// rate) under a card as large as its output, the crops over the whole
// frame, the exposure loop on.
class ExposureLoopChip : public ExposureLoopHost {
 protected:
  static CameraOptions Lit(LightScene light) {
    CameraOptions o = host::camera::testing::Discovering(0xC4, 0, 0x0343);
    o.lightScenePresent = true;
    light.width = 2112, light.height = 1512;
    o.lightScene = light;
    return o;
  }
  void Select() {
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
    Put<uint32_t>(&select, 12, 8);
    ASSERT_EQ(Status(select), kCIspCmdStatusDone);
    ASSERT_EQ(Status(Crop(kFesCropSet, 2112, 1512)), kCIspCmdStatusDone);
    ASSERT_EQ(Status(Crop(CISP_CMD_CH_SCALER_CROP_SET, 2112, 1512)), kCIspCmdStatusDone);
  }
  // `frames` frames of the loop under `light`; `each` after each.
  void Run(LightScene light, size_t frames, std::vector<Seen>* seen,
           std::function<void(size_t)> const& each = nullptr) {
    Stream(Lit(light), false, true, frames, seen, [&] { Select(); }, each);
  }
  // The number of the first frame from seen[from] on whose metered
  // brightness is within 4 % of the target and stable, with every frame
  // after it so too (0xFFFFFFFF when there is none). Frame numbers, not
  // places in `seen`: a frame whose metadata buffer the host had not lent
  // back yet is not seen.
  static uint32_t Settled(std::vector<Seen> const& seen, size_t from = 0) {
    uint32_t at = 0xFFFFFFFFu;
    for (size_t k = seen.size(); k-- > from;) {
      Seen const& s = seen[k];
      if (s.stable == 0 || std::abs(s.brightness - s.target) > s.target / 25) break;
      at = s.frame;
    }
    return at;
  }
  // The stream's frames came without the capture's watchdog firing (a
  // stop may end on it).
  void NoTimeoutBeforeTheStop() {
    size_t const stop = At("CISP_CMD_CH_STOP");
    size_t const timeout = At("Frame done timeout");
    EXPECT_TRUE(timeout == std::string::npos || (stop != std::string::npos && timeout > stop))
        << "the frames stopped while streaming";
  }
};

// The loop closes through the chip and the frames go on: the selection
// gives the exposure filter the configuration's timing, so the frame
// length it asks is never shorter than the configuration's (a frame
// length of the filter's own 1,632 lines made the capture expect 221
// frames a second and its watchdog end the stream three frames after the
// first update); the metered brightness reaches the target and stays.

TEST_F(ExposureLoopChip, TheLoopClosesThroughTheChipAndTheFramesGoOn) {
  std::vector<Seen> seen;
  Run({0.05, 1.0, 1.0, 1.0}, 16, &seen);
  if (HasFatalFailure()) return;
  NoTimeoutBeforeTheStop();
  EXPECT_EQ(At("AETrigger i2c fail"), std::string::npos);
  EXPECT_GT(seen.front().brightness, 300) << "the card starts above the target";
  EXPECT_LE(Settled(seen), 4u);
  EXPECT_GE(seen.back().frame, 15u);
}

// Convergence under lights from dim (the exposure alone cannot reach the
// target within a frame: gain) to bright (the metering clipped at first),
// warm and cool. Where the first frame's metering is not clipped, the
// filter's first decision is the whole step and the chip takes it with
// the fourth frame (its statistics' frame, the decision's two frames to
// the chip, and the lines latching a frame after the gain); where it is
// clipped, the first step falls short and the next steps follow at the
// filter's convergence speed. Settled, the metered brightness is at the
// target and stable, and the light on the card the chip integrates
// (radiance times lines times gain) is the same whatever the light.
TEST_F(ExposureLoopChip, TheLoopConvergesUnderEachLight) {
  struct Case {
    char const* what;
    LightScene light;
    uint32_t within;  // the frame number
  } const cases[] = {
      {"a dim card", {0.01, 1.0, 1.0, 1.0}, 4},
      {"a grey card", {0.05, 1.0, 1.0, 1.0}, 4},
      {"a bright card, its metering clipped", {0.15, 1.0, 1.0, 1.0}, 11},
      {"a warm light", {0.05, 1.5, 1.0, 0.6}, 4},
      {"a cool light", {0.05, 0.7, 1.0, 1.4}, 4},
  };
  std::vector<double> integrated;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    Run(c.light, 14, &seen);
    if (HasFatalFailure()) return;
    NoTimeoutBeforeTheStop();
    uint32_t const at = Settled(seen);
    EXPECT_LE(at, c.within) << "settled at frame " << at;
    // What the chip integrates (lines times gain) under the light.
    integrated.push_back(static_cast<double>(host->LightSceneModel(LightSceneBlock::kLines)) *
                         host->LightSceneModel(LightSceneBlock::kGain) / 256.0 * c.light.radiance);
    host.reset();
  }
  // The settled light on the card: within 4 % of the grey card's (the
  // colours' shares move the brightness a little).
  ASSERT_EQ(integrated.size(), std::size(cases));
  for (size_t k = 0; k < integrated.size(); ++k)
    EXPECT_NEAR(integrated[k], integrated[1], 0.04 * integrated[1]) << cases[k].what;
}

// A change of light while the loop runs: twice the light, then a quarter
// of it. The frame after each meters the new light; the loop steps to it
// at its convergence speed and settles at the target again (within five
// and seven frames of the change on these lights).
TEST_F(ExposureLoopChip, TheLoopFollowsAChangeOfLight) {
  std::vector<Seen> seen;
  constexpr size_t kBrighter = 10, kDimmer = 22;
  Run({0.05, 1.0, 1.0, 1.0}, 34, &seen, [&](size_t n) {
    if (n == kBrighter) {
      EXPECT_TRUE(host->LightLevelSet(2 * LightSceneBlock::kUnitLevel));
    }
    if (n == kDimmer) {
      EXPECT_TRUE(host->LightLevelSet(LightSceneBlock::kUnitLevel / 4));
    }
  });
  if (HasFatalFailure()) return;
  NoTimeoutBeforeTheStop();
  ASSERT_EQ(seen.size(), 34u);
  // The frame after a change meters the new light away from the target.
  auto moved = [&](size_t from) {
    for (size_t k = from; k < from + 4 && k < seen.size(); ++k)
      if (std::abs(seen[k].brightness - seen[k].target) > seen[k].target / 4) return k;
    return seen.size();
  };
  size_t const up = moved(kBrighter);
  ASSERT_LT(up, seen.size()) << "twice the light not seen";
  EXPECT_GT(seen[up].brightness, seen[up].target);
  std::vector<Seen> const first(seen.begin(), seen.begin() + kDimmer);
  EXPECT_LE(Settled(first, up), seen[up].frame + 5) << "settled after twice the light";
  size_t const down = moved(kDimmer);
  ASSERT_LT(down, seen.size()) << "a quarter of the light not seen";
  EXPECT_LT(seen[down].brightness, seen[down].target);
  EXPECT_LE(Settled(seen, down), seen[down].frame + 7) << "settled after a quarter of the light";
}

// --- White balance on the lit card -------------------------------------------------

// The photometer's flicker frequencies through the host (status 1,
// applied) once the loop has settled on the grey card (a reading right
// after a jump of the lux is held off for four readings: while the loop
// still moves, or for the first reading after the start, which follows a
// jump from no lux, so the 100.2 Hz readings come five times). 100.2 Hz
// is a light's own flicker, not a mains frequency: nothing is forced, the
// frames keep 60 Hz (0x3C0000). 50.3 Hz is taken as 50 Hz mains and
// forced: from the next processed frame on the exposure section carries
// 50 Hz (0x320000) and keeps it.
TEST_F(ExposureLoopChip, APhotometerFrequencyNearFiftyHertzIsForcedAndOneNearAHundredIgnored) {
  auto reading = [](uint32_t hz16) {
    std::vector<uint8_t> r = Record(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 44);
    r[12] = 1;  // status: a measured frequency
    Put<uint16_t>(&r, 14, 1);
    Put<uint32_t>(&r, 16, hz16);
    return r;
  };
  constexpr uint32_t kHundred = 6566707, kFifty = 3296461;  // 100.2 and 50.3 Hz in 16.16
  constexpr size_t kFiftyAt = 12;
  std::vector<uint16_t> statuses;
  std::vector<Seen> seen;
  Run({0.05, 1.0, 1.0, 1.0}, 18, &seen, [&](size_t n) {
    if (n >= 6 && n < 11) statuses.push_back(Status(reading(kHundred)));
    if (n == kFiftyAt) statuses.push_back(Status(reading(kFifty)));
  });
  if (HasFatalFailure()) return;
  NoTimeoutBeforeTheStop();
  ASSERT_GT(seen.size(), kFiftyAt);
  EXPECT_LE(Settled(std::vector<Seen>(seen.begin(), seen.begin() + kFiftyAt)), 4u) << "settled before the readings";
  ASSERT_EQ(statuses.size(), 6u);
  for (uint16_t s : statuses) EXPECT_EQ(s, kCIspCmdStatusDone);
  for (size_t k = 0; k < kFiftyAt; ++k) EXPECT_EQ(seen[k].flicker, 0x3C0000u) << "frame " << seen[k].frame;
  size_t forced = 0;
  for (size_t k = kFiftyAt; k < seen.size() && !forced; ++k)
    if (seen[k].flicker != 0x3C0000u) forced = k;
  ASSERT_NE(forced, 0u) << "50.3 Hz never forced";
  EXPECT_LE(forced, kFiftyAt + 2) << "forced with the next processed frame";
  for (size_t k = forced; k < seen.size(); ++k) EXPECT_EQ(seen[k].flicker, 0x320000u) << "frame " << seen[k].frame;
}

// The white-balance filter (its first scheme, the grey world) on the card
// as large as the frame, its windows all on it, under a neutral light, the
// sensor's own white at 4000 K (the filter's first gains), a warm and a
// cool light: the gains it reaches balance the card's red and blue against
// each other (the calibration of the light's temperature scales both
// alike) and green stays at 1.0; a neutral card keeps unit gains, the
// warmer the light the larger the blue gain against the red.
TEST_F(ExposureLoopChip, WhiteBalanceGainsBalanceTheCardUnderEachLight) {
  struct Case {
    char const* what;
    LightScene light;
  } const cases[] = {
      {"a neutral light", {0.05, 1.0, 1.0, 1.0}},
      {"the sensor's white at 4000 K", {0.05, 0.538, 1.0, 0.446}},
      {"a warm light", {0.05, 0.8, 1.0, 0.3}},
      {"a cool light", {0.05, 0.4, 1.0, 0.7}},
  };
  std::vector<double> blueOverRed;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    uint32_t gains[3] = {}, stable = 0;
    Stream(
        Lit(c.light), false, true, 8, &seen,
        [&] {
          Select();
          ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone);
        },
        [&](size_t n) {
          if (n != 8) return;
          host::camera::CommandReply const g = Command(Record(CISP_CMD_VELMOR_CH_AWB_PRE_CCM_GAIN_GET, 24), 24);
          host::camera::CommandReply const s = Command(Record(CISP_CMD_VELMOR_CH_AWB_STABLE_GET, 13), 13);
          ASSERT_EQ(g.Status(), kCIspCmdStatusDone);
          ASSERT_EQ(s.Status(), kCIspCmdStatusDone);
          for (unsigned k = 0; k < 3; ++k) gains[k] = host::camera::Get<uint32_t>(g.record, 12 + 4 * k);
          stable = s.record[12];
        });
    if (HasFatalFailure()) return;
    EXPECT_EQ(stable, 1u);
    EXPECT_EQ(gains[1], 4096u);
    double const red = gains[0] * c.light.red, blue = gains[2] * c.light.blue;
    EXPECT_NEAR(red, blue, 0.02 * blue) << gains[0] << " / " << gains[2];
    EXPECT_GE(gains[0], 4096u);
    EXPECT_GE(gains[2], 4096u);
    blueOverRed.push_back(static_cast<double>(gains[2]) / gains[0]);
    host.reset();
  }
  ASSERT_EQ(blueOverRed.size(), std::size(cases));
  EXPECT_NEAR(blueOverRed[0], 1.0, 0.01) << "a neutral card keeps unit gains";
  EXPECT_GT(blueOverRed[2], blueOverRed[1]) << "warmer than 4000 K";
  EXPECT_LT(blueOverRed[3], blueOverRed[0]) << "cooler than neutral";
}

// The light level the host writes: 8.8 of the radiance, read back; 0 and
// past 256 times refused, the level kept.
TEST_F(ExposureLoopChip, TheLightLevelReadsBackAndRefusesLevelsThatCannotBe) {
  ASSERT_TRUE(Boot(Lit({0.05, 1.0, 1.0, 1.0}))) << error;
  EXPECT_EQ(host->LightSceneModel(LightSceneBlock::kLevel), LightSceneBlock::kUnitLevel);
  EXPECT_TRUE(host->LightLevelSet(512));
  EXPECT_EQ(host->LightSceneModel(LightSceneBlock::kLevel), 512u);
  for (uint32_t bad : {0u, LightSceneBlock::kMostLevel + 1, 0xFFFFFFFFu}) {
    EXPECT_FALSE(host->LightLevelSet(bad)) << bad;
    EXPECT_EQ(host->LightSceneModel(LightSceneBlock::kLevel), 512u) << bad;
  }
}

// Without a chip on bus 0 whose registers hold an exposure (the board's
// placeholder sensor writes none) the card integrates nothing: black.
TEST_F(ExposureLoopHost, WithoutAChipThatHoldsAnExposureTheLitFramesAreBlack) {
  CameraOptions o = Board196();
  o.lightScenePresent = true;
  std::vector<Seen> seen;
  Stream(o, false, false, 4, &seen);
  if (HasFatalFailure()) return;
  EXPECT_GE(host->LightSceneModel(LightSceneBlock::kFrames), 4u);
  EXPECT_EQ(host->LightSceneModel(LightSceneBlock::kLines), 0u);
  EXPECT_EQ(host->LightSceneModel(LightSceneBlock::kGreen), 0u);
}

// The image's word: what the host writes reads back; words for a light
// that cannot be are refused and leave the scene as it was.
TEST(LightSceneWord, ReadsBackAndRefusesLightsThatCannotBe) {
  LightScene s;
  ASSERT_TRUE(host::camera::LightSceneParse(host::camera::LightSceneArg({0.125, 1.5, 1.0, 0.75}).c_str(), &s));
  EXPECT_DOUBLE_EQ(s.radiance, 0.125);
  EXPECT_DOUBLE_EQ(s.red, 1.5);
  EXPECT_DOUBLE_EQ(s.green, 1.0);
  EXPECT_DOUBLE_EQ(s.blue, 0.75);
  EXPECT_EQ(s.width, 64u) << "the pattern's size by default";
  EXPECT_EQ(s.height, 48u);
  // A card as large as a configuration's output.
  ASSERT_TRUE(host::camera::LightSceneParse(host::camera::LightSceneArg({0.125, 1, 1, 1, 2112, 1512}).c_str(), &s));
  EXPECT_EQ(s.width, 2112u);
  EXPECT_EQ(s.height, 1512u);
  char const* const bad[] = {
      nullptr,
      "--light-scene=",
      "--light-scene=0.1",
      "--light-scene=0.1,1,1",
      "--light-scene=0.1,1,1,1",
      "--light-scene=0.1,1,1,1,64",
      "--light-scene=0.1,1,1,1,64,48,1",
      "--light-scene=0.1,1,1,1,64,48x",
      "--light-scene=0,1,1,1,64,48",
      "--light-scene=-0.1,1,1,1,64,48",
      "--light-scene=1001,1,1,1,64,48",
      "--light-scene=0.1,0,1,1,64,48",
      "--light-scene=0.1,1,101,1,64,48",
      "--light-scene=0.1,1,1,-1,64,48",
      "--light-scene=nan,1,1,1,64,48",
      "--light-scene=0.1,inf,1,1,64,48",
      "--light-scene=0.1,1,1,1,0,48",
      "--light-scene=0.1,1,1,1,65,48",
      "--light-scene=0.1,1,1,1,64,3177",
      "--light-scene=0.1,1,1,1,4226,48",
      "--light-scene=0.1,1,1,1,-64,48",
      "--light-scenes=0.1,1,1,1,64,48",
  };
  for (char const* w : bad) {
    LightScene t{0.5, 2.0, 3.0, 4.0};
    EXPECT_FALSE(host::camera::LightSceneParse(w, &t)) << (w ? w : "(null)");
    EXPECT_DOUBLE_EQ(t.radiance, 0.5);
    EXPECT_DOUBLE_EQ(t.red, 2.0);
    EXPECT_DOUBLE_EQ(t.green, 3.0);
    EXPECT_DOUBLE_EQ(t.blue, 4.0);
  }
}

}  // namespace
