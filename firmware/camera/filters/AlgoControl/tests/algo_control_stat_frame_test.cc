// The statistics windows' per-frame steps on the kernel with the thin
// generation filter and a recording register stand-in: the white-balance
// placement without margins, the face's white-balance windows, the floating
// AF window and the bracket capture's save, program and restore.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algo_world.h"

namespace {

using algo_testing::World;

class CameraAlgoControlStatFrame : public algo_testing::KernelTest {};

// The window registers: each call as a line, the AF corners kept for the
// read-back.
struct Regs : IAlgoStatWindowDriver {
  std::vector<std::string> calls;
  uint16_t af[16][4] = {};
  void Line(char const* what, unsigned w, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0, int n = 5) {
    char s[96];
    if (n == 2)
      std::snprintf(s, sizeof s, "%s %u %u", what, w, a);
    else
      std::snprintf(s, sizeof s, "%s %u %u %u %u %u", what, w, a, b, c, d);
    calls.push_back(s);
  }
  void AWBAEWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    Line("AWBAEWindow", w, x0, y0, x1, y1);
  }
  void AWBAECongfig(unsigned w, bool on) override { Line("AWBAEOn", w, on, 0, 0, 0, 2); }
  void AFWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    Line("AFWindow", w, x0, y0, x1, y1);
    if (w < 16) af[w][0] = x0, af[w][1] = y0, af[w][2] = x1, af[w][3] = y1;
  }
  void AFCongfig(unsigned w, bool on) override { Line("AFOn", w, on, 0, 0, 0, 2); }
  void AFWindowGet(unsigned w, sBTRect* r) override {
    *r = w < 16 ? sBTRect{af[w][0], af[w][1], uint32_t{af[w][2]} - af[w][0], uint32_t{af[w][3]} - af[w][1]} : sBTRect{};
  }
  std::string Joined() const {
    std::string s;
    for (std::string const& c : calls) s += (s.empty() ? "" : "; ") + c;
    return s;
  }
};

bool Same(sBTRect const& a, sBTRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

template <typename T>
T Hdr(World& w, unsigned long ch, unsigned set, uint32_t offset) {
  T v;
  std::memcpy(&v, w.D(ch)->stat[set].header + offset, sizeof v);
  return v;
}

// One white-balance window: placed without margins in the frame (the crop
// when there is one), rounded to 4 and within the frame; nothing for a
// window empty in the unit's frame.
TEST_F(CameraAlgoControlStatFrame, WhiteBalanceWindowsArePlacedWithoutMargins) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    Regs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(0)->stat[0];
    struct Case {
      char const* what;
      sBTRect crop;
      uint8_t shift;
      sBTRect r;
      char const* calls;
      uint32_t size;
    } const cases[] = {
        {"at the origin", {0, 0, 4032, 3024}, 0, {0, 0, 64, 64}, "AWBAEWindow 1 0 0 64 64; AWBAEOn 1 1", 64u | 64u << 16},
        {"at the right edge", {0, 0, 4032, 3024}, 0, {4000, 100, 100, 50}, "AWBAEWindow 1 4000 100 4032 152; AWBAEOn 1 1",
         52u | 32u << 16},
        {"empty", {0, 0, 4032, 3024}, 0, {10, 10, 0, 0}, "", 0},
        {"in a crop, decimated", {100, 200, 3000, 2000}, 1, {50, 100, 640, 480},
         "AWBAEWindow 1 0 0 296 192; AWBAEOn 1 1", 192u | 296u << 16},
    };
    for (Case const& c : cases) {
      regs.calls.clear();
      s.preIspCrop = c.crop;
      s.sx = s.sy = c.shift;
      std::memset(s.header + 0x24 + 4, 0, 4);
      w.algo->ConfigAWBWindow(0, 0, 1, c.r);
      EXPECT_EQ(regs.Joined(), c.calls) << c.what;
      EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0x24 + 4), c.size) << c.what;
    }
    w.Destroy();
  });
}

