// The exposure loop through the camera host driver on the newest-generation
// channel controller, board 196's channel 0, and the scene the host can
// light for it.
//
// With the front end's crop and the scaler's crop set by the host over the
// 64 x 48 frame of the tests' stand-in sensor (as a host does before it streams: the statistics'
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
#include <utility>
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
  // The white balance's section (0 without a valid record).
  uint32_t kelvin = 0;
  uint16_t gains[3] = {};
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
  s->kelvin = m.colourTemperature;
  std::memcpy(s->gains, m.whiteBalanceGains, sizeof s->gains);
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

class ExposureLoopHost : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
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
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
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
    // The channel's start runs its exposure and white-balance filters: the
    // loop is started again, or stopped; the white balance stopped when
    // `whiteBalanceOff`.
    ASSERT_EQ(Command(Record(loop ? CISP_CMD_CH_AE_START : CISP_CMD_CH_AE_STOP), 12).Status(), kCIspCmdStatusDone);
    if (whiteBalanceOff) {
      ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_STOP), 12).Status(), kCIspCmdStatusDone);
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
  bool keepMeta = false, whiteBalanceOff = false;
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

// Without the host's crops the statistics cover the whole frame: the tile
// grid is the default one over the whole picture, the exposure filter
// takes every frame's statistics from the first frame on (no "1x0 tiles"
// refusal), meters the bright pattern and moves the exposure towards its
// target as it does with the crops.
TEST_F(ExposureLoopHost, WithoutTheHostsCropsTheTilesCoverTheWholeFrameFromTheFirstFrame) {
  std::vector<Seen> seen;
  Stream(Board196(), false, true, 6, &seen);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(Logged("tiles at 16448")) << "the statistics taken";
  EXPECT_EQ(seen.front().frame, 1u);
  for (Seen const& s : seen) EXPECT_GT(s.brightness, 400) << "frame " << s.frame << ": the pattern is bright";
  EXPECT_LT(seen.back().Integrated(), seen.front().Integrated()) << "the exposure came down towards the target";
}

// Windows set while the exposure loop and the white balance stream, then
// moved: a focus window (0x8401, weighted alone by 0x8403), a white-balance
// window, an exposure window, and all three at once (in thousandths of the
// frame). The statistics' layout grows with the focus window's records and
// the pool the channel's start sized holds it: no frame's statistics are
// dropped, every frame's exposure section carries the metered pattern and,
// from the white balance's first decision on, every frame's white-balance
// section its valid record.
TEST_F(ExposureLoopHost, SettingAndMovingAnyWindowDropsNoFramesStatistics) {
  auto window = [](uint16_t id, uint16_t x, uint16_t y) {
    std::vector<uint8_t> r = Record(id, 24, 0);
    Put<uint32_t>(&r, 12, 0);
    Put<uint16_t>(&r, 16, x), Put<uint16_t>(&r, 18, y), Put<uint16_t>(&r, 20, 400), Put<uint16_t>(&r, 22, 300);
    return r;
  };
  std::vector<uint8_t> weights = Record(0x8403, 28, 0);
  weights[12] = 1;
  constexpr uint16_t kFocus = 0x8401, kWhite = CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_SET,
                     kExposure = CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET;
  struct Case {
    char const* what;
    std::vector<uint16_t> ids;
  } const cases[] = {
      {"a focus window", {kFocus}},
      {"a white-balance window", {kWhite}},
      {"an exposure window", {kExposure}},
      {"all three", {kFocus, kWhite, kExposure}},
  };
  constexpr size_t kSetAt = 3, kMoveAt = 8, kFrames = 14;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    size_t from = 0;
    {
      std::lock_guard lock(mutex);
      from = transcript.size();
    }
    std::vector<Seen> seen;
    Stream(
        Board196(), true, true, kFrames, &seen,
        [&] { ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone); },
        [&](size_t n) {
          if (n != kSetAt && n != kMoveAt) return;
          for (uint16_t id : c.ids) {
            EXPECT_EQ(Status(n == kSetAt ? window(id, 100, 200) : window(id, 500, 600)), kCIspCmdStatusDone)
                << std::hex << id;
            if (id == kFocus && n == kSetAt) { EXPECT_EQ(Status(weights), kCIspCmdStatusDone); }
          }
        });
    if (HasFatalFailure()) return;
    EXPECT_EQ(At("frame dropped", from), std::string::npos) << "a frame's statistics dropped";
    size_t balanced = 0;
    while (balanced < seen.size() && seen[balanced].kelvin == 0) ++balanced;
    EXPECT_LT(balanced, kSetAt) << "the white balance's first record";
    for (size_t k = 0; k < seen.size(); ++k) {
      EXPECT_GT(seen[k].brightness, 1) << "frame " << seen[k].frame << " metered nothing";
      if (k >= balanced) { EXPECT_NE(seen[k].kelvin, 0u) << "frame " << seen[k].frame << " without its white balance"; }
    }
    host.reset();
  }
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
    whiteBalanceOff = !awb;
    metas.clear();
    std::vector<Seen> seen;
    Stream(Board196(), true, false, kFrames, &seen, [&] {
      if (awb) { ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone); }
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
      if ((b < at || b >= at + kAWBSize) && off[b] != on[b]) differing.append(" ").append(std::to_string(b));
    EXPECT_EQ(differing, "") << "frame " << k << ": bytes outside the white balance's section";
  }
}

