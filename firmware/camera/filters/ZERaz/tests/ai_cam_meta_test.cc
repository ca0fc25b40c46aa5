// The frame input from the video flow's four-buffer message, the host's
// 12672-byte result block (scaled records, the second array, the model
// block, the extra info), the objects reported to the ROI service, the
// debug area, and replay files written and read back (a file of another
// version read with its line, files the host got wrong refused).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/ic_meta_buffers.h"
#include "camera/motion_service.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/zeraz/ai_cam_meta.h"
#include "capture.h"
#include "kernel_harness.h"
#include "trk_fixture.h"
#include "yomble/rtxc/buffer.h"

namespace {

using namespace zeraz;
using yomble::testing::KernelHarness;

template <typename T>
T At(uint8_t const* p, uint32_t off) {
  T v;
  std::memcpy(&v, p + off, sizeof(v));
  return v;
}

// The video flow's message: frame metadata (the capture's record: frame
// 77, start of frame 123456789; bit depth 8), shared metadata with its sub-record (channel 2), the luma and
// chroma pyramids of a width x height frame and the extra words.
struct Message {
  std::vector<uint8_t> meta = std::vector<uint8_t>(10688), shared = std::vector<uint8_t>(2048);
  std::vector<uint8_t> luma[3], chroma[3];
  CBuffer b0{nullptr, false}, b1{nullptr, false}, b2{nullptr, false}, b3{nullptr, false};
  CBuffer* list[4] = {&b0, &b1, &b2, &b3};
  uint16_t extra[4] = {0, 0, 0, 0};

