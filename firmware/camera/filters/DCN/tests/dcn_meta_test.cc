// The host metadata written by face detection: node 35 from a result
// record, its checksum entry, faces read back, and node offsets the host
// got wrong.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/dcn/dcn_meta.h"
#include "camera/ic_meta_buffers.h"
#include "capture.h"
#include "yomble/logger.h"

namespace {

using namespace dcn;

constexpr uint32_t kAt0 = 512, kAt28 = 4096, kAt35 = 8192, kAt38 = 20480, kAt47 = 172032, kSize = 180000;

struct Block {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0);
  Block() {
    Offset(kNodeFrame, kAt0);
    Offset(kNodeFdSummary, kAt28);
    Offset(kNodeFd, kAt35);
    Offset(kNodeFdDebug, kAt38);
    Offset(kNodeCrc, kAt47);
    for (uint32_t i = 0; i < 760; ++i) bytes[kAt0 + i] = static_cast<uint8_t>(i * 7);
    for (uint32_t i = 0; i < 116; ++i) bytes[kAt28 + i] = static_cast<uint8_t>(i + 3);
  }
  void Offset(uint32_t node, uint32_t at) { std::memcpy(&bytes[20 + 4 * node], &at, 4); }
  CDcnHostMeta Meta() { return CDcnHostMeta(bytes.data(), bytes.size()); }
  template <class T>
  T At(uint32_t at) const {
    T v;
    std::memcpy(&v, &bytes[at], sizeof v);
    return v;
  }
  // {checksum, length} of entry k of node 47.
  std::pair<uint16_t, uint16_t> Crc(uint32_t k) const { return {At<uint16_t>(kAt47 + 4 * k), At<uint16_t>(kAt47 + 4 * k + 2)}; }
  // The checksum worked out here: xor of the first 512 bytes' words, folded.
  uint16_t Fold(uint32_t at, uint32_t n) const {
    uint32_t x = 0;
    for (uint32_t i = 0; i + 4 <= (n < 512 ? n : 512); i += 4) x ^= At<uint32_t>(at + i);
    return static_cast<uint16_t>((x ^ (x >> 16)) & 0xFFFF);
  }
};

fd::sCIspFwDetectorFDResults OneFace() {
  fd::sCIspFwDetectorFDResults r{};
  std::strcpy(r.postProcVersion, "14.0");
  std::strcpy(r.decoderVersion, "2644325");
  r.faceCount = 1;
  r.validFaceCount = 1;
  fd::sCIspFwDetectorFace& f = r.faces[0];
  f.selected = 1, f.orientation = 1, f.newTrack = 1;
  f.x = 440.75f, f.y = 276.75f, f.width = 205, f.height = 246, f.score = 0.9f;
  f.pose[0] = 22.5f, f.pose[1] = -27.5f, f.pose[2] = 22.5f, f.z = 190;
  r.selectThreshold = 0.58191f;
  r.candidateThreshold = 0.58191f;
  r.checkpoint.hasPrevious = 1;
  return r;
}

