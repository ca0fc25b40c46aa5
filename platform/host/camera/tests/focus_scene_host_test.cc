// Channel 0's scene seen through its lens, through the camera host driver
// on the newest-generation channel controller: board 196's channel 0
// streams its raw frames back to the host, each the pattern blurred by
// the distance between the focus actuator's lens (the AD5844's plant) and
// the height at which the host put the scene in focus. With the scene at
// the lens's height the frames are the pattern itself; a scene away from
// it, above or below, blurs them by the radius that distance gives, and
// the further away the less sharp they are; when the host's focus servo
// moves the lens, the frames follow it. The image's words for a scene that
// cannot be are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/defocus.h"
#include "camera_devices/pattern_sensor.h"
#include "focus_records.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/motion_hub_block.h"
#include "host/camera/pattern.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "isp/front_end.h"

namespace {

using host::camera::CameraOptions;
using host::camera::FocusScene;
using host::camera::FocusSceneBlock;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::AFWeights;
using host::camera::testing::AFWindow;
using host::camera::testing::FocusNow;
using host::camera::testing::FramePools;
using host::camera::testing::PoolConfig;

constexpr camdev::PatternGeometry kPattern = host::camera::kCameraPattern;
// The raw pool (index 3): one 16-bit plane, 1280 bytes a line (the pattern
// fills the first 128 bytes of its first 48 lines).
constexpr uint16_t kRawIndex = 3;
constexpr uint32_t kRawStride = 1280, kRawSize = kRawStride * 480, kMetaSize = 0x5000;
// Metadata buffers with the statistics section (section 11, as large as the
// largest statistics, 11,691,784 bytes) behind the default sections: room
// for the whole layout (11,708,744 bytes).
constexpr uint32_t kStatsMetaSize = 12u << 20;
// Where the lens rests while nothing drives it: 1023 codes of 0.4 um
// below the neutral height. It is also where the lens goes while the
// capture's own stream runs and the host moves nothing: the frames reach
// the focus filter, whose result each frame (position 0: the host started
// no focus) the capture applies, the lowest code.
constexpr double kRestUm = -409.2;
// The lens swings from its neutral height to rest when the actuator starts
// (a 70 Hz resonator of Q 15): settled well within this many frames.
constexpr size_t kSettled = 30;
// The bars' window for the focus energies: the upper half below the rows
// the frame number's pixels reach through the largest box used here.
constexpr uint32_t kBarsStart = 0 | 8u << 16, kBarsEnd = 64 | 24u << 16;

uint64_t BarsEnergy(std::vector<uint16_t> const& pixels) {
  isp::FrontEndFrame f;
  f.width = kPattern.width;
  f.height = kPattern.height;
  f.pixels = pixels;
  return isp::AfWindowSums(f, kBarsStart, kBarsEnd).horizontal;
}

class FocusSceneHost : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 protected:
  // Focus window 0 over the bars (0x8401, in thousandths of the frame),
  // weighted alone (0x8403).
  void WindowZero() {
    EXPECT_EQ(Status(AFWindow(0, 0, 200, 1000, 300)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(AFWeights(1)), kCIspCmdStatusDone);
  }
  struct {
    uint64_t frames = 0;
    int radius = 0;
    int32_t lensNm = 0;
  } streamed;
  // Boots board 196 with `scene` (none when null), starts channel 0 (with
  // `servo`, its focus servo holding the lens in closed loop by distance at
  // 100 mm) and takes `frames` raw images back; the last is in `last`. The
  // image runs on the host's clock: its time (the frames, the lens's
  // swing) moves only while the host waits for it, so a command `each`
  // sends reaches the filters at the same frame however slow the host is.
  // `beforeStart` runs once the buffers are lent, before channel 0 starts.
  void Stream(FocusScene const* scene, size_t frames, std::vector<uint16_t>* last, bool servo = false,
              std::function<void(size_t)> const& each = nullptr, uint32_t metaSize = kMetaSize,
              std::vector<uint32_t> const& bootArgs = {},
              std::function<void(uint8_t*)> const& meta = nullptr, bool discover = false,
              std::function<void()> const& beforeStart = nullptr) {
    CameraOptions o;
    o.boardId = 0xC4;
    o.bootArgs = bootArgs;
    o.hostClock = true;
    if (discover) o.discoverySensors.push_back({0, 0, 0x0405});
    if (scene) {
      o.focusScenePresent = true;
      o.focusScene = *scene;
    }
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    for (std::vector<uint8_t> const& sized : FramePools(metaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(PoolConfig(kRawIndex, kRawSize, kRawStride), 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, metaSize, &address, &error)) << error;
      ASSERT_TRUE(host->Lend(kRawIndex, 0x700 + k, kRawSize, &address, &error)) << error;
    }
    if (beforeStart) {
      beforeStart();
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    if (servo) {
      for (auto const& [id, v] : {std::pair<uint16_t, int32_t>{CISP_CMD_CH_APS_RUN_MODE_SET, 3},
                                  {CISP_CMD_CH_APS_DISTANCE_SET, 25600}}) {
        std::vector<uint8_t> r = Record(id, 16);
        host::camera::Put<int32_t>(&r, 12, v);
        ASSERT_EQ(Status(r), kCIspCmdStatusDone) << std::hex << id;
      }
    }
    size_t raws = 0;
    for (size_t delivery = 0; delivery < 8 * frames && raws < frames; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == kRawIndex) {
          uint8_t const* bytes = host->Memory(b.address, kRawSize);
          ASSERT_NE(bytes, nullptr);
          last->assign(size_t{kPattern.width} * kPattern.height, 0);
          for (uint32_t y = 0; y < kPattern.height; ++y)
            std::memcpy(&(*last)[size_t{y} * kPattern.width], bytes + size_t{y} * kRawStride, kPattern.width * 2);
          ++raws;
          if (each) each(raws);
        } else if (b.pool == 0 && meta) {
          uint8_t* bytes = host->Memory(b.address, metaSize);
          ASSERT_NE(bytes, nullptr);
          meta(bytes);
        }
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(raws, frames);
    // What the scene's block saw of the stream, before the stop parks the
    // lens (the lens controller drives it down to rest and into standby).
    streamed.frames = host->FocusSceneModel(FocusSceneBlock::kFrames);
    streamed.radius = static_cast<int>(host->FocusSceneModel(FocusSceneBlock::kRadius));
    streamed.lensNm = static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kLensNm));
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
};

// The scene at the height of the lens the host does not move (at rest),
// above it and below it, nearer and further: each raw frame is the pattern
// blurred by the radius of the lens's distance from focus, as the scene's
// block reports it, and its bars' focus energy is the blurred pattern's;
// the sharpest is the one in focus.
TEST_F(FocusSceneHost, TheRawFramesAreAsSharpAsTheLensIsNearTheScenesFocus) {
  struct Case {
    char const* what;
    FocusScene scene;
    int radius;
  } const cases[] = {
      {"in focus at the lens", {kRestUm, 8.0}, 0},
      {"44 um above the lens", {kRestUm + 44.0, 8.0}, 5},
      {"44 um below the lens", {kRestUm - 44.0, 8.0}, 5},
      {"20 um above the lens", {kRestUm + 20.0, 8.0}, 2},
  };
  std::vector<uint16_t> sharp(size_t{kPattern.width} * kPattern.height);
  camdev::RenderPattern(kPattern, 0, sharp.data(), sharp.size());
  uint64_t const inFocus = BarsEnergy(sharp);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> last;
    Stream(&c.scene, kSettled, &last);
    if (HasFatalFailure()) return;
    EXPECT_GE(streamed.frames, kSettled);
    EXPECT_EQ(streamed.radius, c.radius);
    // The lens within a tenth of a code of its rest while the stream ran.
    EXPECT_NEAR(streamed.lensNm / 1000.0, kRestUm, 0.04);
    std::vector<uint16_t> want = sharp;
    camdev::BoxDefocus(want, kPattern.width, kPattern.height, c.radius);
    EXPECT_EQ(BarsEnergy(last), BarsEnergy(want));
    EXPECT_EQ(camdev::CheckPattern(kPattern, last.data(), last.size()).ok, c.radius == 0);
    if (c.radius) {
      EXPECT_LT(BarsEnergy(last), inFocus);
    }
    host.reset();
  }
}

