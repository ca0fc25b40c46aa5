// The processing-window service: the look-up by frame id (current entry
// without a history, newest for a newer frame, oldest for an older one),
// recording in place and in ring order, rectangles mapped between domains
// and cut to their crops, the centred zoom and the relative field of view.
#include <gtest/gtest.h>

#include <vector>

#include "camera/proc_window_service.h"

namespace {

struct Frame {
  sProcWindowRect crops[CProcWindowService::kCrops];
  sProcWindowSize sizes[CProcWindowService::kSizes];
};

// A raw frame of 4000 x 3000 with crop A at (100, 50), B at (10, 20), the
// front-end crop C 1900 x 1400 at (0, 0) scaled to 950 x 700 (S1), crop 3
// at (100, 100) 400 x 300 scaled to 200 x 150 (S2).
Frame Sample(int32_t ax = 100) {
  Frame f;
  f.sizes[0] = {4000, 3000};
  f.crops[0] = {ax, 50, 3800, 2900};
  f.crops[1] = {10, 20, 3780, 2880};
  f.crops[2] = {0, 0, 1900, 1400};
  f.sizes[1] = {950, 700};
  f.crops[3] = {100, 100, 400, 300};
  f.sizes[2] = {200, 150};
  return f;
}

constexpr uint32_t kAll = 0x7FFF, kAllSizes = 0x1FFF;

TEST(CameraProcWindow, LookUpByFrameIdAndRecordingInRingOrder) {
  CProcWindowService s(4, 4);
  Frame f = Sample();
  // Without a history the current entry serves every frame id.
  s.ProcWindowSet(0, 5, f.crops, f.sizes, false, kAll, kAllSizes, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 12345)->x, 100);
  // History of four: frame 9 with everything, then 10, 11, 12 with crop A
  // only (at 10, 11, 12).
  s.ProcWindowSet(0, 9, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  for (uint32_t id = 10; id <= 12; ++id) {
    Frame g = Sample(static_cast<int32_t>(id));
    s.ProcWindowSet(0, id, g.crops, g.sizes, true, 1, 0, 0, 0, false, false, false, false);
  }
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 11)->x, 11);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 99)->x, 12);  // newer: the newest
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 2)->x, 100);  // older: the oldest slot (frame 9)
  // Merged entries keep what the mask did not name, from the frame before.
  EXPECT_EQ(s.ProcWindowOutputSizeGet(0, 2, 11)->width, 200u);
  // Without keepHistory now: ignored. Again for 11: updated in place.
  Frame g = Sample(77);
  s.ProcWindowSet(0, 13, g.crops, g.sizes, false, 1, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 13)->x, 12);  // the newest
  s.ProcWindowSet(0, 11, g.crops, g.sizes, true, 1, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 11)->x, 77);
  s.ProcWindowSet(0, 13, g.crops, g.sizes, true, 1, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 13)->x, 77);
  // Crops 6 and 7 also give sizes 5 and 6; crop 1 takes the ISP input crop's position.
  sProcWindowRect isp{5, 6, 100, 100};
  s.ISPInputCropSet(1, &isp);
  f.crops[6] = {1, 2, 640, 480};
  s.ProcWindowSet(1, 1, f.crops, f.sizes, false, kAll, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowOutputSizeGet(1, 5, 1)->width, 640u);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(1, 1, 1)->x, 15);
  // Channels and kinds past the last get an empty entry; null arrays are ignored.
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(4, 0, 1)->width, 0u);
  EXPECT_EQ(s.ProcWindowOutputSizeGet(0, 13, 1)->width, 0u);
  s.ProcWindowSet(9, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  s.ProcWindowSet(0, 20, nullptr, nullptr, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 20)->x, 77);
  s.FlushData(0);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 11)->x, 0);
  EXPECT_EQ(s.Entry(0, 11)->frameId, 0xFFFFFFFFu) << "flushed: the empty entry";
}

