// Board 196's channel 0 with the IMX343 its capture finds on camera bus 0,
// its configuration 8, before a scene sharp at one lens height, through
// the camera host driver on the host's clock: the focus loops as a camera
// user drives them (focus window 0 over the pattern's bars, a one-shot,
// peak tracking, continuous focus), each frame's shared focus record
// (section 3, header byte 0x20) read beside the lens the scene saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "focus_records.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"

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

// Room for the default sections and the largest statistics behind them.
constexpr uint32_t kMetaSize = 0x5000;
// The lens rests 1023 codes of 0.4 um below its neutral height.
constexpr double kRestUm = -409.2;
// The shared focus record's fields read here.
constexpr uint32_t kScore = 0, kPosition = 8, kBest = 10, kScanning = 22, kLens = 26, kTracking = 426;
// The lens controller's focus driver's open-loop position (+3390, u16),
// beside its position (+26).
constexpr uint32_t kOpenLoopLens = 3390;

// What one frame shows the host.
struct Seen {
  size_t n = 0;        // the frame's count from the channel's start
  double lensUm = 0;   // the lens's height above its rest the scene saw
  uint64_t score = 0;
  uint16_t position = 0, best = 0, lens = 0, openLoopLens = 0;
  bool scanning = false, tracking = false;
};

