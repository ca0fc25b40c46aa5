// Board 196's rear pair through the camera host driver on the newest
// controller: channel 0 (the wide camera, the pair's master and its
// reference) and channel 1 (the tele camera, the slave) both stream to the
// host, then the host synchronises them (capture property 0x533 = 3) and
// lets them go again (0x533 = 2). The image runs on the host's clock and
// its sensors keep streaming between their interfaces' gos, as sensors
// do: the tele camera, not the reference, runs its frames at its own focus
// pace while synchronised (every third; the two between are standby frames
// its capture leaves un-armed), each on one of the wide camera's frames.
// Frames reach the host in order with none lost or doubled (the pattern's
// frame numbers), their start-of-frame times are compared, and at the stop
// every buffer the host lent is back. Sync-control values that are none
// and channels without the pair are refused, and the streams go on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/pattern_sensor.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/pattern.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::Put;
using host::camera::Record;
using host::camera::ReturnedBuffer;
using host::camera::Word;
using host::camera::testing::PropertyRecord;

constexpr camdev::PatternGeometry kPattern = host::camera::kCameraPattern;
// Each channel's host pools (numbered from 31 times the channel): the
// metadata (0) and the raw images (3, one 16-bit plane, 1280 bytes a line).
constexpr uint16_t kMetaIndex = 0, kPreviewIndex = 1, kRawIndex = 3;
// The still flow's scaler output (stills, the preview's two planes).
constexpr uint16_t kStillIndex = 7;
constexpr uint32_t kRawStride = 1280, kRawSize = kRawStride * 480, kMetaSize = 0x5000, kLent = 3;
// The processed previews (scaler 0's output, two planes), when the host
// asks for them: the pattern's size.
constexpr uint32_t kPreviewWidth = kPattern.width, kPreviewHeight = kPattern.height,
                   kPreviewSize = kPreviewWidth * kPreviewHeight * 3 / 2;
constexpr uint32_t kSyncControl = 0x533, kSyncOn = 3, kSyncOff = 2;

std::vector<uint8_t> PoolOf(uint16_t channel, uint16_t index, uint32_t size, uint32_t stride) {
  std::vector<uint8_t> r = host::camera::testing::PoolConfig(index, size, stride);
  Put<uint16_t>(&r, 8, channel);
  return r;
}

// What the host saw of one channel's frames: the pattern's frame numbers of
// its raw images and the start-of-frame times of its written metadata, in
// the order they came back.
struct Seen {
  std::vector<uint32_t> frames;
  std::vector<uint64_t> starts;
  // The exposure (microseconds times the analog gain, 8.8) of each written
  // metadata buffer, in the same order as the starts.
  std::vector<uint64_t> exposures;
  // The exposure (microseconds) and the main section's flash byte of each
  // written metadata buffer, in the same order.
  std::vector<uint32_t> exposureUs;
  std::vector<uint8_t> flashBytes;
};

std::vector<uint32_t> PreviewPlanes(uint32_t address) { return {address, address + kPreviewWidth * kPreviewHeight}; }