// The face's white-balance windows: 2 is 40 % and 3 is 60 % of the face,
// centred on it, then placed; without a face both are off and parked.
TEST_F(CameraAlgoControlStatFrame, FaceWhiteBalanceWindowsAreCentredOnTheFaceOrParked) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    Regs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 1, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(0)->stat[1];
    // Requested (230, 115, 40, 20) and (220, 110, 60, 30), then rounded to 4.
    s.awbFaceRect = {200, 100, 100, 50};
    w.algo->ConfigAWBWindow4FD(0, 1);
    EXPECT_EQ(regs.Joined(), "AWBAEWindow 2 228 112 268 132; AWBAEOn 2 1; AWBAEWindow 3 220 108 280 140; AWBAEOn 3 1");
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 1, 0x24 + 8), 20u | 40u << 16);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 1, 0x24 + 12), 32u | 60u << 16);
    // A face so small that 40 % of it truncates to 0 leaves window 2 as it
    // was.
    regs.calls.clear();
    s.awbFaceRect = {400, 400, 2, 10};
    w.algo->ConfigAWBWindow4FD(0, 1);
    EXPECT_EQ(regs.calls.size(), 2u) << regs.Joined();
    EXPECT_EQ(regs.calls[0].rfind("AWBAEWindow 3 ", 0), 0u) << regs.Joined();
    regs.calls.clear();
    s.awbFaceRect = {};
    w.algo->ConfigAWBWindow4FD(0, 1);
    EXPECT_EQ(regs.Joined(), "AWBAEOn 2 0; AWBAEWindow 2 0 0 100 100; AWBAEOn 3 0; AWBAEWindow 3 0 0 100 100");
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 1, 0x24 + 8), 0u);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 1, 0x24 + 12), 0u);
    w.Destroy();
  });
}

// The floating window: none writes the header's index 0xFFFF and size 0
// and touches no window; otherwise its AF window is placed and switched by
// whether the rectangle is empty.
TEST_F(CameraAlgoControlStatFrame, TheFloatingWindowIsPlacedOnItsAFWindow) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    Regs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(0)->stat[0];
    sBTRect const r{1000, 800, 400, 300};
    w.algo->ConfigAF4Floating(0, 0, r);
    EXPECT_TRUE(regs.calls.empty()) << regs.Joined();
    EXPECT_EQ(Hdr<uint16_t>(w, 0, 0, 0x100), 0xFFFFu);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0x104), 0u);
    s.floatIndex = 4;
    w.algo->ConfigAF4Floating(0, 0, r);
    EXPECT_EQ(regs.Joined(), "AFWindow 4 1000 800 1400 1100; AFOn 4 1");
    EXPECT_EQ(Hdr<uint16_t>(w, 0, 0, 0x100), 4u);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0x104), 300u | 400u << 16);
    EXPECT_EQ(Hdr<uint8_t>(w, 0, 0, 0x94 + 4), 1u);
    regs.calls.clear();
    w.algo->ConfigAF4Floating(0, 0, {1000, 800, 0, 0});
    ASSERT_FALSE(regs.calls.empty());
    EXPECT_EQ(regs.calls.back(), "AFOn 4 0");
    EXPECT_EQ(Hdr<uint8_t>(w, 0, 0, 0x94 + 4), 0u);
    w.Destroy();
  });
}

