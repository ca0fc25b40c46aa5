// The focus servo's rows in the frames' host metadata, through the camera
// host driver: board 196's channel 0 (the AD5844 focus actuator with lens
// height sensing) streams with the servo holding the lens in closed loop;
// with the host's metadata field 25 on, each frame's section 25 carries the
// servo's rows up to the frame's sync, with field 25 off the frames carry
// no such section; fields 56 and 50 bring the reduced rows and the servo's
// statistics; malformed switch and reset records are refused and change
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/motion_hub_block.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::FramePools;

// The header's offset word of section `s` (the table starts at 20).
constexpr uint32_t OffsetWord(uint32_t s) { return 20 + 4 * s; }
// The servo's section: kind 6 at 0, the row count at 2, rows of 120 bytes
// from 4 (each starts with its time on the ISP time code), 510 at most.
constexpr uint32_t kApsSection = 25, kApsSectionSize = 61208, kApsRow = 120, kApsRows = 510;

// Channel 0's capture reports the position-sensing servo the lens
// commands need (the AD5844 found on its bus).
class LensMetaHost : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 protected:
  // The image runs on the host's clock: its time moves only while the host
  // waits for it, so the servo's start, sent after the channel's, reaches
  // the lens controller at the same frame however slow the host is.
  void SetUp() override {
    CameraOptions o = host::camera::testing::MainJobBoard(ISPHOST_FIXTURES);
    o.hostClock = true;
    Configure(&o);
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
  }
  // The byte offset of each of frame `f`'s stabiliser rows (field 13: 80
  // bytes a row behind the section's 8-byte head), the section there and
  // its rows inside the frame.
  static void OisRows(std::vector<uint8_t> const& f, std::vector<uint32_t>* rows) {
    uint32_t const at = Get<uint32_t>(f, OffsetWord(13));
    ASSERT_NE(at, 0u);
    uint16_t const n = Get<uint16_t>(f, at + 2);
    ASSERT_LE(at + 8 + n * 80u, f.size());
    for (uint16_t r = 0; r < n; ++r) rows->push_back(at + 8 + r * 80u);
  }
  // CISP_CMD_CH_META_DATA_ENABLE (`length` bytes): its status, the size
  // answered at 16 in `size`.
  uint16_t Enable(uint16_t field, uint16_t on, uint32_t* size, uint32_t length = 20, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_META_DATA_ENABLE, length, channel);
    if (length >= 14) Put<uint16_t>(&r, 12, field);
    if (length >= 16) Put<uint16_t>(&r, 14, on);
    CommandReply const reply = Command(r, length);
    *size = reply.record.size() >= 20 ? Get<uint32_t>(reply.record, 16) : 0;
    return reply.Status();
  }
  // What a derived fixture changes of the image's options.
  virtual void Configure(CameraOptions*) {}
  // A lens property written or read through the host: the status.
  uint16_t PropertyWrite(uint32_t id, uint32_t value, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_PROPERTY_WRITE, 20, channel);
    Put<uint32_t>(&r, 12, id);
    Put<uint32_t>(&r, 16, value);
    return Command(r, 20).Status();
  }
  uint16_t PropertyRead(uint32_t id, uint32_t* value, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_PROPERTY_READ, 20, channel);
    Put<uint32_t>(&r, 12, id);
    CommandReply const reply = Command(r, 20);
    *value = reply.record.size() >= 20 ? Get<uint32_t>(reply.record, 16) : 0xFFFFFFFFu;
    return reply.Status();
  }
  // The stabiliser's run mode and the host's target for it.
  void StabiliserTargets(uint32_t mode, int32_t x, int32_t y) {
    std::vector<uint8_t> m = Record(CISP_CMD_CH_OIS_RUN_MODE_SET, 16);
    Put<uint32_t>(&m, 12, mode);
    ASSERT_EQ(Status(m), kCIspCmdStatusDone) << "mode " << mode;
    std::vector<uint8_t> t = Record(CISP_CMD_CH_OIS_POSITION_SET, 20);
    Put<int32_t>(&t, 12, x);
    Put<int32_t>(&t, 16, y);
    ASSERT_EQ(Status(t), kCIspCmdStatusDone) << "mode " << mode;
  }
  // Channel 0's servo in `runMode`: 3 (closed loop by distance, as the
  // main job runs it) the distance 25600, any other the position `target`.
  void ServoHolds() {
    if (!hostTargets) return;
    std::pair<uint16_t, int32_t> const target =
        runMode == 3 ? std::pair<uint16_t, int32_t>{CISP_CMD_CH_APS_DISTANCE_SET, 25600}
                     : std::pair<uint16_t, int32_t>{CISP_CMD_CH_APS_POSITION_SET, position};
    for (auto const& [id, v] : {std::pair<uint16_t, int32_t>{CISP_CMD_CH_APS_RUN_MODE_SET, int32_t(runMode)}, target}) {
      std::vector<uint8_t> r = Record(id, 16);
      Put<int32_t>(&r, 12, v);
      ASSERT_EQ(Status(r), kCIspCmdStatusDone) << std::hex << id;
    }
  }
  uint32_t runMode = 3;
  int32_t position = 0;  // 1/256 um
  bool reasked = false;
  size_t told = 0;
  bool hostTargets = true;  // false: the servo keeps the mode and targets it has
  std::function<void()> thirdFrame;
  // Called with the count of frames kept so far, once for each count from
  // 4 on (after the third frame's own step).
  std::function<void(size_t)> onFrame;
  // Channel 0 streams, its servo holding, until `count` metadata buffers
  // of `metaSize` came back, each lent again; a copy of each kept in `frames`; then stopped
  // with every buffer back.
  void Stream(uint32_t metaSize, size_t count, std::vector<std::vector<uint8_t>>* frames) {
    for (std::vector<uint8_t> const& sized : FramePools(metaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t meta = 0, preview = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, metaSize, &meta, &error)) << error;
      ASSERT_TRUE(host->Lend(1, 0x610 + k, 4096, &preview, &error)) << error;
      if (uint8_t* bytes = host->Memory(meta, metaSize)) std::memset(bytes, 0, metaSize);
    }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    ServoHolds();
    for (size_t delivery = 0; delivery < 4 * count && frames->size() < count; ++delivery) {
      // The servo's start puts its targets at the neutral position: once
      // frames come the host asks again (or does what the test asks then).
      if (frames->size() == 3 && !reasked) {
        reasked = true;
        if (thirdFrame)
          thirdFrame();
        else
          ServoHolds();
      }
      if (onFrame && frames->size() > 3 && frames->size() != told) onFrame(told = frames->size());
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error << " after " << frames->size() << " frame(s)";
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == 0) {
          uint8_t* bytes = host->Memory(b.address, metaSize);
          ASSERT_NE(bytes, nullptr);
          frames->emplace_back(bytes, bytes + metaSize);
          std::memset(bytes, 0, metaSize);
        }
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(frames->size(), count);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
  }
  // Section 25's offset in a frame (0: the frame has none).
  static uint32_t ApsAt(std::vector<uint8_t> const& f) { return Get<uint32_t>(f, OffsetWord(kApsSection)); }
};

