// The AI camera through both images, on the host's clock: board 196's wide
// channel (the IMX343 on sensor interface 0) streams a preview of a scene
// with faces the host placed (bright rectangles on a dark background).
// Property 0x1420 switches the streaming channel to the AI camera: the
// auxiliary scaler's pyramid goes on (0x1419), the video flow hands each
// frame's pyramid to the AI-camera filter on "VFlowPYROut", the filter
// calls its detector and tracker on the neural-accelerator image (whose
// model answers the detector with an object for each bright region of the
// picture) and writes its result block into a buffer of the face-detection
// pool (pool 2) the host lent; its output pin is parted, so the buffer
// comes back to the host with the block when the filter lets it go.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "meta_words.h"

namespace {

using host::camera::CameraOptions;
using host::camera::FaceScene;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::PropertyRecord;
using host::camera::testing::U32;

constexpr uint16_t kChannel = 0;
constexpr uint32_t kMetaSize = 20480, kResultSize = 12672;
constexpr uint32_t kMetaPool = 0, kPreviewPool = 1, kResultPool = 2;
constexpr uint32_t kPreviewWidth = 704, kPreviewHeight = 504;
// The wide chip's frames (its configuration 8) and the scene on them, in
// 10-bit codes: a background that the picture holds at luma 37, faces at
// 231.
constexpr uint32_t kFrameWidth = 2112, kFrameHeight = 1512, kBackground = 100, kFaceLevel = 1000;
// The result block: its version, the frame number, the output size, the
// object count, the records of 104 bytes from 52 (box x, y, width,
// height in output coordinates at +0 ... +12, the confidence at +96, the
// id at +100).
constexpr uint32_t kVersion = 0x10080000;

struct Box {
  int32_t x, y;
  uint32_t width, height;
};
struct Result {
  uint32_t version = 0, frame = 0, width = 0, height = 0;
  std::vector<Box> objects;
};

class AICameraHost : public host::camera::testing::ImageTest {
 protected:
  // The channel streaming its preview with the scene, the pools lent; the
  // AI camera not yet asked for.
  void Stream(std::vector<FaceScene::Face> const& faces) {
    CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    o.hostClock = true;
    o.neuralImage = NB_IMAGE_DIR "/VelmorNuvoFW";
    o.faceScenePresent = true;
    o.faceScene.interface = 0;
    o.faceScene.width = kFrameWidth;
    o.faceScene.height = kFrameHeight;
    o.faceScene.background = kBackground;
    o.faceScene.level = kFaceLevel;
    o.faceScene.faces = faces;
    ASSERT_TRUE(Boot(o)) << error;
    ASSERT_TRUE(host->NeuralEndpointSet(&error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartChannels());
    ASSERT_EQ(Status(host->EndpointRecord(true)), 0);
    ASSERT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, 1)), 0);
    ASSERT_EQ(Status(host::camera::testing::PoolConfig(kMetaPool, kMetaSize, 0)), 0);
    ASSERT_EQ(Status(host::camera::testing::PoolConfig(kResultPool, kResultSize, 0)), 0);
    for (std::vector<uint8_t> const& r : host::camera::testing::ChipConfigRecords(kChannel)) ASSERT_EQ(Status(r), 0);
    std::vector<uint8_t> out = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kChannel);
    Put<uint32_t>(&out, 12, kPreviewWidth);
    Put<uint32_t>(&out, 16, kPreviewHeight);
    for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&out, at, kPreviewWidth);
    Put<uint32_t>(&out, 44, kPreviewHeight);
    ASSERT_EQ(Status(out), 0);
    uint32_t const bytes = kPreviewWidth * kPreviewHeight * 3 / 2;
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t meta = 0, result = 0;
      ASSERT_TRUE(host->Lend(kMetaPool, 0x600 + k, kMetaSize, &meta, &error)) << error;
      ASSERT_TRUE(host->Lend(kResultPool, 0x700 + k, kResultSize, &result, &error)) << error;
      uint32_t const preview = host->Allocate(bytes);
      ASSERT_NE(preview, 0u);
      ASSERT_TRUE(host->LendPlanes(kPreviewPool, 0x610 + k, Planes(preview), &error)) << error;
    }
    ASSERT_EQ(Status(Record(CISP_CMD_CH_START, 12, kChannel)), 0);
  }
  // The channel streaming with the AI camera on.
  void Start(std::vector<FaceScene::Face> const& faces) {
    Stream(faces);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Status(Property(0x1420, 1)), 0);
    ASSERT_TRUE(Logged("Config FD 1 (ZeRaz 0)"));
  }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(Status(Record(CISP_CMD_CH_STOP, 12, kChannel)), 0);
    }
    ImageTest::TearDown();
  }
  static std::vector<uint32_t> Planes(uint32_t address) { return {address, address + kPreviewWidth * kPreviewHeight}; }
  static std::vector<uint8_t> Property(uint32_t id, uint32_t value, uint32_t length = 20, uint16_t channel = kChannel) {
    return PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, channel, id, value, length);
  }
  // The next `deliveries` deliveries: the result blocks they bring, and
  // how many previews; every buffer lent again.
  std::vector<Result> Take(size_t deliveries, size_t* previews = nullptr) {
    std::vector<Result> results;
    for (size_t d = 0; d < deliveries; ++d) {
      std::vector<host::camera::ReturnedBuffer> back;
      if (!host->TakeReturned(1, &back, &error, true)) break;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == kPreviewPool && previews) ++*previews;
        if (b.pool == kResultPool) {
          uint8_t const* m = host->Memory(b.address, kResultSize);
          Result r;
          if (m) {
            r.version = U32(m), r.frame = U32(m + 4), r.width = U32(m + 16), r.height = U32(m + 20);
            for (uint32_t k = 0; k < U32(m + 24) && k < 32; ++k) {
              uint8_t const* o = m + 52 + 104 * k;
              r.objects.push_back({static_cast<int32_t>(U32(o)), static_cast<int32_t>(U32(o + 4)), U32(o + 8),
                                   U32(o + 12)});
            }
            std::memset(host->Memory(b.address, kResultSize), 0, kResultSize);
          }
          results.push_back(r);
        }
        if (b.pool == kPreviewPool)
          EXPECT_TRUE(host->LendPlanes(b.pool, b.tag, Planes(b.address), &error, true)) << error;
        else
          EXPECT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    return results;
  }
};