// The lens the host's servo moves on the real controller: held for 100 mm
// (the module's 75.0 um, drive -25: 10 um below the plant's neutral
// height), the frames are sharp with the scene in focus there and blurred
// by the whole distance with the scene at the resting height the lens left.
TEST_F(FocusSceneHost, TheFramesFollowTheLensTheServoMoves) {
  constexpr double kHeldUm = -10.0;
  struct Case {
    char const* what;
    FocusScene scene;
    int radius;
  } const cases[] = {
      {"in focus where the servo holds the lens", {kHeldUm, 8.0}, 0},
      {"in focus where the lens rested", {kRestUm, 8.0}, 49},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> last;
    Stream(&c.scene, kSettled, &last, true);
    if (HasFatalFailure()) return;
    EXPECT_NEAR(streamed.lensNm / 1000.0, kHeldUm, 0.04);
    EXPECT_EQ(streamed.radius, c.radius);
    EXPECT_EQ(camdev::CheckPattern(kPattern, last.data(), last.size()).ok, c.radius == 0);
    host.reset();
  }
}

// Board 196's focus window set through the host while channel 0 streams
// (window 0 by 0x8401, its weight by 0x8403) keeps every frame's
// statistics: the window's records lie in the reserve after the base
// statistics, so the layout keeps the size it had at the start and still
// fits the filter's pool. A host that lends its metadata buffers with the
// statistics section (boot argument 1) sees the same total before and after
// the window, with window 0's records from the frame after it; without the
// section no frame is dropped either.
TEST_F(FocusSceneHost, AFocusWindowSetWhileStreamingKeepsTheFramesStatistics) {
  struct Case {
    char const* what;
    std::vector<uint32_t> bootArgs;
    uint32_t metaSize;
    bool section;  // the metadata carries the statistics section
  } const cases[] = {
      {"metadata with the statistics section", {0, 1}, kStatsMetaSize, true},
      {"metadata without it", {}, kMetaSize, false},
  };
  constexpr size_t kWindowAt = 5, kFrames = 24;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    size_t from = 0;
    {
      std::lock_guard lock(mutex);
      from = transcript.size();
    }
    struct Seen {
      size_t frame;
      uint32_t total, afWindow0;
    };
    std::vector<Seen> seen;
    size_t raws = 0;
    std::vector<uint16_t> last;
    FocusScene const scene{kRestUm, 8.0};
    Stream(
        &scene, kFrames, &last, false,
        [&](size_t n) {
          raws = n;
          if (n != kWindowAt) return;
          WindowZero();
        },
        c.metaSize, c.bootArgs,
        [&](uint8_t* meta) {
          // The statistics area's offset (section 11), then the header the
          // filter copied there: its total size and AF window 0's size;
          // cleared before the buffer goes back, so that no frame shows an
          // earlier one's.
          uint32_t at = 0;
          std::memcpy(&at, meta + 0x40, 4);
          Seen s{raws, 0, 0};
          if (at && uint64_t{at} + 0x84 <= c.metaSize) {
            std::memcpy(&s.total, meta + at, 4);
            std::memcpy(&s.afWindow0, meta + at + 0x44, 4);
            std::memset(meta + at, 0, 0x84);
          }
          seen.push_back(s);
        });
    if (HasFatalFailure()) return;
    // The host lends every buffer back before the image's clock moves on:
    // no frame is dropped, with or without the section.
    EXPECT_EQ(At("frame dropped: statistics memory", from), std::string::npos);
    // With the section every frame carries its statistics, the layout's
    // total the same throughout, window 0's records from the frame after
    // the window on.
    uint32_t before = 0;
    for (Seen const& s : seen) {
      EXPECT_EQ(s.total != 0, c.section) << "frame " << s.frame;
      if (!before) before = s.total;
      EXPECT_EQ(s.total, before) << "frame " << s.frame;
      if (s.frame > kWindowAt) { EXPECT_EQ(s.afWindow0 != 0, c.section) << "frame " << s.frame; }
    }
    host.reset();
  }
}

