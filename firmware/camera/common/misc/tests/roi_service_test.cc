// The region-of-interest service: its rings (order, the readable window,
// the channel check, per-channel reset), the overlays drawn into a preview
// buffer in both layouts, and the refusals.
#include "camera/roi_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/fakes/recorder.h"
#include "host/camera/preview_png.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

_sROIInfoNode Node(uint64_t ts, uint32_t channel, uint32_t count = 0) {
  _sROIInfoNode n = {};
  n.channelCheck = channel;
  n.channel = channel;
  n.timeStamp = ts;
  n.count = count;
  return n;
}

// A 64 x 48 preview: luma and interleaved half-resolution chroma, filled
// with a mid grey.
struct Preview {
  static constexpr uint32_t W = 64, H = 48;
  std::vector<uint8_t> y = std::vector<uint8_t>(W * H, 128), uv = std::vector<uint8_t>(W * H / 2, 128);
  CBuffer buffer{nullptr, false};
  Preview() {
    uint64_t const a[2] = {reinterpret_cast<uintptr_t>(y.data()), reinterpret_cast<uintptr_t>(uv.data())};
    uint32_t const sizes[2] = {W * H, W * H / 2}, strides[2] = {W, W};
    buffer.Assign(1, 2, a, sizes, strides);
  }
  uint8_t Y(unsigned x, unsigned yy) const { return y[yy * W + x]; }
  // Chroma interleaved, one pair per 2 x 2 block.
  uint8_t U(unsigned x, unsigned yy) const { return uv[yy / 2 * W + x / 2 * 2]; }
  uint8_t V(unsigned x, unsigned yy) const { return uv[yy / 2 * W + x / 2 * 2 + 1]; }
  unsigned Inked() const {
    unsigned n = 0;
    for (uint8_t v : y) n += v != 128;
    return n;
  }
};

class CameraROIService : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::Instance().Reset(); }
  void TearDown() override { Recorder::Instance().Reset(); }
  KernelHarness h;
};

TEST_F(CameraROIService, RingsKeepTimeOrderAndTheirReadableWindow) {
  h.Run([] {
    CROIService roi("ROIService", nullptr);
    EXPECT_EQ(CROIService::instance, &roi);
    for (uint64_t k = 1; k <= 35; ++k) {
      _sROIInfoNode n = Node(k * 100, 2);
      ASSERT_EQ(roi.AddROI(1, &n), 0);
    }
    _sROIInfoNode out;
    EXPECT_EQ(roi.GetByIndex(1, 5, &out, 2, false), -1);  // older than the newest 29
    ASSERT_EQ(roi.GetByIndex(1, 6, &out, 2, true), 0);
    EXPECT_EQ(out.timeStamp, 700u);
    ASSERT_EQ(roi.GetByIndex(1, 34, &out, 2, true), 0);
    EXPECT_EQ(out.timeStamp, 3500u);
    EXPECT_EQ(roi.GetByIndex(1, 35, &out, 2, false), -1);  // not written yet

    _sROIInfoNode same = Node(3500, 2);
    EXPECT_EQ(roi.AddROI(1, &same), -1);  // not newer than the newest
    _sROIInfoNode older = Node(3400, 2);
    EXPECT_EQ(roi.AddROI(1, &older), -1);

    uint64_t lo = 0, hi = 0;
    bool beyond = false;
    ASSERT_EQ(roi.GetIndexByTs(1, 1250, lo, hi, beyond, 2), 0);
    EXPECT_EQ(lo, 11u);
    EXPECT_EQ(hi, 12u);
    EXPECT_EQ(roi.GetIndexByTs(1, 9999, lo, hi, beyond, 2), -1);
    beyond = true;
    ASSERT_EQ(roi.GetIndexByTs(1, 9999, lo, hi, beyond, 2), 0);
    EXPECT_EQ(lo, 34u);
    EXPECT_TRUE(beyond);

    // A record whose check field names another channel.
    _sROIInfoNode mixed = Node(5000, 2);
    mixed.channelCheck = 3;
    ASSERT_EQ(roi.AddROI(1, &mixed), 0);
    EXPECT_EQ(roi.GetByIndex(1, 35, &out, 2, true), -1);
    EXPECT_EQ(roi.GetByIndex(1, 35, &out, 2, false), 0);

    // Reset empties the three kinds of that channel only.
    _sROIInfoNode a = Node(10, 2), b = Node(10, 1);
    ASSERT_EQ(roi.AddROI(0, &a), 0);
    ASSERT_EQ(roi.AddROI(2, &b), 0);
    roi.ResetROIByChannel(2);
    EXPECT_EQ(roi.GetIndexByTs(1, 0, lo, hi, beyond, 2), -1);
    EXPECT_EQ(roi.GetIndexByTs(0, 0, lo, hi, beyond, 2), -1);
    EXPECT_EQ(roi.GetIndexByTs(2, 0, lo, hi, beyond, 1), 0);
    ASSERT_EQ(roi.AddROI(1, &a), 0);  // the reset ring takes any time stamp again
  });
}