// Whether the box's centre lies in the face (both in frame pixels: the
// result's output size is the frame's).
bool CentreIn(Box const& b, FaceScene::Face const& f) {
  int64_t const cx = b.x + b.width / 2, cy = b.y + b.height / 2;
  return cx >= f.x && cx < f.x + f.width && cy >= f.y && cy < f.y + f.height;
}

struct SceneCase {
  char const* name;
  std::vector<FaceScene::Face> faces;
};
SceneCase const kScenes[] = {
    {"NoFace", {}},
    {"OneFace", {{600, 400, 300, 360}}},
    {"TwoFaces", {{300, 300, 320, 360}, {1300, 800, 400, 420}}},
};

class AICameraScene : public AICameraHost, public ::testing::WithParamInterface<SceneCase> {};

// Each frame the AI camera processes comes back as a result block in the
// face-detection pool, frame after frame, with one object for each placed
// face, its box centred in the face, in the frame's coordinates.
TEST_P(AICameraScene, EachProcessedFramesResultComesBackWithThePlacedFaces) {
  SceneCase const& c = GetParam();
  Start(c.faces);
  if (HasFatalFailure()) return;
  std::vector<Result> const results = Take(16);
  ASSERT_GE(results.size(), 8u);
  for (size_t k = 0; k < results.size(); ++k) {
    Result const& r = results[k];
    EXPECT_EQ(r.version, kVersion) << "result " << k;
    if (k > 0) {
      EXPECT_EQ(r.frame, results[k - 1].frame + 1) << "result " << k;
    }
    EXPECT_EQ(r.width, kFrameWidth) << "result " << k;
    EXPECT_EQ(r.height, kFrameHeight) << "result " << k;
    ASSERT_EQ(r.objects.size(), c.faces.size()) << "result " << k;
    for (FaceScene::Face const& f : c.faces) {
      bool found = false;
      for (Box const& b : r.objects) found = found || CentreIn(b, f);
      EXPECT_TRUE(found) << "result " << k << ": the face at " << f.x << "," << f.y;
    }
  }
  EXPECT_TRUE(Logged("ANFD: meta post failed"));  // the output pin is parted
}

INSTANTIATE_TEST_SUITE_P(Scenes, AICameraScene, ::testing::ValuesIn(kScenes),
                         [](auto const& info) { return std::string(info.param.name); });