// The one-shot focus scan through the host on board 196: window 0 set by
// 0x8401 and weighted by 0x8403 while channel 0 streams, then
// CISP_CMD_CH_AF_ONE_SHOT. The focus filter, fed the window's statistics,
// drives the lens away from its rest through the scan and brings it back
// to where the frames are sharpest: with the scene in focus at a position
// the scan visits, the lens settles there and the frames are the pattern.
// The frames' host metadata carry the filter's shared focus record
// (section 3, header byte 0x20): after the scan its history holds the
// plan's positions 0, 32, ..., 224, 255 in the order visited, up to the
// end or two samples past the coarse best (each below 56/64 of it), then
// the fine pass's from that best (a sharp height between the plan's
// positions ends in the scene's sharp zone, +-8 um, wherever it lies from
// one end of the lens's travel to the other, within 40 frames of the
// request: the chip's ringing control leaves the lens still by the time
// each sample is taken), its best position is where the lens settled, and
// window 0's rectangle is there in thousandths of the raw frame (the
// windows the host left unset are empty). The record ends where section 4
// begins: the host's bytes there stay as it lent them.
TEST_F(FocusSceneHost, TheOneShotScanThroughTheHostSettlesTheLensWhereTheSceneIsSharp) {
  struct Case {
    double aboveRestUm;  // the scene's sharp height (3.2 um a position from the rest)
    double nearUm;       // how near the lens ends to it
    size_t frames;       // frames from the request until the lens stays in the sharp zone
  } const cases[] = {
      // On the plan's positions 96 and 32: the lens ends there.
      {306.8, 1.0, 25},
      {102.0, 1.0, 19},
      // Between the plan's positions: the fine pass finds them, starting on
      // the coarse pass's best sample, stepping toward its better
      // neighbour, walking on past an end where its best sample lies there
      // and widening while its best is not clearly above the blurred
      // scene's far samples (250 um: 70 scores 89,383 against the coarse
      // best's 82,683; 358 um: 96 and 128 score alike, 102 and 90 lie in
      // the flat tail), ending once its best sample lies between two lower
      // ones. The peak at the plan's first position (20 um) ends no coarse
      // pass early; 700 um lies past its last but one.
      {20.0, 8.0, 34},
      {60.0, 8.0, 22},
      {120.0, 8.0, 19},
      {200.0, 8.0, 22},
      {250.0, 8.0, 28},
      {340.0, 8.0, 28},
      {358.0, 8.0, 37},
      {500.0, 8.0, 31},
      {700.0, 8.0, 34},
  };
  constexpr size_t kWindowAt = 5, kScanAt = 8, kFrames = 90;
  constexpr double kSharpUm = 8.0;  // the scene's sharp zone, either side
  // The shared record's fields read here, and the section's size.
  constexpr uint32_t kBest = 10, kHistoryCount = 436, kHistoryPos = 440, kRects = 3524, kSection = 3652;
  constexpr uint8_t kLent = 0xA5;  // what the host leaves at the start of section 4
  for (Case const& c : cases) {
    SCOPED_TRACE("in focus " + std::to_string(c.aboveRestUm) + " um above the rest");
    double const inFocusUm = kRestUm + c.aboveRestUm;
    auto const best = static_cast<uint16_t>(std::lround(c.aboveRestUm / 3.2));
    std::vector<uint16_t> last;
    FocusScene const scene{inFocusUm, 8.0};
    double farthest = 0;
    size_t lastOff = 0;           // the last frame whose lens lies outside the sharp zone
    std::vector<uint8_t> shared;  // the last frame's record
    size_t overwritten = 0;       // frames whose section 4 did not start as lent
    Stream(
        &scene, kFrames, &last, false,
        [&](size_t n) {
          if (n == kWindowAt) {
            WindowZero();
          }
          if (n == kScanAt) {
            EXPECT_EQ(Status(Record(CISP_CMD_CH_AF_ONE_SHOT)), kCIspCmdStatusDone);
          }
          double const lensUm = static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kLensNm)) / 1000.0;
          if (n > kScanAt) farthest = std::max(farthest, lensUm - kRestUm);
          if (std::abs(lensUm - inFocusUm) > kSharpUm) lastOff = n;
        },
        kStatsMetaSize, {0, 1},
        [&](uint8_t* meta) {
          uint32_t at = 0, next = 0;
          std::memcpy(&at, meta + 0x20, 4);
          std::memcpy(&next, meta + 0x24, 4);
          ASSERT_NE(at, 0u);
          ASSERT_EQ(next, at + kSection) << "section 4 follows the focus record's";
          shared.assign(meta + at, meta + at + kSection);
          if (std::any_of(meta + next, meta + next + 300, [&](uint8_t b) { return b != kLent && b != 0; })) ++overwritten;
          std::memset(meta + next, kLent, 300);
        });
    if (HasFatalFailure()) return;
    // Where the stream left the lens (the stop then parks it).
    double const lensUm = streamed.lensNm / 1000.0;
    EXPECT_GT(farthest, c.aboveRestUm) << "the scan passes the sharp position";
    EXPECT_NEAR(lensUm, inFocusUm, c.nearUm);
    EXPECT_LE(lastOff + 1, kScanAt + c.frames) << "frames from the request to the lens held in the sharp zone";
    EXPECT_EQ(streamed.radius, 0);
    EXPECT_TRUE(camdev::CheckPattern(kPattern, last.data(), last.size()).ok);

    ASSERT_EQ(shared.size(), kSection);
    auto u16 = [&](size_t a) { return static_cast<uint16_t>(shared[a] | shared[a + 1] << 8); };
    uint32_t count = 0;
    std::memcpy(&count, &shared[kHistoryCount], 4);
    std::vector<uint16_t> visited;
    for (uint32_t i = 0; i < std::min(count, 32u); ++i) visited.push_back(u16(kHistoryPos + 2 * i));
    // The plan's coarse pass, up to its end or two samples past its best
    // (both below 56/64 of it), then the fine pass from its best sample.
    std::vector<uint16_t> const plan{0, 32, 64, 96, 128, 160, 192, 224, 255};
    size_t coarse = 0;
    while (coarse < visited.size() && coarse < plan.size() && visited[coarse] == plan[coarse]) ++coarse;
    ASSERT_GT(visited.size(), coarse);
    EXPECT_TRUE(coarse == plan.size() || (coarse >= 3 && plan[coarse - 3] + 48 >= best))
        << coarse << " coarse samples";
    for (size_t i = coarse; i < visited.size(); ++i) EXPECT_NEAR(visited[i], best, 48) << i;
    EXPECT_NEAR(u16(kBest), best, 2);
    // Window 0 as the image's processing windows map the statistics' window
    // to the raw frame: not empty, inside the frame.
    int16_t rect[4];
    std::memcpy(rect, &shared[kRects], 8);
    EXPECT_GE(rect[0], 0);
    EXPECT_GE(rect[1], 0);
    EXPECT_GT(rect[2], 0);
    EXPECT_GT(rect[3], 0);
    EXPECT_LE(rect[0] + rect[2], 1000);
    EXPECT_LE(rect[1] + rect[3], 1000);
    for (int w = 1; w < 16; ++w)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(u16(kRects + 8 * w + 2 * k), 0) << "window " << w;
    EXPECT_EQ(overwritten, 0u) << "the focus record wrote into section 4";
    host.reset();
  }
}

// A one-shot scan the host asks with no window of its own set and weighted
// runs on the channel's default focus window (window 0 over 50 to 950
// thousandths of the frame), and weights sent before their window (window
// 1 weighted alone, then set over the bars while channel 0 streams) take
// the window when it comes: either way the lens settles where the scene is
// sharp and the frames are the pattern.
TEST_F(FocusSceneHost, TheOneShotRunsOnTheDefaultWindowOrOnAWindowSetAfterItsWeights) {
  struct Case {
    char const* what;
    bool weightsFirst;  // else no host window
  } const cases[] = {
      {"no host window: the default", false},
      {"the weights before the window", true},
  };
  constexpr size_t kWindowAt = 5, kScanAt = 8, kFrames = 90;
  constexpr double kInFocusUm = kRestUm + 306.8;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> last;
    FocusScene const scene{kInFocusUm, 8.0};
    Stream(&scene, kFrames, &last, false, [&](size_t n) {
      if (c.weightsFirst && n == kWindowAt) {
        std::vector<uint8_t> weights = AFWeights(0);
        weights[13] = 1;
        EXPECT_EQ(Status(weights), kCIspCmdStatusDone);
        EXPECT_EQ(Status(AFWindow(1, 0, 200, 1000, 300)), kCIspCmdStatusDone);
      }
      if (n == kScanAt) { EXPECT_EQ(Status(Record(CISP_CMD_CH_AF_ONE_SHOT)), kCIspCmdStatusDone); }
    });
    if (HasFatalFailure()) return;
    EXPECT_NEAR(streamed.lensNm / 1000.0, kInFocusUm, 1.0);
    EXPECT_EQ(streamed.radius, 0);
    EXPECT_TRUE(camdev::CheckPattern(kPattern, last.data(), last.size()).ok);
    host.reset();
  }
}