TEST(CameraProcWindow, RectanglesMapBetweenDomains) {
  CProcWindowService s(4, 32);
  Frame f = Sample();
  s.FsclEnableSet(0, true, true);
  s.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  sProcWindowRect out;
  sProcWindowRect const r{10, 10, 100, 100};
  // Domain 1 to 0 adds A's position; back again clamps a negative position.
  s.MapAbsoluteRect(0, 1, 0, &r, &out, 1, false);
  EXPECT_EQ(out.x, 110);
  EXPECT_EQ(out.y, 60);
  sProcWindowRect const corner{20, 20, 50, 50};
  s.MapAbsoluteRect(0, 0, 1, &corner, &out, 1, false);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.width, 50u);
  // The scaler output (domain 5) is half the front-end crop: doubled on
  // the way up, then A and B added.
  s.MapAbsoluteRect(0, 5, 0, &r, &out, 1, false);
  EXPECT_EQ(out.x, 2 * 10 + 10 + 100);
  EXPECT_EQ(out.width, 200u);
  // And back down to the same rectangle.
  sProcWindowRect back;
  s.MapAbsoluteRect(0, 0, 5, &out, &back, 1, false);
  EXPECT_EQ(back.x, 10);
  EXPECT_EQ(back.width, 100u);
  // Into domain 6 (crop 3, half size): a rectangle past crop 3 is cut to it.
  sProcWindowRect const wide{150, 150, 1000, 1000};
  s.MapAbsoluteRect(0, 5, 6, &wide, &out, 1, false);
  EXPECT_EQ(out.x, 25);
  EXPECT_EQ(out.width, 175u);  // (400 - 50) / 2
  EXPECT_EQ(out.height, 125u);
  // Domain 15 and domains past 17 are none; a zero-sized window gives nothing.
  s.MapAbsoluteRect(0, 15, 0, &r, &out, 1, false);
  EXPECT_EQ(out.width, 0u);
  s.MapAbsoluteRect(0, 0, 18, &r, &out, 1, false);
  EXPECT_EQ(out.width, 0u);
  s.MapAbsoluteRect(0, 8, 0, &r, &out, 1, false);  // crop 5 / size 4 are zero
  EXPECT_EQ(out.width, 0u);
  s.MapAbsoluteRect(0, 2, 2, &r, &out, 1, false);
  EXPECT_EQ(out.x, 10);
  // Normalised: A over the raw frame.
  sFloatRect n;
  s.NormalizeRawRect(0, &f.crops[0], &n, 1);
  EXPECT_FLOAT_EQ(n.x, 0.025f);
  EXPECT_FLOAT_EQ(n.w, 0.95f);
}

// A pipeline whose every stage halves: the front-end crop C at (4, 6)
// scaled to half (S1), D0 at (100, 100) to half (S2), and crops 4-14 each
// at their own position with a size of half their own.
Frame Pipeline() {
  Frame f = Sample();
  f.crops[2] = {4, 6, 1900, 1400};
  f.crops[4] = f.crops[5] = f.crops[8] = f.crops[9] = f.crops[14] = {20, 30, 100, 60};
  f.sizes[3] = f.sizes[4] = f.sizes[7] = f.sizes[8] = {50, 30};
  f.crops[6] = {10, 10, 64, 48};
  f.crops[7] = {12, 14, 32, 24};
  f.crops[10] = f.crops[12] = {20, 30, 200, 160};
  f.sizes[9] = f.sizes[11] = {100, 80};
  f.crops[11] = f.crops[13] = {10, 10, 100, 60};
  f.sizes[10] = f.sizes[12] = {50, 30};
  return f;
}