  Message(uint32_t width, uint32_t height) {
    uint32_t const frame = 77;
    uint64_t const ts = 123456789;
    // The capture's record as the capture writes it: every byte it does
    // not name for these fields is 0xA5.
    std::memset(meta.data(), 0xA5, sizeof(sICFrameMeta));
    auto* record = reinterpret_cast<sICFrameMeta*>(meta.data());
    record->frameNumber = frame;
    record->startOfFrame = ts;
    meta[10687] = 8;
    uint32_t const sub = 1000;
    uint16_t const channel = 2;
    std::memcpy(shared.data() + 20, &sub, 4);
    std::memcpy(shared.data() + sub + 458, &channel, 2);
    One(b0, meta);
    One(b1, shared);
    uint64_t la[3], ca[4] = {};
    uint32_t ls[3], lst[3], cs[4] = {}, cst[4] = {};
    uint32_t w = width, h = height;
    for (uint32_t l = 0; l < 3; ++l) {
      w = (w + 1) / 2, h = (h + 1) / 2;
      luma[l].assign(size_t{w} * h, 0);
      chroma[l].assign(size_t{w} * ((h + 1) / 2), 0);
      for (size_t i = 0; i < luma[l].size(); ++i) luma[l][i] = static_cast<uint8_t>(i * 7 + l);
      for (size_t i = 0; i < chroma[l].size(); ++i) chroma[l][i] = static_cast<uint8_t>(i * 3 + l);
      la[l] = reinterpret_cast<uintptr_t>(luma[l].data());
      ls[l] = static_cast<uint32_t>(luma[l].size());
      lst[l] = w;
      ca[l + 1] = reinterpret_cast<uintptr_t>(chroma[l].data());
      cs[l + 1] = static_cast<uint32_t>(chroma[l].size());
      cst[l + 1] = w;
    }
    b2.Assign(3, 3, la, ls, lst);
    b3.Assign(4, 4, ca, cs, cst);
    extra[2] = static_cast<uint16_t>(width);
    extra[3] = static_cast<uint16_t>(height);
  }
  static void One(CBuffer& b, std::vector<uint8_t>& v) {
    uint64_t const a = reinterpret_cast<uintptr_t>(v.data());
    uint32_t const s = static_cast<uint32_t>(v.size());
    b.Assign(1, 1, &a, &s, &s);
  }
  int32_t Init(AcV1FrameInput& in, uint64_t count = 4) { return in.Initialize(0, count, list, 8, extra); }
};

TEST(AcFrameInput, PyramidAndDetectorSizeFromTheMessage) {
  struct Case {
    uint32_t w, h, netW, netH;
  } const cases[] = {
      {1920, 1080, 597, 335},  // aspect 1.78: 597 x floor(0.5625 x 597)
      {640, 480, 597, 447},    // 1.3333 >= 1.3325893
      {1280, 1024, 560, 448},  // 1.25: floor(1.25 x 448) x 448
      {1001, 1001, 448, 448},
  };
  for (Case const& c : cases) {
    Message m(c.w, c.h);
    AcV1FrameInput in;
    ASSERT_EQ(m.Init(in), 0) << c.w;
    EXPECT_EQ(in.netWidth, c.netW) << c.w;
    EXPECT_EQ(in.netHeight, c.netH) << c.w;
    EXPECT_EQ(in.pyramid.numLevels, 3u);
    EXPECT_EQ(in.pyramid.width[0], (c.w + 1) / 2);
    EXPECT_EQ(in.pyramid.height[2], (((c.h + 1) / 2 + 1) / 2 + 1) / 2);
    EXPECT_EQ(in.lumaPlane[1], reinterpret_cast<uintptr_t>(m.luma[1].data()));
    EXPECT_EQ(in.chromaPlane[2], reinterpret_cast<uintptr_t>(m.chroma[2].data()));
    EXPECT_EQ(in.pyramid.stride[1], in.pyramid.width[0]);
    EXPECT_EQ(in.bitDepth, 8);
  }
  // The stages' controls; 597 x 448 in the bit-perfect test.
  Message m(1920, 1080);
  AcV1FrameInput in;
  ASSERT_EQ(m.Init(in), 0);
  AcV1StageControls c;
  AcV1SetFrameInfo(in, c, false, true);
  EXPECT_EQ(c.det.netWidth, 597u);
  EXPECT_EQ(c.trk.netHeight, 335u);
  EXPECT_EQ(c.trk.restart, 1);
  EXPECT_EQ(c.attr.pyramid.width[1], 480u);
  AcV1SetFrameInfo(in, c, true, false);
  EXPECT_EQ(c.det.netHeight, 448u);
}

// The stages' orientation from the camera's mounting and gravity, worked
// by hand: gravity mostly along y (ties included) gives 3 or 1 by its
// sign; mostly along x gives 0 when it points the camera's way, else 2.
TEST(AcFrameInput, OrientationFromMountingAndGravity) {
  struct Case {
    uint32_t mounting;
    float x, y;
    uint32_t orientation;
  } const cases[] = {
      {0, 0.1f, 0.9f, 3},  {0, 0.1f, -0.9f, 1}, {1, -0.5f, 0.5f, 3}, {1, 0.5f, -0.5f, 1},
      {1, 0.9f, 0.1f, 0},  {0, 0.9f, 0.1f, 2},  {0, -0.9f, 0.1f, 0}, {1, -0.9f, -0.1f, 2},
      {2, 0.9f, 0.0f, 2},  {3, -0.9f, 0.0f, 2}, {0, 0.0f, 0.0f, 3},
  };
  for (Case const& c : cases)
    EXPECT_EQ(AcV1OrientationOf(c.mounting, c.x, c.y), c.orientation) << c.mounting << " " << c.x << " " << c.y;
}

// A frame's orientation: 0 without the motion service or before its first
// gravity sample; then from the newest sample and the camera's mounting
// (with no board, camera 0 is mounted 0 and the others 1), and it reaches
// all three stages' controls.
TEST(AcFrameInput, OrientationFromTheNewestGravitySample) {
  yomble::testing::KernelHarness h;
  h.Run([] {
    EXPECT_EQ(AcV1Orientation(0), 0u);
    {
      CMotionService motion;
      EXPECT_EQ(AcV1Orientation(0), 0u);
      sMotionDataMeta s;
      std::memset(&s, 0, sizeof s);
      s.kind = 2;
      s.timeStamp = 100;
      s.gravity = {0.2f, 9.7f, 0};
      motion.AddMotionData(&s);
      s.timeStamp = 200;
      s.gravity = {-9.7f, 0.3f, 0};
      motion.AddMotionData(&s);
      EXPECT_EQ(AcV1Orientation(0), 0u);  // x < 0, camera mounted 0
      EXPECT_EQ(AcV1Orientation(3), 2u);  // x < 0, camera mounted 1
      AcV1StageControls c;
      AcV1SetFrameInfo(AcV1FrameInput{}, c, false, false, AcV1Orientation(3));
      EXPECT_EQ(c.det.orientation, 2u);
      EXPECT_EQ(c.trk.orientation, 2u);
      EXPECT_EQ(c.attr.orientation, 2u);
    }
    EXPECT_EQ(AcV1Orientation(3), 0u);
  });
}

TEST(AcFrameInput, MessagesTheInputCannotUse) {
  struct Case {
    char const* what;
    void (*change)(Message&);
    uint64_t count;
  } const cases[] = {
      {"three buffers", [](Message&) {}, 3},
      {"no chroma level 2", [](Message& m) {
         uint64_t a[4] = {0, m.b3.Address(1), m.b3.Address(2), 0};
         uint32_t s[4] = {0, m.b3.Size(1), m.b3.Size(2), 0}, st[4] = {0, m.b3.Stride(1), m.b3.Stride(2), 0};
         m.b3.Assign(4, 4, a, s, st);
       }, 4},
      {"zero width", [](Message& m) { m.extra[2] = 0; }, 4},
      {"zero height", [](Message& m) { m.extra[3] = 0; }, 4},
      {"luma plane one byte short", [](Message& m) {
         uint64_t a[3] = {m.b2.Address(0), m.b2.Address(1), m.b2.Address(2)};
         uint32_t s[3] = {m.b2.Size(0) - 1, m.b2.Size(1), m.b2.Size(2)};
         uint32_t st[3] = {m.b2.Stride(0), m.b2.Stride(1), m.b2.Stride(2)};
         m.b2.Assign(3, 3, a, s, st);
       }, 4},
      {"stride below the width", [](Message& m) {
         uint64_t a[3] = {m.b2.Address(0), m.b2.Address(1), m.b2.Address(2)};
         uint32_t s[3] = {m.b2.Size(0), m.b2.Size(1), m.b2.Size(2)};
         uint32_t st[3] = {m.b2.Stride(0), m.b2.Stride(1) - 1, m.b2.Stride(2)};
         m.b2.Assign(3, 3, a, s, st);
       }, 4},
      {"a frame wider than its planes", [](Message& m) { m.extra[2] = 1922; }, 4},
  };
  for (Case const& c : cases) {
    Message m(1920, 1080);
    c.change(m);
    AcV1FrameInput in;
    EXPECT_EQ(m.Init(in, c.count), -1) << c.what;
  }
  Message m(1920, 1080);
  AcV1FrameInput in;
  EXPECT_EQ(in.Initialize(0, 4, m.list, 7, m.extra), -1);  // extra words short
}

class MetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    window_ = std::make_unique<CProcWindowService>(4, 32);
    CProcWindowService::instance = window_.get();
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    // Every window the whole 1920 x 1080 frame: a box keeps its place on
    // its way to the raw frame.
    for (sProcWindowRect& c : crops) c = {0, 0, 1920, 1080};
    for (sProcWindowSize& z : sizes) z = {1920, 1080};
    window_->ProcWindowSet(2, 77, crops, sizes, false, (1u << CProcWindowService::kCrops) - 1,
                           (1u << CProcWindowService::kSizes) - 1, 0, 0, false, false, false, false);
    out_.assign(CAICamMetaAnfd1::kBlockSize + CAICamMetaAnfd1::kDebugSize, 0xEE);
    uint64_t const a = reinterpret_cast<uintptr_t>(out_.data());
    uint32_t const s = static_cast<uint32_t>(out_.size());
    buffer_.Assign(9, 1, &a, &s, &s);
    meta_.Initialize(&msg_.b0, &msg_.b1, 20);
  }
  void TearDown() override { CProcWindowService::instance = nullptr; }

  static AcV1Object Obj(uint32_t id, uint32_t cls, float x, float y, float w, float h) {
    AcV1Object o = zeraztest::Box(x, y, w, h, id);
    o.classIndex = cls;
    return o;
  }

  Message msg_{1920, 1080};
  std::unique_ptr<CProcWindowService> window_;
  std::vector<uint8_t> out_;
  CBuffer buffer_{nullptr, false};
  CAICamMetaAnfd1 meta_;
};