// The focus position the host sets comes back in the frames: while
// channel 0 streams on board 196, CISP_CMD_CH_FOCUS_POSITION_SET (+12 the
// position, +16 the request) reaches the channel's focus filter, which
// moves the lens there (3.2 um a position above the rest) once it has its
// window's statistics (window 0 set first and the statistics section on,
// as above). The capture moves it through the lens controller, which
// writes the focus section's lens fields last: the frames' host metadata
// echo the position there (section 3: +26 and +3390) with the
// lens-moving byte (+424) down once it settled. Before the command every
// frame shows the lens where the focus filter left it (position 0). A
// record cut short is refused and moves nothing.
TEST_F(FocusSceneHost, TheFocusPositionTheHostSetsComesBackInTheFramesFocusSection) {
  constexpr size_t kWindowAt = 5, kSetAt = 10, kFrames = 60;
  constexpr uint16_t kPosition = 96;
  struct Echo {
    uint16_t first, second;
    uint8_t moving;
  };
  std::vector<Echo> echoes;
  std::vector<uint16_t> last;
  size_t setAt = 0;
  double lensUm = 0;
  FocusScene const scene{kRestUm + 306.8, 8.0};
  Stream(
      &scene, kFrames, &last, false,
      [&](size_t n) {
        if (n == kWindowAt) WindowZero();
        if (n == kSetAt) {
          std::vector<uint8_t> r = Record(CISP_CMD_CH_FOCUS_POSITION_SET, 20);
          r[12] = kPosition;
          Put<uint32_t>(&r, 16, 7);
          std::vector<uint8_t> const cut(r.begin(), r.end() - 1);
          EXPECT_NE(Status(cut), kCIspCmdStatusDone);
          EXPECT_EQ(Status(r), kCIspCmdStatusDone);
          setAt = echoes.size();
        }
        if (n == kFrames) lensUm = static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kLensNm)) / 1000.0;
      },
      kStatsMetaSize, {0, 1},
      [&](uint8_t* meta) {
        uint32_t at = 0;
        std::memcpy(&at, meta + 0x20, 4);
        ASSERT_NE(at, 0u);
        Echo e{};
        std::memcpy(&e.first, meta + at + 26, 2);
        std::memcpy(&e.second, meta + at + 3390, 2);
        e.moving = meta[at + 424];
        echoes.push_back(e);
      });
  if (HasFatalFailure()) return;
  ASSERT_GT(setAt, 0u);
  ASSERT_GT(echoes.size(), setAt + 10);
  for (size_t k = 0; k < setAt; ++k) {
    EXPECT_EQ(echoes[k].first, 0u) << k;
    EXPECT_EQ(echoes[k].second, 0u) << k;
  }
  Echo const& end = echoes.back();
  EXPECT_EQ(end.first, kPosition);
  EXPECT_EQ(end.second, kPosition);
  EXPECT_EQ(end.moving, 0u);
  EXPECT_NEAR(lensUm, kRestUm + kPosition * 3.2, 1.0);
}

// Window 0's rectangle in the shared focus record (+3524, thousandths of
// the raw frame) follows the window the host set by 0x8401; a window the
// controller refuses (past the frame's right edge, empty, or for a window
// past the table's 16) changes nothing: the record shows the rectangle of
// the window set before it, as a stream that had only that window.
TEST_F(FocusSceneHost, ARefusedFocusWindowLeavesTheSharedRecordsRectangleAsItWas) {
  struct Window {
    uint32_t index;
    uint16_t x, y, w, h;
  };
  struct Case {
    char const* what;
    std::vector<Window> refused;  // sent after window 0 and refused
  } const cases[] = {
      {"window 0 alone", {}},
      {"then window 0 past the right edge, then empty", {{0, 800, 100, 400, 400}, {0, 100, 100, 0, 400}}},
      {"then window 16, then window 0 below the frame", {{16, 100, 100, 400, 400}, {0, 100, 900, 400, 200}}},
  };
  constexpr Window kSet{0, 100, 100, 400, 400};
  constexpr size_t kWindowAt = 4, kFrames = 10;
  constexpr uint32_t kRects = 3524, kSection = 3652;
  std::vector<int16_t> reference;  // the first case's rectangle
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> last;
    FocusScene const scene{kRestUm, 8.0};
    std::vector<uint8_t> shared;
    Stream(
        &scene, kFrames, &last, false,
        [&](size_t n) {
          if (n != kWindowAt) return;
          EXPECT_EQ(Status(AFWindow(kSet.index, kSet.x, kSet.y, kSet.w, kSet.h)), kCIspCmdStatusDone);
          for (Window const& w : c.refused)
            EXPECT_NE(Status(AFWindow(w.index, w.x, w.y, w.w, w.h)), kCIspCmdStatusDone) << w.index << " " << w.x;
          EXPECT_EQ(Status(AFWeights(1)), kCIspCmdStatusDone);
        },
        kStatsMetaSize, {0, 1},
        [&](uint8_t* meta) {
          uint32_t at = 0;
          std::memcpy(&at, meta + 0x20, 4);
          ASSERT_NE(at, 0u);
          shared.assign(meta + at, meta + at + kSection);
        });
    if (HasFatalFailure()) return;
    ASSERT_EQ(shared.size(), kSection);
    std::vector<int16_t> rect(4);
    std::memcpy(rect.data(), &shared[kRects], 8);
    EXPECT_GT(rect[2], 0);
    EXPECT_GT(rect[3], 0);
    EXPECT_LE(rect[0] + rect[2], 1000);
    EXPECT_LE(rect[1] + rect[3], 1000);
    if (reference.empty())
      reference = rect;
    else
      EXPECT_EQ(rect, reference);
    host.reset();
  }
}

// Focus now through the host on board 196, as the one-shot scan above:
// window 0 set by 0x8401 and weighted by 0x8403 while channel 0 streams
// (or no window of the host's: the channel's default, window 0 over 50 to
// 950 thousandths of the frame), the focus filter's focus-now hints
// switched on (0x040F), then CISP_CMD_VELMOR_CH_AF_FOCUS_NOW (0x8415)
// asking a refocus (+13) in continuous mode 1 (+24) without phase
// detection. The record reaches the channel's focus filter, which scans
// from the lens's rest through the scene's sharp position and holds the
// lens there, wherever the scene is sharp: from the request the lens is in
// the scene's sharp zone (+-8 um) within the frames each case gives and
// stays there; at the last frame the scene is in focus and the frames are
// the pattern. (The channel's stop then takes the lens back to rest.)
TEST_F(FocusSceneHost, FocusNowThroughTheHostSettlesTheLensWhereTheSceneIsSharp) {
  struct Case {
    bool window;         // else the channel's default window
    double aboveRestUm;  // the scene's sharp height (3.2 um a position from the rest)
    size_t frames;       // frames from the request until the lens stays in the sharp zone
  } const cases[] = {
      // The image on the host's clock: the counts are the same in every
      // run, loaded or not, and each case is bounded at its own.
      {true, 306.8, 38}, {false, 306.8, 39}, {true, 20.0, 20},  {true, 60.0, 23},  {true, 120.0, 29},
      {true, 200.0, 26}, {true, 250.0, 32},  {true, 358.0, 35}, {true, 500.0, 38},
      // More than 40: the refocus's plan has 13 positions from 13 to 255
      // (the basic statistics' range) and its coarse pass ends only after
      // two falling samples, so a peak at 219 takes all 13 (three frames
      // each) before the fine pass: 41 frames at the least, 50 here.
      {true, 700.0, 50},
  };
  constexpr size_t kWindowAt = 5, kFocusAt = 8, kFrames = 90;
  constexpr double kSharpUm = 8.0;  // the scene's sharp zone, either side
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.window ? "window 0 over the bars" : "no host window") + ", in focus " +
                 std::to_string(c.aboveRestUm) + " um above the rest");
    double const inFocusUm = kRestUm + c.aboveRestUm;
    std::vector<uint16_t> last;
    FocusScene const scene{inFocusUm, 8.0};
    double farthest = 0, lastUm = 0;
    size_t lastOff = 0;  // the last frame whose lens lies outside the sharp zone
    uint64_t lastRadius = 1;
    std::vector<uint8_t> const now = FocusNow(1, 1);
    Stream(
        &scene, kFrames, &last, false,
        [&](size_t n) {
          if (n == kWindowAt && c.window) {
            WindowZero();
          }
          if (n == kFocusAt) {
            std::vector<uint8_t> hint = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, 0);
            hint[12] = 1;
            EXPECT_EQ(Status(hint), kCIspCmdStatusDone);
            // A record cut short and one for a channel past the last are
            // refused and start nothing.
            std::vector<uint8_t> const cut(now.begin(), now.end() - 1);
            EXPECT_EQ(Status(cut), kCIspCmdStatusFailed);
            std::vector<uint8_t> past = now;
            Put<uint32_t>(&past, 8, 4);
            EXPECT_NE(Status(past), kCIspCmdStatusDone);
            EXPECT_EQ(Status(now), kCIspCmdStatusDone);
          }
          double const lensUm = static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kLensNm)) / 1000.0;
          if (n > kFocusAt) farthest = std::max(farthest, lensUm - kRestUm);
          if (std::abs(lensUm - inFocusUm) > kSharpUm) lastOff = n;
          if (n == kFrames) lastUm = lensUm, lastRadius = host->FocusSceneModel(FocusSceneBlock::kRadius);
        },
        kStatsMetaSize, {0, 1});
    if (HasFatalFailure()) return;
    EXPECT_GT(farthest, inFocusUm - kRestUm) << "the scan passes the sharp position";
    // The refocus's search is the one the channel plans for it (not the
    // one-shot's plan): its fine pass ends in the scene's sharp zone.
    EXPECT_NEAR(lastUm, inFocusUm, kSharpUm) << "at the last frame";
    EXPECT_LE(lastOff + 1, kFocusAt + c.frames) << "frames from the request to the lens held in the sharp zone";
    EXPECT_EQ(static_cast<int>(lastRadius), 0);
    EXPECT_TRUE(camdev::CheckPattern(kPattern, last.data(), last.size()).ok);
    host.reset();
  }
}