// The normalised crops of each kind the update computes, in raw pixels
// (times W and H): the front end's horizontal double, the scaler's rescale
// (none with bypass), crop 4 behind D0 with the auxiliary cascade, crops 10
// and 11 behind D0 and crop 10 by the vision and detection-pipe
// configurations, crop 14 always behind D0's scale; kinds 7-9, 12 and 13
// are not computed.
TEST(CameraProcWindow, NormalisedCropsFollowTheirStages) {
  struct Want {
    unsigned long kind;
    float x, y, w, h;
  };
  struct Case {
    char const* what;
    bool bypass, hDouble, aux;
    uint32_t vision, pde;
    std::vector<Want> want;
  } const cases[] = {
      {"plain", false, false, false, 0, 0,
       {{0, 100, 50, 3800, 2900},
        {1, 110, 70, 3780, 2880},
        {2, 114, 76, 1900, 1400},
        {3, 314, 276, 800, 600},
        {4, 154, 136, 200, 120},
        {5, 154, 136, 200, 120},
        {6, 134, 96, 128, 96},
        {7, 0, 0, 0, 0},
        {10, 154, 136, 400, 320},
        {11, 194, 176, 400, 240},
        {12, 0, 0, 0, 0},
        {14, 194, 196, 400, 240}}},
      {"bypass, double, cascade, vision 1", true, true, true, 1, 0,
       {{2, 118, 76, 3800, 1400},
        {4, 198, 136, 400, 120},
        {5, 158, 106, 200, 60},
        {10, 398, 236, 800, 320},
        {11, 478, 276, 800, 240},
        {14, 198, 136, 400, 120}}},
      {"detection pipe 1, vision 1", true, true, false, 1, 1,
       {{4, 158, 106, 200, 60}, {10, 158, 106, 400, 160}, {11, 358, 196, 400, 120}}},
  };
  for (Case const& c : cases) {
    CProcWindowService s(4, 32);
    Frame f = Pipeline();
    s.AuxSclCascadeEn(0, c.aux);
    s.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, c.vision, c.pde, c.bypass, c.hDouble, true, true);
    CProcWindowService::sProcWindowRectDatabase const* e = s.Entry(0, 1);
    for (Want const& w : c.want) {
      sFloatRect const& n = e->normalized[w.kind];
      EXPECT_NEAR(n.x * 4000, w.x, 0.01) << c.what << " kind " << w.kind;
      EXPECT_NEAR(n.y * 3000, w.y, 0.01) << c.what << " kind " << w.kind;
      EXPECT_NEAR(n.w * 4000, w.w, 0.01) << c.what << " kind " << w.kind;
      EXPECT_NEAR(n.h * 3000, w.h, 0.01) << c.what << " kind " << w.kind;
    }
  }
  // Only the kinds of the mask are computed: with D0 twice as wide and
  // every bit but 14, crop 3 is computed again and crop 14 keeps the form
  // the frame before gave it.
  CProcWindowService d(4, 32);
  Frame f = Pipeline();
  d.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  f.crops[3].width = 800;
  d.ProcWindowSet(0, 2, f.crops, f.sizes, true, kAll & ~(1u << 14), kAllSizes, 0, 0, false, false, false, false);
  EXPECT_NEAR(d.Entry(0, 2)->normalized[3].w * 4000, 1600, 0.01);
  EXPECT_NEAR(d.Entry(0, 2)->normalized[14].w * 4000, 400, 0.01);
}