TEST(DcnMeta, NodeThirtyFiveHoldsTheResultsAndItsChecksum) {
  Block b;
  b.bytes[kAt35 + 3] = 0xFF;  // a high flag bit of another writer
  ASSERT_TRUE(PrepareFdNodes(b.Meta(), false));
  EXPECT_EQ(b.At<uint16_t>(kAt38), 8);
  b.bytes[kAt35 + 3] = 0xFF;
  WriteFdResultsToMeta(b.Meta(), OneFace(), kFdStatusRan);
  EXPECT_EQ(b.At<uint32_t>(kAt35), 0xFF010010u);  // version 16, valid; bits above 17 kept
  EXPECT_EQ(b.At<uint16_t>(kAt35 + 4), 1);
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 9260), 1u);
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 9264), 1u);
  EXPECT_STREQ(reinterpret_cast<char const*>(&b.bytes[kAt35 + 8968]), "14.0");
  EXPECT_STREQ(reinterpret_cast<char const*>(&b.bytes[kAt35 + 8988]), "2644325");
  // Face 0: flags selected | orientation 1 << 1 | newTrack << 5 = 0x23.
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 8), 0x23u);
  EXPECT_EQ(b.At<float>(kAt35 + 8 + 4), 22.5f);
  EXPECT_EQ(b.At<float>(kAt35 + 8 + 16), 190.0f);
  EXPECT_EQ(b.At<float>(kAt35 + 8 + 20), 440.75f);
  EXPECT_EQ(b.At<float>(kAt35 + 8 + 36), 0.9f);
  EXPECT_EQ(b.At<float>(kAt35 + 712 + 4), 440.75f);  // the detected box in the extras
  EXPECT_EQ(b.At<float>(kAt35 + 9008), 0.58191f);
  EXPECT_EQ(b.bytes[kAt35 + 9028], 1);  // the checkpoint's hasPrevious
  EXPECT_EQ(b.Crc(kNodeFd), (std::pair<uint16_t, uint16_t>{b.Fold(kAt35, 10032), 512}));
  EXPECT_EQ(b.Crc(kNodeFrame), (std::pair<uint16_t, uint16_t>{b.Fold(kAt0, 760), 512}));
  EXPECT_EQ(b.Crc(kNodeFdSummary), (std::pair<uint16_t, uint16_t>{b.Fold(kAt28, 116), 116}));
  // Read back.
  fd::sCIspFwDetectorFace face{};
  uint32_t index = 9;
  ASSERT_TRUE(GetOneFace(b.Meta(), face, index));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(face.x, 440.75f);
  EXPECT_EQ(face.orientation, 1u);
  EXPECT_EQ(face.newTrack, 1);
  EXPECT_EQ(face.z, 190.0f);
  // A depth frame: status 2, flags bit 1, no faces.
  ASSERT_TRUE(PrepareFdNodes(b.Meta(), false));
  WriteFdResultsToMeta(b.Meta(), fd::sCIspFwDetectorFDResults{}, kFdStatusDepth);
  EXPECT_EQ(b.At<uint32_t>(kAt35) & 0x3FFFF, 0x30010u);
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 9264), 2u);
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 9260), 0u);
  EXPECT_FALSE(GetOneFace(b.Meta(), face, index));
  // A replayed frame keeps node 35 but its valid flag.
  WriteFdResultsToMeta(b.Meta(), OneFace(), kFdStatusRan);
  ASSERT_TRUE(PrepareFdNodes(b.Meta(), true));
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 9260), 1u);
  EXPECT_EQ(b.At<uint16_t>(kAt35 + 2) & 1, 0);
}

TEST(DcnMeta, ChecksumsOfShortAndAbsentNodes) {
  Block b;
  b.Meta().UpdateCrcNode(kNodeFdSummary, 3);
  EXPECT_EQ(b.Crc(kNodeFdSummary), (std::pair<uint16_t, uint16_t>{0, 3}));
  b.Meta().UpdateCrcNode(kNodeFdSummary, 4);
  EXPECT_EQ(b.Crc(kNodeFdSummary), (std::pair<uint16_t, uint16_t>{b.Fold(kAt28, 4), 4}));
  b.Meta().UpdateCrcNode(5, 100);  // node 5 absent: nothing
  EXPECT_EQ(b.Crc(5), (std::pair<uint16_t, uint16_t>{0, 0}));
  b.Meta().UpdateCrcNode(62, 100);  // past the table: nothing
  b.Meta().UpdateCrcNode(kNodeFd, 200000);  // past the block: nothing
  EXPECT_EQ(b.Crc(kNodeFd), (std::pair<uint16_t, uint16_t>{0, 0}));
}

// Node offsets come from the host: a node that does not lie whole inside
// the block, or is misaligned, counts as absent and nothing is written.
TEST(DcnMeta, NodesOutsideTheBlockCountAsAbsent) {
  struct Case {
    uint32_t node, offset;
    bool fdWritten, crcWritten;
  } const cases[] = {
      {kNodeFd, 0, false, false},
      {kNodeFd, kSize - 10031, false, false},
      {kNodeFd, kSize - 10032, true, true},
      {kNodeFd, kAt35 + 2, false, false},
      {kNodeFd, 4, false, false},    // over the block's header and offset table
      {kNodeFd, 264, false, false},
      {kNodeFd, 268, true, true},    // just past them
      {kNodeFd, 0xFFFFFFFC, false, false},
      {kNodeCrc, 0, true, false},
      {kNodeCrc, kSize - 247, true, false},
  };
  for (Case const& c : cases) {
    Block b;
    b.Offset(c.node, c.offset);
    uint32_t const at35 = c.node == kNodeFd ? c.offset : kAt35;
    uint32_t const at47 = c.node == kNodeCrc ? c.offset : kAt47;
    EXPECT_EQ(PrepareFdNodes(b.Meta(), false), c.fdWritten) << c.node << " at " << c.offset;
    WriteFdResultsToMeta(b.Meta(), OneFace(), kFdStatusRan);
    if (c.fdWritten) {
      EXPECT_EQ(b.At<uint32_t>(at35) & 0x3FFFF, 0x10010u);
    }
    if (c.crcWritten) {
      EXPECT_EQ(b.At<uint16_t>(at47 + 4 * kNodeFd + 2), 512);
    }
    if (!c.crcWritten && at47 + 248 <= kSize) {
      EXPECT_EQ(b.At<uint16_t>(kAt47 + 4 * kNodeFd + 2), 0);
    }
  }
  // A block too small for its offset table has no nodes.
  std::vector<uint8_t> tiny(100, 0xFF);
  EXPECT_EQ(CDcnHostMeta(tiny.data(), tiny.size()).Node(kNodeFd, 4), nullptr);
  EXPECT_EQ(CDcnHostMeta(nullptr, 0).FrameNumber(), 0xFFFFFFFFu);
}

