// Finger occlusion through the camera host driver on board 196's rear pair:
// channel 0 (the wide camera) and channel 1 (the tele camera) in one
// multi-camera session stream their processed previews, the host
// synchronises them (MS_SYNC_SET mode 1) and switches the detector on
// (CISP_CMD_CH_FOD_ENABLE). Each paired frame's
// statistics go from both cameras' statistics filters to the detector,
// whose result reaches the host in the main section of the pair's next
// paired frames' metadata (+596 the score 0-255, +600 the probability in
// 16.16, +604 set for a result). Both cameras seeing the same give
// probability 0; the wide camera seeing another scene than the tele camera
// (as with a finger over one lens) gives 1.0; with the detector off no
// result comes. Malformed enable records and unknown channels are refused,
// and the stream goes on (a controller without the detector is the
// dispatch's unit test's).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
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
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::ReturnedBuffer;
using host::camera::Word;

// The sensors' picture: the least the statistics' thumbnails take.
constexpr uint32_t kPictureWidth = 544, kPictureHeight = 416;
// Each channel's host pools (numbered from 31 times the channel): the
// metadata (0) and the previews (1, the pattern's size in two planes).
constexpr uint16_t kMetaIndex = 0, kPreviewIndex = 1;
constexpr uint32_t kMetaSize = 0x5000, kLent = 3;
constexpr uint32_t kPreviewWidth = kPictureWidth, kPreviewHeight = kPictureHeight,
                   kPreviewSize = kPreviewWidth * kPreviewHeight * 3 / 2;
// The detector's fields of the main section.
constexpr uint32_t kScoreAt = 596, kProbabilityAt = 600, kValidAt = 604;

std::vector<uint8_t> PoolOf(uint16_t channel, uint16_t index, uint32_t size, uint32_t stride) {
  std::vector<uint8_t> r = host::camera::testing::PoolConfig(index, size, stride);
  Put<uint16_t>(&r, 8, channel);
  return r;
}

// A detector result one frame's metadata carried.
struct Result {
  unsigned channel = 0;
  uint32_t frame = 0;
  uint32_t score = 0;
  int32_t probability = 0;  // 16.16
  uint8_t valid = 0;
};