// A bracket capture: its first frame saves the AF windows as the hardware
// holds them, every active frame programs the bracket windows (an empty one
// off), and the frame after the last restores the saved windows and ends
// the capture.
TEST_F(CameraAlgoControlStatFrame, BracketCaptureSavesProgramsAndRestoresTheAFWindows) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    Regs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(0)->stat[0];
    sBTRect const host0{1000, 800, 400, 300}, host1{200, 300, 64, 64};
    ASSERT_EQ(w.algo->AFWindowSet(0, 0, 0, &host0, false), 0u);
    ASSERT_EQ(w.algo->AFWindowSet(0, 0, 1, &host1, false), 0u);
    ASSERT_EQ(w.algo->AFWindowEnable(0, 0, 0, true, false), 0u);
    ASSERT_EQ(w.algo->AFWindowEnable(0, 0, 1, true, false), 0u);
    uint16_t const programmed0[4] = {regs.af[0][0], regs.af[0][1], regs.af[0][2], regs.af[0][3]};
    sAlgoCmdStatConfig a{};
    a.w[0] = 500, a.w[1] = 500, a.w[2] = 64, a.w[3] = 64, a.w[4] = 3;
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAFWindow4BracketCaptureSet, 0, &a), 0u);
    a = {};
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAFWindow4BracketCaptureConfigured, 0, &a), 0u);
    auto enables = [&] {
      std::string e;
      for (unsigned i = 0; i < 16; ++i) e += static_cast<char>('0' + Hdr<uint8_t>(w, 0, 0, 0x94 + i));
      return e;
    };
    EXPECT_EQ(enables(), "1100000000000000");

    // The first frame: saved, then only window 3 on.
    w.algo->ConfigAFWindow4BracketCapture(0, 0, {1, 0, 0});
    EXPECT_EQ(s.savedAF[0].enable * 10 + s.savedAF[1].enable + s.savedAF[2].enable, 11u);
    EXPECT_TRUE(s.savedAF[0].rect.x == 1000 && s.savedAF[0].rect.width == 400) << s.savedAF[0].rect.x;
    EXPECT_EQ(enables(), "0001000000000000");
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0x44), 0u);
    EXPECT_NE(Hdr<uint32_t>(w, 0, 0, 0x44 + 12), 0u);
    // The last frame (second flag set): not saved again, programmed, the
    // restore marked.
    w.algo->ConfigAFWindow4BracketCapture(0, 0, {1, 1, 1});
    EXPECT_EQ(s.savedAF[0].enable, 1u);
    EXPECT_EQ(s.bracketRestore, 1);
    EXPECT_EQ(enables(), "0001000000000000");
    // The next frame restores the host's windows and ends the capture.
    w.algo->ConfigAFWindow4BracketCapture(0, 0, {0, 0, 0});
    EXPECT_EQ(enables(), "1100000000000000");
    EXPECT_EQ(std::memcmp(regs.af[0], programmed0, sizeof programmed0), 0);
    EXPECT_EQ(s.bracketConfigured + s.bracketRestore, 0);
    EXPECT_EQ(s.bracketRect[3].width, 0u);
    // Outside a capture nothing changes.
    regs.calls.clear();
    w.algo->ConfigAFWindow4BracketCapture(0, 0, {0, 0, 0});
    EXPECT_TRUE(regs.calls.empty()) << regs.Joined();
    w.Destroy();
  });
}

// A unit ready for a face: the whole frame as the focus tile region, AF
// window 5 for the face, a crop-and-scale window and the face AF switch on.
void FaceReady(World& w, unsigned long ch, uint16_t faceScale = 4096) {
  ASSERT_EQ(w.algo->StatInputSizeConfig(ch, 0, 4032, 3024), 0u);
  sBTRect const all{0, 0, 4032, 3024};
  ASSERT_EQ(w.algo->StatAFTileSetup(ch, 0, &all), 0u);
  sAlgoCmdStatConfig a{};
  a.h[0] = 5, a.h[1] = faceScale;
  ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAF4FDWindowSet, ch, &a), 0u);
  a = {};
  a.w[2] = 4032, a.w[3] = 3024;
  ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdStatCropScaleWindowSet, ch, &a), 0u);
  a = {};
  a.b[0] = 1;
  ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAF4FDEnableSet, ch, &a), 0u);
}

sAlgoFaceFrame Face(float fw, float fh, uint32_t mode) {
  sAlgoFaceFrame f{};
  f.haveRecord = 1, f.faceCount = 1, f.haveMainFace = 1;
  f.face[0] = 0.375f, f.face[1] = 0.25f, f.face[2] = fw, f.face[3] = fh;
  f.procW = 4000, f.procH = 3000;
  for (float& r : f.fovRatio) r = 1.0f;
  f.faceAFAllowed = 1;
  f.faceSizeMode = mode;
  return f;
}