// A bracket with its focus preparation through the host while channel 0's
// focus runs on the frames: the bracket's focus time-out (0x0242, u32
// microseconds at +16; a record cut short refused) and a bracket of two
// biases (0x0222, the exposure loop on). The controller asks the focus filter to focus and
// suspend for the bracket and waits for it: the filter answers once a
// frame shows the lens in place, so the bracket's answer comes only after
// the scene has seen a frame more (the image on the host's clock: frames
// pass only while the host waits).
TEST_F(FocusSceneHost, ABracketsAnswerWaitsForAFrameThatSettlesItsFocus) {
  constexpr size_t kWindowAt = 5, kBracketAt = 12, kFrames = 20;
  std::vector<uint16_t> last;
  FocusScene const scene{kRestUm + 306.8, 8.0};
  uint64_t framesBefore = 0, framesAfter = 0;
  Stream(
      &scene, kFrames, &last, false,
      [&](size_t n) {
        if (n == kWindowAt) {
          WindowZero();
          EXPECT_EQ(Status(Record(CISP_CMD_CH_AE_START)), kCIspCmdStatusDone);
        }
        if (n != kBracketAt) return;
        std::vector<uint8_t> timeout = Record(0x0242, 20, 0);
        Put<uint32_t>(&timeout, 16, 200000);
        std::vector<uint8_t> const cut(timeout.begin(), timeout.end() - 1);
        EXPECT_NE(Status(cut), kCIspCmdStatusDone);
        EXPECT_EQ(Status(timeout), kCIspCmdStatusDone);
        std::vector<uint8_t> bracket = Record(0x0222, 292, 0);
        Put<uint16_t>(&bracket, 12, 2);
        Put<uint32_t>(&bracket, 232, 1000000);
        Put<uint16_t>(&bracket, 236, 0xFFFF);
        framesBefore = host->FocusSceneModel(FocusSceneBlock::kFrames);
        EXPECT_EQ(Status(bracket), kCIspCmdStatusDone);
        framesAfter = host->FocusSceneModel(FocusSceneBlock::kFrames);
      },
      kStatsMetaSize, {0, 1});
  if (HasFatalFailure()) return;
  ASSERT_GT(framesBefore, 0u);
  EXPECT_GT(framesAfter, framesBefore) << "the bracket answered before a frame settled its focus";
}

// Continuous focus in mode 2 (peak tracking) through the host on board
// 196: window 0 as above and CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE
// (0x840F: on, mode 2) while channel 0 streams, the firmware's focus-now
// hints on, then focus now (0x8415) asking a refocus in continuous mode 2.
// The refocus runs peak tracking, never a scan (the shared focus record's
// tracking and scanning words, +426 and +22), from the lens's rest up to
// the scene's sharp position. The host then moves the scene (its in-focus
// height, written into the scene's block) and asks again: the lens
// follows. Tracking ends within a few positions (3.2 um each) of the peak;
// five bound it (the image on the host's clock, each request reaches the
// filter at the same frame in every run; with the lens still at each
// sample the second refocus ends 4.25 positions short).
TEST_F(FocusSceneHost, ContinuousTrackingThroughTheHostFollowsTheSceneTheHostMoves) {
  constexpr size_t kWindowAt = 5, kFocusAt = 8, kMoveAt = 50, kFrames = 100;
  constexpr double kNearUm = 5 * 3.2;
  double const firstUm = kRestUm + 150.0, secondUm = kRestUm + 250.0;
  std::vector<uint16_t> last;
  FocusScene const scene{firstUm, 8.0};
  auto now = [](uint32_t id) { return FocusNow(2, id); };
  double beforeMoveUm = 0, lastUm = 0;
  size_t tracking = 0, scanning = 0;
  Stream(
      &scene, kFrames, &last, false,
      [&](size_t n) {
        if (n == kWindowAt) {
          WindowZero();
          std::vector<uint8_t> caf = Record(CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, 0);
          caf[12] = 1, caf[13] = 2;
          // Cut short, or for a channel past the last: refused.
          std::vector<uint8_t> const cut(caf.begin(), caf.end() - 1);
          EXPECT_EQ(Status(cut), kCIspCmdStatusFailed);
          std::vector<uint8_t> past = caf;
          Put<uint32_t>(&past, 8, 4);
          EXPECT_NE(Status(past), kCIspCmdStatusDone);
          EXPECT_EQ(Status(caf), kCIspCmdStatusDone);
        }
        if (n == kFocusAt) {
          std::vector<uint8_t> hint = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, 0);
          hint[12] = 1;
          EXPECT_EQ(Status(hint), kCIspCmdStatusDone);
          EXPECT_EQ(Status(now(1)), kCIspCmdStatusDone);
        }
        double const lensUm = static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kLensNm)) / 1000.0;
        if (n == kMoveAt) {
          beforeMoveUm = lensUm;
          // A height the scene cannot take is refused and moves nothing.
          EXPECT_FALSE(host->FocusSceneMove(600.0));
          EXPECT_FALSE(host->FocusSceneMove(std::nan("")));
          EXPECT_TRUE(host->FocusSceneMove(secondUm));
          EXPECT_EQ(static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kInFocusNm)),
                    static_cast<int32_t>(std::lround(secondUm * 1000.0)));
          EXPECT_EQ(Status(now(2)), kCIspCmdStatusDone);
        }
        if (n == kFrames) lastUm = lensUm;
      },
      kStatsMetaSize, {0, 1},
      [&](uint8_t* meta) {
        uint32_t at = 0;
        std::memcpy(&at, meta + 0x20, 4);
        ASSERT_NE(at, 0u);
        tracking += meta[at + 426] != 0;
        scanning += meta[at + 22] != 0;
      });
  if (HasFatalFailure()) return;
  EXPECT_GT(tracking, 0u);
  EXPECT_EQ(scanning, 0u);
  EXPECT_NEAR(beforeMoveUm, firstUm, kNearUm) << "the first refocus";
  EXPECT_NEAR(lastUm, secondUm, kNearUm) << "after the scene moved";
}