// --- The lit scene ------------------------------------------------------------------

// Board 196's channel 0 with the IMX343 on bus 0 under the light: with its
// exposure loop stopped, the host's analog gain (1000: code 190, which
// gives back 65536 / 66 = 992) and exposure (10 ms: 3574 lines of 2216
// clocks at 792 MHz in the binned configuration 8, 3572 in its 4-line
// step, with the frame length sent along; the exposure alone would be held
// to half the frame, 2952 lines) reach the chip, and the frames' level is the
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
    constexpr uint32_t kLines = 3572;
    EXPECT_EQ(lines, kLines);
    EXPECT_EQ(gain, 992u);
    auto level = [&](double share) {
      double const v = c.light.radiance * share * kLines * 992 / 256.0;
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
  // brightness is within 4 % (1 / `part`) of the target and stable, with
  // every frame after it so too (0xFFFFFFFF when there is none). Frame
  // numbers, not places in `seen`: a frame whose metadata buffer the host
  // had not lent back yet is not seen.
  static uint32_t Settled(std::vector<Seen> const& seen, size_t from = 0, int32_t part = 25) {
    uint32_t at = 0xFFFFFFFFu;
    for (size_t k = seen.size(); k-- > from;) {
      Seen const& s = seen[k];
      if (s.stable == 0 || std::abs(s.brightness - s.target) > s.target / part) break;
      at = s.frame;
    }
    return at;
  }
  // Each channel of the card under `light` times its gain in `s` against
  // green times its.
  static double Grey(LightScene const& light, Seen const& s, unsigned k) {
    double const share[3] = {light.red, light.green, light.blue};
    return share[k] * s.gains[k] / (share[1] * s.gains[1]);
  }
  // The first place in `seen` from which every frame's gains make the card
  // under `light` grey within 3 % (seen.size() when none).
  static size_t GreyFrom(LightScene const& light, std::vector<Seen> const& seen) {
    size_t first = seen.size();
    for (size_t k = seen.size(); k-- > 0;) {
      if (std::abs(Grey(light, seen[k], 0) - 1) > 0.03 || std::abs(Grey(light, seen[k], 2) - 1) > 0.03) break;
      first = k;
    }
    return first;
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

// Convergence from far off the target and after a large change of light,
// with an exposure, a white-balance and a focus window set: a card whose
// light is 8 times what the first frame's exposure brings to the target,
// one an eighth of it (the metering of the bright one clipped), and from
// the settled grey card a light 8 times as bright and one an eighth as
// bright. From the first frame that meters the light, within 8 frames the
// metered brightness is within 5 % of the target and stays so, and no
// frame on the way passes the target by 5 % or more (the loop approaches
// it from its own side).
TEST_F(ExposureLoopChip, TheLoopReachesTheTargetWithinEightFramesFromEightTimesOffAndAfterAStepOfEight) {
  // The first frame meters the grey card (0.05) at 373 for the target 200.
  constexpr double kGrey = 0.05, kAtTarget = kGrey * 200 / 373;
  auto window = [](uint16_t id) {
    std::vector<uint8_t> r = Record(id, 24, 0);
    Put<uint32_t>(&r, 12, 0);
    Put<uint16_t>(&r, 16, 250), Put<uint16_t>(&r, 18, 250), Put<uint16_t>(&r, 20, 500), Put<uint16_t>(&r, 22, 500);
    return r;
  };
  struct Case {
    char const* what;
    double radiance;
    uint32_t level;  // the light level set after kStepAt frames (0: none)
  } const cases[] = {
      {"a card 8 times too bright", 8 * kAtTarget, 0},
      {"a card 8 times too dark", kAtTarget / 8, 0},
      {"a step to 8 times the light", kGrey, 8 * LightSceneBlock::kUnitLevel},
      {"a step to an eighth of the light", kGrey, LightSceneBlock::kUnitLevel / 8},
  };
  constexpr size_t kStepAt = 8, kFrames = 20;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    Stream(
        Lit({c.radiance, 1.0, 1.0, 1.0}), false, true, c.level ? kFrames : kStepAt + 4, &seen,
        [&] {
          Select();
          for (uint16_t id : {uint16_t{CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET},
                              uint16_t{CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_SET}, uint16_t{0x8401}})
            ASSERT_EQ(Status(window(id)), kCIspCmdStatusDone) << std::hex << id;
        },
        [&](size_t n) {
          if (c.level && n == kStepAt) { EXPECT_TRUE(host->LightLevelSet(c.level)); }
        });
    if (HasFatalFailure()) return;
    NoTimeoutBeforeTheStop();
    // The first frame that meters the light off the target.
    size_t from = 0;
    if (c.level) {
      for (from = kStepAt; from < seen.size(); ++from)
        if (std::abs(seen[from].brightness - seen[from].target) > seen[from].target / 4) break;
      ASSERT_LT(from, seen.size()) << "the step not seen";
    }
    bool const above = seen[from].brightness > seen[from].target;
    uint32_t const at = Settled(seen, from, 20);
    EXPECT_LE(at, seen[from].frame + 8) << "settled at frame " << at << ", the light metered from frame "
                                        << seen[from].frame;
    for (size_t k = from; k < seen.size(); ++k) {
      double const over = (above ? -1 : 1) * (seen[k].brightness - seen[k].target) / double(seen[k].target);
      EXPECT_LT(over, 0.05) << "frame " << seen[k].frame << " meters " << seen[k].brightness;
    }
    host.reset();
  }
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
// as large as the frame, its windows all on it, under a warm, a neutral and
// a cool light: within 15 frames the gains each frame carries make the
// card grey (its red and its blue times their gains within 3 % of its
// green times its gain) and keep it so, and the colour temperature the
// frames carry is the warm light's below the neutral's below the cool's.
TEST_F(ExposureLoopChip, WhiteBalanceMakesEachCardGreyAndOrdersTheLightsByTemperature) {
  struct Case {
    char const* what;
    LightScene light;
  } const cases[] = {
      {"a warm light", {0.05, 0.8, 1.0, 0.3}},
      {"a neutral light", {0.05, 1.0, 1.0, 1.0}},
      {"a cool light", {0.05, 0.4, 1.0, 0.7}},
  };
  constexpr size_t kFrames = 15;
  std::vector<uint32_t> kelvin;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    Stream(Lit(c.light), false, true, kFrames, &seen, [&] {
      Select();
      ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone);
    });
    if (HasFatalFailure()) return;
    auto grey = [&](Seen const& s, unsigned k) { return Grey(c.light, s, k); };
    size_t const first = GreyFrom(c.light, seen);
    Seen const& last = seen.back();
    EXPECT_LT(first, seen.size() - 2) << "red " << grey(last, 0) << ", blue " << grey(last, 2) << " (gains "
                                      << last.gains[0] << " / " << last.gains[1] << " / " << last.gains[2] << ")";
    kelvin.push_back(last.kelvin);
    host.reset();
  }
  ASSERT_EQ(kelvin.size(), std::size(cases));
  EXPECT_LT(kelvin[0], kelvin[1]) << "warm " << kelvin[0] << " K, neutral " << kelvin[1] << " K";
  EXPECT_LT(kelvin[1], kelvin[2]) << "neutral " << kelvin[1] << " K, cool " << kelvin[2] << " K";
}

