// Faces through both images, on the host's clock: board 80's infrared
// channel 3 (the VD56G0 on interface 3, its projector beside it) streams a
// scene with the faces the host placed, face detection enabled and started
// through the host. Each frame's vision request hands its picture to the
// face filter, which calls the face network on the neural-accelerator
// image; the program server answers with the model's answer for the scene
// (a cell of the network's input grid the face covers), the filter's
// built-in post-processing turns it into face records, and node 35 of the
// frame's host metadata carries them to the host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "meta_words.h"

namespace {

using host::camera::CameraOptions;
using host::camera::FaceScene;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::F32;
using host::camera::testing::PropertyRecord;
using host::camera::testing::U32;

constexpr uint16_t kChannel = 3;
constexpr uint32_t kMetaPool = kChannel * 31, kMetaSize = 65536, kFrames = 8;
// Node 35 (the face records): its offset in the header's table, the face
// count and the status (1: the network ran) words, the records of 44 bytes
// from +8 (x, y, width, height at +20 ... +32, the score at +36).
constexpr uint32_t kNode35 = 20 + 4 * 35, kFaceCount = 9260, kFaceStatus = 9264, kFaces = 8;
// The status of a frame with a face: the network ran (1), and the
// attention filter, which crops the face from the raw frame as the
// capture's record says its pixels are packed, refined the face's box with
// its landmark regressor (4).
constexpr uint32_t kRanAndRefined = 1 | 4;
// Node 2 (the AE section): its offset in the header's table, the strobe
// type and whether the frame asks for face detection.
constexpr uint32_t kNode2 = 20 + 4 * 2, kStrobeType = 3132, kFacesAsked = 5204;

// A face record as the host reads it.
struct Face {
  float x, y, width, height;
};

// One frame's node 35: whether it was there and the network ran, and its
// faces.
struct FrameFaces {
  bool node = false;
  uint32_t status = 0;
  // Bit 16 of the node's first word: the face filter wrote this frame's
  // results (the capture clears it on each frame).
  bool written = false;
  // The frame number of the host metadata's header.
  uint32_t frame = 0;
  std::vector<Face> faces;
  // Node 2's strobe type and face-detection word (0xFFFFFFFF without it).
  uint32_t strobeType = 0xFFFFFFFF, facesAsked = 0xFFFFFFFF;
};

class NeuralFaces : public host::camera::testing::ImageTest {
 protected:
  // `everyValidFrame`: property 0x1820, every valid frame to face
  // detection; without it only the frames that ask for it get there.
  // `rawResize`: the channel's frames to the vision resizer from the start.
  void Start(std::vector<FaceScene::Face> const& faces, bool everyValidFrame = true, bool rawResize = true) {
    CameraOptions o;
    o.boardId = 80;
    o.discoverySensors.push_back({3, 1, 0x0D56});
    o.projector.present = true;
    o.projector.bus = 3;
    o.neuralImage = NB_IMAGE_DIR "/VelmorNuvoFW";
    o.hostClock = true;
    o.faceScenePresent = true;
    o.faceScene.faces = faces;
    ASSERT_TRUE(Boot(o)) << error;
    ASSERT_TRUE(host->NeuralEndpointSet(&error)) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x81), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged("FrontIR SensorBootDone."));
    ASSERT_EQ(Status(host->EndpointRecord(true)), 0);
    ASSERT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, 1)), 0);
    std::vector<uint8_t> pool = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kChannel);
    Put<uint32_t>(&pool, 16, kMetaSize);
    Put<uint32_t>(&pool, 144, 64);
    Put<uint16_t>(&pool, 148, 1);
    ASSERT_EQ(Status(pool), 0);
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(kMetaPool, 0x900 + k, kMetaSize, &address, &error)) << error;
    }
    // Node 35 in the host metadata (off by default); every valid frame to
    // face detection when asked; the channel's frames to the vision
    // resizer; face detection enabled and started.
    ASSERT_EQ(Status(PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, kChannel, 0x0502, 35)), 0);
    if (everyValidFrame) {
      ASSERT_EQ(Status(PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, kChannel, 0x1820, 1)), 0);
    }
    if (rawResize) {
      ASSERT_EQ(Status(Byte(0x5007, 1)), 0);
    }
    ASSERT_EQ(Status(Byte(CISP_CMD_CH_FACE_DETECTION_ENABLE, 3)), 0);
    ASSERT_EQ(Status(Record(CISP_CMD_CH_FACE_DETECTION_START, 12, kChannel)), 0);
    ASSERT_EQ(Status(Record(CISP_CMD_CH_START, 12, kChannel)), 0);
  }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(Status(Record(CISP_CMD_CH_STOP, 12, kChannel)), 0);
    }
    ImageTest::TearDown();
  }
  static std::vector<uint8_t> Byte(uint16_t id, uint8_t value) {
    std::vector<uint8_t> r = Record(id, 13, kChannel);
    r[12] = value;
    return r;
  }
  // The next `count` frames' node 35, each metadata buffer lent again.
  std::vector<FrameFaces> Frames(size_t count) {
    std::vector<FrameFaces> frames;
    for (size_t d = 0; d < 8 * count && frames.size() < count; ++d) {
      std::vector<host::camera::ReturnedBuffer> back;
      if (!host->TakeReturned(1, &back, &error, true)) break;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool != kMetaPool) continue;
        uint8_t const* m = host->Memory(b.address, kMetaSize);
        FrameFaces f;
        host::camera::HostMeta header;
        if (m && host::camera::ReadHostMeta(m, kMetaSize, &header)) f.frame = header.frame;
        uint32_t const ae = m ? U32(m + kNode2) : 0;
        if (ae != 0 && ae + kFacesAsked + 4 <= kMetaSize) {
          f.strobeType = U32(m + ae + kStrobeType);
          f.facesAsked = U32(m + ae + kFacesAsked);
        }
        uint32_t const at = m ? U32(m + kNode35) : 0;
        f.node = at != 0 && at + kFaceStatus + 4 <= kMetaSize;
        if (f.node) {
          f.status = U32(m + at + kFaceStatus);
          f.written = (U32(m + at) >> 16 & 1) != 0;
          uint32_t const n = U32(m + at + kFaceCount);
          for (uint32_t k = 0; k < n && k < kFaces; ++k) {
            uint8_t const* r = m + at + 8 + 44 * k;
            f.faces.push_back({F32(r + 20), F32(r + 24), F32(r + 28), F32(r + 32)});
          }
        }
        frames.push_back(f);
      }
      for (host::camera::ReturnedBuffer const& b : back) EXPECT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error));
    }
    return frames;
  }
};