TEST_F(CameraROIService, MalformedRecordsAndIndicesAreRefused) {
  h.Run([] {
    CROIService roi("ROIService", nullptr);
    _sROIInfoNode n = Node(100, 0);
    struct Case {
      char const* what;
      unsigned kind;
      uint32_t channel, count;
    } const cases[] = {{"kind 3", 3, 0, 1}, {"channel 4", 0, 4, 1}, {"17 regions", 0, 0, 17}, {"huge kind", ~0u, 0, 0}};
    for (Case const& c : cases) {
      n.channel = c.channel;
      n.count = c.count;
      EXPECT_EQ(roi.AddROI(c.kind, &n), -1) << c.what;
    }
    EXPECT_EQ(roi.AddROI(0, nullptr), -1);
    _sROIInfoNode out;
    uint64_t lo, hi;
    bool beyond = false;
    EXPECT_EQ(roi.GetByIndex(3, 0, &out, 0, false), -1);
    EXPECT_EQ(roi.GetByIndex(0, 0, &out, 4, false), -1);
    EXPECT_EQ(roi.GetByIndex(0, 0, nullptr, 0, false), -1);
    EXPECT_EQ(roi.GetIndexByTs(3, 0, lo, hi, beyond, 0), -1);
    EXPECT_EQ(roi.GetIndexByTs(0, 0, lo, hi, beyond, 9), -1);
    roi.ResetROIByChannel(4);  // ignored
    sROIDisplayNode d = {};
    EXPECT_EQ(roi.DisplaySetNode(4, 0, d), -1);
    EXPECT_EQ(roi.DisplaySetNode(0, 5, d), -1);
    EXPECT_EQ(roi.DisplaySetNode(3, 4, d), 0);
    uint8_t c[3];
    CROIService::Colour(46, c);
    EXPECT_EQ(c[0], 0);
    CROIService::Colour(-1, c);
    EXPECT_EQ(c[0], 0);
    CROIService::Colour(1, c);
    EXPECT_EQ(c[0], 240);
  });
}

// The statistics windows read a face record's main face: only an index
// among the record's faces names one.
TEST_F(CameraROIService, TheNewestFaceRecordsMainFaceIsOneOfItsFaces) {
  h.Run([] {
    CROIService roi("ROIService", nullptr);
    sROIMainFace face{};
    EXPECT_EQ(roi.NewestMainFaceGet(1, &face), -1) << "no record";
    struct Case {
      char const* what;
      uint32_t count, main;
      uint8_t haveMain, mainNamed;
      float x;
    } const cases[] = {
        {"the second of two", 2, 1, 1, 1, 0.5f},
        {"the first", 2, 0, 1, 1, 0.25f},
        {"none named", 2, 0xFFFFFFFF, 0, 0, 0.0f},
        {"an index past the faces", 2, 2, 0, 1, 0.0f},
        {"an index past the sixteen entries", 16, 16, 0, 1, 0.0f},
        {"no faces", 0, 0, 0, 1, 0.0f},
        {"no faces, none named", 0, 0xFFFFFFFF, 0, 0, 0.0f},
    };
    uint64_t ts = 100;
    for (Case const& c : cases) {
      _sROIInfoNode n = Node(++ts, 1, c.count);
      n.mainFace = c.main;
      n.regions[0].rect[0] = 0.25f;
      n.regions[1].rect[0] = 0.5f;
      ASSERT_EQ(roi.AddROI(1, &n), 0) << c.what;
      ASSERT_EQ(roi.NewestMainFaceGet(1, &face), 0) << c.what;
      EXPECT_EQ(face.count, c.count) << c.what;
      EXPECT_EQ(face.haveMain, c.haveMain) << c.what;
      EXPECT_EQ(face.mainNamed, c.mainNamed) << c.what;
      EXPECT_FLOAT_EQ(face.rect[0], c.x) << c.what;
    }
    EXPECT_EQ(roi.NewestMainFaceGet(4, &face), -1) << "channel past 3";
    EXPECT_EQ(roi.NewestMainFaceGet(1, nullptr), -1);
  });
}