class FingerOcclusionHost : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 protected:
  // Boots board 196 with both channels' metadata and previews lent, and
  // starts both channels; both cameras see the image's pattern, or with
  // `covered` the wide camera is an IMX343 that looks at a lit card with
  // dark stripes (what a camera sees is not what the other sees).
  void StartPair(bool covered) {
    CameraOptions o;
    o.boardId = 0xC4;
    o.hostClock = true;
    o.freeRunningSensors = true;
    o.patternWidth = kPictureWidth;
    o.patternHeight = kPictureHeight;
    if (covered) {
      o.discoverySensors.push_back({0, 0, 0x0343});
      o.lightScenePresent = true;
      o.lightScene.radiance = 2.5;
      // Dark bands as wide as the thumbnail's cells of the chip's frame.
      o.lightScene.stripes = 62;
      o.lightScene.width = kPictureWidth;
      o.lightScene.height = kPictureHeight;
    }
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    for (uint16_t c = 0; c < 2; ++c) {
      ASSERT_EQ(Command(PoolOf(c, kMetaIndex, kMetaSize, 0), 156).Status(), kCIspCmdStatusDone);
      std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, c);
      Put<uint32_t>(&output, 12, kPreviewWidth);
      Put<uint32_t>(&output, 16, kPreviewHeight);
      for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kPreviewWidth);
      Put<uint32_t>(&output, 44, kPreviewHeight);
      ASSERT_EQ(Status(output), kCIspCmdStatusDone) << "channel " << c;
      for (uint32_t k = 0; k < kLent; ++k) {
        uint32_t address = 0;
        ASSERT_TRUE(host->Lend(31u * c + kMetaIndex, 0x600 + 0x20 * c + k, kMetaSize, &address, &error)) << error;
        std::memset(host->Memory(address, kMetaSize), 0, kMetaSize);
        uint32_t const picture = host->Allocate(kPreviewSize);
        ASSERT_NE(picture, 0u);
        ASSERT_TRUE(host->LendPlanes(31u * c + kPreviewIndex, 0x640 + 0x20 * c + k,
                                     {picture, picture + kPreviewWidth * kPreviewHeight}, &error))
            << error;
      }
    }
    // Both cameras in one multi-camera session (one group of type 1).
    std::vector<uint8_t> session = Record(CISP_CMD_MULTICAM_SESSION_CREATE, 48);
    Put<uint16_t>(&session, 8, 2);
    Put<uint16_t>(&session, 10, 0x3);
    Put<uint16_t>(&session, 36, 1);
    Put<uint16_t>(&session, 40, 2);
    Put<uint16_t>(&session, 42, 0x3);
    Put<uint32_t>(&session, 44, 1);
    ASSERT_EQ(Status(session), kCIspCmdStatusDone);
    for (uint16_t c = 0; c < 2; ++c)
      ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, c), 12).Status(), kCIspCmdStatusDone) << "channel " << c;
  }
  void Synchronise() {
    std::vector<uint8_t> sync = Record(CISP_CMD_CH_MS_SYNC_SET, 16, 0);
    Put<uint32_t>(&sync, 12, 1);
    ASSERT_EQ(Status(sync), kCIspCmdStatusDone);
  }
  // The detector on (or off) through channel `channel`'s record of `length`
  // bytes; the command's status.
  uint16_t Enable(bool on, uint16_t channel = 0, uint32_t length = 16) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_FOD_ENABLE, length, channel);
    if (length > 12) r[12] = on ? 1 : 0;
    return Status(r);
  }
  // The detector's state through channel `channel`: the command's status
  // and the reply's state byte (0xEE when the reply has none).
  uint16_t EnableGet(uint8_t* state, uint16_t channel = 0, uint32_t length = 16) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_FOD_ENABLE_GET, length, channel);
    if (length > 12) r[12] = 0xEE;
    CommandReply const reply = Command(r, length);
    *state = reply.record.size() > 12 ? reply.record[12] : 0xEE;
    return reply.Status();
  }
  // Takes the buffers coming back until channel 0 gave `frames` more
  // written metadata buffers; every metadata buffer's detector fields go
  // to `results` (`results` null: only counted), and each buffer is lent
  // again cleared.
  void Stream(size_t frames, std::vector<Result>* results) {
    size_t const want = wideFrames + frames;
    for (size_t d = 0; d < 16 * frames && wideFrames < want; ++d) {
      std::vector<ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (ReturnedBuffer const& b : back) ASSERT_NO_FATAL_FAILURE(Take(b, results));
    }
    ASSERT_EQ(wideFrames, want);
  }
  void Take(ReturnedBuffer const& b, std::vector<Result>* results) {
    unsigned const c = b.pool / 31, index = b.pool % 31;
    ASSERT_LT(c, 2u);
    uint32_t const size = index == kPreviewIndex ? kPreviewSize : kMetaSize;
    uint8_t* bytes = host->Memory(b.address, size);
    ASSERT_NE(bytes, nullptr);
    if (index == kMetaIndex) {
      host::camera::HostMeta m;
      uint32_t main = 0;
      std::memcpy(&main, bytes + 20, sizeof main);
      if (host::camera::ReadHostMeta(bytes, size, &m) && m.main && main + kValidAt < size) {
        if (c == 0) ++wideFrames;
        Result r;
        r.channel = c;
        r.frame = m.frame;
        std::memcpy(&r.score, bytes + main + kScoreAt, 4);
        std::memcpy(&r.probability, bytes + main + kProbabilityAt, 4);
        r.valid = bytes[main + kValidAt];
        if (results) results->push_back(r);
      }
    }
    std::memset(bytes, 0, size);
    if (index == kPreviewIndex)
      ASSERT_TRUE(host->LendPlanes(b.pool, b.tag, {b.address, b.address + kPreviewWidth * kPreviewHeight}, &error, true))
          << error;
    else
      ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
  }
  size_t wideFrames = 0;
};

std::string Describe(std::vector<Result> const& results) {
  std::string s;
  for (Result const& r : results)
    s += " [channel " + std::to_string(r.channel) + " frame " + std::to_string(r.frame) + ": " +
         std::to_string(r.score) + ", " + std::to_string(r.probability) + ", " + std::to_string(r.valid) + "]";
  return s;
}

// What the results of a part of the stream were: per channel the count of
// results the host got and whether every one said `score` (the probability
// its 16.16 form: 255 is 1.0, 0 is 0).
struct Tally {
  size_t got[2] = {};
  bool allAsWanted = true;
};
Tally TallyOf(std::vector<Result> const& results, uint32_t score) {
  Tally t;
  int32_t const probability = score == 255 ? 65536 : 0;
  for (Result const& r : results) {
    if (!r.valid) {
      t.allAsWanted = t.allAsWanted && r.score == 0 && r.probability == 0;
      continue;
    }
    ++t.got[r.channel];
    t.allAsWanted = t.allAsWanted && r.score == score && r.probability == probability;
  }
  return t;
}

