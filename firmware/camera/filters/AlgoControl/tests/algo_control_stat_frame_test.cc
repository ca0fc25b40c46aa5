// The statistics windows' per-frame steps on the kernel with the thin
// generation filter and a recording register stand-in: the white-balance
// placement without margins, the face's white-balance windows, the floating
// AF window and the bracket capture's save, program and restore.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

}  // namespace