// The scenes: a face covering one cell of the network's 8 x 7 grid comes
// back as the face the built-in post-processing gives that cell (a box of
// 40 x 48 network pixels at the cell's centre, in the 1104 x 1312 frame).
struct SceneCase {
  char const* name;
  std::vector<FaceScene::Face> faces;
  std::vector<Face> expected;
};
SceneCase const kScenes[] = {
    {"NoFace", {}, {}},
    {"OneFace", {{300, 480, 170, 190}}, {{281.9f, 451.0f, 205.0f, 246.0f}}},
    {"TwoFaces", {{300, 480, 170, 190}, {600, 970, 190, 190}}, {{281.9f, 451.0f, 205.0f, 246.0f}, {589.4f, 943.0f, 205.0f, 246.0f}}},
};

class NeuralFacesScene : public NeuralFaces, public ::testing::WithParamInterface<SceneCase> {};

// Every frame reaches the face filter and is run on the neural image (node
// 35 there, status 1; a frame with a face goes on through the attention
// filter's crop and post-processing, which refine its box), and every
// frame's picture holds the scene: its records are the placed faces. (The capture's vision resizer programs the
// vision unit for each sensor frame; the back end's job for the previous
// frame, which runs while the next sensor frame comes in, is not routed to
// that unit as well, so it leaves the resizer's set-up in place.)
TEST_P(NeuralFacesScene, EachFrameIsRunOnTheNeuralImageAndThePlacedFacesComeBack) {
  SceneCase const& c = GetParam();
  Start(c.faces);
  if (HasFatalFailure()) return;
  std::vector<FrameFaces> const frames = Frames(kFrames);
  ASSERT_EQ(frames.size(), kFrames);
  for (size_t k = 0; k < frames.size(); ++k) {
    EXPECT_TRUE(frames[k].node) << "frame " << k;
    EXPECT_EQ(frames[k].status, c.expected.empty() ? 1u : kRanAndRefined) << "frame " << k;
    std::vector<Face> const& got = frames[k].faces;
    EXPECT_EQ(got.size(), c.expected.size()) << "frame " << k;
    for (Face const& want : c.expected) {
      bool found = false;
      for (Face const& g : got)
        found = found || (std::fabs(g.x - want.x) < 0.1f && std::fabs(g.y - want.y) < 0.1f &&
                          std::fabs(g.width - want.width) < 0.1f && std::fabs(g.height - want.height) < 0.1f);
      EXPECT_TRUE(found) << "frame " << k << ": " << want.x << " " << want.y;
    }
  }
  // The attention filter's post-processing line.
  if (!c.expected.empty()) { EXPECT_TRUE(Logged("scores flag")); }
}