TEST_F(CameraROIService, TheNewestRegionsAreDrawnWithTheirLabels) {
  h.Run([] {
    CROIService roi("ROIService", nullptr);
    roi.DrawEnable(0, true);
    _sROIInfoNode n = Node(6000, 1, 3);
    n.regions[0] = {7, {0.25f, 0.25f, 0.5f, 0.5f}, {}, {0.0f, 0.0f}, 0, -200.0f, 1, 0, 0, {}, 0};   // drawn: -200 is kept
    n.regions[1] = {8, {0.1f, 0.1f, 0.2f, 0.2f}, {}, {0.5f, 0.8f}, 0, -201.0f, 2, 0, 0, {}, 0};    // skipped
    n.regions[2] = {9, {0.97f, 0.97f, 0.5f, 0.5f}, {}, {2.0f, 2.0f}, 0, 1.0f, 2, 0, 0, {}, 0};        // too near the edge
    ASSERT_EQ(roi.AddROI(0, &n), 0);
    Recorder::Instance().Default("IspTimeCodeGet", 6000 + 6000 * 999);  // 999 ms later
    Preview p;
    roi.DrawLatestRect(0, &p.buffer, Preview::W, Preview::H, 1, 0, 0, 0, 0);
    // The frame of region 0: 16..47 x 12..35, 3 pixels thick, colour 1.
    EXPECT_EQ(p.Y(16, 12), 240);
    EXPECT_EQ(p.Y(18, 20), 240);
    EXPECT_EQ(p.Y(19, 20), 128);  // inside the frame
    EXPECT_EQ(p.Y(47, 35), 240);
    EXPECT_EQ(p.Y(48, 36), 128);
    EXPECT_EQ(p.uv[(12 / 2) * Preview::W + (16 / 2) * 2], 240);  // U of colour 1
    // The label "F 7" at the top left: the F's first row is inked.
    EXPECT_EQ(p.Y(0, 0), 240);
    EXPECT_EQ(p.Y(4, 0), 240);
    // Region 1 (score -201) is not drawn: colour 2 nowhere.
    unsigned const inked = p.Inked();
    EXPECT_GT(inked, 0u);
    for (unsigned yy = 38; yy < 48; ++yy)
      for (unsigned x = 30; x < 64; ++x) EXPECT_EQ(p.Y(x, yy), 128) << x << "," << yy;

    // A second of age, another channel filter or frame filter: nothing.
    Preview q;
    Recorder::Instance().Default("IspTimeCodeGet", 6000 + 6000 * 1000);
    roi.DrawLatestRect(0, &q.buffer, Preview::W, Preview::H, 1, 0, 0, 0, 0);
    Recorder::Instance().Default("IspTimeCodeGet", 6000);
    roi.DrawLatestRect(0, &q.buffer, Preview::W, Preview::H, 1, 5, 0, 0, 0);
    roi.DrawLatestRect(0, &q.buffer, Preview::W, Preview::H, 1, 0, 0, 0, 3);
    roi.DrawLatestRect(1, &q.buffer, Preview::W, Preview::H, 1, 0, 0, 0, 0);  // kind not enabled
    roi.DrawLatestRect(0, &q.buffer, Preview::W, Preview::H, 2, 0, 0, 0, 0);  // empty ring
    roi.DrawLatestRect(0, nullptr, Preview::W, Preview::H, 1, 0, 0, 0, 0);
    roi.DrawLatestRect(7, &q.buffer, Preview::W, Preview::H, 9, 0, 0, 0, 0);
    EXPECT_EQ(q.Inked(), 0u);

    // A size larger than the buffer says: drawing stays inside the planes.
    std::vector<uint8_t> small(64, 128);
    CBuffer tiny(nullptr, false);
    uint64_t const a[1] = {reinterpret_cast<uintptr_t>(small.data())};
    uint32_t const sizes[1] = {64}, strides[1] = {16};
    tiny.Assign(1, 1, a, sizes, strides);
    roi.DrawLatestRect(0, &tiny, 1000, 1000, 1, 0, 0, 0, 0);
    EXPECT_EQ(small.size(), 64u);
  });
}