class RearPairHost : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 protected:
  // Boots board 196 with both channels set up, their pools configured and
  // kLent buffers of each lent (with `previews`, also scaler 0's output and
  // its pool), and starts channels 0 and 1.
  void StartPair() {
    CameraOptions o;
    o.boardId = 0xC4;
    o.hostClock = true;
    o.freeRunningSensors = true;
    // With the flash: the wide camera is the IMX405 model, whose capture
    // finds the two-LED flash chip on bus 3.
    if (ledFlash) {
      o.discoverySensors.push_back({0, 0, 0x0405});
      o.ledFlash.present = true;
      o.ledFlash.bus = 3;
    }
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    for (uint16_t c = 0; c < 2; ++c) {
      ASSERT_EQ(Command(PoolOf(c, kMetaIndex, kMetaSize, 0), 156).Status(), kCIspCmdStatusDone);
      ASSERT_EQ(Command(PoolOf(c, kRawIndex, kRawSize, kRawStride), 156).Status(), kCIspCmdStatusDone);
      for (uint32_t k = 0; k < rawLent; ++k) {
        Lend(31u * c + kMetaIndex, 0x600 + 0x20 * c + k, kMetaSize);
        Lend(31u * c + kRawIndex, 0x700 + 0x20 * c + k, kRawSize);
      }
      if (!previews) continue;
      // Scaler 0's output (the previews) and, with stills lent, the
      // capture output (the stills): both the pattern's size.
      for (uint16_t id : {CISP_CMD_CH_OUTPUT_CONFIG_SET, CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET}) {
        if (id == CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET && !stillsLent) continue;
        std::vector<uint8_t> output = Record(id, 56, c);
        Put<uint32_t>(&output, 12, kPreviewWidth);
        Put<uint32_t>(&output, 16, kPreviewHeight);
        for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kPreviewWidth);
        Put<uint32_t>(&output, 44, kPreviewHeight);
        ASSERT_EQ(Status(output), kCIspCmdStatusDone) << "channel " << c << " command " << id;
      }
      for (uint32_t k = 0; k < kLent; ++k)
        ASSERT_NO_FATAL_FAILURE(LendPicture(31u * c + kPreviewIndex, 0x640 + 0x20 * c + k));
      for (uint32_t k = 0; k < stillsLent; ++k)
        ASSERT_NO_FATAL_FAILURE(LendPicture(31u * c + kStillIndex, 0x680 + 0x20 * c + k));
    }
    for (uint16_t c = 0; c < 2; ++c)
      ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, c), 12).Status(), kCIspCmdStatusDone) << "channel " << c;
  }
  // Lends a cleared buffer of the pattern's size, in the previews' two
  // planes, on `pool`.
  void LendPicture(uint32_t pool, uint32_t tag) {
    uint32_t const address = host->Allocate(kPreviewSize);
    ASSERT_NE(address, 0u);
    std::memset(host->Memory(address, kPreviewSize), 0, kPreviewSize);
    ASSERT_TRUE(host->LendPlanes(pool, tag, PreviewPlanes(address), &error)) << error;
    out.insert(tag);
  }
  void Lend(uint32_t pool, uint32_t tag, uint32_t size) {
    uint32_t address = 0;
    ASSERT_TRUE(host->Lend(pool, tag, size, &address, &error)) << error;
    ASSERT_NE(host->Memory(address, size), nullptr);
    std::memset(host->Memory(address, size), 0, size);
    out.insert(tag);
  }
  // Takes the buffers coming back until channel 0 gave `frames` more raw
  // images, each read into `seen` and lent again cleared (so that a buffer
  // that comes back unwritten shows as such).
  void Stream(size_t frames, Seen (&seen)[2]) {
    size_t const want = seen[0].frames.size() + frames;
    for (size_t d = 0; d < 16 * frames && seen[0].frames.size() < want; ++d) {
      std::vector<ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (ReturnedBuffer const& b : back) ASSERT_NO_FATAL_FAILURE(Take(b, &seen, true));
    }
    ASSERT_EQ(seen[0].frames.size(), want);
  }
  void Take(ReturnedBuffer const& b, Seen (*seen)[2], bool again) {
    unsigned const c = b.pool / 31, index = b.pool % 31;
    ASSERT_LT(c, 2u);
    ASSERT_EQ(out.erase(static_cast<uint32_t>(b.tag)), 1u) << "a buffer the host did not lend, or twice: " << b.tag;
    uint32_t const size =
        index == kRawIndex ? kRawSize : index == kPreviewIndex || index == kStillIndex ? kPreviewSize : kMetaSize;
    uint8_t* bytes = host->Memory(b.address, size);
    ASSERT_NE(bytes, nullptr);
    if (seen && index == kRawIndex && ledFlash && c == 0) {
      // The chip model's raw frames are no pattern: counted in order.
      (*seen)[c].frames.push_back(++modelFrames);
    } else if (seen && index == kRawIndex) {
      std::vector<uint16_t> pixels(size_t{kPattern.width} * kPattern.height);
      for (uint32_t y = 0; y < kPattern.height; ++y)
        std::memcpy(&pixels[size_t{y} * kPattern.width], bytes + size_t{y} * kRawStride, kPattern.width * 2);
      camdev::PatternCheck const p = camdev::CheckPattern(kPattern, pixels.data(), pixels.size());
      EXPECT_TRUE(p.ok) << "channel " << c << ": " << p.Describe();
      (*seen)[c].frames.push_back(p.frame);
    } else if (seen && index == kPreviewIndex) {
      EXPECT_TRUE(host::camera::ProcessedPatternFrame(bytes, size, kPreviewWidth, kPreviewHeight, 0, 4095).has_value())
          << "channel " << c << "'s preview is no processed pattern frame";
      previewOrder.push_back(c);
    } else if (seen && index == kStillIndex) {
      EXPECT_TRUE(host::camera::ProcessedPatternFrame(bytes, size, kPreviewWidth, kPreviewHeight, 0, 4095).has_value())
          << "channel " << c << "'s still is no processed pattern frame";
      // Given to the host (not handed back unused), with what it wrote of
      // each plane: the luma rows, then half as many chroma rows.
      EXPECT_TRUE(b.give) << "channel " << c << "'s still came back as not written";
      EXPECT_EQ(b.payloads, (std::vector<uint32_t>{kPreviewWidth * kPreviewHeight, kPreviewWidth * kPreviewHeight / 2}))
          << "channel " << c << "'s still";
      ++stills[c];
    } else if (seen && index == kMetaIndex) {
      // A standby frame's metadata buffer comes back unwritten.
      host::camera::HostMeta m;
      if (host::camera::ReadHostMeta(bytes, size, &m)) {
        EXPECT_EQ(m.channel, c);
        (*seen)[c].starts.push_back(m.timeStamp);
        (*seen)[c].exposures.push_back(uint64_t{m.exposureUs} * m.analogGain);
        (*seen)[c].exposureUs.push_back(m.exposureUs);
        // The main section's offset is the header's word at 20.
        uint32_t main = 0;
        std::memcpy(&main, bytes + 20, sizeof main);
        (*seen)[c].flashBytes.push_back(m.main && main + 43 <= size ? bytes[main + 42] : 0xFF);
      }
    }
    std::memset(bytes, 0, size);
    if (!again) return;
    if (index == kPreviewIndex || index == kStillIndex)
      ASSERT_TRUE(host->LendPlanes(b.pool, b.tag, PreviewPlanes(b.address), &error, true)) << error;
    else
      ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
    out.insert(static_cast<uint32_t>(b.tag));
  }
  // Stops channel `first` then the other, asks each channel's pools for
  // the buffers they hold (CISP_CMD_CH_BUFFER_POOL_RETURN), then stops the
  // image: every buffer still lent comes back, each once.
  void StopPair(uint16_t first) {
    for (uint16_t c : {first, static_cast<uint16_t>(1 - first)}) {
      std::vector<uint8_t> r = Record(CISP_CMD_CH_STOP, 12, c);
      ASSERT_TRUE(host->Command(&r, 12, &error, true)) << error;
      ASSERT_EQ(host::camera::Get<uint16_t>(r, 6), kCIspCmdStatusDone) << "channel " << c;
    }
    for (uint16_t c = 0; c < 2; ++c)
      for (uint16_t index : {kMetaIndex, kPreviewIndex, kRawIndex, kStillIndex}) {
        if (index == kPreviewIndex && !previews) continue;
        if (index == kStillIndex && !stillsLent) continue;
        std::vector<uint8_t> r = Record(CISP_CMD_CH_BUFFER_POOL_RETURN, 16, c);
        Put<uint32_t>(&r, 12, 31u * c + index);
        ASSERT_EQ(Status(r), kCIspCmdStatusDone) << "channel " << c << " pool " << index;
      }
    for (size_t d = 0; d < 8 * rawLent && !out.empty(); ++d) {
      std::vector<ReturnedBuffer> back;
      std::string left;
      for (uint32_t t : out) left.append(" ").append(std::to_string(t));
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error << "; not back:" << left;
      for (ReturnedBuffer const& b : back) ASSERT_NO_FATAL_FAILURE(Take(b, nullptr, false));
    }
    EXPECT_TRUE(out.empty()) << out.size() << " buffers not back";
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
  uint16_t SyncControl(uint32_t value, uint16_t channel = 0, uint32_t length = 20) {
    return Status(PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, channel, kSyncControl, value, length));
  }
  // The tags lent and not back yet.
  std::set<uint32_t> out;
  bool previews = false;
  bool ledFlash = false;
  uint32_t modelFrames = 0;
  // The metadata and raw buffers lent to each channel.
  uint32_t rawLent = kLent;
  // The still buffers lent to each channel (with `previews`), and the
  // stills that came back.
  uint32_t stillsLent = 0;
  size_t stills[2] = {};
  // The channels of the processed previews, in the order they came back.
  std::vector<unsigned> previewOrder;
};