// The channel's windows are printed from level 50 on, none below.
TEST_F(MetaTest, WindowInfoPrintsTheChannelsWindowsFromLevelFifty) {
  yomble::testing::Clear();
  AcV1WindowInfo(2, 77, 49);
  EXPECT_EQ(yomble::testing::Snapshot().find("WindowCrop"), std::string::npos);
  AcV1WindowInfo(2, 77, 200);
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("WindowCrop Info ch 2 fr 77\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    PreviewSecondary Rect (   0    0 1920 1080) Size (1920 1080)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("             Preview Rect (   0    0 1920 1080) Size (1920 1080)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("                 Raw Rect (   0    0 1920 1080) Size (1920 1080)\n"), std::string::npos) << log;
}

// 1920 x 1080: scale max(1920/597, 1080/448) = 3.2161; (100, 50, 60, 60) ->
// (321, 160, 192, 192).
TEST_F(MetaTest, TheResultBlockWorkedByHand) {
  EXPECT_EQ(meta_.FrameNumber(), 77u);
  EXPECT_EQ(meta_.CameraChannel(), 2u);
  ASSERT_EQ(meta_.UseBuffer(&buffer_, false), 0);
  AcV1Result r{};
  r.modelInfo.numModels = 3;
  std::strcpy(r.modelInfo.modelName[0], "det");
  r.objectCount = 3;
  r.objects[0] = Obj(5, 0, 100, 50, 60, 60);
  r.objects[0].smile = 40, r.objects[0].blink[0] = 7, r.objects[0].blink[1] = -1;
  r.objects[0].roll = 30, r.objects[0].yaw = 315, r.objects[0].confidence = 990, r.objects[0].tracked = 1;
  r.objects[0].attrValid[1] = 1;
  r.objects[0].eyeBox[0][0] = 110, r.objects[0].eyeBox[0][1] = 60, r.objects[0].eyeBox[0][2] = 10,
  r.objects[0].eyeBox[0][3] = 10;
  r.objects[1] = Obj(6, 1, 300, 200, 40, 40);
  r.objects[2] = Obj(7, 0, -5, 10, 20, 30);
  sCIspFDProcMsgExtraInfo extra{};
  ASSERT_EQ(meta_.WriteResult(r, extra, 2), 0);
  uint8_t const* b = out_.data();
  EXPECT_EQ(At<uint32_t>(b, 0), 0x10080000u);
  EXPECT_EQ(At<uint32_t>(b, 4), 77u);
  EXPECT_EQ(At<uint64_t>(b, 8), 123456789u);
  EXPECT_EQ(At<uint32_t>(b, 16), 1920u);
  EXPECT_EQ(At<uint32_t>(b, 20), 1080u);
  EXPECT_EQ(At<uint32_t>(b, 24), 2u);
  EXPECT_EQ(At<uint32_t>(b, 28), 0x0CE4u);
  EXPECT_EQ(At<int32_t>(b, 32), -1);
  EXPECT_EQ(At<uint32_t>(b, 36), 0u);
  EXPECT_EQ(At<uint32_t>(b, 40), 1u);
  EXPECT_EQ(At<uint32_t>(b, 48), 0u);  // no debug area
  EXPECT_NEAR(At<float>(b, 6708), 3.2161f, 1e-4);
  // Record 0 in output coordinates.
  uint8_t const* r0 = b + 52;
  EXPECT_EQ(At<int32_t>(r0, 0), 321);
  EXPECT_EQ(At<int32_t>(r0, 4), 160);
  EXPECT_EQ(At<uint32_t>(r0, 8), 192u);
  EXPECT_EQ(At<uint32_t>(r0, 12), 192u);
  EXPECT_EQ(At<int32_t>(r0, 16), 353);  // 110 x 3.2161
  EXPECT_EQ(At<uint32_t>(r0, 24), 32u);
  EXPECT_EQ(At<uint16_t>(r0, 72), 1);
  EXPECT_EQ(At<uint16_t>(r0, 74), 40);
  EXPECT_EQ(At<int32_t>(r0, 76), 3);  // (7 - 1) / 2
  EXPECT_EQ(At<int32_t>(r0, 84), -1);
  EXPECT_EQ(At<uint32_t>(r0, 88), 30u);
  EXPECT_EQ(At<uint32_t>(r0, 92), 315u);
  EXPECT_EQ(At<uint32_t>(r0, 96), 990u);
  EXPECT_EQ(At<uint32_t>(r0, 100), 5u);
  // The boxes normalised to the 1920 x 1080 raw frame, in thousandths:
  // (321, 160, 192, 192) and the eye box (353, 192, 32, 32).
  int16_t const norm[8] = {167, 148, 100, 177, 183, 177, 16, 29};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(At<int16_t>(r0, 48 + 2 * k), norm[k]) << k;
  EXPECT_EQ(At<int16_t>(r0, 64), 0);  // the second eye box is empty
  // Record 1 is the third object (class 1 is not reported); x clamped at 0.
  EXPECT_EQ(At<uint32_t>(b + 52 + 104, 100), 7u);
  EXPECT_EQ(At<int32_t>(b + 52 + 104, 0), 0);
  EXPECT_EQ(At<int32_t>(b + 52 + 104, 4), 32);
  EXPECT_EQ(At<uint32_t>(b + 52 + 208, 100), 0u);
  // The second array: every object's boxes unscaled at its own index, the
  // class-1 object too.
  EXPECT_EQ(At<int32_t>(b + 3380, 0), 100);
  EXPECT_EQ(At<uint32_t>(b + 3380, 100), 5u);
  EXPECT_EQ(At<int32_t>(b + 3380 + 104, 0), 300);
  EXPECT_EQ(At<uint32_t>(b + 3380 + 104, 8), 40u);
  EXPECT_EQ(At<int32_t>(b + 3380 + 208, 4), 10);
  // Tracked words by result index, the model block, the extra info.
  EXPECT_EQ(At<uint32_t>(b, 6712), 1u);
  EXPECT_EQ(At<uint32_t>(b, 6716), 0u);
  EXPECT_EQ(b[6840], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(b + 6840 + 21)), "det");
  EXPECT_EQ(extra.frameNumber, 77u);
  EXPECT_EQ(extra.width, 1920u);
  EXPECT_EQ(extra.height, 1080u);
  EXPECT_EQ(extra.count, 2u);
  // Eleven objects are not a result.
  r.objectCount = 11;
  EXPECT_EQ(meta_.WriteResult(r, extra, 2), -1);
}

