// One white-balance channel on the kernel: the flash-sequence machine as a
// table of (state, event) cases, pre-flash done after its run count,
// bracketing, the frame head of the record and the host section found only
// inside its buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "awb_fixture.h"
#include "camera/awb_channel.h"
#include "kernel_harness.h"
#include "test_environment.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"

namespace {

using yomble::testing::KernelHarness;
using V = CAWBChannel;

struct sPost {
  unsigned pin;
  uint8_t first;
  uint16_t update;
};

struct Rig {
  std::vector<sPost> posts;
  awbtest::Stats stats;
  sAWBFrame f{};
  uint32_t frameNumber = 0;
  CAWBChannel ch{"AWB00", nullptr, 1, &Rig::Record, this};
  static void Record(void* c, unsigned pin, sAWBMetaData const* r) {
    static_cast<Rig*>(c)->posts.push_back({pin, r->bytes[0], r->U16(sAWBMetaData::kUpdate)});
  }
  Rig() {
    awbtest::Configure(ch.Engine());
    ch.Engine().SetScheme(kAWBScheme2DHist);  // never settles in the first frames
    stats.Card(18, 18);
    f.meta = awbtest::Meta(800);
    f.threeARun = 1;
    f.stats = stats.Header(), f.statsSize = stats.Size();
    f.frameRate = 7680;
    ch.PreflashRunCounts(5, 5);
    ch.Started();
  }
  // A frame of a flash phase (1 none ... 6 main flash).
  bool Phase(uint8_t phase) {
    f.flashPhase = phase;
    f.frameNumber = ++frameNumber;
    return ch.Frame(f);
  }
};

// The photometer assist of each channel's engine takes its mode from the
// environment's board: 172 -> 4, 194 -> 2, 174 -> 1, 80 -> 3, others 0, and
// 0 without an environment (it was 0 on every board).
TEST(CameraAWBChannel, ThePhotometerAssistsModeFollowsTheBoard) {
  struct Case {
    uint32_t board;
    bool environment;
    uint32_t mode;
  } const cases[] = {{172, true, 4}, {194, true, 2}, {174, true, 1}, {80, true, 3}, {0xC4, true, 2}, {7, true, 0},
                     {172, false, 0}};
  CFSM registry{"FSMMan", nullptr};
  for (Case const& c : cases) {
    CEnvironment* const before = CEnvironment::instance;
    std::unique_ptr<yomble::testing::TestEnvironment> env;
    if (c.environment)
      env = std::make_unique<yomble::testing::TestEnvironment>(
          std::initializer_list<yomble::testing::TestEnvironment::Arg>{}, c.board);
    else
      CEnvironment::instance = nullptr;
    {
      CAWBChannel ch{"AWB00", nullptr, 0, nullptr, nullptr};
      EXPECT_EQ(ch.Engine().mPhotometerAssist.Mode(), c.mode) << c.board << " " << c.environment;
    }
    env.reset();
    CEnvironment::instance = before;
  }
}

TEST(CameraAWBChannel, FlashSequenceTransitions) {
  KernelHarness h;
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    // Steps: a phase 1..6, 0 = bracketing start, -1 = stop.
    struct {
      char const* name;
      std::vector<int> steps;
      int state;
    } const cases[] = {
        {"start", {}, V::kRunning},
        {"normal frame", {1}, V::kRunning},
        {"stop when running", {-1}, V::kIdle},
        {"pre-flash 1 frame", {2}, V::kPreflash1},
        {"pre-flash 1 finished", {2, 3}, V::kPreflash1Done},
        {"pre-flash 2 frame", {2, 3, 4}, V::kPreflash2},
        {"pre-flash 2 finished", {2, 3, 4, 5}, V::kPreflash2Done},
        {"main flash from running", {6}, V::kMainFlash},
        {"main flash from pre-flash 1", {2, 6}, V::kMainFlash},
        {"main flash from pre-flash 2 finished", {2, 3, 4, 5, 6}, V::kMainFlash},
        {"main flash frames stay", {6, 6}, V::kMainFlash},
        {"normal after main flash", {6, 1}, V::kRunning},
        {"normal after pre-flash 1", {2, 1}, V::kRunning},
        {"normal after pre-flash 2", {2, 3, 4, 1}, V::kRunning},
        {"stop in pre-flash 1", {2, -1}, V::kRunning},
        {"stop in pre-flash 1 finished", {2, 3, -1}, V::kRunning},
        {"stop in pre-flash 2", {2, 3, 4, -1}, V::kRunning},
        {"stop in main flash", {6, -1}, V::kRunning},
        {"stop in bracketing", {0, -1}, V::kRunning},
        {"stop twice from a flash state", {6, -1, -1}, V::kIdle},
        {"bracketing", {0}, V::kBracketing},
        {"pre-flash 2 frame while running is ignored", {4}, V::kRunning},
        {"pre-flash 1 finished while running is ignored", {3}, V::kRunning},
        {"pre-flash 2 from pre-flash 1 is ignored", {2, 4}, V::kPreflash1},
        {"bracketing while in pre-flash is ignored", {2, 0}, V::kPreflash1},
        {"unknown phase 7", {7}, V::kRunning},
        {"unknown phase 0xFF", {0xFF}, V::kRunning},
    };
    for (auto const& c : cases) {
      Rig r;
      for (int s : c.steps) {
        if (s < 0) r.ch.Stopped();
        else if (s == 0) r.ch.BracketingStart(5);
        else r.Phase(static_cast<uint8_t>(s));
      }
      EXPECT_EQ(r.ch.State(), c.state) << c.name;
    }
  });
}