INSTANTIATE_TEST_SUITE_P(Scenes, NeuralFacesScene, ::testing::ValuesIn(kScenes),
                         [](auto const& info) { return std::string(info.param.name); });

// Without 0x1820 a frame reaches the face network only when it asks for
// it: lit by the projector. Unlit frames say so in node 2 (strobe type 0,
// no face detection asked) and the face filter drops them (node 35's
// status 0, no face). The host then stops the automatic exposure and sets
// the exposure with a projector mode (0x0252): the capture's update for
// it lights the frames it lands in (strobe type 3 in the frame's record),
// their node 2 asks for face detection, and each of them is run on the
// neural image with the placed face.
TEST_F(NeuralFaces, FramesLitByTheProjectorAskForFacesOnTheirOwn) {
  Start({{300, 480, 170, 190}}, false);
  if (HasFatalFailure()) return;
  std::vector<FrameFaces> const unlit = Frames(3);
  ASSERT_EQ(unlit.size(), 3u);
  for (size_t k = 0; k < unlit.size(); ++k) {
    EXPECT_EQ(unlit[k].strobeType, 0u) << "frame " << k;
    EXPECT_EQ(unlit[k].facesAsked, 0u) << "frame " << k;
    EXPECT_EQ(unlit[k].status, 0u) << "frame " << k;
    EXPECT_TRUE(unlit[k].faces.empty()) << "frame " << k;
  }
  ASSERT_EQ(Status(Record(CISP_CMD_CH_AE_STOP, 12, kChannel)), 0);
  // 8333 us at unity gains, the configuration's rate; the mode's words
  // (after its reserved first word) all 0.
  std::vector<uint8_t> manual = Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET, 100, kChannel);
  Put<uint32_t>(&manual, 12, 8333);
  Put<uint16_t>(&manual, 16, 256);
  Put<uint16_t>(&manual, 18, 256);
  Put<uint16_t>(&manual, 20, 256);
  ASSERT_EQ(Status(manual), 0);
  // The frames already on their way when the update was queued.
  Frames(3);
  std::vector<FrameFaces> const lit = Frames(kFrames);
  ASSERT_EQ(lit.size(), kFrames);
  for (size_t k = 0; k < lit.size(); ++k) {
    EXPECT_EQ(lit[k].strobeType, 3u) << "frame " << k;
    EXPECT_EQ(lit[k].facesAsked, 1u) << "frame " << k;
    EXPECT_EQ(lit[k].status, kRanAndRefined) << "frame " << k;
    ASSERT_EQ(lit[k].faces.size(), 1u) << "frame " << k;
    EXPECT_NEAR(lit[k].faces[0].x, 281.9f, 0.1f) << "frame " << k;
    EXPECT_NEAR(lit[k].faces[0].y, 451.0f, 0.1f) << "frame " << k;
  }
}

