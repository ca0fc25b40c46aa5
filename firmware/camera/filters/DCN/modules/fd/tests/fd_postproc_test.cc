// The face network's post-processing on a configuration made by hand: the
// GRU passes feature 0 of a cell through tanh into hidden unit 0 (update
// gate shut by its bias), the heads turn hidden unit 0 into the face score
// and give every cell the same box and bins by their biases. A cell whose
// feature 0 is 255 is then a face worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/fd/fw_detector_fd_builtin_config.h"
#include "camera/fd/fw_detector_fd_postproc.h"
#include "camera/fd/fw_detector_kernels.h"
#include "capture.h"
#include "record_fields.h"
#include "fd_config_fixture.h"

namespace {

using namespace fd;
using fdtest::MakeConfig;

FwDetectorOcStorage Oc(uint32_t version, float scale, float offset) {
  FwDetectorOcStorage oc{};
  oc.version = version;
  oc.zScale = scale;
  oc.zOffset = offset;
  return oc;
}

class FdPostProc : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    config = MakeConfig();
  }
  bool Start(FwDetectorOcStorage const& oc = {}, uint32_t platform = 2) {
    return post.start(*config, oc, memory.data(), false, {0, 0, 0}, platform);
  }
  // The network output: 1024 rows of 8 bytes, feature k of cell (r, c) at
  // row 8k + r, byte c.
  // `value` is the stored feature 0 of each cell listed.
  FwDetectorBuffer Output(std::vector<std::pair<uint32_t, uint32_t>> const& faces, uint8_t value = 255) {
    net.assign(1024 * 8, 0);
    for (auto const& [r, c] : faces) net[(8 * 0 + r) * 8 + c] = value;
    return {reinterpret_cast<uintptr_t>(net.data()), 1024, 7, 8, kFormatU8, 1.0f, 0.0f};
  }
  bool Process(FwDetectorBuffer out, uint64_t time = 1000) {
    std::memset(&results, 0xA5, sizeof results);
    return post.process(out, time, kSensitivityNormal, results);
  }

  std::unique_ptr<FwDetectorFdPostProcConfig> config;
  std::vector<uint8_t> memory = std::vector<uint8_t>(kFdPostProcStateSize);
  std::vector<uint8_t> net;
  FwDetectorFdPostProc post;
  sCIspFwDetectorFDResults results;
};

// The built-in configuration record, field by field at its offsets.
TEST_F(FdPostProc, TheBuiltInConfigurationRecordAtItsOffsets) {
  auto built = std::make_unique<FwDetectorFdPostProcConfig>();
  FdBuiltInPostProcConfig(built.get());
  auto const* raw = reinterpret_cast<uint8_t const*>(built.get());
  auto u32 = [raw](uint32_t at) { return yomble::testing::U32At(raw, at); };
  auto f32 = [raw](uint32_t at) { return yomble::testing::F32At(raw, at); };
  EXPECT_STREQ(reinterpret_cast<char const*>(raw), "14.0");
  EXPECT_EQ(u32(8), 1312u);
  EXPECT_EQ(u32(12), 1104u);
  EXPECT_EQ(u32(16), 0u);
  EXPECT_EQ(u32(20), 1u);
  EXPECT_EQ(u32(24), 1u);
  EXPECT_FLOAT_EQ(f32(28), 0.5819100f);
  EXPECT_FLOAT_EQ(f32(32), 0.35f);
  EXPECT_FLOAT_EQ(f32(36), 0.5819100f);
  EXPECT_STREQ(reinterpret_cast<char const*>(raw + 40), "div/q:0");
  EXPECT_STREQ(reinterpret_cast<char const*>(raw + 104), "inception8/concat/q:0");
  EXPECT_FLOAT_EQ(f32(168), 0.0f);
  EXPECT_FLOAT_EQ(f32(172), 16.824228f);
  uint32_t const channels[6] = {4, 2, 52, 52, 72, 52};
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(u32(1432352 + 4 * k), channels[k]) << k;
  for (uint32_t i = 0; i < 52; ++i) {
    EXPECT_FLOAT_EQ(f32(1432376 + 4 * i), -127.5f + 5.0f * static_cast<float>(i)) << i;
    EXPECT_FLOAT_EQ(f32(1432664 + 4 * i), -127.5f + 5.0f * static_cast<float>(i)) << i;
    EXPECT_FLOAT_EQ(f32(1433240 + 4 * i), -10.0f + 20.0f * static_cast<float>(i)) << i;
  }
  for (uint32_t i = 0; i < 72; ++i) EXPECT_FLOAT_EQ(f32(1432952 + 4 * i), -177.5f + 5.0f * static_cast<float>(i)) << i;
}