TEST(CameraAWBChannel, PreflashDoneAfterItsRunCount) {
  KernelHarness h;
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    Rig r;
    r.ch.PreflashRunCounts(2, 2);
    r.Phase(2);
    EXPECT_EQ(r.ch.State(), V::kPreflash1);
    ASSERT_EQ(r.posts.size(), 1u);
    EXPECT_EQ(r.posts[0].pin, 0u);
    EXPECT_EQ(r.posts[0].first, 0);
    r.Phase(2);
    ASSERT_EQ(r.posts.size(), 2u);
    EXPECT_EQ(r.posts[1].first, 1);
    EXPECT_EQ(r.ch.State(), V::kPreflash1Done);
  });
}

TEST(CameraAWBChannel, BracketingSwallowsItsFrames) {
  KernelHarness h;
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    Rig r;
    r.Phase(1);
    ASSERT_EQ(r.posts.size(), 1u);
    r.ch.BracketingStart(3);
    r.ch.BracketingStart(7);  // while bracketing: ignored
    for (int i = 0; i < 3; ++i) {
      r.Phase(1);
      EXPECT_EQ(r.posts.size(), 1u) << i;
    }
    EXPECT_EQ(r.ch.State(), V::kRunning);
    r.Phase(1);
    EXPECT_EQ(r.posts.size(), 2u);
    r.ch.BracketingStart(0);  // no frames: ignored
    EXPECT_EQ(r.ch.State(), V::kRunning);
  });
}

TEST(CameraAWBChannel, FramesWithoutTheRunFlagPostNothing) {
  KernelHarness h;
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    Rig r;
    r.f.threeARun = 0;
    EXPECT_FALSE(r.Phase(1));
    EXPECT_TRUE(r.posts.empty());
    r.f.threeARun = 1;
    EXPECT_TRUE(r.Phase(1));
    ASSERT_EQ(r.posts.size(), 1u);
    EXPECT_EQ(r.posts[0].first, 0);
    EXPECT_EQ(r.posts[0].update, 5);
    // A multi-pass capture request posts on pin 1 as well.
    r.f.captureRequest[0] = 1, r.f.multiPass[0] = 2;
    r.Phase(1);
    ASSERT_EQ(r.posts.size(), 3u);
    EXPECT_EQ(r.posts[2].pin, 1u);
  });
}