TEST_F(CameraROIService, DisplayListsAreDrawnInThePackedLayoutToo) {
  h.Run([] {
    CROIService roi("ROIService", nullptr);
    sROIDisplayNode d = {};
    d.timeStamp = 600;
    d.count = 40;  // only 32 are looked at
    d.rects[0] = {0.0f, 0.0f, 0.5f, 0.5f, 4};
    d.rects[1] = {0.5f, 0.5f, 0.0f, 0.2f, 4};  // no width: skipped
    ASSERT_EQ(roi.DisplaySetNode(2, 3, d), 0);
    // Packed: Y U Y V per two pixels, 32 x 16.
    std::vector<uint8_t> img(32 * 16 * 2, 128);
    CBuffer b(nullptr, false);
    uint64_t const a[1] = {reinterpret_cast<uintptr_t>(img.data())};
    uint32_t const sizes[1] = {uint32_t(img.size())}, strides[1] = {64};
    b.Assign(1, 1, a, sizes, strides);
    Recorder::Instance().Default("IspTimeCodeGet", 600 + 6 * 1000);
    roi.DisplayAll(2, &b, 32, 16, 0, 0, 0, 0);
    EXPECT_EQ(img[0], 128);  // display 3 not enabled
    roi.DisplayEnable(3, true);
    roi.DisplayAll(2, &b, 32, 16, 0, 0, 0, 0);
    EXPECT_EQ(img[0], 240);      // Y of colour 4 at (0, 0)
    EXPECT_EQ(img[1], 240);      // its U
    EXPECT_EQ(img[3], 0);        // its V
    EXPECT_EQ(img[2 * 8 * 2 + 64 * 4], 128);  // inside the frame
    // A node exactly a second old is not drawn.
    std::vector<uint8_t> before = img;
    d.rects[0] = {0.5f, 0.5f, 0.3f, 0.3f, 2};
    ASSERT_EQ(roi.DisplaySetNode(2, 3, d), 0);
    Recorder::Instance().Default("IspTimeCodeGet", 600 + 6 * 1000000);
    roi.Display(3, 2, &b, 32, 16, 0, 0, 0, 0);
    EXPECT_EQ(img, before);
    roi.Display(5, 2, &b, 32, 16, 0, 0, 0, 0);
    roi.Display(3, 4, &b, 32, 16, 0, 0, 0, 0);
    EXPECT_EQ(img, before);
  });
}

// The overlay of two faces and a display list on a 320 x 240 preview,
// written out as a picture a person can look at (roi_overlay.png in the
// build folder).
TEST_F(CameraROIService, TheOverlayIsWrittenOutAsAPicture) {
  h.Run([] {
    constexpr uint32_t W = 320, H = 240;
    std::vector<uint8_t> y(W * H), uv(W * H / 2, 128);
    for (uint32_t j = 0; j < H; ++j)
      for (uint32_t i = 0; i < W; ++i) y[j * W + i] = static_cast<uint8_t>(40 + (i + j) / 6);  // a soft ramp
    CBuffer b(nullptr, false);
    uint64_t const a[2] = {reinterpret_cast<uintptr_t>(y.data()), reinterpret_cast<uintptr_t>(uv.data())};
    uint32_t const sizes[2] = {W * H, W * H / 2}, strides[2] = {W, W};
    b.Assign(1, 2, a, sizes, strides);
    CROIService roi("ROIService", nullptr);
    roi.DrawEnable(0, true);
    roi.DisplayEnable(0, true);
    _sROIInfoNode n = Node(6000, 0, 2);
    n.regions[0] = {12, {0.15f, 0.2f, 0.3f, 0.45f}, {}, {0.15f, 0.1f}, 0, 0.9f, 2, 0, 0, {}, 0};
    n.regions[1] = {34, {0.6f, 0.3f, 0.25f, 0.35f}, {}, {0.6f, 0.2f}, 0, 0.5f, 4, 0, 0, {}, 0};
    ASSERT_EQ(roi.AddROI(0, &n), 0);
    sROIDisplayNode d = {};
    d.timeStamp = 6000;
    d.count = 1;
    d.rects[0] = {0.05f, 0.75f, 0.6f, 0.2f, 1};
    ASSERT_EQ(roi.DisplaySetNode(0, 0, d), 0);
    // A 16 x 8 saliency map, a ramp, at the right-bottom corner in 4-pixel blocks.
    static sROISaliencyNode map;
    map = {};
    map.timeStamp = 6000;
    map.width = 16;
    map.height = 8;
    map.enable = 1;
    map.boxCount = 1;
    map.boxes[0][0] = 0.25f, map.boxes[0][1] = 0.25f, map.boxes[0][2] = 0.5f, map.boxes[0][3] = 0.5f;
    for (unsigned k = 0; k < 128; ++k) map.map[k] = static_cast<uint8_t>((k % 16) * 16);
    ASSERT_EQ(roi.SaliencySetNode(0, map), 0);
    roi.SaliencySettingsSet(true, 2, 2, 4, 0);
    Recorder::Instance().Default("IspTimeCodeGet", 12000);
    roi.DrawLatestRect(0, &b, W, H, 0, 0, 0, 0, 0);
    roi.DisplayAll(0, &b, W, H, 0, 0, 0, 0);
    EXPECT_EQ(y[size_t{48} * W + 48], 240);  // the first face's frame corner
    EXPECT_EQ(uv[size_t{24} * W + 48], 0);   // in colour 2 (Y 240, U 0, V 0)
    EXPECT_EQ(uv[size_t{24} * W + 49], 0);
    std::vector<uint8_t> const rgb = host::camera::PreviewToRgb(y.data(), W, uv.data(), W, W, H);
    EXPECT_GT(rgb[(size_t{48} * W + 48) * 3 + 1], 200);  // colour 2 (Y 240, U 0, V 0) is a light green
    EXPECT_NE(y[size_t{H - 4 - 2} * W + (W - 4 - 2)], y[size_t{H - 4 - 2} * W + (W - 4 - 60)]);  // the ramp
    EXPECT_TRUE(host::camera::WritePreviewPng(ROI_OVERLAY_PNG, y.data(), W, uv.data(), W, W, H));
  });
}