class ModuleFocusLoop : public host::camera::testing::ImageTest {
 protected:
  void Stream(double sharpUm, size_t frames, std::function<void(size_t)> const& at, std::vector<Seen>* seen) {
    CameraOptions o = host::camera::testing::Discovering(0xC4, 0, 0x0343);
    o.discoverySensors[0].interface = 0;  // its frames the pattern at its output size
    o.hostClock = true;
    o.focusScenePresent = true;
    o.focusScene = FocusScene{kRestUm + sharpUm, 8.0};
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    ASSERT_EQ(Command(host::camera::testing::PoolConfig(0, kMetaSize, 0), 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, kMetaSize, &address, &error)) << error;
    }
    for (std::vector<uint8_t> const& r : host::camera::testing::ChipConfigRecords(0))
      ASSERT_EQ(Status(r), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    for (size_t delivery = 0; delivery < 8 * frames && seen->size() < frames; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == 0) {
          uint8_t const* bytes = host->Memory(b.address, kMetaSize);
          ASSERT_NE(bytes, nullptr);
          uint32_t s = 0;
          std::memcpy(&s, bytes + 0x20, 4);
          if (s && uint64_t{s} + 3652 <= kMetaSize) {
            Seen f;
            f.n = seen->size() + 1;
            f.lensUm = static_cast<int32_t>(host->FocusSceneModel(FocusSceneBlock::kLensNm)) / 1000.0 - kRestUm;
            std::memcpy(&f.score, bytes + s + kScore, 8);
            std::memcpy(&f.position, bytes + s + kPosition, 2);
            std::memcpy(&f.best, bytes + s + kBest, 2);
            std::memcpy(&f.lens, bytes + s + kLens, 2);
            std::memcpy(&f.openLoopLens, bytes + s + kOpenLoopLens, 2);
            f.scanning = bytes[s + kScanning] != 0;
            f.tracking = bytes[s + kTracking] != 0;
            seen->push_back(f);
            if (at) at(f.n);
          }
        }
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(seen->size(), frames);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
  // Focus window 0 over the pattern's bars (0x8401), weighted alone (0x8403).
  void WindowZero() {
    EXPECT_EQ(Status(AFWindow(0, 0, 200, 1000, 300)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(AFWeights(1)), kCIspCmdStatusDone);
  }
};

// A one-shot scan (the plan's coarse pass, then its fine pass about the
// coarse best) through the host: on every frame, during the scan and
// after it, the shared record's lens position (+8) is the lens
// controller's position of the frame (+26, the actuator's as the capture
// read it), and once the lens holds still it is where the scene saw the
// lens (3.2 um a position above the rest). The focus driver's open-loop
// position comes with it: the lens's on every frame (the actuator senses
// its height: no open-loop report).
TEST_F(ModuleFocusLoop, TheRecordsLensPositionIsTheActuatorsOnEveryFrame) {
  constexpr size_t kWindowAt = 5, kScanAt = 8, kFrames = 50;
  std::vector<Seen> seen;
  Stream(306.8, kFrames, [&](size_t n) {
    if (n == kWindowAt) WindowZero();
    if (n == kScanAt) {
      EXPECT_EQ(Status(Record(CISP_CMD_CH_AF_ONE_SHOT)), kCIspCmdStatusDone);
    }
  }, &seen);
  if (HasFatalFailure()) return;
  size_t scanned = 0;
  for (Seen const& f : seen) {
    EXPECT_EQ(f.position, f.lens) << "frame " << f.n;
    EXPECT_EQ(f.openLoopLens, f.lens) << "frame " << f.n;
    scanned += f.scanning;
  }
  EXPECT_GT(scanned, 9u) << "the scan ran";
  Seen const& last = seen.back();
  EXPECT_FALSE(last.scanning);
  EXPECT_EQ(last.position, last.best) << "the lens at the scan's result";
  EXPECT_NEAR(last.position * 3.2, last.lensUm, 1.6);
  EXPECT_NEAR(last.lensUm, 306.8, 8.0) << "in the scene's sharp zone";
}

// Peak tracking (continuous focus in mode 2, 0x840F, the firmware's
// focus-now hints on by 0x040F) started by a focus-now asking a refocus in
// mode 2 (0x8415); the host then moves the scene and asks again. Each
// tracking follows the scene up from where the lens is, passes its peak
// and ends on the best position it measured: in the scene's sharp zone
// (+-8 um), the first before the move, the second within 40 frames of
// it, on the best score the tracking measured. A focus-now a byte short
// is refused and starts nothing.
TEST_F(ModuleFocusLoop, TrackingFollowsTheMovedSceneAndEndsOnTheBestPositionItMeasured) {
  constexpr size_t kWindowAt = 5, kFocusAt = 8, kMoveAt = 50, kWithin = 40, kFrames = 110;
  constexpr double kFirstUm = 150.0, kSecondUm = 250.0, kZoneUm = 8.0;
  std::vector<Seen> seen;
  Stream(kFirstUm, kFrames, [&](size_t n) {
    if (n == kWindowAt) {
      WindowZero();
      std::vector<uint8_t> caf = Record(CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, 0);
      caf[12] = 1, caf[13] = 2;
      EXPECT_EQ(Status(caf), kCIspCmdStatusDone);
      std::vector<uint8_t> hint = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, 0);
      hint[12] = 1;
      EXPECT_EQ(Status(hint), kCIspCmdStatusDone);
      std::vector<uint8_t> const now = FocusNow(2, 1);
      EXPECT_EQ(Status(std::vector<uint8_t>(now.begin(), now.end() - 1)), kCIspCmdStatusFailed);
    }
    if (n == kFocusAt) {
      EXPECT_EQ(Status(FocusNow(2, 1)), kCIspCmdStatusDone);
    }
    if (n == kMoveAt) {
      EXPECT_TRUE(host->FocusSceneMove(kRestUm + kSecondUm));
      EXPECT_EQ(Status(FocusNow(2, 2)), kCIspCmdStatusDone);
    }
  }, &seen);
  if (HasFatalFailure()) return;
  // Each tracking: the frames it ran on, the best score measured on them,
  // and where it ended.
  auto check = [&](size_t from, size_t to, double sharpUm, char const* what) {
    SCOPED_TRACE(what);
    uint64_t best = 0;
    size_t tracked = 0;
    for (size_t k = from; k < to; ++k) {
      if (!seen[k].tracking) continue;
      ++tracked;
      best = std::max(best, seen[k].score);
    }
    ASSERT_GT(tracked, 0u);
    Seen const& end = seen[to - 1];
    EXPECT_FALSE(end.tracking) << "the tracking ended";
    EXPECT_EQ(end.score, best) << "on the best position it measured (" << end.position << ")";
    EXPECT_NEAR(end.lensUm, sharpUm, kZoneUm);
  };
  check(kFocusAt, kMoveAt, kFirstUm, "the first refocus");
  check(kMoveAt, kMoveAt + kWithin, kSecondUm, "after the scene moved");
  // In the zone from then on.
  for (size_t k = kMoveAt + kWithin; k < kFrames; ++k) {
    EXPECT_NEAR(seen[k].lensUm, kSecondUm, kZoneUm) << "frame " << seen[k].n;
  }
}

// Continuous focus in mode 1 (0x840F) switched on over a blurred scene:
// the channel scans by itself and the lens ends in the scene's sharp zone
// (+-8 um). The firmware's focus hints (0x040F) are off by default: the
// channel then holds the lens where it focused however far the subject
// moves. With them on (a record a byte short refused first), the move
// makes the channel refocus by itself, the host asking nothing, and the
// lens is in the moved scene's sharp zone within 40 frames of the move
// and stays there.
TEST_F(ModuleFocusLoop, ContinuousFocusFollowsAMovedSubjectWithTheFirmwaresHints) {
  constexpr size_t kOnAt = 5, kMoveAt = 90, kWithin = 40, kFrames = 170;
  constexpr double kFirstUm = 250.0, kSecondUm = 100.0, kZoneUm = 8.0;
  for (bool hints : {false, true}) {
    SCOPED_TRACE(hints ? "with the firmware's hints" : "without them (the default)");
    std::vector<Seen> seen;
    Stream(kFirstUm, kFrames, [&](size_t n) {
      if (n == kMoveAt) {
        EXPECT_TRUE(host->FocusSceneMove(kRestUm + kSecondUm));
      }
      if (n != kOnAt) return;
      WindowZero();
      if (hints) {
        std::vector<uint8_t> hint = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, 0);
        hint[12] = 1;
        EXPECT_EQ(Status(std::vector<uint8_t>(hint.begin(), hint.end() - 1)), kCIspCmdStatusFailed);
        EXPECT_EQ(Status(hint), kCIspCmdStatusDone);
      }
      std::vector<uint8_t> caf = Record(CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, 0);
      caf[12] = 1, caf[13] = 1;
      EXPECT_EQ(Status(caf), kCIspCmdStatusDone);
    }, &seen);
    if (HasFatalFailure()) return;
    size_t busy = 0;
    for (size_t k = kMoveAt; k < kFrames; ++k) busy += seen[k].scanning || seen[k].tracking;
    Seen const& before = seen[kMoveAt - 1];
    EXPECT_FALSE(before.scanning);
    EXPECT_NEAR(before.lensUm, kFirstUm, kZoneUm) << "focused by itself";
    if (!hints) {
      EXPECT_EQ(busy, 0u) << "no refocus without the hints";
      EXPECT_DOUBLE_EQ(seen.back().lensUm, before.lensUm) << "the lens held";
    } else {
      EXPECT_GT(busy, 0u) << "a refocus once the scene moved";
      for (size_t k = kMoveAt + kWithin; k < kFrames; ++k) {
        EXPECT_NEAR(seen[k].lensUm, kSecondUm, kZoneUm) << "frame " << seen[k].n;
      }
    }
    host.reset();
  }
}

}  // namespace