// Without 0x1420 no result comes; 0x1420 0 ends the results (after those
// in flight) and gives the channel back to the classic face detection,
// whose enable and start the rear channel then refuses: no face filter
// takes its frames (the AI camera is its face detection).
TEST_F(AICameraHost, WithoutTheSwitchNoResultAndSwitchedOffTheClassicFaceDetectionComesBack) {
  Stream({{600, 400, 300, 360}});
  if (HasFatalFailure()) return;
  size_t previews = 0;
  EXPECT_TRUE(Take(6, &previews).empty());
  EXPECT_GE(previews, 4u);
  ASSERT_EQ(Status(Property(0x1420, 1)), 0);
  EXPECT_FALSE(Take(8).empty());
  ASSERT_EQ(Status(Property(0x1420, 0)), 0);
  ASSERT_TRUE(Logged("Config FD 0 (ZeRaz 0)"));
  Take(3);  // the frames in flight
  previews = 0;
  EXPECT_TRUE(Take(8, &previews).empty());
  EXPECT_GE(previews, 6u) << "the channel streams on";
  std::vector<uint8_t> enable = Record(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, kChannel);
  enable[12] = 1;
  EXPECT_EQ(Status(enable), 1);
  EXPECT_EQ(Status(Record(CISP_CMD_CH_FACE_DETECTION_START, 12, kChannel)), 1);
  EXPECT_TRUE(Logged("FDEnable: no face filter for this channel; use the AI camera (0x1420)"));
  EXPECT_EQ(Status(Record(CISP_CMD_CH_FACE_DETECTION_STOP, 12, kChannel)), 0) << "nothing ran: nothing to stop";
}

// Records the controller cannot take are refused and change nothing: the
// switch and the AI camera's configuration (0x1B02) without their value or
// naming a channel past the last. The results go on as before.
TEST_F(AICameraHost, MalformedSwitchesAndConfigurationsAreRefusedAndTheResultsGoOn) {
  Start({{600, 400, 300, 360}});
  if (HasFatalFailure()) return;
  ASSERT_FALSE(Take(6).empty());
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const cases[] = {
      {"the switch without its value", Property(0x1420, 0, 16)},
      {"the switch on a channel past the last", Property(0x1420, 0, 20, 9)},
      {"the switch's header alone", Property(0x1420, 0, 12)},
      {"a configuration without its value", Property(0x1B02, 4, 16)},
      {"a configuration on a channel past the last", Property(0x1B02, 4, 20, 9)},
  };
  for (Case const& c : cases) EXPECT_NE(Status(c.record), 0) << c.what;
  // A whole configuration is taken, its pool made one plane of the result
  // block's size by the controller.
  EXPECT_EQ(Status(Property(0x1B02, 0x40)), 0);
  EXPECT_TRUE(Logged("enableTrk 1 DaOnly 0 Restart 0"));
  std::vector<Result> const after = Take(10);
  ASSERT_GE(after.size(), 4u) << "the results stop";
  for (Result const& r : after) EXPECT_EQ(r.objects.size(), 1u) << "frame " << r.frame;
  EXPECT_EQ(At("Config FD 0 (ZeRaz 0)"), std::string::npos);
  EXPECT_EQ(At("Bypass ZeRaz 1"), std::string::npos);
  EXPECT_EQ(At("face-detection pool not reconfigured"), std::string::npos);
  EXPECT_EQ(At("FDPoolReconfigure"), std::string::npos);
}

// The accelerator lost (its process killed) while the AI camera runs: its
// pending call is given up after 200 ms ("not answered in 200 ms"), the
// filter drops the frame and the channel streams on, with no more result
// carrying an object. A channel that asked for it (0x1B0F 1) hears of the
// lost network through error notification 10 on the back channel; one
// that did not hears nothing.
struct LossCase {
  char const* name;
  uint32_t errorNotify;
};
LossCase const kLosses[] = {{"NotificationAsked", 1}, {"NotificationNotAsked", 0}};
class AICameraLoss : public AICameraHost, public ::testing::WithParamInterface<LossCase> {};

TEST_P(AICameraLoss, AKilledAcceleratorTimesThePendingCallOutAndTheChannelStreamsOn) {
  LossCase const& c = GetParam();
  Start({{600, 400, 300, 360}});
  if (HasFatalFailure()) return;
  ASSERT_EQ(Status(Property(0x1B0F, c.errorNotify)), 0);
  std::vector<Result> const before = Take(6);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back().objects.size(), 1u);
  host->neural()->Kill();
  Take(4);  // the frames in flight as the image died
  size_t previews = 0;
  std::vector<Result> const after = Take(12, &previews);
  EXPECT_GE(previews, 10u) << "the channel streams on";
  for (Result const& r : after) EXPECT_TRUE(r.objects.empty()) << "frame " << r.frame;
  EXPECT_TRUE(Logged("not answered in 200 ms"));
  // What the camera posted on the back channel since it started.
  ASSERT_TRUE(host->ServeT2H(&error, 0)) << error;
  std::string const lost = "CISP_CMD_CH_ERROR_NOTIFICATION, code 0xa";
  size_t told = 0;
  for (std::string const& n : host->t2h().Notifications()) told += n.find(lost) != std::string::npos;
  EXPECT_EQ(told, c.errorNotify) << "one loss, one notification when asked";
  if (c.errorNotify) {
    EXPECT_TRUE(Logged(lost + ", value"));
  }
  EXPECT_EQ(host->t2h().Faults(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Losses, AICameraLoss, ::testing::ValuesIn(kLosses),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
