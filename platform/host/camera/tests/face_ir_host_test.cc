// The face filter's infrared check through both images, on the host's
// clock: board 80's infrared channel 3 streams a scene with a face the host
// placed, under its projector's sequence, every valid frame to face
// detection on the neural-accelerator image. The face filter takes on its
// infrared input only frames no dot pattern lit and without depth, and on
// its depth input only the others; the attention filter follows it.
//
// - The flood (mode 0): every frame is run, its face comes back in node 35
//   and the attention filter's verdict in node 40.
// - A dot pattern with the depth output (0x5003) off: the frame history
//   hands the dot-lit frames to face detection as infrared frames; the face
//   filter drops each ("FD: invalid IR input prj mode 1 validPDE 0"), so
//   its node 35 is not written and no attention verdict comes, while the
//   channel streams on and every frame reaches the host.
// - A dot pattern with the depth output on: the dot-lit frames go to the
//   depth filter, whose engine job hands the frame on to the face filter's
//   depth input: node 35 says a depth frame (status 2, no face) and the
//   attention filter keeps it as its biometric frame, every dot-lit frame
//   while the depth engine finds depth on an object the host placed. With
//   nothing there the projector's safety switches the projector off after
//   the first job: the later frames are unlit and run for faces.
// - Both with the projector's section of the host metadata toggled off: a
//   frame's pattern does not depend on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "depth_files.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "meta_words.h"