TEST(DcnMeta, EngagementNames) {
  struct Case {
    uint32_t status;
    char const* name;
  } const cases[] = {{0, "Success"}, {1, "NoFace"}, {6, "Close"}, {4, "TooFar"}, {0x8, "PoseOfR"}, {0x10, "NoAttn"},
                     {0x20, "FaceOcc"}, {0x40, "CamObs"}, {0x80, "FaceFov"}, {0x100, "3DObs"}, {0x200, "N/A"},
                     {0x180, "FaceFov"}};
  for (Case const& c : cases) EXPECT_STREQ(hedrixEngagementStatusStrRepFirstMatch(c.status), c.name) << c.status;
}

TEST(DcnMeta, ResultComparisons) {
  fd::sCIspFwDetectorADResults a{}, b{};
  for (uint32_t k = 0; k < 7; ++k) a.landmarks[k] = {0.1f * k, 0.2f, 1.0f};
  b = a;
  EXPECT_EQ(compareADResult(a, b), 0);
  struct Case {
    char const* name;
    void (*spoil)(fd::sCIspFwDetectorADResults&);
    int result;
  } const cases[] = {
      {"the face index", [](fd::sCIspFwDetectorADResults& r) { r.faceIndex = 3; }, -2},
      {"the closed score by 0.001", [](fd::sCIspFwDetectorADResults& r) { r.eyesClosedScore += 0.001f; }, -2},
      {"the open score within 0.001", [](fd::sCIspFwDetectorADResults& r) { r.eyesOpenScore += 0.0009f; }, 0},
      {"the last landmark float", [](fd::sCIspFwDetectorADResults& r) { r.landmarks[6].confidence -= 0.002f; }, -3},
      {"the occlusion flag", [](fd::sCIspFwDetectorADResults& r) { r.occluded = 1; }, -4},
      {"a grid cell", [](fd::sCIspFwDetectorADResults& r) { r.occlusionGrid[143] = 0.5f; }, -5},
      {"flag and landmark: the landmark first", [](fd::sCIspFwDetectorADResults& r) {
         r.occluded = 1, r.landmarks[0].x = 9.0f;
       }, -3},
  };
  for (auto const& c : cases) {
    fd::sCIspFwDetectorADResults x = a;
    c.spoil(x);
    EXPECT_EQ(compareADResult(x, b), c.result) << c.name;
  }
  fd::sCIspFwDetectorOdResults p{}, q{};
  p.score = q.score = 0.4f;
  EXPECT_EQ(compareODResult(p, q), 0);
  q.score = 0.402f;
  EXPECT_EQ(compareODResult(p, q), -2);
  q.occluded = 1;
  EXPECT_EQ(compareODResult(p, q), -1);
}