// The synchronised pair with the detector on: each paired frame's result
// reaches both cameras' metadata. Both cameras seeing the same (the
// pattern's dark corner, where the statistics' thumbnail lies) give
// probability 0; the wide camera looking at a lit card striped across the
// thumbnail's cells while the tele camera sees that dark corner give 1.0
// (score 255). With the host's exposure ratio left at its start value
// (2.8286) the pair's exposures (alike here) are more than 3 % off it: the
// results are valid and 0. With the detector switched off again no result
// comes.
TEST_F(FingerOcclusionHost, ThePairsResultReachesTheHostInTheMainSection) {
  struct Case {
    char const* what;
    bool covered;
    bool enabled;
    bool ratioSet;  // the host's exposure ratio 1.0 (the pair's)
    uint32_t score;
  } const cases[] = {
      {"both cameras see the same", false, true, true, 0},
      {"the wide camera sees another scene", true, true, true, 255},
      {"another scene, the exposure ratio not the pair's", true, true, false, 0},
      {"another scene, the detector off", true, false, true, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartPair(c.covered));
    uint8_t state = 0xEE;
    ASSERT_EQ(EnableGet(&state), kCIspCmdStatusDone);
    EXPECT_EQ(state, 0) << "off after the start";
    ASSERT_EQ(Enable(true), kCIspCmdStatusDone);
    if (!c.enabled) {
      ASSERT_EQ(Enable(false, 1), kCIspCmdStatusDone) << "through the other channel: one detector";
    }
    ASSERT_EQ(EnableGet(&state), kCIspCmdStatusDone);
    EXPECT_EQ(state, c.enabled ? 1 : 0);
    ASSERT_NO_FATAL_FAILURE(Synchronise());
    if (c.ratioSet) {
      std::vector<uint8_t> ratio = Record(CISP_CMD_CH_AE_MS_RATIO_SET, 16, 0);
      Put<uint32_t>(&ratio, 12, 256);
      ASSERT_EQ(Status(ratio), kCIspCmdStatusDone);
    }
    std::vector<Result> results;
    ASSERT_NO_FATAL_FAILURE(Stream(4, nullptr));
    ASSERT_NO_FATAL_FAILURE(Stream(24, &results));
    Tally const t = TallyOf(results, c.score);
    // Eight pairs in 24 frames: each result lands on the next paired frame
    // of each camera.
    if (c.enabled) {
      EXPECT_GE(t.got[0], 6u) << Describe(results);
      EXPECT_GE(t.got[1], 6u) << Describe(results);
    } else {
      EXPECT_EQ(t.got[0] + t.got[1], 0u) << Describe(results);
    }
    EXPECT_TRUE(t.allAsWanted) << Describe(results);
    host.reset();
    wideFrames = 0;
  }
}

// Enable records the controller cannot take, while the pair streams with
// the detector on: a record without its state byte (either command), a
// channel past the last; each refused with the failed status, the state
// as it was, and the results go on as before.
TEST_F(FingerOcclusionHost, MalformedEnableRecordsAreRefusedAndTheResultsGoOn) {
  ASSERT_NO_FATAL_FAILURE(StartPair(true));
  ASSERT_EQ(Enable(true), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(Synchronise());
  std::vector<uint8_t> ratio = Record(CISP_CMD_CH_AE_MS_RATIO_SET, 16, 0);
  Put<uint32_t>(&ratio, 12, 256);
  ASSERT_EQ(Status(ratio), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(Stream(4, nullptr));
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const refused[] = {
      {"an enable without its state byte", Record(CISP_CMD_CH_FOD_ENABLE, 12, 0)},
      {"an enable of channel 7, past the last", [] {
         std::vector<uint8_t> r = Record(CISP_CMD_CH_FOD_ENABLE, 16, 7);
         r[12] = 0;
         return r;
       }()},
      {"a read-back without its state byte", Record(CISP_CMD_CH_FOD_ENABLE_GET, 12, 0)},
      {"a read-back of channel 7", Record(CISP_CMD_CH_FOD_ENABLE_GET, 16, 7)},
  };
  for (Case const& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), kCIspCmdStatusFailed);
    uint8_t state = 0xEE;
    ASSERT_EQ(EnableGet(&state), kCIspCmdStatusDone);
    EXPECT_EQ(state, 1);
  }
  std::vector<Result> results;
  ASSERT_NO_FATAL_FAILURE(Stream(12, &results));
  Tally const t = TallyOf(results, 255);
  EXPECT_GE(t.got[0], 3u) << Describe(results);
  EXPECT_GE(t.got[1], 3u) << Describe(results);
  EXPECT_TRUE(t.allAsWanted) << Describe(results);
}

}  // namespace