// The frames of a part of the stream: each channel's raw frame numbers
// step by `step` (1: every frame) with none lost or doubled, the wide
// camera's by 1; the tele camera's period is `step` times the wide
// camera's, and with `onWide` each of its written frames starts with one of
// the wide camera's.
void ExpectInStep(Seen const (&seen)[2], uint32_t step, bool onWide = true) {
  ASSERT_GE(seen[0].frames.size(), 3u);
  ASSERT_GE(seen[1].frames.size(), 3u);
  for (unsigned c = 0; c < 2; ++c) {
    uint32_t const want = c ? step : 1;
    for (size_t k = 1; k < seen[c].frames.size(); ++k)
      EXPECT_EQ(seen[c].frames[k] - seen[c].frames[k - 1], want) << "channel " << c << " frame " << seen[c].frames[k];
  }
  ASSERT_GE(seen[0].starts.size(), 3u);
  ASSERT_GE(seen[1].starts.size(), 3u);
  uint64_t const period = seen[0].starts[1] - seen[0].starts[0];
  EXPECT_GT(period, 0u);
  for (size_t k = 1; k < seen[0].starts.size(); ++k) EXPECT_EQ(seen[0].starts[k] - seen[0].starts[k - 1], period);
  std::set<uint64_t> const wide(seen[0].starts.begin(), seen[0].starts.end());
  for (size_t k = 0; k < seen[1].starts.size(); ++k) {
    // The tele camera's last frames may start after the wide camera's last
    // frame the host counted.
    if (onWide && seen[1].starts[k] <= seen[0].starts.back()) {
      EXPECT_EQ(wide.count(seen[1].starts[k]), 1u) << "tele frame at " << seen[1].starts[k];
    }
    if (k) {
      EXPECT_EQ(seen[1].starts[k] - seen[1].starts[k - 1], step * period);
    }
  }
}