TEST_F(MetaTest, NoOutputBuffer) {
  AcV1Result r{};
  sCIspFDProcMsgExtraInfo extra{};
  EXPECT_EQ(meta_.WriteResult(r, extra, 2), -1);
  EXPECT_NE(yomble::testing::Snapshot().find("invalid fdMeta buffer, skip reporting"), std::string::npos);
  EXPECT_EQ(meta_.AcquireAnfdMeta(nullptr, false), -1);
  // A buffer too small for the block, or for the debug area asked for.
  uint64_t const a = reinterpret_cast<uintptr_t>(out_.data());
  uint32_t const small = CAICamMetaAnfd1::kBlockSize - 1, noDebug = CAICamMetaAnfd1::kBlockSize;
  CBuffer b{nullptr, false};
  b.Assign(1, 1, &a, &small, &small);
  EXPECT_EQ(meta_.UseBuffer(&b, false), -1);
  b.Assign(1, 1, &a, &noDebug, &noDebug);
  EXPECT_EQ(meta_.UseBuffer(&b, true), -1);
  EXPECT_EQ(meta_.UseBuffer(&b, false), 0);
}

TEST_F(MetaTest, ObjectsGoToRoiIndexOneWithThePrimaryFirstOfEqualAreas) {
  KernelHarness h;
  h.Run([this] {
    CROIService roi("ROIService", nullptr);
    AcV1Result r{};
    r.objectCount = 4;
    r.objects[0] = Obj(1, 0, 10, 10, 50, 50);
    r.objects[1] = Obj(2, 0, 100, 10, 50, 50);
    r.objects[2] = Obj(3, 1, 200, 10, 90, 90);  // not a face: not reported
    r.objects[3] = Obj(4, 0, 600, 10, 90, 90);  // clamped to 597: past the output
    ASSERT_EQ(meta_.ReportROI(r, 2), 0);
    EXPECT_EQ(meta_.PrimaryIndex(), 0);
    _sROIInfoNode out{};
    ASSERT_EQ(roi.GetByIndex(1, 0, &out, 2, true), 0);
    EXPECT_EQ(out.count, 2u);
    EXPECT_EQ(out.timeStamp, 123456789u);
    EXPECT_EQ(out.regions[1].label, 2u);
    EXPECT_EQ(out.regions[1].cls, 2);
    // The record names its largest face for the statistics windows.
    EXPECT_EQ(out.mainFace, 0u);
    EXPECT_EQ(out.regions[0].valid, 1);
    EXPECT_EQ(out.regions[1].valid, 1);
    // (100 x 3.2161, 10 x 3.2161) of 1920 x 1080, 49 x 3.2161 wide.
    EXPECT_NEAR(out.regions[1].rect2[0], 321.0f / 1920.0f, 1e-6);
    EXPECT_NEAR(out.regions[1].rect2[2], 157.0f / 1920.0f, 1e-6);
    // A larger second face becomes the primary.
    r.objects[1].width = 60;
    ASSERT_EQ(meta_.ReportROI(r, 2), 0);
    EXPECT_EQ(meta_.PrimaryIndex(), 1);
  });
}