// The white-balance filter's 2D chroma histogram (scheme 1, 0x8305, set by
// the host before the white balance starts) on the card as large as the
// frame under each light, with what the host reads back of the scheme.
class ChromaHistogramChip : public ExposureLoopChip {
 protected:
  // With `thirty` the host caps the channel at 30 frames a second, as the
  // main job does (configuration 8 runs at 60 uncapped).
  void Scheme1(LightScene light, size_t frames, std::vector<Seen>* seen,
               std::function<void(size_t)> const& each = nullptr, bool thirty = false) {
    Stream(
        Lit(light), false, true, frames, seen,
        [&] {
          Select();
          if (thirty) {
            std::vector<uint8_t> cap = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16);
            Put<uint32_t>(&cap, 12, 0x1E00);
            ASSERT_EQ(Status(cap), kCIspCmdStatusDone);
          }
          std::vector<uint8_t> scheme = Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13);
          scheme[12] = 1;
          ASSERT_EQ(Status(scheme), kCIspCmdStatusDone);
          ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone);
        },
        [&](size_t n) {
          if (n == 10) {
            host::camera::CommandReply const back = Command(Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_GET, 13), 13);
            ASSERT_EQ(back.Status(), kCIspCmdStatusDone);
            ASSERT_GE(back.record.size(), 13u);
            EXPECT_EQ(back.record[12], 1) << "the scheme the frames ran with";
          }
          if (each) each(n);
        });
  }
  // The light's red and blue against its green after `seen[k]`'s gains.
  static std::string Off(LightScene const& light, Seen const& s) {
    return "frame " + std::to_string(s.frame) + ": red " + std::to_string(Grey(light, s, 0)) + ", blue " +
           std::to_string(Grey(light, s, 2)) + " (gains " + std::to_string(s.gains[0]) + " / " +
           std::to_string(s.gains[1]) + " / " + std::to_string(s.gains[2]) + ", " + std::to_string(s.kelvin) + " K)";
  }
};