// The face-size hysteresis: modes 1 and 2 clear at a diagonal of 582 or
// less and set at 614 or more, mode 0 at 164 and 189, in between the flag
// holds; mode 3 never changes it. A large enough face becomes the face
// rectangle (in processing-window pixels), otherwise the window read back.
TEST_F(CameraAlgoControlStatFrame, TheFaceSizeHysteresisPicksTheFaceRectangle) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    Regs regs;
    w.algo->statWindows = &regs;
    ASSERT_NO_FATAL_FAILURE(FaceReady(w, 0));
    sAlgoStatSet& s = w.D(0)->stat[0];
    // Widths and heights in sixty-fourths of the frame (exact as floats).
    struct Step {
      uint32_t mode;
      float fw, fh;
      uint8_t ok;
      char const* what;
    } const steps[] = {
        {1, 7 / 64.f, 9 / 64.f, 0, "436 x 420 (605): holds 0"},
        {1, 8 / 64.f, 10 / 64.f, 1, "500 x 468 (685): set"},
        {1, 7 / 64.f, 9 / 64.f, 1, "605 again: holds 1"},
        // 95 and 147 thousandths: 380 x 440, a diagonal just below the bound.
        {1, 0.0955f, 0.1475f, 0, "380 x 440 (581.4): cleared"},
        {2, 6 / 64.f, 8 / 64.f, 0, "372 x 372 (526): cleared"},
        {0, 2 / 64.f, 3 / 64.f, 0, "124 x 136 (184): holds 0"},
        {0, 2.5f / 64.f, 4 / 64.f, 1, "156 x 184 (241): set"},
        {0, 1.5f / 64.f, 2 / 64.f, 0, "92 x 92 (130): cleared"},
        {3, 8 / 64.f, 10 / 64.f, 0, "mode 3: unchanged"},
    };
    for (Step const& st : steps) {
      w.algo->UpdateAFFD(0, 0, Face(st.fw, st.fh, st.mode));
      EXPECT_EQ(s.faceSizeOK, st.ok) << st.what << " diagonal " << s.faceDiag;
      bool const face = std::memcmp(&s.faceRect, &s.faceReadBack, sizeof s.faceRect) != 0;
      EXPECT_EQ(face, st.ok != 0) << st.what;
    }
    w.algo->UpdateAFFD(0, 0, Face(8 / 64.f, 10 / 64.f, 1));
    EXPECT_TRUE(Same(s.faceRect, {1500, 748, 500, 468})) << s.faceRect.x << " " << s.faceRect.y;
    EXPECT_EQ(s.faceNorm[2] * 1000 + s.faceNorm[3], 125156u);
    // A not-a-number or negative origin counts as 0 thousandths.
    sAlgoFaceFrame odd = Face(8 / 64.f, 10 / 64.f, 1);
    odd.face[0] = std::nanf("");
    odd.face[1] = -0.5f;
    w.algo->UpdateAFFD(0, 0, odd);
    EXPECT_EQ(s.faceNorm[0] + s.faceNorm[1], 0u);
    EXPECT_TRUE(Same(s.faceRect, {0, 0, 500, 468})) << s.faceRect.x << " " << s.faceRect.y;
    // Without the face AF switch the face is not used.
    sAlgoCmdStatConfig off{};
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAF4FDEnableSet, 0, &off), 0u);
    w.algo->UpdateAFFD(0, 0, Face(8 / 64.f, 10 / 64.f, 1));
    EXPECT_TRUE(std::memcmp(&s.faceRect, &s.faceReadBack, sizeof s.faceRect) == 0);
    EXPECT_EQ(s.faceNorm[2], 0u);
    // No main face: everything back; no record: nothing changes.
    sAlgoFaceFrame none = Face(0, 0, 1);
    none.haveMainFace = 0;
    s.faceSizeOK = 1;
    w.algo->UpdateAFFD(0, 0, none);
    EXPECT_EQ(s.faceSizeOK + s.faceDiag, 0);
    s.faceSizeOK = 1;
    none.haveRecord = 0;
    w.algo->UpdateAFFD(0, 0, none);
    EXPECT_EQ(s.faceSizeOK, 1);
    w.Destroy();
  });
}