// The host starts both cameras, synchronises them through the MS_SYNC_SET
// command (mode 1) or the capture property itself, and stops the
// synchronisation; the wide camera's frames come every frame throughout,
// the tele camera's every third while synchronised and every frame again
// after. At the stop (either channel first) every buffer is back.
TEST_F(RearPairHost, BothRearCamerasStreamOnTheWideCamerasFramesWhileSynchronised) {
  struct Case {
    char const* what;
    bool command;  // MS_SYNC_SET rather than the property write
    uint16_t firstStopped;
  } const cases[] = {
      {"MS_SYNC_SET, channel 0 stopped first", true, 0},
      {"0x533 written, channel 1 stopped first", false, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartPair());
    Seen alone[2], synchronised[2], after[2];
    ASSERT_NO_FATAL_FAILURE(Stream(6, alone));
    ExpectInStep(alone, 1, false);
    if (c.command) {
      std::vector<uint8_t> sync = Record(CISP_CMD_CH_MS_SYNC_SET, 16, 0);
      Put<uint32_t>(&sync, 12, 1);
      ASSERT_EQ(Status(sync), kCIspCmdStatusDone);
    } else {
      ASSERT_EQ(SyncControl(kSyncOn), kCIspCmdStatusDone);
    }
    // The first synchronised frames settle the tele camera's pace.
    Seen settling[2];
    ASSERT_NO_FATAL_FAILURE(Stream(4, settling));
    ASSERT_NO_FATAL_FAILURE(Stream(12, synchronised));
    ExpectInStep(synchronised, 3);
    EXPECT_EQ(synchronised[0].frames.front(), settling[0].frames.back() + 1);
    ASSERT_EQ(SyncControl(kSyncOff), kCIspCmdStatusDone);
    Seen back[2];
    ASSERT_NO_FATAL_FAILURE(Stream(3, back));
    ASSERT_NO_FATAL_FAILURE(Stream(6, after));
    ExpectInStep(after, 1, false);
    ASSERT_NO_FATAL_FAILURE(StopPair(c.firstStopped));
    host.reset();
    out.clear();
  }
}