// Every domain's way to the raw frame and back: (10, 10, 20, 20) in the
// domain lands where its stages put it, and the raw rectangle mapped back
// down is the one started from. The way down from domains 16 and 17 passes
// D0 on the condition of the way up, so a detection-pipe configuration of
// 1 with vision 1 comes back too.
TEST(CameraProcWindow, EachDomainMapsToTheRawFrameAndBack) {
  struct Case {
    unsigned domain;
    bool aux, hDouble;
    uint32_t vision, pde;
    sProcWindowRect raw;
  } const cases[] = {
      {1, false, false, 0, 0, {110, 60, 20, 20}},    {2, false, false, 0, 0, {120, 80, 20, 20}},
      {3, false, true, 0, 0, {130, 80, 40, 20}},     {4, false, false, 0, 0, {134, 96, 40, 40}},
      {5, false, false, 0, 0, {134, 96, 40, 40}},    {5, false, true, 0, 0, {158, 96, 80, 40}},
      {6, false, false, 0, 0, {354, 316, 80, 80}},   {7, false, false, 0, 0, {194, 176, 80, 80}},
      {7, true, false, 0, 0, {474, 476, 160, 160}},  {8, false, false, 0, 0, {194, 176, 80, 80}},
      {9, false, false, 0, 0, {154, 116, 40, 40}},   {10, false, false, 0, 0, {158, 124, 40, 40}},
      {11, false, false, 0, 0, {194, 176, 80, 80}},  {12, false, false, 0, 0, {194, 176, 80, 80}},
      {13, false, false, 0, 0, {194, 176, 80, 80}},  {13, false, false, 1, 0, {474, 476, 160, 160}},
      {13, false, false, 1, 2, {194, 176, 80, 80}},  {14, false, false, 0, 0, {274, 256, 160, 160}},
      {14, false, false, 1, 1, {434, 396, 160, 160}}, {16, false, false, 0, 0, {194, 176, 80, 80}},
      {16, false, false, 1, 0, {474, 476, 160, 160}}, {16, false, false, 1, 1, {474, 476, 160, 160}},
      {17, false, false, 0, 0, {274, 256, 160, 160}},
  };
  sProcWindowRect const r{10, 10, 20, 20};
  for (Case const& c : cases) {
    CProcWindowService s(4, 32);
    Frame f = Pipeline();
    s.FsclEnableSet(0, true, true);
    s.AuxSclCascadeEn(0, c.aux);
    s.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, c.vision, c.pde, false, c.hDouble, true, true);
    sProcWindowRect up, down;
    s.MapAbsoluteRect(0, c.domain, 0, &r, &up, 1, false);
    EXPECT_EQ(up.x, c.raw.x) << "domain " << c.domain;
    EXPECT_EQ(up.y, c.raw.y) << "domain " << c.domain;
    EXPECT_EQ(up.width, c.raw.width) << "domain " << c.domain;
    EXPECT_EQ(up.height, c.raw.height) << "domain " << c.domain;
    s.MapAbsoluteRect(0, 0, c.domain, &up, &down, 1, false);
    EXPECT_EQ(down.x, r.x) << "back to " << c.domain;
    EXPECT_EQ(down.y, r.y) << "back to " << c.domain;
    EXPECT_EQ(down.width, r.width) << "back to " << c.domain;
    EXPECT_EQ(down.height, r.height) << "back to " << c.domain;
  }
}

// Still mapping takes the ISP input crop's position for B (its size held
// to A's) and the still flags; bypass doubles domain 4 on its way up and
// halves it on its way down; the result rounds halves away from zero.
TEST(CameraProcWindow, StillBypassAndRounding) {
  CProcWindowService s(4, 32);
  Frame f = Pipeline();
  sProcWindowRect const isp{30, 40, 5000, 100};
  s.ISPInputCropSet(1, &isp);
  s.FsclEnableSet(1, false, true);
  s.ProcWindowSet(1, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  sProcWindowRect const r{10, 10, 20, 20};
  sProcWindowRect out, back;
  // Still: the still scaler halves, then B' (30, 40) and A.
  s.MapAbsoluteRect(1, 5, 0, &r, &out, 1, true);
  EXPECT_EQ(out.x, 2 * 10 + 4 + 30 + 100);
  EXPECT_EQ(out.y, 2 * 10 + 6 + 40 + 50);
  EXPECT_EQ(out.width, 40u);
  s.MapAbsoluteRect(1, 0, 5, &out, &back, 1, true);
  EXPECT_EQ(back.x, 10);
  EXPECT_EQ(back.width, 20u);
  // Preview on the same channel: no scaler, crop 1 moved by the ISP input crop.
  s.MapAbsoluteRect(1, 5, 0, &r, &out, 1, false);
  EXPECT_EQ(out.x, 10 + 10 + 30 + 100);
  EXPECT_EQ(out.y, 10 + 20 + 40 + 50);
  EXPECT_EQ(out.width, 20u);

  // Bypass: domain 4 doubled before the scaler stage, which rescales only
  // on a full-scaler chip.
  CProcWindowService b(4, 32);
  b.FsclEnableSet(0, true, true);
  b.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, true, false, false, false);
  int32_t const k = b.Entry(0, 1)->fullScaler ? 2 : 1;
  b.MapAbsoluteRect(0, 4, 0, &r, &out, 1, false);
  EXPECT_EQ(out.x, k * 20 + 114);
  EXPECT_EQ(out.width, static_cast<uint32_t>(k * 40));
  b.MapAbsoluteRect(0, 0, 4, &out, &back, 1, false);
  EXPECT_EQ(back.x, 10);
  EXPECT_EQ(back.width, 20u);

  // 117 - 100 - 10 - 4 = 3 scaled to 1.5: 2, not 1.
  CProcWindowService p(4, 32);
  p.FsclEnableSet(0, true, true);
  p.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  sProcWindowRect const odd{117, 79, 3, 3};
  p.MapAbsoluteRect(0, 0, 5, &odd, &out, 1, false);
  EXPECT_EQ(out.x, 2);
  EXPECT_EQ(out.y, 2);
  EXPECT_EQ(out.width, 2u);
}