// A warm, a 4000 K and a cool card: by frame 15 the gains make the card grey
// (its red and its blue times their gains within 3 % of its green times
// its gain) and keep it so past the frame counter's ceiling (frame 18),
// where the white point moves only by the step limit. The sensor's pixels
// carry their noise, so a flat card spreads over the histogram's bins and
// the weighted centroid finds its colour between bin centres. The warm
// light is an indoor one (about 950 lux): at the other cards' 9,600 lux the
// region of plausible white points ends near 3300 K.
TEST_F(ChromaHistogramChip, EachCardIsGreyByFrameFifteenAndStaysSo) {
  struct Case {
    char const* what;
    LightScene light;
  } const cases[] = {
      {"a warm indoor light", {0.005, 0.8, 1.0, 0.3}},
      {"the sensor's white at 4000 K", {0.05, 0.538, 1.0, 0.446}},
      {"a cool light", {0.05, 0.4, 1.0, 0.7}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    Scheme1(c.light, 24, &seen);
    if (HasFatalFailure()) return;
    size_t const first = GreyFrom(c.light, seen);
    ASSERT_LT(first, seen.size()) << Off(c.light, seen.back());
    EXPECT_LE(seen[first].frame, 15u) << Off(c.light, seen[first]);
    host.reset();
  }
}

// A change of the light's colour while the chroma histogram streams at 30
// frames a second, from the warm indoor light to a cool one once the white
// point is settled (past frame 18): from the next frames on the colour
// temperature the frames carry rises frame by frame, never back, and the
// gains reach grey within 3 % and stay. The white point moves at most the
// step limit a frame (an eighth of a bin at 30 frames a second), and the
// two lights lie about 6.3 bins apart: about 50 frames.
TEST_F(ChromaHistogramChip, AWarmToCoolChangeOfLightIsFollowedToGrey) {
  LightScene const warm{0.005, 0.8, 1.0, 0.3}, cool{0.005, 0.4, 1.0, 0.7};
  constexpr size_t kChangeAt = 20, kFrames = kChangeAt + 70, kWithin = 60;
  std::vector<Seen> seen;
  Scheme1(
      warm, kFrames, &seen,
      [&](size_t n) {
        if (n == kChangeAt) { EXPECT_TRUE(host->LightColourSet(cool.red / cool.green, cool.blue / cool.green)); }
      },
      true);
  if (HasFatalFailure()) return;
  std::vector<Seen> const before(seen.begin(), seen.begin() + kChangeAt), after(seen.begin() + kChangeAt, seen.end());
  EXPECT_LT(GreyFrom(warm, before), before.size()) << "the warm light balanced before the change: "
                                                   << Off(warm, before.back());
  for (size_t k = 1; k < after.size(); ++k)
    EXPECT_GE(after[k].kelvin, after[k - 1].kelvin) << "the temperature went back at " << Off(cool, after[k]);
  size_t const first = GreyFrom(cool, after);
  ASSERT_LT(first, after.size()) << Off(cool, after.back());
  EXPECT_LE(after[first].frame, before.back().frame + kWithin) << Off(cool, after[first]);
}

// Manual colour temperatures while the white balance is held (the host's
// suspend, then each temperature): each gives its own gains, the warmer the temperature the larger the blue gain against
// the red, and 4000 K the gains of the sensor's white at 4000 K (the
// filter's first gains) within 2 %.
TEST_F(ExposureLoopChip, ManualColourTemperaturesGiveTheirOwnGains) {
  struct Step {
    uint32_t kelvin;
    size_t at;  // the frame the host sends it after
  } const steps[] = {{3000, 2}, {4000, 5}, {6500, 8}};
  uint32_t gains[3][3] = {};
  std::vector<Seen> seen;
  Stream(
      Lit({0.05, 1.0, 1.0, 1.0}), false, true, 11, &seen,
      [&] {
        Select();
        ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone);
      },
      [&](size_t n) {
        if (n == 1) {
          EXPECT_EQ(Status(Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND)), kCIspCmdStatusDone);
        }
        for (size_t k = 0; k < std::size(steps); ++k) {
          if (n == steps[k].at) {
            std::vector<uint8_t> r = Record(CISP_CMD_CH_AWB_CCT_MANUAL, 20, 0);
            Put<uint32_t>(&r, 12, steps[k].kelvin);
            Put<uint32_t>(&r, 16, k + 1);
            EXPECT_EQ(Status(r), kCIspCmdStatusDone);
          }
          if (n == steps[k].at + 2) {
            host::camera::CommandReply const g = Command(Record(CISP_CMD_VELMOR_CH_AWB_PRE_CCM_GAIN_GET, 24), 24);
            ASSERT_EQ(g.Status(), kCIspCmdStatusDone);
            for (unsigned c = 0; c < 3; ++c) gains[k][c] = host::camera::Get<uint32_t>(g.record, 12 + 4 * c);
          }
        }
      });
  if (HasFatalFailure()) return;
  double blueOverRed[3];
  for (size_t k = 0; k < std::size(steps); ++k) {
    SCOPED_TRACE(steps[k].kelvin);
    EXPECT_EQ(gains[k][1], 4096u);
    ASSERT_GT(gains[k][0], 0u);
    blueOverRed[k] = static_cast<double>(gains[k][2]) / gains[k][0];
  }
  EXPECT_GT(blueOverRed[0], blueOverRed[1]) << "3000 K against 4000 K";
  EXPECT_GT(blueOverRed[1], blueOverRed[2]) << "4000 K against 6500 K";
  EXPECT_NEAR(gains[1][0], 7611, 0.02 * 7611);
  EXPECT_NEAR(gains[1][2], 9183, 0.02 * 9183);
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