TEST(CameraAWBChannel, RecordHeadAndHostSection) {
  KernelHarness h;
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    Rig r;
    std::vector<uint8_t> hr(4096, 0);
    uint32_t const count = 12, offset = 1024;
    std::memcpy(hr.data() + 16, &count, 4);
    std::memcpy(hr.data() + sCIspMetaDataSharedAWB::kEntry, &offset, 4);
    r.f.hr = hr.data(), r.f.hrSize = hr.size();
    r.f.captureSequence = 0x80ABCDEFu;
    r.f.wbHold = 1;
    r.Phase(1);
    sAWBMetaData const& rec = r.ch.Record();
    EXPECT_EQ(rec.U32(CAWBChannel::kFrameNumber), 1u);
    EXPECT_EQ(rec.U32(CAWBChannel::kSequence), 0xABCDEFu);
    EXPECT_EQ(rec.bytes[CAWBChannel::kSequenceEnd], 1);
    EXPECT_EQ(rec.bytes[sAWBMetaData::kHostPresent], 1);
    auto const* s = reinterpret_cast<sCIspMetaDataSharedAWB const*>(hr.data() + offset);
    EXPECT_EQ(s->U16(0), 1);
    EXPECT_EQ(s->U32(8), rec.U32(sAWBMetaData::kCCT));
    EXPECT_EQ(s->U32(sCIspMetaDataSharedAWB::kHold), 1u);
    EXPECT_EQ(0, std::memcmp(r.ch.SavedShared(), s->bytes, 876));
    // A skipped sequence writes no end bit.
    r.f.skipSequence = 1;
    r.Phase(1);
    EXPECT_EQ(r.ch.Record().bytes[CAWBChannel::kSequenceEnd], 0);
    // Sections that do not fit the HR buffer are absent: the record says so
    // and nothing is written past the buffer.
    struct {
      char const* name;
      uint32_t offset;
      uint64_t size;
    } const bad[] = {{"offset 0", 0, 4096}, {"past the end", 4096, 4096}, {"cut short", 3500, 4096},
                     {"near 4 GiB", 0xFFFFFF00u, 4096}, {"buffer shorter than its header", 1024, 40}};
    for (auto const& c : bad) {
      std::vector<uint8_t> b(4096, 0xAA);
      std::memcpy(b.data() + 16, &count, 4);
      std::memcpy(b.data() + sCIspMetaDataSharedAWB::kEntry, &c.offset, 4);
      auto const before = b;
      r.f.hr = b.data(), r.f.hrSize = c.size;
      r.Phase(1);
      EXPECT_EQ(r.ch.Shared(), nullptr) << c.name;
      EXPECT_EQ(r.ch.Record().bytes[sAWBMetaData::kHostPresent], 0) << c.name;
      EXPECT_EQ(b, before) << c.name;
    }
  });
}