// Cell (2, 3): hidden unit 0 = tanh(16.824228) = 1, score logit 10 - 5 = 5,
// p = 0.9933071; centre (105, 80), box ((105 - 20) x 5.125, (80 - 24) x
// 5.125, 40 x 5.125, 48 x 5.125).
TEST_F(FdPostProc, AFaceWorkedByHandFromTheNetworkOutput) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process(Output({{2, 3}})));
  // 255 dequantises to outputMax, 0 to outputMin.
  EXPECT_FLOAT_EQ(post.Input().Row(2)[3 * 128], 16.824228f);
  EXPECT_EQ(post.Input().Row(0)[0], 0.0f);
  EXPECT_STREQ(results.postProcVersion, "14.0");
  EXPECT_STREQ(results.decoderVersion, "2644325");
  ASSERT_EQ(results.faceCount, 1u);
  EXPECT_EQ(results.validFaceCount, 1u);
  sCIspFwDetectorFace const& f = results.faces[0];
  EXPECT_NEAR(f.score, 0.9933071f, 1e-6);
  EXPECT_NEAR(f.x, 435.625f, 1e-3);
  EXPECT_NEAR(f.y, 287.0f, 1e-3);
  EXPECT_NEAR(f.width, 205.0f, 1e-3);
  EXPECT_NEAR(f.height, 246.0f, 1e-3);
  EXPECT_NEAR(f.pose[0], 22.5f, 1e-3);
  EXPECT_NEAR(f.pose[1], -27.5f, 1e-3);
  EXPECT_NEAR(f.pose[2], 22.5f, 1e-3);
  EXPECT_NEAR(f.z, 190.0f, 1e-3);
  EXPECT_EQ(f.selected, 1);
  EXPECT_FLOAT_EQ(results.selectThreshold, 0.5819100f);
  EXPECT_EQ(results.ocScale, 1.0f);
  EXPECT_EQ(results.ocOffset, 0.0f);
  EXPECT_EQ(results.checkpoint.hasPrevious, 0);  // the state before this frame
  // Two faces far apart; none at all.
  ASSERT_TRUE(Process(Output({{1, 1}, {6, 5}}), 2000));
  EXPECT_EQ(results.faceCount, 2u);
  ASSERT_TRUE(Process(Output({}), 3000));
  EXPECT_EQ(results.faceCount, 0u);
}

// A stored byte b is outputMin + b x (outputMax - outputMin) / 255.
TEST_F(FdPostProc, DequantisationFromTheConfiguredRange) {
  config->outputMin = 2.0f;
  config->outputMax = 257.0f;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process(Output({{2, 3}}, 100)));
  EXPECT_FLOAT_EQ(post.Input().Row(2)[3 * 128], 102.0f);
  EXPECT_FLOAT_EQ(post.Input().Row(2)[3 * 128 + 1], 2.0f);
  EXPECT_FLOAT_EQ(post.Input().Row(0)[0], 2.0f);
}