// Panning during peak tracking through the host: continuous focus in mode
// 2 as above, the first refocus settles the lens at the scene's sharp
// height, which becomes the tracking's reference. The image's discovery
// finds channel 0's module (the IMX405 with its focus actuator), whose
// lens the host calibrates with the lens service's own default values
// (the lens position the panning detector weighs the turn with), and the
// sensor hub's samples reach the image (its rings announced, samples
// without end). The host then moves the scene away, starts the hub turning about
// its X axis and asks a refocus: tracking sets off towards the new sharp
// height, the focus filter sees the camera pan (ten frames turning one
// way) and the lens goes back to the reference, where it stays while the
// hub turns, however far the scene has gone. Held still again, the next
// refocus reaches the scene.
TEST_F(FocusSceneHost, PanningDuringTrackingThroughTheHostReturnsTheLensToTheReference) {
  using host::camera::MotionHubBlock;
  constexpr size_t kWindowAt = 5, kFocusAt = 8, kPanAt = 45, kHoldAt = 80, kAgainAt = 81, kFrames = 115;
  // Tracking with the module's steps (13 and 25 positions) on the small
  // window's scores ends within ten positions of the sharp height.
  constexpr double kNearUm = 10 * 3.2;
  constexpr int32_t kTurn = 50000;  // microradians a second
  double const firstUm = kRestUm + 150.0, secondUm = kRestUm + 250.0;
  std::vector<uint16_t> last;
  FocusScene const scene{firstUm, 8.0};
  auto now = [](uint32_t id) { return FocusNow(2, id); };
  // The lens service's default calibration, as the host's record (16.16
  // coefficients and gravity factor; ids of 0 match the module found).
  std::vector<uint8_t> calibration = Record(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 52, 0);
  double const coefficients[5] = {48, 2742.1, 0.9846, 2750.2, 0.7917};
  for (unsigned k = 0; k < 5; ++k)
    Put<int32_t>(&calibration, 28 + 4 * k, static_cast<int32_t>(std::lround(coefficients[k] * 65536)));
  Put<uint32_t>(&calibration, 48, static_cast<uint32_t>(std::lround(36.67 * 65536)));
  double referenceUm = 0, farthestFromReference = 0, heldUm = 0, lastUm = 0;
  Stream(
      &scene, kFrames, &last, false,
      [&](size_t n) {
        double const lensUm = static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kLensNm)) / 1000.0;
        if (n == kWindowAt) {
          // The module's frame (4224 pixels wide) holds the pattern in its
          // top left corner: window 0 over the bars there.
          EXPECT_EQ(Status(AFWindow(0, 0, 3, 15, 5)), kCIspCmdStatusDone);
          EXPECT_EQ(Status(AFWeights(1)), kCIspCmdStatusDone);
          std::vector<uint8_t> caf = Record(CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, 0);
          caf[12] = 1, caf[13] = 2;
          EXPECT_EQ(Status(caf), kCIspCmdStatusDone);
        }
        if (n == kFocusAt) {
          std::vector<uint8_t> hint = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, 0);
          hint[12] = 1;
          EXPECT_EQ(Status(hint), kCIspCmdStatusDone);
          EXPECT_EQ(Status(now(1)), kCIspCmdStatusDone);
        }
        if (n == kPanAt) {
          referenceUm = lensUm;
          EXPECT_TRUE(host->FocusSceneMove(secondUm));
          EXPECT_TRUE(host->MotionHubSet(MotionHubBlock::kRotation, static_cast<uint32_t>(kTurn)));
          EXPECT_EQ(Status(now(2)), kCIspCmdStatusDone);
        }
        if (n > kPanAt && n <= kHoldAt)
          farthestFromReference = std::max(farthestFromReference, std::fabs(lensUm - referenceUm));
        if (n == kHoldAt) {
          heldUm = lensUm;
          EXPECT_GT(static_cast<int32_t>(host->MotionHub(MotionHubBlock::kAngle)), 0) << "the hub turned";
          EXPECT_TRUE(host->MotionHubSet(MotionHubBlock::kRotation, 0));
        }
        if (n == kAgainAt) {
          EXPECT_EQ(Status(now(3)), kCIspCmdStatusDone);
        }
        if (n == kFrames) lastUm = lensUm;
      },
      kStatsMetaSize, {0, 1}, nullptr, true,
      [&] {
        ASSERT_EQ(Command(calibration, 52).Status(), kCIspCmdStatusDone);
        ASSERT_TRUE(host->MotionHubRings(&error)) << error;
        for (uint32_t e = 0; e < 3; ++e) ASSERT_EQ(Status(host->MotionEndpointRecord(e)), kCIspCmdStatusDone) << e;
        ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kSamples, 0xFFFFFFFFu));
      });
  if (HasFatalFailure()) return;
  EXPECT_NEAR(referenceUm, firstUm, kNearUm) << "the first refocus";
  EXPECT_GT(farthestFromReference, 10 * 3.2) << "tracking set off towards the moved scene";
  EXPECT_NEAR(heldUm, referenceUm, 1.0) << "back at the reference while the camera pans";
  EXPECT_NEAR(lastUm, secondUm, kNearUm) << "held still, the next refocus reaches the scene";
}


// Continuous focus through the host with the firmware's focus hints
// (0x040F on) on board 196, window 0 over the bars, on the host's clock.
// Switched on (0x840F, mode 1) over a still, blurred scene nothing
// focused, the channel scans by itself and the lens ends where the scene
// is sharp (+-8 um); a focus-now asking a refocus (0x8415, which switches
// continuous focus on itself) does the same. After the focus, continuous
// focus switched off and on again over the still, sharp scene scans
// nothing. The capture's frames carry the refocus decision (a camera alone
// decides for itself) and the hint's band gate on frames whose lens is
// still, so the hint learns the sharp scene's bands. Held still, the
// channel does not scan again (no frame of the shared focus record shows a
// scan or tracking for `kQuiet` frames before the move). When the host
// then moves the scene, the hint finds the scores out of band and the
// channel scans by itself, the host asking nothing: the lens ends at the
// new sharp height. A scene that does not move is never scanned again.
// With no window of the host's, continuous focus and the focus-now run on
// the channel's default window (window 0 over 50 to 950 thousandths).
TEST_F(FocusSceneHost, ContinuousFocusThroughTheHostRefocusesByItselfWhenTheSceneMoves) {
  struct Case {
    double firstUm, secondUm;  // the scene's sharp heights above the rest, before and after the move
    bool window;               // else no window of the host's: the channel's default
    bool focusNow;             // the first focus by a focus-now (then off and on again), else by switching on
  } const cases[] = {
      {250.0, 100.0, true, false},
      {250.0, 100.0, true, true},
      {0.0, 0.0, true, true},
      {250.0, 100.0, false, false},
  };
  constexpr size_t kWindowAt = 5, kFocusAt = 8, kOffAt = 60, kOnAt = 65, kMoveAt = 90, kQuiet = 20, kFrames = 170;
  auto caf = [&](uint8_t on) {
    std::vector<uint8_t> r = Record(CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, 0);
    r[12] = on, r[13] = 1;
    return r;
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstUm) + " then " + std::to_string(c.secondUm) + " um above the rest" +
                 (c.window ? "" : ", no host window") + (c.focusNow ? ", focus-now" : ", switched on"));
    FocusScene const scene{kRestUm + c.firstUm, 8.0};
    std::vector<uint16_t> last;
    double beforeMoveUm = 0, lastUm = 0;
    size_t frame = 0, scanStart = 0, quietBusy = 0, busyAfterMove = 0;
    Stream(
        &scene, kFrames, &last, false,
        [&](size_t n) {
          frame = n;
          if (n == kWindowAt) {
            if (c.window) WindowZero();
            std::vector<uint8_t> hint = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, 0);
            hint[12] = 1;
            EXPECT_EQ(Status(hint), kCIspCmdStatusDone);
            // Cut short: refused, nothing switched on.
            std::vector<uint8_t> const on = caf(1);
            EXPECT_EQ(Status(std::vector<uint8_t>(on.begin(), on.end() - 1)), kCIspCmdStatusFailed);
            if (!c.focusNow) { EXPECT_EQ(Status(on), kCIspCmdStatusDone); }
          }
          if (n == kFocusAt && c.focusNow) {
            EXPECT_EQ(Status(FocusNow(1, 1)), kCIspCmdStatusDone);
          }
          if (c.focusNow && (n == kOffAt || n == kOnAt)) { EXPECT_EQ(Status(caf(n == kOnAt)), kCIspCmdStatusDone); }
          double const lensUm = static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kLensNm)) / 1000.0;
          if (n == kMoveAt) {
            beforeMoveUm = lensUm;
            EXPECT_TRUE(host->FocusSceneMove(kRestUm + c.secondUm));
          }
          if (n == kFrames) lastUm = lensUm;
        },
        kStatsMetaSize, {0, 1},
        [&](uint8_t* meta) {
          uint32_t at = 0;
          std::memcpy(&at, meta + 0x20, 4);
          ASSERT_NE(at, 0u);
          bool const busy = meta[at + 22] != 0 || meta[at + 426] != 0;
          if (busy && !scanStart) scanStart = frame;
          if (busy && frame + kQuiet >= kMoveAt && frame < kMoveAt) ++quietBusy;
          if (busy && frame > kMoveAt) ++busyAfterMove;
        });
    if (HasFatalFailure()) return;
    size_t const askedAt = c.focusNow ? kFocusAt : kWindowAt;
    EXPECT_GE(scanStart, askedAt) << "the first scan";
    EXPECT_LT(scanStart, askedAt + 4);
    EXPECT_NEAR(beforeMoveUm, kRestUm + c.firstUm, 8.0) << "the first scan";
    EXPECT_EQ(quietBusy, 0u) << "frames with a scan while the scene is still";
    EXPECT_EQ(busyAfterMove != 0, c.secondUm != c.firstUm) << "a refocus once the scene moved";
    EXPECT_NEAR(lastUm, kRestUm + c.secondUm, 8.0) << "after the scene moved";
    host.reset();
  }
}