namespace {

using host::camera::CameraOptions;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::F32;
using host::camera::testing::PropertyRecord;
using host::camera::testing::U16;
using host::camera::testing::U32;

constexpr uint16_t kChannel = 3;
constexpr uint32_t kMetaPool = kChannel * 31, kMetaSize = 65536, kFrames = 8;
constexpr uint16_t kDepthWidth = 552, kDepthHeight = 656;
constexpr uint32_t kDepthPool = kChannel * 31 + 17, kDepthBytes = uint32_t(kDepthWidth) * kDepthHeight * 2;
// A section's offset in the host metadata's header table.
constexpr uint32_t Node(uint32_t n) { return 20 + 4 * n; }
// Node 35 (faces): bit 16 of its first word says the face filter wrote the
// frame, bit 17 a depth frame; the valid face count (+4), the first face's
// box (+28 .. +40), the count (+9260) and the status (+9264: 1 the network
// ran, 2 a depth frame, 4 the attention filter refined the box).
constexpr uint32_t kFaceCount = 9260, kFaceStatus = 9264;
constexpr uint32_t kRanAndRefined = 1 | 4, kDepthStatus = 2;
// Node 40 (attention): flags (+2: bit 0 written, bit 4 a biometric
// frame), the engagement status (+8, 16 as the capture leaves it), the
// frame status (+972, bit 0 the attention networks completed) and the
// frame number of the biometric frame it kept (+1084).
constexpr uint16_t kAttentionWritten = 1, kAttentionBiometric = 16;
constexpr uint32_t kNotEngaged = 16;
// Node 44 (depth): its capture mode (+76: 1 when the depth passed the
// projector check) and valid byte (+448). Node 28 (the projector): the
// pattern class (+4: 1 a dot pattern).
constexpr uint32_t kDepthMode = 76, kDepthValid = 448, kPatternClass = 4, kDotClass = 1;

// What the host reads of one frame's metadata.
struct FrameSeen {
  uint32_t frame = 0;
  bool faceNode = false, written = false, depthFlag = false;
  uint32_t status = 0, faceCount = 0;
  uint16_t version = 0, validFaces = 0;
  float x = 0, y = 0;
  bool attentionNode = false;
  uint16_t attentionFlags = 0;
  uint32_t engagement = 0;
  uint64_t attentionStatus = 0;
  uint32_t biometricFrame = 0;
  bool depthValid = false;
  uint16_t depthMode = 0;
  int patternClass = -1;  // -1: no projector section
};

// The face filter's verdict on a frame, as the host sees it.
enum class Verdict { kFaces, kDropped, kDepth, kOther };
char const* Name(Verdict v) {
  return v == Verdict::kFaces ? "faces" : v == Verdict::kDropped ? "dropped" : v == Verdict::kDepth ? "depth" : "other";
}

Verdict VerdictOf(FrameSeen const& f) {
  if (!f.faceNode || !f.attentionNode) return Verdict::kOther;
  // Run for faces: the placed face comes back, and the attention filter's
  // networks ran on it.
  if (f.written && !f.depthFlag && f.status == kRanAndRefined && f.validFaces == 1 && f.faceCount == 1 &&
      std::fabs(f.x - 281.9f) < 0.1f && std::fabs(f.y - 451.0f) < 0.1f && (f.attentionFlags & kAttentionWritten) &&
      !(f.attentionFlags & kAttentionBiometric) && (f.attentionStatus & 1))
    return Verdict::kFaces;
  // Dropped by the face filter: node 35 made ready (version 16) but not
  // written, node 40 as the capture left it.
  if (f.version == 16 && !f.written && f.status == 0 && f.validFaces == 0 && f.attentionFlags == 0 && f.engagement == kNotEngaged &&
      f.biometricFrame == 0 && !f.depthValid)
    return Verdict::kDropped;
  // A depth frame: the depth filter's valid byte, an empty result, the
  // attention filter's biometric frame (flagged in node 40 when its depth
  // failed the projector check).
  uint16_t const biometricFlags = f.depthMode == 0 ? kAttentionWritten | kAttentionBiometric : 0;
  if (f.depthValid && f.written && f.depthFlag && f.status == kDepthStatus && f.validFaces == 0 && f.faceCount == 0 &&
      f.biometricFrame == f.frame && f.attentionFlags == biometricFlags)
    return Verdict::kDepth;
  return Verdict::kOther;
}

struct IrCase {
  char const* name;
  std::vector<uint16_t> modes;  // the sequence's modes, one frame each
  bool depthOutput;
  bool projectorSection;  // the host metadata keeps node 28
  bool depthScene;        // an object 600 mm before the projector
};

void PrintTo(IrCase const& c, std::ostream* os) { *os << c.name; }

class FaceIr : public host::camera::testing::ImageTest, public ::testing::WithParamInterface<IrCase> {
 protected:
  static std::vector<uint8_t> Byte(uint16_t id, uint8_t value, uint32_t length = 13) {
    std::vector<uint8_t> r = Record(id, length, kChannel);
    r[12] = value;
    return r;
  }
  uint16_t Toggle(uint32_t node) { return Status(PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, kChannel, 0x0502, node)); }
  // A depth file through 0x0118 from a host block of the shared window.
  uint16_t Load(uint32_t type, std::vector<uint8_t> const& file) {
    uint32_t at = 0;
    EXPECT_TRUE(host->Lend(0x0FFFFFFF, 0xD0 + type, static_cast<uint32_t>(file.size()), &at, &error)) << error;
    if (uint8_t* shared = at ? host->Memory(at, file.size()) : nullptr) std::memcpy(shared, file.data(), file.size());
    std::vector<uint8_t> load = Record(CISP_CMD_CH_DATA_FILE_LOAD, 24, kChannel);
    Put<uint32_t>(&load, 12, type);
    Put<uint32_t>(&load, 16, at);
    Put<uint32_t>(&load, 20, static_cast<uint32_t>(file.size()));
    return Status(load);
  }
  uint16_t PoolConfig(uint16_t index, uint32_t size, uint32_t stride) {
    std::vector<uint8_t> pool = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kChannel);
    Put<uint16_t>(&pool, 12, index);
    Put<uint32_t>(&pool, 16, size);
    Put<uint32_t>(&pool, 20, stride);
    Put<uint32_t>(&pool, 144, 64);
    Put<uint16_t>(&pool, 148, 1);
    return Status(pool);
  }
  void Start(IrCase const& c) {
    CameraOptions o;
    o.boardId = 80;
    o.discoverySensors.push_back({3, 1, 0x0D56});
    o.projector.present = true;
    o.projector.bus = 3;
    o.neuralImage = NB_IMAGE_DIR "/VelmorNuvoFW";
    o.hostClock = true;
    o.faceScenePresent = true;
    o.faceScene.faces = {{300, 480, 170, 190}};
    o.depthScenePresent = c.depthScene;
    ASSERT_TRUE(Boot(o)) << error;
    ASSERT_TRUE(host->NeuralEndpointSet(&error)) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x81), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged("FrontIR SensorBootDone."));
    ASSERT_EQ(Status(host->EndpointRecord(true)), 0);
    ASSERT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, 1)), 0);
    ASSERT_EQ(PoolConfig(0, kMetaSize, 0), 0);
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(kMetaPool, 0x900 + k, kMetaSize, &address, &error)) << error;
    }
    // Nodes 35, 40 and 44 on (off by default); node 28 is on by default.
    for (uint32_t node : {35u, 40u, 44u}) ASSERT_EQ(Toggle(node), 0) << node;
    if (!c.projectorSection) {
      ASSERT_EQ(Toggle(28), 0);
    }
    // The depth filter's calibration, a reference of group 1, its output
    // and the host's buffers for it.
    ASSERT_EQ(Load(0xFF, host::camera::testing::DepthCalibrationFile()), 0);
    ASSERT_EQ(Load(0x100, host::camera::testing::DepthReferenceFile(kDepthWidth, kDepthHeight, 0, 0, 1, 30.0)), 0);
    std::vector<uint8_t> output = Record(CISP_CMD_CH_PDE_OUTPUT_CONFIG, 24, kChannel);
    Put<uint16_t>(&output, 12, 3);
    Put<uint16_t>(&output, 14, kDepthWidth);
    Put<uint16_t>(&output, 16, kDepthHeight);
    Put<uint32_t>(&output, 20, 4);
    ASSERT_EQ(Status(output), 0);
    ASSERT_EQ(PoolConfig(17, kDepthBytes, uint32_t(kDepthWidth) * 2), 0);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(kDepthPool, 0xA00 + k, kDepthBytes, &address, &error)) << error;
    }
    // The sequence: each mode once, then its end.
    std::vector<uint8_t> sequence = Record(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, kChannel);
    for (size_t k = 0; k < c.modes.size(); ++k) {
      Put<uint16_t>(&sequence, 12 + 2 * k, c.modes[k]);
      Put<uint16_t>(&sequence, 140 + 2 * k, 1);
    }
    Put<uint16_t>(&sequence, 12 + 2 * c.modes.size(), 64);
    ASSERT_EQ(Status(sequence), 0);
    ASSERT_EQ(Status(Record(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, kChannel)), 0);
    ASSERT_EQ(Status(PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, kChannel, 0x1820, 1)), 0);
    ASSERT_EQ(Status(Byte(CISP_CMD_CH_VISION_RAWRESIZE_ENABLE, 1)), 0);
    ASSERT_EQ(Status(Byte(CISP_CMD_CH_PDE_OUTPUT_ENABLE, c.depthOutput ? 1 : 0, 14)), 0);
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
  // The next `count` frames' metadata, each buffer lent again; the depth
  // filter's calibration refinements answered on the way.
  std::vector<FrameSeen> Frames(size_t count) {
    std::vector<FrameSeen> frames;
    for (size_t d = 0; d < 8 * count && frames.size() < count; ++d) {
      std::vector<host::camera::ReturnedBuffer> back;
      if (!host->TakeReturned(1, &back, &error, true)) break;
      EXPECT_TRUE(host->ServeT2H(&error, 0, true)) << error;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool != kMetaPool) continue;
        uint8_t const* m = host->Memory(b.address, kMetaSize);
        if (!m) continue;
        FrameSeen f;
        host::camera::HostMeta header;
        if (host::camera::ReadHostMeta(m, kMetaSize, &header)) f.frame = header.frame;
        auto node = [&](uint32_t n, uint32_t bytes) -> uint8_t const* {
          uint32_t const at = U32(m + Node(n));
          return at && at + bytes <= kMetaSize ? m + at : nullptr;
        };
        if (uint8_t const* fd = node(35, kFaceStatus + 4)) {
          f.faceNode = true;
          f.written = (U32(fd) >> 16 & 1) != 0;
          f.depthFlag = (U32(fd) >> 17 & 1) != 0;
          f.version = U16(fd);
          f.validFaces = U16(fd + 4);
          f.x = F32(fd + 28);
          f.y = F32(fd + 32);
          f.faceCount = U32(fd + kFaceCount);
          f.status = U32(fd + kFaceStatus);
        }
        if (uint8_t const* a = node(40, 1088)) {
          f.attentionNode = true;
          f.attentionFlags = U16(a + 2);
          f.engagement = U32(a + 8);
          std::memcpy(&f.attentionStatus, a + 972, 8);
          f.biometricFrame = U32(a + 1084);
        }
        if (uint8_t const* depth = node(44, kDepthValid + 1)) {
          f.depthValid = depth[kDepthValid] == 1;
          f.depthMode = U16(depth + kDepthMode);
        }
        if (uint8_t const* p = node(28, kPatternClass + 2)) f.patternClass = U16(p + kPatternClass);
        frames.push_back(f);
      }
      for (host::camera::ReturnedBuffer const& b : back) EXPECT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error));
    }
    return frames;
  }
  size_t Count(std::string const& line) {
    size_t n = 0;
    for (size_t at = 0; (at = At(line, at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

// Each frame's verdict: with the depth output off a dot-lit frame (the
// projector section's pattern class, or, without the section, the one dot
// mode) is dropped and any other run for faces. With it on and an object
// the depth engine finds depth on, a dot-lit frame is a depth frame and any
// other run for faces; with nothing there the projector's safety switches
// the projector off after the first job, so a frame is a depth frame or
// run for faces, never dropped.
TEST_P(FaceIr, EachFrameGetsTheVerdictItsLightGives) {
  IrCase const& c = GetParam();
  Start(c);
  if (HasFatalFailure()) return;
  std::vector<FrameSeen> const frames = Frames(kFrames);
  ASSERT_EQ(frames.size(), kFrames) << "the channel streams on";
  size_t faces = 0, dropped = 0, depth = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    FrameSeen const& f = frames[k];
    if (k) {
      EXPECT_EQ(f.frame, frames[k - 1].frame + 1) << "a frame lost before " << f.frame;
    }
    EXPECT_EQ(f.patternClass >= 0, c.projectorSection) << "frame " << f.frame;
    bool const dotLit = c.projectorSection ? f.patternClass == int(kDotClass) : c.modes == std::vector<uint16_t>{1};
    Verdict const v = VerdictOf(f);
    faces += v == Verdict::kFaces, dropped += v == Verdict::kDropped, depth += v == Verdict::kDepth;
    if (!c.depthOutput) {
      EXPECT_EQ(Name(v), Name(dotLit ? Verdict::kDropped : Verdict::kFaces)) << "frame " << f.frame;
    } else if (c.depthScene) {
      EXPECT_EQ(Name(v), Name(dotLit ? Verdict::kDepth : Verdict::kFaces)) << "frame " << f.frame;
    } else {
      EXPECT_TRUE(v == Verdict::kDepth || v == Verdict::kFaces) << "frame " << f.frame << ": " << Name(v);
    }
    // A depth frame reached the face filter on its depth input.
    if (v == Verdict::kDepth) {
      EXPECT_TRUE(Logged("fr " + std::to_string(f.frame) + " D Valid 1 fpdPass " + std::to_string(f.depthMode) + "\n"));
    }
    if (v == Verdict::kOther) {
      ADD_FAILURE() << "frame " << f.frame << ": written " << f.written << " depth flag " << f.depthFlag
                    << " status " << f.status << " faces " << f.validFaces << "/" << f.faceCount << " attention "
                    << f.attentionFlags << " " << f.attentionStatus << " engagement " << f.engagement
                    << " biometric " << f.biometricFrame << " depth valid " << f.depthValid << " mode " << f.depthMode
                    << " class " << f.patternClass;
    }
  }
  bool const anyDot = std::find(c.modes.begin(), c.modes.end(), 1) != c.modes.end();
  if (anyDot && !c.depthOutput) {
    EXPECT_GT(dropped, 0u);
    EXPECT_GE(Count("FD: invalid IR input prj mode 1 validPDE 0\n"), dropped);
  } else {
    EXPECT_EQ(Count("FD: invalid IR input"), 0u);
  }
  if (anyDot && c.depthOutput) {
    EXPECT_GT(depth, 0u);
  }
  if (!anyDot || c.modes.size() > 1 || (c.depthOutput && !c.depthScene)) {
    EXPECT_GT(faces, 0u);
  }
  EXPECT_EQ(Count("FD: invalid depth input"), 0u);
}

IrCase const kCases[] = {
    {"TheFlood", {0}, false, true, false},
    {"ADotPatternWithTheDepthOutputOff", {1}, false, true, false},
    {"ADotPatternWithTheDepthOutputOffAndNoProjectorSection", {1}, false, false, false},
    {"FloodAndDotWithTheDepthOutputOff", {0, 1}, false, true, false},
    {"ADotPatternWithTheDepthOutputOnAndNothingThere", {1}, true, true, false},
    {"ADotPatternWithTheDepthOutputOn", {1}, true, true, true},
    {"ADotPatternWithTheDepthOutputOnAndNoProjectorSection", {1}, true, false, true},
    {"FloodAndDotWithTheDepthOutputOn", {0, 1}, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Light, FaceIr, ::testing::ValuesIn(kCases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