// Node 40 from a result: the attention writer's fields, a face index node
// 35 does not hold, and the writers without node 40.
TEST(DcnMeta, AttentionNodeWrites) {
  Block b;
  constexpr uint32_t kAt40 = 40000, kAt41 = 42000;
  b.Offset(kNodeAttention, kAt40);
  b.Offset(kNodeAttnFace, kAt41);
  WriteFdResultsToMeta(b.Meta(), OneFace(), kFdStatusRan);
  std::vector<uint8_t> frame(2048, 0);
  CDcnHedrixMetaManager m;
  ASSERT_TRUE(m.initialize(frame.data(), frame.size(), b.bytes.data(), b.bytes.size()));
  fd::sCIspFwDetectorADResults ad{};
  std::memcpy(ad.name, "ADEYEOC", 8);
  ad.eyesRan = 1, ad.engaged = 1, ad.engagementStatus = 0x20, ad.uxCode = 4, ad.eyesOpen = 1;
  ad.eyesOpenScore = 0.75f, ad.occlusionGrid[0] = 0.5f, ad.landmarks[0] = {1, 2, 3};
  EXPECT_EQ(m.attnWriteResult(ad, 9), 1);
  EXPECT_EQ(b.At<uint16_t>(kAt40), 20u);
  EXPECT_EQ(b.At<uint16_t>(kAt40 + 2), 3u);
  EXPECT_EQ(b.At<uint64_t>(kAt40 + 972), 9u);
  EXPECT_EQ(b.At<uint32_t>(kAt40 + 8), 0x20u);
  EXPECT_EQ(b.At<uint32_t>(kAt40 + 1068), 4u);
  EXPECT_EQ(b.At<uint32_t>(kAt40 + 12), 1u);
  EXPECT_FLOAT_EQ(b.At<float>(kAt40 + 16), 0.75f);
  EXPECT_FLOAT_EQ(b.At<float>(kAt40 + 20), 0.5f);
  EXPECT_FLOAT_EQ(b.At<float>(kAt40 + 636), 3.0f);
  EXPECT_EQ(b.At<uint16_t>(kAt41), 10u);
  EXPECT_EQ(b.Crc(kNodeAttention).second, 512u);
  // Bits 5-7 of node 0's +1268 hold the feedback code back.
  b.bytes[kAt0 + 1268] = 0x20;
  m.attnWriteResult(ad, 9);
  EXPECT_EQ(b.At<uint32_t>(kAt40 + 1068), 0u);
  // A face index past node 35's count: no face field written; the warning
  // names the projector's sub-mode from the capture's record (-1 without
  // the record).
  std::memset(&b.bytes[kAt40], 0, 1788);
  b.bytes[kAt41] = 0;
  ad.faceIndex = 1;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  m.attnWriteResult(ad, 1);
  EXPECT_EQ(b.At<uint32_t>(kAt40 + 12), 0u);
  EXPECT_EQ(b.At<uint16_t>(kAt41), 0u);
  EXPECT_EQ(b.At<uint64_t>(kAt40 + 972), 1u);
  EXPECT_NE(yomble::testing::Snapshot().find("\033[31m\"faceId 1, numOfFace 1 frNbr 0 -1\"\033[39m\n"), std::string::npos)
      << yomble::testing::Snapshot();
  std::vector<uint8_t> lit(sizeof(sICFrameMeta), 0xA5);
  reinterpret_cast<sICFrameMeta*>(lit.data())->projectorSubMode = 0x1000;
  CDcnHedrixMetaManager withRecord;
  ASSERT_TRUE(withRecord.initialize(lit.data(), lit.size(), b.bytes.data(), b.bytes.size()));
  yomble::testing::Clear();
  withRecord.attnWriteResult(ad, 1);
  EXPECT_NE(yomble::testing::Snapshot().find("numOfFace 1 frNbr 0 4096\""), std::string::npos)
      << yomble::testing::Snapshot();
  std::memset(&b.bytes[kAt40], 0, 1788);
  // The occlusion result.
  fd::sCIspFwDetectorOdResults od{};
  od.occluded = 1, od.score = 0.6f;
  std::memcpy(od.name, "ODV1", 5);
  EXPECT_EQ(m.odWriteResult(&od), 1);
  EXPECT_EQ(b.At<uint16_t>(kAt40 + 2) & 4, 4u);
  EXPECT_FLOAT_EQ(b.At<float>(kAt40 + 1196), 0.6f);
  // Without node 40 the writers do nothing.
  b.Offset(kNodeAttention, 0);
  CDcnHedrixMetaManager none;
  ASSERT_TRUE(none.initialize(frame.data(), frame.size(), b.bytes.data(), b.bytes.size()));
  EXPECT_EQ(none.attnWriteResult(ad, 1), 0);
  EXPECT_EQ(none.odWriteResult(&od), 0);
  EXPECT_FALSE(none.initialize(nullptr, 0, b.bytes.data(), b.bytes.size()));
}