TEST(CameraAWBChannel, MainFlashAndReturnToNormal) {
  KernelHarness h;
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    Rig r;
    std::vector<uint8_t> hr(4096, 0);
    uint32_t const count = 12, offset = 1024;
    std::memcpy(hr.data() + 16, &count, 4);
    std::memcpy(hr.data() + sCIspMetaDataSharedAWB::kEntry, &offset, 4);
    r.f.hr = hr.data(), r.f.hrSize = hr.size();
    r.Phase(1);
    std::vector<uint8_t> const saved(r.ch.SavedShared(), r.ch.SavedShared() + 876);
    uint32_t const cct = r.ch.LastPublished().U32(sAWBMetaData::kCCT);
    // The main flash frame: posted on both pins, done 1, suspended 0, hold
    // cleared in the section.
    r.posts.clear();
    r.Phase(6);
    ASSERT_EQ(r.posts.size(), 2u);
    EXPECT_EQ(r.posts[0].pin, 0u);
    EXPECT_EQ(r.posts[1].pin, 1u);
    EXPECT_EQ(r.posts[0].first, 1);
    EXPECT_EQ(r.ch.Engine().mFlashState & 1, 1);
    auto* s = reinterpret_cast<sCIspMetaDataSharedAWB*>(hr.data() + offset);
    EXPECT_EQ(s->U32(sCIspMetaDataSharedAWB::kHold), 0u);
    // Back to normal: the saved section over the frame's, the last
    // published record on pin 0.
    std::memset(s->bytes, 0x5A, 876);
    r.posts.clear();
    r.Phase(1);
    EXPECT_EQ(r.ch.State(), V::kRunning);
    ASSERT_EQ(r.posts.size(), 1u);
    EXPECT_EQ(r.posts[0].pin, 0u);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), s->bytes));
    EXPECT_EQ(r.ch.LastPublished().U32(sAWBMetaData::kCCT), cct);
  });
}

TEST(CameraAWBChannel, SuspendedUpdatesReprocessingAndTheStableSkip) {
  KernelHarness h;
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    Rig r;
    r.Phase(1);
    sAWBMetaData const published = r.ch.LastPublished();
    // Updates suspended: the record says so and the published one stays.
    r.ch.UpdatesSuspend(true);
    r.f.meta.lux[0] = 3000;
    for (int i = 0; i < 3; ++i) r.Phase(1);
    EXPECT_EQ(r.ch.Record().bytes[sAWBMetaData::kSuspended], 1);
    EXPECT_EQ(0, std::memcmp(r.ch.LastPublished().bytes, published.bytes, sizeof published.bytes));
    r.ch.UpdatesSuspend(false);
    // Host reprocessing writes the applied values back into the HR buffer.
    std::vector<uint8_t> hr(4096, 0);
    uint32_t const count = 12, offset = 2048;
    std::memcpy(hr.data() + 16, &count, 4);
    std::memcpy(hr.data() + sCIspMetaDataSharedAWB::kEntry, &offset, 4);
    r.f.hr = hr.data(), r.f.hrSize = hr.size();
    r.f.processingMode = 5;
    r.Phase(1);
    auto const* s = reinterpret_cast<sCIspMetaDataSharedAWB const*>(hr.data() + offset);
    EXPECT_EQ(r.ch.Record().bytes[sAWBMetaData::kHostPresent], 1);
    EXPECT_EQ(s->U16(sCIspMetaDataSharedAWB::kReGains), r.ch.Record().U16(sAWBMetaData::kGains));
    EXPECT_EQ(s->U16(sCIspMetaDataSharedAWB::kReCal), r.ch.Record().U16(sAWBMetaData::kCalR));
    // Suspend upon AE stable: with the exposure and the engine stable the
    // engine is skipped and the update word is 0.
    r.f.processingMode = 0, r.f.hr = nullptr;
    r.ch.Engine().SetScheme(kAWBSchemeGrayWorld);  // stable every frame
    r.Phase(1);
    r.ch.SuspendUponAEStable(true);
    r.f.exposureStable = 1;
    uint16_t const frames = r.ch.Engine().mFrameCount;
    r.posts.clear();
    r.Phase(1);
    ASSERT_EQ(r.posts.size(), 1u);
    EXPECT_EQ(r.posts[0].update, 0);
    EXPECT_EQ(r.ch.Engine().mFrameCount, frames);
    r.f.exposureStable = 0;
    r.Phase(1);
    EXPECT_EQ(r.posts.back().update, 5);
  });
}

}  // namespace