// Each frame's number and start come from the capture's record (every
// other byte of it 0xA5), so frame after frame the region service takes the
// faces and the newest record is the newest frame's; a frame metadata plane
// too short for the record names no frame and no time.
TEST_F(MetaTest, EachFrameTakesItsNumberAndStartFromTheCapturesRecord) {
  KernelHarness h;
  h.Run([this] {
    CROIService roi("ROIService", nullptr);
    AcV1Result r{};
    r.objectCount = 1;
    r.objects[0] = Obj(1, 0, 10, 10, 50, 50);
    for (uint32_t k = 0; k < 3; ++k) {
      auto* record = reinterpret_cast<sICFrameMeta*>(msg_.meta.data());
      record->frameNumber = 77 + k;
      record->startOfFrame = 123456789u + 1000u * k;
      meta_.Initialize(&msg_.b0, &msg_.b1, 20);
      EXPECT_EQ(meta_.FrameNumber(), 77 + k);
      ASSERT_EQ(meta_.ReportROI(r, 2), 0);
      uint64_t lower = 0, upper = 0;
      bool beyond = false;
      ASSERT_EQ(roi.GetIndexByTs(1, 0, lower, upper, beyond, 2), 0) << k;
      _sROIInfoNode out{};
      ASSERT_EQ(roi.GetByIndex(1, lower, &out, 2, true), 0) << k;
      EXPECT_EQ(out.timeStamp, 123456789u + 1000u * k) << k;
      EXPECT_EQ(out.frame, 77 + k) << k;
    }
    std::vector<uint8_t> shortPlane(sizeof(sICFrameMeta) - 1, 0);
    uint64_t const a = reinterpret_cast<uintptr_t>(shortPlane.data());
    uint32_t const n = static_cast<uint32_t>(shortPlane.size());
    CBuffer b{nullptr, false};
    b.Assign(1, 1, &a, &n, &n);
    meta_.Initialize(&b, &msg_.b1, 20);
    EXPECT_EQ(meta_.FrameNumber(), 0xFFFFFFFFu);
    meta_.Initialize(nullptr, &msg_.b1, 20);
    EXPECT_EQ(meta_.FrameNumber(), 0xFFFFFFFFu);
  });
}