// Sync-control writes the pair cannot take, while both stream
// synchronised: values that are no sync control, a record without its
// value, channels that are not the pair's (the front pair's channel 2,
// which is not set up, channel 4, a channel past the last), the MS_SYNC_SET
// command on a channel past the last: each refused with status 1, and the
// pair streams on in step.
TEST_F(RearPairHost, SyncControlTheRearPairCannotTakeIsRefusedAndThePairStreamsOn) {
  ASSERT_NO_FATAL_FAILURE(StartPair());
  ASSERT_EQ(SyncControl(kSyncOn), kCIspCmdStatusDone);
  Seen settling[2], before[2], after[2];
  ASSERT_NO_FATAL_FAILURE(Stream(4, settling));
  ASSERT_NO_FATAL_FAILURE(Stream(9, before));
  ExpectInStep(before, 3);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  };
  std::vector<uint8_t> syncFar = Record(CISP_CMD_CH_MS_SYNC_SET, 16, 9);
  Put<uint32_t>(&syncFar, 12, 1);
  std::vector<Case> const cases = {
      {"value 0", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, kSyncControl, 0)},
      {"value 4 (the front pair's second mode)", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, kSyncControl, 4)},
      {"value 7", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, kSyncControl, 7)},
      {"value 0xFFFFFFFF", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, kSyncControl, 0xFFFFFFFFu)},
      {"a record without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, kSyncControl, kSyncOff, 16)},
      {"channel 2, not set up", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 2, kSyncControl, kSyncOff)},
      {"channel 4", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 4, kSyncControl, kSyncOff)},
      {"channel 9", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 9, kSyncControl, kSyncOff)},
      {"MS_SYNC_SET on channel 9", syncFar},
  };
  for (Case const& c : cases) EXPECT_EQ(Status(c.record), kCIspCmdStatusFailed) << c.what;
  ASSERT_NO_FATAL_FAILURE(Stream(9, after));
  ExpectInStep(after, 3);
  EXPECT_EQ(after[0].frames.front(), before[0].frames.back() + 1) << "no wide frame lost";
  ASSERT_NO_FATAL_FAILURE(StopPair(0));
}