namespace {

struct sReleases {
  int n = 0;
  static void Count(void* c, CBuffer*) { ++static_cast<sReleases*>(c)->n; }
};

// The flash projection on a main-flash frame of the LED types that have
// one (not 0, 4, 5 or above 11), and on the display flash's first
// pre-flash frame only.
TEST(CameraAWBChannel, FlashFramesAreProjectedByLEDType) {
  KernelHarness h;
  h.Run([] {
    CFSM registry{"FSMMan", nullptr};
    Rig r;
    r.f.flashScale = 0.5f, r.f.flashMix = 0.3f;
    struct {
      uint8_t type;
      bool projected;
    } const cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, true},
                       {7, true},  {8, true}, {9, true}, {11, true}, {12, false}, {255, false}};
    for (auto const& c : cases) {
      r.f.flashLedType = c.type;
      r.Phase(1);
      r.ch.Engine().mFlashWeight = -1;
      r.Phase(6);
      EXPECT_EQ(r.ch.Engine().mFlashWeight != -1, c.projected) << int{c.type};
      for (uint32_t g : r.ch.Engine().mWBGain) {
        EXPECT_GE(g, 2048u) << int{c.type};
        EXPECT_LE(g, 65535u) << int{c.type};
      }
    }
    // Pre-flash 1: the display flash's first frame only.
    for (uint8_t type : {uint8_t{2}, uint8_t{6}}) {
      r.f.flashLedType = type;
      r.Phase(1);
      r.ch.Engine().mFlashWeight = -1;
      r.Phase(2);
      EXPECT_EQ(r.ch.Engine().mFlashWeight != -1, type == 6) << int{type};
      r.ch.Engine().mFlashWeight = -1;
      r.Phase(2);
      EXPECT_EQ(r.ch.Engine().mFlashWeight, -1) << int{type};
    }
  });
}

TEST(CameraAWBInputSets, SetsWaitForTheirPartnerAndKeepFourteen) {
  sReleases rel;
  std::vector<CBuffer*> bufs;
  for (int i = 0; i < 40; ++i) {
    bufs.push_back(new CBuffer(nullptr, false));
    bufs.back()->Retain(false, false);
    bufs.back()->ReleaseCallbackSet(&sReleases::Count, &rel);
  }
  CAWBInputSets sets;
  // One expected pin: every pin-0 set is complete.
  EXPECT_TRUE(sets.Arrive(0, 3, bufs.data()));
  sets.ReleaseAll();
  EXPECT_EQ(rel.n, 3);
  // Two expected pins: pin 0 waits; a newer pin-0 set replaces it.
  sets.Expect(2);
  EXPECT_FALSE(sets.Arrive(0, 2, bufs.data() + 3));
  EXPECT_FALSE(sets.Arrive(0, 2, bufs.data() + 5));
  EXPECT_EQ(rel.n, 5);
  EXPECT_EQ(sets.Buffer(0, 0), bufs[5]);
  EXPECT_TRUE(sets.Arrive(1, 1, bufs.data() + 7));
  sets.ReleaseAll();
  EXPECT_EQ(rel.n, 8);
  EXPECT_EQ(sets.Count(0), 0u);
  // More than 14: 14 kept, the rest released at once.
  sets.Expect(1);
  EXPECT_TRUE(sets.Arrive(0, 20, bufs.data() + 8));
  EXPECT_EQ(sets.Count(0), 14u);
  EXPECT_EQ(rel.n, 14);
  EXPECT_EQ(sets.Buffer(0, 13), bufs[21]);
  EXPECT_EQ(sets.Buffer(0, 14), nullptr);
  sets.ReleaseAll();
  EXPECT_EQ(rel.n, 28);
  // Malformed arrivals change nothing.
  EXPECT_FALSE(sets.Arrive(2, 1, bufs.data()));
  EXPECT_FALSE(sets.Arrive(0, 3, nullptr));
  EXPECT_EQ(rel.n, 28);
  // An empty set counts as arrived with nothing held.
  EXPECT_TRUE(sets.Arrive(0, 0, nullptr));
  EXPECT_EQ(sets.Count(0), 0u);
  for (CBuffer* b : bufs) delete b;
}

}  // namespace