// The face-capture flow started by the host (0x3000) runs on the infrared
// exposure filter, which the host's exposure start gave the channel's
// statistics: in the attention flow the filter's own decisions light the
// frames (strobe type 3 in their records), so each of them asks for face
// detection and is run on the neural image with the placed face. Records
// that cannot start a flow are refused first and leave the frames unlit:
// one too short, an unknown mode, a channel without an infrared filter.
// The flow's stop (0x3001) leaves the frames unlit again.
TEST_F(NeuralFaces, TheAttentionFlowsExposureDecisionsLightTheFramesForFaces) {
  Start({{300, 480, 170, 190}}, false);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Status(Record(CISP_CMD_CH_AE_START, 12, kChannel)), 0);
  auto flowStart = [](uint32_t length, uint16_t channel, uint8_t mode) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_HEDRIX_START, length, channel);
    if (length > 12) r[12] = mode;
    return r;
  };
  constexpr uint8_t kAttention = 2;
  struct Refused {
    char const* what;
    std::vector<uint8_t> record;
  };
  Refused const refused[] = {
      {"too short", flowStart(24, kChannel, kAttention)},
      {"unknown mode", flowStart(28, kChannel, 4)},
      {"no infrared filter", flowStart(28, 0, kAttention)},
  };
  for (Refused const& r : refused) EXPECT_NE(Status(r.record), 0) << r.what;
  std::vector<FrameFaces> const unlit = Frames(3);
  ASSERT_EQ(unlit.size(), 3u);
  for (size_t k = 0; k < unlit.size(); ++k) {
    EXPECT_EQ(unlit[k].strobeType, 0u) << "frame " << k;
    EXPECT_EQ(unlit[k].status, 0u) << "frame " << k;
  }
  ASSERT_EQ(Status(flowStart(28, kChannel, kAttention)), 0);
  // The frames already on their way when the flow started.
  Frames(3);
  std::vector<FrameFaces> const lit = Frames(kFrames);
  ASSERT_EQ(lit.size(), kFrames);
  for (size_t k = 0; k < lit.size(); ++k) {
    EXPECT_EQ(lit[k].strobeType, 3u) << "frame " << k;
    EXPECT_EQ(lit[k].facesAsked, 1u) << "frame " << k;
    EXPECT_EQ(lit[k].status, kRanAndRefined) << "frame " << k;
    ASSERT_EQ(lit[k].faces.size(), 1u) << "frame " << k;
    EXPECT_NEAR(lit[k].faces[0].x, 281.9f, 0.1f) << "frame " << k;
  }
  ASSERT_EQ(Status(Record(CISP_CMD_CH_HEDRIX_STOP, 12, kChannel)), 0);
  Frames(3);
  std::vector<FrameFaces> const after = Frames(3);
  ASSERT_EQ(after.size(), 3u);
  for (size_t k = 0; k < after.size(); ++k) {
    EXPECT_EQ(after[k].strobeType, 0u) << "frame " << k;
    EXPECT_EQ(after[k].status, 0u) << "frame " << k;
  }
}

// The raw resize switched on and off while the channel streams, every
// valid frame to face detection: each frame the host gets is counted (the
// frame numbers follow one another across both switches). Before the
// switch no frame reaches the face network (status 0, node 35 not written
// for it). After it, once the frames already armed have passed (at most
// two), every frame is run and holds the placed face, the first one too:
// the back end's job for the last frame taken without the resizer leaves
// vision unit 0 to the resizer, so its done does not end the resizer's
// first frame before its picture. Switched off, the frames stop reaching
// the network after those in flight, and a frame still run holds the face.
TEST_F(NeuralFaces, EveryFrameAcrossARawResizeSwitchIsCountedAndEachResizedOneHoldsTheFace) {
  Start({{300, 480, 170, 190}}, true, false);
  if (HasFatalFailure()) return;
  constexpr size_t kInFlight = 2, kAfter = 8;
  std::vector<FrameFaces> all;
  auto take = [&](size_t count) {
    std::vector<FrameFaces> const f = Frames(count);
    EXPECT_EQ(f.size(), count);
    all.insert(all.end(), f.begin(), f.end());
    return f;
  };
  auto holdsTheFace = [](FrameFaces const& f) {
    return f.node && f.written && f.status == kRanAndRefined && f.faces.size() == 1 &&
           std::fabs(f.faces[0].x - 281.9f) < 0.1f && std::fabs(f.faces[0].y - 451.0f) < 0.1f;
  };
  for (FrameFaces const& f : take(3)) {
    EXPECT_EQ(f.status, 0u) << "frame " << f.frame;
    EXPECT_FALSE(f.written) << "frame " << f.frame;
  }
  ASSERT_EQ(Status(Byte(0x5007, 1)), 0);
  std::vector<FrameFaces> const on = take(kAfter);
  size_t first = 0;
  while (first < on.size() && on[first].status == 0) ++first;
  EXPECT_LE(first, kInFlight) << "frames not run after the switch";
  for (size_t k = first; k < on.size(); ++k) EXPECT_TRUE(holdsTheFace(on[k])) << "frame " << on[k].frame;
  ASSERT_EQ(Status(Byte(0x5007, 0)), 0);
  std::vector<FrameFaces> const off = take(kAfter);
  size_t last = 0;
  while (last < off.size() && off[last].status != 0) {
    EXPECT_TRUE(holdsTheFace(off[last])) << "frame " << off[last].frame;
    ++last;
  }
  EXPECT_LE(last, kInFlight) << "frames still run after the switch";
  for (size_t k = last; k < off.size(); ++k) {
    EXPECT_EQ(off[k].status, 0u) << "frame " << off[k].frame;
    EXPECT_FALSE(off[k].written) << "frame " << off[k].frame;
  }
  for (size_t k = 1; k < all.size(); ++k)
    EXPECT_EQ(all[k].frame, all[k - 1].frame + 1) << "after frame " << all[k - 1].frame;
}