// A face whose AF window lies below the focus tile region is not used: the
// rectangle falls back to the window read back.
TEST_F(CameraAlgoControlStatFrame, AFaceBelowTheFocusTileRegionIsNotUsed) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    Regs regs;
    w.algo->statWindows = &regs;
    ASSERT_NO_FATAL_FAILURE(FaceReady(w, 0));
    sBTRect const top{0, 0, 4032, 1000};
    ASSERT_EQ(w.algo->StatAFTileSetup(0, 0, &top), 0u);
    sAlgoStatSet& s = w.D(0)->stat[0];
    sAlgoFaceFrame f = Face(8 / 64.f, 10 / 64.f, 1);
    f.face[1] = 0.75f;
    w.algo->UpdateAFFD(0, 0, f);
    EXPECT_EQ(s.faceSizeOK, 0);
    EXPECT_TRUE(std::memcmp(&s.faceRect, &s.faceReadBack, sizeof s.faceRect) == 0);
    // The same face inside the region is used.
    f.face[1] = 0.0625f;
    w.algo->UpdateAFFD(0, 0, f);
    EXPECT_EQ(s.faceSizeOK, 1);
    w.Destroy();
  });
}

// The face AF window: its header fields and, on channels 0 and 1, the dense
// focus tiles with the face as focus region 1 (modes 1, 1, 0, 0); without a
// face the tiles go back to the region's centre once; no face window clears
// the header's face fields.
TEST_F(CameraAlgoControlStatFrame, TheFaceAFWindowCarriesItsHeaderFieldsAndTheDenseTiles) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    Regs regs;
    w.algo->statWindows = &regs;
    ASSERT_NO_FATAL_FAILURE(FaceReady(w, 0));
    sAlgoStatSet& s = w.D(0)->stat[0];
    sAlgoFaceFrame f = Face(8 / 64.f, 10 / 64.f, 1);
    w.algo->UpdateAFFD(0, 0, f);
    ASSERT_EQ(s.faceSizeOK, 1);
    w.algo->log.clear();
    regs.calls.clear();
    w.algo->ConfigAFWindow4FD(0, 0, &f);
    // The face (1500, 748, 500, 468) on window 5.
    EXPECT_EQ(regs.calls.front(), "AFWindow 5 1500 748 2000 1216");
    EXPECT_EQ(Hdr<uint16_t>(w, 0, 0, 0xFA), 5u);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0xFC), 156u | 125u << 16);
    EXPECT_EQ(Hdr<uint16_t>(w, 0, 0, 0x110) * 1000u + Hdr<uint16_t>(w, 0, 0, 0x112), 375250u);
    EXPECT_EQ(Hdr<uint16_t>(w, 0, 0, 0x114) * 10000u + Hdr<uint16_t>(w, 0, 0, 0x116), 15000748u);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0x118), 468u | 500u << 16);
    std::vector<std::string> dense;
    for (std::string const& l : w.algo->log)
      if (l.rfind("Dense", 0) == 0) dense.push_back(l);
    std::vector<std::string> const want = {"DenseTiles ch=0 set=0 0,0-4032,3024 bottom=2268",
                                           "DenseMap ch=0 set=0 slot=0 1008,756-3024,2268 5x3",
                                           "DenseMap ch=0 set=0 slot=1 1500,748-2000,1216 4x4"};
    EXPECT_EQ(dense, want);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0x21C) * 10 + Hdr<uint32_t>(w, 0, 0, 0x220), 11u);
    EXPECT_EQ(f.denseGridFace, 1);
    // The face gone: the centre alone, once.
    s.faceRect = s.faceReadBack;
    w.algo->log.clear();
    w.algo->ConfigAFWindow4FD(0, 0, &f);
    w.algo->ConfigAFWindow4FD(0, 0, &f);
    unsigned tiles = 0;
    for (std::string const& l : w.algo->log) tiles += l.rfind("DenseTiles", 0) == 0;
    EXPECT_EQ(tiles, 1u);
    EXPECT_EQ(f.denseGridFace, 0);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0x220), 0u);
    // No face window.
    sAlgoCmdStatConfig a{};
    a.h[0] = 0xFFFF;
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAF4FDWindowSet, 0, &a), 0u);
    w.algo->ConfigAFWindow4FD(0, 0, &f);
    EXPECT_EQ(Hdr<uint16_t>(w, 0, 0, 0xFA), 0xFFFFu);
    EXPECT_EQ(Hdr<uint32_t>(w, 0, 0, 0xFC) + Hdr<uint32_t>(w, 0, 0, 0x110) + Hdr<uint32_t>(w, 0, 0, 0x118), 0u);
    w.Destroy();
  });
}