// The contrast-focus debug record through the host (section 45 of the
// frames' host metadata, header byte 0xC8, switched on by the capture's
// property 0x0502 while channel 0 streams). The record's scan history
// needs the channel's focus history buffers, which the graph allocates
// only for a module with a focus actuator: the image's discovery finds the
// IMX405 on channel 0 here. After the one-shot scan the record holds the
// history's count and the positions visited, 0, 32, ..., 224, 255, and the
// focus hint's fields: its out-of-band frame limit (5) and the search plan
// it set up (13 positions from 0 to 255).
TEST_F(FocusSceneHost, TheContrastFocusDebugRecordThroughTheHostCarriesTheScanAndTheHint) {
  constexpr size_t kSectionAt = 2, kWindowAt = 5, kScanAt = 8, kFrames = 45;
  constexpr uint32_t kCbafSection = 45;
  // The record's fields read here.
  constexpr uint32_t kCount = 0, kPositions = 4, kOutOfBandLimit = 860, kPlanCount = 884, kPlanMin = 888,
                     kPlanMax = 892;
  FocusScene const scene{kRestUm + 102.0, 8.0};
  std::vector<uint16_t> last;
  std::vector<uint8_t> debug;  // the last frame's record (its first kept bytes)
  size_t withRecord = 0;
  Stream(
      &scene, kFrames, &last, false,
      [&](size_t n) {
        if (n == kSectionAt) {
          EXPECT_EQ(WriteProperty(0x0502, kCbafSection), kCIspCmdStatusDone);
          uint16_t status = 0;
          EXPECT_EQ(ReadProperty(0x0502, &status), 1u) << "the section is on";
          EXPECT_EQ(status, kCIspCmdStatusDone);
        }
        if (n == kWindowAt) {
          WindowZero();
        }
        if (n == kScanAt) {
          EXPECT_EQ(Status(Record(CISP_CMD_CH_AF_ONE_SHOT)), kCIspCmdStatusDone);
        }
      },
      kStatsMetaSize, {0, 1},
      [&](uint8_t* meta) {
        uint32_t at = 0;
        std::memcpy(&at, meta + 0xC8, 4);
        if (!at) return;  // a frame laid out before the property
        ASSERT_LE(uint64_t{at} + 129236, kStatsMetaSize);
        ++withRecord;
        debug.assign(meta + at, meta + at + 1024);
      },
      true);
  if (HasFatalFailure()) return;
  ASSERT_GT(withRecord, 0u);
  auto u16 = [&](size_t a) { return static_cast<uint16_t>(debug[a] | debug[a + 1] << 8); };
  auto u32 = [&](size_t a) { return uint32_t{u16(a)} | uint32_t{u16(a + 2)} << 16; };
  uint32_t const count = u32(kCount);
  std::vector<uint16_t> visited;
  // The plan's coarse pass (a fine pass follows it).
  ASSERT_GE(count, 9u);
  for (uint32_t i = 0; i < 9; ++i) visited.push_back(u16(kPositions + 2 * i));
  EXPECT_EQ(visited, (std::vector<uint16_t>{0, 32, 64, 96, 128, 160, 192, 224, 255}));
  EXPECT_EQ(u32(kOutOfBandLimit), 5u);
  EXPECT_EQ(u32(kPlanCount), 13u);
  EXPECT_EQ(u32(kPlanMin), 0u);
  EXPECT_EQ(u32(kPlanMax), 255u);
}