// The view's lines: each missing plane and node, a face region skipped or
// unfinished, a face printed, the attention write's summary.
TEST(DcnMeta, TheViewSaysWhatIsMissing) {
  Block b;
  constexpr uint32_t kAt40 = 40000;
  std::vector<uint8_t> record(sizeof(sICFrameMeta), 0), shortPlane(16, 0);
  yomble::testing::CaptureLogger();
  auto logged = [](std::string const& text) { return yomble::testing::Snapshot().find(text) != std::string::npos; };
  CDcnHedrixMetaManager m;
  struct Case {
    char const* what;
    void const* frame;
    bool host;
    bool ready;
    char const* line;
    char const* tail;
  } const cases[] = {
      {"no frame metadata", nullptr, true, false, "FD null meta data\n", ""},
      {"no host metadata", record.data(), false, false, "ROI: meta data missing: sMeta 0x", " hMeta (nil)\n"},
      {"no node 40", record.data(), true, true, "ROI: meta data missing: pFd 0x", " pAttn (nil)\n"},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    EXPECT_EQ(m.initialize(c.frame, record.size(), c.host ? b.bytes.data() : nullptr, b.bytes.size()), c.ready)
        << c.what;
    EXPECT_TRUE(logged(c.line) && logged(c.tail)) << c.what << ": " << yomble::testing::Snapshot();
  }

  // Without node 40 both writers say so and write nothing.
  fd::sCIspFwDetectorOdResults none{};
  yomble::testing::Clear();
  EXPECT_EQ(m.odWriteResult(&none), 0);
  EXPECT_EQ(yomble::testing::Snapshot(), "AD: meta data not enabled\n");
  yomble::testing::Clear();
  EXPECT_EQ(m.attnWriteResult(fd::sCIspFwDetectorADResults{}, 0), 0);
  EXPECT_EQ(yomble::testing::Snapshot(), "AD: meta data not enabled\n");

  // The face region: unfinished until face detection ran, none for a depth
  // frame, skipped without the capture's record.
  ASSERT_TRUE(PrepareFdNodes(b.Meta(), false));
  yomble::testing::Clear();
  EXPECT_EQ(m.roiAdd(0), -1);
  EXPECT_TRUE(logged("ROI: unfinished FD frames\n")) << yomble::testing::Snapshot();
  WriteFdResultsToMeta(b.Meta(), fd::sCIspFwDetectorFDResults{}, kFdStatusDepth);
  yomble::testing::Clear();
  EXPECT_EQ(m.roiAdd(0), -1);
  EXPECT_EQ(yomble::testing::Snapshot(), "");
  WriteFdResultsToMeta(b.Meta(), OneFace(), kFdStatusRan);
  EXPECT_EQ(m.roiAdd(0), 0);
  CDcnHedrixMetaManager noRecord;
  ASSERT_TRUE(noRecord.initialize(shortPlane.data(), shortPlane.size(), b.bytes.data(), b.bytes.size()));
  yomble::testing::Clear();
  EXPECT_EQ(noRecord.roiAdd(0), -1);
  EXPECT_TRUE(logged("Skip ROI pMetaData 0x")) << yomble::testing::Snapshot();

  // A face logged at level 0, printed at level 1, nothing at 2.
  fd::sCIspFwDetectorFace const face = OneFace().faces[0];
  static std::string logLines;
  CLogger::LogOutMethod = [](char const* format, va_list args) {
    char line[256];
    int const n = std::vsnprintf(line, sizeof line, format, args);
    logLines += line;
    return n;
  };
  std::string const faceLines =
      "Face *(440.8 276.8 205.0 246.0) Score: 0.900\n\t Pose (22.500 -27.500 22.500) Z 190.000\n";
  for (int level : {0, 1, 2}) {
    yomble::testing::Clear();
    logLines.clear();
    LogFDResult(face, level);
    EXPECT_EQ(logLines, level == 0 ? faceLines : "") << level;
    EXPECT_EQ(yomble::testing::Snapshot(), level == 1 ? faceLines : "") << level;
  }
  CLogger::LogOutMethod = nullptr;

  // The attention write's summary: frame, eyes stage, status, feedback,
  // the feedback state's z and the occlusion result.
  b.Offset(kNodeAttention, kAt40);
  ASSERT_TRUE(m.initialize(record.data(), record.size(), b.bytes.data(), b.bytes.size()));
  fd::sCIspFwDetectorOdResults od{};
  od.score = 0.25f;
  uint32_t const firstWord = 3;
  std::memcpy(reinterpret_cast<uint8_t*>(&od) + 24, &firstWord, 4);
  EXPECT_EQ(m.odWriteResult(&od), 1);
  fd::sCIspFwDetectorADResults ad{};
  ad.engagementStatus = 0x21, ad.uxCode = 7;
  float const z = 41.5f;
  std::memcpy(ad.uxState + 8, &z, 4);
  std::memcpy(&b.bytes[12], "\x05\0\0\0", 4);
  yomble::testing::Clear();
  EXPECT_EQ(m.attnWriteResult(ad, 0), 1);
  EXPECT_TRUE(logged("fr 5 fd 0 ad 33 ux 7 z 41.500 od (3 0.250)\n")) << yomble::testing::Snapshot();
}