// The accelerator lost while faces stream: the neural image's process is
// killed. The channel keeps streaming; each call then goes unanswered and
// is given up after 200 ms ("not answered in 200 ms" in the camera's log),
// and the host sees the loss in every later frame's node 35: status 0 (the
// network did not run) and no face.
TEST_F(NeuralFaces, AKilledAcceleratorLeavesTheFramesStreamingWithoutFaces) {
  Start({{300, 480, 170, 190}});
  if (HasFatalFailure()) return;
  std::vector<FrameFaces> const before = Frames(2);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1].status, kRanAndRefined);
  // On the host's clock the image's end is seen at the host's next wait,
  // not within the kill's own wait.
  host->neural()->Kill();
  // The frames in flight as the image died may still have been answered.
  Frames(4);
  std::vector<FrameFaces> const after = Frames(kFrames);
  ASSERT_EQ(after.size(), kFrames) << "the channel streams on";
  for (size_t k = 0; k < after.size(); ++k) {
    EXPECT_TRUE(after[k].node) << "frame " << k;
    EXPECT_EQ(after[k].status, 0u) << "frame " << k;
    EXPECT_TRUE(after[k].faces.empty()) << "frame " << k;
  }
  EXPECT_TRUE(Logged("not answered in 200 ms"));
}

// The face scene's command-line word read back, and words that cannot be
// a scene refused with the scene left as it was.
TEST(FaceSceneWord, ReadsBackAndRefusesScenesThatCannotBe) {
  FaceScene s;
  s.interface = 2, s.width = 640, s.height = 480, s.background = 10, s.level = 9000;
  s.faces = {{1, 2, 3, 4}, {100, 200, 30, 40}};
  FaceScene t;
  ASSERT_TRUE(host::camera::FaceSceneParse(host::camera::FaceSceneArg(s).c_str(), &t));
  EXPECT_EQ(t.interface, 2u);
  EXPECT_EQ(t.width, 640u);
  EXPECT_EQ(t.height, 480u);
  EXPECT_EQ(t.background, 10u);
  EXPECT_EQ(t.level, 9000u);
  ASSERT_EQ(t.faces.size(), 2u);
  EXPECT_EQ(t.faces[1].x, 100u);
  EXPECT_EQ(t.faces[1].height, 40u);
  std::string sixteen = "--face-scene=3,1104,1312,0,8160";
  for (int k = 0; k < 17; ++k) sixteen += ",1,1,1,1";
  char const* const bad[] = {
      nullptr,
      "--face-scene=",
      "--face-scene=3,1104,1312,0",
      "--face-scene=3,1104,1312,0,8160,1,1,1",
      "--face-scene=8,1104,1312,0,8160",
      "--face-scene=3,1105,1312,0,8160",
      "--face-scene=3,14,1312,0,8160",
      "--face-scene=3,1104,4098,0,8160",
      "--face-scene=3,1104,1312,65536,8160",
      "--face-scene=3,1104,1312,0,8160,1,1,0,1",
      "--face-scene=3,1104,1312,0,8160,1,1,1,0",
      "--face-scene=3,1104,1312,0,-1",
      "--face-scene=3,1104,1312,0,8160,",
      "--face-scene=3,1104,1312,0,8160x",
      "--face-scenes=3,1104,1312,0,8160",
      sixteen.c_str(),
  };
  for (char const* w : bad) {
    FaceScene u;
    u.level = 77;
    EXPECT_FALSE(host::camera::FaceSceneParse(w, &u)) << (w ? w : "(null)");
    EXPECT_EQ(u.level, 77u);
    EXPECT_TRUE(u.faces.empty());
  }
}

}  // namespace