// Each bin table of the configuration reaches its own group: pose[0]
// moved by 1 and pose[1] by 2 give the face's pose[0] and pose[1] moved
// by as much.
TEST_F(FdPostProc, EachBinTableGoesToItsGroup) {
  for (int i = 0; i < 52; ++i) {
    config->pose0Bins[i] += 1.0f;
    config->pose1Bins[i] += 2.0f;
  }
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process(Output({{2, 3}})));
  ASSERT_EQ(results.faceCount, 1u);
  EXPECT_NEAR(results.faces[0].pose[0], 23.5f, 1e-3);
  EXPECT_NEAR(results.faces[0].pose[1], -25.5f, 1e-3);
}

// Stored 8: hidden unit 0 = tanh(0.528) = 0.484, score p = 0.459, below
// the select threshold but above the high-sensitivity one. The record
// carries the threshold the face was selected at.
TEST_F(FdPostProc, TheThresholdUsedGoesIntoTheResults) {
  struct Case {
    eCIspFwDetectorFdSensitivity sensitivity;
    uint32_t faces;
    float threshold;
  } const cases[] = {
      {kSensitivityNormal, 0, 0.5819100f},
      {kSensitivityHigh, 1, 0.35f},
  };
  ASSERT_TRUE(Start());
  for (Case const& c : cases) {
    std::memset(&results, 0xA5, sizeof results);
    ASSERT_TRUE(post.process(Output({{2, 3}}, 8), 1000, c.sensitivity, results));
    EXPECT_EQ(results.faceCount, c.faces) << c.sensitivity;
    EXPECT_FLOAT_EQ(results.selectThreshold, c.threshold) << c.sensitivity;
    EXPECT_FLOAT_EQ(results.candidateThreshold, 0.5819100f) << c.sensitivity;
  }
}

TEST_F(FdPostProc, OnlineCustomisationOfTheDistance) {
  struct Case {
    uint32_t disabled, version;
    float z, scale, offset;
  } const cases[] = {
      {0, 0x200, 390.0f, 2.0f, 10.0f},  // 10 + 2 x 190
      {1, 0x200, 190.0f, 1.0f, 0.0f},   // disabled: the storage is ignored
      {0, 0x201, 190.0f, 1.0f, 0.0f},   // not a valid storage
  };
  for (Case const& c : cases) {
    config->ocDisabled = c.disabled;
    ASSERT_TRUE(Start(Oc(c.version, 2.0f, 10.0f)));
    ASSERT_TRUE(Process(Output({{2, 3}})));
    ASSERT_EQ(results.faceCount, 1u);
    EXPECT_NEAR(results.faces[0].z, c.z, 1e-3) << c.disabled << " " << c.version;
    EXPECT_EQ(results.ocScale, c.scale);
    EXPECT_EQ(results.ocOffset, c.offset);
  }
  config->ocDisabled = 0;
  ASSERT_TRUE(Start());
  post.setOnlineCustomization(Oc(0x200, 0.5f, 1.0f));
  ASSERT_TRUE(Process(Output({{2, 3}})));
  EXPECT_NEAR(results.faces[0].z, 96.0f, 1e-3);
}

TEST_F(FdPostProc, StartRefusals) {
  struct Case {
    uint32_t channels[6];
    uint32_t platform;
    bool ok;
    char const* message;
  } const cases[] = {
      {{4, 2, 72, 72, 72, 72}, 2, true, ""},  // 294 channels fit exactly
      {{4, 3, 72, 72, 72, 72}, 2, false, "Scratch buffer overrun!\n"},
      {{4, 2, 52, 52, 72, 52}, 0, false, "Unknown platform ID!\n"},
      {{4, 2, 52, 52, 73, 52}, 2, false, "FD decoder start failed!\n"},  // a bin group over 72
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    config = MakeConfig(c.channels);
    EXPECT_EQ(Start({}, c.platform), c.ok) << c.message;
    if (*c.message) {
      EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << yomble::testing::Snapshot();
    }
  }
}