// The view's output-path id is node 35's word at +9280 (all ones without
// node 35, or with one that does not lie whole in the block); its frame
// metadata is the plane it was given, none once reset.
TEST(DcnMeta, TheViewsOutputPathAndFrameMetadata) {
  std::vector<uint8_t> record(sizeof(sICFrameMeta), 0);
  struct Case {
    uint32_t at35;
    uint64_t expected;
  } const cases[] = {{kAt35, 0x0123456789ABCDEFull}, {0, ~uint64_t{0}}, {kSize - kFdNodeSize + 4, ~uint64_t{0}}};
  for (Case const& c : cases) {
    Block b;
    uint64_t const path = 0x0123456789ABCDEFull;
    std::memcpy(&b.bytes[kAt35 + 9280], &path, 8);
    b.Offset(kNodeFd, c.at35);
    CDcnHedrixMetaManager m;
    EXPECT_EQ(m.sharedMeta(), nullptr);
    ASSERT_TRUE(m.initialize(record.data(), record.size(), b.bytes.data(), b.bytes.size()));
    EXPECT_EQ(m.outputPathUUID(), c.expected) << c.at35;
    EXPECT_EQ(m.sharedMeta(), record.data());
    m.reset();
    EXPECT_EQ(m.sharedMeta(), nullptr);
    EXPECT_EQ(m.outputPathUUID(), ~uint64_t{0});
  }
}

// Two faces in node 35: the second's record 44 bytes on, its extras 516
// bytes on; read back when it is the first selected one, and its box
// replaced by the landmark regressor's (status bit 2, extras byte 26, the
// checksum again).
TEST(DcnMeta, TheSecondFaceAndItsRefinedBox) {
  Block b;
  fd::sCIspFwDetectorFDResults r = OneFace();
  r.faceCount = 2;
  r.faces[1] = r.faces[0];
  r.faces[0].selected = 0;
  r.faces[1].x = 600.5f, r.faces[1].score = 0.7f, r.faces[1].orientation = 3, r.faces[1].newTrack = 0;
  WriteFdResultsToMeta(b.Meta(), r, kFdStatusRan);
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 8), 0x22u);
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 52), 0x7u);
  EXPECT_EQ(b.At<float>(kAt35 + 52 + 20), 600.5f);
  EXPECT_EQ(b.At<float>(kAt35 + 712 + 516 + 4), 600.5f);
  b.bytes[kAt35 + 2] |= 1;  // results valid
  uint32_t const extrasWord = 0x5A5A0001;
  std::memcpy(&b.bytes[kAt35 + 712 + 516], &extrasWord, 4);
  fd::sCIspFwDetectorFace face{};
  uint32_t index = 0;
  ASSERT_TRUE(GetOneFace(b.Meta(), face, index));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(face.x, 600.5f);
  EXPECT_FLOAT_EQ(face.score, 0.7f);
  EXPECT_EQ(face.orientation, 3u);
  EXPECT_EQ(face.selected, 1);
  uint32_t word48 = 0;
  std::memcpy(&word48, face.unused48, 4);
  EXPECT_EQ(word48, extrasWord);

  std::vector<uint8_t> frame(64, 0);
  CDcnHedrixMetaManager m;
  ASSERT_TRUE(m.initialize(frame.data(), frame.size(), b.bytes.data(), b.bytes.size()));
  face.x = 610, face.y = 300, face.width = 180, face.height = 220;
  m.updateFDWithLandmarkRegressor(face, 1);
  EXPECT_EQ(b.At<uint32_t>(kAt35 + 9264), 5u);
  EXPECT_EQ(b.At<float>(kAt35 + 52 + 20), 610.0f);
  EXPECT_EQ(b.At<float>(kAt35 + 52 + 32), 220.0f);
  EXPECT_EQ(b.At<float>(kAt35 + 8 + 20), 440.75f);  // face 0 as it was
  EXPECT_EQ(b.bytes[kAt35 + 712 + 516 + 26], 1);
  EXPECT_EQ(b.bytes[kAt35 + 712 + 26], 0);
  EXPECT_EQ(b.Crc(kNodeFd), (std::pair<uint16_t, uint16_t>{b.Fold(kAt35, 10032), 512}));
}