// The face's white-balance window of the frame's channel: the face grown
// or shrunk by the size factor about its centre, within the processing
// window; a face past 1.0 is reported and leaves the window; no face, no
// crop-and-scale window: none.
TEST_F(CameraAlgoControlStatFrame, TheFaceWhiteBalanceWindowFollowsTheFaceAndItsSizeFactor) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    Regs regs;
    w.algo->statWindows = &regs;
    ASSERT_NO_FATAL_FAILURE(FaceReady(w, 1, 2048));
    sAlgoStatSet& s = w.D(1)->stat[0];
    sAlgoFaceFrame f = Face(0.125f, 0.125f, 1);
    f.face[0] = f.face[1] = 0.25f;
    // 500 x 375 at (1000, 750), half of it centred.
    w.algo->ProcessAWBFDInput(0, 1, f);
    EXPECT_TRUE(Same(s.awbFaceRect, {1125, 844, 250, 187})) << s.awbFaceRect.x << " " << s.awbFaceRect.y << " "
                                                          << s.awbFaceRect.width << " " << s.awbFaceRect.height;
    // Grown past the right edge: it ends at the edge.
    sAlgoCmdStatConfig a{};
    a.h[0] = 5, a.h[1] = 16384;
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAF4FDWindowSet, 1, &a), 0u);
    f.face[0] = 0.875f;
    w.algo->ProcessAWBFDInput(0, 1, f);
    EXPECT_TRUE(Same(s.awbFaceRect, {2750, 188, 1250, 1500})) << s.awbFaceRect.x << " " << s.awbFaceRect.y << " "
                                                           << s.awbFaceRect.width << " " << s.awbFaceRect.height;
    yomble::testing::Clear();
    f.face[2] = 1.5f;
    w.algo->ProcessAWBFDInput(0, 1, f);
    EXPECT_NE(yomble::testing::Snapshot().find("Invalid face window from ROI service x 0.875000 y 0.250000 w 1.500000"),
              std::string::npos)
        << yomble::testing::Snapshot();
    EXPECT_EQ(s.awbFaceRect.x, 2750u);
    // Below 0 or not a number: reported the same way, the window kept.
    for (float const v : {-0.25f, std::nanf(""), -std::numeric_limits<float>::infinity()}) {
      for (unsigned k = 0; k < 4; ++k) {
        sAlgoFaceFrame g = f;
        g.face[2] = 0.125f;
        g.face[k] = v;
        yomble::testing::Clear();
        w.algo->ProcessAWBFDInput(0, 1, g);
        EXPECT_NE(yomble::testing::Snapshot().find("Invalid face window from ROI service"), std::string::npos)
            << k << " " << v;
        EXPECT_TRUE(Same(s.awbFaceRect, {2750, 188, 1250, 1500})) << k << " " << v;
      }
    }
    f.faceCount = 0;
    w.algo->ProcessAWBFDInput(0, 1, f);
    EXPECT_EQ(s.awbFaceRect.width, 0u);
    // The service keeps channels 0-3 only; channel 0 has no crop-and-scale
    // window.
    f.faceCount = 1;
    f.face[2] = 0.125f;
    w.algo->ProcessAWBFDInput(0, 4, f);
    w.algo->ProcessAWBFDInput(0, 0, f);
    EXPECT_EQ(w.D(0)->stat[0].awbFaceRect.width, 0u);
    w.Destroy();
  });
}

}  // namespace