// With field 25 on, the answered size takes in the servo's section and each
// frame carries it: from the servo's start on, kind 6, the servo's 1 ms
// rows (6000 on the ISP time code) in order, none given twice, each with
// the target the distance gives (100 mm through the module's
// 4 mm focal length: 19112) and, once the servo holds, its position 19200.
TEST_F(LensMetaHost, WithFieldTwentyFiveOnEachFrameCarriesTheServosRows) {
  uint32_t off = 0, on = 0;
  ASSERT_EQ(Enable(1, 1, &off), kCIspCmdStatusDone);  // an enabled section: no change
  ASSERT_EQ(Enable(kApsSection, 1, &on), kCIspCmdStatusDone);
  EXPECT_GE(on, off + kApsSectionSize);
  EXPECT_EQ(on % 64, 0u);
  std::vector<std::vector<uint8_t>> frames;
  Stream(on, 10, &frames);
  uint64_t last = 0;
  int32_t z = 0;
  size_t carrying = 0, seen = 0;
  for (std::vector<uint8_t> const& f : frames) {
    host::camera::HostMeta m;
    ASSERT_TRUE(host::camera::ReadHostMeta(f.data(), f.size(), &m));
    uint32_t const at = ApsAt(f);
    ASSERT_NE(at, 0u) << "frame " << m.frame;
    ASSERT_LE(at + kApsSectionSize, f.size());
    uint16_t const n = Get<uint16_t>(f, at + 2);
    // The servo starts after the stream, before its first frame ends (the
    // image on the host's clock): every frame carries rows.
    ASSERT_GT(n, 0u) << "frame " << m.frame << " carried no rows";
    ASSERT_LE(n, kApsRows);
    ++carrying;
    EXPECT_EQ(Get<uint16_t>(f, at), 6u) << "frame " << m.frame;
    for (uint16_t r = 0; r < n; ++r) {
      uint32_t const row = at + 4 + r * kApsRow;
      uint64_t const t = Get<uint64_t>(f, row);
      // The servo's first row is its start, the rest its 1 ms ticks: 1 ms
      // apart within a frame and from one frame's last row to the next's
      // first (the host lends every buffer back before the image's clock
      // moves on: no frame goes by).
      if (seen > 1) {
        EXPECT_EQ(t, last + 6000) << "frame " << m.frame << ", row " << r;
      }
      if (seen == 1) {
        EXPECT_GT(t, last) << "frame " << m.frame;
      }
      last = t;
      ++seen;
      EXPECT_EQ(Get<int32_t>(f, row + 8), 19112) << "frame " << m.frame << ", row " << r;
      z = Get<int32_t>(f, row + 12);
    }
  }
  EXPECT_EQ(carrying, frames.size());
  EXPECT_EQ(z, 19200) << "the servo did not hold the lens";
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// With field 13 on, each frame carries the stabiliser's section (kind 4,
// its rows of 80 bytes from +8, one a 1 ms servo step, 6000 apart on the
// ISP time code) while the sensor hub turns channel 0's camera about its X
// axis and the stabiliser runs in mode 1: every row's position is its
// Hall reading through the module's calibration (32 units a count), and
// once the hub has turned the rows' targets lie against the turn (X below
// 0, Y 0) with the stage within 1 um of them.
TEST_F(LensMetaHost, WithFieldThirteenOnEachFrameCarriesTheStabilisersRows) {
  using host::camera::MotionHubBlock;
  constexpr uint32_t kOisSection = 13, kOisRow = 80;
  ASSERT_TRUE(host->MotionHubRings(&error)) << error;
  for (uint32_t e = 0; e < 3; ++e) ASSERT_EQ(Status(host->MotionEndpointRecord(e)), kCIspCmdStatusDone) << e;
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kSamples, 0xFFFFFFFFu));
  uint32_t size = 0;
  ASSERT_EQ(Enable(kOisSection, 1, &size), kCIspCmdStatusDone);
  thirdFrame = [&] {
    ServoHolds();
    std::vector<uint8_t> mode = Record(CISP_CMD_CH_OIS_RUN_MODE_SET, 16);
    Put<uint32_t>(&mode, 12, 1);
    ASSERT_EQ(Status(mode), kCIspCmdStatusDone);
    ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kRotation, 10000));
  };
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 24, &frames);
  uint64_t last = 0;
  size_t rows = 0, against = 0;
  for (std::vector<uint8_t> const& f : frames) {
    host::camera::HostMeta m;
    ASSERT_TRUE(host::camera::ReadHostMeta(f.data(), f.size(), &m));
    uint32_t const at = Get<uint32_t>(f, OffsetWord(kOisSection));
    ASSERT_NE(at, 0u) << "frame " << m.frame;
    uint16_t const n = Get<uint16_t>(f, at + 2);
    ASSERT_LE(at + 8 + n * kOisRow, f.size()) << "frame " << m.frame;
    if (n == 0) continue;
    EXPECT_EQ(Get<uint16_t>(f, at), 4u) << "frame " << m.frame;
    for (uint16_t r = 0; r < n; ++r) {
      uint32_t const row = at + 8 + r * kOisRow;
      uint64_t const t = Get<uint64_t>(f, row);
      if (rows) {
        EXPECT_EQ(t, last + 6000) << "frame " << m.frame << ", row " << r;
      }
      last = t;
      ++rows;
      int32_t const targetX = Get<int32_t>(f, row + 8), targetY = Get<int32_t>(f, row + 12);
      int16_t const hallX = Get<int16_t>(f, row + 16), hallY = Get<int16_t>(f, row + 18);
      int32_t const positionX = Get<int32_t>(f, row + 24), positionY = Get<int32_t>(f, row + 28);
      EXPECT_EQ(positionX, 32 * hallX) << "frame " << m.frame << ", row " << r;
      EXPECT_EQ(positionY, 32 * hallY) << "frame " << m.frame << ", row " << r;
      if (targetX < -1024) {
        ++against;
        EXPECT_EQ(targetY, 0) << "frame " << m.frame << ", row " << r;
        EXPECT_NEAR(positionX, targetX, 256) << "frame " << m.frame << ", row " << r;
      }
    }
  }
  EXPECT_GT(rows, 300u);
  EXPECT_GT(against, 50u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// The stabiliser's targets through the host, as field 13's rows give them
// (no hub samples: the host's target stands), held inside the module's
// stops (+-94 um on X, +-97 um on Y): (30000, -30000) in run mode 1 is
// (24064, -24832) (the stops lie inside run mode 1's 100 um, which leaves
// them so), (-30000, 30000) in run mode 6 is (-24064, 24832); no row's
// target lies beyond them. The contact-stop buffer (property 0x524, um)
// takes 100 and refuses 101, keeping 100; on a channel past the last it is
// refused.
TEST_F(LensMetaHost, TheStabilisersTargetsAreHeldInsideItsStopsAndTheContactBuffer) {
  constexpr uint32_t kOisSection = 13;
  constexpr int32_t kStopX = 94 * 256, kStopY = 97 * 256;
  uint32_t size = 0;
  ASSERT_EQ(Enable(kOisSection, 1, &size), kCIspCmdStatusDone);
  thirdFrame = [&] {
    ServoHolds();
    StabiliserTargets(1, 30000, -30000);
  };
  onFrame = [&](size_t n) {
    if (n == 10) StabiliserTargets(6, -30000, 30000);
  };
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 18, &frames);
  size_t modeOne = 0, modeSix = 0;
  for (std::vector<uint8_t> const& f : frames) {
    std::vector<uint32_t> rows;
    ASSERT_NO_FATAL_FAILURE(OisRows(f, &rows));
    for (size_t r = 0; r < rows.size(); ++r) {
      int32_t const x = Get<int32_t>(f, rows[r] + 8), y = Get<int32_t>(f, rows[r] + 12);
      EXPECT_LE(std::abs(x), kStopX) << "row " << r;
      EXPECT_LE(std::abs(y), kStopY) << "row " << r;
      if (x == kStopX && y == -kStopY) {
        ++modeOne;
        EXPECT_EQ(modeSix, 0u) << "a mode-1 row after the mode-6 ones";
      }
      if (x == -kStopX && y == kStopY) ++modeSix;
    }
  }
  EXPECT_GT(modeOne, 100u);
  EXPECT_GT(modeSix, 100u);
  uint32_t um = 0;
  EXPECT_EQ(PropertyWrite(0x524, 100), kCIspCmdStatusDone);
  EXPECT_NE(PropertyWrite(0x524, 101), kCIspCmdStatusDone);
  ASSERT_EQ(PropertyRead(0x524, &um), kCIspCmdStatusDone);
  EXPECT_EQ(um, 100u);
  EXPECT_NE(PropertyWrite(0x524, 50, 7), kCIspCmdStatusDone);
  ASSERT_EQ(PropertyRead(0x524, &um), kCIspCmdStatusDone);
  EXPECT_EQ(um, 100u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// A settle measured through the host: while the hub turns channel 0's
// camera in run mode 1, property 0x523 holds the target at the centre
// from the next motion sample for the settle's 15 servo steps (a run of
// rows with target 0 between rows against the turn), and the stabiliser's
// statistics section (field 51, kind 6) carries the settle from then on:
// the last settle's time 15 steps (Y, which the turn about X leaves at 0,
// is inside the 2.5 um window from the first step), its start amplitude
// the target it left (the last row's before the run, within 1 um) and its
// final one inside the window; the means of the two axes (X's time, the
// turn's start amplitude) and the maxima of the one settle.
TEST_F(LensMetaHost, ASettleAskedThroughTheHostReachesTheStabilisersStatistics) {
  using host::camera::MotionHubBlock;
  constexpr uint32_t kOisSection = 13, kOisStats = 51;
  ASSERT_TRUE(host->MotionHubRings(&error)) << error;
  for (uint32_t e = 0; e < 3; ++e) ASSERT_EQ(Status(host->MotionEndpointRecord(e)), kCIspCmdStatusDone) << e;
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kSamples, 0xFFFFFFFFu));
  uint32_t size = 0;
  ASSERT_EQ(Enable(kOisSection, 1, &size), kCIspCmdStatusDone);
  ASSERT_EQ(Enable(kOisStats, 1, &size), kCIspCmdStatusDone);
  thirdFrame = [&] {
    ServoHolds();
    std::vector<uint8_t> mode = Record(CISP_CMD_CH_OIS_RUN_MODE_SET, 16);
    Put<uint32_t>(&mode, 12, 1);
    ASSERT_EQ(Status(mode), kCIspCmdStatusDone);
    ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kRotation, 10000));
  };
  uint16_t settleStatus = 9;
  onFrame = [&](size_t n) {
    if (n == 9) settleStatus = PropertyWrite(0x523, 1);
  };
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 16, &frames);
  EXPECT_EQ(settleStatus, kCIspCmdStatusDone);
  // The rows: the run of centred targets and the target before it.
  std::vector<int32_t> targets;
  for (std::vector<uint8_t> const& f : frames) {
    std::vector<uint32_t> rows;
    ASSERT_NO_FATAL_FAILURE(OisRows(f, &rows));
    for (uint32_t row : rows) targets.push_back(Get<int32_t>(f, row + 8));
  }
  size_t runStart = 0, runLength = 0;
  for (size_t i = 1; i < targets.size() && runLength == 0; ++i) {
    if (targets[i] != 0 || targets[i - 1] > -1024) continue;
    size_t j = i;
    while (j < targets.size() && targets[j] == 0) ++j;
    runStart = i, runLength = j - i;
  }
  ASSERT_GT(runStart, 0u) << "no centred run after the turn";
  EXPECT_GE(runLength, 15u);
  EXPECT_LE(runLength, 21u);  // the next motion sample (5 ms) takes the turn up again
  int32_t const left = -targets[runStart - 1];
  std::vector<uint8_t> const& f = frames.back();
  uint32_t const s = Get<uint32_t>(f, OffsetWord(kOisStats));
  ASSERT_NE(s, 0u);
  ASSERT_LE(s + 100, f.size());
  EXPECT_EQ(Get<uint16_t>(f, s), 6u);
  auto u32 = [&](uint32_t o) { return Get<uint32_t>(f, s + o); };
  auto f32 = [&](uint32_t o) { return Get<float>(f, s + o); };
  EXPECT_EQ(u32(64), 15u);
  EXPECT_NEAR(static_cast<double>(u32(68)), left, 256);
  EXPECT_GT(u32(68), 640u);  // it started outside the window
  EXPECT_LE(u32(72), 640u);
  EXPECT_GE(f32(76), 8.0f);  // (X's 1-14 steps + Y's 15) / 2
  EXPECT_LT(f32(76), 15.0f);
  EXPECT_NEAR(f32(80), u32(68) / 2.0f, 1.0f);  // Y started at the centre
  EXPECT_EQ(u32(88), 15u);
  EXPECT_EQ(u32(92), u32(68));
  EXPECT_EQ(u32(96), u32(72));
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// A thermal shutdown of channel 0's actuator scripted through the host (the
// camera image's actuator block: the chip's status bit set, neither coil
// driven, every sensor reading 0). At the next position read the focus
// servo finds it (every sensor 0 with the status bit) and forces the
// backup modes, and the stabiliser goes to its safe state: the rows' Hall
// readings are 0 from then on, and a run mode the host asks for is 0 (in
// which the servo steps no more: no rows). Once
// the chip is out of the shutdown, the channel's stop has ended the safe
// state: the next run mode asked is taken.
TEST_F(LensMetaHost, AThermalShutdownPutsTheStabiliserInItsSafeState) {
  using host::camera::ActuatorModelBlock;
  constexpr uint32_t kOisSection = 13;
  uint32_t size = 0;
  ASSERT_EQ(Enable(kOisSection, 1, &size), kCIspCmdStatusDone);
  auto mode = [&] {
    CommandReply const r = Command(Record(CISP_CMD_CH_OIS_RUN_MODE_GET, 16), 16);
    return r.Status() == kCIspCmdStatusDone && r.record.size() >= 16 ? Get<uint32_t>(r.record, 12) : 99u;
  };
  thirdFrame = [&] {
    ServoHolds();
    StabiliserTargets(1, 2560, 0);
  };
  bool shut = false;
  uint32_t modeShutDown = 99;
  onFrame = [&](size_t n) {
    if (n == 8) shut = host->ActuatorShutdownSet(true);
    if (n == 12) {
      std::vector<uint8_t> five = Record(CISP_CMD_CH_OIS_RUN_MODE_SET, 16);
      Put<uint32_t>(&five, 12, 5);
      EXPECT_EQ(Status(five), kCIspCmdStatusDone);
      modeShutDown = mode();
    }
  };
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 16, &frames);
  EXPECT_TRUE(shut);
  EXPECT_EQ(host->ActuatorModel(ActuatorModelBlock::kShutdown), 1u);
  EXPECT_EQ(modeShutDown, 0u);
  EXPECT_TRUE(Logged("TSD condition detected, forcing backup modes! Occurance"));
  // Rows with the stage's Hall reading before the shutdown, none after.
  size_t read = 0, zero = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    std::vector<uint8_t> const& f = frames[k];
    std::vector<uint32_t> rows;
    ASSERT_NO_FATAL_FAILURE(OisRows(f, &rows));
    for (size_t r = 0; r < rows.size(); ++r) {
      int16_t const hallX = Get<int16_t>(f, rows[r] + 16);
      if (k < 7 && hallX > 60) ++read;  // 2560 / 32 = 80 counts once there
      if (k >= 10) {
        EXPECT_EQ(hallX, 0) << "frame " << k << ", row " << r;
        ++zero;
      }
    }
  }
  EXPECT_GT(read, 20u);
  EXPECT_GT(zero, 60u);
  ASSERT_TRUE(host->ActuatorShutdownSet(false));
  EXPECT_EQ(host->ActuatorModel(ActuatorModelBlock::kShutdown), 0u);
  std::vector<uint8_t> five = Record(CISP_CMD_CH_OIS_RUN_MODE_SET, 16);
  Put<uint32_t>(&five, 12, 5);
  ASSERT_EQ(Status(five), kCIspCmdStatusDone);
  EXPECT_EQ(mode(), 5u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// Electrostatic chatter at the stage's stop through the host: channel 0's
// module with its oscillation detection on (kStageDetectionArg: contact
// stops +-14000, the detector's upper edge 17840, hard stops +-30000), its
// stage's X axis stopping at that edge. In run mode 6 the host's target
// 30000 (117 um, past the detector's 100 um activation) holds X against
// the stop (the rows' Hall reading there, 557 counts); once the host
// scripts a 12 Hz, 50 um oscillation on X the image reports the detector's
// finding ("ElectroStatic oscillation detected! Occurance 1"), which it did
// not before the oscillation.
class LensDetectionHost : public LensMetaHost {
 protected:
  void Configure(CameraOptions* o) override { o->stageDetection = true; }
};

TEST_F(LensDetectionHost, AnOscillationAtTheStageStopIsDetected) {
  using host::camera::ActuatorModelBlock;
  constexpr uint32_t kOisSection = 13;
  constexpr char kFound[] = "EsDetection ElectroStatic oscillation detected! Occurance 1 in the";
  uint32_t size = 0;
  ASSERT_EQ(Enable(kOisSection, 1, &size), kCIspCmdStatusDone);
  thirdFrame = [&] {
    ServoHolds();
    StabiliserTargets(6, 30000, 0);
  };
  bool before = true, scripted = false;
  onFrame = [&](size_t n) {
    if (n != 20) return;
    before = Logged(kFound);
    scripted = host->StageOscillationSet(50, 12);
  };
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 45, &frames);
  EXPECT_FALSE(before);
  EXPECT_TRUE(scripted);
  EXPECT_EQ(host->ActuatorModel(ActuatorModelBlock::kOscillation), (12u << 16) | 50u);
  EXPECT_TRUE(Logged(kFound));
  // Held at the stop before the oscillation: 69.6875 um, 557.5 counts.
  size_t atStop = 0;
  for (size_t k = 12; k < 19; ++k) {
    std::vector<uint8_t> const& f = frames[k];
    std::vector<uint32_t> rows;
    ASSERT_NO_FATAL_FAILURE(OisRows(f, &rows));
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(Get<int32_t>(f, rows[r] + 8), 30000) << "frame " << k << ", row " << r;
      int16_t const hallX = Get<int16_t>(f, rows[r] + 16);
      if (hallX >= 557 && hallX <= 558) ++atStop;
    }
  }
  EXPECT_GT(atStop, 180u);
  // Malformed oscillation words are refused and change nothing.
  EXPECT_FALSE(host->StageOscillationSet(0, 12));
  EXPECT_FALSE(host->StageOscillationSet(201, 12));
  EXPECT_FALSE(host->StageOscillationSet(50, 401));
  EXPECT_EQ(host->ActuatorModel(ActuatorModelBlock::kOscillation), (12u << 16) | 50u);
  ASSERT_TRUE(host->StageOscillationSet(0, 0));
  EXPECT_EQ(host->ActuatorModel(ActuatorModelBlock::kOscillation), 0u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// Run mode 1's 100 um clip through the host, on the detecting module
// (hard stops +-30000, 117 um, beyond 100 um): the host's target (30000,
// -30000) is (25600, -25600) in run mode 1 and the module's stops (30000,
// -30000) in run mode 6, as field 13's rows give them.
TEST_F(LensDetectionHost, RunModeOneClipsTheHostsTargetToAHundredMicrometres) {
  constexpr uint32_t kOisSection = 13;
  uint32_t size = 0;
  ASSERT_EQ(Enable(kOisSection, 1, &size), kCIspCmdStatusDone);
  thirdFrame = [&] {
    ServoHolds();
    StabiliserTargets(1, 30000, -30000);
  };
  onFrame = [&](size_t n) {
    if (n == 10) StabiliserTargets(6, 30000, -30000);
  };
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 18, &frames);
  size_t clipped = 0, stops = 0;
  for (std::vector<uint8_t> const& f : frames) {
    std::vector<uint32_t> rows;
    ASSERT_NO_FATAL_FAILURE(OisRows(f, &rows));
    for (size_t r = 0; r < rows.size(); ++r) {
      int32_t const x = Get<int32_t>(f, rows[r] + 8), y = Get<int32_t>(f, rows[r] + 12);
      if (x == 25600 && y == -25600) {
        ++clipped;
        EXPECT_EQ(stops, 0u) << "a mode-1 row after the mode-6 ones";
      } else if (x == 30000 && y == -30000) {
        ++stops;
      } else {
        EXPECT_EQ(x, 0) << "row " << r;  // before the host's target
      }
    }
  }
  EXPECT_GT(clipped, 100u);
  EXPECT_GT(stops, 100u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// With field 25 off (never switched on, or switched on and then off, or
// reset with the rest of the sections) no frame carries the section.
TEST_F(LensMetaHost, WithFieldTwentyFiveOffNoFrameCarriesTheServosRows) {
  uint32_t size = 0, before = 0;
  ASSERT_EQ(Enable(kApsSection, 0, &before), kCIspCmdStatusDone);
  ASSERT_EQ(Enable(kApsSection, 1, &size), kCIspCmdStatusDone);
  ASSERT_EQ(Enable(kApsSection, 0, &size), kCIspCmdStatusDone);
  EXPECT_EQ(size, before);
  std::vector<std::vector<uint8_t>> frames;
  Stream(before, 3, &frames);
  for (std::vector<uint8_t> const& f : frames) EXPECT_EQ(ApsAt(f), 0u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// Malformed switch and reset records: a clear error status, the layout
// (the answered size) as it was; the reset takes field 25 off again.
TEST_F(LensMetaHost, MalformedSwitchAndResetRecordsAreRefusedAndChangeNothing) {
  uint32_t before = 0, size = 0;
  ASSERT_EQ(Enable(kApsSection, 0, &before), kCIspCmdStatusDone);
  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const malformed[] = {
      {"a switch without its on word", Record(CISP_CMD_CH_META_DATA_ENABLE, 14)},
      {"a switch without its field", Record(CISP_CMD_CH_META_DATA_ENABLE, 12)},
      {"a switch on a channel past the last", Record(CISP_CMD_CH_META_DATA_ENABLE, 20, 7)},
      {"a reset on a channel past the last", Record(CISP_CMD_CH_META_DATA_SECTION_RESET, 12, 7)},
      {"a reset without its channel", Record(CISP_CMD_CH_META_DATA_SECTION_RESET, 8)},
  };
  for (Bad const& b : malformed) {
    std::vector<uint8_t> r = b.record;
    if (r.size() >= 16) Put<uint16_t>(&r, 12, kApsSection), Put<uint16_t>(&r, 14, 1);
    EXPECT_EQ(Status(r), kCIspCmdStatusFailed) << b.what;
  }
  ASSERT_EQ(Enable(kApsSection, 0, &size), kCIspCmdStatusDone);
  EXPECT_EQ(size, before) << "a malformed record switched the section";
  ASSERT_EQ(Enable(kApsSection, 1, &size), kCIspCmdStatusDone);
  EXPECT_GE(size, before + kApsSectionSize);
  ASSERT_EQ(Status(Record(CISP_CMD_CH_META_DATA_SECTION_RESET, 12, 0)), kCIspCmdStatusDone);
  ASSERT_EQ(Enable(kApsSection, 0, &size), kCIspCmdStatusDone);
  EXPECT_EQ(size, before) << "the reset left the section on";
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// The reduced rows (field 56: kind 1, 12-byte rows {u64 time, word} from 4)
// and the servo's 40-byte statistics (field 50: kind 7) through the host:
// once the servo runs every frame carries its reduced rows, 1 ms apart on
// the ISP time code and none twice; every statistics record has its
// maximum at or above its minimum and no negative deviation, and a frame of
// the servo holding the lens still at 19200 (75 um: maximum, minimum and
// mean) reports the closed loop, deviations of 0 and the error the target
// leaves, worked by hand.
TEST_F(LensMetaHost, ReducedRowsAndTheServosStatisticsReachTheHost) {
  constexpr uint32_t kReduced = 56, kReducedSize = 6124, kReducedRow = 12, kStats = 50;
  uint32_t size = 0;
  ASSERT_EQ(Enable(kReduced, 1, &size), kCIspCmdStatusDone);
  ASSERT_EQ(Enable(kStats, 1, &size), kCIspCmdStatusDone);
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 10, &frames);
  uint64_t last = 0;
  size_t seen = 0, carrying = 0, holding = 0;
  for (std::vector<uint8_t> const& f : frames) {
    host::camera::HostMeta m;
    ASSERT_TRUE(host::camera::ReadHostMeta(f.data(), f.size(), &m));
    uint32_t const at = Get<uint32_t>(f, OffsetWord(kReduced));
    ASSERT_NE(at, 0u) << "frame " << m.frame;
    ASSERT_LE(at + kReducedSize, f.size());
    uint16_t const n = Get<uint16_t>(f, at + 2);
    if (n == 0 && !seen) continue;  // before the servo's start
    ASSERT_GT(n, 0u) << "frame " << m.frame;
    ASSERT_LE(n, kApsRows);
    ++carrying;
    EXPECT_EQ(Get<uint16_t>(f, at), 1u) << "frame " << m.frame;
    for (uint16_t r = 0; r < n; ++r) {
      uint64_t const t = Get<uint64_t>(f, at + 4 + r * kReducedRow);
      if (seen > 1 && r) {
        EXPECT_EQ(t, last + 6000) << "frame " << m.frame << ", row " << r;
      }
      if (seen) {
        EXPECT_GT(t, last) << "frame " << m.frame << ", row " << r;
      }
      last = t;
      ++seen;
    }
    uint32_t const s = Get<uint32_t>(f, OffsetWord(kStats));
    ASSERT_NE(s, 0u) << "frame " << m.frame;
    ASSERT_LE(s + 40, f.size());
    EXPECT_EQ(Get<uint16_t>(f, s), 7u) << "frame " << m.frame;
    auto f32 = [&](uint32_t o) {
      float v;
      std::memcpy(&v, f.data() + s + o, 4);
      return v;
    };
    EXPECT_GE(f32(4), 0.0f) << "frame " << m.frame;   // std-dev of the position
    EXPECT_GE(f32(16), 0.0f) << "frame " << m.frame;  // std-dev of the error
    EXPECT_GE(f32(8), f32(12)) << "frame " << m.frame;
    // A frame of the lens held still at 75 um (19200): the target 19112
    // leaves an error of 88 / 256 um; the Hall sensors read -80 and 80.
    if (f[s + 2] == 1 && f32(8) == 75.0f && f32(12) == 75.0f) {
      ++holding;
      EXPECT_FLOAT_EQ(f32(4), 0.0f) << "frame " << m.frame;
      EXPECT_FLOAT_EQ(f32(16), 0.0f) << "frame " << m.frame;
      EXPECT_FLOAT_EQ(f32(20), 88.0f / 256) << "frame " << m.frame;
      EXPECT_FLOAT_EQ(f32(24), 75.0f) << "frame " << m.frame;
      EXPECT_FLOAT_EQ(f32(28), -80.0f) << "frame " << m.frame;
      EXPECT_FLOAT_EQ(f32(32), 80.0f) << "frame " << m.frame;
      EXPECT_GT(f32(36), 0.0f) << "frame " << m.frame;  // the coil's current
    }
  }
  EXPECT_GE(carrying, 5u);
  EXPECT_GE(holding, 1u) << "no frame of the servo holding the lens";
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// The servo's run modes through the host: in each the last frame's
// statistics show the lens where the mode puts it and whether the loop is
// closed: mode 1 the host's 20 um within about a drive code (0.25 um), mode
// 3 the distance's 74.66 um on the code nearest it as the module reads it
// (75.0), modes 6 and 7 the open loop's drive for 20 um (the module's model
// of the plant, within 0.5 um); a mode past 9 is refused.
struct ModeCase {
  uint32_t mode;
  int32_t position;  // 1/256 um
  double um, tolerance;
  uint8_t closed;
};

class LensServoModesHost : public LensMetaHost, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LensServoModesHost, TheServoPutsTheLensWhereItsModeSays) {
  ModeCase const c = GetParam();
  for (uint32_t refused : {10u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_APS_RUN_MODE_SET, 16);
    Put<uint32_t>(&r, 12, refused);
    EXPECT_EQ(Status(r), kCIspCmdStatusFailed) << "mode " << refused;
  }
  runMode = c.mode;
  position = c.position;
  uint32_t size = 0;
  ASSERT_EQ(Enable(50, 1, &size), kCIspCmdStatusDone);
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 12, &frames);
  std::vector<uint8_t> const& f = frames.back();
  uint32_t const s = Get<uint32_t>(f, OffsetWord(50));
  ASSERT_NE(s, 0u);
  ASSERT_LE(s + 40, f.size());
  EXPECT_EQ(f[s + 2], c.closed);
  float mean = 0;
  std::memcpy(&mean, f.data() + s + 24, 4);
  EXPECT_NEAR(mean, c.um, c.tolerance);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

INSTANTIATE_TEST_SUITE_P(Modes, LensServoModesHost,
                         ::testing::Values(ModeCase{1, 20 * 256, 20.0, 0.3, 1}, ModeCase{3, 0, 75.0, 0.01, 1},
                                           ModeCase{6, 20 * 256, 20.0, 0.5, 0}, ModeCase{7, 20 * 256, 20.0, 0.5, 0}),
                         [](::testing::TestParamInfo<ModeCase> const& i) { return "Mode" + std::to_string(i.param.mode); });

// A test script through the host runs once on the servo's samples: a data
// file of kind 16 loads "1 0 0 12.5" (the focus target 12.5 um) into channel
// 0's lens control driver; the channel streams in mode 1 with no target of
// the host's, property 0x730 starts the script once frames come, and the
// script's one command puts the lens at 12.5 um (the last frame's mean
// position, within about a drive code); the script has ended (0x730 reads
// 0). A start with the script cleared is refused, as is a property past
// the channel count.
TEST_F(LensMetaHost, AHostScriptRunsOnceOnTheServosSamples) {
  char const text[] = "1 0 0 12.5\n";
  uint32_t const address = host->Allocate(4096);
  ASSERT_NE(address, 0u);
  uint8_t* shared = host->Memory(address, sizeof text);
  ASSERT_NE(shared, nullptr);
  std::memcpy(shared, text, sizeof text - 1);
  std::vector<uint8_t> load = Record(CISP_CMD_CH_DATA_FILE_LOAD, 24);
  Put<uint32_t>(&load, 12, 16);
  Put<uint32_t>(&load, 16, address);
  Put<uint32_t>(&load, 20, sizeof text - 1);
  ASSERT_EQ(Command(load, 24).Status(), kCIspCmdStatusDone);
  std::vector<uint8_t> mode = Record(CISP_CMD_CH_APS_RUN_MODE_SET, 16);
  Put<uint32_t>(&mode, 12, 1);
  ASSERT_EQ(Status(mode), kCIspCmdStatusDone);
  // Started once the servo runs (its start sets its neutral target).
  hostTargets = false;
  uint32_t running = 9, startStatus = 9, runningAtStart = 9;
  thirdFrame = [&] {
    startStatus = PropertyWrite(0x730, 1);
    PropertyRead(0x730, &runningAtStart);
  };
  uint32_t size = 0;
  ASSERT_EQ(Enable(50, 1, &size), kCIspCmdStatusDone);
  std::vector<std::vector<uint8_t>> frames;
  Stream(size, 12, &frames);
  EXPECT_EQ(startStatus, kCIspCmdStatusDone);
  EXPECT_LE(runningAtStart, 1u);  // running, or already through its one command
  std::vector<uint8_t> const& f = frames.back();
  uint32_t const s = Get<uint32_t>(f, OffsetWord(50));
  ASSERT_NE(s, 0u);
  ASSERT_LE(s + 40, f.size());
  float mean = 0;
  std::memcpy(&mean, f.data() + s + 24, 4);
  EXPECT_NEAR(mean, 12.5, 0.3);
  EXPECT_EQ(f[s + 2], 1u);  // closed loop
  ASSERT_EQ(PropertyRead(0x730, &running), kCIspCmdStatusDone);
  EXPECT_EQ(running, 0u);
  // Cleared, the script has nothing to start.
  EXPECT_EQ(PropertyWrite(0x730, 0), kCIspCmdStatusDone);
  EXPECT_NE(PropertyWrite(0x730, 1), kCIspCmdStatusDone);
  EXPECT_NE(PropertyWrite(0x730, 1, 7), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

}  // namespace