// Every field of node 40 from its byte of the attention and occlusion
// results (both records filled with distinct bytes).
TEST(DcnMeta, EveryAttentionFieldFromItsResultByte) {
  Block b;
  constexpr uint32_t kAt40 = 40000;
  b.Offset(kNodeAttention, kAt40);
  fd::sCIspFwDetectorFDResults two = OneFace();
  two.faceCount = 2;
  WriteFdResultsToMeta(b.Meta(), two, kFdStatusRan);
  fd::sCIspFwDetectorADResults ad;
  auto* const ab = reinterpret_cast<uint8_t*>(&ad);
  for (uint32_t i = 0; i < sizeof ad; ++i) ab[i] = static_cast<uint8_t>(i * 7 + 1);
  ad.faceIndex = 1, ad.eyesRan = 1, ad.byte36 = 0;
  fd::sCIspFwDetectorOdResults od;
  auto* const ob = reinterpret_cast<uint8_t*>(&od);
  for (uint32_t i = 0; i < sizeof od; ++i) ob[i] = static_cast<uint8_t>(i * 5 + 3);
  std::vector<uint8_t> frame(64, 0);
  CDcnHedrixMetaManager m;
  ASSERT_TRUE(m.initialize(frame.data(), frame.size(), b.bytes.data(), b.bytes.size()));
  ASSERT_EQ(m.odWriteResult(&od), 1);
  ASSERT_EQ(m.attnWriteResult(ad, 0x1122334455667788ull), 1);
  struct Field {
    uint32_t at;
    uint8_t const* from;
    uint32_t bytes;
  } const fields[] = {
      {4, ab + 764, 4},    {8, ab + 772, 4},    {16, ab + 32, 4},     {20, ab + 168, 576}, {596, ab + 16, 4},
      {600, ab + 40, 4},   {604, ab + 20, 8},   {612, ab + 64, 16},   {628, ab + 80, 12},  {640, ab + 92, 72},
      {724, ab + 0, 8},    {764, ab + 780, 48}, {980, ab + 744, 4},   {984, ab + 48, 16},  {1068, ab + 776, 4},
      {1088, ab + 828, 108}, {1196, ob + 20, 4}, {1200, ob + 24, 44}, {1244, ob + 0, 8},   {1264, ob + 8, 8},
  };
  for (auto const& f : fields)
    EXPECT_EQ(std::memcmp(&b.bytes[kAt40 + f.at], f.from, f.bytes), 0) << "node 40 +" << f.at;
  EXPECT_EQ(b.At<uint64_t>(kAt40 + 972), 0x1122334455667788ull);
  EXPECT_STREQ(reinterpret_cast<char const*>(&b.bytes[kAt40 + 744]), "2644325");
  // Eyes open, occluded and eyes closed set, the +36 byte clear.
  EXPECT_EQ(b.At<uint32_t>(kAt40 + 12), 0xBu);
  // Written, engaged (AD +768 non-zero), occluded (the occlusion result's +16).
  EXPECT_EQ(b.At<uint16_t>(kAt40 + 2), 7u);
  // The +36 byte set and the eyes closed clear.
  ad.byte36 = 1, ad.eyesClosed = 0;
  ASSERT_EQ(m.attnWriteResult(ad, 0), 1);
  EXPECT_EQ(b.At<uint32_t>(kAt40 + 12), 0x7u);
}