// The light's colour the host writes: its red and blue shares against its
// green (4096 the green's), the placed light's before any write, read
// back; a share under 0.01 or past 100 times the green's is refused and
// leaves that share as it was.
TEST_F(ExposureLoopChip, TheLightsColourReadsBackAndRefusesSharesThatCannotBe) {
  ASSERT_TRUE(Boot(Lit({0.05, 0.8, 1.0, 0.3}))) << error;
  auto shares = [&] {
    return std::pair{host->LightSceneModel(LightSceneBlock::kRedShare), host->LightSceneModel(LightSceneBlock::kBlueShare)};
  };
  EXPECT_EQ(shares(), (std::pair{3277u, 1229u})) << "the placed light's";
  EXPECT_TRUE(host->LightColourSet(0.4, 0.7));
  EXPECT_EQ(shares(), (std::pair{1638u, 2867u}));
  EXPECT_TRUE(host->LightColourSet(0.01, 100));
  EXPECT_EQ(shares(), (std::pair{41u, 409600u})) << "the widest shares";
  struct Bad {
    double red, blue;
    std::pair<uint32_t, uint32_t> left;  // what the block reads after it
  } const bad[] = {
      // The red refused: the blue is not written.
      {0.005, 1.0, {41, 409600}},
      {0.0, 1.0, {41, 409600}},
      {-1.0, 1.0, {41, 409600}},
      {std::nan(""), 1.0, {41, 409600}},
      // The red written, the blue refused.
      {1.0, 101.0, {4096, 409600}},
      {1.0, 1e300, {4096, 409600}},
  };
  for (Bad const& b : bad) {
    EXPECT_FALSE(host->LightColourSet(b.red, b.blue)) << b.red << " / " << b.blue;
    EXPECT_EQ(shares(), b.left) << b.red << " / " << b.blue;
  }
}