// A frame that names only some crops takes the others from the frame
// before, their normalised forms with them: the front-end crop of frames
// that only moved crop A still compares with itself, and in a ring that
// has gone round, a slot does not keep the normalised crops of the frame
// it overwrote.
TEST(CameraProcWindow, AMergedFrameKeepsTheNormalisedCropsItCopies) {
  CProcWindowService s(4, 4);
  Frame f = Pipeline();
  s.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  for (uint32_t id = 2; id <= 5; ++id)
    s.ProcWindowSet(0, id, f.crops, f.sizes, true, 1, 0, 0, 0, false, false, false, false);
  for (uint32_t id = 2; id <= 5; ++id) {
    EXPECT_NEAR(s.Entry(0, id)->normalized[2].w * 4000, 1900, 0.01) << id;
    float corners[4][2] = {};
    s.GetRelativeFOV(0, 0, 2, id, id, 1.0f, corners);
    EXPECT_NEAR(corners[3][0], 1.0f, 1e-5) << id;
    EXPECT_NEAR(corners[3][1], 1.0f, 1e-5) << id;
  }
  // Frame 6 into the slot of frame 2, with crop 2 of its own but crop 3
  // copied: crop 3's normalised form is frame 5's.
  Frame g = Pipeline();
  g.crops[2] = {8, 6, 1000, 1400};
  s.ProcWindowSet(0, 6, g.crops, g.sizes, true, 4, 0, 0, 0, false, false, false, false);
  EXPECT_NEAR(s.Entry(0, 6)->normalized[2].w * 4000, 1000, 0.01);
  EXPECT_NEAR(s.Entry(0, 6)->normalized[3].w * 4000, 800, 0.01);
}

TEST(CameraProcWindow, CentredZoomAndRelativeFieldOfView) {
  sCIspRectNormalized out;
  sCIspRectNormalized const whole{0, 0, 1000, 1000};
  CProcWindowService::MapRawNormalizedRect(1.0f, &whole, &out);
  EXPECT_EQ(out.width, 1000u);
  // A zoom factor of 0.5 (the field halved) makes the centre quarter the
  // whole frame.
  sCIspRectNormalized const centre{250, 250, 500, 500};
  CProcWindowService::MapRawNormalizedRect(0.5f, &centre, &out);
  EXPECT_EQ(out.x, 0u);
  EXPECT_EQ(out.width, 1000u);
  sCIspRectNormalized const corner{0, 0, 100, 100};
  CProcWindowService::MapRawNormalizedRect(0.5f, &corner, &out);
  EXPECT_EQ(out.width, 0u);  // outside the zoomed frame
  CProcWindowService::MapRawNormalizedRect(0.0f, &whole, &out);
  EXPECT_EQ(out.width, 0u);

  CProcWindowService s(4, 32);
  Frame f = Sample();
  s.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  float corners[4][2];
  s.GetRelativeFOV(0, 0, 1, 1, 1, 1.0f, corners);
  float const want[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(corners[k][0], want[k][0], 1e-5) << k;
    EXPECT_NEAR(corners[k][1], want[k][1], 1e-5) << k;
  }
  // Against a channel with no windows: zeros, no division by zero.
  s.GetRelativeFOV(0, 2, 1, 1, 1, 1.0f, corners);
  EXPECT_EQ(corners[3][0], 0.0f);
}

}  // namespace