// With the master-slave control on (MS_SYNC_SET mode 1: the algorithm
// control keeps the pair's outputs in arrival order, the wide camera's
// frames marked as the preview master), both cameras' processed previews
// come back while synchronised, and after the host lets the pair go: a
// tele preview only after a wide one (each tele output waits for the next
// wide output), the wide camera's keeping their pace. Before this
// control's join the tele camera's frames waited for good.
TEST_F(RearPairHost, WithTheMasterSlaveControlBothCamerasPreviewsComeBackInTheirOrder) {
  previews = true;
  ASSERT_NO_FATAL_FAILURE(StartPair());
  Seen alone[2], settling[2], synchronised[2], back[2], after[2];
  ASSERT_NO_FATAL_FAILURE(Stream(6, alone));
  std::vector<uint8_t> sync = Record(CISP_CMD_CH_MS_SYNC_SET, 16, 0);
  Put<uint32_t>(&sync, 12, 1);
  ASSERT_EQ(Status(sync), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(Stream(4, settling));
  auto const expectOrdered = [&](size_t wideAtLeast, size_t teleAtLeast) {
    size_t count[2] = {};
    for (size_t k = 0; k < previewOrder.size(); ++k) {
      ++count[previewOrder[k]];
      if (k && previewOrder[k] == 1) { EXPECT_EQ(previewOrder[k - 1], 0u) << "two tele previews at " << k; }
    }
    EXPECT_GE(count[0], wideAtLeast);
    EXPECT_GE(count[1], teleAtLeast);
    previewOrder.clear();
  };
  previewOrder.clear();
  ASSERT_NO_FATAL_FAILURE(Stream(12, synchronised));
  ExpectInStep(synchronised, 3);
  expectOrdered(10, 3);
  // The pair let go without MS_SYNC_SET: the control stays on and both
  // cameras stream every frame.
  ASSERT_EQ(SyncControl(kSyncOff), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(Stream(3, back));
  previewOrder.clear();
  ASSERT_NO_FATAL_FAILURE(Stream(6, after));
  ExpectInStep(after, 1, false);
  expectOrdered(4, 4);
  ASSERT_NO_FATAL_FAILURE(StopPair(0));
}

// The frame history's snapshot through the host on the synchronised pair
// (CISP_CMD_CH_TIMEMACHINE_CAPTURE_NOW, the newest frame): once the host
// gave channel 0's history a depth, the wide camera's frames (marked as the
// pair's preview master) are kept, and the snapshot takes the newest as a
// still (the history's "TM Output" line names its frame) and is answered
// done. Before the pair is set up as master and slave its frames carry no
// mark and are not kept: the same snapshot finds nothing and is rejected
// (the history's status 1, "nothing to capture"). A
// record cut short is refused. The history holds two raw buffers and the
// still one, so the host lends more than the streams alone need. Either
// way the wide camera's processed previews go on after the request: the
// still's set-up of the still flow leaves the video flow hearing its own
// jobs done (they stopped after the first still before).
TEST_F(RearPairHost, ASnapshotOfTheSynchronisedPairTakesTheWideCamerasNewestFrame) {
  struct Case {
    char const* what;
    bool setUp;  // MS_SYNC_SET mode 1 first
    uint16_t status;
    bool still;
  } const cases[] = {
      {"the pair set up as master and slave", true, kCIspCmdStatusDone, true},
      {"the pair streaming on its own", false, kCIspCmdStatusRejected, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    previews = true;
    rawLent = 6;
    stillsLent = 2;
    stills[0] = stills[1] = 0;
    {
      std::lock_guard lock(mutex);
      transcript.clear();
    }
    ASSERT_NO_FATAL_FAILURE(StartPair());
    if (c.setUp) {
      std::vector<uint8_t> sync = Record(CISP_CMD_CH_MS_SYNC_SET, 16, 0);
      Put<uint32_t>(&sync, 12, 1);
      ASSERT_EQ(Status(sync), kCIspCmdStatusDone);
    }
    std::vector<uint8_t> depth = Record(CISP_CMD_CH_TIMEMACHINE_DEPTH_SET, 16, 0);
    Put<uint16_t>(&depth, 12, 2);
    Put<uint16_t>(&depth, 14, 1);
    ASSERT_EQ(Status(depth), kCIspCmdStatusDone);
    Seen before[2], after[2];
    ASSERT_NO_FATAL_FAILURE(Stream(6, before));
    std::vector<uint8_t> now = Record(CISP_CMD_CH_TIMEMACHINE_CAPTURE_NOW, 48, 0);
    Put<uint16_t>(&now, 14, 1);  // one frame
    Put<uint16_t>(&now, 16, 2);  // the newest
    std::vector<uint8_t> cut = now;
    cut.resize(28);
    EXPECT_EQ(Status(cut), kCIspCmdStatusFailed) << "a record cut short";
    previewOrder.clear();
    EXPECT_EQ(Status(now), c.status);
    constexpr size_t kAfter = 9;
    ASSERT_NO_FATAL_FAILURE(Stream(kAfter, after));
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(transcript.find("TM Output: frame=") != std::string::npos, c.still);
    }
    // A preview or two of the frames before the request may come back
    // among these, one or two of these frames' after them.
    size_t widePreviews = 0;
    for (unsigned channel : previewOrder) widePreviews += channel == 0;
    EXPECT_GE(widePreviews, kAfter - 2) << "the wide camera's previews after the request";
    // The still back on the host from the still flow, a whole processed
    // frame of the pattern in the still buffer the host lent.
    EXPECT_EQ(stills[0], c.still ? 1u : 0u);
    EXPECT_EQ(stills[1], 0u);
    ASSERT_NO_FATAL_FAILURE(StopPair(0));
    host.reset();
    out.clear();
  }
}

// An exposure bracket of -1, 0 and +1 EV for the synchronised pair (bit 31
// of the channel word: the bracket of both cameras), with channel 0's
// exposure loop on: the request waits for the pair's next frame, which
// hands it to the camera driving the pair's exposure, and the wide
// camera's frames take the bracket's exposures in order, each twice the
// one before. Before, the stand-in sensors never said they
// streamed, so the synchronised pair sent neither camera an exposure
// update: the bracket never started ("Waited and never saw
// bracketingCaptureLast!") and every frame kept the exposure of the
// pair's start.
TEST_F(RearPairHost, AnExposureBracketOfTheSynchronisedPairRunsOnTheWideCamerasFrames) {
  ASSERT_NO_FATAL_FAILURE(StartPair());
  ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_START, 12, 0), 12).Status(), kCIspCmdStatusDone);
  std::vector<uint8_t> sync = Record(CISP_CMD_CH_MS_SYNC_SET, 16, 0);
  Put<uint32_t>(&sync, 12, 1);
  ASSERT_EQ(Status(sync), kCIspCmdStatusDone);
  // The exposure loop settles.
  Seen settling[2], during[2];
  ASSERT_NO_FATAL_FAILURE(Stream(12, settling));
  std::vector<uint8_t> bracket = Record(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 292, 0);
  Put<uint32_t>(&bracket, 8, 0x80000000u);
  Put<uint16_t>(&bracket, 12, 3);
  Put<int16_t>(&bracket, 14, -256), Put<int16_t>(&bracket, 16, 0), Put<int16_t>(&bracket, 18, 256);
  Put<uint32_t>(&bracket, 232, 1000000);  // the longest exposure, us
  Put<uint16_t>(&bracket, 236, 0xFFFF);   // the largest gain
  ASSERT_EQ(Status(bracket), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(Stream(10, during));
  // Three frames in a row, each exposed twice the one before.
  std::vector<uint64_t> const& e = during[0].exposures;
  auto const doubled = [](uint64_t a, uint64_t b) { return a > 0 && b > a * 19 / 10 && b < a * 21 / 10; };
  bool found = false;
  for (size_t k = 0; k + 2 < e.size() && !found; ++k) found = doubled(e[k], e[k + 1]) && doubled(e[k + 1], e[k + 2]);
  std::string exposures;
  for (uint64_t v : e) exposures.append(" ").append(std::to_string(v));
  EXPECT_TRUE(found) << "no three frames of the bracket among the wide camera's:" << exposures;
  EXPECT_FALSE(Logged("never saw bracketingCaptureLast"));
  ASSERT_NO_FATAL_FAILURE(StopPair(0));
}