// Without a chip on bus 0 whose registers hold an exposure (the tests'
// stand-in sensor writes none) the card integrates nothing: black.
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
  EXPECT_EQ(s.stripes, 0u) << "a plain card by default";
  // A card with dark stripes every second band of 16 columns.
  ASSERT_TRUE(host::camera::LightSceneParse(host::camera::LightSceneArg({0.125, 1, 1, 1, 64, 48, 16}).c_str(), &s));
  EXPECT_EQ(s.stripes, 16u);
  std::string const plain = host::camera::LightSceneArg({0.125, 1, 1, 1, 64, 48});
  EXPECT_EQ(plain.substr(plain.size() - 6), ",64,48") << "a plain card's word names no stripes";
  char const* const bad[] = {
      nullptr,
      "--light-scene=",
      "--light-scene=0.1",
      "--light-scene=0.1,1,1",
      "--light-scene=0.1,1,1,1",
      "--light-scene=0.1,1,1,1,64",
      "--light-scene=0.1,1,1,1,64,48,1",
      "--light-scene=0.1,1,1,1,64,48,0",
      "--light-scene=0.1,1,1,1,64,48,66",
      "--light-scene=0.1,1,1,1,64,48,",
      "--light-scene=0.1,1,1,1,64,48,16x",
      "--light-scene=0.1,1,1,1,64,48,16,2",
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