TEST_F(CameraROIService, TheSaliencyMapIsDrawnOnlyWhenItsSettingsAllowIt) {
  h.Run([] {
    CROIService roi("ROIService", nullptr);
    static sROISaliencyNode node;
    node = {};
    node.timeStamp = 600;
    node.width = 4;
    node.height = 2;
    node.enable = 1;
    std::memset(node.map, 255, 8);  // the hottest value: ramp (132, 0, 0) -> Y 50
    node.map[1] = 128;               // the middle: ramp (128, 255, 128) -> Y 190, U 91, V 81
    struct Bad {
      char const* what;
      unsigned slot;
      uint16_t w, h;
      uint8_t boxes;
    } const bad[] = {{"slot 4", 4, 4, 2, 0}, {"map too large", 0, 100, 52, 0}, {"three boxes", 0, 4, 2, 3}};
    for (Bad const& b : bad) {
      sROISaliencyNode n = node;
      n.width = b.w;
      n.height = b.h;
      n.boxCount = b.boxes;
      EXPECT_EQ(roi.SaliencySetNode(b.slot, n), -1) << b.what;
    }
    EXPECT_EQ(roi.SaliencyGetNode(4, &node), -1);
    ASSERT_EQ(roi.SaliencySetNode(1, node), 0);
    sROISaliencyNode back;
    ASSERT_EQ(roi.SaliencyGetNode(1, &back), 0);
    EXPECT_EQ(back.width, 4);
    Preview p;
    Recorder::Instance().Default("IspTimeCodeGet", 6000);
    roi.SaliencyDisplay(1, &p.buffer, Preview::W, Preview::H, 0, 0, 0);  // not enabled
    EXPECT_EQ(p.Inked(), 0u);
    roi.SaliencySettingsSet(true, 0, 0, 2, 5);  // 64 x 9 > 5 x 48: the aspect limit says no
    roi.SaliencyDisplay(1, &p.buffer, Preview::W, Preview::H, 0, 0, 0);
    EXPECT_EQ(p.Inked(), 0u);
    roi.SaliencySettingsSet(true, 0, 0, 2, 0);  // blocks of 6 at the left top, 2 pixels in
    roi.SaliencyDisplay(1, &p.buffer, Preview::W, Preview::H, 0, 0, 0);
    EXPECT_EQ(p.Inked(), 4u * 6 * 2 * 6);
    EXPECT_EQ(p.Y(2, 2), 50);
    EXPECT_EQ(p.Y(8, 2), 190);
    EXPECT_EQ(p.U(8, 2), 91);
    EXPECT_EQ(p.V(8, 2), 81);
    EXPECT_EQ(p.Y(1, 1), 128);
    EXPECT_EQ(p.Y(26, 2), 128);
  });
}

}  // namespace