// A flash on the synchronised pair (the wide camera drives the pair's
// exposure and has the flash chip): the host asks channel 0 for a flash
// while both cameras stream in step. The pre-flash and the main flash run
// on the chip, and the pair marks its flash frame from the wide camera's
// flash state, the main flash's frame index: with the chip's strobe high
// for two frames, the main flash's last frame. That frame's host metadata,
// and no other wide frame's, carries the flash byte, and it is the frame
// the main flash lights (on before its first row starts exposing, out
// after it is read and before the next frame is); the tele camera, not the
// pair's reference, has no flash frame. Before the capture wrote the flash
// state no frame of the pair was a flash frame. A flash request on the
// tele camera, which has no flash, and one cut short are refused, and the
// pair streams on in step.
TEST_F(RearPairHost, AFlashOnTheSynchronisedPairIsTheWideCamerasFrameTheMainFlashLightsLast) {
  using L = host::camera::LedFlashModelBlock;
  constexpr uint64_t kTicksPerUs = 6;
  ledFlash = true;
  ASSERT_NO_FATAL_FAILURE(StartPair());
  for (uint16_t id : {CISP_CMD_CH_AE_START, CISP_CMD_CH_AWB_START})
    ASSERT_EQ(Command(Record(id, 12, 0), 12).Status(), kCIspCmdStatusDone) << id;
  ASSERT_EQ(SyncControl(kSyncOn), kCIspCmdStatusDone);
  Seen settling[2], before[2], during[2], after[2];
  ASSERT_NO_FATAL_FAILURE(Stream(12, settling));
  ASSERT_NO_FATAL_FAILURE(Stream(9, before));
  ExpectInStep(before, 3, false);
  for (uint8_t byte : before[0].flashBytes) EXPECT_EQ(byte, 0);
  auto request = [](uint16_t channel, uint32_t length) {
    return Record(CISP_CMD_CH_AE_STROBE_PARAM_SET, length, channel);
  };
  EXPECT_EQ(Status(request(1, 44)), kCIspCmdStatusFailed) << "a flash on the tele camera";
  EXPECT_EQ(Status(request(0, 20)), kCIspCmdStatusFailed) << "a request cut short";
  EXPECT_EQ(host->LedFlashModel(L::kFlashFirings), 0u);
  ASSERT_EQ(Status(request(0, 44)), kCIspCmdStatusDone);
  for (size_t k = 0; k < 60 && host->LedFlashModel(L::kFlashFirings) == 0; ++k)
    ASSERT_NO_FATAL_FAILURE(Stream(1, during));
  ASSERT_EQ(host->LedFlashModel(L::kFlashFirings), 1u) << "no main flash";
  ASSERT_NO_FATAL_FAILURE(Stream(6, during));
  EXPECT_EQ(host->LedFlashModel(L::kTorchFirings), 1u);
  EXPECT_EQ(host->LedFlashModel(L::kViolations), 0u);
  uint64_t const on = host->LedFlashModel(L::kFirstFlashOn), off = host->LedFlashModel(L::kFirstFlashOff);
  ASSERT_NE(off, 0u);
  Seen const& wide = during[0];
  ASSERT_EQ(wide.flashBytes.size(), wide.starts.size());
  size_t lit = 0;
  for (size_t k = 0; k + 1 < wide.starts.size(); ++k) {
    if (wide.flashBytes[k] != 1) {
      EXPECT_EQ(wide.flashBytes[k], 0) << "wide frame at " << wide.starts[k];
      continue;
    }
    ++lit;
    uint64_t const exposing = wide.starts[k] - uint64_t{wide.exposureUs[k]} * kTicksPerUs;
    EXPECT_LE(on, exposing) << "the flash frame exposed before the main flash came on";
    EXPECT_GE(off, wide.starts[k]) << "the flash frame read after the main flash went out";
    EXPECT_LE(off, wide.starts[k + 1]) << "the main flash still lit when the next frame was read";
  }
  EXPECT_EQ(lit, 1u) << "the wide camera's flash frames";
  for (uint8_t byte : during[1].flashBytes) EXPECT_EQ(byte, 0) << "a tele frame marked as the flash frame";
  ASSERT_NO_FATAL_FAILURE(Stream(9, after));
  ExpectInStep(after, 3, false);
  ASSERT_NO_FATAL_FAILURE(StopPair(0));
}

}  // namespace