TEST(DcnMeta, TestValueFile) {
  std::string const good =
      "// FD\n100 200 300 400 0.95\n"
      "// a comment, no known name\nanything\n"
      "// ATTENTION\n0.75\n"
      "// GLASS\n-0.5\n"
      "// ANGLE\n1.5 -2 3.25 4\n"
      "// LANDMARKS of the face\n0.1 0.2 1\n0.2 0.2 1\n0.3 0.2 1\n0.4 0.2 1\n0.5 0.5 1\n0.4 0.7 1\n0.6 0.7 1\n"
      "// OCCLUSION\r\n0.1 0.2 0.3 0.4\r\n";
  fd::sCIspFwDetectorADResults r{};
  ASSERT_TRUE(ParseDummyADResult(good.data(), good.size(), r));
  EXPECT_EQ(r.eyesOpen, 1u);
  EXPECT_FLOAT_EQ(r.eyesOpenScore, 0.75f);
  EXPECT_EQ(r.byte36, 1u);
  EXPECT_FLOAT_EQ(r.word40, -0.5f);
  float angle[4];
  std::memcpy(angle, r.unused64, 16);
  EXPECT_FLOAT_EQ(angle[2], 3.25f);
  EXPECT_FLOAT_EQ(r.landmarks[6].x, 0.6f);
  EXPECT_FLOAT_EQ(r.landmarks[4].y, 0.5f);
  EXPECT_EQ(r.occluded, 1u);
  EXPECT_FLOAT_EQ(r.regionScores[3], 0.4f);
  struct Case {
    char const* name;
    std::string text;
  } const bad[] = {
      {"a word for a number", "// ATTENTION\nhigh\n"},
      {"two blanks", "// ANGLE\n1  2 3 4\n"},
      {"too few fields", "// ANGLE\n1 2 3\n"},
      {"a trailing blank", "// GLASS\n0.5 \n"},
      {"six landmark lines", "// LANDMARK\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n"},
      {"a decimal for an FD integer", "// FD\n100.5 200 300 400 0.9\n"},
      {"sixteen lines", "// FD\n" + [] {
         std::string s;
         for (int k = 0; k < 16; ++k) s += "1 2 3 4 0.5\n";
         return s;
       }()},
      {"a line of 256 characters", "// ATTENTION\n0.5\n// comment\n" + std::string(256, 'x') + "\n"},
  };
  for (auto const& c : bad) {
    fd::sCIspFwDetectorADResults x{};
    x.eyesOpenScore = 7;
    EXPECT_FALSE(ParseDummyADResult(c.text.data(), c.text.size(), x)) << c.name;
    EXPECT_EQ(x.eyesOpenScore, 7.0f) << c.name;  // nothing taken
  }
  // At the bounds: fifteen data lines and a line of 255 characters.
  std::string fifteen = "// FD\n";
  for (int k = 0; k < 15; ++k) fifteen += "1 2 3 4 0.5\n";
  std::string const atBounds[] = {fifteen, "// ATTENTION\n0.5\n// comment\n" + std::string(255, 'x') + "\n"};
  for (std::string const& text : atBounds) {
    fd::sCIspFwDetectorADResults x{};
    EXPECT_TRUE(ParseDummyADResult(text.data(), text.size(), x)) << text;
  }
  // No section at all: nothing met, nothing failed.
  fd::sCIspFwDetectorADResults empty{};
  EXPECT_TRUE(ParseDummyADResult("1 2\n", 4, empty));
}

// The frame's bracket mode is the capture's record's: the mode of a frame
// a bracketed capture holds, 255 for any other; a plane shorter than the
// record has none.
TEST(DcnMeta, TheBracketModeIsTheCapturesRecords) {
  struct Case {
    uint8_t hold, mode;
    uint32_t expected;
  } const cases[] = {{0, 0, 255}, {0, 5, 255}, {1, 5, 5}, {1, 0, 0}, {1, 18, 18}};
  for (Case const& c : cases) {
    std::vector<uint8_t> plane(sizeof(sICFrameMeta) + 64, 0xA5);
    sICFrameMeta record{};
    record.ae.bracketingHold = c.hold;
    record.ae.bracketingMode = c.mode;
    std::memcpy(plane.data(), &record, sizeof record);
    EXPECT_EQ(dcn::DcnFrameBracketMode(plane.data(), plane.size()), c.expected) << int(c.hold) << " " << int(c.mode);
  }
  std::vector<uint8_t> shorter(sizeof(sICFrameMeta) - 1, 0);
  EXPECT_EQ(dcn::DcnFrameBracketMode(shorter.data(), shorter.size()), 0xFFFFFFFFu);
  EXPECT_EQ(dcn::DcnFrameBracketMode(nullptr, 4096), 0xFFFFFFFFu);
}

// The raw pixels' packing is the capture's: bits 32-35 of the record's
// output descriptor (the other bytes of the word are the first pixel, mode,
// format, Bayer order, compand type, flag and compression); no record, no
// packing.
TEST(DcnMeta, ThePackTypeIsTheCapturesOutputDescriptorsPacking) {
  struct Case {
    uint64_t descriptor;
    uint32_t expected;
  } const cases[] = {
      {0x0000000003010102ull, 0},  // bit-packed
      {0x0000000103010102ull, 1},  // the stream's usual packing
      {0x0001FFF2FFFFFFFFull, 2},  // every other field set
      {0x000000FF00000000ull, 15},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> plane(sizeof(sICFrameMeta) + 64, 0xA5);
    sICFrameMeta record{};
    record.outputDescriptor = c.descriptor;
    std::memcpy(plane.data(), &record, sizeof record);
    EXPECT_EQ(dcn::DcnFramePackType(plane.data(), plane.size()), c.expected) << std::hex << c.descriptor;
  }
  std::vector<uint8_t> shorter(sizeof(sICFrameMeta) - 1, 0xFF);
  EXPECT_EQ(dcn::DcnFramePackType(shorter.data(), shorter.size()), 0u);
  EXPECT_EQ(dcn::DcnFramePackType(nullptr, 4096), 0u);
  EXPECT_EQ(dcn::DcnFrameRecord(shorter.data(), shorter.size()), nullptr);
}

}  // namespace