TEST_F(MetaTest, DebugAreaAndReplayFilesWrittenAndReadBack) {
  ASSERT_EQ(meta_.UseBuffer(&buffer_, true), 0);
  uint8_t const* b = out_.data();
  uint8_t const* d = b + 12672;
  EXPECT_EQ(At<uint32_t>(b, 48), 12672u);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(At<uint32_t>(d, 4), 3006592u);
  uint32_t const offsets[5] = {256, 1966400, 2457984, 2588608, 2637824};
  uint32_t const sizes[5] = {1966112, 491552, 130592, 49158, 368708};
  for (uint32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(At<uint32_t>(d, 8 + 8 * k), sizes[k]) << k;
    EXPECT_EQ(At<uint32_t>(d, 12 + 8 * k), offsets[k]) << k;
  }
  EXPECT_EQ(At<uint32_t>(d, 8 + 8 * 5), 0u);
  EXPECT_EQ(At<uint32_t>(d, 12 + 8 * 23), 0u);
  // Stage results and the tracker's image have their places.
  AcV1Result r{};
  r.frameCounter = 3559;
  meta_.SaveStageResult(1, r);
  EXPECT_EQ(d[2588608 + 1], 1);
  EXPECT_EQ(d[2588608 + 0], 0);
  EXPECT_EQ(At<uint32_t>(d, 2588608 + 6 + 8192 + 216), 3559u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(meta_.TrkExtStateArea()), out_.data() + 12672 + 2637824);

  AcV1FrameInput in;
  ASSERT_EQ(msg_.Init(in), 0);
  ASSERT_EQ(meta_.WriteReplayData(in, in.pyramid), 0);
  EXPECT_EQ(d[0], 1);
  // Level 1's record: 480 x 270, stride 480, chroma 480 x 135.
  EXPECT_EQ(At<uint32_t>(d, 1966400 + 0x78000), 480u);
  EXPECT_EQ(At<uint32_t>(d, 1966400 + 0x78000 + 20), 135u);
  EXPECT_EQ(0, std::memcmp(d + 256, msg_.luma[0].data(), msg_.luma[0].size()));
  EXPECT_EQ(0, std::memcmp(d + 2457984 + 0x15400, msg_.chroma[2].data(), msg_.chroma[2].size()));

  // Read back: the same pyramid, planes inside the file, 1920 x 1080 again.
  ASSERT_EQ(meta_.WriteResult(r, *std::make_unique<sCIspFDProcMsgExtraInfo>(), 2), 0);
  AcV1FrameInput back;
  ASSERT_EQ(AcV1ReplayLoadInput(out_.data(), out_.size(), back), 0);
  EXPECT_EQ(back.frameWidth, 1920u);
  EXPECT_EQ(back.frameHeight, 1080u);
  EXPECT_EQ(back.netWidth, 597u);
  EXPECT_EQ(back.netHeight, 335u);
  EXPECT_EQ(back.pyramid.numLevels, 3u);
  EXPECT_EQ(back.pyramid.width[2], 240u);
  EXPECT_EQ(back.lumaPlane[0], reinterpret_cast<uintptr_t>(out_.data() + 12672 + 256));
  EXPECT_EQ(back.chromaSize[1], 480u * 135u);

  // Files the host got wrong.
  struct Case {
    char const* what;
    uint32_t offset;
    uint32_t value;
  } const cases[] = {
      {"no debug area", 48, 0},
      {"debug area of another size", 12672 + 4, 3006591},
      {"level 0 stride below its width", 12672 + 256 + 0x1E0000 + 8, 959},
      {"level 0 larger than its room", 12672 + 256 + 0x1E0000 + 4, 1400},
      {"level 1 chroma larger than its room", 12672 + 1966400 + 0x78000 + 20, 400},
      {"level 0 height 0", 12672 + 256 + 0x1E0000 + 4, 0},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> bad = out_;
    std::memcpy(bad.data() + c.offset, &c.value, 4);
    EXPECT_EQ(AcV1ReplayLoadInput(bad.data(), bad.size(), back), -1) << c.what;
  }
  // A file of another version is said and read all the same.
  std::vector<uint8_t> other = out_;
  uint32_t const older = 0x10070000;
  std::memcpy(other.data(), &older, 4);
  AcV1FrameInput again{};
  EXPECT_EQ(AcV1ReplayLoadInput(other.data(), other.size(), again), 0);
  EXPECT_EQ(again.frameWidth, 1920u);
  EXPECT_EQ(again.lumaPlane[0], reinterpret_cast<uintptr_t>(other.data() + 12672 + 256));
  EXPECT_NE(yomble::testing::Snapshot().find("replay meta ver 0x10070000 vs. 0x10080000"), std::string::npos);
  EXPECT_EQ(AcV1ReplayLoadInput(out_.data(), out_.size() - 1, back), -1);
  EXPECT_EQ(AcV1ReplayLoadInput(nullptr, out_.size(), back), -1);

  // A level larger than its room is not written.
  AcV1InputPyramidInfo big = in.pyramid;
  big.height[0] = 1400;
  in.lumaSize[0] = 960u * 1400u;
  d = out_.data() + 12672;
  std::memset(out_.data() + 12672 + 256 + 0x1E0000, 0, 32);
  EXPECT_EQ(meta_.WriteReplayData(in, big), -1);
  EXPECT_EQ(At<uint32_t>(d, 256 + 0x1E0000), 0u);
  EXPECT_EQ(At<uint32_t>(d, 1966400 + 0x78000), 480u);
}

}  // namespace