// Without a scene the frames are the pattern, and the block saw nothing.
// Board 196's pair (group 0: channels 0 and 1) with a focus actuator on
// each camera: channel 0's on bus 0 behind the scene, channel 1's on bus 3
// (the board's focus bus for channel 1), its lens a plant like channel 0's
// and its frames the plain pattern. Both stream; each gets window 0 and its
// weight, the firmware's focus-now hints on; then focus now (0x8415) on
// channel 0, for the group (bit 31 of the channel word) or for channel 0
// alone, with the pair's behaviour (0x841A) default or independent. Each
// lens the request reaches leaves its rest for the scan; channel 0's
// settles where its scene is sharp.
class FocusPairHost : public FocusSceneHost {
 protected:
  struct Run {
    // Each lens's largest height above its rest after the request (channel
    // 1's from frame kSwungAt).
    double farthest[2] = {};
    double lastUm[2] = {};
    uint64_t radius = 1;
  };
  // Streams both channels, the request at channel 0's raw frame kFocusAt.
  // The image runs on the host's clock, as in Stream: its frames and the
  // lenses' swings move only while the host waits, so no frame is lost
  // while the host is slow to lend a buffer back, the window, the hints
  // and the request reach the filters at the frames the host counts, and
  // the lenses are read at those frames, however loaded the host is.
  void StreamPair(FocusScene const& scene, uint32_t behaviour, bool group, Run* run) {
    constexpr size_t kWindowAt = 5, kFocusAt = 8, kSwungAt = 20, kFrames = 90;
    CameraOptions o;
    o.boardId = 0xC4;
    o.bootArgs = {0, 1};
    o.hostClock = true;
    o.focusScenePresent = true;
    o.focusScene = scene;
    o.focusPlant.present = true;
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    for (uint16_t c = 0; c < 2; ++c) {
      for (std::vector<uint8_t> sized : FramePools(kStatsMetaSize)) {
        Put<uint16_t>(&sized, 8, c);
        ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone) << "channel " << c;
      }
      for (uint32_t k = 0; k < 2; ++k) {
        uint32_t address = 0;
        ASSERT_TRUE(host->Lend(31 * c, 0x600 + 0x20 * c + k, kStatsMetaSize, &address, &error)) << error;
      }
    }
    ASSERT_EQ(Command(PoolConfig(kRawIndex, kRawSize, kRawStride), 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(kRawIndex, 0x700 + k, kRawSize, &address, &error)) << error;
    }
    for (uint16_t c = 0; c < 2; ++c)
      ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, c), 12).Status(), kCIspCmdStatusDone) << "channel " << c;
    auto lens = [&](unsigned c) {
      uint32_t const word = c == 0 ? FocusSceneBlock::kLensNm : FocusSceneBlock::kPlantLensNm;
      return static_cast<int32_t>(host->FocusSceneModel(word)) / 1000.0;
    };
    size_t raws = 0;
    for (size_t delivery = 0; delivery < 16 * kFrames && raws < kFrames; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (host::camera::ReturnedBuffer const& b : back) {
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
        if (b.pool != kRawIndex) continue;
        ++raws;
        // Every frame of channel 0's scene comes back to the host: the
        // host's commands land at the scene's frame it counts.
        if (raws <= kFocusAt) {
          EXPECT_EQ(host->FocusSceneModel(FocusSceneBlock::kFrames), raws) << "channel 0's scene frame";
        }
        if (raws == kWindowAt) {
          for (uint16_t c = 0; c < 2; ++c) {
            std::vector<uint8_t> window = AFWindow(0, 0, 200, 1000, 300), weights = AFWeights(1);
            Put<uint16_t>(&window, 8, c);
            Put<uint16_t>(&weights, 8, c);
            EXPECT_EQ(Status(window), kCIspCmdStatusDone) << "channel " << c;
            EXPECT_EQ(Status(weights), kCIspCmdStatusDone) << "channel " << c;
            std::vector<uint8_t> hint = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, c);
            hint[12] = 1;
            EXPECT_EQ(Status(hint), kCIspCmdStatusDone) << "channel " << c;
          }
          std::vector<uint8_t> pair = Record(0x841A, 16, 0);
          Put<uint32_t>(&pair, 12, behaviour);
          EXPECT_EQ(Status(pair), kCIspCmdStatusDone);
        }
        if (raws == kFocusAt) {
          std::vector<uint8_t> now = FocusNow(1, 1);
          if (group) Put<uint32_t>(&now, 8, 0x80000000u);
          EXPECT_EQ(Status(now), kCIspCmdStatusDone);
        }
        if (raws > kFocusAt) {
          run->farthest[0] = std::max(run->farthest[0], lens(0) - kRestUm);
          // Channel 1's lens swings to its rest when its actuator starts
          // (after channel 0's): looked at once the swing has died away.
          if (raws > kSwungAt) run->farthest[1] = std::max(run->farthest[1], lens(1) - kRestUm);
        }
        if (raws == kFrames) {
          run->lastUm[0] = lens(0), run->lastUm[1] = lens(1);
          run->radius = host->FocusSceneModel(FocusSceneBlock::kRadius);
        }
      }
    }
    ASSERT_EQ(raws, kFrames);
    for (uint16_t c = 0; c < 2; ++c)
      ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, c), 12).Status(), kCIspCmdStatusDone) << "channel " << c;
    ASSERT_TRUE(ChannelStopped(0));
    ASSERT_TRUE(ChannelStopped(1));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }

  // Streams the pair with the request for the group or for channel 0 alone
  // (`group`) and checks where each lens went.
  void ScanAndCheck(bool group) {
    double const inFocusUm = kRestUm + 306.8;
    Run run;
    StreamPair({inFocusUm, 8.0}, 1, group, &run);
    if (HasFatalFailure()) return;
    EXPECT_GT(run.farthest[0], inFocusUm - kRestUm) << "channel 0's scan passes the sharp position";
    EXPECT_LE(static_cast<int>(run.radius), 5) << "channel 0's lens near the sharp position";
    if (group) {
      EXPECT_GT(run.farthest[1], 300.0) << "channel 1's lens scans";
    } else {
      EXPECT_LT(run.farthest[1], 1.0) << "channel 1's lens stays";
      EXPECT_NEAR(run.lastUm[1], kRestUm, 0.1);
    }
  }
};

// The group's request reaches both cameras: both lenses scan, channel 0's
// past its sharp position and back near it. With both cameras streaming,
// channel 0's scan settles a few positions past the sharp one (the radius
// at the end is a few pixels, against 38 at rest). Channel 0's request
// alone scans only channel 0's lens: the pair's copy of it in the focus
// filter runs nothing on channel 1, whose continuous focus the request
// never enabled. One test each: each streams 90 frames of both channels
// on the host's clock.
TEST_F(FocusPairHost, AGroupFocusNowScansBothCamerasOfThePair) { ScanAndCheck(true); }

TEST_F(FocusPairHost, ChannelZerosFocusNowAloneScansOnlyItsLens) { ScanAndCheck(false); }

// The second focus plant's word reads back; words for one that cannot be
// are refused.
TEST(FocusPlantWord, ReadsBackAndRefusesPlantsThatCannotBe) {
  uint32_t bus = 0, channel = 0;
  ASSERT_TRUE(host::camera::FocusPlantParse(host::camera::FocusPlantArg(3, 1).c_str(), 4, &bus, &channel));
  EXPECT_EQ(bus, 3u);
  EXPECT_EQ(channel, 1u);
  char const* const bad[] = {
      nullptr,           "--focus-plant=",    "--focus-plant=3",   "--focus-plant=3,",  "--focus-plant=3,1,1",
      "--focus-plant=0,1", "--focus-plant=4,1", "--focus-plant=3,0", "--focus-plant=3,4", "--focus-plant=3,1x",
      "--focus-plants=3,1",
  };
  for (char const* w : bad) {
    uint32_t b = 7, c = 7;
    EXPECT_FALSE(host::camera::FocusPlantParse(w, 4, &b, &c)) << (w ? w : "(null)");
    EXPECT_EQ(b, 7u);
    EXPECT_EQ(c, 7u);
  }
}

TEST_F(FocusSceneHost, WithoutASceneTheRawFramesAreThePattern) {
  std::vector<uint16_t> last;
  Stream(nullptr, 3, &last);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(camdev::CheckPattern(kPattern, last.data(), last.size()).ok);
  EXPECT_EQ(host->FocusSceneModel(FocusSceneBlock::kFrames), 0u);
}

// The image's word: what the host writes reads back; words for a scene
// that cannot be are refused and leave the scene as it was.
TEST(FocusSceneWord, ReadsBackAndRefusesScenesThatCannotBe) {
  FocusScene s;
  ASSERT_TRUE(host::camera::FocusSceneParse(host::camera::FocusSceneArg({-365.2, 8.0}).c_str(), &s));
  EXPECT_DOUBLE_EQ(s.inFocusUm, -365.2);
  EXPECT_DOUBLE_EQ(s.spreadUm, 8.0);
  char const* const bad[] = {
      nullptr,
      "--focus-scene=",
      "--focus-scene=10",
      "--focus-scene=10,",
      "--focus-scene=10,4,1",
      "--focus-scene=10,4x",
      "--focus-scene=600,4",
      "--focus-scene=-500.5,4",
      "--focus-scene=10,0",
      "--focus-scene=10,-4",
      "--focus-scene=10,1001",
      "--focus-scene=nan,4",
      "--focus-scene=10,nan",
      "--focus-scenery=10,4",
  };
  for (char const* w : bad) {
    FocusScene t{1.0, 2.0};
    EXPECT_FALSE(host::camera::FocusSceneParse(w, &t)) << (w ? w : "(null)");
    EXPECT_DOUBLE_EQ(t.inFocusUm, 1.0);
    EXPECT_DOUBLE_EQ(t.spreadUm, 2.0);
  }
}

}  // namespace