TEST_F(FdPostProc, ProcessRefusesOutputsItCannotRead) {
  config->candidateThreshold = 0.5f;
  ASSERT_TRUE(Start());
  FwDetectorBuffer out = Output({{2, 3}});
  struct Case {
    uint32_t format, rows, cols;
    char const* message;
  } const cases[] = {
      {0, 1024, 7, "Unexpected net output pixel format (0)!\n"},
      {6, 1024, 7, "Unexpected net output pixel format (6)!\n"},
      {1, 1023, 7, "Unexpected net output size (1023 x 7)!\n"},
      {1, 1024, 6, "Unexpected net output size (1024 x 6)!\n"},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    FwDetectorBuffer b = out;
    b.format = c.format, b.rows = c.rows, b.cols = c.cols;
    EXPECT_FALSE(Process(b));
    EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.message;
    // The state copied before the failure.
    EXPECT_STREQ(results.postProcVersion, "14.0");
    EXPECT_FLOAT_EQ(results.selectThreshold, 0.5819100f);
    EXPECT_FLOAT_EQ(results.candidateThreshold, 0.5f);
    EXPECT_EQ(results.singleFrameMode, 0);
    EXPECT_EQ(results.ocScale, 1.0f);
    EXPECT_EQ(results.ocOffset, 0.0f);
  }
  config->outputFormat = 2;
  ASSERT_TRUE(Start());
  yomble::testing::Clear();
  EXPECT_FALSE(Process(out));
  EXPECT_NE(yomble::testing::Snapshot().find("Unsupported net output pixel format (2)!\n"), std::string::npos);
  // Stopped: nothing runs until started again.
  config->outputFormat = 1;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process(out));
  post.stop();
  EXPECT_TRUE(post.Decoder().HasPrevious());  // the tracking state outlives a stop
  EXPECT_FALSE(Process(out));
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Process(out));
}

TEST_F(FdPostProc, TrackingOffAndCheckpoints) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process(Output({{2, 3}}), 1000));
  EXPECT_TRUE(post.Decoder().HasPrevious());
  post.setSingleFrameMode(false);  // unchanged: nothing cleared
  EXPECT_TRUE(post.Decoder().HasPrevious());
  post.setSingleFrameMode(true);
  EXPECT_FALSE(post.Decoder().HasPrevious());
  ASSERT_TRUE(Process(Output({{2, 3}}), 2000));
  EXPECT_EQ(results.singleFrameMode, 1);
  EXPECT_EQ(results.faces[0].newTrack, 1);
  post.setSingleFrameMode(false);

  // The checkpoint in a result is the state before its frame: resuming
  // from it and processing the same frame again gives the same result.
  ASSERT_TRUE(Process(Output({{2, 3}}), 3000));
  ASSERT_TRUE(Process(Output({{2, 3}}), 4000));
  sCIspFwDetectorFDResults const first = results;
  sCIspFwDetectorFdPostProcCheckpoint checkpoint;
  std::memcpy(&checkpoint, &first.checkpoint, sizeof checkpoint);
  EXPECT_EQ(checkpoint.hasPrevious, 1);
  ASSERT_TRUE(Process(Output({{2, 3}}), 5000));
  post.resumeFromCheckpoint(checkpoint);
  ASSERT_TRUE(Process(Output({{2, 3}}), 4000));
  EXPECT_EQ(std::memcmp(&results, &first, sizeof results), 0);
  // A checkpoint without a previous subject: a new track, the filters go
  // on from the restored states.
  checkpoint.hasPrevious = 0;
  post.resumeFromCheckpoint(checkpoint);
  ASSERT_TRUE(Process(Output({{2, 3}}), 6000));
  EXPECT_EQ(results.faces[0].newTrack, 1);
  EXPECT_EQ(results.checkpoint.filters[3].state, 1u);  // as restored (one sample)
  ASSERT_TRUE(Process(Output({{2, 3}}), 7000));
  EXPECT_EQ(results.checkpoint.filters[3].state, 2u);  // went on from it
  EXPECT_EQ(results.faces[0].newTrack, 0);
}

}  // namespace
